#include "credentials/vault.h"

#include "core/utils/files.h"

namespace pictora {
namespace {

constexpr const char* kNotCredentials = "saved credentials are not a JSON object";
constexpr const char* kCannotCheck = "cannot check the saved credentials file";

// A std::string holding plain credentials, wiped when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() {
    text.resize(text.capacity());  // within the capacity: no reallocation, the whole buffer is wiped
    wipe(text.data(), text.size());
  }
};

// At least the length of the one-line JSON text of `v` (every byte escaped at worst), so the
// text can be written into a buffer that never grows and leaves no copy behind.
std::size_t text_bound(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get_ref<const std::string&>().size() * 6 + 2;
    case Json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, item] : v.items()) n += key.size() * 6 + 6 + text_bound(item);
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const Json& item : v) n += text_bound(item) + 2;
      return n;
    }
    default: return 32;  // numbers, true, false, null
  }
}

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
  WipedText plain;
  plain.text.reserve(text_bound(values));
  dump_json_to(plain.text, values, JsonLayout::OneLine);
  const SecureBytes blob = transform(plain.text, false, protection);
  write_file_atomic(path, pending_path(path), blob.view(), Access::Private);
}

Json load(const std::filesystem::path& path, Protection& protection) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // Only a file that is truly absent means "no keys"; a folder we may not look into does not.
    if (ec) throw FileError(kCannotCheck);
    return Json::object();
  }
  WipedText blob{read_file(path)};
  const SecureBytes plain = transform(blob.text, true, protection);
  // The reader's own message would quote the text it last read: a key. The error says only
  // what is wrong.
  Json values;
  try {
    values = parse_json(plain.view(), "saved credentials");
  } catch (const JsonError&) {
    throw JsonError(kNotCredentials);
  }
  if (!values.is_object()) throw JsonError(kNotCredentials);
  return values;
}

}  // namespace pictora
