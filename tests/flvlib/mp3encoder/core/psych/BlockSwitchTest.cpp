// Block switching: a click in a steady tone gives start, short, (short,)
// stop, normal; "blm" forces long or short; silence never attacks; the
// parameters by sample rate; the channels' synchronisation table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"
#include "flvlib/mp3encoder/core/psych/PsyModel.h"

namespace {

// Proposed types of granules of a tone (with a click at `click`, -1 none).
std::vector<int32_t> Types(int32_t rate, int channels, int granules, int64_t click, double gain = 8000) {
  PsyModel* m = nullptr;
  EXPECT_EQ(CreatePsyModel(&m, channels, 2, static_cast<float>(rate), 64000 * channels, 0, 0), nullptr);
  std::vector<int32_t> types;
  std::vector<float> x(576 * static_cast<size_t>(channels));
  for (int g = 0; g < granules; ++g) {
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < 576; ++i) {
        const int64_t n = 576LL * g + i;
        double v = gain * std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / rate);
        if (click >= 0 && n >= click && n < click + 32 && c == 0) v += 30000.0 * ((n & 1) ? 1 : -1);
        x[576 * static_cast<size_t>(c) + static_cast<size_t>(i)] = static_cast<float>(v);
      }
    AnalysePsyModel(m, x.data());
    types.push_back(m->proposedType);
    EXPECT_EQ(m->blockType[0], m->proposedType);  // coded as decided
  }
  ReleasePsyModel(m);
  return types;
}

std::string Text(const std::vector<int32_t>& t) {
  std::string s;
  for (int32_t v : t) s += static_cast<char>('0' + v);
  return s;
}

TEST(BlockSwitchTest, AClickInAToneSwitchesThroughStartShortStop) {
  // Granules 0..19; the tone's own onset switches the first granules, the
  // click lies in granule 10.
  const std::string all = Text(Types(44100, 1, 20, 576 * 10 + 288));
  EXPECT_EQ(all.substr(0, 4), "1223");
  const std::string s = all.substr(6);
  SCOPED_TRACE(s);
  const size_t start = s.find('1');
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(s.substr(0, start), std::string(start, '0'));
  const size_t stop = s.find('3', start);
  ASSERT_NE(stop, std::string::npos);
  EXPECT_GE(stop - start, 2u);
  EXPECT_LE(stop - start, 3u);
  EXPECT_EQ(s.substr(start + 1, stop - start - 1), std::string(stop - start - 1, '2'));
  EXPECT_EQ(s.substr(stop + 1), std::string(s.size() - stop - 1, '0'));
  // Both channels agree: the click in the left one switches the pair.
  const std::string both = Text(Types(44100, 2, 20, 576 * 10 + 288)).substr(6);
  EXPECT_EQ(both, s);
}

TEST(BlockSwitchTest, SteadyToneSilenceAndForcedModes) {
  // After the onset a steady tone stays long; silence never attacks.
  EXPECT_EQ(Text(Types(44100, 1, 16, -1)), "1223" + std::string(12, '0'));
  EXPECT_EQ(Text(Types(44100, 1, 16, -1, 0.0)), std::string(16, '0'));
  // At 22,050 Hz the last window's attack counts in the next granule.
  EXPECT_EQ(Text(Types(22050, 1, 16, -1)), "123" + std::string(13, '0'));
  for (const char* mode : {"1", "2"}) {
    ASSERT_EQ(UciInit(), kUciOk);
    UciSet("blm", mode);
    const std::string s = Text(Types(44100, 1, 16, 576 * 8));
    UciExit();
    EXPECT_EQ(s, std::string(16, mode[0] == '1' ? '0' : '2')) << mode;
  }
}

TEST(BlockSwitchTest, ParametersByRate) {
  struct Case {
    float rate;
    float threshold;
    int32_t last;
  } cases[] = {{44100, 160, 1}, {32000, 160, 1}, {24000, 200, 0}, {22050, 200, 0}, {16000, 250, 0}, {8000, 250, 0}};
  for (const Case& c : cases) {
    PsyConfig* cfg = nullptr;
    ASSERT_EQ(CreatePsyConfig(&cfg, c.rate, 32000, 0), nullptr);
    BlockSwitchState* s = nullptr;
    ASSERT_EQ(CreateBlockSwitch(&s, cfg), nullptr);
    EXPECT_EQ(s->threshold, c.threshold) << c.rate;
    EXPECT_EQ(s->useLastWindow, c.last);
    EXPECT_EQ(s->carryMiddleWindow, c.last);
    EXPECT_EQ(s->attackAge, 4);
    EXPECT_EQ(s->decayAge, 3);
    for (int32_t b = 0; b < cfg->part[1].count; ++b)
      ASSERT_NEAR(s->quietDb[b], 10 * std::log10(cfg->part[1].quiet[b]) - 5, 1e-3);
    ReleaseBlockSwitch(s);
    ReleasePsyConfig(cfg);
  }
  BlockSwitchState* none = nullptr;
  Mp3EncError* e = CreateBlockSwitch(&none, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->message), "GetCbParam() failed");
  Mp3EncFreeError(e);
}

}  // namespace
