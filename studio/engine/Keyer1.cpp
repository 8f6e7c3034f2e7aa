// The first-generation keyer: a grid of backdrop samples (mean luma and the
// three colour-to-luma ratios) from one calibration frame, interpolated
// along each line, and two 512-entry tables indexed by the squared ratio
// distance.
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <xmmintrin.h>

#include "platform/ipp/CpuFeatures.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/KeyerKernels.h"

namespace {

// Limits a table value to 0..1; NaN gives 0.
inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// Keying needs a grid, from Calibrate or Load, and the frame size and tables from SetSettings.
// These may come in either order, because each of the three ends up recomputing the block sizes.
// One lock covers the shared state, so a line never sees half of a new calibration or new
// settings.
class QBAVS1_Keyer : public IQBAVS1_Keyer, public KeyerNamed, public EngineRefCounted<QBAVS1_Keyer> {
 public:
  const char* ClassName() const override {
    switch (variant_) {
      case KeyerVariant::kSSE: return "QBAVS1_Keyer_SSE";
      case KeyerVariant::k3DNow: return "QBAVS1_Keyer_3DNOW";
      default: return "QBAVS1_Keyer";
    }
  }
  explicit QBAVS1_Keyer(KeyerVariant variant) : variant_(variant) {
    std::memset(&settings_, 0, sizeof(settings_));
    // The zero size in the header tells BlockSizes that there is no calibration yet.
    std::memset(&header_, 0, sizeof(header_));
  }
  virtual ~QBAVS1_Keyer() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBAVS1_Keyer, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize() override { return 0; }

  // Writes the header and then the raw floats of the grid, the layout Load reads back. A short
  // write counts as a failure and may leave part of the data in the stream.
  HRESULT Save(IStream* stream) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!calibrated_ || !stream) return E_FAIL;
    ULONG written = 0;
    if (stream->Write(&header_, sizeof(header_), &written) < 0 || written != sizeof(header_)) return E_FAIL;
    ULONG bytes = static_cast<ULONG>(grid_.size() * sizeof(float));
    written = 0;
    if (stream->Write(grid_.data(), bytes, &written) < 0 || written != bytes) return E_FAIL;
    return 0;
  }

  // Everything is read and checked in locals, and the members change only at the end, so a failed
  // load leaves the current calibration in use.
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_FAIL;
    QBAVS1_CalibrationHeader h{};
    ULONG read = 0;
    if (stream->Read(&h, sizeof(h), &read) < 0 || read != sizeof(h)) return E_FAIL;
    // The header must describe its grid before anything is allocated by it.
    if (h.width < 1 || h.height < 1 || !ImageSizeAllowed(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height),
                                                          static_cast<uint64_t>(h.width) * 4))
      return E_FAIL;
    int64_t columns = KeyerGridCells(h.width), rows = KeyerGridCells(h.height);
    // A cell is four floats, hence 16 bytes. The byte count must match exactly because it sets the
    // length of the read into the grid below.
    if (h.columns != columns || h.rows != rows || static_cast<int64_t>(h.gridBytes) != columns * rows * 16)
      return E_FAIL;
    std::vector<float> grid;
    try {
      grid.resize(static_cast<size_t>(columns * rows * 4));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    read = 0;
    if (stream->Read(grid.data(), static_cast<ULONG>(h.gridBytes), &read) < 0 ||
        read != static_cast<ULONG>(h.gridBytes))
      return E_FAIL;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    header_ = h;
    grid_ = std::move(grid);
    calibrated_ = true;
    BlockSizes();
    return 0;
  }

  HRESULT Calibrate(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride) override;

  HRESULT SetSettings(const QBAVS_CKS* settings, uint32_t frameWidth, uint32_t frameHeight) override {
    if (!settings) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    settings_ = *settings;
    frameWidth_ = frameWidth;
    frameHeight_ = frameHeight;
    BlockSizes();
    for (int i = 0; i < 512; ++i) {
      // The index is a squared distance scaled to 511, so the root turns it back into a distance:
      // entry 128 stands for about 0.5.
      float x = std::sqrt(static_cast<float>(i) / 511.0f);
      float t = x - settings_.Tolerance;
      // Up to Tolerance the entry is 1, then it falls by the slope until it reaches 0. With
      // Tolerance 0.1 and SpillSlope 2, entry 128 becomes 1 - 0.4 * 2, about 0.2.
      tables_.desaturation[i] = 1.0f - Clamp01(t * settings_.SpillSlope);
      tables_.transparency[i] = 1.0f - Clamp01(t * settings_.TransparencySlope);
      // This is a second copy of the desaturation table with each value stored twice in a row, so
      // the two must be filled together.
      tables_.paired[2 * i] = tables_.paired[2 * i + 1] = tables_.desaturation[i];
    }
    return 0;
  }

  HRESULT KeyLine(const uint8_t* src, uint8_t* dst, uint32_t pixelCount, uint32_t lineIndex) override {
    if (!src || !dst) return E_POINTER;
    // The lock is held for the whole line because rowMix_ is shared scratch space; lines keyed
    // from several threads on one object run one after another.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A frame far smaller than the calibration leaves blocks of no pixels:
    // such frames pass as if uncalibrated.
    if (!calibrated_ || blockWidth_ <= 0 || blockHeight_ <= 0) {
      // In-place keying has nothing to copy, and memmove also copes with buffers that overlap in
      // part.
      if (src != dst) std::memmove(dst, src, static_cast<size_t>(pixelCount) * 4);
      return 0;
    }
    Keyer1Line line;
    line.src = src;
    line.dst = dst;
    line.count = pixelCount;
    line.tables = &tables_;
    line.settings = &settings_;
    line.blockWidth = blockWidth_;
    line.blockWidthReciprocal = 1.0f / static_cast<float>(blockWidth_);
    // The two grid rows around the line, mixed; rows past the grid repeat
    // its last.
    const int32_t columns = header_.columns, rows = header_.rows;
    int32_t r = static_cast<int32_t>(lineIndex / static_cast<uint32_t>(blockHeight_));
    float f = static_cast<float>(lineIndex % static_cast<uint32_t>(blockHeight_)) * blockHeightReciprocal_;
    int32_t r0 = r < rows ? r : rows - 1, r1 = r + 1 < rows ? r + 1 : rows - 1;
    // The vector is kept between lines, so it allocates only when the number of columns outgrows
    // its capacity.
    rowMix_.resize(static_cast<size_t>(columns) * 4);
    const float* a = &grid_[static_cast<size_t>(r0) * columns * 4];
    const float* b = &grid_[static_cast<size_t>(r1) * columns * 4];
    for (size_t i = 0; i < rowMix_.size(); ++i) rowMix_[i] = a[i] * (1.0f - f) + b[i] * f;
    line.reference = rowMix_.data();
    line.columns = columns;
    switch (variant_) {
      case KeyerVariant::kSSE: Keyer1LineSse(line); break;
      case KeyerVariant::k3DNow: Keyer1Line3DNow(line); break;
      default: Keyer1LinePlain(line); break;
    }
    return 0;
  }

 private:
  // Scales the 16-pixel calibration block to the frame being keyed: calibrated at 1440 and keyed
  // at 720, a block is 8 pixels. It must run after each change of the header or of the frame size.
  // Before SetSettings the frame size is 0, so the blocks are 0 as well and KeyLine passes its
  // pixels through.
  void BlockSizes() {
    blockWidth_ = blockHeight_ = 0;
    blockHeightReciprocal_ = 0;
    if (header_.width <= 0 || header_.height <= 0) return;
    // The product is formed in 64 bits so that a large frame size does not overflow. The division
    // truncates: a frame width of 100 against a calibration of 1920 gives 0.
    blockWidth_ = static_cast<int32_t>(static_cast<int64_t>(frameWidth_) * 16 / header_.width);
    blockHeight_ = static_cast<int32_t>(static_cast<int64_t>(frameHeight_) * 16 / header_.height);
    if (blockHeight_ > 0) blockHeightReciprocal_ = 1.0f / static_cast<float>(blockHeight_);
  }

  const KeyerVariant variant_;
  std::recursive_mutex mutex_;
  QBAVS_CKS settings_;
  uint32_t frameWidth_ = 0, frameHeight_ = 0;
  QBAVS1_CalibrationHeader header_;
  std::vector<float> grid_;  // columns x rows x (mean luma, red, blue, green ratio)
  int32_t blockWidth_ = 0, blockHeight_ = 0;
  float blockHeightReciprocal_ = 0;
  Keyer1Tables tables_{};
  std::vector<float> rowMix_;
  bool calibrated_ = false;
};

// Start and length of block j of a side of `size` pixels (size >= 8).
void BlockSpan(int32_t size, int32_t j, int32_t cells, int32_t* start, int32_t* length) {
  if (j == 0) {
    *start = 0;
    *length = 8;
  } else if (j < cells - 1) {
    *start = 8 + 16 * (j - 1);
    *length = 16;
  } else {
    // A side of 720 leaves 8, so the last block starts at 712. A side of 40 leaves nothing, and
    // the last block becomes the single pixel 39, so it is never empty.
    int32_t remainder = (size - 8) % 16;
    *start = remainder == 0 ? size - 1 : size - remainder;
    *length = remainder == 0 ? 1 : remainder;
  }
}

HRESULT QBAVS1_Keyer::Calibrate(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride) {
  if (!pixels) return E_POINTER;
  if (width < 8 || height < 8 || width > (1u << 16) || height > (1u << 16) ||
      static_cast<int64_t>(stride < 0 ? -stride : stride) < static_cast<int64_t>(width) * 4)
    return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  const int32_t columns = static_cast<int32_t>(KeyerGridCells(w)), rows = static_cast<int32_t>(KeyerGridCells(h));
  if (header_.width != w || header_.height != h || grid_.size() != static_cast<size_t>(columns) * rows * 4) {
    try {
      grid_.assign(static_cast<size_t>(columns) * rows * 4, 0.0f);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The header is replaced only once the grid of the new size has been allocated.
    header_ = {w, h, columns, rows, columns * rows * 16};
  }
  for (int32_t i = 0; i < rows; ++i) {
    int32_t y0 = 0, bh = 0;
    BlockSpan(h, i, rows, &y0, &bh);
    for (int32_t j = 0; j < columns; ++j) {
      int32_t x0 = 0, bw = 0;
      BlockSpan(w, j, columns, &x0, &bw);
      // A block has at most 256 pixels, so each sum stays at or below 65280.
      uint32_t sb = 0, sg = 0, sr = 0;
      for (int32_t y = y0; y < y0 + bh; ++y) {
        const uint8_t* p = pixels + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x0) * 4;
        for (int32_t x = 0; x < bw; ++x, p += 4) {
          sb += p[0];
          sg += p[1];
          sr += p[2];
        }
      }
      // This is the luma of the sums, so the ratios below need no division by the pixel count. A
      // full block of B = 200, G = 50, R = 50 gives Y = 17177.6, mean 67.1, and ratios of about
      // 0.75 for red, 2.98 for blue and 0.75 for green.
      float Y = 0.299f * static_cast<float>(sr) + 0.587f * static_cast<float>(sg) + 0.114f * static_cast<float>(sb);
      int32_t n = bw * bh;
      // The usual areas, 8 x 8 in a corner, 8 x 16 along an edge and 16 x 16 inside, are powers of
      // two, so their reciprocals are exact. Other areas come from a partial last block.
      float mean = n == 64 ? Y * (1.0f / 64) : n == 128 ? Y * (1.0f / 128) : n == 256 ? Y * (1.0f / 256)
                                                                                  : Y / static_cast<float>(n);
      float* e = &grid_[(static_cast<size_t>(i) * columns + j) * 4];
      e[0] = mean;
      // A black block has no ratios; zeros avoid the division by zero.
      e[1] = Y > 0 ? static_cast<float>(sr) / Y : 0;
      e[2] = Y > 0 ? static_cast<float>(sb) / Y : 0;
      e[3] = Y > 0 ? static_cast<float>(sg) / Y : 0;
    }
  }
  calibrated_ = true;
  // The header may have a new size, so block sizes from an earlier SetSettings have to be worked
  // out again.
  BlockSizes();
  return 0;
}

}  // namespace

IQBAVS1_Keyer* NewKeyer1(KeyerVariant variant) {
  // This keyer has no kernel for kSSE2, so callers must be ready for a null result. The processor
  // is not checked here; passing a variant it can run is up to the caller.
  if (variant == KeyerVariant::kSSE2) return nullptr;
  return new QBAVS1_Keyer(variant);
}

// SSE is preferred where both extensions are present. kSSE2 is never returned, so NewKeyer1
// accepts each result.
KeyerVariant PickKeyer1Variant() {
  if (CpuHasSSE()) return KeyerVariant::kSSE;
  if (Cpu3DNowPrefetch()) return KeyerVariant::k3DNow;
  return KeyerVariant::kPlain;
}
