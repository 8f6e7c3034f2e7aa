// The sample writer against a recording sink, its audio converter, and the
// engine source filter in a graph with a recording renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/SystemFilters.h"
#include "studio/engine/AudioBuffer.h"
#include "studio/engine/AudioSampleConverter.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/engine/SampleWriter.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// Checks the chain from the sample writer to a renderer. On each Process(time) the writer takes a
// picture from the device and audio from the ring, and hands records to its sink. Their positions
// are indexes, in pictures or audio frames, which the source filter turns into time stamps. A
// writer is initialized, given formats and a sink, then started, processed and stopped. The sinks
// are locals of a test, so they are detached with SetSink(nullptr) before they go. The audio
// converter is also tested alone, against a plainly written filter.
struct Record {
  char kind;
  int64_t start, stop;
  uint32_t length;
};

// Hands out buffers of any size and keeps every record.
class RecordingSink : public IQBPushSample {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are fixed because the sink lives on the test's stack: no Release may delete it, and
  // no reference keeps it alive either.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetAudioBuffer(QBSampleRecord* r) override { return Give(r); }
  HRESULT GetVideoBuffer(QBSampleRecord* r) override { return Give(r); }
  HRESULT DeliverAudio(QBSampleRecord* r) override { return Keep('a', r); }
  HRESULT DeliverVideo(QBSampleRecord* r) override { return Keep('v', r); }
  HRESULT Marker(QBSampleRecord* r) override { return Keep('m', r); }
  HRESULT EndOfStream() override { return 0; }
  std::vector<Record> records;
  std::vector<uint8_t> buffer;

 private:
  // Audio and video share one buffer, so the pointer in a record holds good only until the next
  // request. That is enough here, as Keep reads the indexes and the length but not the data.
  HRESULT Give(QBSampleRecord* r) {
    buffer.assign(r->length, 0);
    r->data = buffer.data();
    return 0;
  }
  HRESULT Keep(char kind, QBSampleRecord* r) {
    records.push_back({kind, r->start, r->stop, r->length});
    return 0;
  }
};

class SampleWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterForTests();
    device_ = MakeDevice(64, 48);
    Ref<IQBPropertySet> set;
    device_->GetPropertySet(set.out());
    QBAVS1_DeviceSetting s = ReadRecord<QBAVS1_DeviceSetting>(set.get(), "setting");
    // 25 pictures per second make a period of 400000 units of 100 ns, the step used throughout
    // these tests. The setting is written back before the Reset.
    s.frameRate = 25;
    WriteRecord(set.get(), "setting", s);
    device_->Reset(TRUE);
    ring_ = Make<IQBAudioBuffer>(IID_IQBAudioBuffer);
    const QBAudioFormat f{0, 48000, 2, 16};
    // 192000 bytes are one second of 48 kHz stereo at 16 bits, 48000 frames of 4 bytes. The stall
    // test depends on this size.
    ASSERT_EQ(0, ring_->Allocate(&f, 192000));
    writer_ = Make<IQBSampleWriter>(IID_IQBSampleWriter);
    ASSERT_EQ(0, writer_->Initialize(device_.get(), ring_.get()));
  }
  // Hands the writer's own offers back to it, so both formats are known to be acceptable. The
  // default index 0 is the 24-bit format.
  void Formats(uint32_t index = 0) {
    QBVideoDescriptor d{};
    ASSERT_EQ(0, writer_->GetVideoFormat(index, &d));
    ASSERT_EQ(0, writer_->SetVideoFormat(&d));
    QBAudioFormat a{};
    ASSERT_EQ(0, writer_->GetAudioFormat(0, &a));
    ASSERT_EQ(0, writer_->SetAudioFormat(&a));
  }
  // The writer is declared last and therefore destroyed first, while the device and ring it was
  // initialized with still exist.
  Ref<IQBGraphicDevice> device_;
  Ref<IQBAudioBuffer> ring_;
  Ref<IQBSampleWriter> writer_;
};

TEST_F(SampleWriterTest, VideoFormatsAndStrides) {
  struct Case {
    uint32_t index, format, bpp;
    int32_t stride;
  };
  // The strides are the row bytes of a picture 64 wide: 64 * 3, 64 * 4 and 64 * 2. All three are
  // multiples of 4 already, so the rounding is tested separately below.
  for (const Case& c : {Case{0, 20, 3, 192}, Case{1, 22, 4, 256}, Case{2, 23, 2, 128}}) {
    QBVideoDescriptor d{};
    ASSERT_EQ(0, writer_->GetVideoFormat(c.index, &d));
    EXPECT_EQ(64u, d.width);
    EXPECT_EQ(48u, d.height);
    EXPECT_EQ(c.format, d.format);
    EXPECT_EQ(c.bpp, d.bytesPerPixel);
    EXPECT_EQ(c.stride, d.stride);
    EXPECT_EQ(400000, d.framePeriod);
    EXPECT_EQ(0u, d.trailing[0]);
    EXPECT_EQ(3u, d.trailing[1]);
  }
  EXPECT_EQ(200, WriterVideoStride(20, 66));  // (3 x 66 + 3) & ~3
  // 67 * 2 = 134 bytes, rounded up to 136.
  EXPECT_EQ(136, WriterVideoStride(23, 67));
  uint32_t n = 0;
  writer_->GetVideoFormatCount(&n);
  EXPECT_EQ(3u, n);
  writer_->GetAudioFormatCount(&n);
  EXPECT_EQ(1u, n);
}

// Descriptors the sink may hand over that would run past its buffer, and a
// frame rate of 0, are refused; the writer stays stopped.
TEST_F(SampleWriterTest, StartRefusesBadDescriptors) {
  RecordingSink sink;
  writer_->SetSink(&sink);
  QBVideoDescriptor good{};
  ASSERT_EQ(0, writer_->GetVideoFormat(0, &good));
  // Each call starts again from the good descriptor and changes one field, so a refusal can only
  // come from that field. The result of SetVideoFormat is not looked at; the one checked is
  // Start's.
  auto with = [&](auto change) {
    QBVideoDescriptor d = good;
    change(d);
    writer_->SetVideoFormat(&d);
    return writer_->Start(0);
  };
  EXPECT_EQ(E_INVALIDARG, with([](QBVideoDescriptor& d) { d.format = 21; }));
  EXPECT_EQ(E_INVALIDARG, with([](QBVideoDescriptor& d) { d.width = 0; }));
  // Twice the device's height of 48.
  EXPECT_EQ(E_INVALIDARG, with([](QBVideoDescriptor& d) { d.height = 96; }));
  // One byte less than the 64 * 3 = 192 a row needs.
  EXPECT_EQ(E_INVALIDARG, with([](QBVideoDescriptor& d) { d.stride = 191; }));
  writer_->Process(0);
  EXPECT_TRUE(sink.records.empty());
  // The unchanged descriptor starts, so the earlier refusals were due to the changed fields and
  // did not leave the writer unusable.
  EXPECT_EQ(0, with([](QBVideoDescriptor&) {}));
  writer_->Stop();

  Ref<IQBPropertySet> set;
  device_->GetPropertySet(set.out());
  QBAVS1_DeviceSetting s = ReadRecord<QBAVS1_DeviceSetting>(set.get(), "setting");
  // With a rate of 0 there is no picture period to compute. The descriptor last set is the good
  // one, so the second failure below comes from the rate alone.
  s.frameRate = 0;
  WriteRecord(set.get(), "setting", s);
  device_->Reset(TRUE);
  QBVideoDescriptor d{};
  EXPECT_EQ(E_FAIL, writer_->GetVideoFormat(0, &d));
  EXPECT_EQ(E_FAIL, writer_->Start(0));
  writer_->SetSink(nullptr);
}

TEST_F(SampleWriterTest, AudioFormatsAndTheRing) {
  struct Case {
    QBAudioFormat sink;
    HRESULT result;
    QBAudioFormat ring;
    uint32_t bytes;
  };
  // The ring stays 16-bit stereo whatever the sink wants, and its rate is a whole multiple of the
  // sink's: 22050 * 2 = 44100, 8000 * 6 = 48000. Bytes are one second of it, 44100 * 4 = 176400.
  // The refused rows have a rate below 4000, a channel count other than 1 or 2, or a depth of 24
  // bits.
  const Case cases[] = {
      {{0, 22050, 2, 16}, 0, {0, 44100, 2, 16}, 176400},
      {{0, 48000, 1, 16}, 0, {0, 48000, 2, 16}, 192000},
      {{0, 48000, 2, 16}, 0, {0, 48000, 2, 16}, 192000},
      {{0, 48000, 2, 8}, 0, {0, 48000, 2, 16}, 192000},
      {{0, 8000, 1, 8}, 0, {0, 48000, 2, 16}, 192000},
      {{0, 3999, 2, 16}, E_INVALIDARG, {}, 0},
      {{0, 22050, 3, 16}, E_INVALIDARG, {}, 0},
      {{0, 22050, 0, 16}, E_INVALIDARG, {}, 0},
      {{0, 22050, 2, 24}, E_INVALIDARG, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sink.samplesPerSec);
    EXPECT_EQ(c.result, writer_->SetAudioFormat(&c.sink));
    // A refused format has no ring columns to compare with.
    if (c.result != 0) continue;
    QBAudioFormat f{};
    uint32_t bytes = 0;
    // Setting the sink's format changes the ring's own format and size, which are read back here.
    ring_->GetFormat(&f, &bytes);
    EXPECT_EQ(c.ring.samplesPerSec, f.samplesPerSec);
    EXPECT_EQ(2u, f.channels);
    EXPECT_EQ(16u, f.bitsPerSample);
    EXPECT_EQ(c.bytes, bytes);
  }
}

TEST(AudioSampleConverterTest, FactorsFilterAndEstimate) {
  struct Case {
    uint32_t rate, channels, bits, factor;
    bool pass;
  };
  // The factor is the ring rate divided by the sink rate: 44100 / 11025 = 4, 48000 / 16000 = 3. A
  // factor of 1 is not enough to pass bytes through unchanged: 48 kHz mono must still be mixed
  // down from two channels.
  for (const Case& c : {Case{22050, 2, 16, 2, false}, Case{16000, 2, 16, 3, false}, Case{11025, 2, 16, 4, false},
                        Case{8000, 1, 8, 6, false}, Case{44100, 2, 16, 1, true}, Case{48000, 1, 16, 1, false}}) {
    QBAudioSampleConverter k(c.rate, c.channels, c.bits, 2);
    EXPECT_EQ(c.factor, k.Factor()) << c.rate;
    EXPECT_EQ(c.pass, k.PassThrough()) << c.rate;
  }
  QBAudioSampleConverter half(22050, 2, 16, 2);
  half.DesignFilter();
  // K = tan(pi / 4) = 1: norm = 2 + 1 / 0.75.
  const double norm = 2 + 1 / 0.75;
  // The coefficient is 2 * (K * K - 1) / norm. The computed tangent need not be exactly 1, hence a
  // tolerance instead of an exact zero.
  EXPECT_NEAR(0.0, half.A1(), 1e-12);
  EXPECT_DOUBLE_EQ((2 - 1 / 0.75) / norm, half.A2());
  EXPECT_DOUBLE_EQ(1 / norm, half.B0());
  // The estimate scales bytes and does not round to frames: 1764 bytes are 441 stereo frames, and
  // 882 bytes would be 220.5.
  EXPECT_EQ(882u, half.Estimate(1764));

  // Unfiltered mono: the average of both channels, 8-bit as high byte + 128.
  QBAudioSampleConverter mono(48000, 1, 8, 2);
  mono.DesignFilter();
  // Two stereo frames. The first averages to 0x2000 and the second to -0x3000, so the bytes are
  // 0x20 + 128 = 160 and -0x30 + 128 = 80.
  const int16_t in[4] = {0x1000, 0x3000, -0x2000, -0x4000};
  EXPECT_EQ(8u, mono.Push(reinterpret_cast<const uint8_t*>(in), 8));
  uint8_t out[4] = {};
  ASSERT_EQ(2u, mono.Pull(out, 4));
  EXPECT_EQ(0x20 + 128, out[0]);
  EXPECT_EQ(static_cast<uint8_t>(-0x30 + 128), out[1]);

  // A full-scale square wave at the filter's edge saturates instead of wrapping.
  QBAudioSampleConverter loud(11025, 2, 16, 2);
  loud.DesignFilter();
  std::vector<int16_t> square(4096);
  // i counts interleaved samples, so 16 of them are 8 stereo frames, with both channels equal. The
  // first half period is the low one.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 16) % 2 ? 32767 : -32768;
  loud.Push(reinterpret_cast<const uint8_t*>(square.data()), 8192);
  std::vector<int16_t> result(512);
  const uint32_t got = loud.Pull(reinterpret_cast<uint8_t*>(result.data()), 1024);
  ASSERT_EQ(1024u, got);
  // Output frame j is input frame 4j; late in each half period the sign
  // is the input's (a wrapped overshoot would flip it).
  for (size_t j = 8; j < result.size() / 2; ++j) {
    const size_t at = 4 * j;
    // Keeps the odd j, which fall on the fifth of the 8 frames in a half period. For example j =
    // 11 is input frame 44, in half period 5, which is high; j = 9 is frame 36, in half period 4,
    // which is low.
    if (at % 8 != 4) continue;  // half periods of 8 frames
    const bool high = (at / 8) % 2 != 0;
    EXPECT_EQ(high, result[2 * j] > 0) << j;
  }
}

// The converter against the direct form written out plainly, fed in uneven
// pieces so that frames wait in the input store between pushes.
TEST(AudioSampleConverterTest, MatchesThePlainDirectForm) {
  struct Case {
    uint32_t rate, channels, bits;
  };
  for (const Case& c : {Case{16000, 2, 16}, Case{22050, 1, 16}, Case{11025, 2, 8}, Case{8000, 1, 8}}) {
    SCOPED_TRACE(c.rate);
    QBAudioSampleConverter k(c.rate, c.channels, c.bits, 2);
    k.DesignFilter();
    const uint32_t n = k.Factor();
    const size_t frames = 6000;
    std::vector<int16_t> in(frames * 2);
    // The channels differ, so swapped channels or a wrong mix-down would show. The faster sine
    // lies near the filter's range for some rates and is there to be attenuated.
    for (size_t i = 0; i < frames; ++i) {
      in[2 * i] = static_cast<int16_t>(20000 * std::sin(i * 0.05) + 5000 * std::sin(i * 1.3));
      in[2 * i + 1] = static_cast<int16_t>(-15000 * std::sin(i * 0.11));
    }
    std::vector<uint8_t> got;
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    size_t at = 0;
    // The piece sizes cycle through 36, 256, 796 and 576 bytes. All are multiples of 4, so a
    // stereo frame is not split, but 256 bytes are 64 frames, which do not divide by a factor of
    // 3.
    for (size_t piece = 36; at < in.size() * 2; piece = piece * 7 % 1000 + 4) {
      const uint32_t size = static_cast<uint32_t>(std::min(piece, in.size() * 2 - at));
      EXPECT_EQ(size, k.Push(bytes + at, size));
      at += size;
      uint8_t out[4096];
      // Pulls until nothing comes back, so the size of `out` does not limit the result. What stays
      // behind is input that does not yet complete an output frame.
      for (uint32_t pulled; (pulled = k.Pull(out, sizeof(out))) > 0;) got.insert(got.end(), out, out + pulled);
    }
    // The plain form: every frame filtered, every N-th taken.
    const double q = 0.75, kk = std::tan(3.14159265358979323846 / (2.0 * n)), norm = 1 + kk / q + kk * kk;
    const double a1 = 2 * (kk * kk - 1) / norm, a2 = (1 - kk / q + kk * kk) / norm, b0 = kk * kk / norm;
    std::vector<uint8_t> want;
    double w1[2] = {0, 0}, w2[2] = {0, 0};
    // Runs until no complete group of n frames is left. 6000 divides by every factor used here, 2,
    // 3, 4 and 6, so the last group is whole; for n = 3 it yields 2000 output frames.
    for (size_t i = 0; i + n <= frames || i % n; ++i) {
      if (i >= frames) break;
      int32_t y[2];
      for (int ch = 0; ch < 2; ++ch) {
        // The state w stays unclamped and in double precision; only the output is limited, so
        // saturation does not feed back into later frames.
        const double w = in[2 * i + ch] - a1 * w1[ch] - a2 * w2[ch];
        const double v = b0 * w + 2 * b0 * w1[ch] + b0 * w2[ch];
        y[ch] = static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0));
        // The older state must be moved before the newer one is overwritten.
        w2[ch] = w1[ch];
        w1[ch] = w;
      }
      // Skipped frames still had to pass through the filter, because each output depends on the
      // state left by the frames before it.
      if (i % n) continue;
      // Mono is mixed after filtering. The shift rounds down, so a sum of -3 gives -2 where a
      // division would give -1.
      std::vector<int32_t> samples = c.channels == 2 ? std::vector<int32_t>{y[0], y[1]}
                                                     : std::vector<int32_t>{(y[0] + y[1]) >> 1};
      for (int32_t v : samples) {
        if (c.bits == 8) {
          want.push_back(static_cast<uint8_t>((v >> 8) + 128));
        } else {
          want.push_back(static_cast<uint8_t>(v & 0xFF));
          want.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
      }
    }
    ASSERT_EQ(want.size(), got.size());
    size_t off = 0;
    const size_t step = c.bits / 8;
    for (size_t i = 0; i < want.size(); i += step) {
      // Rebuilds a signed 16-bit value from its two little-endian bytes; 8-bit output is compared
      // as it is.
      const int32_t a = step == 2 ? static_cast<int16_t>(want[i] | want[i + 1] << 8) : want[i];
      const int32_t b = step == 2 ? static_cast<int16_t>(got[i] | got[i + 1] << 8) : got[i];
      // A difference of one step is allowed, as the two computations may round differently just at
      // a truncation boundary. Counting the misses gives one failure per format instead of
      // thousands.
      if (std::abs(a - b) > 1) ++off;
    }
    EXPECT_EQ(0u, off);
  }
}

// Frame and marker indexes, the 200 ms first call, the lag, and a stall
// longer than the ring holds.
TEST_F(SampleWriterTest, ProcessIndexesAndAudioSteps) {
  Formats();
  RecordingSink sink;
  writer_->SetSink(&sink);
  ASSERT_EQ(0, writer_->Start(0));
  EXPECT_EQ(0, writer_->Process(0));
  ASSERT_EQ(2u, sink.records.size());  // no audio on the first call
  EXPECT_EQ('v', sink.records[0].kind);
  EXPECT_EQ(64u * 48 * 3, sink.records[0].length);
  sink.records.clear();
  // Three periods are 120 ms, so the picture index is 3.
  EXPECT_EQ(0, writer_->Process(3 * 400000));
  ASSERT_EQ(2u, sink.records.size());  // 120 ms - 100 ms lag < 200 ms
  EXPECT_EQ(3, sink.records[0].start);
  sink.records.clear();
  // 220 ms at 48 frames per ms are the 10,560 due. One call delivers at most
  // kWriterMaxAudioFrames, and the audio record comes ahead of the others.
  writer_->Process(8 * 400000);  // 320 ms - 100 ms = 10,560 frames
  ASSERT_EQ(3u, sink.records.size());
  EXPECT_EQ('a', sink.records[0].kind);
  EXPECT_EQ(0, sink.records[0].start);
  EXPECT_EQ(kWriterMaxAudioFrames, sink.records[0].stop);
  sink.records.clear();
  writer_->Process(9 * 400000);  // the rest stays for the next calls
  ASSERT_EQ('a', sink.records[0].kind);
  EXPECT_EQ(kWriterMaxAudioFrames, sink.records[0].start);
  // 360 ms less the 100 ms lag is 260 ms, and 260 * 48 = 12480. The block begins where the last
  // one ended, so no frame is lost or repeated.
  EXPECT_EQ(12480, sink.records[0].stop);
  sink.records.clear();
  // Five seconds later: what the ring no longer holds is skipped.
  writer_->Process(134 * 400000);
  ASSERT_EQ('a', sink.records[0].kind);
  // 134 periods are 5360 ms, or 257280 frames. The ring holds 48000, so reading resumes at 209280
  // and not at 12480, where the last block ended. The limit is counted from the time itself,
  // without the lag.
  EXPECT_EQ(257280 - 48000, sink.records[0].start);  // one second behind the time
  EXPECT_EQ(kWriterMaxAudioFrames, sink.records[0].stop - sink.records[0].start);
  writer_->Stop();
  sink.records.clear();
  writer_->Process(135 * 400000);
  EXPECT_TRUE(sink.records.empty());
  writer_->SetSink(nullptr);
  // With no sink attached there is nobody to tell, and the call fails.
  EXPECT_EQ(E_FAIL, writer_->EndOfStream());
}

TEST_F(SampleWriterTest, MarkerLengths) {
  Formats();
  RecordingSink sink;
  writer_->SetSink(&sink);
  ASSERT_EQ(0, writer_->Start(0));
  // Lengths are in 100 ns units. One second is 10000000 / 400000 = 25 pictures, so a marker at
  // index 1 stops at 26. A length under one picture, or a negative one, still covers one picture
  // and stops at 2.
  for (int64_t length : {int64_t{10000000}, int64_t{100}, int64_t{-5000000}}) {
    Ref<IQBPropertySet> marker;
    ASSERT_EQ(0, CreatePropertySet(marker.out()));
    marker->SetProp(QBATOM_DATA, 0, AtomFromName("Length"), &length, sizeof(length));
    writer_->PostMarker(0, marker.get());
    sink.records.clear();
    writer_->Process(400000);
    ASSERT_FALSE(sink.records.empty());
    // The marker is the last record of a call, after the picture.
    const Record& m = sink.records.back();
    EXPECT_EQ('m', m.kind);
    EXPECT_EQ(1, m.start);
    EXPECT_EQ(length == 10000000 ? 26 : 2, m.stop) << length;
  }
  writer_->SetSink(nullptr);
}

// ------------------------------------------------------------------------
// The filter in a graph with a renderer that records the stamps.

class StampPin final : public CBaseInputPin {
 public:
  StampPin(CBaseFilter* f, CCritSec* lock) : CBaseInputPin(f, lock, u"In") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  // The base class goes first and decides whether the pin may take the sample; a stamp is kept
  // only when it answers S_OK. The list has no lock, as the test delivers and reads on the same
  // thread.
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    REFERENCE_TIME a = 0, b = 0;
    sample->GetTime(&a, &b);
    stamps.push_back({a, b});
    return S_OK;
  }
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> stamps;
};

class StampRenderer final : public CBaseFilter {
 public:
  StampRenderer() : CBaseFilter(u"Stamps", &m_lock, GUID_NULL), pin(this, &m_lock) {}
  DECLARE_IUNKNOWN
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int i) override { return i == 0 ? &pin : nullptr; }
  // Declared before the pin, which is built with its address. The base class receives the address
  // too, before the lock is constructed, so it can only store it there.
  CCritSec m_lock;
  StampPin pin;
};

TEST_F(SampleWriterTest, SourceFilterInAGraph) {
  CQBFSource* source = NewEngineSourceFilter();
  ASSERT_NE(nullptr, source);
  ASSERT_EQ(0, source->SetSampleWriter(writer_.get()));
  EXPECT_EQ(E_FAIL, source->SetSampleWriter(nullptr));
  source->SetFrameCount(1234);
  LONGLONG duration = 0;
  EXPECT_EQ(S_OK, source->GetDuration(&duration));
  // The duration is the picture count as it was set, not a time.
  EXPECT_EQ(1234, duration);
  EXPECT_EQ(2u, source->GetMiscFlags());

  // Offered types in order, with the RGB565 masks.
  const GUID subtypes[3] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565};
  CMediaType mt;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(S_OK, source->GetPin(0)->GetMediaType(i, &mt));
    EXPECT_TRUE(mt.subtype == subtypes[i]) << i;
    // The block is a whole VIDEOINFO, not just the 88-byte header: with 12 bytes of masks and 1024
    // of colours it comes to 1124, padded to a multiple of 8. The masks therefore have room in
    // each offered type.
    ASSERT_EQ(1128u, mt.cbFormat);
    const auto* vi = reinterpret_cast<const VIDEOINFO*>(mt.pbFormat);
    EXPECT_EQ(64, vi->bmiHeader.biWidth);
    EXPECT_EQ(48, vi->bmiHeader.biHeight);
    EXPECT_EQ(400000, vi->AvgTimePerFrame);
    if (i == 2) {
      // BI_BITFIELDS, which tells the reader to take the 5-6-5 layout from the three masks that
      // follow.
      EXPECT_EQ(3u, vi->bmiHeader.biCompression);
      EXPECT_EQ(0xF800u, vi->dwBitMasks[0]);
      EXPECT_EQ(0x07E0u, vi->dwBitMasks[1]);
      EXPECT_EQ(0x001Fu, vi->dwBitMasks[2]);
    }
  }
  // The end of the list is a success code, so a caller that enumerates must compare with S_OK and
  // not just test for failure.
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, source->GetPin(0)->GetMediaType(3, &mt));
  EXPECT_EQ(E_INVALIDARG, source->GetPin(0)->GetMediaType(-1, &mt));
  ASSERT_EQ(S_OK, source->GetPin(1)->GetMediaType(0, &mt));
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_PCM);
  EXPECT_EQ(48000u, reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec);

  dshow::ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(S_OK, DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder,
                                      reinterpret_cast<void**>(graph.Out())));
  auto* renderer = new StampRenderer();
  // A new filter starts with no references, so this pointer takes the first one. The source
  // already came with one, which is why it alone is released below, once sourceFilter holds its
  // own.
  dshow::ComPtr<IBaseFilter> rendererFilter(static_cast<IBaseFilter*>(renderer));
  dshow::ComPtr<IBaseFilter> sourceFilter(static_cast<IBaseFilter*>(source));
  source->Release();
  graph->AddFilter(sourceFilter.Get(), u"AVS Source Filter");
  graph->AddFilter(rendererFilter.Get(), u"Stamps");
  // mt last held the audio type, so the 24-bit video type is fetched again for the connection.
  ASSERT_EQ(S_OK, source->GetPin(0)->GetMediaType(0, &mt));
  ASSERT_EQ(S_OK, graph->ConnectDirect(source->GetPin(0), &renderer->pin, &mt));

  dshow::ComPtr<IMediaControl> control;
  ASSERT_EQ(S_OK, QueryAs(graph.Get(), control.Out()));
  ASSERT_EQ(S_OK, control->Pause());
  QBSampleRecord r{0, 1, 0, nullptr, 64 * 48 * 3};
  ASSERT_EQ(0, source->GetVideoBuffer(&r));
  // A paused graph refuses the picture, but the refusal must still free the buffer; otherwise the
  // next GetVideoBuffer would find none.
  EXPECT_EQ(VFW_E_NOT_RUNNING, source->DeliverVideo(&r));
  EXPECT_EQ(VFW_E_NOT_RUNNING, source->Marker(&r));
  ASSERT_EQ(0, source->GetVideoBuffer(&r));  // the single buffer came back
  // Called only to give the buffer back before the graph runs; the stamps counted later show that
  // it was not recorded.
  source->DeliverVideo(&r);
  ASSERT_EQ(S_OK, control->Run());
  for (int64_t index : {0, 1, 3}) {
    QBSampleRecord v{index, index + 1, 0, nullptr, 64 * 48 * 3};
    ASSERT_EQ(0, source->GetVideoBuffer(&v));
    EXPECT_EQ(S_OK, source->DeliverVideo(&v));
  }
  ASSERT_EQ(3u, renderer->pin.stamps.size());
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{0}, REFERENCE_TIME{400000}), renderer->pin.stamps[0]);
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{400000}, REFERENCE_TIME{800000}), renderer->pin.stamps[1]);
  // Index 2 was left out. Picture 3 would span 1200000 to 1600000, but it starts where the one
  // before it stopped, so the stamps have no gap.
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{800000}, REFERENCE_TIME{1600000}), renderer->pin.stamps[2]);
  // One byte more than the 9216 of a 64 x 48 picture at 24 bits.
  QBSampleRecord big{0, 1, 0, nullptr, 64 * 48 * 3 + 1};
  EXPECT_EQ(E_FAIL, source->GetVideoBuffer(&big));
  control->Stop();
  // The fixture's writer outlives the filter, which goes with this test's pointers, so it must not
  // keep a sink from here.
  writer_->SetSink(nullptr);
}

}  // namespace
