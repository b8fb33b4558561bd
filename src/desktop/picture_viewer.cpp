/*
 * Shows one picture of a pack at a time over its host widget and steps through the rest. open()
 * takes the list and, like move_by(), sets index_ and calls load(), which decodes on a worker
 * thread; the loader's finished handler then gives the image to place(), which fits it or shows it
 * pixel for pixel. A single loader serves every request, so loading_ remembers which position it
 * reads and index_ which one is wanted. Widgets and members are touched on the window thread
 * alone.
 */
#include "desktop/picture_viewer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

#include "desktop/widgets.h"
#include "image/templates.h"

namespace pictora {

using ui::q;

// Adding half a kilobyte before the integer division rounds to the nearest: 1535 bytes give 1,
// 1536 give 2.
qint64 kilobytes(const PackPicture& picture) { return (picture.bytes + 512) / 1024; }

QString picture_facts(const PackPicture& picture) {
  return QString("%1 × %2 px · %3 KB").arg(picture.size.width()).arg(picture.size.height()).arg(kilobytes(picture));
}

QString platform_label(const QString& key) {
  if (key == "all") return q("All platforms / 通用");
  // Read once, on the first call that gets here, and kept for the life of the process. A key
  // without a label there is shown as it stands.
  static const Json templates = config();
  const Json& platforms = templates.at("platforms");
  const std::string k = key.toStdString();
  if (platforms.contains(k) && platforms.at(k).contains("label"))
    return q(platforms.at(k).at("label").get<std::string>());
  return key;
}

PictureViewer::PictureViewer(QWidget* host) : QWidget(host) {
  setObjectName("picture_viewer");
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 12);

  auto* bar = new QHBoxLayout();
  const auto add = [&](const char* caption, const char* name) {
    QPushButton* b = ui::button(q(caption), this, name);
    b->setFocusPolicy(Qt::NoFocus);  // the arrow keys stay with the viewer
    bar->addWidget(b);
    return b;
  };
  connect(add("◀ Previous / 上一张", "viewer_previous"), &QPushButton::clicked, this, [this] { move_by(-1); });
  connect(add("Next / 下一张 ▶", "viewer_next"), &QPushButton::clicked, this, [this] { move_by(1); });
  actual_button_ = add("Actual size / 原始尺寸", "viewer_actual");
  actual_button_->setCheckable(true);
  connect(actual_button_, &QPushButton::toggled, this, [this](bool on) { set_actual_size(on); });
  bar->addStretch(1);
  connect(add("Close / 关闭 (Esc)", "viewer_close"), &QPushButton::clicked, this, [this] { hide(); });
  column->addLayout(bar);
  caption_ = ui::label({}, this, 0, "viewer_caption");
  column->addWidget(caption_);

  scroller_ = new QScrollArea(this);
  scroller_->setAlignment(Qt::AlignCenter);
  scroller_->setFocusPolicy(Qt::NoFocus);
  canvas_ = new QLabel(scroller_);
  canvas_->setObjectName("viewer_canvas");
  canvas_->setAlignment(Qt::AlignCenter);
  canvas_->setCursor(Qt::PointingHandCursor);
  canvas_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);  // fitted: the room decides
  canvas_->installEventFilter(this);
  scroller_->setWidget(canvas_);
  scroller_->viewport()->installEventFilter(this);
  column->addWidget(scroller_, 1);
  column->addWidget(ui::label(q("← → next picture · click the picture for actual size · Esc closes / "
                                "← → 切换图片 · 点击图片查看原始尺寸 · Esc 关闭"),
                              this));

  // No layout holds the viewer within its host, so it has to follow the host's resizes through
  // eventFilter().
  host->installEventFilter(this);
  connect(&loader_, &QFutureWatcher<QImage>::finished, this, [this] {
    // If the seller goes from picture 2 to 4 while 2 is decoding, its result is dropped and 4 is
    // read next; 3 is never decoded.
    if (loading_ != index_) {  // the seller moved on meanwhile
      load();
      return;
    }
    image_ = loader_.result();
    place();
  });
  hide();
}

void PictureViewer::open(const std::filesystem::path& folder, std::vector<PackPicture> pictures, std::size_t index) {
  if (pictures.empty()) return;
  folder_ = folder;
  pictures_ = std::move(pictures);
  for (PackPicture& p : pictures_) p.thumbnail = {};  // the viewer needs only the facts
  // The subtraction cannot wrap because an empty list has returned above; index 9 of 4 pictures
  // opens the last, 3.
  index_ = std::min(index, pictures_.size() - 1);
  // Every picture opens fitted, however the last one was left: the seller sees it whole first.
  actual_ = false;
  {
    // Unblocked, the toggle would reach place() while image_ still holds the previous picture.
    const QSignalBlocker quiet(actual_button_);
    actual_button_->setChecked(false);
  }
  pressed_ = false;
  setGeometry(parentWidget()->rect());
  show();
  raise();
  setFocus();
  load();
}

void PictureViewer::move_by(int step) {
  if (pictures_.empty()) return;
  const auto n = static_cast<long long>(pictures_.size());
  // Wraps at both ends. A C++ remainder keeps the sign, hence the added n: from 0 by -1 with 5
  // pictures, -1 + 5 gives 4.
  index_ = static_cast<std::size_t>(((static_cast<long long>(index_) + step) % n + n) % n);
  load();
}

void PictureViewer::set_actual_size(bool actual) {
  actual_ = actual;
  // setChecked() emits toggled, which calls this method again; the comparison ends that after one
  // round.
  if (actual_button_->isChecked() != actual) actual_button_->setChecked(actual);
  place();
}

void PictureViewer::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageDown: move_by(1); return;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_PageUp: move_by(-1); return;
    case Qt::Key_Space: set_actual_size(!actual_); return;
    case Qt::Key_Escape: hide(); return;
    default: QWidget::keyPressEvent(event);
  }
}

bool PictureViewer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) setGeometry(parentWidget()->rect());
  if (watched == scroller_->viewport() && event->type() == QEvent::Resize && !actual_) place();
  // Only a click of its own switches the picture's size. The viewer opens on the first click of
  // a double click on a pack picture, and the second press then lands on the picture.
  if (watched == canvas_) {
    if (event->type() == QEvent::MouseButtonPress) pressed_ = true;
    if (event->type() == QEvent::MouseButtonDblClick) pressed_ = false;  // follows the second press
    // A double click on the open picture sends press, release, double click, release: the first
    // release switches the size, the second finds the flag cleared.
    if (event->type() == QEvent::MouseButtonRelease && std::exchange(pressed_, false)) set_actual_size(!actual_);
  }
  return QWidget::eventFilter(watched, event);
}

// Needs a non-empty list and index_ within it, which open() and move_by() ensure.
void PictureViewer::load() {
  const PackPicture& p = pictures_[index_];
  caption_->setText(p.name + "  ·  " + platform_label(p.platform) + "  ·  " + picture_facts(p) + "  ·  " +
                    QString("%1 / %2").arg(index_ + 1).arg(pictures_.size()));
  // Emptied at once, so a resize or size switch during loading cannot bring back the previous
  // picture.
  image_ = {};
  canvas_->setPixmap({});
  canvas_->setText(q("Loading… / 正在加载…"));
  if (loader_.isRunning()) return;  // its end starts the next load
  // The worker gets its own copies of folder and name, since the members may change while it
  // reads.
  loading_ = index_;
  // A 20-megapixel cutout takes a moment to decode: never on the window thread.
  loader_.setFuture(QtConcurrent::run([folder = folder_, name = p.name] { return pack_picture(folder, name); }));
}

void PictureViewer::place() {
  if (image_.isNull()) {
    // No image while the loader runs means still loading, and that text stays; afterwards it means
    // the decoding failed.
    if (!loader_.isRunning()) canvas_->setText(q("This picture cannot be read / 无法读取此图片"));
    return;
  }
  // Fitted, the canvas fills the viewport; at actual size it must keep the pixmap's size, so that
  // the scroll area can scroll it.
  scroller_->setWidgetResizable(!actual_);
  if (actual_) {
    canvas_->setPixmap(QPixmap::fromImage(image_));
    canvas_->adjustSize();
    return;
  }
  // Fitted to the window, never enlarged: a small picture shows at its own size.
  const QSize room = scroller_->viewport()->size();
  const bool fits = image_.width() <= room.width() && image_.height() <= room.height();
  // A 2000 × 1000 picture in a room of 800 × 600 is shown at 800 × 400.
  const QSize shown = fits ? image_.size() : image_.size().scaled(room, Qt::KeepAspectRatio);
  canvas_->setPixmap(QPixmap::fromImage(image_.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace pictora
