/*
 * Gives the rows of a tree small photo icons, made only once a row comes into view. Visible rows
 * take a finished image or put their photo in a queue, which a worker empties one photo at a time.
 * Each finished image is remembered, put on its rows, and followed by the next in the queue.
 */
#include "desktop/photo_icons.h"

#include <QImageReader>
#include <QPixmap>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace pictora {
namespace {

constexpr qsizetype kKept = 1000;  // icons of this many photos at most; a small one each

QImage small_copy(const QString& photo, int size) {
  QImageReader reader(photo);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  // Refused photos may be huge; the header says so before anything is decoded.
  if (!full.isValid() || static_cast<qint64>(full.width()) * full.height() > 40'000'000) return {};
  // The square bounds the longer side: 4000×3000 at size 48 becomes 48×36, and still fits if the
  // photo is then turned.
  reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatio));
  return reader.read();
}

}  // namespace

PhotoIcons::PhotoIcons(QTreeWidget* tree, int column, int size)
    : QObject(tree), tree_(tree), column_(column), size_(size) {
  tree_->setIconSize(QSize(size, size));
  blank_ = QPixmap(size, size);
  blank_.fill(Qt::transparent);
  connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { show_visible(); });
  connect(&watcher_, &QFutureWatcher<QImage>::finished, this, [this] {
    // Emptying the store costs only remaking: rows already marked as shown keep their icons.
    if (known_.size() >= kKept) known_.clear();
    // A failed photo is stored too, as a null image, so scrolling past it does not queue it again
    // while it is remembered.
    known_.insert(making_, watcher_.result());
    apply(making_);
    next();
  });
}

void PhotoIcons::show_visible() {
  const QRect view = tree_->viewport()->rect();
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = tree_->topLevelItem(i);
    if (row->isHidden()) continue;
    const QRect place = tree_->visualItemRect(row);
    if (place.bottom() < view.top()) continue;
    // Rows run from top to bottom, so none after this one can be in view.
    if (place.top() > view.bottom()) break;
    const QString photo = row->data(column_, PHOTO_ROLE).toString();
    if (photo.isEmpty()) continue;
    if (row->data(column_, SHOWN_ROLE).toBool()) continue;
    if (row->icon(column_).isNull()) row->setIcon(column_, blank_);
    if (known_.contains(photo)) {
      if (!known_.value(photo).isNull()) {
        row->setIcon(column_, QPixmap::fromImage(known_.value(photo)));
        row->setData(column_, SHOWN_ROLE, true);
      }
    } else if (photo != making_ && !queue_.contains(photo)) {
      queue_ << photo;
    }
  }
  // When a photo is being made, the finished handler takes the next one itself.
  if (!watcher_.isRunning()) next();
}

void PhotoIcons::next() {
  if (queue_.isEmpty()) {
    making_.clear();
    return;
  }
  making_ = queue_.takeFirst();
  // The worker gets copies and returns a QImage; the QPixmap is made on the window thread.
  watcher_.setFuture(QtConcurrent::run([photo = making_, size = size_] { return small_copy(photo, size); }));
}

void PhotoIcons::apply(const QString& photo) {
  const QImage& image = known_.value(photo);
  if (image.isNull()) return;
  const QPixmap pixmap = QPixmap::fromImage(image);
  // Several rows may name the same photo, which is queued once, so the search goes through them
  // all.
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* row = tree_->topLevelItem(i); row->data(column_, PHOTO_ROLE).toString() == photo) {
      row->setIcon(column_, pixmap);
      row->setData(column_, SHOWN_ROLE, true);
    }
}

}  // namespace pictora
