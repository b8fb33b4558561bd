// The pictures of a task's pack, from the files in the task's folder or from its downloaded
// ZIP: small copies for the Tasks tab and full-size ones for the viewer.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <filesystem>
#include <vector>

namespace pictora {

struct PackPicture {
  QString name;      // the pack file, as the manifest names it
  QString kind;      // its kind in the manifest
  QString platform;  // the platform's key; "all" for what every platform shares
  QSize size;        // in pixels
  qint64 bytes = 0;  // of the file
  QImage thumbnail;  // at most the asked size on its longer side
};

// Every picture the pack's manifest lists, in its order, each with a thumbnail; nothing when the
// folder holds no pack. A picture that cannot be read is left out. Safe on any thread: it
// touches no widget.
std::vector<PackPicture> pack_pictures(const std::filesystem::path& folder, int thumbnail_size);

// What identifies the pack's current contents: the manifest's or the ZIP's path and time;
// empty when there is no pack.
QString pack_stamp(const std::filesystem::path& folder);

// One picture of the pack at full size; a null image when it cannot be read. Any thread.
QImage pack_picture(const std::filesystem::path& folder, const QString& name);

}  // namespace pictora
