// "VP62_QX8 Compressor": RGB24 or RGB32 video in, one VP6 frame ('VP6F') per
// sample out, over the VP6 encoder kit. The upstream streaming thread (the
// engine's draw thread) only copies its frame into a short queue; the
// filter's own "VP6 encoder" thread converts, encodes and delivers. A single pass lets the kit's rate control choose each
// quantiser; a first pass codes every frame at the level (the worst
// quantiser allowed) and writes the frame sizes to the statistics file; a
// second pass spends the target bits over the frames in proportion to them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <string>
#include <vector>

#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Transform.h"
#include "platform/media/FlvKit.h"
#include "platform/media/vp6/Vp6Kit.h"

using namespace plv::flvkit;

namespace {

// Stores the low byte first whatever the machine's byte order: 300 is 0x12C and becomes 2C 01 00
// 00.
void PutWord(uint8_t* record, size_t offset, int32_t value) {
  const uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; ++i) record[offset + size_t(i)] = uint8_t(v >> (8 * i));
}

// Rounds up to a multiple of 16: 1080 gives 1095 & ~15 = 1088, and 1088 stays 1088.
int32_t Round16(int32_t v) { return (v + 15) & ~15; }

// Quantiser steps per halving of a frame's size, for the second pass's
// first guess; the running balance corrects it.
constexpr double kStepsPerHalving = 9.0;

// StartStreaming fills the frame settings and buffers before it starts the worker, and
// StopStreaming joins the worker before it reads or frees them, so those fields need no lock.
// During a run the two threads share m_queue, m_quit and m_failure, which m_queueLock guards.
class CVp6Compressor final : public CTransformFilter, public IFlvVp6Config {
 public:
  explicit CVp6Compressor(std::unique_ptr<FlvFrameCoder>&& coder)
      : CTransformFilter(u"VP62_QX8 Compressor", GUID_NULL), m_coder(std::move(coder)) {}
  ~CVp6Compressor() override {
    // The worker uses the encoder, so it is joined before Close stops it. Destroying m_worker
    // while still joinable would also end the process.
    StopWorker();
    Close();
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFlvVp6Config) return GetInterface(static_cast<IFlvVp6Config*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(riid, object);
  }

  // IFlvVp6Config (application thread, before streaming).
  HRESULT SetValue(int32_t position, int32_t value) override {
    CAutoLock lock(&m_csFilter);
    // Any position is stored unchecked. StartStreaming reads the ones it knows and limits their
    // values, so a change takes effect at the next start.
    m_values[position] = value;
    return S_OK;
  }
  HRESULT GetValue(int32_t position, int32_t* value) override {
    if (!value) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    auto it = m_values.find(position);
    // A position that was never set is an error here, even where StartStreaming has a default for
    // it.
    if (it == m_values.end()) return E_INVALIDARG;
    *value = it->second;
    return S_OK;
  }
  HRESULT SetPassMode(int32_t mode) override {
    if (mode != kSinglePass && mode != kFirstPass && mode != kSecondPass) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    m_pass = mode;
    return S_OK;
  }
  HRESULT SetStatisticsFile(const char* path) override {
    if (!path) return E_POINTER;
    if (std::strlen(path) >= 256) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    m_statistics = path;
    return S_OK;
  }

  HRESULT CheckInputType(const CMediaType* in) override {
    LONG w = 0, h = 0;
    if (in->majortype != MEDIATYPE_Video || (in->subtype != MEDIASUBTYPE_RGB24 && in->subtype != MEDIASUBTYPE_RGB32))
      return VFW_E_TYPE_NOT_ACCEPTED;
    // 4080 is a multiple of 16, so padding never goes beyond it, and w16 * h16 * 3 stays at or
    // below 49,939,200, well within 32 bits.
    if (!VideoDimensions(in, &w, &h, nullptr) || w <= 0 || h == 0 || w > 4080 || std::abs(h) > 4080)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    LONG wi = 0, hi = 0, wo = 0, ho = 0;
    // The filter does not scale, so the sizes must agree. Heights compare without sign because the
    // input may be top-down while GetMediaType offers a positive height.
    if (out->subtype != MEDIASUBTYPE_VP6F || !VideoDimensions(in, &wi, &hi, nullptr) ||
        !VideoDimensions(out, &wo, &ho, nullptr) || wi != wo || std::abs(hi) != std::abs(ho))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    // The offered type takes its size and frame time from the input, so there is nothing to offer
    // before that is connected.
    if (!m_input.IsConnected()) return E_UNEXPECTED;
    LONG w = 0, h = 0;
    REFERENCE_TIME frame = 0;
    VideoDimensions(&m_input.CurrentMediaType(), &w, &h, &frame);
    *mt = CMediaType(MEDIATYPE_Video);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    std::memset(vih, 0, sizeof(*vih));
    vih->AvgTimePerFrame = frame;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = std::abs(h);
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = MEDIASUBTYPE_VP6F.Data1;
    mt->subtype = MEDIASUBTYPE_VP6F;
    mt->formattype = FORMAT_VideoInfo;
    // Coded frames have no fixed size, and frames other than key frames depend on earlier ones.
    mt->SetVariableSize();
    mt->SetTemporalCompression(TRUE);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    LONG w = 0, h = 0;
    VideoDimensions(&m_input.CurrentMediaType(), &w, &h, nullptr);
    const int32_t w16 = Round16(int32_t(w)), h16 = Round16(std::abs(int32_t(h)));
    // Each buffer must hold a whole coded frame, as Encode passes its size to the encoder as the
    // limit. 1280 by 720 asks for 2,764,800 bytes; small pictures get at least 65,536.
    ALLOCATOR_PROPERTIES want{4, std::max(65536, w16 * h16 * 3), 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }

  // The thread starts last, when everything it reads is in place. After a failure part way, the
  // encoder already opened is released by the next Close.
  HRESULT StartStreaming() override {
    CAutoLock lock(&m_csFilter);
    Close();
    LONG w = 0, h = 0;
    REFERENCE_TIME frame = 0;
    const CMediaType& in = m_input.CurrentMediaType();
    VideoDimensions(&in, &w, &h, &frame);
    m_width = int32_t(w);
    m_height = std::abs(int32_t(h));
    // A positive height means that the bottom row comes first in memory.
    m_bottomUp = h > 0;
    m_pixelBytes = in.subtype == MEDIASUBTYPE_RGB32 ? 4 : 3;
    const int32_t w16 = Round16(m_width), h16 = Round16(m_height);
    // The frame time is in units of 100 ns: 333,333 gives about 30 frames per second, and a
    // missing time counts as 30.
    const double fps = frame > 0 ? 1e7 / double(frame) : 30.0;
    m_keyInterval = std::max(1, Value(kKeyFrameFrames, 120));
    m_level = std::clamp(Value(kQualityCeiling, 56), 0, 63);
    m_kbps = std::max(1, Value(kTargetKbps, 300));
    uint8_t record[plv::vp6::kRecordSize] = {};
    // Width goes in the upper half and height in the lower: 1920 by 1080 is padded to 1920 by 1088
    // and gives 1920 * 65536 + 1088 = 125,830,208.
    PutWord(record, 0, w16 * 65536 + h16);
    PutWord(record, 4, m_kbps);
    PutWord(record, 8, std::max(1, int32_t(std::lround(fps))));
    PutWord(record, 12, m_keyInterval);
    PutWord(record, 20, m_level);
    PutWord(record, 40, std::min(4, m_keyInterval));
    PutWord(record, 44, m_keyInterval);
    if (m_coder && !m_coder->Open(m_width, m_height, fps, m_kbps, m_keyInterval)) return E_FAIL;
    if (!m_coder) plv::vp6::KitStartup();
    // Set before StartEncoder is tried, so that Close matches KitStartup with KitFinish even when
    // the encoder does not start.
    m_started = !m_coder;
    if (!m_coder && plv::vp6::StartEncoder(record, sizeof record, &m_encoder) != 0) return E_FAIL;
    try {
      m_y.assign(size_t(w16) * size_t(h16), 0);
      // Each chroma plane has half the width and half the height, so a quarter of the samples; the
      // padded sizes divide evenly.
      m_u.assign(size_t(w16) * size_t(h16) / 4, 0);
      m_v.assign(size_t(w16) * size_t(h16) / 4, 0);
      m_bgra.assign(size_t(m_width) * size_t(m_height) * 4, 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    m_frames = 0;
    m_sizes.clear();
    // The pass of this run is kept apart from m_pass, so a fallback leaves the host's setting
    // alone. A supplied coder runs as a single pass, and a second pass without usable statistics
    // becomes one too instead of failing.
    m_runPass = m_coder ? kSinglePass : m_pass;
    if (m_runPass == kSecondPass && !PlanSecondPass(fps)) m_runPass = kSinglePass;
    {
      std::lock_guard<std::mutex> queue(m_queueLock);
      m_queue.clear();
      // The last StopWorker left this set; uncleared, the new worker would return at once and Push
      // would refuse every frame.
      m_quit = false;
      m_failure = S_OK;
    }
    try {
      m_worker = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT StopStreaming() override {
    CAutoLock lock(&m_csFilter);
    // The worker appends to m_sizes and uses the encoder, so it has to be gone before the
    // statistics are written and the encoder is closed. Frames still queued are dropped.
    StopWorker();
    if (m_runPass == kFirstPass && !m_statistics.empty()) WriteStatistics();
    Close();
    return S_OK;
  }

  // Upstream streaming thread, under the receive lock: copies the frame.
  HRESULT Receive(IMediaSample* sample) override {
    BYTE* src = nullptr;
    sample->GetPointer(&src);
    const LONG length = sample->GetActualDataLength();
    Item item;
    item.hasTime = SUCCEEDED(sample->GetTime(&item.start, &item.stop));
    try {
      // Upstream may reuse the sample's buffer once Receive returns, hence the copy. An empty
      // sample is queued all the same and then fails the size test in Encode.
      if (src && length > 0) item.bytes.assign(src, src + length);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return Push(std::move(item));
  }
  // Upstream streaming thread: delivered after the frames before it.
  HRESULT EndOfStream() override {
    Item item;
    item.end = true;
    return Push(std::move(item));
  }

  // The encoder thread: one queued frame into `out`.
  HRESULT Encode(const std::vector<uint8_t>& frame, IMediaSample* out) {
    if (!m_encoder && !m_coder) return VFW_E_WRONG_STATE;
    const BYTE* src = frame.data();
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    // Source rows are padded to four bytes: 101 pixels of RGB24 take 303 bytes and occupy 304.
    const int32_t rowBytes = ((m_width * m_pixelBytes) + 3) & ~3;
    if (!dst || frame.size() < size_t(rowBytes) * size_t(m_height)) return VFW_E_SAMPLE_REJECTED;
    for (int32_t y = 0; y < m_height; ++y) {
      // Turns the picture top-down: with 480 bottom-up rows, output row 0 comes from source row
      // 479.
      const BYTE* s = src + size_t(m_bottomUp ? m_height - 1 - y : y) * size_t(rowBytes);
      uint8_t* d = m_bgra.data() + size_t(y) * size_t(m_width) * 4;
      if (m_pixelBytes == 4) {
        std::memcpy(d, s, size_t(m_width) * 4);
      } else {
        for (int32_t x = 0; x < m_width; ++x, s += 3, d += 4) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = 255;
        }
      }
    }
    if (m_coder) {
      bool key = false;
      // A key frame is requested at frame 0 and at each multiple of the interval, such as 120 and
      // 240. The sync point follows what the coder reports, not what was requested.
      const int32_t bytes =
          m_coder->Encode(m_bgra.data(), m_frames % m_keyInterval == 0, dst, size_t(out->GetSize()), &key);
      if (bytes < 0) return E_FAIL;
      ++m_frames;
      out->SetActualDataLength(bytes);
      out->SetSyncPoint(key ? TRUE : FALSE);
      return S_OK;
    }
    const int32_t w16 = Round16(m_width), h16 = Round16(m_height);
    plv::vp6::PlaneSet planes;
    planes.yWidth = w16;
    planes.yHeight = h16;
    planes.yStride = w16;
    planes.uvWidth = planes.uvStride = w16 / 2;
    planes.uvHeight = h16 / 2;
    planes.y = m_y.data();
    planes.u = m_u.data();
    planes.v = m_v.data();
    // The source is the true picture size while the planes have the padded size.
    if (plv::vp6::ConvertToYuv420(plv::vp6::kFormatBgra, m_width, m_height, 0, m_width * 4, m_bgra.data(), planes))
      return E_FAIL;
    if (m_frames % m_keyInterval == 0) plv::vp6::ForceKeyFrame(m_encoder);
    plv::vp6::FrameResult result;
    const int32_t bytes =
        plv::vp6::EncodeFrame(m_encoder, planes, dst, size_t(out->GetSize()), FrameQuantiser(), &result);
    if (bytes < 0) return E_FAIL;
    if (m_runPass == kFirstPass) m_sizes.push_back(uint32_t(bytes));
    if (m_runPass == kSecondPass) m_spent += double(bytes);
    ++m_frames;
    out->SetActualDataLength(bytes);
    out->SetSyncPoint(result.key ? TRUE : FALSE);
    return S_OK;
  }

 private:
  struct Item {
    std::vector<uint8_t> bytes;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasTime = false;
    bool end = false;
  };
  static constexpr size_t kQueueFrames = 3;

  // Blocks upstream while three items wait, which bounds memory and paces the source to the
  // encoder. After a failure the worker goes on emptying the queue, so a blocked caller wakes and
  // gets m_failure.
  HRESULT Push(Item item) {
    std::unique_lock<std::mutex> queue(m_queueLock);
    m_space.wait(queue, [this] { return m_quit || m_queue.size() < kQueueFrames; });
    if (m_quit) return VFW_E_WRONG_STATE;
    if (FAILED(m_failure)) return m_failure;
    m_queue.push_back(std::move(item));
    m_ready.notify_one();
    return S_OK;
  }

  // m_quit changes under the lock so that no waiter misses it between its test and its sleep. Both
  // conditions are signalled because the worker waits on one and upstream on the other. A second
  // call finds nothing to join.
  void StopWorker() {
    {
      std::lock_guard<std::mutex> queue(m_queueLock);
      m_quit = true;
      m_queue.clear();
    }
    m_ready.notify_all();
    m_space.notify_all();
    if (m_worker.joinable()) m_worker.join();
  }

  // The "VP6 encoder" thread.
  void Work() {
    pthread_setname_np(pthread_self(), "VP6 encoder");
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> queue(m_queueLock);
        m_ready.wait(queue, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit) return;
        // Moved out so that the lock is free while the frame is encoded and upstream can queue the
        // next one.
        item = std::move(m_queue.front());
        m_queue.pop_front();
      }
      m_space.notify_one();
      if (item.end) {
        m_output.DeliverEndOfStream();
        // The end mark does not end the thread; only m_quit does.
        continue;
      }
      IMediaSample* out = nullptr;
      HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (SUCCEEDED(hr) && out) {
        if (item.hasTime) out->SetTime(&item.start, &item.stop);
        hr = Encode(item.bytes, out);
        if (SUCCEEDED(hr)) hr = m_output.Deliver(out);
        out->Release();
      }
      if (hr != S_OK) {
        std::lock_guard<std::mutex> queue(m_queueLock);
        if (m_quit) return;  // stopping: the allocator was decommitted
        // A stopping downstream (or a decommitted allocator) is no error of
        // the graph: upstream hears it at its next frame.
        const bool stopping = hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE || hr == S_FALSE;
        if (SUCCEEDED(m_failure)) {
          // S_FALSE is a success code and would not stop Push, so it is stored as an error. Only
          // the first failure of a run is kept and reported.
          m_failure = FAILED(hr) ? hr : VFW_E_WRONG_STATE;
          if (!stopping) NotifyEvent(EC_ERRORABORT, hr, 0);
        }
      }
    }
  }

  int32_t Value(int32_t position, int32_t fallback) const {
    auto it = m_values.find(position);
    return it == m_values.end() ? fallback : it->second;
  }

  int32_t FrameQuantiser() {
    if (m_runPass == kFirstPass) return m_level;
    // A single pass gives -1, which leaves the choice to the kit's rate control.
    if (m_runPass != kSecondPass) return -1;
    const size_t i = size_t(m_frames);
    // A run with more frames than the statistics goes on with the last quantiser chosen.
    if (i >= m_plan.size()) return m_lastQuantiser;
    // The frame's share, corrected by what the frames so far overspent.
    const double planned = i ? m_planned[i - 1] : 0.0;
    // The bytes saved or overspent so far, measured in shares of this frame: 1000 too many against
    // a share of 2000 gives -0.5, and the next lines scale the ratio by 0.875.
    const double balance = (planned - m_spent) / std::max(1.0, m_plan[i]);
    double ratio = m_plan[i] / std::max(1.0, double(m_first[i]));
    ratio *= std::clamp(1.0 + balance * 0.25, 0.5, 2.0);
    // A share four times the first-pass size has log2 = 2, so 18 steps: level 56 becomes 38. A
    // share below the first-pass size would ask for more than the level and is clamped to it. The
    // floor of 1e-3 keeps the logarithm finite.
    const int32_t q = m_level - int32_t(std::lround(kStepsPerHalving * std::log2(std::max(ratio, 1e-3))));
    m_lastQuantiser = std::clamp(q, 0, m_level);
    return m_lastQuantiser;
  }

  bool PlanSecondPass(double fps) {
    m_first.clear();
    if (m_statistics.empty()) return false;
    FILE* f = std::fopen(m_statistics.c_str(), "rb");
    if (!f) return false;
    uint8_t word[4];
    // Reads what WriteStatistics wrote, low byte first. An incomplete last word is ignored, and
    // the count stops at 16,777,216 frames.
    while (std::fread(word, 1, 4, f) == 4 && m_first.size() < (1u << 24))
      m_first.push_back(uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24);
    std::fclose(f);
    if (m_first.empty()) return false;
    double total = 0;
    // An empty frame counts as one byte, so the total is never zero and the frame still gets a
    // share.
    for (uint32_t s : m_first) total += std::max<uint32_t>(s, 1);
    // The target in bytes for the whole run: 300 kbit/s, 3 frames and 30 fps give 3750. First-pass
    // sizes of 1000, 2000 and 1000 then get 937.5, 1875 and 937.5.
    const double budget = double(m_kbps) * 1000.0 / 8.0 * double(m_first.size()) / fps;
    m_plan.resize(m_first.size());
    m_planned.resize(m_first.size());
    double sum = 0;
    for (size_t i = 0; i < m_first.size(); ++i) {
      m_plan[i] = budget * double(std::max<uint32_t>(m_first[i], 1)) / total;
      sum += m_plan[i];
      // The running sum includes frame i, so FrameQuantiser reads entry i - 1 for what was due
      // before frame i.
      m_planned[i] = sum;
    }
    m_spent = 0;
    m_lastQuantiser = m_level;
    return true;
  }

  void WriteStatistics() {
    FILE* f = std::fopen(m_statistics.c_str(), "wb");
    if (!f) return;
    // Entry i belongs to the i-th encoded frame, so the second pass must be fed the same frames in
    // the same order.
    for (uint32_t s : m_sizes) {
      const uint8_t word[4] = {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
      std::fwrite(word, 1, 4, f);
    }
    std::fclose(f);
  }

  // Clears what it releases, so a repeated call does nothing. The encoder stops before the kit it
  // belongs to is finished.
  void Close() {
    if (m_encoder) plv::vp6::StopEncoder(m_encoder);
    m_encoder = nullptr;
    if (m_started) plv::vp6::KitFinish();
    m_started = false;
  }

  std::unique_ptr<FlvFrameCoder> m_coder;  // VP6 when null
  std::map<int32_t, int32_t> m_values;
  int32_t m_pass = kSinglePass;
  int32_t m_runPass = kSinglePass;
  std::string m_statistics;
  plv::vp6::Encoder* m_encoder = nullptr;
  bool m_started = false;
  int32_t m_width = 0, m_height = 0, m_pixelBytes = 4;
  bool m_bottomUp = true;
  int32_t m_keyInterval = 120, m_level = 56, m_kbps = 300;
  int64_t m_frames = 0;
  std::vector<uint8_t> m_y, m_u, m_v, m_bgra;
  std::vector<uint32_t> m_sizes, m_first;
  std::vector<double> m_plan, m_planned;
  double m_spent = 0;
  int32_t m_lastQuantiser = 56;
  std::mutex m_queueLock;
  std::condition_variable m_ready, m_space;
  std::deque<Item> m_queue;  // under m_queueLock
  bool m_quit = false;
  HRESULT m_failure = S_OK;
  std::thread m_worker;
};

}  // namespace

HRESULT CreateFlvCompressorWithCoder(FlvFrameCoder* coder, REFIID iid, void** object) {
  // Takes ownership at once, so the coder is freed on the early returns too.
  std::unique_ptr<FlvFrameCoder> owned(coder);
  if (!object) return E_POINTER;
  *object = nullptr;
  IUnknown* filter = nullptr;
  HRESULT hr = NewFilter<CVp6Compressor>(&filter, std::move(owned));
  if (FAILED(hr)) return hr;
  hr = filter->QueryInterface(iid, object);
  filter->Release();
  return hr;
}

HRESULT CreateVP6EncoderFilter(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Without a coder the filter uses the VP6 kit.
  return CreateFlvCompressorWithCoder(nullptr, iid, object);
}
