// The compound-file reader against files from an independent Python writer
// (tests/platform/com/data/make_compound.py): both sector sizes, mini and
// regular streams, nested storages, a FAT continued through DIFAT sectors,
// and damaged copies that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/Storage.h"
#include "platform/com/StorageReadStream.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/WideChar.h"

namespace {

// Set once by SetUpTestSuite and ends in a slash, so file names are appended directly. The tests
// share the directory and only read from it.
std::string g_dir;

// Gives the bytes a sample stream must hold, by the same rule as the writer script, so the two
// must change together. The term i * 31 repeats every 256 bytes, and i >> 8 shifts each such block
// by one, so sectors read in the wrong order show up. With salt 1, byte 0 is 1 and byte 256 is 2.
std::vector<uint8_t> Payload(size_t size, int salt) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 31) + (i >> 8) + salt);
  return out;
}

// Returns what the command prints on standard output, or an empty string if it cannot be started,
// which a search in the result then reports as not found.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  pclose(p);
  return out;
}

class Storage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = ::testing::TempDir() + "compoundXXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    g_dir = pattern + "/";
    const std::string script = std::string(PLV_SOURCE_DIR) + "/tests/platform/com/data/make_compound.py";
    // The files are written anew for each run of the suite, so the tests need Python 3 at this
    // path.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + g_dir + "'").c_str()), 0);
  }
  static std::u16string Path(const std::string& name) { return Utf8ToUtf16(g_dir + name); }

  static HRESULT Open(const std::string& name, IStorage** root) {
    return StgOpenStorage(Path(name).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root);
  }

  // Opens "a/b/stream" below `root`; the stream's bytes, or the failing result.
  static HRESULT ReadPath(IStorage* root, const std::string& path, std::vector<uint8_t>* bytes) {
    IStorage* at = root;
    // The extra reference lets the loop release whatever it stands on, the root included, without
    // using up the caller's reference.
    at->AddRef();
    size_t from = 0;
    HRESULT hr = S_OK;
    // Each slash ends the name of one storage. For a/b/stream the loop opens a, then b, and leaves
    // from at the start of the stream's name. A path without a slash skips the loop.
    for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
      IStorage* next = nullptr;
      hr = at->OpenStorage(Utf8ToUtf16(path.substr(from, slash - from)).c_str(), nullptr,
                           STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &next);
      // The parent goes before the result is checked, so the failing path leaks nothing. The child
      // must therefore work without its parent.
      at->Release();
      if (FAILED(hr)) return hr;
      at = next;
    }
    IStream* stream = nullptr;
    hr = at->OpenStream(Utf8ToUtf16(path.substr(from)).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    at->Release();
    if (FAILED(hr)) return hr;
    // Without the name, Stat allocates nothing that would have to be freed here.
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    // Read in uneven pieces so reads cross sector and mini-sector boundaries.
    bytes->assign(static_cast<size_t>(stat.cbSize.QuadPart) + 7, 0xEE);
    // The buffer is seven bytes longer than the size Stat reports, so a stream that yields too
    // much ends up longer than expected instead of being cut to fit.
    size_t done = 0;
    // Starting got at 1 enters the loop, and a read of zero bytes ends it. A stream of 4095 bytes
    // is read as four pieces of 1000, then 95 of the 102 asked for, then 0 of the last 7.
    for (ULONG got = 1; got > 0; done += got) {
      hr = stream->Read(bytes->data() + done, static_cast<ULONG>(std::min<size_t>(1000, bytes->size() - done)), &got);
      // Leaving here skips the addition to done, so only bytes from successful reads are kept.
      if (FAILED(hr)) break;
    }
    bytes->resize(done);
    stream->Release();
    return hr;
  }
};

// One stream the writer script puts in the file; size and salt are the arguments that make Payload
// yield its contents.
struct StreamCase {
  const char* path;
  size_t size;
  int salt;
};

// Lists the streams with data that the sample files share. Streams below 4096 bytes live in the
// mini stream and larger ones in regular sectors, so 4095 and 4096 test both sides of the limit.
std::vector<StreamCase> SampleStreams() {
  std::vector<StreamCase> cases = {
      {"WordDocument", 70000, 1},                // regular, many sectors
      {"1Table", 4095, 2},                       // largest mini stream
      {"Data", 4096, 3},                         // smallest regular stream
      {"\x01" "CompObj", 100, 4},                // a control character in the name
      {"ObjectPool/_1234/Contents", 300, 6},     // mini stream two storages down
      {"ObjectPool/_1234/Inner/Deep", 5000, 7},  // regular stream three storages down
      {"ObjectPool/_1234/Inner/Tiny", 1, 8},
  };
  static const char* kSiblings[] = {"S00", "S01", "S02", "S03", "S04", "S05", "S06", "S07", "S08", "S09",
                                    "S10", "S11", "S12", "S13", "S14", "S15", "S16", "S17", "S18", "S19"};
  // Sizes run from 1 to 324 bytes and salts from 40 to 59, so a lookup that lands on the wrong
  // sibling gives both the wrong length and the wrong bytes.
  for (int i = 0; i < 20; ++i) cases.push_back({kSiblings[i], static_cast<size_t>(17 * i + 1), 40 + i});
  return cases;
}

TEST_F(Storage, ReadsEveryStreamOfBothSectorSizesAndThroughDifat) {
  for (const char* file : {"good_v3.cfb", "good_v4.cfb", "difat_v3.cfb"}) {
    IStorage* root = nullptr;
    ASSERT_EQ(Open(file, &root), S_OK) << file;
    for (const StreamCase& c : SampleStreams()) {
      std::vector<uint8_t> bytes;
      ASSERT_EQ(ReadPath(root, c.path, &bytes), S_OK) << file << " " << c.path;
      EXPECT_EQ(bytes, Payload(c.size, c.salt)) << file << " " << c.path;
    }
    // The empty stream is checked apart from the list: it must open normally and end at the first
    // read.
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadPath(root, "Empty", &bytes), S_OK);
    EXPECT_TRUE(bytes.empty());
    root->Release();
  }
}

TEST_F(Storage, FindsNamesWithoutCaseAndKeepsStreamsAndStoragesApart) {
  IStorage* root = nullptr;
  ASSERT_EQ(Open("good_v4.cfb", &root), S_OK);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadPath(root, "worddocument", &bytes), S_OK);
  EXPECT_EQ(bytes, Payload(70000, 1));
  EXPECT_EQ(ReadPath(root, "objectpool/_1234/INNER/deep", &bytes), S_OK);
  EXPECT_EQ(bytes, Payload(5000, 7));
  const struct {
    const char* path;
    HRESULT hr;
  } misses[] = {
      {"Missing", STG_E_FILENOTFOUND},      {"S2", STG_E_FILENOTFOUND},  // a shorter name orders before, not a prefix
      {"ObjectPool", STG_E_FILENOTFOUND},   // a storage opened as a stream
      {"Data/Contents", STG_E_FILENOTFOUND},  // a stream opened as a storage
      {"Contents", STG_E_FILENOTFOUND},     // only inside its own storage
      {"Root Entry", STG_E_FILENOTFOUND},
  };
  // ReadPath returns the first failure on the way, so a wrong kind of entry in the middle of a
  // path gives the same result as a missing name.
  for (const auto& m : misses) EXPECT_EQ(ReadPath(root, m.path, &bytes), m.hr) << m.path;

  IStream* stream = nullptr;
  // The reader is read-only: asking for write access is refused for a stream as well as for a
  // whole file, and the output pointer is null afterwards.
  EXPECT_EQ(root->OpenStream(u"Data", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(stream, nullptr);
  IStorage* none = nullptr;
  EXPECT_EQ(StgOpenStorage(Path("good_v4.cfb").c_str(), nullptr, STGM_WRITE, nullptr, 0, &none), STG_E_ACCESSDENIED);
  EXPECT_EQ(none, nullptr);

  STATSTG stat{};
  // The default flag asks for the name too, which is allocated for the caller and must be freed
  // with CoTaskMemFree.
  ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"Root Entry");
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STORAGE));
  CoTaskMemFree(stat.pwcsName);
  root->Release();
}

TEST_F(Storage, StreamsSeekCloneAndOutliveTheirStorage) {
  IStorage* root = nullptr;
  ASSERT_EQ(Open("good_v3.cfb", &root), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(root->OpenStream(u"WordDocument", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  // The storage is released before the stream is used, so the stream must itself keep alive
  // whatever it reads from.
  root->Release();
  const std::vector<uint8_t> want = Payload(70000, 1);

  LARGE_INTEGER move{};
  ULARGE_INTEGER at{};
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 70000u);
  // From the end at 70000 this would land on -1, one byte before the start.
  move.QuadPart = -70001;
  EXPECT_TRUE(FAILED(stream->Seek(move, STREAM_SEEK_END, &at))) << "before the start";
  move.QuadPart = 65000;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  IStream* clone = nullptr;
  // The clone begins at the current position, 65000. The original then reads to its end, so a
  // shared position would leave the clone nothing to read.
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  uint8_t buffer[8000];
  ULONG got = 0;
  // Of the 8000 bytes asked for only 5000 remain, and a short read is still S_OK.
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &got), S_OK);
  ASSERT_EQ(got, 5000u) << "a read stops at the end";
  EXPECT_TRUE(std::equal(buffer, buffer + got, want.begin() + 65000));
  ASSERT_EQ(clone->Read(buffer, 10, &got), S_OK);
  EXPECT_TRUE(std::equal(buffer, buffer + got, want.begin() + 65000)) << "the clone keeps its own position";
  // Starts at 1 so that the zero checked below must have been written by the refused call.
  ULONG written = 1;
  EXPECT_EQ(stream->Write(buffer, 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  clone->Release();
  stream->Release();
}

TEST_F(Storage, RefusesDamagedFiles) {
  // Damage found at open refuses the whole file; damage in one stream's chain
  // refuses that stream while the others still read.
  const struct {
    const char* file;
    HRESULT open;
    const char* damaged;  // a stream that must be refused, or null
  } cases[] = {
      {"fat_cycle_v3.cfb", S_OK, "WordDocument"},     {"fat_cycle_v4.cfb", S_OK, "WordDocument"},
      {"fat_range_v3.cfb", S_OK, "ObjectPool/_1234/Inner/Deep"},
      {"fat_range_v4.cfb", S_OK, "ObjectPool/_1234/Inner/Deep"},
      {"start_range_v3.cfb", S_OK, "Data"},           {"start_range_v4.cfb", S_OK, "Data"},
      {"mini_cycle_v3.cfb", S_OK, "1Table"},          {"mini_cycle_v4.cfb", S_OK, "1Table"},
      {"size_past_file_v3.cfb", S_OK, "Data"},        {"size_past_file_v4.cfb", S_OK, "Data"},
      {"tree_loop_v3.cfb", S_OK, nullptr},            {"tree_loop_v4.cfb", S_OK, nullptr},
      {"dir_cycle_v3.cfb", STG_E_DOCFILECORRUPT, nullptr},     {"dir_cycle_v4.cfb", STG_E_DOCFILECORRUPT, nullptr},
      {"link_range_v3.cfb", STG_E_DOCFILECORRUPT, nullptr},    {"link_range_v4.cfb", STG_E_DOCFILECORRUPT, nullptr},
      {"truncated_v3.cfb", STG_E_DOCFILECORRUPT, nullptr},     {"truncated_v4.cfb", STG_E_DOCFILECORRUPT, nullptr},
      {"short_header_v3.cfb", STG_E_DOCFILECORRUPT, nullptr},  {"short_header_v4.cfb", STG_E_DOCFILECORRUPT, nullptr},
      {"difat_cycle_v3.cfb", STG_E_DOCFILECORRUPT, nullptr},   {"plain.txt", STG_E_FILEALREADYEXISTS, nullptr},
      {"no_such_file.cfb", STG_E_FILENOTFOUND, nullptr},
  };
  for (const auto& c : cases) {
    IStorage* root = nullptr;
    const HRESULT hr = Open(c.file, &root);
    ASSERT_EQ(hr, c.open) << c.file;
    // Nothing more can be read from a file refused at open, and the output pointer must be null,
    // so there is nothing to release.
    if (FAILED(hr)) {
      EXPECT_EQ(root, nullptr) << c.file;
      continue;
    }
    std::vector<uint8_t> bytes;
    if (c.damaged) {
      EXPECT_EQ(ReadPath(root, c.damaged, &bytes), STG_E_DOCFILECORRUPT) << c.file;
    }
    // A looping sibling tree ends the search instead of hanging; names on it still resolve.
    EXPECT_EQ(ReadPath(root, "Missing", &bytes), STG_E_FILENOTFOUND) << c.file;
    for (const StreamCase& s : SampleStreams()) {
      // Only the damaged stream is passed over. The others must still give their exact bytes,
      // which shows that the damage does not spread.
      if (c.damaged && std::string(s.path) == c.damaged) continue;
      ASSERT_EQ(ReadPath(root, s.path, &bytes), S_OK) << c.file << " " << s.path;
      EXPECT_EQ(bytes, Payload(s.size, s.salt)) << c.file << " " << s.path;
    }
    root->Release();
  }
}

TEST_F(Storage, ReadStreamHandsOverOneBlockOrNothing) {
  const std::string good = g_dir + "good_v4.cfb";
  // The pointer is also an input: Storage_ReadStream frees a block it already holds, so it has to
  // be null before the first call.
  unsigned char* data = nullptr;
  int size = -1;
  ASSERT_EQ(Storage_ReadStream(good.c_str(), "WordDocument", &data, &size), 1);
  ASSERT_EQ(size, 70000);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), Payload(70000, 1));
  // Keeps the old address, because the next call replaces data. GlobalSize gives 0 for a block
  // that is no longer allocated.
  unsigned char* first = data;
  ASSERT_EQ(Storage_ReadStream(good.c_str(), "1Table", &data, &size), 1);
  EXPECT_EQ(size, 4095);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), Payload(4095, 2));
  EXPECT_EQ(GlobalSize(first), 0u) << "the block held on entry is freed";
  Storage_FreeStream(data);

  // The table below stores raw character pointers, so these strings must be variables that outlive
  // it and not temporaries.
  const std::string cycle = g_dir + "fat_cycle_v3.cfb";
  const std::string missing = g_dir + "no_such_file.cfb";
  const struct {
    const char* file;
    const char* stream;
    bool nullData;
    bool nullSize;
  } failures[] = {
      {nullptr, "WordDocument", false, false}, {good.c_str(), nullptr, false, false},
      {good.c_str(), "WordDocument", true, false}, {good.c_str(), "WordDocument", false, true},
      {missing.c_str(), "WordDocument", false, false}, {good.c_str(), "Missing", false, false},
      {good.c_str(), "Empty", false, false},   {cycle.c_str(), "WordDocument", false, false},
      {good.c_str(), "ObjectPool", false, false},
  };
  // An empty stream is a failure here, though it opens and reads normally through IStream. A
  // storage name, a missing file and a damaged chain also end in 0.
  for (const auto& f : failures) {
    // Reset for each case, so that a block left behind by a failing call would be noticed.
    data = nullptr;
    size = -1;
    EXPECT_EQ(Storage_ReadStream(f.file, f.stream, f.nullData ? nullptr : &data, f.nullSize ? nullptr : &size), 0)
        << (f.file ? f.file : "(null)") << " " << (f.stream ? f.stream : "(null)");
    EXPECT_EQ(data, nullptr);
  }
}

// Judges the files with a reader unrelated to the code under test. It needs the file command;
// without it the output is empty and the check fails.
TEST_F(Storage, WriterOutputIsACompoundFileToLibmagic) {
  // libmagic reads the header, FAT and directory: the writer's files are sound.
  for (const char* file : {"good_v3.cfb", "good_v4.cfb", "difat_v3.cfb"})
    EXPECT_NE(RunCommand("file -b '" + g_dir + file + "'").find("CDFV2 Microsoft Word"), std::string::npos) << file;
}

}  // namespace
