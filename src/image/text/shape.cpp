// Shaping: a line cut into runs of one direction, one face and one script, each shaped by
// HarfBuzz and laid end to end in visual order. Measuring and drawing both come through here.
#include <algorithm>

#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "image/text/detail.h"

namespace pictora {
namespace {

using text_detail::BidiRun;
using text_detail::FaceSlot;
using text_detail::Glyph;
using HbBuffer = c_ptr<hb_buffer_t, hb_buffer_destroy>;

struct Run {
  std::size_t begin, end;
  hb_script_t script;
  int slot;
};

bool neutral(hb_script_t s) { return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN; }

// The face that draws `cp`: marks and joiners stay with the run they follow, and so do blanks
// when that run's (fallback, non-colour) face has them; -1 when no face has it.
int slot_in_line(const Face::Impl& impl, const std::vector<Run>& runs, bool open, char32_t cp, char32_t next) {
  if (!open) return impl.slot_for(cp, next);
  const int current = runs.back().slot;
  if (text_detail::attaches(cp)) return current;
  const bool blank_stays = uni::is_space(cp) && current != 0 && !impl.slots[static_cast<std::size_t>(current)].color &&
                           impl.has(current, cp);
  return blank_stays ? current : impl.slot_for(cp, next);
}

// Adds [start, pos) of script `s` drawn from `slot` to the runs, starting a run when the face
// changes or a second real script begins.
void extend_runs(std::vector<Run>& runs, bool open, std::size_t start, std::size_t pos, hb_script_t s, int slot) {
  if (!open || runs.back().slot != slot) {
    runs.push_back({start, pos, s, slot});
    return;
  }
  Run& run = runs.back();
  if (!neutral(s) && s != run.script) {
    if (neutral(run.script))
      run.script = s;  // leading neutrals join the first real script
    else
      runs.push_back({start, pos, s, slot});
  }
  runs.back().end = pos;
}

// Splits [begin, end) into runs of one face and one script, since HarfBuzz assumes one script
// per buffer. A left-out character closes the run it would have been in.
std::vector<Run> face_runs(const Face::Impl& impl, std::string_view text, std::size_t begin, std::size_t end) {
  hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
  std::vector<Run> runs;
  bool open = false;
  for (std::size_t pos = begin; pos < end;) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    std::size_t peek = pos;
    const char32_t next = pos < end ? utf8::next(text, peek) : 0;
    const int slot = slot_in_line(impl, runs, open, cp, next);
    if (slot < 0) {
      open = false;
      continue;
    }
    extend_runs(runs, open, start, pos, hb_unicode_script(ufuncs, cp), slot);
    open = true;
  }
  return runs;
}

// Shapes one run into `buf` and advances `pen` past it, adding its glyphs when asked.
void shape_run(hb_buffer_t* buf, const Face::Impl& impl, std::string_view text, const Run& run, bool rtl, double& pen,
               std::vector<Glyph>* glyphs) {
  const FaceSlot& face = impl.slots[static_cast<std::size_t>(run.slot)];
  hb_buffer_clear_contents(buf);
  hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(run.begin),
                     static_cast<int>(run.end - run.begin));
  hb_buffer_set_script(buf, run.script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : run.script);
  hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_language(buf, impl.hb_language ? impl.hb_language : hb_language_get_default());
  hb_shape(face.hb_font.get(), buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buf, &n);
  const double unit = face.scale / 64.0;
  for (unsigned g = 0; g < n; ++g) {
    if (glyphs)
      glyphs->push_back({info[g].codepoint, pen + position[g].x_offset * unit, -position[g].y_offset * unit, run.slot});
    pen += position[g].x_advance * unit;
  }
}

}  // namespace

// BiDi runs stand left to right on the line; a right-to-left run's face and script runs are
// reversed to match. A tab is shaped as a blank.
double Face::Impl::shape(std::string_view original, std::vector<Glyph>* glyphs, Direction base) const {
  std::string tabless;
  std::string_view text = original;
  if (original.find('\t') != std::string_view::npos) {
    tabless = original;
    std::replace(tabless.begin(), tabless.end(), '\t', ' ');
    text = tabless;
  }
  double pen = 0;
  const HbBuffer buf(hb_buffer_create());
  for (const BidiRun& bidi : text_detail::bidi_runs(text, base)) {
    std::vector<Run> runs = face_runs(*this, text, bidi.begin, bidi.end);
    if (bidi.rtl) std::reverse(runs.begin(), runs.end());
    for (const Run& run : runs) shape_run(buf.get(), *this, text, run, bidi.rtl, pen, glyphs);
  }
  return pen;
}

double Face::advance(std::string_view text, Direction base) const {
  std::string key(text);
  key += base == Direction::rtl ? 'R' : 'L';
  const auto it = impl_->advances.find(key);
  if (it != impl_->advances.end()) return it->second;
  const double width = impl_->shape(text, nullptr, base);
  impl_->advances.emplace(std::move(key), width);
  return width;
}

}  // namespace pictora
