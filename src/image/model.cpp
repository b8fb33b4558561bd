/*
 * Gives callers the path of a model file whose SHA-256 matches the one in the source. A local copy
 * is hashed in full on every call, and a match ends the work there. Otherwise one sink counts,
 * writes and hashes each chunk as it arrives, so the download is checked without being read back.
 */
#include "image/model.h"

#include <cstdio>
#include <cstdlib>

#include "core/utils/digest.h"
#include "core/utils/files.h"

namespace pictora {
namespace {

bool verified(const std::filesystem::path& path, const std::string& sha256) {
  std::error_code ec;
  // With the error code, a missing or unreadable path counts as unverified instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  return sha256_file_hex(path) == sha256;
}

std::filesystem::path models_home() {
  const char* home = std::getenv("U2NET_HOME");
  // An empty value counts as unset.
  if (!home || !*home) throw ModelError("U2NET_HOME is not set: the models folder is unknown");
  return path_from_text(home);
}

}  // namespace

std::filesystem::path models_dir() { return ensure_dir(models_home(), Access::Private); }

std::filesystem::path model_path(const ModelSource& source) {
  if (!source.download) {
    // Uses models_home(), since models_dir() would create the folder.
    const std::filesystem::path model = models_home() / MODEL_FILE;
    if (verified(model, source.sha256)) return model;
    throw ModelError(MODEL_NOT_HERE);
  }
  const std::filesystem::path dir = models_dir();
  const std::filesystem::path model = dir / MODEL_FILE;
  if (verified(model, source.sha256)) return model;

  const std::filesystem::path download = dir / MODEL_DOWNLOAD_FILE;
  StreamFile file(download);
  Sha256 digest;
  std::uint64_t total = 0;
  HttpRequest request{.url = source.url};
  request.on_head = [](const HttpResponse& head) {
    if (head.status >= 400) throw ModelError("model download failed: HTTP " + std::to_string(head.status));
  };
  // A total of exactly max_bytes still passes.
  request.sink = [&](std::string_view chunk) {
    // Checked before writing, so the chunk that would cross the limit never reaches the disk.
    if (total + chunk.size() > source.max_bytes) throw ModelError(MODEL_TOO_LARGE);
    total += chunk.size();
    file.write(chunk);
    digest.update(chunk);
  };
  http_request(source.http, request);
  // Closed before the rename, as Windows can refuse to move an open file.
  file.close();
  if (digest.hex() != source.sha256) throw ModelError(MODEL_INTEGRITY_FAILED);
  if (!rename_over(download, model)) throw FileError("cannot replace " + path_text(model));
  return model;
}

}  // namespace pictora
