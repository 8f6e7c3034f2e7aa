// The AMF buffer's bytes, growth and bounds-checked readers.
#include "platform/flv/AmfBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/flv/Codes.h"

namespace {

using plv::flv::AmfBuffer;

// Exercises a big-endian byte buffer in both directions: writers are run on a fresh buffer and
// their output compared with literal bytes, and readers are run over small fixed arrays. Position
// is the shared measure, being the number of bytes written or the place of the next read. Errors
// are sticky state to query afterwards, failure() for refused writes and error() for reads past
// the end, so the tests check them after the calls.
std::vector<uint8_t> Bytes(const AmfBuffer& b) { return std::vector<uint8_t>(b.data(), b.data() + b.position()); }

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// Each case gets its own buffer, and failure() must stay 0 even for the length kind 7, which
// writes nothing.
TEST(AmfBufferTest, WritersAppendTheirAmf0Bytes) {
  struct Case {
    const char* what;
    std::function<void(AmfBuffer&)> write;
    std::vector<uint8_t> expected;
  };
  // The second argument of WriteString picks the length field: 2 gives 16 bits, 12 gives 32 bits.
  // WriteU64 takes the low word first but writes the high word first.
  const Case cases[] = {
      {"number property", [](AmfBuffer& b) { b.WriteNumberProperty("duration", 1.5); },
       Concat({{0x00, 0x08}, Text("duration"), {0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}})},
      {"string property", [](AmfBuffer& b) { b.WriteStringProperty("type", "event"); },
       Concat({{0x00, 0x04}, Text("type"), {0x02, 0x00, 0x05}, Text("event")})},
      {"empty short string", [](AmfBuffer& b) { b.WriteString("", 2); }, {0x00, 0x00}},
      {"unknown length kind", [](AmfBuffer& b) { b.WriteString("abc", 7); }, {}},
      {"long-length string", [](AmfBuffer& b) { b.WriteString("ab", 12); }, {0, 0, 0, 2, 'a', 'b'}},
      {"u64 high word first", [](AmfBuffer& b) { b.WriteU64(0x01020304, 0x05060708); },
       {5, 6, 7, 8, 1, 2, 3, 4}},
      {"u16 u32", [](AmfBuffer& b) { b.WriteU16(0x0102), b.WriteU32(0x03040506); }, {1, 2, 3, 4, 5, 6}},
      {"short block", [](AmfBuffer& b) {
         // The 16-bit header is type << 6 | length, filled in for the bytes written since
         // BeginBlock: 1 << 6 | 10 = 0x4A.
         b.BeginBlock(1, false);
         for (int i = 0; i < 10; ++i) b.WriteU8(uint8_t(i));
         b.EndBlock();
       },
       {0x00, 0x4A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"long block", [](AmfBuffer& b) {
         // In the long form the low six bits are all set and a 32-bit length follows: 2 << 6 | 63
         // = 0xBF, then 2.
         b.BeginBlock(2, true);
         b.WriteU16(0xABCD);
         b.EndBlock();
       },
       {0x00, 0xBF, 0, 0, 0, 2, 0xAB, 0xCD}},
  };
  for (const Case& c : cases) {
    AmfBuffer b;
    c.write(b);
    EXPECT_EQ(Bytes(b), c.expected) << c.what;
    EXPECT_EQ(b.failure(), 0u) << c.what;
  }
}

// Capacity depends on the current size and the request, so the order of these writes matters.
TEST(AmfBufferTest, GrowsGeometricallyThenIn64KiBSteps) {
  AmfBuffer b;
  b.WriteU8(1);
  EXPECT_EQ(b.capacity(), 256);
  std::vector<uint8_t> chunk(299, 7);
  b.WriteBytes(chunk.data(), chunk.size());  // 300 bytes: 512
  EXPECT_EQ(b.capacity(), 512);
  std::vector<uint8_t> big(70000, 1);
  // 300 + 70000 bytes do not fit in twice 512, so the capacity becomes 71324.
  b.WriteBytes(big.data(), big.size());  // past doubling: position + n + 1024
  EXPECT_EQ(b.capacity(), 300 + 70000 + 1024);
  // 130300 bytes are needed. Doubling 71324 would give 142648, but the fixed step gives 136860.
  b.WriteBytes(big.data(), 60000);  // above 64 KiB: one more 64 KiB step
  EXPECT_EQ(b.capacity(), 300 + 70000 + 1024 + 65536);
  EXPECT_EQ(b.position(), 130300);
}

TEST(AmfBufferTest, ABufferOf300BytesThatNeedsOneMoreDoubles) {
  AmfBuffer b;
  std::vector<uint8_t> chunk(300, 7);
  b.WriteBytes(chunk.data(), 1);
  b.WriteBytes(chunk.data(), 255);  // exactly 256
  b.WriteBytes(chunk.data(), 44);   // 300: 512
  EXPECT_EQ(b.capacity(), 512);
}

TEST(AmfBufferTest, LongStringValuesAndRefusedNames) {
  const std::string big(70000, 'x');
  AmfBuffer b;
  b.WriteStringProperty("k", big);
  ASSERT_EQ(b.failure(), 0u);
  const std::vector<uint8_t> bytes = Bytes(b);
  // The name length, the name, the marker and a 32-bit length come before the text, which puts the
  // marker at index 3.
  ASSERT_EQ(bytes.size(), 2 + 1 + 1 + 4 + big.size());
  EXPECT_EQ(bytes[3], 0x0C);
  EXPECT_EQ((uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7]), 70000u);

  // A name has only a 16-bit length, so 70000 characters cannot be stored. The refusal leaves no
  // partial bytes behind.
  AmfBuffer refused;
  refused.WriteNumberProperty(big, 1.0);
  EXPECT_EQ(refused.position(), 0);
  EXPECT_EQ(refused.failure(), plv::flv::kParamErr);
  AmfBuffer shortText;
  shortText.WriteString(big, 2);
  EXPECT_EQ(shortText.position(), 0);
  EXPECT_EQ(shortText.failure(), plv::flv::kParamErr);
}

TEST(AmfBufferTest, ReadersStopAtTheEnd) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
  AmfBuffer r(data, 3);
  // Only three of the four bytes exist. The value is 0, yet the position still moves by four,
  // which is how the overrun stays visible.
  EXPECT_EQ(r.ReadU32(), 0u);
  EXPECT_TRUE(r.error());
  EXPECT_EQ(r.position(), 4);

  // 2 + 1 + 8 bytes use up the array exactly, and reaching the end is not an error.
  AmfBuffer ok(data, sizeof data);
  EXPECT_EQ(ok.ReadU16(), 0x1234);
  EXPECT_EQ(ok.ReadU8(), 0x56);
  EXPECT_EQ(ok.ReadDouble(), 1.5);
  EXPECT_FALSE(ok.error());
}

TEST(AmfBufferTest, AStringLengthNear2To31DoesNotWrapThePosition) {
  // The length is 0x7FFFFFF0, 16 below 2^31, with just two characters behind it.
  const uint8_t data[] = {0x7F, 0xFF, 0xFF, 0xF0, 'a', 'b'};
  AmfBuffer r(data, sizeof data);
  EXPECT_EQ(r.ReadString(12), "");
  EXPECT_TRUE(r.error());
  EXPECT_GT(r.position(), int64_t(sizeof data));
  EXPECT_EQ(r.ReadU8(), 0);  // still past the end, nothing read from outside
  // Starts at 99 to show that a failed read overwrites the length with 0.
  uint32_t length = 99;
  EXPECT_EQ(r.ReadStringInPlace(&length, 12), nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(AmfBufferTest, BlockHeadersReadBack) {
  const uint8_t shortBlock[] = {0x00, 0x4A};
  AmfBuffer s(shortBlock, 2);
  uint32_t length = 0;
  EXPECT_EQ(s.ReadBlockHeader(&length), 1);
  EXPECT_EQ(length, 10u);
  const uint8_t longBlock[] = {0x00, 0xBF, 0, 1, 0, 0};
  AmfBuffer l(longBlock, sizeof longBlock);
  EXPECT_EQ(l.ReadBlockHeader(&length), 2);
  EXPECT_EQ(length, 65536u);
  // The header announces a 32-bit length but one byte of it is present, so the result is -1 and
  // not a type.
  const uint8_t cut[] = {0x00, 0xBF, 0};
  AmfBuffer c(cut, sizeof cut);
  EXPECT_EQ(c.ReadBlockHeader(&length), -1);
}

}  // namespace
