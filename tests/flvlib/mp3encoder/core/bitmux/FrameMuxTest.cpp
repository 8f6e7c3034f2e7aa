// The frame multiplexer: reservoir limits, padding by remainder, rate
// alternation and its refusals; the bit writer; and the Huffman coder's
// region counting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "flvlib/mp3encoder/core/bitmux/FrameMux.h"
#include "flvlib/mp3encoder/core/bitmux/HuffmanCoder.h"
#include "flvlib/mp3encoder/core/bitmux/HuffmanTables.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"

namespace {

// Takes over the error: the text is copied before the error is freed. Null, meaning success,
// becomes an empty string, so one comparison covers both outcomes.
std::string Message(Mp3EncError* e) {
  if (!e) return "";
  std::string m = e->message ? e->message : "";
  Mp3EncFreeError(e);
  return m;
}

TEST(FrameMuxTest, LimitsPaddingAndAlternation) {
  FrameMux m;
  ASSERT_EQ(Message(FrameMuxInit(&m, 128000, 44100, 0, 1)), "");
  EXPECT_EQ(m.mode, 0);
  EXPECT_EQ(m.initialLimit, 4088);  // 7680 - 2 x 1671 is above the cap
  FrameResult r;
  // 144 * 128000 / 44100 is 417 bytes with a remainder of 42300. Starting from that value the
  // first frame reaches exactly 0 and gets no padding; the second goes to -42300, is padded and
  // continues from 1800.
  int64_t remainder = 42300;
  for (int i = 0; i < 40; ++i) {
    const int32_t target = FrameMuxNext(&m, &r);
    // The target is in bits and includes the padding byte.
    EXPECT_EQ(target, (r.padding + 417) * 8);
    remainder -= 42300;
    int pad = remainder < 0 ? 1 : 0;
    if (pad) remainder += 44100;
    EXPECT_EQ(r.padding, pad) << i;
    EXPECT_EQ(r.bytes, 417 + pad);
    EXPECT_EQ(r.rateIndex, 9);
  }

  ASSERT_EQ(Message(FrameMuxInit(&m, 100000, 44100, 0, 1)), "");
  EXPECT_EQ(m.balanceLimit, 13);
  int bytes = 0;
  for (int i = 0; i < 8; ++i) {
    FrameMuxNext(&m, &r);
    // 100000 lies between two standard rates, 96000 (index 7) and 112000 (index 8). One high frame
    // in four gives (112 + 3 * 96) / 4 = 100.
    EXPECT_EQ(r.rateIndex, i % 4 == 0 ? 8 : 7) << i;
    // Padding is taken off so that the sum depends on the choice of rates alone.
    bytes += r.bytes - r.padding;
  }
  EXPECT_EQ(bytes, 2 * (365 + 3 * 313));
  EXPECT_GE(m.drift, 0);

  ASSERT_EQ(Message(FrameMuxInit(&m, 64000, 22050, 1, 1)), "");
  EXPECT_EQ(m.initialLimit, 2040);
  m.padding = 2;
  FrameMuxNext(&m, &r);
  // 72 * 64000 / 22050 is 208 whole bytes, so 209 includes one padding byte.
  EXPECT_EQ(r.bytes, 209);

  EXPECT_EQ(Message(FrameMuxInit(&m, 80000, 8000, 2, 1)), "bitrate too high");
  EXPECT_EQ(Message(FrameMuxInit(&m, 24000, 44100, 0, 1)), "bitrate too low");
  // The same rate was accepted above with 1 as the last argument; with 0 only standard rates pass.
  EXPECT_EQ(Message(FrameMuxInit(&m, 100000, 44100, 0, 0)), "non-ISO bitrate");
  EXPECT_EQ(Message(FrameMuxInit(&m, 100000, 44100, 0, 3)), "unknown bitstream mode");
  EXPECT_EQ(Message(FrameMuxInit(&m, 100000, 44100, 3, 1)), "unknown bitstream type");
}

TEST(FrameMuxTest, UnusedBitsFillTheReservoirUpToItsLimit) {
  FrameMux m;
  ASSERT_EQ(Message(FrameMuxInit(&m, 128000, 44100, 0, 1)), "");
  // The return value is what could not be stored: of 13 bits one byte goes in and 5 come back.
  EXPECT_EQ(FrameMuxAddUnused(&m, 13), 5);  // rounded down to whole bytes
  EXPECT_EQ(m.fill, 8);
  // The reservoir already holds 8 bits, so everything beyond the limit is returned and the fill
  // stops exactly there.
  EXPECT_EQ(FrameMuxAddUnused(&m, 10000), 8 + 10000 - m.limit);
  EXPECT_EQ(m.fill, m.limit);
}

// Fields of every width land most significant bit first across byte
// borders; bits above a field's width are ignored.
TEST(BitWriterTest, FieldsPackAcrossBytes) {
  struct Case {
    std::vector<std::pair<uint32_t, int32_t>> fields;
    std::vector<uint8_t> bytes;
    int64_t bits;
  };
  // In the fourth case the zero-width field writes nothing and 0x1FF gives only its low four bits:
  // 1111, 0000000, 111 packs to F0 1C.
  const Case cases[] = {
      {{{1, 1}}, {0x80}, 1},
      {{{0xFFF, 12}, {1, 1}, {1, 2}, {1, 1}}, {0xFF, 0xFB}, 16},
      {{{0x5, 3}, {0xABCDEF12u, 32}, {0x3, 2}}, {0xB5, 0x79, 0xBD, 0xE2, 0x58}, 37},
      {{{0xFF, 0}, {0x1FF, 4}, {0, 7}, {0x7, 3}}, {0xF0, 0x1C}, 14},
      {{{0x2AAAA, 17}, {0x0, 1}, {0x1, 6}}, {0x55, 0x55, 0x01}, 24},
  };
  for (const Case& c : cases) {
    BitWriter w;
    for (const auto& [value, count] : c.fields) w.Put(value, count);
    EXPECT_EQ(w.bytes, c.bytes) << c.bits;
    // Counts the bits put in, not whole bytes: 14 bits still take two bytes.
    EXPECT_EQ(w.bits, c.bits);
  }
}

TEST(HuffmanCoderTest, CountsMatchWhatIsWritten) {
  const SfbTable* bands = PsyLongBands(0);
  GranuleCode g;
  // The coder reads lines, signs and scale factors from the struct, so it is cleared before each
  // fill.
  std::memset(&g, 0, sizeof g);
  EXPECT_EQ(CountGranule(&g, bands, 0, 1), 0);  // all zero: no bits at all
  EXPECT_EQ(g.bigValues, 0);
  EXPECT_EQ(g.count1, 0);

  // Values from every table group, then a count1 tail.
  const int values[] = {0, 1, 2, 3, 5, 7, 15, 16, 18, 22, 30, 46, 78, 142, 270, 526, 1038, 2062, 8206};
  for (int v : values)
    for (int fullSearch = 0; fullSearch < 2; ++fullSearch) {
      std::memset(&g, 0, sizeof g);
      for (int i = 0; i < 300; ++i) g.ix[i] = (i * 7919) % (v + 1);
      // Lines of 0 and 1 only, which can be coded in groups of four.
      for (int i = 300; i < 400; ++i) g.ix[i] = i % 3 == 0;
      for (int i = 0; i < 400; i += 3) g.negative[i] = g.ix[i] != 0;
      g.sf[3] = 9;
      g.sf[15] = 5;
      int32_t bits = CountGranule(&g, bands, fullSearch ? 0 : 1, fullSearch);
      // Knowing the zero tail (lines 400 on) changes no count.
      GranuleCode known = g;
      known.zeroTail = 176;
      EXPECT_EQ(CountGranule(&known, bands, fullSearch ? 0 : 1, fullSearch), bits) << v;
      EXPECT_EQ(known.bigValues, g.bigValues);
      EXPECT_EQ(known.count1, g.count1);
      BitWriter w;
      WriteGranule(&g, bands, fullSearch ? 0 : 1, &w);
      // The count made without writing must equal the bits really written, or the rate decisions
      // based on it would be wrong.
      EXPECT_EQ(w.bits, bits) << v;
      // Big values count pairs and count1 counts groups of four; together they must fit the 576
      // lines.
      EXPECT_EQ(2 * g.bigValues + 4 * g.count1 <= 576, true);
      for (int r = 0; r < 3; ++r) {
        int t = g.tables[r];
        EXPECT_TRUE(t == 0 || kHuffmanTables[t].width > 0) << t;
      }
      if (v == 16) {
        // 16 needs just one extra bit, so only the first table of either escape family is a
        // fitting choice.
        EXPECT_TRUE(g.tables[0] == 16 || g.tables[0] == 24);
      }
    }
}

TEST(HuffmanCoderTest, FullSearchNeverCostsMore) {
  const SfbTable* bands = PsyLongBands(0);
  for (int seed = 1; seed < 30; ++seed) {
    GranuleCode a;
    std::memset(&a, 0, sizeof a);
    uint32_t x = static_cast<uint32_t>(seed);
    for (int i = 0; i < 500; ++i) {
      // A fixed generator, so a failing seed can be run again. The ranges shrink from 0-19 through
      // 0-5 to 0-1, like a spectrum that fades towards high frequencies.
      x = x * 1103515245u + 12345u;
      int limit = i < 100 ? 20 : i < 300 ? 6 : 2;
      a.ix[i] = static_cast<int>((x >> 16) % static_cast<uint32_t>(limit));
    }
    // Copied before either count, since CountGranule writes its choices into the granule.
    GranuleCode b = a;
    EXPECT_LE(CountGranule(&b, bands, 0, 1), CountGranule(&a, bands, 0, 0)) << seed;
  }
}

TEST(HuffmanCoderTest, TablesArePrefixFreeAndComplete) {
  auto check = [](const HuffmanTable& t, int entries) {
    double kraft = 0;
    for (int i = 0; i < entries; ++i) {
      kraft += std::ldexp(1.0, -t.length[i]);
      for (int j = 0; j < entries; ++j) {
        // Only a code at least as long can have the other as a prefix. Equal lengths are compared
        // too, which catches duplicate codes.
        if (i == j || t.length[i] > t.length[j]) continue;
        EXPECT_NE(t.code[j] >> (t.length[j] - t.length[i]), t.code[i]) << i << " prefixes " << j;
      }
    }
    // The sum of 2^-length is 1 only when no bit pattern is left unused. The terms are powers of
    // two, so the comparison can be exact.
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  };
  for (int n : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24}) check(kHuffmanTables[n], kHuffmanTables[n].width * kHuffmanTables[n].width);
  check(kCount1Tables[0], 16);
  check(kCount1Tables[1], 16);
}

}  // namespace
