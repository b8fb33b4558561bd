#include "engine/validation.h"

#include <sys/stat.h>

#include <chrono>
#include <span>

#include "core/compliance/checker.h"
#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "engine/errors.h"
#include "image/load.h"
#include "image/templates.h"

namespace pictora {
namespace {

struct TextLimit {
  const char* key;
  std::size_t limit;
};
constexpr TextLimit kTextFields[] = {
    {"sku", 80}, {"title", 80}, {"features", 300}, {"dimensions", 100}, {"scene", 400}};

bool has_key(const Json& map, const Json& key) {
  return map.is_object() && key.is_string() && map.contains(key.get_ref<const std::string&>());
}

const Json* member(const Json& brief, const char* key) {
  if (!brief.is_object() || !brief.contains(key)) return nullptr;
  return &brief.at(key);
}

bool acceptable_text(const Json* value, std::size_t limit) {
  if (!value) return true;  // a missing member counts as empty text
  if (!value->is_string()) return false;
  const std::string& s = value->get_ref<const std::string&>();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) {
    const char32_t cp = utf8::next(s, pos);
    if (cp < 32 && cp != U'\t' && cp != U'\n' && cp != U'\r') return false;
  }
  return count <= limit;
}

std::string text_or_empty(const Json& brief, const char* key) {
  const Json* v = member(brief, key);
  return v ? v->get<std::string>() : std::string();
}

}  // namespace

void validate_brief(const Json& brief) {
  const Json templates = config();

  const Json* facts = member(brief, "facts_confirmed");
  const Json* rights = member(brief, "rights_confirmed");
  if (!facts || !truthy(*facts) || !rights || !truthy(*rights))
    throw UserError("Confirm product facts and image rights / 请确认商品事实及图片使用权。");

  const Json& known_platforms = templates.at("platforms");
  const Json* platforms = member(brief, "platforms");
  bool platforms_ok = platforms && platforms->is_array() && !platforms->empty();
  if (platforms_ok)
    for (const Json& p : *platforms) platforms_ok = platforms_ok && has_key(known_platforms, p);
  if (!platforms_ok) throw UserError("Select supported platforms / 请选择平台。");

  const Json* style = member(brief, "style");
  if (!style || !has_key(templates.at("styles"), *style)) throw UserError("Select a scene style / 请选择场景风格。");

  for (const TextLimit& field : kTextFields)
    if (!acceptable_text(member(brief, field.key), field.limit))
      throw UserError("Invalid " + std::string(field.key) + "; limit " + std::to_string(field.limit) +
                      " characters / 内容过长或含无效字符。");

  if (uni::strip(text_or_empty(brief, "title")).empty()) throw UserError("Product title required / 请输入商品标题。");

  // A new checker every time, so an edited rule file counts at the next validation.
  const ComplianceChecker checker;
  std::string text, folded;
  const char* screened_fields[] = {"title", "features", "dimensions", "scene"};
  for (std::size_t i = 0; i < std::size(screened_fields); ++i) {
    if (i) text += '\n', folded += '\n';
    const std::string field = text_or_empty(brief, screened_fields[i]);
    text += field;
    folded += uni::fold_for_screening(field);
  }
  // The text as typed, and the same text folded, so that full-width letters, hidden
  // characters, accents, extra blanks or traditional characters do not slip a claim through.
  const auto blocked = [&](const std::string& screened) {
    for (const Finding& f : screen_brief_text(checker, screened))
      if (f.severity == "block") return true;
    return false;
  };
  if (blocked(text) || (folded != text && blocked(folded)))
    throw UserError("Blocked claims or competitor terms. Review captions / 文案含风险声明或竞品词，请修改。");
}

void validate_captions(const Json& brief) {
  try {
    check_captions_fit(brief);
  } catch (const CaptionDoesNotFit&) {
    throw UserError(CAPTION_DOES_NOT_FIT);
  }
}

void validate_source(const std::filesystem::path& path) { check_source_file(path); }

CheckedSource check_source_file(const std::filesystem::path& path) {
  const auto too_big = [] { return UserError("Use an image up to 20 MB / 图片需小于等于 20 MB。"); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uintmax_t>(st.st_size) > MAX_SOURCE_BYTES)
    throw too_big();
  const std::string bytes = read_file(path);
  // The file may have grown since the size test; what is decoded must pass it too.
  if (bytes.empty() || bytes.size() > MAX_SOURCE_BYTES) throw too_big();
  const auto start = std::chrono::steady_clock::now();
  Image image = load_image(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
  const auto decode_time = std::chrono::steady_clock::now() - start;
  return CheckedSource{DecodedPhoto{std::move(image), decode_time}, sha256_hex(bytes)};
}

}  // namespace pictora
