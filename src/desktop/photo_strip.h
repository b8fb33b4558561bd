// The photos of the next batch on the Generate tab: each as a thumbnail with its file name,
// file size and megapixels, a button that removes it, and at once, under it, why it cannot be
// used when it cannot. The checks (the same as Generate's) and thumbnails are made off the
// window thread and kept while the photo is unchanged.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QScrollArea>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/json.h"
#include "image/render.h"

class QFrame;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace pictora {

struct PhotoFacts {
  qint64 bytes = 0;
  QSize size;                          // in pixels, from the header; invalid when unreadable
  QImage thumbnail;                    // null when it cannot be decoded
  std::optional<std::string> problem;  // why it cannot be used, as Generate says it
  bool reducible = false;              // a reduced (or JPEG) copy would be usable
  bool heif = false;                   // the copy is a conversion from HEIC/HEIF
  // The product as the pack will show it, for the warnings before paying: from the photo's own
  // transparency, or from the segmentation model when it is already on this computer; otherwise
  // the whole photo stands for it and only its smallness can be judged.
  std::optional<ProductShape> shape;
  bool whole_photo = false;
};

// What the seller should check before paying for this photo's pack of `brief`.
std::vector<std::string> photo_warnings(const PhotoFacts& facts, const Brief& brief);

// Reads, checks and shrinks one photo. Any thread.
PhotoFacts photo_facts(const std::filesystem::path& photo, int thumbnail_size);

// The image files a dropped folder holds (not its subfolders), by name; what a dropped file list
// adds (folders replaced by their images).
std::vector<std::filesystem::path> dropped_photos(const std::vector<std::filesystem::path>& dropped);

class PhotoStrip : public QScrollArea {
 public:
  // `remove(i)` is called when the seller removes photo `i`, `reduce(i)` when they ask for a
  // reduced copy of it.
  PhotoStrip(QWidget* parent, std::function<void(std::size_t)> remove, std::function<void(std::size_t)> reduce);

  // Shows these photos, in this order; what was shown before and is gone is forgotten.
  void show_photos(const std::vector<std::filesystem::path>& photos);

  // What is known of a shown photo so far; nothing while it is being checked.
  const PhotoFacts* facts(const std::filesystem::path& photo) const;
  // Checks still running (for tests and the screenshots).
  int checking() const { return checking_; }
  // Called whenever the last running check has ended.
  void on_idle(std::function<void()> idle) { idle_ = std::move(idle); }

 private:
  void fill();
  QFrame* make_tile(std::size_t i);
  QHBoxLayout* tile_top(QFrame* tile, const PhotoFacts* known, std::size_t i);
  void add_notes(QVBoxLayout* column, QFrame* tile, const PhotoFacts* known, int width);
  QPushButton* offer_button(QFrame* tile, const QString& text, std::size_t i);
  // The key under which a photo's facts are kept: its path, size and time, so an edited file is
  // checked again.
  static QString key_of(const std::filesystem::path& photo);

  std::function<void(std::size_t)> remove_;
  std::function<void(std::size_t)> reduce_;
  std::function<void()> idle_;
  QWidget* row_ = nullptr;
  QHBoxLayout* line_ = nullptr;
  std::vector<std::filesystem::path> photos_;
  QHash<QString, PhotoFacts> known_;
  QHash<QString, bool> running_;
  int checking_ = 0;
};

}  // namespace pictora
