// The thumbnail store and the cache's answers: records in the node database
// (a JPEG read by djpeg and ImageMagick, the file's own time), staleness,
// names that differ in case, thumbnails too large for a record, the raw data
// of StoreIconData, and one table of kinds, default icons and content files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "platform/ui/DialogService.h"
#include "platform/ui/UserConstants.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/properties/Atom.h"
#include "studio/properties/DBPropertySetContainer.h"
#include "studio/properties/PropertySetFile.h"
#include "tests/studio/authoring/ThumbTestSupport.h"

namespace {

using namespace thumbtest;

// Gives the store tests two views of one thumbnail: Ask goes through the cache as a caller would,
// and Value reads the record behind it straight from the database. Value takes that database from
// the shared thumbnail start data, so the tests call it only while their Session is alive.
class ThumbnailStore : public plvtest::TempFolderTest {
 protected:
  // Passes no sink, so the answer has to come from this call. The bitmap moves into last_,
  // replacing the one before it, and a request that hands out no bitmap leaves last_ empty. A
  // caller that only wants the picture may pass a null outcome.
  HRESULT Ask(CQBIconCache* cache, const fs::path& file, CQBIconCache::Outcome* outcome, bool noExtract = false,
              bool extractIfMissing = true, bool force = false, int w = 64, int h = 48) {
    Gdiplus::Bitmap* bitmap = nullptr;
    const HRESULT hr = cache->Request(thumbtest::W(file).c_str(), &bitmap, nullptr, 0, w, h, noExtract, extractIfMissing, force,
                                      -1.0, outcome);
    last_.reset(bitmap);
    return hr;
  }
  // A value of the record node of `file` ("" when there is none).
  std::string Value(const fs::path& file, const char* name) {
    IQBDatabase* db = shell::GetThumbnailCacheStart().database;
    if (!db) return {};
    // The record's node is named by the path after LowerKey, so the lookup has to put the path
    // through the same function.
    const std::u16string key = LowerKey(thumbtest::W(file));
    IQBPropertySet* node = nullptr;
    const HRESULT hr = db->OpenNode(IID_IQBDBPropertySet, reinterpret_cast<void**>(&node),
                                    static_cast<IQBContainer*>(nullptr), key.c_str(), 0);
    // A missing node fails the test, while a missing value on an existing node merely gives an
    // empty string. A test that expects an empty value therefore also checks that the node is
    // there.
    if (FAILED(hr) || !node) {
      ADD_FAILURE() << "no record " << Utf16ToUtf8(key) << " " << std::hex << hr;
      return {};
    }
    int32_t type = 0;
    uint32_t length = 0;
    std::string bytes;
    // The first GetProp has no buffer and only reports the length; the second fills a buffer of
    // that size.
    if (SUCCEEDED(node->GetProp(&type, 0, AtomFromName(name), nullptr, &length)) && length > 0) {
      bytes.resize(length);
      node->GetProp(&type, 0, AtomFromName(name), bytes.data(), &length);
    }
    node->Release();
    return bytes;
  }
  std::unique_ptr<Gdiplus::Bitmap> last_;
};

// The modification time in FILETIME units of 100 ns, the form in which the record keeps it.
uint64_t FileTimeOf(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return FileTimeToU64(FileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
}

void SetFileTime(const fs::path& file, uint64_t fileTime) {
  // Rebases the count to the Unix epoch, still in 100 ns units. A remainder of 15000000 units
  // becomes 1 s and 5000000 x 100 = 500000000 ns. Access and modification time are both set to it.
  const int64_t unixUnits = static_cast<int64_t>(fileTime) - kFileTimeUnixEpochSeconds * 10000000LL;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = unixUnits / 10000000;
  times[0].tv_nsec = times[1].tv_nsec = (unixUnits % 10000000) * 100;
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Checks a new record from outside the cache, then moves the file's time around the stored one to
// find where the record stops counting as current. The mixed-case path also makes Value find the
// record under its lowered key.
TEST_F(ThumbnailStore, RecordsHoldTheFileTimeAndAQuality95Jpeg) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  fs::create_directories(dir_ / "Media" / "Clips");
  const fs::path file = dir_ / "Media" / "Clips" / "Intro.JPG";
  ASSERT_TRUE(Tool({"convert", "-size", "320x240", "radial-gradient:yellow-teal", file.string()}));
  CQBIconCache::Outcome outcome;
  ASSERT_EQ(Ask(cache, file, &outcome), S_OK);
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kExtract);

  const std::string time = Value(file, "FILETIME");
  // The value is the bare 64-bit number, copied out with memcpy because the string's bytes need
  // not be aligned for a uint64_t.
  ASSERT_EQ(time.size(), 8u);
  uint64_t stored = 0;
  std::memcpy(&stored, time.data(), 8);
  EXPECT_EQ(stored, FileTimeOf(file));
  const std::string jpeg = Value(file, "ICONDATA");
  ASSERT_GT(jpeg.size(), 100u);
  const fs::path out = dir_ / "record.jpg";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // djpeg and identify open the file.
  std::ofstream(out, std::ios::binary) << jpeg;
  EXPECT_EQ(plvtest::RunProgram({"djpeg", "-outfile", "/dev/null", out.string()}), 0);
  const fs::path quality = dir_ / "quality.txt";
  ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%Q %w %h", out.string()}, quality.string()), 0);
  // The three numbers are the JPEG quality ImageMagick estimates, then the width and the height.
  EXPECT_EQ(plvtest::ReadWholeFile(quality), "95 64 48");

  // Asked again: the record, also after a change within a minute either way.
  const struct {
    int64_t seconds;
    bool hit;
  } times[] = {{0, true}, {59, true}, {-59, true}, {61, false}, {-61, false}};
  for (const auto& t : times) {
    SCOPED_TRACE(t.seconds);
    // Each offset counts from the stored time, not from the previous round. A negative one wraps
    // in the cast, and the unsigned sum wraps back: -59 gives stored - 590000000.
    SetFileTime(file, stored + static_cast<uint64_t>(t.seconds * 10000000LL));
    // With extraction ruled out by both flags, a stale record makes the request fail. Nothing new
    // is stored either, so the later rounds still test against the first record.
    const HRESULT hr = Ask(cache, file, &outcome, true, false);
    EXPECT_EQ(SUCCEEDED(hr), t.hit);
    if (t.hit) {
      EXPECT_EQ(outcome.source, CQBIconCache::Source::kStore);
    }
  }
  cache->Release();
}

// Needs a file system that tells A.png from a.png. The two pictures differ in colour, so an answer
// taken from the other file's record would show in the pixel.
TEST_F(ThumbnailStore, NamesDifferingInCaseKeepTheirOwnThumbnails) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  ASSERT_TRUE(Tool({"convert", "-size", "64x48", "xc:red", (dir_ / "A.png").string()}));
  ASSERT_TRUE(Tool({"convert", "-size", "64x48", "xc:blue", (dir_ / "a.png").string()}));
  CQBIconCache::Outcome outcome;
  ASSERT_EQ(Ask(cache, dir_ / "A.png", &outcome), S_OK);
  EXPECT_EQ(Pixel(*last_, 30, 20), 0xFFFF0000u);
  ASSERT_EQ(Ask(cache, dir_ / "a.png", &outcome), S_OK);
  // The record just made for A.png must not answer for a.png; only the repeated request below may
  // come from the store.
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kExtract);
  EXPECT_EQ(Pixel(*last_, 30, 20), 0xFF0000FFu);
  ASSERT_EQ(Ask(cache, dir_ / "a.png", &outcome), S_OK);
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kStore);
  cache->Release();
}

// A thumbnail whose JPEG is over 64 KiB is handed out but not stored.
TEST_F(ThumbnailStore, ThumbnailsTooLargeForARecordAreHandedOutUnstored) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  const fs::path file = dir_ / "noise.png";
  // Random noise compresses badly, and the thumbnail is asked for at the picture's own 640 x 480,
  // so no scaling smooths the noise and shrinks the JPEG.
  ASSERT_TRUE(Tool({"convert", "-size", "640x480", "xc:", "+noise", "Random", file.string()}));
  CQBIconCache::Outcome outcome;
  ASSERT_EQ(Ask(cache, file, &outcome, false, true, false, 640, 480), S_OK);
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kExtract);
  EXPECT_EQ(last_->GetWidth(), 640);
  // Value reports a failure when the node is missing, so this line expects a record node that
  // exists but has no picture in it.
  EXPECT_TRUE(Value(file, "ICONDATA").empty());
  cache->Release();
}

// The raw data: tag, n = W x H x 3, BGR rows top first, read by Python
// against ImageMagick's BGR of the same thumbnail.
TEST_F(ThumbnailStore, StoreIconDataMatchesAPythonReader) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  const fs::path file = dir_ / "pic.png";
  ASSERT_TRUE(Tool({"convert", "-size", "90x120", "gradient:red-blue", file.string()}));
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(CreatePropertySet(&set), S_OK);
  ASSERT_EQ(cache->StoreIconData(thumbtest::W(file).c_str(), set, 64, 48), S_OK);
  int32_t type = 0;
  uint32_t length = 0;
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("ICONDATA"), nullptr, &length), S_OK);
  EXPECT_EQ(type, QBATOM_DATA);
  std::string value(length, '\0');
  set->GetProp(&type, 0, AtomFromName("ICONDATA"), value.data(), &length);
  set->Release();
  const fs::path raw = dir_ / "value.bin", thumb = dir_ / "thumb.png", bgr = dir_ / "thumb.bgr";
  std::ofstream(raw, std::ios::binary) << value;
  CQBIconCache::Outcome outcome;
  // Forces a fresh extraction, because the bytes are compared exactly and a thumbnail read back
  // from a lossy JPEG record could differ from the raw pixels.
  ASSERT_EQ(Ask(cache, file, &outcome, false, true, true), S_OK);
  ASSERT_TRUE(SavePng(*last_, thumb));
  ASSERT_TRUE(Tool({"convert", thumb.string(), "-depth", "8", "bgr:" + bgr.string()}));
  // A failed assert ends Python with a nonzero code. For 64 x 48, n is 9216 and the whole value is
  // 16 + 4 + 9216 = 9236 bytes. The tag is compared in a GUID's memory layout, with its first
  // three fields little-endian.
  EXPECT_EQ(plvtest::RunProgram({"python3", "-c",
                                 "import sys,uuid,struct\n"
                                 "v=open(sys.argv[1],'rb').read(); p=open(sys.argv[2],'rb').read()\n"
                                 "assert v[:16]==uuid.UUID('FAF4FF36-F1AD-496D-B52C-63BD05163BE4').bytes_le\n"
                                 "n=struct.unpack('<I',v[16:20])[0]\n"
                                 "assert n==64*48*3 and len(v)==20+n, (n,len(v))\n"
                                 "assert v[20:]==p\n",
                                 raw.string(), bgr.string()}),
            0);
  cache->Release();
}

// Kinds and their default icons, folders, content files and the prebuilt key.
TEST_F(ThumbnailStore, KindsDefaultsFoldersAndContentFiles) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  fs::create_directories(dir_ / "plain");
  fs::create_directories(dir_ / "pictured");
  // The png: prefix sets the format, since ImageMagick cannot tell it from the .qbft extension.
  ASSERT_TRUE(Tool({"convert", "-size", "64x48", "xc:lime", "png:" + (dir_ / "pictured" / "folder.qbft").string()}));
  for (const char* name : {"README", "show.tks", "show.tsh", "key.cks", "sound.wav", "still.tif", "x.camera"})
    std::ofstream(dir_ / name) << "not a picture";
  // Replaces the text written to still.tif by the loop above with a real TIFF. The table still
  // expects the default icon of kind 0 for it.
  ASSERT_TRUE(Tool({"convert", "-size", "64x48", "xc:lime", "tiff:" + (dir_ / "still.tif").string()}));
  // A video content pointing into the program's Content folder, 2 s in.
  fs::create_directories(session.program() / "Content" / "Videos");
  const fs::path clip = session.program() / "Content" / "Videos" / "clip.avi";
  // Two seconds of plain red, then two seconds of test picture, so a frame shows which side of the
  // 2 s mark it came from.
  ASSERT_TRUE(Tool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                    "color=red:s=160x120:d=2[a];testsrc=s=160x120:d=2,hue=h=240[b];[a][b]concat", "-c:v", "mpeg4", "-g",
                    "10", "-y", clip.string()}));
  {
    IQBPropertySet* set = nullptr;
    ASSERT_EQ(CreatePropertySet(&set), S_OK);
    const GUID video = {0xF05EB0C2, 0xBD57, 0x4B1E, {0xBF, 0x9D, 0x58, 0x65, 0xE6, 0x8D, 0x55, 0x2A}};
    // Relative to the program's Content folder, not to the folder of take.qbp, so the request has
    // to resolve it before it can open the clip.
    const std::u16string relative = u"Videos/clip.avi";
    // In units of 100 ns; it falls one second into the test picture.
    const int64_t inPoint = 30000000;  // 3 s
    set->SetProp(QBATOM_GUID, 0, AtomFromName("FILE_TYPE"), &video, sizeof video);
    // The size is in bytes and leaves out the terminator: 15 UTF-16 units give 30.
    set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("PATH"), relative.data(),
                 static_cast<uint32_t>(relative.size() * 2));
    set->SetProp(QBATOM_INT64, 0, AtomFromName("INPOINT"), &inPoint, sizeof inPoint);
    ASSERT_EQ(SavePropertySetFile(thumbtest::W(dir_ / "take.qbp").c_str(), set), S_OK);
    set->Release();
  }
  using S = CQBIconCache::Source;
  // A kind is reported only with a default icon; extracted pictures and the failing key.cks leave
  // it at -1. The file missing.jpg does not exist, yet gets the icon that belongs to its
  // extension.
  const struct {
    std::string name;
    HRESULT result;
    S source;
    int32_t kind;
  } cases[] = {
      {"README", S_OK, S::kDefault, 0},         {"plain", S_OK, S::kDefault, 1},
      {"pictured", S_OK, S::kExtract, -1},      {"show.tks", S_OK, S::kDefault, 15},
      {"show.tsh", S_OK, S::kDefault, 15},      {"key.cks", E_FAIL, S::kNone, -1},
      {"sound.wav", S_OK, S::kDefault, 5},      {"still.tif", S_OK, S::kDefault, 0},
      {"x.camera", S_OK, S::kDefault, 6},       {"take.qbp", S_OK, S::kExtract, -1},
      {"missing.jpg", S_OK, S::kDefault, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQBIconCache::Outcome outcome;
    const HRESULT hr = Ask(cache, dir_ / c.name, &outcome);
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(outcome.source, c.source);
    EXPECT_EQ(outcome.kind, c.kind);
  }
  // The folder's picture, and the content's frame at its in-point (blue), filed under the content file.
  ASSERT_EQ(Ask(cache, dir_ / "pictured", nullptr, false, true, true), S_OK);
  EXPECT_EQ(Pixel(*last_, 30, 20), 0xFF00FF00u);
  ASSERT_EQ(Ask(cache, dir_ / "take.qbp", nullptr, false, true, true), S_OK);
  // A frame from the red part would have the same colour at both points, so two differing pixels
  // are enough to tell the parts apart.
  EXPECT_NE(Pixel(*last_, 32, 24), Pixel(*last_, 2, 2)) << "the test picture at 3 s, not the red start";
  EXPECT_EQ(Value(dir_ / "take.qbp", "FILETIME").size(), 8u);
  CQBIconCache::Outcome outcome;
  ASSERT_EQ(Ask(cache, dir_ / "take.qbp", &outcome), S_OK);
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kStore);

  // Default icons: the art stretched over the window colour; kinds without art fail; 99 is kind 0.
  HBITMAP handle = nullptr;
  // Kind 16 is known but has no art, so it fails, unlike the unknown 99 below, which falls back.
  // After each success the test owns the handle and deletes it.
  EXPECT_EQ(cache->GetDefaultIcon(16, &handle), E_FAIL);
  ASSERT_EQ(cache->GetDefaultIcon(99, &handle), S_OK);
  std::unique_ptr<Gdiplus::Bitmap> ninetyNine(Gdiplus::Bitmap::FromHBITMAP(handle));
  DeleteObject(handle);
  ASSERT_EQ(cache->GetDefaultIcon(0, &handle), S_OK);
  std::unique_ptr<Gdiplus::Bitmap> zero(Gdiplus::Bitmap::FromHBITMAP(handle));
  DeleteObject(handle);
  EXPECT_EQ(ninetyNine->GetWidth(), 64);
  EXPECT_EQ(Pixel(*ninetyNine, 10, 10), Pixel(*zero, 10, 10));
  EXPECT_EQ(Pixel(*zero, 63, 47), 0xFF000000u | (145u << 16) | (90u << 8) | 100u);  // UNKNOWNFILE's colour
  ASSERT_EQ(cache->GetDefaultIcon(7, &handle), S_OK);
  std::unique_ptr<Gdiplus::Bitmap> camera(Gdiplus::Bitmap::FromHBITMAP(handle));
  DeleteObject(handle);
  EXPECT_EQ(camera->GetWidth(), 64);
  // The blue part is 12621 % 200 = 21, so the expected pixel is 0xFFC82815.
  EXPECT_EQ(Pixel(*camera, 0, 0), 0xFF000000u | (200u << 16) | (40u << 8) | (12621u % 200));
  cache->Release();
}

// The controller's show-host answers go through the cache it made.
TEST_F(ThumbnailStore, TheControllersHostAnswersComeFromTheCache) {
  Session session(dir_);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  const fs::path file = dir_ / "tile.png";
  // 80 x 60 is already 4:3, like the thumbnail.
  ASSERT_TRUE(Tool({"convert", "-size", "80x60", "xc:gold", file.string()}));
  ImageBuffer picture;
  ASSERT_EQ(IconCacheFileThumbnail(cache, thumbtest::W(file), -1.0, &picture), S_OK);
  EXPECT_EQ(picture.width, 64u);
  EXPECT_EQ(picture.height, 48u);
  ImageBuffer stock;
  EXPECT_EQ(IconCacheStockThumbnail(cache, 3, &stock), S_OK);
  EXPECT_EQ(stock.width, 64u);
  EXPECT_EQ(IconCacheStockThumbnail(cache, 17, &stock), E_FAIL);
  // A missing cache answers E_NOTIMPL, which a caller can tell from the E_FAIL of a kind without
  // art.
  EXPECT_EQ(IconCacheFileThumbnail(nullptr, thumbtest::W(file), -1.0, &picture), E_NOTIMPL);
  cache->Release();
}

// Files below the program folder are found under the prebuilt key first,
// also from a prebuilt database shipped to a program installed elsewhere.
TEST_F(ThumbnailStore, ProgramContentIsFoundUnderThePrebuiltKey) {
  const fs::path other = dir_ / "other";
  {
    // This block ends the first session before its database file is copied and before a second
    // session starts on the other installation.
    Session session(dir_);
    CQBIconCache* cache = Session::Make();
    ASSERT_NE(cache, nullptr);
    fs::create_directories(session.program() / "Content" / "Backgrounds");
    const fs::path file = session.program() / "Content" / "Backgrounds" / "Sky.png";
    ASSERT_TRUE(Tool({"convert", "-size", "64x48", "xc:skyblue", file.string()}));
    std::ofstream(session.program() / "Content" / "Backgrounds" / "Sky.scc") << "source control";
    // BuildPreCache asks two questions in each run, so two answers are queued before each call.
    plvui::ScriptedDialogService answers;
    answers.AnswerMessageBox(IDOK);
    answers.AnswerMessageBox(IDOK);
    ASSERT_EQ(cache->BuildPreCache(), S_OK);
    const std::string log = plvtest::ReadWholeFile(session.program() / "icon-precache.log");
    // Searching backwards from position 0 can only match at the start, so this checks that the log
    // begins with the folder line.
    EXPECT_EQ(log.rfind("=========================== Folder [" + (session.program() / "Content").string() + "/]\n", 0),
              0u)
        << log;
    // In the prebuilt key the program folder gives way to a fixed prefix and the rest is in lower
    // case. The key thus does not depend on where the program is installed.
    EXPECT_NE(log.find("[\\qbprecache/content/backgrounds/]\\[sky.png] extracting"), std::string::npos) << log;
    EXPECT_EQ(log.find("sky.scc"), std::string::npos);
    EXPECT_EQ(answers.Asked().size(), 2u);
    CQBIconCache::Outcome outcome;
    // Extraction is allowed here, so the source shows that the prebuilt record is found before the
    // file is read.
    ASSERT_EQ(Ask(cache, file, &outcome), S_OK);
    EXPECT_EQ(outcome.source, CQBIconCache::Source::kPrebuilt);
    answers.AnswerMessageBox(IDOK);
    answers.AnswerMessageBox(IDOK);
    ASSERT_EQ(cache->BuildPreCache(), S_OK);
    // The second run meets the record made by the first and logs that instead of extracting again.
    EXPECT_NE(plvtest::ReadWholeFile(session.program() / "icon-precache.log").find("[sky.png] already exists?!?!?\n"),
              std::string::npos);
    cache->Release();
  }
  // Shipped: the user's database becomes the prebuilt one of another installation.
  const fs::path file = dir_ / "prog" / "Content" / "Backgrounds" / "Sky.png";
  fs::create_directories(other / "prog" / "Bin");
  fs::create_directories(other / "prog" / "Content" / "Backgrounds");
  // The first session's own database takes the name and place of a prebuilt one, while the second
  // session has its own data under the other folder.
  fs::copy_file(dir_ / "data" / "qbdb.db", other / "prog" / "Bin" / "pcqbdb.db");
  fs::copy_file(file, other / "prog" / "Content" / "Backgrounds" / "Sky.png");
  // The copy gets a new modification time, so the original's is put back to agree with the time in
  // the record.
  fs::last_write_time(other / "prog" / "Content" / "Backgrounds" / "Sky.png", fs::last_write_time(file));
  Session session(other);
  CQBIconCache* cache = Session::Make();
  ASSERT_NE(cache, nullptr);
  CQBIconCache::Outcome outcome;
  // With extraction ruled out, only a stored record can make this succeed, and the program folder
  // now differs from the one in which the record was made.
  ASSERT_EQ(Ask(cache, other / "prog" / "Content" / "Backgrounds" / "Sky.png", &outcome, true, false), S_OK);
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kPrebuilt);
  cache->Release();
}

}  // namespace
