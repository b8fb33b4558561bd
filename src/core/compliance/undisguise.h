// The text a buyer reads, with the disguises a seller may use to slip a claim past the screen
// undone, and where each of its characters came from in the typed text (so findings in it are
// reported on the words the seller typed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pictora {

struct UndisguisedText {
  std::string text;
  // For each byte of `text`: the byte range, in the typed text, of the character it came from.
  std::vector<std::size_t> from, to;
};

// Besides what folding undoes (full-width forms, hidden characters, accents, blank runs, blanks
// between ideographs, Traditional characters):
// - letters that look like Latin ones (Cyrillic "а", Greek "ο": Unicode's confusables) become
//   those Latin letters;
// - digits and "@", "$" standing for letters inside a word become the letters ("b3st", "N1ke",
//   "cur3s"); a digit at either end of a word stays, so model numbers, sizes and measurements
//   ("5.0Ah", "4x4", "E1", "RG0") are kept;
// - a capital I between two small letters becomes an l ("reIieve");
// - three or more single letters joined by dots, dashes, underscores or blanks are rejoined
//   ("b.e.s.t", "b e s t").
// Throws utf8::Utf8Error for malformed text.
UndisguisedText undisguise(std::string_view typed);

}  // namespace pictora
