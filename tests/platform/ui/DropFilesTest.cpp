// File lists as CF_HDROP blocks and as the desktop's text/uri-list: blocks
// read back what was written and refuse lists that leave the block; URI
// lists yield only well-escaped local files; the OLE clipboard carries a
// file list to the desktop and back.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/ClipboardBridge.h"
#include "platform/ui/DropFilesBlock.h"
#include "platform/ui/OleClipboard.h"
#include "platform/ui/ShellDrop.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using Paths = std::vector<std::u16string>;

// Copies the bytes into a movable global block, whose address is valid only between lock and
// unlock. The caller owns the block and has to free it or pass it on.
HGLOBAL Block(const std::string& bytes) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
  GlobalUnlock(g);
  return g;
}

// Reads the whole list through the public call: index 0xFFFFFFFF asks for the number of files, and
// a null buffer asks for the length of a name.
Paths Query(HDROP drop) {
  Paths out;
  const UINT n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    // The length leaves out the terminator, so one more character is reserved for it. The second
    // call returns the number of characters copied, and resizing to that drops the terminator
    // again.
    std::u16string name(DragQueryFileW(drop, i, nullptr, 0) + 1, u'\0');
    name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    out.push_back(name);
  }
  return out;
}

TEST(DropFilesBlock, WideAndNarrowListsReadBackThroughDragQueryFile) {
  const Paths paths = {u"/tmp/a b.avi", u"/m\u00fcsic/\u266b.mp3", u"/x"};
  for (const bool wide : {true, false}) {
    const std::string block = plvui::MakeDropFilesBlock(paths, wide);
    DROPFILES header;
    std::memcpy(&header, block.data(), sizeof header);
    // The names follow the header directly: 4 bytes of offset, 8 for the point and 4 for each of
    // the two flags make 20.
    EXPECT_EQ(header.pFiles, 20u);
    EXPECT_EQ(header.fWide, wide ? 1 : 0);
    Paths read;
    ASSERT_TRUE(plvui::ReadDropFilesBlock(block.data(), block.size(), &read));
    EXPECT_EQ(read, paths);
    HGLOBAL g = Block(block);
    auto drop = reinterpret_cast<HDROP>(g);
    EXPECT_EQ(Query(drop), paths);
    WCHAR shortBuffer[4];
    EXPECT_EQ(DragQueryFileW(drop, 0, shortBuffer, 4), 3u);  // cut, terminated
    EXPECT_EQ(std::u16string(shortBuffer), u"/tm");
    // Three files have the indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(DragQueryFileW(drop, 3, shortBuffer, 4), 0u);
    // Starts at a value other than 0, so the check shows that the call really wrote the point.
    POINT point{5, 5};
    EXPECT_TRUE(DragQueryPoint(drop, &point));
    EXPECT_EQ(point.x, 0);
    DragFinish(drop);  // frees the block
    EXPECT_EQ(GlobalSize(g), 0u);
  }
}

TEST(DropFilesBlock, BlocksWhoseListLeavesThemAreRefused) {
  const std::string good = plvui::MakeDropFilesBlock({u"/a", u"/bc"}, true);
  // Overwrites pFiles, the first four bytes of the header, and leaves the rest of a valid block as
  // it was.
  auto withOffset = [&](uint32_t offset) {
    std::string b = good;
    std::memcpy(b.data(), &offset, 4);
    return b;
  };
  // The valid block is 36 bytes long: 20 of header, 6 for "/a" and 8 for "/bc" with their
  // terminators, and 2 for the final terminator. Cutting 2 bytes removes just that last one, while
  // 20 + 3 bytes end in the middle of the second character.
  struct Case {
    const char* what;
    std::string block;
  } cases[] = {
      {"shorter than the header", good.substr(0, 19)},
      {"offset inside the header", withOffset(8)},
      {"offset at the end", withOffset(static_cast<uint32_t>(good.size()))},
      {"offset past the end", withOffset(0xFFFFFFF0u)},
      {"no final terminator", good.substr(0, good.size() - 2)},
      {"name cut in the middle", good.substr(0, 20 + 3)},
      {"odd byte at the end", good.substr(0, good.size() - 1)},
      {"narrow list not UTF-8", [] {
         std::string b = plvui::MakeDropFilesBlock({u"/a"}, false);
         // Byte 20 is the slash and byte 21 the "a". 0xFF does not occur anywhere in UTF-8, so the
         // name cannot be decoded.
         b[21] = '\xFF';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    Paths read = {u"stale"};
    EXPECT_FALSE(plvui::ReadDropFilesBlock(c.block.data(), c.block.size(), &read)) << c.what;
    HGLOBAL g = Block(c.block);
    // The public call has to refuse the same blocks as the reader, and shows it by counting no
    // files.
    EXPECT_EQ(DragQueryFileW(reinterpret_cast<HDROP>(g), 0xFFFFFFFFu, nullptr, 0), 0u) << c.what;
    GlobalFree(g);
  }
  Paths none;
  // 22 bytes hold the header and a single wide character, with neither a terminator for the name
  // nor one for the list.
  EXPECT_FALSE(plvui::ReadDropFilesBlock(good.data(), 22, &none));
  const std::string empty = plvui::MakeDropFilesBlock({}, true);
  // An empty list is valid and reads as no files, so the return value is what separates it from a
  // damaged block.
  EXPECT_TRUE(plvui::ReadDropFilesBlock(empty.data(), empty.size(), &none));
  EXPECT_TRUE(none.empty());
}

TEST(UriList, OnlyWellEscapedLocalFilesAreRead) {
  // An unusable line is skipped without spoiling the rest, as the http line before "/ok" shows.
  // Incomplete or non-hex escapes, an escaped zero byte, bytes that are not UTF-8, unescaped
  // spaces, relative paths and other hosts all count as unusable.
  struct Case {
    const char* text;
    Paths expected;
  } cases[] = {
      {"file:///tmp/a%20b.avi\r\nfile:///tmp/c\r\n", {u"/tmp/a b.avi", u"/tmp/c"}},
      {"file:///tmp/last-line-without-end", {u"/tmp/last-line-without-end"}},
      {"file://localhost/srv/x\n", {u"/srv/x"}},
      {"file:/short/form\n", {u"/short/form"}},
      {"# a comment\r\nfile:///m%C3%BCsic\r\n", {u"/m\u00fcsic"}},
      {"http://example.com/a\r\nfile:///ok\r\n", {u"/ok"}},
      {"file://otherhost/share/a\r\n", {}},
      {"file:///bad%2\r\nfile:///bad%zz\r\nfile:///nul%00x\r\n", {}},
      {"file:///not%FFutf8\r\n", {}},
      {"file:relative/path\r\n", {}},
      {"file:///with space\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(plvui::ReadUriList(c.text), c.expected) << c.text;
  const Paths odd = {u"/tmp/100% sure#1?.txt", u"/tmp/\u00e9t\u00e9"};
  const std::string list = plvui::MakeUriList(odd);
  EXPECT_EQ(list, "file:///tmp/100%25%20sure%231%3F.txt\r\nfile:///tmp/%C3%A9t%C3%A9\r\n");
  EXPECT_EQ(plvui::ReadUriList(list), odd);
}

// A data object offering one CF_HDROP block.
struct FileListData final : IDataObject {
  std::string block;
  // Counted but never acted upon: the object lives on the test's stack, so Release must not delete
  // it.
  int refs = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT GetData(FORMATETC* f, STGMEDIUM* m) override {
    if (f->cfFormat != CF_HDROP || !(f->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    m->tymed = TYMED_HGLOBAL;
    // Each call hands out a new block. With pUnkForRelease null it belongs to the receiver, and
    // ReleaseStgMedium frees it.
    m->hGlobal = Block(block);
    m->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC*) override { return S_OK; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** out) override;
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// Enumerates the single CF_HDROP format and then reports the end. It is a global object, so AddRef
// and Release keep no count.
struct OneFormat final : IEnumFORMATETC {
  bool given = false;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 0; }
  HRESULT Next(ULONG, FORMATETC* r, ULONG* fetched) override {
    if (fetched) *fetched = given ? 0 : 1;
    if (given) return S_FALSE;
    given = true;
    *r = FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return S_FALSE; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }
};
OneFormat gOneFormat;
HRESULT FileListData::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  // The one enumerator is shared by all calls and has to be rewound, or a second enumeration would
  // find nothing. Two enumerations therefore cannot run side by side.
  gOneFormat.given = false;
  *out = &gOneFormat;
  return S_OK;
}

TEST(OleClipboard, AFileListReachesTheDesktopAsUrisAndComesBack) {
  uitest::EnsureApp();
  // The bridge links the OLE clipboard with Qt's, so it has to be in place before anything is put
  // on either.
  plvui::InstallClipboardBridge();
  FileListData data;
  data.block = plvui::MakeDropFilesBlock({u"/tmp/clip one.png", u"/tmp/two"}, true);
  ASSERT_EQ(OleSetClipboard(&data), S_OK);
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->data("text/uri-list"), QByteArray("file:///tmp/clip%20one.png\r\nfile:///tmp/two\r\n"));

  // Another program offers files (one of them not local): the OLE clipboard reads the local one.
  auto* offered = new QMimeData;
  offered->setData("text/uri-list", "file:///srv/p%C3%A4ste.avi\r\nsmb://host/x\r\n");
  // The clipboard takes ownership of the QMimeData, so the test does not delete it.
  QGuiApplication::clipboard()->setMimeData(offered);
  IDataObject* clip = nullptr;
  ASSERT_EQ(OleGetClipboard(&clip), S_OK);
  FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(clip->QueryGetData(&f), S_OK);
  STGMEDIUM m{};
  ASSERT_EQ(clip->GetData(&f, &m), S_OK);
  EXPECT_EQ(Query(reinterpret_cast<HDROP>(m.hGlobal)), Paths{u"/srv/p\u00e4ste.avi"});
  ReleaseStgMedium(&m);
  // The same format on another medium: the error names the medium here, while a format that is
  // absent altogether gives DV_E_FORMATETC further down.
  FORMATETC stream{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  EXPECT_EQ(clip->QueryGetData(&stream), DV_E_TYMED);
  // Released before the pointer is used for the next OleGetClipboard, which would overwrite the
  // only reference to this object.
  clip->Release();

  // Text alone is no file list.
  QGuiApplication::clipboard()->setText("file:///not/a/list");
  ASSERT_EQ(OleGetClipboard(&clip), S_OK);
  // The text looks like a file URI, but what counts is the type it is offered under, and plain
  // text is not read as a list.
  EXPECT_EQ(clip->QueryGetData(&f), DV_E_FORMATETC);
  clip->Release();
}

}  // namespace
