// One picture of a pack at full size, over the whole window: the arrow keys move through the
// pack, a click on the picture (or "Actual size") switches between fitting the window and one
// screen pixel per picture pixel, Esc closes. It always opens fitted.
#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <vector>

#include "desktop/preview.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace pictora {

class PictureViewer : public QWidget {
 public:
  // Covers `host` (the main window) while open.
  explicit PictureViewer(QWidget* host);

  // Shows picture `index` of `pictures`, read from the pack in `folder`.
  void open(const std::filesystem::path& folder, std::vector<PackPicture> pictures, std::size_t index);
  void move_by(int step);
  void set_actual_size(bool actual);

  std::size_t index() const { return index_; }
  const PackPicture* current() const { return index_ < pictures_.size() ? &pictures_[index_] : nullptr; }
  // The picture on show at full size; null while it loads.
  const QImage& picture() const { return image_; }
  bool actual_size() const { return actual_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void load();
  void place();

  std::filesystem::path folder_;
  std::vector<PackPicture> pictures_;
  std::size_t index_ = 0;
  QImage image_;
  bool actual_ = false;
  bool pressed_ = false;  // the mouse went down on the picture, and not as a double click
  QFutureWatcher<QImage> loader_;
  std::size_t loading_ = 0;  // which picture the loader reads
  QLabel* caption_ = nullptr;
  QLabel* canvas_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  QPushButton* actual_button_ = nullptr;
};

// "2000 × 2000 px · 412 KB": what a seller checks before uploading a picture.
QString picture_facts(const PackPicture& picture);
qint64 kilobytes(const PackPicture& picture);  // rounded
// The platform's name as the Generate tab shows it; "all" is what every platform shares.
QString platform_label(const QString& key);

}  // namespace pictora
