// The gate in front of everything that costs money: a brief's facts and choices, and a photo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/compliance/report.h"
#include "core/utils/json.h"
#include "core/utils/user_error.h"
#include "image/brief.h"
#include "image/render.h"

namespace pictora {

inline constexpr std::uintmax_t MAX_SOURCE_BYTES = 20'971'520;

// One thing wrong with a brief's own members, found before the compliance screen. `field` is
// the brief member at fault ("facts_confirmed", "platforms", "title", ...); for a text field,
// `count` is its length in code points (TooLong) and `limit` its limit.
struct BriefProblem {
  enum class Kind { Unconfirmed, NoPlatform, NoStyle, NotText, TooLong, ControlCharacter, NoTitle };
  Kind kind;
  std::string field;
  std::size_t count = 0;
  std::size_t limit = 0;
  std::string text;  // what validate_brief raises when this is the first problem
};

// Every problem of the brief's members, in the order validate_brief checks them; empty when
// only the compliance screen is left to pass. Reads the image templates.
std::vector<BriefProblem> brief_problems(const Brief& brief);

// The same list for a brief as JSON arrives (a brief file, a task's stored data): also a text
// member that is not text (NotText, in its field's place), which no Brief can hold.
std::vector<BriefProblem> brief_json_problems(const Json& brief);

// A finding of the compliance screen in one field of the brief: "title", "features",
// "dimensions" or "scene", or empty when the words run across fields.
struct FieldFinding {
  std::string field;
  Finding finding;
};
struct BriefScreening {
  std::vector<FieldFinding> blocks;
  std::vector<FieldFinding> warnings;
};

// The compliance screen of the brief's title, features, dimensions and scene, field by field
// (as typed and folded, every scope and platform of the gate), each rule and words once. The
// gate itself (validate_brief) decides on the fields joined; this says where the words are.
BriefScreening screen_brief_fields(const Brief& brief);

// The brief's refusal by the compliance screen, carrying what was found, field by field, once
// per rule and words; its text names the fields and the words.
class BlockedBrief : public UserError {
 public:
  BlockedBrief(const std::string& text, BriefScreening screening) : UserError(text), screening(std::move(screening)) {}
  BriefScreening screening;
};

// Checks in a fixed order and raises UserError with the first failing check's text: the
// confirmations, the platforms and style against the image templates, the five text fields,
// the title, then the compliance screen (BlockedBrief). Templates and rule file are read on
// every call; a failure to read them is passed on as it is (not a UserError).
void validate_brief(const Brief& brief);

// validate_brief for a brief as JSON arrives, the first of brief_json_problems first; returns
// the brief it read.
Brief validate_brief_json(const Json& brief);

// Whether every caption of the brief's pack fits, decided before anything billable: fitting
// depends only on the words, the image sizes and the font, so a caption that cannot fit would
// otherwise be found only after the background was paid for. Raises UserError with the
// renderer's text "Caption does not fit. Shorten the title or feature text.". The brief must
// have passed validate_brief.
void validate_captions(const Brief& brief);

// Only the first half of validate_captions: every character of the title, features and
// dimensions can be drawn by a face installed here. Raises UserError naming those that cannot
// ("No font here can draw: \uE000 (U+E000)…"): a private-use icon, an unassigned code point.
void validate_drawable(const Brief& brief);

// A regular file (links followed) of 1 to 20,971,520 bytes that decodes completely. Raises
// UserError for the size test; a decoding failure is passed on as it is.
void validate_source(const std::filesystem::path& path);

// Why the seller cannot use this photo, in one bilingual phrase ("not a JPEG, PNG or WebP
// picture / ...", "25.0 megapixels, ..."), or nothing when validate_source would accept it.
std::optional<std::string> photo_problem(const std::filesystem::path& path);

// Whether task folders can be made under `folder`: it exists or is created now, and a probe
// file can be written in it and removed. Raises UserError naming the folder otherwise.
void check_output_folder(const std::filesystem::path& folder);

// About how much room a pack of this brief takes in its folder: its pictures and cutout, and the
// ZIP of them (measured packs hold 0.1 to 0.5 MB a picture, as much again in the ZIP).
std::uint64_t pack_space_estimate(const Brief& brief);

// The same check, reading the file once and keeping what was read: the decoded photo, the
// time decoding took, and the SHA-256 of exactly the bytes decoded.
struct CheckedSource {
  DecodedPhoto photo;
  std::string sha256;
};
CheckedSource check_source_file(const std::filesystem::path& path);

// photo_problem from one read of the file: the problem, or what was read (the decoded photo and
// the digest of exactly those bytes) for whoever would otherwise read the file again for them.
struct PhotoCheck {
  std::optional<std::string> problem;
  std::optional<CheckedSource> checked;  // when there is no problem
};
PhotoCheck check_photo(const std::filesystem::path& path);

}  // namespace pictora
