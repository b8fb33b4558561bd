#include "engine/validation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "core/compliance/checker.h"
#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "engine/errors.h"
#include "image/load.h"
#include "image/render.h"
#include "image/templates.h"

namespace pictora {
namespace {

// This order is also the order of the joined text in validate_brief and of the fields named in a
// refusal.
constexpr const char* kScreenedFields[] = {"title", "features", "dimensions", "scene"};

bool has_key(const Json& map, const std::string& key) { return map.is_object() && map.contains(key); }

// The problem of one text field, if any: not text, a refused control character, or too long.
std::optional<BriefProblem> text_problem(const std::string& s, bool not_text, const BriefText& field) {
  const std::string text = "Invalid " + std::string(field.key) + "; limit " + std::to_string(field.limit) +
                           " characters / 内容过长或含无效字符。";
  if (not_text) return BriefProblem{BriefProblem::Kind::NotText, field.key, 0, field.limit, text};
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) {
    const char32_t cp = utf8::next(s, pos);
    if (cp < 32 && cp != U'\t' && cp != U'\n' && cp != U'\r')
      return BriefProblem{BriefProblem::Kind::ControlCharacter, field.key, 0, field.limit, text};
  }
  if (count > field.limit) return BriefProblem{BriefProblem::Kind::TooLong, field.key, count, field.limit, text};
  return std::nullopt;
}

const std::string& text_of(const Brief& brief, const char* key) {
  for (const BriefText& field : BRIEF_TEXTS)
    if (std::string_view(key) == field.key) return brief.*field.member;
  throw std::invalid_argument(std::string("a brief has no text \"") + key + "\"");
}

// Which of the brief's text fields, in BRIEF_TEXTS' order, the JSON form holds as something
// other than text.
using NotText = std::array<bool, std::size(BRIEF_TEXTS)>;

std::vector<BriefProblem> problems_of(const Brief& brief, const NotText& not_text) {
  using Kind = BriefProblem::Kind;
  const Json templates = config();
  std::vector<BriefProblem> problems;

  const char* confirm = "Confirm product facts and image rights / 请确认商品事实及图片使用权。";
  if (!brief.facts_confirmed) problems.push_back({Kind::Unconfirmed, "facts_confirmed", 0, 0, confirm});
  if (!brief.rights_confirmed) problems.push_back({Kind::Unconfirmed, "rights_confirmed", 0, 0, confirm});

  const Json& known_platforms = templates.at("platforms");
  const bool platforms_ok =
      !brief.platforms.empty() && std::all_of(brief.platforms.begin(), brief.platforms.end(),
                                              [&](const std::string& p) { return has_key(known_platforms, p); });
  if (!platforms_ok)
    problems.push_back({Kind::NoPlatform, "platforms", 0, 0, "Select supported platforms / 请选择平台。"});

  if (!has_key(templates.at("styles"), brief.style))
    problems.push_back({Kind::NoStyle, "style", 0, 0, "Select a scene style / 请选择场景风格。"});

  bool title_text_ok = true;
  for (std::size_t i = 0; i < std::size(BRIEF_TEXTS); ++i)
    if (std::optional<BriefProblem> p = text_problem(brief.*BRIEF_TEXTS[i].member, not_text[i], BRIEF_TEXTS[i])) {
      title_text_ok = title_text_ok && p->field != "title";
      problems.push_back(std::move(*p));
    }

  // An over-long title reports its limit, not this.
  if (title_text_ok && uni::strip(brief.title).empty())
    problems.push_back({Kind::NoTitle, "title", 0, 80, "Product title required / 请输入商品标题。"});
  return problems;
}

bool blocks(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == "block"; });
}

// Whether two findings name the same words: one holds the other, letter case aside.
bool same_words(const std::string& a, const std::string& b) {
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  const std::string x = lower(a), y = lower(b);
  return x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

// Each field on its own, each words once: what the seller has to change, and where. Words that
// several rules find ("cures" and "cures insomnia") are told once, in their widest form, and a
// warning on words a block names is not told again.
BriefScreening screen_fields(const ComplianceChecker& checker, const Brief& brief) {
  BriefScreening out;
  for (const char* field : kScreenedFields) {
    std::vector<Finding> found = screen_brief_forms(checker, text_of(brief, field));
    std::stable_partition(found.begin(), found.end(), [](const Finding& f) { return f.severity == "block"; });
    std::vector<std::string> blocked, warned;  // every blocked words of the field, told or not
    for (Finding& f : found) {
      const auto among = [&](const std::vector<std::string>& words) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return same_words(w, f.matched); });
      };
      const bool block = f.severity == "block";
      const bool told = among(blocked) || (!block && among(warned));
      (block ? blocked : warned).push_back(f.matched);
      if (!told) {
        (block ? out.blocks : out.warnings).push_back({field, std::move(f)});
      } else if (block) {
        // The wider words say more of the claim ("cures arthritis" over "cures").
        for (FieldFinding& t : out.blocks)
          if (t.field == field && t.finding.matched.size() < f.matched.size() &&
              same_words(t.finding.matched, f.matched)) {
            t.finding = std::move(f);
            break;
          }
      }
    }
  }
  return out;
}

// A screened field as the refusal names it, in English and Chinese.
std::pair<const char*, const char*> field_names(const std::string& field) {
  static const std::pair<const char*, std::pair<const char*, const char*>> names[] = {
      {"title", {"the title", "标题"}},
      {"features", {"the features", "卖点"}},
      {"dimensions", {"the dimensions", "尺寸"}},
      {"scene", {"the scene preference", "场景偏好"}},
  };
  for (const auto& [key, pair] : names)
    if (field == key) return pair;
  // Reached by the empty field name that validate_brief gives to words blocked only across a field
  // boundary.
  return {"the facts", "商品信息"};
}

// "Blocked claims or competitor terms in the title and the features ("FDA approved", "cures").
// Change these words / 标题、卖点含风险声明或竞品词（“FDA approved”、“cures”），请修改这些词语。"
std::string blocked_text(const BriefScreening& screening) {
  // Vectors with a search, not sets, keep the order in which fields and words were first found.
  std::vector<std::string> fields, words;
  for (const FieldFinding& f : screening.blocks) {
    if (std::find(fields.begin(), fields.end(), f.field) == fields.end()) fields.push_back(f.field);
    if (std::find(words.begin(), words.end(), f.finding.matched) == words.end()) words.push_back(f.finding.matched);
  }
  std::string en, zh, en_words, zh_words;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto [name_en, name_zh] = field_names(fields[i]);
    // Three fields read "the title, the features and the scene preference": the last separator is
    // " and ", earlier ones are commas.
    en += (i == 0 ? "" : i + 1 == fields.size() ? " and " : ", ") + std::string(name_en);
    zh += (i ? "、" : "") + std::string(name_zh);
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    en_words += (i ? ", \"" : "\"") + words[i] + "\"";
    zh_words += (i ? "、“" : "“") + words[i] + "”";
  }
  if (fields.empty())
    return "Blocked claims or competitor terms. Change the facts / 文案含风险声明或竞品词，请修改商品信息。";
  return "Blocked claims or competitor terms in " + en + " (" + en_words + "). Change these words / " + zh +
         "含风险声明或竞品词（" + zh_words + "），请修改这些词语。";
}

}  // namespace

BriefScreening screen_brief_fields(const Brief& brief) {
  const ComplianceChecker checker;
  return screen_fields(checker, brief);
}

std::vector<BriefProblem> brief_problems(const Brief& brief) { return problems_of(brief, NotText{}); }

std::vector<BriefProblem> brief_json_problems(const Json& brief) {
  NotText not_text{};
  for (std::size_t i = 0; i < std::size(BRIEF_TEXTS); ++i)
    not_text[i] = brief.is_object() && brief.contains(BRIEF_TEXTS[i].key) && !brief.at(BRIEF_TEXTS[i].key).is_string();
  return problems_of(brief_from_json(brief), not_text);
}

Brief validate_brief_json(const Json& brief) {
  if (const std::vector<BriefProblem> problems = brief_json_problems(brief); !problems.empty())
    throw UserError(problems.front().text);
  Brief typed = brief_from_json(brief);
  validate_brief(typed);
  return typed;
}

void validate_brief(const Brief& brief) {
  if (const std::vector<BriefProblem> problems = brief_problems(brief); !problems.empty())
    throw UserError(problems.front().text);

  // A new checker every time, so an edited rule file counts at the next validation.
  const ComplianceChecker checker;
  std::string text;
  for (std::size_t i = 0; i < std::size(kScreenedFields); ++i) {
    if (i) text += '\n';
    text += text_of(brief, kScreenedFields[i]);
  }
  // The fields joined decide, as they always have; each field alone tells the seller where.
  // Each is screened as typed, folded and with its disguises undone.
  const std::vector<Finding> joined = screen_brief_forms(checker, text);
  if (blocks(joined)) {
    BriefScreening screening = screen_fields(checker, brief);
    if (screening.blocks.empty())  // words that only block across a field boundary
      for (Finding f : joined)
        if (f.severity == "block") {
          screening.blocks.push_back({"", std::move(f)});
          break;
        }
    const std::string refusal = blocked_text(screening);
    throw BlockedBrief(refusal, std::move(screening));
  }
}

void validate_captions(const Brief& brief) {
  try {
    check_captions_fit(brief);
  } catch (const CaptionDoesNotFit&) {
    throw UserError(CAPTION_DOES_NOT_FIT);
  } catch (const UndrawableCharacters& e) {
    throw UserError(e.what());
  }
}

void validate_drawable(const Brief& brief) {
  std::u32string missing;
  for (const std::string* text : {&brief.title, &brief.features, &brief.dimensions})
    for (const char32_t cp : font(40, caption_language(*text))->undrawable(*text))
      if (missing.find(cp) == std::u32string::npos) missing.push_back(cp);
  if (!missing.empty()) throw UserError(UndrawableCharacters(missing).what());
}

// Decodes the whole picture and discards it, so a refusal from the image loader comes out as well
// as the size refusal.
void validate_source(const std::filesystem::path& path) { check_source_file(path); }

std::optional<std::string> photo_problem(const std::filesystem::path& path) { return check_photo(path).problem; }

PhotoCheck check_photo(const std::filesystem::path& path) {
  const auto refused = [](std::string why) { return PhotoCheck{std::move(why), std::nullopt}; };
  const auto tenth = [](double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return std::string(buf);
  };
  const std::optional<FileFacts> file = regular_file_facts(path);
  if (!file) return refused("not found / 找不到该文件");
  if (file->size == 0) return refused("empty file / 空文件");
  if (file->size > MAX_SOURCE_BYTES) {
    // Rounded up, so a file just over the limit never reads as "20.0 MB".
    const std::string mb = tenth(std::ceil(static_cast<double>(file->size) / (1024.0 * 1024.0) * 10) / 10);
    return refused(mb + " MB, over the 20 MB limit / " + mb + " MB，超过 20 MB 上限");
  }
  try {
    return {std::nullopt, check_source_file(path)};
  } catch (const UserError& e) {
    return refused(e.what());
  } catch (const ImageRefused& e) {
    switch (e.reason) {
      case ImageRefused::Reason::NotAPicture:
        if (e.kind == "HEIC/HEIF")
          return refused("HEIC/HEIF is not supported; use a JPEG copy / 不支持 HEIC/HEIF，请使用 JPEG 副本");
        if (!e.kind.empty())
          return refused(e.kind + " is not supported; save it as JPEG or PNG / 不支持 " + e.kind +
                         "，请另存为 JPEG 或 PNG");
        return refused("not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片");
      case ImageRefused::Reason::TooManyPixels: {
        const std::string mp = tenth(std::ceil(static_cast<double>(e.pixels) / 1e5) / 10);
        // No copy is offered for such a photo: the seller learns why.
        if (e.pixels > MAX_REDUCIBLE_PIXELS)
          return refused(mp +
                         " megapixels, over the 20-megapixel limit and too large for a reduced copy (200 at most) / " +
                         mp + " 百万像素，超过 2000 万像素上限，也超过缩小副本的 2 亿像素上限");
        return refused(mp + " megapixels, over the 20-megapixel limit / " + mp + " 百万像素，超过 2000 万像素上限");
      }
      case ImageRefused::Reason::Damaged: break;
    }
    return refused("damaged or incomplete picture / 图片已损坏或不完整");
  } catch (const FileError&) {
    return refused("cannot be read / 无法读取该文件");
  }
}

void check_output_folder(const std::filesystem::path& folder) {
  const auto refuse = [&] {
    return UserError("The output folder cannot be written: " + path_text(folder) +
                     ". Choose another folder / 输出目录无法写入：" + path_text(folder) + "，请选择其他目录。");
  };
  if (folder.empty()) throw refuse();
  try {
    ensure_dir(folder);
    // A folder can exist and still refuse files (read-only media, another user's folder).
    const std::filesystem::path probe = folder / (".pictora-write-test-" + random_hex(6));
    create_file(probe, Access::Shared);
    std::error_code ec;
    std::filesystem::remove(probe, ec);
  } catch (const std::exception&) {
    throw refuse();
  }
}

std::uint64_t pack_space_estimate(const Brief& brief) {
  constexpr std::uint64_t kPerPicture = std::uint64_t{1} << 20;  // the picture and its copy in the ZIP
  return (planned_pictures(brief).size() + 2) * kPerPicture;      // and the cutout, twice
}

// The hash and the picture come from one read, so a file replaced meanwhile cannot pass with the
// hash of another.
CheckedSource check_source_file(const std::filesystem::path& path) {
  const auto too_big = [] { return UserError("Use an image up to 20 MB / 图片需小于等于 20 MB。"); };
  const std::optional<FileFacts> file = regular_file_facts(path);
  if (!file || file->size == 0 || file->size > MAX_SOURCE_BYTES) throw too_big();
  const std::string bytes = read_file(path);
  // The file may have grown since the size test; what is decoded must pass it too.
  if (bytes.empty() || bytes.size() > MAX_SOURCE_BYTES) throw too_big();
  // Only the decoding is timed, not the read or the hash; the local run adds this time to the
  // duration it reports.
  const auto start = std::chrono::steady_clock::now();
  Image image = load_image(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
  const auto decode_time = std::chrono::steady_clock::now() - start;
  // The hash covers the file's bytes, not its pixels, so the same picture saved again with
  // different bytes counts as a changed source.
  return CheckedSource{DecodedPhoto{std::move(image), decode_time}, sha256_hex(bytes)};
}

}  // namespace pictora
