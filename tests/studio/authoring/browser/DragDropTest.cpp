// The drag-and-drop helpers against the behaviour their callers rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/DropFilesBlock.h"
#include "platform/ui/ShellDrop.h"
#include "platform/ui/UserConstants.h"
#include "studio/authoring/browser/DataObject.h"
#include "studio/authoring/browser/DropSource.h"
#include "studio/authoring/browser/EnumFormatEtc.h"
#include "studio/authoring/browser/ListViewDropTarget.h"

namespace {

// Drives the COM drag-and-drop classes by direct calls, with no window and no drag loop, and
// checks their results. Small helpers build the inputs: a format record, a global memory block,
// and a data object holding chosen formats or a file list. Objects made with new get an AddRef at
// once and end with a matching Release. The drop target tests pass such a data object through
// DragEnter and Drop, then read the outcome from the effect value and from a recorder that takes
// the target's files.
FORMATETC Format(CLIPFORMAT cf, DWORD tymed, DWORD aspect = DVASPECT_CONTENT) {
  // The null device and index -1 ask for device-independent data as a whole, so the tests vary
  // only format, medium and aspect.
  return FORMATETC{cf, nullptr, aspect, -1, tymed};
}

// The caller owns the returned handle until it frees it or passes it on. A moveable handle is not
// a pointer, hence the lock around the copy.
HGLOBAL Block(const std::string& bytes) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
  GlobalUnlock(g);
  return g;
}

// The length comes from GlobalSize, so comparing the result with a string checks the size of the
// block as well as its bytes. The handle stays with the caller.
std::string BlockBytes(HGLOBAL g) {
  const void* p = GlobalLock(g);
  std::string out(static_cast<const char*>(p), GlobalSize(g));
  GlobalUnlock(g);
  return out;
}

// Counts its releases; stands in for a medium's release object.
struct Releaser final : IUnknown {
  // The count starts at 1 for the reference that the medium itself carries.
  int refs = 1, releases = 0;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // Never deletes, because the test keeps the object on its stack and reads both counters
  // afterwards.
  ULONG Release() override {
    ++releases;
    return static_cast<ULONG>(--refs);
  }
};

// A data object holding `formats` (each with a small global block).
CIDataObject* Holding(const std::vector<FORMATETC>& formats) {
  // Returned with one reference, which the caller must release.
  auto* data = new CIDataObject;
  data->AddRef();
  for (FORMATETC f : formats) {
    STGMEDIUM m{};
    m.tymed = f.tymed;
    // Only global memory gets real content. The other media keep a null handle, which is enough
    // for tests that ask about formats and never fetch the data.
    m.hGlobal = (f.tymed == TYMED_HGLOBAL) ? Block("x") : nullptr;
    // TRUE hands the block over to the data object, so nothing is freed here. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(data->SetData(&f, &m, TRUE), S_OK);
  }
  return data;
}

// A match anywhere in the list gives S_OK. Without one, the error comes from the entry stored
// last: asking {stream, text} for CF_HDROP in global memory ends at the text entry, which shares
// the medium, so the format is blamed. With {text, stream} the last entry differs in medium, so
// the medium is blamed.
TEST(DataObject, QueryGetDataIsDecidedByTheLastStoredFormat) {
  const FORMATETC hdrop = Format(CF_HDROP, TYMED_HGLOBAL);
  const FORMATETC text = Format(CF_TEXT, TYMED_HGLOBAL);
  const FORMATETC stream = Format(CF_TEXT, TYMED_ISTREAM);
  struct Case {
    const char* what;
    std::vector<FORMATETC> stored;
    FORMATETC asked;
    HRESULT expected;
  } cases[] = {
      {"match", {hdrop}, Format(CF_HDROP, TYMED_HGLOBAL), S_OK},
      {"match after others", {text, stream, hdrop}, Format(CF_HDROP, TYMED_HGLOBAL), S_OK},
      {"match before others", {hdrop, stream}, Format(CF_HDROP, TYMED_HGLOBAL), S_OK},
      {"hdrop asked as stream", {hdrop}, Format(CF_HDROP, TYMED_ISTREAM), DV_E_TYMED},
      {"last shares the medium", {stream, text}, Format(CF_HDROP, TYMED_HGLOBAL), DV_E_CLIPFORMAT},
      {"last shares no medium", {text, stream}, Format(CF_HDROP, TYMED_HGLOBAL), DV_E_TYMED},
      {"empty", {}, Format(CF_HDROP, TYMED_HGLOBAL), DV_E_TYMED},
      {"no content aspect", {hdrop}, Format(CF_HDROP, TYMED_HGLOBAL, DVASPECT_ICON), DV_E_DVASPECT},
  };
  for (Case& c : cases) {
    // A new object for each case, since formats stored earlier would take part in the answer.
    CIDataObject* data = Holding(c.stored);
    EXPECT_EQ(data->QueryGetData(&c.asked), c.expected) << c.what;
    data->Release();
  }
  CIDataObject* data = Holding({});
  EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);
  data->Release();
}

TEST(DataObject, GetDataCopiesTheStoredBlockAndRefusesOtherFormats) {
  CIDataObject* data = new CIDataObject;
  EXPECT_EQ(data->AddRef(), 1u);  // starts at 0
  FORMATETC f = Format(CF_HDROP, TYMED_HGLOBAL);
  STGMEDIUM given{};
  given.tymed = TYMED_HGLOBAL;
  given.hGlobal = Block("files");
  ASSERT_EQ(data->SetData(&f, &given, FALSE), S_OK);  // a copy is stored; `given` stays ours
  STGMEDIUM out{};
  ASSERT_EQ(data->GetData(&f, &out), S_OK);
  EXPECT_EQ(out.tymed, TYMED_HGLOBAL);
  // A different handle shows that the caller got a block of its own.
  EXPECT_NE(out.hGlobal, given.hGlobal);
  EXPECT_EQ(BlockBytes(out.hGlobal), "files");
  // The medium has no release object, so this frees the copied block and leaves `out` free for the
  // failing calls below.
  ReleaseStgMedium(&out);
  FORMATETC other = Format(CF_TEXT, TYMED_HGLOBAL);
  EXPECT_EQ(data->GetData(&other, &out), DV_E_FORMATETC);
  FORMATETC icon = Format(CF_HDROP, TYMED_HGLOBAL, DVASPECT_ICON);
  // A wrong aspect gives the same general error here as a wrong format, while QueryGetData names
  // the aspect with DV_E_DVASPECT.
  EXPECT_EQ(data->GetData(&icon, &out), DV_E_FORMATETC);
  EXPECT_EQ(data->GetData(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(data->GetDataHere(&f, &out), E_NOTIMPL);
  FORMATETC canon{};
  EXPECT_EQ(data->GetCanonicalFormatEtc(&f, &canon), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&f, nullptr), E_INVALIDARG);
  EXPECT_EQ(data->DAdvise(&f, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->DUnadvise(0), E_NOTIMPL);
  data->Release();
  EXPECT_EQ(BlockBytes(given.hGlobal), "files");  // still whole after the object went
  // SetData was called with FALSE, so freeing this block remains the test's job.
  GlobalFree(given.hGlobal);
}

// Follows the count of the release object: 1 at the start, 2 once GetData has handed out a copy, 1
// after that copy is released, and 0 when the data object goes. That makes two releases in all,
// one for each holder.
TEST(DataObject, AMediumGivenWithReleaseIsReleasedOnce) {
  Releaser releaser;
  {
    CIDataObject* data = new CIDataObject;
    data->AddRef();
    FORMATETC f = Format(CF_HDROP, TYMED_HGLOBAL);
    STGMEDIUM given{};
    given.tymed = TYMED_HGLOBAL;
    given.hGlobal = Block("a");
    // With a release object set, ReleaseStgMedium calls its Release instead of freeing the block,
    // so the test must free both blocks itself.
    given.pUnkForRelease = &releaser;
    ASSERT_EQ(data->SetData(&f, &given, TRUE), S_OK);
    // A copy handed out shares the release object with a reference of its own.
    STGMEDIUM out{};
    ASSERT_EQ(data->GetData(&f, &out), S_OK);
    EXPECT_EQ(releaser.refs, 2);
    // The handle is saved first because ReleaseStgMedium clears the medium.
    HGLOBAL copy = out.hGlobal;
    ReleaseStgMedium(&out);
    EXPECT_EQ(releaser.releases, 1);
    GlobalFree(copy);
    data->Release();
    GlobalFree(given.hGlobal);  // the release object owns the block, not the data object
  }
  EXPECT_EQ(releaser.releases, 2);
  EXPECT_EQ(releaser.refs, 0);
}

TEST(DataObject, EnumeratesTheStoredFormatsInOrder) {
  CIDataObject* data = Holding({Format(CF_HDROP, TYMED_HGLOBAL), Format(CF_TEXT, TYMED_HGLOBAL)});
  IEnumFORMATETC* e = nullptr;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &e), E_NOTIMPL);
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, nullptr), E_POINTER);
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &e), S_OK);
  FORMATETC got[3]{};
  // A start value that cannot be a right answer shows that Next writes the count.
  ULONG fetched = 9;
  // Three records are asked for and two exist, so both are delivered and S_FALSE reports the
  // shortfall.
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].cfFormat, CF_HDROP);
  EXPECT_EQ(got[1].cfFormat, CF_TEXT);
  // The enumerator arrives with one reference already taken for the caller, so a single Release
  // ends it.
  EXPECT_EQ(e->Release(), 0u);
  data->Release();
}

// Next gives S_OK only when it delivers the full, nonzero count. From cursor 1 of three records, a
// request for five copies two and returns S_FALSE. The fetched pointer may be null for a single
// record, but a request for two is then refused.
TEST(EnumFormatEtc, NextSkipResetAndCloneFollowTheCursor) {
  std::vector<FORMATETC> three = {Format(1, 1), Format(2, 1), Format(3, 1)};
  struct NextCase {
    const char* what;
    size_t cursor;
    ULONG count;
    bool records, fetched;
    HRESULT expected;
    ULONG expectedFetched;
  } nexts[] = {
      {"one", 0, 1, true, true, S_OK, 1},
      {"all", 0, 3, true, true, S_OK, 3},
      {"more than left", 1, 5, true, true, S_FALSE, 2},
      {"count 0", 0, 0, true, true, S_FALSE, 0},
      {"no records", 0, 1, false, true, S_FALSE, 0},
      {"at the end", 3, 1, true, true, S_FALSE, 0},
      {"null fetched, count 1", 0, 1, true, false, S_OK, 0},
      {"null fetched, count 2", 0, 2, true, false, S_FALSE, 0},
  };
  for (const NextCase& c : nexts) {
    auto* e = new CEnumFormatEtc(three, c.cursor);
    e->AddRef();
    // Five slots match the largest count in the table.
    FORMATETC got[5]{};
    ULONG fetched = 77;
    EXPECT_EQ(e->Next(c.count, c.records ? got : nullptr, c.fetched ? &fetched : nullptr), c.expected) << c.what;
    if (c.fetched) {
      EXPECT_EQ(fetched, c.expectedFetched) << c.what;
    }
    if (c.expected == S_OK) {
      EXPECT_EQ(got[0].cfFormat, three[c.cursor].cfFormat) << c.what;
    }
    e->Release();
  }
  // Skip succeeds only if the cursor still lands on a record; otherwise it stays put. From 0,
  // skipping 2 lands on the record 3, but skipping 3 would reach the end, so the next record is
  // still 1. At the end even a skip of 0 gives S_FALSE.
  struct SkipCase {
    size_t cursor;
    ULONG count;
    HRESULT expected;
    CLIPFORMAT next;  // the record Next gives afterwards, 0 for none
  } skips[] = {
      {0, 1, S_OK, 2}, {0, 2, S_OK, 3}, {0, 3, S_FALSE, 1}, {1, 2, S_FALSE, 2}, {0, 9, S_FALSE, 1}, {3, 0, S_FALSE, 0},
  };
  for (const SkipCase& c : skips) {
    auto* e = new CEnumFormatEtc(three, c.cursor);
    e->AddRef();
    EXPECT_EQ(e->Skip(c.count), c.expected) << c.cursor << "+" << c.count;
    FORMATETC got{};
    ULONG fetched = 0;
    e->Next(1, &got, &fetched);
    // When nothing was fetched, `got` holds no record, so 0 is compared instead.
    EXPECT_EQ(fetched ? got.cfFormat : 0, c.next) << c.cursor << "+" << c.count;
    e->Release();
  }
  auto* e = new CEnumFormatEtc(three);
  e->AddRef();
  // The clone is made after this step and starts at the same place, so it gives 2. Resetting the
  // original takes only that one back to 1.
  ASSERT_EQ(e->Skip(1), S_OK);
  IEnumFORMATETC* clone = nullptr;
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  ASSERT_EQ(e->Clone(&clone), S_OK);
  FORMATETC got{};
  ULONG fetched = 0;
  EXPECT_EQ(clone->Next(1, &got, &fetched), S_OK);
  EXPECT_EQ(got.cfFormat, 2);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(1, &got, &fetched), S_OK);
  EXPECT_EQ(got.cfFormat, 1);
  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(e->Release(), 0u);
}

// Escape wins over the buttons. Otherwise the drag goes on while the left or right button is held
// and drops when neither is; modifier keys alone do not keep it alive.
TEST(DropSource, EscapeCancelsAndReleasedButtonsDrop) {
  struct Case {
    BOOL escape;
    DWORD keys;
    HRESULT expected;
    bool dropped;
  } cases[] = {
      {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL, false},
      {FALSE, MK_LBUTTON, S_OK, false},
      {FALSE, MK_RBUTTON | MK_SHIFT, S_OK, false},
      {FALSE, MK_CONTROL, DRAGDROP_S_DROP, true},
      {FALSE, 0, DRAGDROP_S_DROP, true},
  };
  for (const Case& c : cases) {
    // A new source for each case keeps one case's Dropped result out of the next.
    auto* source = new CIDropSource;
    source->AddRef();
    EXPECT_EQ(source->QueryContinueDrag(c.escape, c.keys), c.expected) << c.keys;
    EXPECT_EQ(source->Dropped(), c.dropped) << c.keys;
    EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
    source->Release();
  }
}

// Records what the list's drop operation received.
struct DropRecorder final : FileListDrop {
  std::vector<std::u16string> files;
  int drops = 0;
  void DropFiles(HGLOBAL block) override {
    ++drops;
    auto drop = reinterpret_cast<HDROP>(block);
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      // The first call returns the length without the terminator, so one more unit is reserved for
      // it and the resize then cuts it off. For "/tmp/one" the buffer has 9 units and the name
      // ends with 8.
      std::u16string name(DragQueryFileW(drop, i, nullptr, 0) + 1, u'\0');
      name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
      files.push_back(name);
    }
  }
};

// The data object owns the block after SetData, and the caller owns the one reference returned.
CIDataObject* FileList(const std::vector<std::u16string>& paths) {
  auto* data = new CIDataObject;
  data->AddRef();
  FORMATETC f = Format(CF_HDROP, TYMED_HGLOBAL);
  STGMEDIUM m{};
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = Block(plvui::MakeDropFilesBlock(paths, true));
  EXPECT_EQ(data->SetData(&f, &m, TRUE), S_OK);
  return data;
}

// With no modifier the target takes the first allowed of copy, move and link. Ctrl insists on
// copy, Shift on move, and both together on link. If the source forbids that one, the effect is
// none, with no fallback: Shift over a copy-only source gives none.
TEST(DropTarget, EffectFollowsKeysAndWhatTheSourceAllows) {
  constexpr DWORD C = DROPEFFECT_COPY, M = DROPEFFECT_MOVE, L = DROPEFFECT_LINK, N = DROPEFFECT_NONE;
  const DWORD ctrl = static_cast<DWORD>(MK_CONTROL), shift = static_cast<DWORD>(MK_SHIFT);
  struct Case {
    DWORD keys, allowed, expected;
  } cases[] = {
      {0, C | M | L, C}, {0, M | L, M}, {0, L, L}, {0, M, M}, {0, N, N},
      {ctrl, C | M | L, C}, {ctrl, M, N},
      {shift, C | M, M}, {shift, C, N},
      {ctrl | shift, C | M | L, L}, {ctrl | shift, C, N},
  };
  DropRecorder recorder;
  auto* target = new CListViewDropTarget(nullptr, &recorder);
  EXPECT_EQ(target->AddRef(), 1u);
  CIDataObject* files = FileList({u"/tmp/a"});
  for (const Case& c : cases) {
    // The effect value goes in as what the source allows and comes out as the choice, so it must
    // be set again before each call.
    DWORD effect = c.allowed;
    ASSERT_EQ(target->DragEnter(files, c.keys | static_cast<DWORD>(MK_LBUTTON), POINTL{1, 1}, &effect), S_OK);
    EXPECT_EQ(effect, c.expected) << "keys " << c.keys << " allowed " << c.allowed;
    effect = c.allowed;
    // QueryDrop works on the format matched by the DragEnter above and returns whether any effect
    // is left.
    EXPECT_EQ(target->QueryDrop(c.keys, &effect), c.expected != N);
    EXPECT_EQ(effect, c.expected);
  }
  // Data without a file list is refused whatever the keys.
  CIDataObject* text = Holding({Format(CF_TEXT, TYMED_HGLOBAL)});
  DWORD effect = C | M | L;
  target->DragEnter(text, 0, POINTL{0, 0}, &effect);
  EXPECT_EQ(effect, N);
  effect = C;
  // A refused drop still returns S_OK; only the effect and the untouched recorder show the
  // refusal.
  EXPECT_EQ(target->Drop(text, 0, POINTL{0, 0}, &effect), S_OK);
  EXPECT_EQ(recorder.drops, 0);
  // After a leave nothing is allowed until the next enter.
  effect = C;
  target->DragEnter(files, 0, POINTL{0, 0}, &effect);
  target->DragLeave();
  // Set back to copy so that the none below can only come from DragOver.
  effect = C;
  target->DragOver(0, POINTL{0, 0}, &effect);
  EXPECT_EQ(effect, N);
  EXPECT_EQ(target->DragEnter(nullptr, 0, POINTL{0, 0}, &effect), E_INVALIDARG);
  text->Release();
  files->Release();
  target->Release();
}

TEST(DropTarget, DropHandsTheFilesOverAndTellsTheSourceNone) {
  DropRecorder recorder;
  auto* target = new CListViewDropTarget(nullptr, &recorder);
  target->AddRef();
  CIDataObject* files = FileList({u"/tmp/one", u"/tmp/tw\u00f6"});
  // A move-only source: the drag shows a move, the drop reports nothing done.
  DWORD effect = DROPEFFECT_MOVE;
  target->DragEnter(files, MK_LBUTTON, POINTL{3, 4}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  effect = DROPEFFECT_MOVE;
  // The keys are 0 because the mouse button is already up when a drop happens.
  ASSERT_EQ(target->Drop(files, 0, POINTL{3, 4}, &effect), S_OK);
  // A source that is told "move" commonly deletes its originals, so none keeps it from touching
  // files that the list handles itself.
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(recorder.drops, 1);
  EXPECT_EQ(recorder.files, (std::vector<std::u16string>{u"/tmp/one", u"/tmp/tw\u00f6"}));
  // A drop that the keys refuse never reaches the list.
  effect = DROPEFFECT_COPY;
  target->DragEnter(files, MK_LBUTTON, POINTL{3, 4}, &effect);
  effect = DROPEFFECT_COPY;
  // Shift asks for a move, which this copy-only source does not allow.
  target->Drop(files, static_cast<DWORD>(MK_SHIFT), POINTL{3, 4}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(recorder.drops, 1);
  // Without an enter first there is no matched format.
  effect = DROPEFFECT_COPY;
  // The refused drop before this has already cleared the match, so a second drop finds nothing to
  // use.
  target->Drop(files, 0, POINTL{3, 4}, &effect);
  EXPECT_EQ(recorder.drops, 1);
  files->Release();
  target->Release();
}

}  // namespace
