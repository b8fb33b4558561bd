#include "desktop/preview.h"

#include <QBuffer>
#include <QImageReader>

#include <set>

#include "core/utils/files.h"
#include "core/utils/zip.h"

namespace pictora {
namespace {

constexpr const char* kManifest = "manifest.json";
constexpr const char* kZip = "product-image-pack.zip";

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The pack's bytes by name: from the folder when it holds the pack's files, else from the ZIP.
std::string read_member(const std::filesystem::path& folder, const std::string& name) {
  if (is_file(folder / kManifest)) return read_file(folder / name);
  return zip_member(folder / kZip, name);
}

QImage thumbnail_of(const std::string& bytes, int size) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  const QSize full = reader.size();
  // The decoder scales while it reads where it can (JPEG), so a large picture stays cheap.
  if (full.isValid()) reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatio));
  QImage image = reader.read();
  if (!image.isNull() && (image.width() > size || image.height() > size))
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

QString pack_stamp(const std::filesystem::path& folder) {
  for (const char* name : {kManifest, kZip}) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(folder / name, ec);
    if (!ec && is_file(folder / name))
      return QString::fromStdString((folder / name).string()) + "@" +
             QString::number(static_cast<qlonglong>(time.time_since_epoch().count()));
  }
  return {};
}

std::vector<Thumbnail> pack_thumbnails(const std::filesystem::path& folder, int size) {
  std::vector<Thumbnail> out;
  if (pack_stamp(folder).isEmpty()) return out;
  try {
    const Json manifest = parse_json(read_member(folder, kManifest), kManifest);
    std::set<std::string> kinds;
    for (const Json& entry : manifest.at("outputs")) {
      const std::string kind = entry.at("kind").get<std::string>();
      const std::string name = entry.at("name").get<std::string>();
      // One of each kind; a name that reaches outside the pack is not shown.
      if (!kinds.insert(kind).second || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
          name == "..")
        continue;
      QImage image = thumbnail_of(read_member(folder, name), size);
      if (!image.isNull())
        out.push_back({QString::fromStdString(name), QString::fromStdString(kind), std::move(image)});
    }
  } catch (const std::exception&) {
    // A damaged or half-written pack shows what could be read.
  }
  return out;
}

std::filesystem::path pack_image_file(const std::filesystem::path& folder, const QString& name,
                                      const std::filesystem::path& scratch) {
  const std::string file = name.toStdString();
  if (is_file(folder / kManifest)) return folder / file;
  ensure_dir(scratch, Access::Private);
  write_file(scratch / file, zip_member(folder / kZip, file));
  return scratch / file;
}

}  // namespace pictora
