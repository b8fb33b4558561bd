#include "desktop/preview.h"

#include <QBuffer>
#include <QImageReader>

#include "core/utils/files.h"
#include "core/utils/memory.h"
#include "core/utils/zip.h"
#include "engine/unpack.h"
#include "image/render.h"

namespace pictora {
namespace {

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The pack's bytes by name: from the folder when it holds the pack's files, else from the ZIP.
std::string read_member(const std::filesystem::path& folder, const std::string& name) {
  if (is_file(folder / MANIFEST_NAME)) return read_file(folder / name);
  return zip_member(folder / BUNDLE_NAME, name);
}

// `size` 0: the whole picture.
QImage decoded(const std::string& bytes, int size, QSize* full) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  if (full) *full = reader.size();
  // The decoder scales while it reads where it can (JPEG), so a large picture stays cheap.
  if (size && reader.size().isValid()) reader.setScaledSize(reader.size().scaled(size, size, Qt::KeepAspectRatio));
  QImage image = reader.read();
  if (size && !image.isNull() && (image.width() > size || image.height() > size))
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

QString pack_stamp(const std::filesystem::path& folder) {
  for (const char* name : {MANIFEST_NAME, BUNDLE_NAME}) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(folder / name, ec);
    if (!ec && is_file(folder / name))
      return QString::fromStdString((folder / name).string()) + "@" +
             QString::number(static_cast<qlonglong>(time.time_since_epoch().count()));
  }
  return {};
}

std::vector<PackPicture> pack_pictures(const std::filesystem::path& folder, int thumbnail_size) {
  std::vector<PackPicture> out;
  if (pack_stamp(folder).isEmpty()) return out;
  try {
    const Json manifest = parse_json(read_member(folder, MANIFEST_NAME), MANIFEST_NAME);
    for (const Json& entry : manifest.at("outputs")) {
      const std::string name = entry.at("name").get<std::string>();
      // A name that reaches outside the pack is not shown.
      if (!pack_picture_name(name)) continue;
      try {
        const std::string bytes = read_member(folder, name);
        PackPicture picture{QString::fromStdString(name),
                            QString::fromStdString(entry.value("kind", "")),
                            QString::fromStdString(entry.value("platform", "all")),
                            {},
                            0,
                            {}};
        picture.bytes = static_cast<qint64>(bytes.size());
        picture.thumbnail = decoded(bytes, thumbnail_size, &picture.size);
        if (!picture.thumbnail.isNull()) out.push_back(std::move(picture));
      } catch (const std::exception&) {
        // A missing or damaged picture is left out; the others still show.
      }
    }
  } catch (const std::exception&) {
    // A damaged or half-written pack shows what could be read.
  }
  // Full-size pictures were decoded for thumbnails: what they took goes back to the system, not
  // to a heap kept for renders (a window showing a finished batch renders nothing).
  hand_back_free_heap();
  return out;
}

QImage pack_picture(const std::filesystem::path& folder, const QString& name) {
  const std::string file = name.toStdString();
  if (!pack_picture_name(file)) return {};
  try {
    return decoded(read_member(folder, file), 0, nullptr);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace pictora
