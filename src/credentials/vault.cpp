#include "credentials/vault.h"

#include "core/utils/files.h"

namespace pictora {
namespace {

// A std::string holding plain credentials, wiped when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { wipe(text.data(), text.size()); }
};

}  // namespace

SecureBytes transform(std::string_view raw, bool decrypt, Protection& protection) {
  return decrypt ? protection.unprotect(raw) : protection.protect(raw);
}

std::filesystem::path pending_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  return temp.replace_extension(".pending");
}

void save(const std::filesystem::path& path, const Json& values, Protection& protection) {
  if (!values.is_object()) throw std::invalid_argument("credentials must be a JSON object");
  const WipedText plain{dump_json(values, JsonLayout::OneLine)};
  const SecureBytes blob = transform(plain.text, false, protection);
  write_file_atomic(path, pending_path(path), blob.view());
}

Json load(const std::filesystem::path& path, Protection& protection) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Json::object();
  WipedText blob{read_file(path)};
  const SecureBytes plain = transform(blob.text, true, protection);
  Json values = parse_json(plain.view(), "saved credentials");
  if (!values.is_object()) throw JsonError("saved credentials are not a JSON object");
  return values;
}

}  // namespace pictora
