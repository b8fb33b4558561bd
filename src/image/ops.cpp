// The pictures are resampled here rather than with vips::VImage::resize. Ours takes a region
// with fractional edges (a background cropped to cover a canvas), hands the product over row
// by row so the fitted product is never whole in memory, and serves many sizes from one
// premultiplied source. It is also faster: on the large bench photo (4000 x 3000 RGBA) and the
// smoke photo, one thread each, median of 15, both premultiplied Lanczos3 (resize with
// kernel lanczos3, gap 0, between premultiply() and unpremultiply()):
//
//   4000 x 3000 -> 1600 x 1200   ours 66 ms   libvips 265 ms
//   4000 x 3000 -> 1200 x 900    ours 44 ms   libvips 303 ms
//    300 x 300  -> 1200 x 1200   ours  8 ms   libvips 142 ms
//
// Compared premultiplied, the pictures differ by 0.11 to 0.21 of a level on average; 0.3 % of
// the pixels (3 % when enlarging) differ by more than 2, at most 23 (53 when enlarging), every
// one of them within two pixels of an edge in the alpha.

#include "image/ops.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>

namespace pictora {
namespace {

// Fixed-point weights: 8-bit samples times weights summed in 32 bits.
constexpr int kPrecisionBits = 32 - 8 - 2;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return (-3.0 <= x && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

struct Taps {
  int support = 0;           // taps per output sample (the widest)
  std::vector<int> first;    // first source index per output sample
  std::vector<int> count;    // taps used per output sample
  std::vector<int> weights;  // support weights per output sample, fixed point
};

Taps compute_taps(int in_size, double lo, double hi, int out_size) {
  const double scale = (hi - lo) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  Taps t;
  t.support = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(static_cast<std::size_t>(out_size) * t.support, 0);
  std::vector<double> w(t.support);
  for (int o = 0; o < out_size; ++o) {
    const double center = lo + (o + 0.5) * scale;
    // Half a tap rounds up, at both ends alike.
    const int first = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
    const int last = std::min(static_cast<int>(std::floor(center + support + 0.5)), in_size);
    const int n = std::min(last - first, t.support);
    double total = 0;
    for (int i = 0; i < n; ++i) {
      w[i] = lanczos3((i + first - center + 0.5) / filter_scale);
      total += w[i];
    }
    int* dst = &t.weights[static_cast<std::size_t>(o) * t.support];
    for (int i = 0; i < n; ++i) {
      const double v = total != 0.0 ? w[i] / total : 0.0;
      dst[i] = static_cast<int>(v < 0 ? v * (1 << kPrecisionBits) - 0.5 : v * (1 << kPrecisionBits) + 0.5);
    }
    t.first[o] = first;
    t.count[o] = std::max(n, 0);
  }
  return t;
}

inline std::uint8_t clip8(int v) {
  v = (v + (1 << (kPrecisionBits - 1))) >> kPrecisionBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

inline std::uint8_t mul_div255(int a, int b) {
  const int t = a * b + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// The resampler's rows are built for AVX2 as well as the baseline where the loader picks the best
// the processor has (ELF's indirect functions); Windows has no such loader step: baseline there.
#ifdef __ELF__
#define PICTORA_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PICTORA_AVX2_CLONES
#endif

using Lanes = std::int32_t __attribute__((vector_size(16)));  // one RGBA pixel in 32-bit lanes

inline Lanes load_pixel(const std::uint8_t* s) { return Lanes{s[0], s[1], s[2], s[3]}; }

// One output row of the horizontal pass. Built for AVX2 as well as the baseline; the loader
// picks the best the processor has.
PICTORA_AVX2_CLONES void horizontal_row_grey(const std::uint8_t* in, std::uint8_t* dst, int out_w, const Taps& t) {
  for (int x = 0; x < out_w; ++x) {
    const int* k = &t.weights[static_cast<std::size_t>(x) * t.support];
    const std::uint8_t* s = in + t.first[x];
    int acc = 0;
    for (int i = 0; i < t.count[x]; ++i) acc += s[i] * k[i];
    dst[x] = clip8(acc);
  }
}

PICTORA_AVX2_CLONES void horizontal_row(const std::uint8_t* in, std::uint8_t* dst, int out_w, const Taps& t) {
  for (int x = 0; x < out_w; ++x) {
    const int* k = &t.weights[static_cast<std::size_t>(x) * t.support];
    const std::uint8_t* s = in + static_cast<std::size_t>(t.first[x]) * 4;
    Lanes acc{0, 0, 0, 0};
    for (int i = 0; i < t.count[x]; ++i) acc += load_pixel(s + i * 4) * k[i];
    for (int c = 0; c < 4; ++c) dst[x * 4 + c] = clip8(acc[c]);
  }
}

// The horizontal taps laid out for 16-bit multiply-adds, four at a time: each weight is split as
// w = hi * 2^11 + lo, so that an 8-bit sample times either part is a 16-bit product and
// (sum of hi products) * 2^11 + (sum of lo products) is the very sum the 32-bit taps give.
// Lane 0 pairs taps 0 and 1 of a group, lane 1 taps 2 and 3, once per channel.
struct PackedTaps {
  static constexpr int kLoBits = 11;
  static constexpr int kTaps = 4;   // per group
  int groups = 0;                   // groups per output sample (the widest)
  std::vector<int> used;            // groups each output sample uses
  std::vector<int> whole;           // groups whose pixels all lie inside the row
  std::vector<std::int16_t> pairs;  // per output sample and group: 16 hi, then 16 lo
};

PackedTaps pack_taps(const Taps& t, int in_size) {
  constexpr int taps = PackedTaps::kTaps;
  PackedTaps p;
  p.groups = (t.support + taps - 1) / taps;
  const std::size_t out_size = t.first.size(), group_size = static_cast<std::size_t>(taps) * 8;
  p.used.resize(out_size);
  p.whole.resize(out_size);
  p.pairs.assign(out_size * static_cast<std::size_t>(p.groups) * group_size, 0);
  for (std::size_t o = 0; o < out_size; ++o) {
    p.used[o] = (t.count[o] + taps - 1) / taps;
    p.whole[o] = std::min(p.used[o], (in_size - t.first[o]) / taps);
    const int* k = &t.weights[o * t.support];
    for (int g = 0; g < p.used[o]; ++g) {
      std::int16_t* hi = &p.pairs[(o * p.groups + g) * group_size];
      std::int16_t* lo = hi + group_size / 2;
      for (std::size_t j = 0; j < group_size / 2; ++j) {
        const int tap = taps * g + 2 * static_cast<int>(j / 8) + static_cast<int>(j & 1);
        const int w = tap < t.count[o] ? k[tap] : 0;
        hi[j] = static_cast<std::int16_t>(w >> PackedTaps::kLoBits);
        lo[j] = static_cast<std::int16_t>(w & ((1 << PackedTaps::kLoBits) - 1));
      }
    }
  }
  return p;
}

// Writes the four channel sums of `v`, rounded and clamped as clip8() does.
__attribute__((target("avx2"))) inline void store_pixel(std::uint8_t* dst, __m128i v) {
  v = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (kPrecisionBits - 1))), kPrecisionBits);
  v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
  const int rgba = _mm_cvtsi128_si32(v);
  std::memcpy(dst, &rgba, 4);
}

// Four pixels of a group from `s`: all four where they lie inside the row, else the row's last
// pixels (the missing ones weigh nothing).
__attribute__((target("avx2"))) inline __m128i load_group(const std::uint8_t* s, bool whole, int pixels) {
  if (whole) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  alignas(16) std::uint8_t tail[16] = {};
  std::memcpy(tail, s, static_cast<std::size_t>(pixels) * 4);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
}

// Adds one group's products to the two sums.
__attribute__((target("avx2"))) inline void add_group(__m256i& hi, __m256i& lo, __m128i four, const std::int16_t* w) {
  // Pixels 0 and 1 of a group into lane 0, 2 and 3 into lane 1, channel by channel, as 16 bits.
  const __m256i spread = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                          8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i px = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(four), spread);
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16))));
}

// The four channel sums of one output sample from its two partial sums.
__attribute__((target("avx2"))) inline __m128i channel_sums(__m256i hi, __m256i lo) {
  const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(hi, PackedTaps::kLoBits), lo);
  return _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

// horizontal_row() with AVX2, four taps a step, to the byte. Two output samples at a time, so
// that two independent sums keep the multiply-add units busy.
__attribute__((target("avx2"))) void horizontal_row_avx2(const std::uint8_t* in, std::uint8_t* dst, int out_w,
                                                         const Taps& t, const PackedTaps& p) {
  const std::size_t stride = static_cast<std::size_t>(p.groups) * 32;
  int x = 0;
  for (; x + 1 < out_w; x += 2) {
    const std::uint8_t* s0 = in + static_cast<std::size_t>(t.first[x]) * 4;
    const std::uint8_t* s1 = in + static_cast<std::size_t>(t.first[x + 1]) * 4;
    const std::int16_t* w0 = &p.pairs[static_cast<std::size_t>(x) * stride];
    const std::int16_t* w1 = w0 + stride;
    const int used0 = p.used[x], used1 = p.used[x + 1], whole0 = p.whole[x], whole1 = p.whole[x + 1];
    __m256i hi0 = _mm256_setzero_si256(), lo0 = hi0, hi1 = hi0, lo1 = hi0;
    const int both = std::min({used0, used1, whole0, whole1});
    int g = 0;
    for (; g < both; ++g) {
      add_group(hi0, lo0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 16 * g)), w0 + 32 * g);
      add_group(hi1, lo1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 16 * g)), w1 + 32 * g);
    }
    for (int g0 = g; g0 < used0; ++g0)
      add_group(hi0, lo0, load_group(s0 + 16 * g0, g0 < whole0, t.count[x] - 4 * g0), w0 + 32 * g0);
    for (int g1 = g; g1 < used1; ++g1)
      add_group(hi1, lo1, load_group(s1 + 16 * g1, g1 < whole1, t.count[x + 1] - 4 * g1), w1 + 32 * g1);
    store_pixel(dst + x * 4, channel_sums(hi0, lo0));
    store_pixel(dst + x * 4 + 4, channel_sums(hi1, lo1));
  }
  for (; x < out_w; ++x) {
    const std::uint8_t* s = in + static_cast<std::size_t>(t.first[x]) * 4;
    const std::int16_t* w = &p.pairs[static_cast<std::size_t>(x) * stride];
    __m256i hi = _mm256_setzero_si256(), lo = hi;
    for (int g = 0; g < p.used[x]; ++g)
      add_group(hi, lo, load_group(s + 16 * g, g < p.whole[x], t.count[x] - 4 * g), w + 32 * g);
    store_pixel(dst + x * 4, channel_sums(hi, lo));
  }
}

std::atomic<Kernels> widest_kernels{Kernels::Avx2};

Kernels kernels_for_this_processor() {
  static const Kernels supported = [] { return __builtin_cpu_supports("avx2") ? Kernels::Avx2 : Kernels::Portable; }();
  return std::min(supported, widest_kernels.load());
}

// One output row of the horizontal pass, with the kernel the taps were packed for.
void horizontal_row(const std::uint8_t* in, std::uint8_t* dst, int out_w, const Taps& t, const PackedTaps* p) {
  if (p)
    horizontal_row_avx2(in, dst, out_w, t, *p);
  else
    horizontal_row(in, dst, out_w, t);
}

std::optional<PackedTaps> packed_for_this_processor(const Taps& t, int in_size) {
  switch (kernels_for_this_processor()) {
    case Kernels::Avx2: return pack_taps(t, in_size);
    case Kernels::Portable: break;
  }
  return std::nullopt;
}

// One output row of the vertical pass from the source rows `rows[0..count)`.
PICTORA_AVX2_CLONES void vertical_row(const std::uint8_t* const* rows, const int* k, int count, std::size_t stride,
                                      int* acc, std::uint8_t* dst) {
  std::fill(acc, acc + stride, 0);
  // Row-major accumulation keeps the inner loop contiguous, which vectorises.
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* s = rows[i];
    const int w = k[i];
    for (std::size_t j = 0; j < stride; ++j) acc[j] += s[j] * w;
  }
  for (std::size_t j = 0; j < stride; ++j) dst[j] = clip8(acc[j]);
}

// The vertical pass pulls its source rows through `source_row(r)`, which may produce them on
// demand (rows are requested in increasing order and at most `t.support` are live at once).
// Writes rows [y0, y1) of `stride` bytes each through `out_row(y)` and then tells `done(y)`.
template <typename SourceRow, typename OutRow, typename Done>
void pass_vertical(std::size_t stride, int y0, int y1, const Taps& t, SourceRow&& source_row, OutRow&& out_row,
                   Done&& done) {
  std::vector<int> acc(stride);
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(t.support));
  for (int y = y0; y < y1; ++y) {
    for (int i = 0; i < t.count[y]; ++i) rows[i] = source_row(t.first[y] + i);
    vertical_row(rows.data(), &t.weights[static_cast<std::size_t>(y) * t.support], t.count[y], stride, acc.data(),
                 out_row(y));
    done(y);
  }
}

// Horizontally resampled rows, kept in a ring just large enough for one output row's taps
// instead of a whole intermediate picture. `make_row(r, into)` fills row r when it is first asked.
template <typename MakeRow>
class RowRing {
 public:
  RowRing(std::size_t stride, int support, MakeRow make_row)
      : stride_(stride),
        support_(support),
        rows_(stride * static_cast<std::size_t>(support)),
        slot_row_(static_cast<std::size_t>(support), -1),
        make_row_(std::move(make_row)) {}

  const std::uint8_t* operator()(int r) {
    const std::size_t slot = static_cast<std::size_t>(r % support_);
    std::uint8_t* row = rows_.data() + slot * stride_;
    if (slot_row_[slot] != r) {
      make_row_(r, row);
      slot_row_[slot] = r;
    }
    return row;
  }

 private:
  std::size_t stride_;
  int support_;
  std::vector<std::uint8_t> rows_;
  std::vector<int> slot_row_;
  MakeRow make_row_;
};

void check_resample(const Image& src, int out_w, int out_h) {
  if (out_w <= 0 || out_h <= 0)
    throw std::invalid_argument("cannot resample to " + std::to_string(out_w) + " x " + std::to_string(out_h));
  if (src.empty()) throw std::invalid_argument("cannot resample an empty picture");
}

// A pass is skipped when it would only copy, as image libraries do; this keeps such a picture
// byte for byte, colour under transparent pixels included.
bool needs_horizontal(const Image& src, int out_w, const Region& r) {
  return out_w != src.width || r.left != 0 || r.right != src.width;
}
bool needs_vertical(const Image& src, int out_h, const Region& r) {
  return out_h != src.height || r.top != 0 || r.bottom != src.height;
}

// What a resampling of one picture to one size computes once, for all its rows.
struct ResamplePlan {
  int out_w = 0, out_h = 0;
  bool need_h = false, need_v = false;
  Taps th, tv;
  std::optional<PackedTaps> packed;
};

ResamplePlan plan_resample(const Image& src, int out_w, int out_h, const Region& region) {
  check_resample(src, out_w, out_h);
  ResamplePlan p;
  p.out_w = out_w;
  p.out_h = out_h;
  p.need_h = needs_horizontal(src, out_w, region);
  p.need_v = needs_vertical(src, out_h, region);
  if (p.need_h) {
    p.th = compute_taps(src.width, region.left, region.right, out_w);
    p.packed = packed_for_this_processor(p.th, src.width);
  }
  if (p.need_v) p.tv = compute_taps(src.height, region.top, region.bottom, out_h);
  return p;
}

// Output rows [y0, y1) of a premultiplied resampling, each written to `into(y)` and then handed
// to `done(y)`, top to bottom.
template <typename Into, typename Done>
void resample_rows(const Image& src, const ResamplePlan& p, int y0, int y1, Into&& into, Done&& done) {
  const std::size_t stride = static_cast<std::size_t>(p.out_w) * 4;
  const PackedTaps* packed = p.packed ? &*p.packed : nullptr;
  if (!p.need_v) {
    for (int y = y0; y < y1; ++y) {
      if (p.need_h)
        horizontal_row(src.row(y), into(y), p.out_w, p.th, packed);
      else
        std::memcpy(into(y), src.row(y), stride);
      done(y);
    }
  } else if (!p.need_h) {
    pass_vertical(
        stride, y0, y1, p.tv, [&](int r) { return src.row(r); }, into, done);
  } else {
    RowRing ring(stride, p.tv.support,
                 [&](int r, std::uint8_t* row) { horizontal_row(src.row(r), row, p.out_w, p.th, packed); });
    pass_vertical(stride, y0, y1, p.tv, ring, into, done);
  }
}

}  // namespace

void limit_kernels(Kernels widest) { widest_kernels = widest; }

// Straight to premultiplied alpha, 8 bits per channel.
Image premultiplied(const Image& src, int threads) {
  Image out(src.width, src.height);
  for_row_bands(src.height, threads, [&](int y0, int y1) {
    const std::uint8_t* s = src.row(y0);
    std::uint8_t* p = out.row(y0);
    const std::size_t end = static_cast<std::size_t>(y1 - y0) * src.width * 4;
    for (std::size_t i = 0; i < end; i += 4) {
      const int a = s[i + 3];
      p[i + 3] = static_cast<std::uint8_t>(a);
      if (a == 255) {
        p[i] = s[i], p[i + 1] = s[i + 1], p[i + 2] = s[i + 2];
        continue;
      }
      p[i] = mul_div255(s[i], a);
      p[i + 1] = mul_div255(s[i + 1], a);
      p[i + 2] = mul_div255(s[i + 2], a);
    }
  });
  return out;
}

void unpremultiply(std::uint8_t* rgba, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count * 4; i += 4) {
    const int a = rgba[i + 3];
    if (a == 255 || a == 0) continue;
    for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>(std::min(255, 255 * rgba[i + c] / a));
  }
}

void unpremultiply(Image& img) { unpremultiply(img.pixels.data(), img.pixels.size() / 4); }

Image resample(const Image& src, int out_w, int out_h, const Region& region) {
  check_resample(src, out_w, out_h);
  if (!needs_horizontal(src, out_w, region) && !needs_vertical(src, out_h, region)) return src;
  return resample(src, premultiplied(src), out_w, out_h, region);
}

Image resample(const Image& src, const Image& src_premultiplied, int out_w, int out_h, const Region& region) {
  check_resample(src, out_w, out_h);
  if (!needs_horizontal(src, out_w, region) && !needs_vertical(src, out_h, region)) return src;
  Image out = resample_premultiplied(src_premultiplied, out_w, out_h, region);
  unpremultiply(out);
  return out;
}

Image resample_premultiplied(const Image& src, int out_w, int out_h, const Region& region, int threads) {
  const ResamplePlan plan = plan_resample(src, out_w, out_h, region);
  if (!plan.need_h && !plan.need_v) return src;
  Image out(out_w, out_h);
  for_row_bands(out_h, threads, [&](int y0, int y1) {
    resample_rows(
        src, plan, y0, y1, [&](int y) { return out.row(y); }, [](int) {});
  });
  return out;
}

void for_each_resampled_row(const Image& premul, int out_w, int out_h, const Region& region,
                            const std::function<void(int, std::uint8_t*)>& row_done) {
  const ResamplePlan plan = plan_resample(premul, out_w, out_h, region);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(out_w) * 4);
  resample_rows(
      premul, plan, 0, out_h, [&](int) { return row.data(); }, [&](int y) { row_done(y, row.data()); });
}

GreyImage resample(const GreyImage& src, int out_w, int out_h, int threads) {
  if (out_w <= 0 || out_h <= 0 || src.width <= 0 || src.height <= 0)
    throw std::invalid_argument("cannot resample to " + std::to_string(out_w) + " x " + std::to_string(out_h));
  const Taps th = compute_taps(src.width, 0, src.width, out_w);
  const Taps tv = compute_taps(src.height, 0, src.height, out_h);
  GreyImage out{out_w, out_h, PixelBuffer(static_cast<std::size_t>(out_w) * out_h)};
  const std::size_t stride = static_cast<std::size_t>(out_w);
  for_row_bands(out_h, threads, [&](int y0, int y1) {
    RowRing ring(stride, tv.support, [&](int r, std::uint8_t* into) {
      horizontal_row_grey(src.pixels.data() + static_cast<std::size_t>(r) * src.width, into, out_w, th);
    });
    pass_vertical(
        stride, y0, y1, tv, ring, [&](int y) { return out.pixels.data() + static_cast<std::size_t>(y) * stride; },
        [](int) {});
  });
  return out;
}

Image resample(const Image& src, int out_w, int out_h) {
  return resample(src, out_w, out_h, Region{0, 0, static_cast<double>(src.width), static_cast<double>(src.height)});
}

void composite_row_over(Image& canvas, const std::uint8_t* top, int width, int x, int y) {
  constexpr int kBits = 7;
  const auto div255 = [](unsigned v) { return ((v >> 8) + v) >> 8; };
  if (y < 0 || y >= canvas.height) return;
  const int x0 = std::max(0, x), x1 = std::min(canvas.width, x + width);
  const std::uint8_t* s = top + static_cast<std::size_t>(x0 - x) * 4;
  std::uint8_t* d = canvas.row(y) + static_cast<std::size_t>(x0) * 4;
  for (int cx = x0; cx < x1; ++cx, s += 4, d += 4) {
    const unsigned sa = s[3];
    if (sa == 0) continue;
    if (sa == 255) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      continue;
    }
    // Straight-alpha "over" in fixed point with rounding, as 8-bit image libraries do it.
    const unsigned blend = d[3] * (255 - sa);
    const unsigned out_a255 = sa * 255 + blend;
    const unsigned coef1 = sa * 255 * 255 * (1u << kBits) / out_a255;
    const unsigned coef2 = 255 * (1u << kBits) - coef1;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = s[c] * coef1 + d[c] * coef2;
      d[c] = static_cast<std::uint8_t>(div255(v + (0x80u << kBits)) >> kBits);
    }
    d[3] = static_cast<std::uint8_t>(div255(out_a255 + 0x80));
  }
}

void composite_over(Image& canvas, const Image& top, int x, int y) {
  for (int ty = std::max(0, -y); ty < top.height && y + ty < canvas.height; ++ty)
    composite_row_over(canvas, top.row(ty), top.width, x, y + ty);
}

void fill_rect(Image& canvas, int x0, int y0, int x1, int y1, Rgba color) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, canvas.width - 1), y1 = std::min(y1, canvas.height - 1);
  for (int y = y0; y <= y1; ++y) {
    std::uint8_t* d = canvas.row(y) + static_cast<std::size_t>(x0) * 4;
    for (int x = x0; x <= x1; ++x, d += 4) d[0] = color.r, d[1] = color.g, d[2] = color.b, d[3] = color.a;
  }
}

Image crop(const Image& src, int x, int y, int w, int h, int threads) {
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > src.width || y + h > src.height)
    throw std::invalid_argument("crop outside the picture");
  Image out(w, h);
  for_row_bands(h, threads, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r)
      std::copy_n(src.row(y + r) + static_cast<std::size_t>(x) * 4, static_cast<std::size_t>(w) * 4, out.row(r));
  });
  return out;
}

}  // namespace pictora
