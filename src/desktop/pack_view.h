// The pack of the selected task on the Tasks tab: a page per platform (and one for what every
// platform shares), each picture with its name, pixel size and file size; a click opens it at
// full size in the window. Thumbnails are made off the window thread and kept for a few packs.
#pragma once

#include <QCache>
#include <QFutureWatcher>
#include <QWidget>

#include <filesystem>
#include <vector>

#include "desktop/preview.h"

class QLabel;
class QStackedLayout;
class QTabWidget;
class QToolButton;

namespace pictora {

class PictureViewer;

class PackView : public QWidget {
 public:
  PackView(QWidget* parent, PictureViewer* viewer);

  // Shows the pack in `folder`; an empty path or a folder without a pack shows that there is none.
  void show_pack(const std::filesystem::path& folder);

  // What is on show, in the viewer's order (for tests and the screenshots).
  const std::vector<PackPicture>& pictures() const { return shown_; }
  QTabWidget* pages() const { return pages_; }
  // The picture buttons of the platform page `i`.
  std::vector<QToolButton*> tiles(int page) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int icon_size() const;
  void fill(const std::filesystem::path& folder, const std::vector<PackPicture>& pictures);

  PictureViewer* viewer_;
  int overhead_ = 0;  // the view's height less its pictures'
  QStackedLayout* stack_ = nullptr;
  QLabel* empty_ = nullptr;
  QTabWidget* pages_ = nullptr;
  std::vector<PackPicture> shown_;
  std::filesystem::path folder_;
  QCache<QString, std::vector<PackPicture>> cache_{12};  // by pack stamp
  QFutureWatcher<std::vector<PackPicture>> watcher_;
  QString loading_;  // the stamp the watcher makes thumbnails for
};

}  // namespace pictora
