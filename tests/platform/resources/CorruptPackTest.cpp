/*
 * Feeds damaged or malformed packs to LoadResourcePackMemory and checks that they are refused, or
 * that whatever still opens holds the right data. The packs are built in memory and spoiled in
 * different ways: wrong entry names, bad string blocks, cut ends, changed bytes and false sizes.
 * ExpectRefused states the full form of a refusal, which is a null module, ERROR_BAD_FORMAT and a
 * message.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/ResultCodes.h"
#include "tests/platform/resources/PackFixture.h"

namespace {

using packtest::Bytes;
using packtest::PackOf;
using packtest::ZipOf;

void ExpectRefused(const std::vector<uint8_t>& bytes, const std::string& what) {
  // Cleared so that a code left by an earlier refusal cannot satisfy the check below.
  SetLastError(0);
  HMODULE module = LoadResourcePackMemory(bytes.data(), bytes.size());
  EXPECT_EQ(module, nullptr) << what;
  if (module) FreeLibrary(module);
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT) << what;
  EXPECT_FALSE(GetLastResourcePackMessage().empty()) << what;
}

TEST(CorruptPack, RefusesWhatIsNotAPack) {
  ExpectRefused({}, "empty");
  ExpectRefused(Bytes("PK\x03\x04 this is not really a zip"), "not a zip");
  ExpectRefused(std::vector<uint8_t>(4096, 0), "zeros");
}

TEST(CorruptPack, RefusesBadEntries) {
  // Type #6 holds strings in blocks of 16, each string led by a two-byte length, so even an empty
  // block needs 32 bytes and 30 are too few. Block n starts at id (n - 1) * 16: block 4097 would
  // start at 65536, past the largest 16-bit id.
  struct Case {
    const char* what;
    std::vector<plv::resources::PackFile> files;
  } cases[] = {
      {"string lengths run past the block", {{"#6/#1", {5, 0, 'a', 0}}}},
      {"block of fewer than 16 strings", {{"#6/#1", std::vector<uint8_t>(30, 0)}}},
      {"block named by a name", {{"#6/Strings", std::vector<uint8_t>(32, 0)}}},
      {"block past the last id", {{"#6/#4097", std::vector<uint8_t>(32, 0)}}},
      {"no type", {{"README", Bytes("x")}}},
      {"empty type", {{"/name", Bytes("x")}}},
      {"nested name", {{"Images/a/b", Bytes("x")}}},
      {"number zero", {{"#0/x", Bytes("x")}}},
      {"leading zero", {{"#2/#01", Bytes("x")}}},
      {"number too large", {{"#70000/x", Bytes("x")}}},
      {"not a number", {{"#2/#1a", Bytes("x")}}},
      {"twice without regard to case", {{"Images/Logo", Bytes("a")}, {"IMAGES/logo", Bytes("b")}}},
      {"invalid UTF-8 name", {{"Images/\xC3\x28", Bytes("x")}}},
  };
  for (const Case& c : cases) ExpectRefused(ZipOf(c.files), c.what);
}

TEST(CorruptPack, RefusesEveryTruncation) {
  std::vector<uint8_t> pack = PackOf({{1, u"one"}, {20, u"twenty"}}, {{"Images/Logo", Bytes("logo bytes")}});
  // Tries each length from 0 up to one byte short of the whole pack.
  for (size_t n = 0; n < pack.size(); ++n) {
    std::vector<uint8_t> cut(pack.begin(), pack.begin() + static_cast<std::ptrdiff_t>(n));
    HMODULE module = LoadResourcePackMemory(cut.data(), cut.size());
    EXPECT_EQ(module, nullptr) << n;
    if (module) FreeLibrary(module);
  }
}

TEST(CorruptPack, FlippedBytesNeverGiveBadData) {
  std::vector<uint8_t> pack = PackOf({{1, u"one"}, {20, u"twenty"}}, {{"Images/Logo", Bytes("logo bytes")}});
  for (size_t i = 0; i < pack.size(); ++i) {
    std::vector<uint8_t> bad = pack;
    // XOR with a value other than zero changes the byte whatever it was.
    bad[i] ^= 0x5A;
    HMODULE module = LoadResourcePackMemory(bad.data(), bad.size());
    // Refusal is a good outcome, but not required: a change may leave the contents intact.
    if (!module) continue;
    // What opens holds whole entries: the checksums held.
    WCHAR text[16];
    int n = LoadStringW(module, 20, text, 16);
    // The string or the image may be missing after a change, but what is found must be exact.
    if (n != 0) {
      EXPECT_EQ(std::u16string(text, static_cast<size_t>(n)), u"twenty") << i;
    }
    if (HRSRC found = FindResourceW(module, u"logo", u"images")) {
      EXPECT_EQ(SizeofResource(module, found), 10u) << i;
      EXPECT_EQ(std::memcmp(LockResource(LoadResource(module, found)), "logo bytes", 10), 0) << i;
    }
    FreeLibrary(module);
  }
}

// Sets the stated uncompressed size of every entry, in the local and the
// central headers.
void StateSize(std::vector<uint8_t>* zip, uint32_t size) {
  // The central header's fixed part is 46 bytes long, and this bound keeps the four-byte write
  // inside the buffer for both kinds of header.
  for (size_t i = 0; i + 46 <= zip->size(); ++i) {
    size_t field = 0;
    // The uncompressed size lies 22 bytes into a local header and 24 into a central one.
    if (std::memcmp(zip->data() + i, "PK\x03\x04", 4) == 0) field = i + 22;
    else if (std::memcmp(zip->data() + i, "PK\x01\x02", 4) == 0) field = i + 24;
    else continue;
    // Written low byte first, so 11 becomes 0B 00 00 00.
    for (int k = 0; k < 4; ++k) (*zip)[field + static_cast<size_t>(k)] = static_cast<uint8_t>(size >> (8 * k));
  }
}

TEST(CorruptPack, RefusesStatedSizesThatDoNotHold) {
  // The entry really holds 10 bytes: 11 is one too many, 3 is too few, and the two large values
  // state far more than the pack contains.
  for (uint32_t size : {0xFFFFFFF0u, 200u * 1024 * 1024, 11u, 3u}) {
    std::vector<uint8_t> pack = ZipOf({{"Images/Logo", Bytes("logo bytes")}});
    StateSize(&pack, size);
    ExpectRefused(pack, std::to_string(size));
  }
}

}  // namespace
