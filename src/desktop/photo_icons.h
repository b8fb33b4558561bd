// The small picture of each task's photo in the task list. Only rows in view get one, made one
// at a time off the window thread (a list of hundreds of 20-megapixel photos must not stall the
// window or the machine) and kept by path for the session.
#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QTreeWidget;

namespace pictora {

class PhotoIcons : public QObject {
 public:
  // The photo of a row is the path stored in `column`'s PHOTO_ROLE; its icon goes there too.
  static constexpr int PHOTO_ROLE = Qt::UserRole + 1;
  static constexpr int SHOWN_ROLE = Qt::UserRole + 2;  // the row shows its photo's own icon
  PhotoIcons(QTreeWidget* tree, int column, int size);

  // Gives the rows in view their icons, from what is known or once it is made.
  void show_visible();
  // Icons still to be made (for tests).
  bool busy() const { return watcher_.isRunning() || !queue_.isEmpty(); }

 private:
  void next();
  void apply(const QString& photo);

  QTreeWidget* tree_;
  int column_;
  int size_;
  QHash<QString, QImage> known_;  // a null image: the photo could not be read
  QStringList queue_;
  QString making_;
  QFutureWatcher<QImage> watcher_;
  QPixmap blank_;  // held by rows until their icon is made, so no row grows when it arrives
};

}  // namespace pictora
