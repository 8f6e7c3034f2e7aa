// Reading a capture pin's data ranges from a driver's multiple-item answer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio/KsCaptureRanges.h"

namespace {

using audio::KSDATARANGE_AUDIO;

// Wave subformats share one fixed tail and carry the format tag in their first field, so tag 1
// gives PCM and tag 3 IEEE float.
GUID WaveSubformat(uint16_t tag) {
  return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// FormatSize must cover the whole structure, since the reader checks it. The bit depth is fixed at
// 8 to 16, which the 24-bit check below relies on.
KSDATARANGE_AUDIO Range(GUID sub, ULONG minRate, ULONG maxRate, ULONG channels = 2) {
  KSDATARANGE_AUDIO r{};
  r.DataRange.FormatSize = sizeof(r);
  r.DataRange.MajorFormat = MEDIATYPE_Audio;
  r.DataRange.SubFormat = sub;
  r.MaximumChannels = channels;
  r.MinimumBitsPerSample = 8;
  r.MaximumBitsPerSample = 16;
  r.MinimumSampleFrequency = minRate;
  r.MaximumSampleFrequency = maxRate;
  return r;
}

// A multiple-item answer with each range in an 8-byte aligned slot.
std::vector<uint8_t> Answer(const std::vector<KSDATARANGE_AUDIO>& ranges) {
  // Eight bytes of header, the total size and then the count, come before the slots. A range takes
  // 84 bytes, rounded up to 88, so one range makes an answer of 96 bytes.
  std::vector<uint8_t> out(8 + ranges.size() * 88, 0);
  ULONG size = static_cast<ULONG>(out.size()), count = static_cast<ULONG>(ranges.size());
  std::memcpy(out.data(), &size, 4);
  std::memcpy(out.data() + 4, &count, 4);
  for (size_t i = 0; i < ranges.size(); ++i) std::memcpy(out.data() + 8 + i * 88, &ranges[i], sizeof(ranges[i]));
  return out;
}

TEST(KsCaptureRangesTest, KeepsRangesFromTheFirstWaveSubformatAndWidensEightKilohertz) {
  GUID other = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The first range is dropped because it precedes any wave subformat. The third has the same
  // foreign subformat but is kept, as it follows one.
  auto data = Answer({Range(other, 8000, 48000), Range(WaveSubformat(1), 8000, 8000), Range(other, 11025, 22050)});
  std::vector<KSDATARANGE_AUDIO> ranges;
  ASSERT_TRUE(audio::ReadCaptureRanges(data.data(), data.size(), &ranges));
  ASSERT_EQ(2u, ranges.size());
  // The range of exactly 8000 to 8000 now reaches 48000; the other keeps its own maximum.
  EXPECT_EQ(48000u, ranges[0].MaximumSampleFrequency);
  EXPECT_EQ(22050u, ranges[1].MaximumSampleFrequency);

  // 44100 Hz fits only the widened range. Each refusal below changes one field and restores it
  // before the next, so a single cause is tested at a time.
  WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_TRUE(audio::RangesAcceptFormat(ranges, &wf, sizeof(wf)));
  wf.nChannels = 3;
  EXPECT_FALSE(audio::RangesAcceptFormat(ranges, &wf, sizeof(wf)));
  wf.nChannels = 2;
  wf.wBitsPerSample = 24;
  EXPECT_FALSE(audio::RangesAcceptFormat(ranges, &wf, sizeof(wf)));
  wf.wBitsPerSample = 16;
  wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  EXPECT_FALSE(audio::RangesAcceptFormat(ranges, &wf, sizeof(wf)));
}

TEST(KsCaptureRangesTest, ExtensibleFormatsMatchTheirSubformatAndWildcardMatchesAll) {
  std::vector<KSDATARANGE_AUDIO> ranges = {Range(WaveSubformat(3), 8000, 96000)};
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 16, 22};
  ext.SubFormat = WaveSubformat(3);
  EXPECT_TRUE(audio::RangesAcceptFormat(ranges, &ext.Format, sizeof(ext)));
  // The same bytes with a smaller stated size: the subformat lies beyond it, so the format cannot
  // be matched.
  EXPECT_FALSE(audio::RangesAcceptFormat(ranges, &ext.Format, sizeof(WAVEFORMATEX)));
  ext.SubFormat = WaveSubformat(1);
  EXPECT_FALSE(audio::RangesAcceptFormat(ranges, &ext.Format, sizeof(ext)));
  ranges = {Range(GUID_NULL, 8000, 96000)};
  EXPECT_TRUE(audio::RangesAcceptFormat(ranges, &ext.Format, sizeof(ext)));
}

TEST(KsCaptureRangesTest, DamagedAnswersAreRefused) {
  auto good = Answer({Range(WaveSubformat(1), 8000, 48000)});
  std::vector<KSDATARANGE_AUDIO> ranges;
  // Each case overwrites four bytes of a valid 96-byte answer: offset 0 is the total size, 4 the
  // count, 8 the first range's FormatSize. The huge count times 88 would wrap to 0 in 32 bits. The
  // last case writes the size already there and only shortens the returned length to less than the
  // header.
  struct Case {
    const char* what;
    size_t offset;
    ULONG value;
    size_t returned;
  } cases[] = {
      {"size above the bytes returned", 0, 200, good.size()},
      {"count beyond size", 4, 5, good.size()},
      {"huge count", 4, 0x80000000u, good.size()},
      {"format size below a range", 8, 12, good.size()},
      {"format size beyond the answer", 8, 4000, good.size()},
      {"short answer", 0, 96, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto data = good;
    std::memcpy(data.data() + c.offset, &c.value, 4);
    EXPECT_FALSE(audio::ReadCaptureRanges(data.data(), c.returned, &ranges));
  }
  EXPECT_FALSE(audio::ReadCaptureRanges(nullptr, 0, &ranges));
  ASSERT_TRUE(audio::ReadCaptureRanges(good.data(), good.size(), &ranges));
  EXPECT_EQ(1u, ranges.size());
}

}  // namespace
