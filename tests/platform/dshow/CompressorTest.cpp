// The compressor categories: the monikers bind, the video compressors'
// state block (its damaged forms refused, the options kept), the output
// pin's settings interfaces, the DV encoder's system choice.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/SystemFilters.h"

using dshow::ComPtr;

namespace {

// Returns the filter's first output pin, or an empty pointer when the enumeration ends without
// one. The pin is declared inside the loop, so input pins passed over are released at each turn.
ComPtr<IPin> OutputPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Out());
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, pin.Out(), nullptr) != S_OK) return {};
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    if (dir == PINDIR_OUTPUT) return pin;
  }
}

TEST(CompressorTest, EveryListedMonikerBindsAndOthersAreNotFound) {
  for (const GUID* category : {&CLSID_VideoCompressorCategory, &CLSID_AudioCompressorCategory}) {
    const auto list = EnumCompressors(*category);
    // An empty list would skip the loop below and let the test pass without binding anything.
    ASSERT_FALSE(list.empty());
    for (const CompressorEntry& e : list) {
      ComPtr<IBaseFilter> filter;
      EXPECT_EQ(S_OK, BindCompressor(e.displayName, filter.Out()));
      EXPECT_TRUE(filter);
    }
  }
  ComPtr<IBaseFilter> none;
  // A well-formed name in a known category is still not found when its last part names no
  // compressor. The general device binder must agree with the compressor one, and the call after
  // these shows that it does bind a listed name.
  EXPECT_EQ(VFW_E_NOT_FOUND, BindCompressor(u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\XVID", none.Out()));
  EXPECT_EQ(VFW_E_NOT_FOUND, BindDeviceMoniker(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\2ADPCM", none.Out()));
  EXPECT_EQ(S_OK, BindDeviceMoniker(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM", none.Out()));
}

TEST(CompressorTest, StateBlockKeepsTheOptionsAndRefusesDamagedBlocks) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, BindCompressor(u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\FMP4", filter.Out()));
  ComPtr<IAMVfwCompressDialogs> dialogs;
  ASSERT_EQ(S_OK, QueryAs(filter.Get(), dialogs.Out()));
  // Asks whether there is a configuration dialog without opening one, so no window is needed.
  EXPECT_EQ(S_OK, dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr));
  VideoCompressorOptions options;
  options.bitRate = 640000;
  options.keyFrameRate = 25;
  options.quality = 0.75;
  uint8_t block[kVideoCompressorStateBytes];
  WriteVideoCompressorState(options, block);
  ASSERT_EQ(S_OK, dialogs->SetState(block, sizeof(block)));
  uint8_t back[kVideoCompressorStateBytes] = {};
  // The size goes in as the room in the buffer, so it has to be set before each GetState call.
  INT size = sizeof(back);
  ASSERT_EQ(S_OK, dialogs->GetState(back, &size));
  EXPECT_EQ(0, std::memcmp(block, back, sizeof(block)));
  ComPtr<IAMVideoCompression> compression;
  // The temporary pin lives until the end of this statement, and the interface queried from it
  // holds its own reference.
  ASSERT_EQ(S_OK, QueryAs(OutputPin(filter.Get()).Get(), compression.Out()));
  double quality = 0;
  compression->get_Quality(&quality);
  // The value was set through the filter's state block and is read through the pin's interface, so
  // both must work on the same options.
  EXPECT_DOUBLE_EQ(0.75, quality);

  struct Damage {
    size_t at;
    uint8_t value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint8_t nanBlock[kVideoCompressorStateBytes];
  std::memcpy(nanBlock, block, sizeof(block));
  // A NaN fails every ordered comparison, so a check written as "below the minimum or above the
  // maximum" would let it through. It overwrites the eight bytes from offset 16.
  std::memcpy(nanBlock + 16, &nan, sizeof(nan));
  EXPECT_EQ(E_INVALIDARG, dialogs->SetState(nanBlock, sizeof(nanBlock)));
  for (const Damage& d : {Damage{0, 'X'}, Damage{4, 9}, Damage{6, 7}, Damage{15, 0x80}}) {
    uint8_t bad[kVideoCompressorStateBytes];
    // Every case starts from a fresh copy of the good block with one byte replaced, so a refusal
    // can be traced to that byte. The offset is printed on failure.
    std::memcpy(bad, block, sizeof(block));
    bad[d.at] = d.value;
    EXPECT_EQ(E_INVALIDARG, dialogs->SetState(bad, sizeof(bad))) << d.at;
  }
  // The content is good here and the length is one byte short, so the size alone must cause the
  // refusal.
  EXPECT_EQ(E_INVALIDARG, dialogs->SetState(block, sizeof(block) - 1));
  // The options stay those of the last good block.
  size = sizeof(back);
  dialogs->GetState(back, &size);
  EXPECT_EQ(0, std::memcmp(block, back, sizeof(block)));
}

TEST(CompressorTest, AudioFormatIsOneOfTheCapabilities) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, BindCompressor(u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM", filter.Out()));
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(S_OK, QueryAs(OutputPin(filter.Get()).Get(), config.Out()));
  INT count = 0, size = 0;
  ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
  EXPECT_EQ(7 * 2 * 2, count);
  AM_MEDIA_TYPE* mt = nullptr;
  // The count is 28, so the last valid index is 27. Index 28 at the end of the test must give
  // S_FALSE.
  ASSERT_EQ(S_OK, config->GetStreamCaps(count - 1, &mt, nullptr));
  EXPECT_EQ(S_OK, config->SetFormat(mt));
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(S_OK, config->GetFormat(&now));
  EXPECT_EQ(mt->cbFormat, now->cbFormat);
  // The format blocks are compared by content, as each call hands out its own media type.
  EXPECT_EQ(0, std::memcmp(mt->pbFormat, now->pbFormat, mt->cbFormat));
  // The rate is changed in the caller's copy alone. The result is no longer one of the listed
  // formats and must be refused.
  reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec = 12345;
  EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, config->SetFormat(mt));
  // The caller owns both media types, and this frees the format block along with the structure.
  DeleteMediaType(mt);
  DeleteMediaType(now);
  EXPECT_EQ(S_FALSE, config->GetStreamCaps(count, &mt, nullptr));
}

TEST(CompressorTest, DvEncoderTakesTheNamedSystem) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, BindCompressor(u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\dvsd", filter.Out()));
  ComPtr<IDVEnc> enc;
  ASSERT_EQ(S_OK, QueryAs(filter.Get(), enc.Out()));
  EXPECT_EQ(S_OK, enc->put_IFormatResolution(DVENCODERVIDEOFORMAT_PAL, DVENCODERFORMAT_DVSD,
                                             DVENCODERRESOLUTION_360x240, FALSE, nullptr));
  INT format = 0, dv = 0, resolution = 0;
  ASSERT_EQ(S_OK, enc->get_IFormatResolution(&format, &dv, &resolution, FALSE, nullptr));
  EXPECT_EQ(DVENCODERVIDEOFORMAT_PAL, format);
  EXPECT_EQ(DVENCODERRESOLUTION_360x240, resolution);
  // The first refused call has a bad video format, the second a DV format other than the one
  // accepted above.
  EXPECT_EQ(E_INVALIDARG, enc->put_IFormatResolution(1999, DVENCODERFORMAT_DVSD, DVENCODERRESOLUTION_720x480, FALSE,
                                                     nullptr));
  EXPECT_EQ(E_INVALIDARG, enc->put_IFormatResolution(DVENCODERVIDEOFORMAT_NTSC, 2008, DVENCODERRESOLUTION_720x480,
                                                     FALSE, nullptr));
}

}  // namespace
