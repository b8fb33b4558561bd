/*
 * Walks UTF-8 text one code point at a time, with sequence_length as the single judge of what is
 * well formed. The readers ask it for the length at a byte position and step by that much; 0 means
 * malformed, which becomes a false, a Utf8Error or a skipped byte depending on the caller.
 * Position is held by the caller, and next moves it only after a successful decode. Encoding runs
 * the other way through append, which checks nothing.
 */
#include "core/utils/utf8.h"

namespace pictora::utf8 {

Utf8Error::Utf8Error(std::size_t offset, std::string_view what)
    : std::invalid_argument("invalid UTF-8 in " + std::string(what) + " at byte " + std::to_string(offset)),
      offset_(offset) {}

std::size_t sequence_length(std::string_view s, std::size_t pos) noexcept {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = s.size();
  if (pos >= n) return 0;
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  // The bound check makes a sequence cut off by the end of the text malformed instead of reading
  // past it.
  const auto cont = [&](std::size_t i) { return i < n && (byte(i) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only spell code points below 0x80, which fit in
  // one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(pos + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(pos + 1) || !cont(pos + 2)) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = sequence_length(text, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

void require_valid(std::string_view text, std::string_view what) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = sequence_length(text, pos);
    // The offset is where the bad sequence starts: 41 E2 82 reports byte 1.
    if (len == 0) throw Utf8Error(pos, what);
    pos += len;
  }
}

char32_t next(std::string_view s, std::size_t& pos) {
  const std::size_t len = sequence_length(s, pos);
  if (len == 0) throw Utf8Error(pos, "text");
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  char32_t cp = 0;
  switch (len) {
    case 1: cp = byte(0); break;
    case 2: cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    case 3: cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    default: cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
  pos += len;
  return cp;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next(text, pos));
  return out;
}

// `cp` must not be a surrogate or above U+10FFFF, or the bytes written fail sequence_length.
// U+00E9 becomes C3 A9.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append(out, cp);
  return out;
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const std::size_t len = sequence_length(text, pos);
    if (len == 0) throw Utf8Error(pos, "text");
    pos += len;
  }
  return count;
}

// Malformed bytes throw only if the walk reaches them; those after the slice go unnoticed. A start
// past the end gives an empty string.
std::string slice(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < start && pos < text.size(); ++i) next(text, pos);
  const std::size_t begin = pos;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) next(text, pos);
  return std::string(text.substr(begin, pos - begin));
}

std::string drop_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t len = sequence_length(bytes, pos);
    if (len == 0) {
      // Advancing one byte, not a whole sequence, keeps valid text after a broken lead: E2 82 41
      // still yields 41.
      ++pos;
      continue;
    }
    out.append(bytes.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace pictora::utf8
