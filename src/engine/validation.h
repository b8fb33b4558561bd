// The gate in front of everything that costs money: a brief's facts and choices, and a photo.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/utils/json.h"
#include "image/render.h"

namespace pictora {

inline constexpr std::uintmax_t MAX_SOURCE_BYTES = 20'971'520;

// Checks in a fixed order and raises UserError with the first failing check's text: the
// confirmations, the platforms and style against the image templates, the five text fields,
// the title, then the compliance screen. Templates and rule file are read on every call; a
// failure to read them is passed on as it is (not a UserError).
void validate_brief(const Json& brief);

// Whether every caption of the brief's pack fits, decided before anything billable: fitting
// depends only on the words, the image sizes and the font, so a caption that cannot fit would
// otherwise be found only after the background was paid for. Raises UserError with the
// renderer's text "Caption does not fit. Shorten the title or feature text.". The brief must
// have passed validate_brief.
void validate_captions(const Json& brief);

// A regular file (links followed) of 1 to 20,971,520 bytes that decodes completely. Raises
// UserError for the size test; a decoding failure is passed on as it is.
void validate_source(const std::filesystem::path& path);

// The same check, reading the file once and keeping what was read: the decoded photo, the
// time decoding took, and the SHA-256 of exactly the bytes decoded.
struct CheckedSource {
  DecodedPhoto photo;
  std::string sha256;
};
CheckedSource check_source_file(const std::filesystem::path& path);

}  // namespace pictora
