// Every entry of the big-value Huffman tables read back by ffmpeg's decoder:
// frames whose granules hold all pairs a table codes, written with that
// table and with table 13 (or 15), must decode to the same samples, with
// no error reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flvlib/mp3encoder/core/bitmux/BitWriter.h"
#include "flvlib/mp3encoder/core/bitmux/HuffmanTables.h"
#include "tests/common/RunProgram.h"

namespace fs = std::filesystem;

namespace {

using Pair = std::pair<int, int>;

// One MPEG-1 Layer III frame (44.1 kHz, 128 kbit/s, mono, 417 bytes) whose
// two granules code `pairs` (at most 16 each) as big values with `table` in
// all three regions.
std::vector<uint8_t> Frame(const std::vector<Pair>& g0, const std::vector<Pair>& g1, int table) {
  BitWriter head;
  head.Put(0xFFF, 12);
  head.Put(1, 1);
  head.Put(1, 2);
  head.Put(1, 1);
  head.Put(9, 4);
  head.Put(0, 2);
  head.Put(0, 2);
  head.Put(3, 2);  // mono
  head.Put(0, 6);  // mode extension, copyright, original, emphasis
  head.Put(0, 9);  // main_data_begin
  head.Put(0, 9);  // private bits, scfsi
  BitWriter main;
  for (const std::vector<Pair>* g : {&g0, &g1}) {
    const int64_t before = main.bits;
    const HuffmanTable& t = kHuffmanTables[table];
    for (const auto& [x, y] : *g) {
      main.Put(t.code[x * t.width + y], t.length[x * t.width + y]);
      if (x) main.Put(0, 1);
      if (y) main.Put(0, 1);
    }
    const uint32_t bits = static_cast<uint32_t>(main.bits - before);
    head.Put(bits, 12);
    head.Put(static_cast<uint32_t>(g->size()), 9);
    head.Put(180, 8);
    head.Put(0, 5);
    for (int r = 0; r < 3; ++r) head.Put(g->empty() ? 0 : static_cast<uint32_t>(table), 5);
    head.Put(15, 4);
    head.Put(7, 3);
    head.Put(0, 3);
  }
  std::vector<uint8_t> frame = head.bytes;
  frame.insert(frame.end(), main.bytes.begin(), main.bytes.end());
  EXPECT_LE(frame.size(), 417u);
  frame.resize(417, 0);
  return frame;
}

class HuffmanDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mp3huff-XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The decoded samples of all pairs coded with `table`; "error" when
  // ffmpeg reports one.
  std::string Decode(const std::vector<Pair>& pairs, int table) {
    std::vector<uint8_t> stream;
    for (size_t k = 0; k < pairs.size(); k += 32) {
      std::vector<Pair> g0(pairs.begin() + static_cast<std::ptrdiff_t>(k),
                           pairs.begin() + static_cast<std::ptrdiff_t>(std::min(k + 16, pairs.size())));
      std::vector<Pair> g1;
      if (k + 16 < pairs.size())
        g1.assign(pairs.begin() + static_cast<std::ptrdiff_t>(k + 16),
                  pairs.begin() + static_cast<std::ptrdiff_t>(std::min(k + 32, pairs.size())));
      std::vector<uint8_t> f = Frame(g0, g1, table);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> f = Frame({}, {}, 0);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    fs::path mp3 = dir / "t.mp3", raw = dir / "t.f32", err = dir / "err.txt";
    std::ofstream(mp3, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                               static_cast<std::streamsize>(stream.size()));
    int rc = plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-err_detect", "crccheck+bitstream+buffer+explode",
                                  "-i", mp3.string(), "-f", "f32le", raw.string()},
                                 "", err.string());
    std::ifstream e(err);
    std::string errors((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    if (rc != 0 || !errors.empty()) return "error " + errors;
    std::ifstream in(raw, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir;
};

TEST_F(HuffmanDecodeTest, EveryTableDecodesLikeTable13) {
  for (int table : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 24}) {
    const HuffmanTable& t = kHuffmanTables[table];
    const int top = t.linbits ? 15 : t.width;  // 15 would be an escape
    std::vector<Pair> pairs;
    for (int x = 0; x < top; ++x)
      for (int y = 0; y < top; ++y) pairs.emplace_back(x, y);
    if (table == 15)
      for (int y = 0; y < 15; ++y) pairs.emplace_back(15, y), pairs.emplace_back(y, 15);
    std::string reference = Decode(pairs, 13);
    ASSERT_NE(reference.rfind("error", 0), 0u) << reference;
    EXPECT_EQ(Decode(pairs, table) == reference, true) << "table " << table;
  }
}

}  // namespace
