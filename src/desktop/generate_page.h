// The Generate tab: the photos of one batch, the product's facts typed once, the platforms and
// the scene style, the output folder and the two confirmations. It turns them into a plain
// request for App, which checks it, asks the cost and runs it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/json.h"
#include "desktop/bound.h"
#include "desktop/tab_page.h"
#include "engine/job.h"
#include "image/brief.h"

class QLabel;
class QLineEdit;

namespace pictora {

class App;
class LiveScreen;
class PhotoStrip;
struct PhotoFacts;

// A batch as the seller set it up, before any check.
struct BatchRequest {
  Brief brief;  // fields stripped, platforms, style, confirmations
  std::string output;
  std::vector<std::filesystem::path> files;
};

class GeneratePage : public TabPage {
 public:
  GeneratePage(QWidget* parent, App& app);

  BatchRequest batch() const;
  const std::vector<std::filesystem::path>& photos() const { return files_; }
  // The batch's photos from now on (the chooser's answer); `add_photos` is a drop, which adds.
  void set_photos(std::vector<std::filesystem::path> photos);
  // Photos dropped on the page (folders stand for their images), added to the batch up to its
  // limit; a photo already in it is not added twice.
  void add_photos(const std::vector<std::filesystem::path>& dropped);
  // What the photo strip knows of a photo of the batch; nothing while it is being checked.
  const PhotoFacts* facts(const std::filesystem::path& photo) const;

  // The form kept across restarts: facts, platforms and style; output and photo folder apart.
  Json form() const;
  void restore_form(const Json& form);
  std::string output() const { return output_.get(); }
  void set_output(const std::string& folder) { output_.set(folder); }
  std::string photo_folder() const { return photo_folder_.get(); }
  void set_photo_folder(const std::string& folder) { photo_folder_.set(folder); }
  // Which key pays for the next batch, beside Generate.
  void show_paying(Mode mode);
  // Called a moment after anything of the form changed.
  void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  void add_photo_row(QGridLayout* grid);
  void add_fields();
  void add_screen_notes(std::vector<std::pair<std::string, QWidget*>> screened);
  void add_platforms(QGridLayout* grid, const Json& templates);
  void add_style(QGridLayout* grid, const Json& templates);
  void add_output_and_confirmations(QGridLayout* grid);
  void add_actions(QGridLayout* grid);
  void accept_drops();
  void watch_form();
  void choose_files();
  void choose_output();
  void remove_photo(std::size_t index);
  // Replaces photo `index` by a reduced (or JPEG) copy made off the window thread in the data
  // folder; the original file stays as it is.
  void reduce_photo(std::size_t index);
  // The photo list changed: its summary and thumbnails follow, the folder is remembered.
  void photos_changed();

  App& app_;
  std::vector<std::pair<std::string, BoundText>> fields_;  // by brief member, in the brief's order
  std::vector<std::pair<std::string, BoundBool>> platforms_;
  BoundText style_{"studio"};
  BoundBool facts_;
  BoundBool rights_;
  BoundText output_;
  BoundText photo_folder_;  // where the photo chooser opens: the folder photos last came from
  std::vector<std::filesystem::path> files_;
  QLabel* file_label_ = nullptr;
  PhotoStrip* photo_strip_ = nullptr;
  LiveScreen* live_screen_ = nullptr;
  QLabel* paying_ = nullptr;
  QLabel* byok_note_ = nullptr;
  std::function<void()> changed_;
};

}  // namespace pictora
