#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "platform/resources/PackWriter.h"
#include "platform/resources/Resources.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/WideChar.h"
#include "studio/core/MemoryFile.h"
#include "studio/core/MyStream.h"
#include "studio/properties/PropertySetClipboard.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/PropertySetFileFields.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

constexpr GUID kVideoType = {0xF05EB0C2, 0xBD57, 0x4B1E, {0xBF, 0x9D, 0x58, 0x65, 0xE6, 0x8D, 0x55, 0x2A}};

class SetFiles : public plvtest::TempFolderTest {};

TEST_F(SetFiles, ReadsTheFileTypeOfAStoredSet) {
  SetRef s;
  ASSERT_EQ(s->SetProp(QBATOM_GUID, 0, AtomFromName("FILE_TYPE"), &kVideoType, sizeof(GUID)), S_OK);
  ASSERT_EQ(SetInt(s.get(), "ContentType", 7), S_OK);
  ASSERT_EQ(SavePropertySetFile(W("clip.qbp").c_str(), s.get()), S_OK);
  GUID type = GUID_NULL;
  // With a null third argument only the GUID is returned. Otherwise the loaded set comes too, with
  // a reference that the caller releases.
  EXPECT_EQ(ReadFileTypeGuid(W("clip.qbp").c_str(), &type, nullptr), S_OK);
  EXPECT_EQ(type, kVideoType);
  IQBPropertySet* loaded = nullptr;
  ASSERT_EQ(ReadFileTypeGuid(W("clip.qbp").c_str(), &type, &loaded), S_OK);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(GetInt(loaded, "ContentType"), 7);
  loaded->Release();

  SetRef plain;
  ASSERT_EQ(SetInt(plain.get(), "ContentType", 1), S_OK);
  ASSERT_EQ(SavePropertySetFile(W("plain.qbp").c_str(), plain.get()), S_OK);
  // The file itself is a valid set, but without a FILE_TYPE entry the call still fails.
  EXPECT_LT(ReadFileTypeGuid(W("plain.qbp").c_str(), &type, nullptr), 0);
  // loaded still holds the pointer released above, so the failing call has to reset it to null.
  EXPECT_LT(ReadFileTypeGuid(W("none.qbp").c_str(), &type, &loaded), 0);
  EXPECT_EQ(loaded, nullptr);
}

TEST_F(SetFiles, ProgramPathsAreWrittenAndMadeAbsolute) {
  EXPECT_EQ(WritePgxPaths(nullptr, u"t.pg", nullptr), E_INVALIDARG);
  ASSERT_EQ(WritePgxPaths(W("anim.pgx").c_str(), u"t.pg", u"\\Video\\v.avi"), S_OK);
  Quelbrook::String title(u"stale"), video;
  ASSERT_EQ(ReadPgxPaths(W("anim.pgx").c_str(), &title, &video, u"C:\\Base\\"), S_OK);
  // The base loses its trailing backslash and a slash is put before t.pg. The video path already
  // begins with a separator, so it is appended as it stands.
  EXPECT_EQ(Utf16ToUtf8(title.GetString()), "C:\\Base/t.pg");
  EXPECT_EQ(Utf16ToUtf8(video.GetString()), "C:\\Base\\Video\\v.avi");
  // A null output skips that path, and a null base counts as empty, which leaves only the joining
  // slash before t.pg.
  ASSERT_EQ(ReadPgxPaths(W("anim.pgx").c_str(), &title, nullptr, nullptr), S_OK);
  EXPECT_EQ(Utf16ToUtf8(title.GetString()), "/t.pg");
  // A null path leaves the stored one; an absolute one is kept as it is.
  ASSERT_EQ(WritePgxPaths(W("anim.pgx").c_str(), u"/work/copy/t.pg", nullptr), S_OK);
  ASSERT_EQ(ReadPgxPaths(W("anim.pgx").c_str(), &title, &video, u"/opt/content"), S_OK);
  EXPECT_EQ(Utf16ToUtf8(title.GetString()), "/work/copy/t.pg");
  EXPECT_EQ(Utf16ToUtf8(video.GetString()), "/opt/content\\Video\\v.avi");
  EXPECT_EQ(ReadPgxPaths(nullptr, &title, &video, nullptr), E_INVALIDARG);
  EXPECT_NE(ReadPgxPaths(W("missing.pgx").c_str(), &title, &video, nullptr), S_OK);
  // title held "/work/copy/t.pg" from the last good read. A failure must not leave an old path
  // that looks like a result.
  EXPECT_TRUE(title.IsEmpty());
}

TEST_F(SetFiles, LoadsByAnyNameTheFileLayerOpens) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "FromPack", 42), S_OK);
  ASSERT_EQ(SavePropertySetFile(W("set.qbp").c_str(), s.get()), S_OK);
  const std::string bytes = Get("set.qbp");
  std::vector<uint8_t> pack;
  std::string message;
  ASSERT_TRUE(plv::resources::WritePackBytes({{"DATA/stored.qbp", std::vector<uint8_t>(bytes.begin(), bytes.end())}},
                                             &pack, &message));
  HMODULE module = LoadResourcePackMemory(pack.data(), pack.size());
  ASSERT_NE(module, nullptr);
  // The current module is global state. It is put back before FreeLibrary so that it never refers
  // to the freed pack.
  HMODULE before = GetResourcePackModule();
  SetResourceModule(module);
  SetRef fromPack;
  // A res:? name is looked up in the current resource module, so the pack has to be set first.
  EXPECT_EQ(LoadPropertySetFile(u"res:?DATA/stored.qbp", fromPack.get(), 0), S_OK);
  EXPECT_EQ(GetInt(fromPack.get(), "FromPack"), 42);
  SetResourceModule(before);
  FreeLibrary(module);

  SetRef viaUrl;
  EXPECT_EQ(LoadPropertySetFile((u"file://" + W("set.qbp")).c_str(), viaUrl.get(), 0), S_OK);
  EXPECT_EQ(GetInt(viaUrl.get(), "FromPack"), 42);
}

TEST(PropertySetClipboard, UsesTheRegisteredFormatAndLeavesTheClipboardOnFailure) {
  const UINT format = GetPropertySetClipboardFormat();
  // Registering a name that is already registered returns the same number, which makes this
  // comparison possible.
  EXPECT_EQ(format, RegisterClipboardFormatW(u"qbpropertyset"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  CloseClipboard();
  EXPECT_FALSE(IsPropertySetOnClipboard(0));
  SetRef s;
  EXPECT_EQ(PastePropertySetFromClipboard(s.get(), 0), E_FAIL);  // nothing there

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // After this call the system owns the block, so the test never frees it and can still find the
  // same handle on the clipboard later.
  SetClipboardData(format, block);
  CloseClipboard();
  EXPECT_TRUE(IsPropertySetOnClipboard(0));
  // A block that holds no document: the paste fails and changes nothing.
  ASSERT_EQ(SetInt(s.get(), "Tile", 1), S_OK);
  EXPECT_TRUE(FAILED(PastePropertySetFromClipboard(s.get(), 0)));
  EXPECT_EQ(GetInt(s.get(), "Tile"), 1);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(format), block);
  EXPECT_EQ(GlobalSize(block), 8u);
  // Held open elsewhere: the copy fails without touching anything.
  bool copied = true;
  // This thread has the clipboard open, so the copy runs on another one, where opening it must
  // fail. The join finishes that work before copied is read.
  std::thread([&] { copied = SUCCEEDED(CopyPropertySetToClipboard(s.get(), 0)); }).join();
  EXPECT_FALSE(copied);
  CloseClipboard();
  // The XML form both ways.
  ASSERT_EQ(CopyPropertySetToClipboard(s.get(), 0), S_OK);
  SetRef pasted;
  ASSERT_EQ(PastePropertySetFromClipboard(pasted.get(), 0), S_OK);
  EXPECT_TRUE(SetsEqual(s.get(), pasted.get()));
  // Leaves no property set behind for whatever uses the clipboard next.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
}

}  // namespace
