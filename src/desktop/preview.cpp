#include "desktop/preview.h"

#include <QBuffer>
#include <QImageReader>

#include <optional>
#include <set>
#include <string>

#include "core/utils/files.h"
#include "core/utils/zip.h"
#include "desktop/widgets.h"
#include "image/render.h"
#include "image/templates.h"

namespace pictora {
namespace {

// What a pack may hold, and no more: its pictures are some twenty files of known names (every
// platform's images and the cutout), none larger than a 20-megapixel PNG, and so is what the
// preview reads, whatever a damaged or planted manifest, folder or ZIP says.
constexpr std::uint64_t kMaxManifestBytes = 4ull << 20;
constexpr std::uint64_t kMaxPictureBytes = 96ull << 20;
constexpr qint64 kMaxPixels = 40'000'000;

const std::set<std::string>& pack_names() {
  static const std::set<std::string> names = pack_picture_names();
  return names;
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The pack's bytes by name: from the folder when it holds the pack's files, else from the ZIP,
// opened once for all of them. Only regular files are read: a link or a named pipe is
// refused, never followed or waited on.
class PackFiles {
 public:
  explicit PackFiles(const std::filesystem::path& folder) : folder_(folder) {
    if (!is_file(folder / MANIFEST_NAME)) zip_.emplace(folder / BUNDLE_NAME);
  }
  std::string read(const std::string& name, std::uint64_t limit) const {
    return zip_ ? zip_->read(name, limit) : read_placed_file(folder_ / name, limit);
  }

 private:
  std::filesystem::path folder_;
  std::optional<ZipReader> zip_;
};

// The one decoder a pack file's name calls for; a picture of another kind under that name is
// not the pack's.
QByteArray format_of(const std::string& name) { return name.ends_with(".png") ? "png" : "jpeg"; }

// `size` 0: the whole picture. A picture of more pixels than a pack holds is not decoded.
QImage decoded(const std::string& bytes, const std::string& name, int size, QSize* full) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, format_of(name));
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  const QSize stated = reader.size();
  if (full) *full = stated;
  if (!stated.isValid() || static_cast<qint64>(stated.width()) * stated.height() > kMaxPixels) return {};
  // The decoder scales while it reads where it can (JPEG), so a large picture stays cheap.
  if (size) reader.setScaledSize(stated.scaled(size, size, Qt::KeepAspectRatio));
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
      return ui::text_of(folder / name) + "@" +
             QString::number(static_cast<qlonglong>(time.time_since_epoch().count()));
  }
  return {};
}

std::vector<PackPicture> pack_pictures(const std::filesystem::path& folder, int thumbnail_size) {
  std::vector<PackPicture> out;
  if (pack_stamp(folder).isEmpty()) return out;
  try {
    const PackFiles files(folder);
    const Json manifest = parse_json(files.read(MANIFEST_NAME, kMaxManifestBytes), MANIFEST_NAME);
    std::set<std::string> shown;
    for (const Json& entry : manifest.at("outputs")) {
      const std::string name = entry.at("name").get<std::string>();
      // Each of the pack's own pictures once; any other name is not the pack's.
      if (!pack_names().contains(name) || !shown.insert(name).second) continue;
      try {
        const std::string bytes = files.read(name, kMaxPictureBytes);
        PackPicture picture{QString::fromStdString(name),
                            QString::fromStdString(entry.value("kind", "")),
                            QString::fromStdString(entry.value("platform", "all")),
                            {},
                            0,
                            {}};
        picture.bytes = static_cast<qint64>(bytes.size());
        picture.thumbnail = decoded(bytes, name, thumbnail_size, &picture.size);
        if (!picture.thumbnail.isNull()) out.push_back(std::move(picture));
      } catch (const std::exception&) {
        // A missing or damaged picture is left out; the others still show.
      }
    }
  } catch (const std::exception&) {
    // A damaged or half-written pack shows what could be read.
  }
  return out;
}

QImage pack_picture(const std::filesystem::path& folder, const QString& name) {
  const std::string file = name.toStdString();
  if (!pack_names().contains(file)) return {};
  try {
    return decoded(PackFiles(folder).read(file, kMaxPictureBytes), file, 0, nullptr);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace pictora
