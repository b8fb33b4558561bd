// Thumbnails of a task's pack: one per kind of image (cutout, main, scene, features,
// dimensions, banner, social), from the files in the task's folder or from its downloaded ZIP.
#pragma once

#include <QImage>
#include <QString>

#include <filesystem>
#include <vector>

namespace pictora {

struct Thumbnail {
  QString name;  // the pack file, as the manifest names it
  QString kind;  // its kind in the manifest
  QImage image;  // at most `size` pixels on its longer side
};

// Reads the pack's manifest and makes the thumbnails; nothing when the folder holds no pack.
// Safe on any thread: it touches no widget.
std::vector<Thumbnail> pack_thumbnails(const std::filesystem::path& folder, int size);

// What identifies the pack's current contents: the manifest's or the ZIP's path and time;
// empty when there is no pack.
QString pack_stamp(const std::filesystem::path& folder);

// A full-size copy of one pack image that a viewer can open: the file itself, or the member
// taken out of the ZIP into `scratch`.
std::filesystem::path pack_image_file(const std::filesystem::path& folder, const QString& name,
                                      const std::filesystem::path& scratch);

}  // namespace pictora
