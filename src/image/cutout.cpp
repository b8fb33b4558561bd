#include "image/cutout.h"

// The runtime is opened when inference is first needed, not by the loader at start-up: a
// machine without it still starts, and its absence is a clear failure of the operation.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/process.h"
#include "core/utils/user_error.h"
#include "image/ops.h"

namespace pictora {
namespace {

constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kDeviation[3] = {0.229f, 0.224f, 0.225f};
constexpr float kDivisionFloor = 1e-6f;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

#ifdef _WIN32
constexpr const char* kRuntimeLibrary = "onnxruntime.dll";
#else
constexpr const char* kRuntimeLibrary = "libonnxruntime.so.1";
#endif
// A cutout runs alone (before the pack's images are drawn), so its scaling uses both cores,
// as the inference does.
constexpr int kCutoutThreads = 2;

Ort::Env& ort_env() {
  load_inference_runtime();
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "pictora");
  return env;
}

struct Box {
  int left, top, width, height;
};

// Bounding box of alpha above the faint threshold over `height` rows read through alpha_at(x, y),
// each row scanned from both ends.
template <typename AlphaAt>
Box product_bounds(int width, int height, AlphaAt&& alpha_at, int threshold) {
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    int first = 0;
    while (first < width && alpha_at(first, y) <= threshold) ++first;
    if (first == width) continue;
    int last = width - 1;
    while (alpha_at(last, y) <= threshold) --last;
    left = std::min(left, first), right = std::max(right, last);
    top = std::min(top, y), bottom = y;
  }
  if (right < 0) throw ProductNotIsolated();
  const Box box{left, top, right - left + 1, bottom - top + 1};
  if (static_cast<long long>(box.width) * box.height < MIN_PRODUCT_AREA) throw ProductNotIsolated();
  return box;
}

// The peaks of one row of a single-plane mask, cell by cell.
void grey_row_peaks(const std::uint8_t* row, int width, int cell, std::uint8_t* peaks) {
  for (int x = 0, cx = 0; x < width; ++cx) {
    std::uint8_t most = peaks[cx];
    for (const int end = std::min(width, x + cell); x < end; ++x) most = std::max(most, row[x]);
    peaks[cx] = most;
  }
}

// The first pixel in [from, to) of an RGBA row whose alpha is above `t` (`to` when none), and the
// last one (`from - 1` when none): transparent margins are passed over four pixels at a time.
int rgba_first_above(const std::uint8_t* row, int from, int to, std::uint8_t t) {
  int x = from;
#ifdef __SSE2__
  const __m128i alpha_only = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i limit = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(t) << 24));
  for (; x + 4 <= to; x += 4) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4)), alpha_only);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, limit), _mm_setzero_si128())) != 0xffff) break;
  }
#endif
  for (; x < to; ++x)
    if (row[x * 4 + 3] > t) return x;
  return to;
}
int rgba_last_above(const std::uint8_t* row, int from, int to, std::uint8_t t) {
  int x = to;  // one past the pixel looked at next
#ifdef __SSE2__
  const __m128i alpha_only = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i limit = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(t) << 24));
  for (; x - 4 >= from; x -= 4) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (x - 4) * 4)), alpha_only);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, limit), _mm_setzero_si128())) != 0xffff) break;
  }
#endif
  for (--x; x >= from; --x)
    if (row[x * 4 + 3] > t) return x;
  return from - 1;
}

// The same for the alpha of `width` RGBA pixels: four pixels at a time where the machine has
// SSE2, since a cut-out photo's every pixel is read here. A row's ends at or under `faint` change
// no peak that is looked for, and are passed over first.
void rgba_row_peaks(const std::uint8_t* row, int width, int cell, std::uint8_t* peaks, std::uint8_t faint) {
  const int first = rgba_first_above(row, 0, width, faint);
  if (first == width) return;
  width = rgba_last_above(row, first, width, faint) + 1;
  int cx = first / cell, x = cx * cell;
#ifdef __SSE2__
  const __m128i alpha_only = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; x + cell <= width; ++cx) {
    __m128i most = _mm_setzero_si128();
    const int end = x + cell;
    for (; x + 4 <= end; x += 4)
      most =
          _mm_max_epu8(most, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4)), alpha_only));
    // The four alphas folded into the top byte of the lowest pixel.
    most = _mm_max_epu8(most, _mm_srli_si128(most, 8));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 4));
    std::uint8_t m = static_cast<std::uint8_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(most)) >> 24);
    for (; x < end; ++x) m = std::max(m, row[x * 4 + 3]);
    peaks[cx] = std::max(peaks[cx], m);
  }
#endif
  for (; x < width; ++cx) {
    std::uint8_t most = peaks[cx];
    for (const int end = std::min(width, x + cell); x < end; ++x) most = std::max(most, row[x * 4 + 3]);
    peaks[cx] = most;
  }
}

// The box of an RGBA picture's pixels with alpha above `t`.
Box rgba_bounds(const Image& image, std::uint8_t t) {
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.row(y);
    const int first = rgba_first_above(row, 0, image.width, t);
    if (first == image.width) continue;
    const int last = rgba_last_above(row, first, image.width, t);
    left = std::min(left, first), right = std::max(right, last);
    top = std::min(top, y), bottom = y;
  }
  if (right < 0) throw ProductNotIsolated();
  return Box{left, top, right - left + 1, bottom - top + 1};
}

// Where the product is in a mask: its main connected region(s), found on a grid of cells of
// the mask's maximum alpha (so a 20-megapixel mask is searched as at most 256 × 256 cells).
// Regions above MASK_THRESHOLD smaller than a small share of the largest are specks (dust, a
// stray pixel of the background, a lens flare) and are dropped; faint alpha attached to what is
// kept (a soft shadow, an anti-aliased edge) belongs to the product, so the crop keeps its fringe
// instead of cutting it straight at the threshold.
class ProductArea {
 public:
  static constexpr int kGrid = 256;
  static constexpr int kFaint = 8;             // alpha above this, attached to the product, is kept
  static constexpr double kSpeckShare = 0.02;  // of the largest region's cells, below which a region is dropped

  // `row_peaks(y, cell, peaks)` raises each cell's peak in `peaks` to the highest alpha of row y
  // in that cell; `alpha_at(x, y)` reads one alpha.
  // `bounded`: the region given is already the box of its pixels above kFaint.
  template <typename AlphaAt, typename RowPeaks>
  ProductArea(int width, int height, AlphaAt&& alpha_at, RowPeaks&& row_peaks, bool bounded = false)
      : width_(width),
        height_(height),
        cell_(cell_for(width, height)),
        grid_w_((width + cell_ - 1) / cell_),
        grid_h_((height + cell_ - 1) / cell_),
        kept_(static_cast<std::size_t>(grid_w_) * grid_h_, 0) {
    std::vector<std::uint8_t> peak(kept_.size(), 0);
    for (int y = 0; y < height; ++y) row_peaks(y, cell_, peak.data() + static_cast<std::size_t>(y / cell_) * grid_w_);
    keep(kept_labels(peak), peak);
    // Nothing dropped in a region already cut to its visible pixels: that region is the box.
    box_ = whole_ && bounded ? Box{0, 0, width, height} : pixel_box(alpha_at);
  }

  const Box& box() const { return box_; }
  // Cells of at most 1/256 of the longer side; past 2 pixels a multiple of 4, which the peaks
  // of RGBA rows are read in.
  static int cell_for(int width, int height) {
    const int cell = std::max(1, (std::max(width, height) + kGrid - 1) / kGrid);
    return cell <= 2 ? cell : (cell + 3) / 4 * 4;
  }
  // The alpha of `out`, the crop of this mask at `box`, set to nothing outside the product;
  // whole runs of a cell at a time.
  void clear_outside(Image& out, const Box& box) const {
    if (whole_) return;  // nothing was dropped
    for (int y = 0; y < out.height; ++y) {
      const std::uint8_t* kept_row = kept_.data() + static_cast<std::size_t>((box.top + y) / cell_) * grid_w_;
      std::uint8_t* row = out.row(y);
      for (int cx = box.left / cell_; cx * cell_ < box.left + box.width; ++cx) {
        if (kept_row[cx]) continue;
        const int from = std::max(cx * cell_, box.left) - box.left;
        const int to = std::min((cx + 1) * cell_, box.left + box.width) - box.left;
        for (int x = from; x < to; ++x) row[x * 4 + 3] = 0;
      }
    }
  }
  // The mask's alpha outside the product set to nothing (for a mask given as one plane).
  void clear_outside(std::uint8_t* mask) const {
    if (whole_) return;
    for (int cy = 0; cy < grid_h_; ++cy)
      for (int cx = 0; cx < grid_w_; ++cx)
        if (!kept_[static_cast<std::size_t>(cy) * grid_w_ + cx])
          for (int y = cy * cell_; y < std::min((cy + 1) * cell_, height_); ++y)
            for (int x = cx * cell_; x < std::min((cx + 1) * cell_, width_); ++x)
              mask[static_cast<std::size_t>(y) * width_ + x] = 0;
  }

 private:
  static constexpr int kUnlabelled = -1, kKept = -2, kSpeck = -3;  // a speck is never joined again

  // The kept cells' box, in cells (inclusive).
  struct CellBox {
    int left, top, right, bottom;
  };

  // Calls `visit(n)` for each of the up to eight cells around cell `at`.
  template <typename Visit>
  void around(int at, Visit&& visit) const {
    const int cx = at % grid_w_, cy = at / grid_w_;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = cx + dx, ny = cy + dy;
        if ((dx || dy) && nx >= 0 && ny >= 0 && nx < grid_w_ && ny < grid_h_) visit(ny * grid_w_ + nx);
      }
  }

  // Labels `id` the unlabelled cells 8-connected to `start` through cells that `joins`; returns
  // how many. `stack` is scratch space, kept between calls.
  template <typename Joins>
  std::size_t flood(std::vector<int>& label, std::vector<int>& stack, int start, int id, Joins&& joins) const {
    std::size_t size = 0;
    stack.assign(1, start);
    label[start] = id;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      ++size;
      around(at, [&](int n) {
        if (label[n] == kUnlabelled && joins(n)) {
          label[n] = id;
          stack.push_back(n);
        }
      });
    }
    return size;
  }

  // kKept for the cells of the regions above MASK_THRESHOLD that are not specks and for the
  // faint cells attached to them.
  std::vector<int> kept_labels(const std::vector<std::uint8_t>& peak) const {
    std::vector<int> label(peak.size(), kUnlabelled);
    std::vector<std::size_t> sizes;  // of each region, in cells
    std::vector<int> stack;
    for (int i = 0; i < static_cast<int>(peak.size()); ++i)
      if (label[i] == kUnlabelled && peak[i] > MASK_THRESHOLD)
        sizes.push_back(
            flood(label, stack, i, static_cast<int>(sizes.size()), [&](int n) { return peak[n] > MASK_THRESHOLD; }));
    if (sizes.empty()) throw ProductNotIsolated();
    const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
    for (int& l : label)
      if (l >= 0) l = static_cast<double>(sizes[l]) >= kSpeckShare * static_cast<double>(largest) ? kKept : kSpeck;
    // Faint neighbours flood in through faint cells only.
    for (int i = 0; i < static_cast<int>(label.size()); ++i)
      if (label[i] == kKept)
        around(i, [&](int n) {
          if (label[n] == kUnlabelled && peak[n] > kFaint)
            flood(label, stack, n, kKept, [&](int m) { return peak[m] > kFaint && peak[m] <= MASK_THRESHOLD; });
        });
    return label;
  }

  void keep(const std::vector<int>& label, const std::vector<std::uint8_t>& peak) {
    whole_ = true;
    for (std::size_t i = 0; i < label.size(); ++i) {
      kept_[i] = label[i] == kKept;
      whole_ = whole_ && (kept_[i] || peak[i] <= kFaint);
    }
  }

  CellBox kept_cells() const {
    CellBox c{grid_w_, grid_h_, -1, -1};
    for (int cy = 0; cy < grid_h_; ++cy)
      for (int cx = 0; cx < grid_w_; ++cx)
        if (kept_[static_cast<std::size_t>(cy) * grid_w_ + cx]) {
          c.left = std::min(c.left, cx), c.right = std::max(c.right, cx);
          c.top = std::min(c.top, cy), c.bottom = std::max(c.bottom, cy);
        }
    return c;
  }

  // The first and the last column of row `y` above kFaint in a kept cell (columns below `x1`),
  // cell by cell from each end: a cell outside the product is passed over whole. -1 when none.
  template <typename AlphaAt>
  int first_visible(AlphaAt& alpha_at, const std::uint8_t* kept_row, const CellBox& c, int x1, int y) const {
    for (int cx = c.left; cx <= c.right; ++cx) {
      if (!kept_row[cx]) continue;
      for (int x = cx * cell_, end = std::min(x1, x + cell_); x < end; ++x)
        if (alpha_at(x, y) > kFaint) return x;
    }
    return -1;
  }
  template <typename AlphaAt>
  int last_visible(AlphaAt& alpha_at, const std::uint8_t* kept_row, const CellBox& c, int x1, int y) const {
    for (int cx = c.right; cx >= c.left; --cx) {
      if (!kept_row[cx]) continue;
      for (int x = std::min(x1, (cx + 1) * cell_) - 1; x >= cx * cell_; --x)
        if (alpha_at(x, y) > kFaint) return x;
    }
    return -1;
  }

  // The box of what is kept, to the pixel: each row scanned from both ends, inside the box of
  // the kept cells only.
  template <typename AlphaAt>
  Box pixel_box(AlphaAt& alpha_at) const {
    const CellBox c = kept_cells();
    const int x1 = std::min(width_, (c.right + 1) * cell_);
    const int y0 = c.top * cell_, y1 = std::min(height_, (c.bottom + 1) * cell_);
    int left = width_, top = height_, right = -1, bottom = -1;
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* kept_row = kept_.data() + static_cast<std::size_t>(y / cell_) * grid_w_;
      const int first = first_visible(alpha_at, kept_row, c, x1, y);
      if (first < 0) continue;
      const int last = last_visible(alpha_at, kept_row, c, x1, y);
      left = std::min(left, first), right = std::max(right, last);
      top = std::min(top, y), bottom = y;
    }
    if (right < 0) throw ProductNotIsolated();
    return Box{left, top, right - left + 1, bottom - top + 1};
  }

  int width_, height_, cell_, grid_w_, grid_h_;
  std::vector<std::uint8_t> kept_;  // per cell
  bool whole_ = false;              // every cell with visible alpha is kept
  Box box_{};
};

// The network input: RGB scaled to 320 x 320 (aspect not kept), divided by the picture's own
// maximum, then normalised per channel, channel-first; all in single precision.
std::vector<float> network_input(const Image& photo) {
  // The alpha of an opaque photo is ignored: colour resampled as it is, as if dropped first.
  const Image small = resample_premultiplied(
      photo, NETWORK_SIZE, NETWORK_SIZE,
      Region{0, 0, static_cast<double>(photo.width), static_cast<double>(photo.height)}, kCutoutThreads);
  constexpr std::size_t plane = static_cast<std::size_t>(NETWORK_SIZE) * NETWORK_SIZE;
  float maximum = 0;
  for (std::size_t i = 0; i < plane; ++i)
    for (int c = 0; c < 3; ++c) maximum = std::max(maximum, static_cast<float>(small.pixels[i * 4 + c]));
  const float divisor = std::max(maximum, kDivisionFloor);
  std::vector<float> input(plane * 3);
  for (std::size_t i = 0; i < plane; ++i)
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(small.pixels[i * 4 + c]) / divisor;
      input[c * plane + i] = (v - kMean[c]) / kDeviation[c];
    }
  return input;
}

// Min-max stretched to 0..255 and truncated to 8 bits.
GreyImage mask_from_map(const float* map) {
  constexpr std::size_t n = static_cast<std::size_t>(NETWORK_SIZE) * NETWORK_SIZE;
  const auto [lo_it, hi_it] = std::minmax_element(map, map + n);
  const float lo = *lo_it, span = std::max(*hi_it - lo, kDivisionFloor);
  GreyImage mask{NETWORK_SIZE, NETWORK_SIZE, PixelBuffer(n)};
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::clamp((map[i] - lo) / span * 255.0f, 0.0f, 255.0f);
    mask.pixels[i] = static_cast<std::uint8_t>(v);
  }
  return mask;
}

}  // namespace

void load_inference_runtime() {
  static std::once_flag once;
  static std::string failure;
  static bool runtime_missing = false;
  std::call_once(once, [] {
    using GetApiBase = const OrtApiBase* (*)();
    // The runtime's own telemetry client would open a connection to its maker from inside the
    // environment's creation (and under Wine never returns): this program makes no request it
    // was not asked for. Read by the runtime as it starts, so set before it is loaded.
    set_env("ORT_DISABLE_TELEMETRY", "1");
#ifdef _WIN32
    // By its full path beside the program: a DLL of that name in the working folder or on the
    // search path is never the one loaded.
    // What it imports comes from its own folder or the system's.
    const fs::path path = executable_dir() / kRuntimeLibrary;
    HMODULE library =
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) {
      // ERROR_MOD_NOT_FOUND with the runtime itself in place: a library it imports is missing,
      // the Visual C++ runtime it was built with (the installer names it too).
      if (::GetLastError() == ERROR_MOD_NOT_FOUND && std::filesystem::is_regular_file(path)) {
        runtime_missing = true;
        failure = NEEDS_VC_RUNTIME;
        return;
      }
      failure = "ONNX Runtime could not be loaded: " + path_text(path) + " (Windows error " +
                std::to_string(::GetLastError()) + ")";
      return;
    }
    // Through a plain pointer: FARPROC is a function type of its own.
    const auto get_base =
        reinterpret_cast<GetApiBase>(reinterpret_cast<void*>(::GetProcAddress(library, "OrtGetApiBase")));
#else
    void* library = ::dlopen(kRuntimeLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      failure = std::string("ONNX Runtime could not be loaded: ") + ::dlerror();
      return;
    }
    const auto get_base = reinterpret_cast<GetApiBase>(::dlsym(library, "OrtGetApiBase"));
#endif
    const OrtApi* api = get_base ? get_base()->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) {
      failure = std::string("ONNX Runtime in ") + kRuntimeLibrary + " does not offer API version " +
                std::to_string(ORT_API_VERSION);
      return;
    }
    Ort::InitApi(api);
  });
  if (runtime_missing) throw UserError(failure);
  if (!failure.empty()) throw ModelError(failure);
}

void check_inference_runtime() { ort_env(); }

struct Segmenter::Session {
  Ort::Session session;
  std::string input_name;
  std::vector<std::string> output_names;

  Session(const std::string& model_bytes) : session(ort_env(), model_bytes.data(), model_bytes.size(), options()) {
    Ort::AllocatorWithDefaultOptions allocator;
    if (session.GetInputCount() < 1 || session.GetOutputCount() < 1)
      throw ModelError("the segmentation model has no input or no output");
    input_name = session.GetInputNameAllocated(0, allocator).get();
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
      output_names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
  }

  static Ort::SessionOptions options() {
    load_inference_runtime();  // may be evaluated before the environment's argument
    Ort::SessionOptions o;
    o.SetIntraOpNumThreads(2);
    o.SetInterOpNumThreads(1);
    o.DisableMemPattern();
    // Without the runtime's own arena, what one inference used goes back to the heap for the
    // render that follows, instead of being held as long as the session is; inference is as fast.
    o.DisableCpuMemArena();
    // Idle runtime threads would otherwise spin on both cores while the cut-out is made.
    o.AddConfigEntry("session.intra_op.allow_spinning", "0");
    return o;  // no execution provider added: CPU only
  }

  // The first output's batch 0, channel 0, which must be a 320 x 320 float map.
  GreyImage run(std::vector<float>& input) {
    const std::array<std::int64_t, 4> shape{1, 3, NETWORK_SIZE, NETWORK_SIZE};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    const char* in_name = input_name.c_str();
    std::vector<const char*> out_names;
    for (const auto& n : output_names) out_names.push_back(n.c_str());
    std::vector<Ort::Value> outputs =
        session.Run(Ort::RunOptions{nullptr}, &in_name, &tensor, 1, out_names.data(), out_names.size());
    Ort::Value& first = outputs.at(0);
    if (!first.IsTensor()) throw ModelError("the segmentation model's first output is not a tensor");
    const auto info = first.GetTensorTypeAndShapeInfo();
    const std::vector<std::int64_t> out_shape = info.GetShape();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || out_shape.size() != 4 || out_shape[0] < 1 ||
        out_shape[1] < 1 || out_shape[2] != NETWORK_SIZE || out_shape[3] != NETWORK_SIZE)
      throw ModelError("the segmentation model's first output is not a 320 x 320 float map");
    return mask_from_map(first.GetTensorData<float>());
  }
};

Segmenter::Segmenter(ModelSource source) : source_(std::move(source)) {}
Segmenter::~Segmenter() = default;

bool Segmenter::has_session() const {
  std::lock_guard lock(mutex_);
  return session_ != nullptr;
}

void Segmenter::release() {
  std::unique_ptr<Session> gone;
  {
    std::lock_guard lock(mutex_);
    gone = std::move(session_);
  }
}

void Segmenter::use(ModelSource source) {
  std::unique_ptr<Session> gone;
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  gone = std::move(session_);
}

SegmentationTimings Segmenter::last_timings() const {
  std::lock_guard lock(mutex_);
  return timings_;
}

Image Segmenter::cutout(const Image& photo) {
  if (!is_opaque(photo)) return crop_to_product(photo);  // already cut out: no model involved

  std::lock_guard lock(mutex_);
  timings_ = {};
  if (!session_) {
    const auto start = Clock::now();
    // The bytes given to the runtime are the bytes verified, read once.
    const std::string bytes = read_file(model_path(source_));
    if (sha256_hex(bytes) != source_.sha256) throw ModelError(MODEL_INTEGRITY_FAILED);
    session_ = std::make_unique<Session>(bytes);
    timings_.session_ms = ms_since(start);
  }
  auto t = Clock::now();
  std::vector<float> input = network_input(photo);
  timings_.pre_ms = ms_since(t);
  t = Clock::now();
  GreyImage mask = session_->run(input);
  timings_.inference_ms = ms_since(t);
  t = Clock::now();
  // The product found on the network's own small mask (specks dropped there cost nothing at
  // full size), then the mask scaled to the photo and the product's box found on it.
  const std::uint8_t* plane = mask.pixels.data();
  ProductArea(
      mask.width, mask.height, [&](int x, int y) { return plane[static_cast<std::size_t>(y) * mask.width + x]; },
      [&](int y, int cell, std::uint8_t* peaks) {
        grey_row_peaks(plane + static_cast<std::size_t>(y) * mask.width, mask.width, cell, peaks);
      })
      .clear_outside(mask.pixels.data());
  const GreyImage alpha = resample(mask, photo.width, photo.height, kCutoutThreads);
  const Box box = product_bounds(
      photo.width, photo.height,
      [&](int x, int y) { return alpha.pixels[static_cast<std::size_t>(y) * photo.width + x]; }, ProductArea::kFaint);
  Image out(box.width, box.height);
  for (int y = 0; y < box.height; ++y) {
    const std::uint8_t* s = photo.row(box.top + y) + static_cast<std::size_t>(box.left) * 4;
    const std::uint8_t* a = alpha.pixels.data() + static_cast<std::size_t>(box.top + y) * photo.width + box.left;
    std::uint8_t* d = out.row(y);
    for (int x = 0; x < box.width; ++x) {
      d[x * 4] = s[x * 4];
      d[x * 4 + 1] = s[x * 4 + 1];
      d[x * 4 + 2] = s[x * 4 + 2];
      d[x * 4 + 3] = a[x];
    }
  }
  timings_.post_ms = ms_since(t);
  return out;
}

namespace {

constexpr int kSolidAlpha = 128;          // above this a pixel is clearly product
constexpr int kShadowSaturation = 48;     // largest channel spread of a grey shadow pixel
constexpr double kShadowRows = 0.02;      // of the body's height, below which a band is a fringe
constexpr double kShadowGreyShare = 0.9;  // of the visible pixels below the body
// A kept backdrop is seldom wholly opaque (an export's alpha mean of 248 was seen), and no
// product on transparency is this opaque along a photo's side.
constexpr int kNearlyOpaque = 200;
constexpr int kBackdropLightness = 160, kNearWhite = 235;

int lightness_of(const std::uint8_t* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000; }

}  // namespace

bool has_baked_shadow(const Image& product, int /*body_x*/, int body_y, int body_w, int body_h) {
  if (body_w <= 0 || body_h <= 0) return false;
  const int from = body_y + body_h;
  const int rows = product.height - from;
  if (rows < std::max(3, static_cast<int>(std::ceil(kShadowRows * body_h)))) return false;
  long long visible = 0, grey = 0;
  for (int y = from; y < product.height; ++y) {
    const std::uint8_t* row = product.row(y);
    for (int x = 0; x < product.width; ++x) {
      const std::uint8_t* p = row + x * 4;
      if (p[3] <= ProductArea::kFaint) continue;
      ++visible;
      const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      grey += p[3] <= kSolidAlpha && spread <= kShadowSaturation;
    }
  }
  // At least a row's worth of the body's width: a few stray faint pixels are not a shadow.
  return visible >= body_w && static_cast<double>(grey) >= kShadowGreyShare * static_cast<double>(visible);
}

BackdropSigns backdrop_signs(const Image& product) {
  BackdropSigns signs;
  if (product.empty()) return signs;
  const int w = product.width, h = product.height;
  const auto opaque = [&](int x, int y) { return product.row(y)[x * 4 + 3] > kNearlyOpaque; };
  for (std::size_t i = 3; i < product.pixels.size(); i += 4) signs.opaque_pixels += product.pixels[i] > kNearlyOpaque;
  std::array<long long, 4> side{};  // opaque pixels along the left, top, right and bottom side
  long long ring = 0, ring_backdrop = 0;
  const auto add_ring = [&](int x, int y) {
    const int l = lightness_of(product.row(y) + x * 4);
    ring_backdrop += opaque(x, y) && l >= kBackdropLightness && l < kNearWhite;
    ++ring;
  };
  for (int y = 0; y < h; ++y) {
    side[0] += opaque(0, y), side[2] += opaque(w - 1, y);
    add_ring(0, y);
    if (w > 1) add_ring(w - 1, y);
  }
  for (int x = 0; x < w; ++x) {
    side[1] += opaque(x, 0), side[3] += opaque(x, h - 1);
    if (x > 0 && x < w - 1) {
      add_ring(x, 0);
      if (h > 1) add_ring(x, h - 1);
    }
  }
  const std::array<int, 4> length{h, w, h, w};
  for (int i = 0; i < 4; ++i)
    if (static_cast<double>(side[i]) >= 0.9 * length[i]) signs.opaque_sides |= 1 << i;
  signs.backdrop_ring = static_cast<double>(ring_backdrop) / static_cast<double>(ring);
  return signs;
}

bool is_opaque(const Image& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] < OPACITY_THRESHOLD) return false;
  return true;
}

Image crop_to_product(const Image& image) {
  // Only what lies inside the box of every visible pixel can be product: the regions are looked
  // for there (the rows' empty ends are skipped at the cost of a scan from each end).
  const Box outer = rgba_bounds(image, ProductArea::kFaint);
  const ProductArea area(
      outer.width, outer.height, [&](int x, int y) { return image.row(outer.top + y)[(outer.left + x) * 4 + 3]; },
      [&](int y, int cell, std::uint8_t* peaks) {
        rgba_row_peaks(image.row(outer.top + y) + static_cast<std::size_t>(outer.left) * 4, outer.width, cell, peaks,
                       ProductArea::kFaint);
      },
      true);
  const Box& inner = area.box();  // in the outer box
  const Box box{outer.left + inner.left, outer.top + inner.top, inner.width, inner.height};
  if (static_cast<long long>(box.width) * box.height < MIN_PRODUCT_AREA) throw ProductNotIsolated();
  Image out = crop(image, box.left, box.top, box.width, box.height, kCutoutThreads);
  area.clear_outside(out, inner);
  return out;
}

namespace {

Segmenter& process_wide() {
  static Segmenter segmenter;  // the one session per process
  return segmenter;
}

}  // namespace

Image cutout(const Image& source) { return process_wide().cutout(source); }

void release_cutout_session() { process_wide().release(); }

bool cutout_session_held() { return process_wide().has_session(); }

void use_cutout_model(ModelSource source) { process_wide().use(std::move(source)); }

}  // namespace pictora
