#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/core/MyStream.h"
#include "studio/properties/PropertyFile.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

std::string Bytes(IQBPropertySet* set, const char* name, uint32_t index = 0) {
  int32_t type = 0;
  uint32_t length = 0;
  if (FAILED(set->GetProp(&type, index, AtomFromName(name), nullptr, &length))) return "<none>";
  std::string out(length, '\0');
  set->GetProp(&type, index, AtomFromName(name), out.data(), &length);
  out.resize(length);
  return out;
}

TEST(PropertyFile, LoadsTheEntryAndStoresItBackOnFlushAndAtTheEnd) {
  SetRef set;
  ASSERT_EQ(set->SetProp(QBATOM_DATA, 2, AtomFromName("ICONDATA"), "abc", 3), S_OK);
  {
    PropertyFile f(set.get(), "ICONDATA", 2, 0);
    ASSERT_EQ(f.Status(), 0);
    EXPECT_EQ(f.GetValueType(), QBATOM_DATA);
    const std::string name = Utf16ToUtf8(f.GetName());
    EXPECT_EQ(name.rfind("props://", 0), 0u);
    EXPECT_NE(name.find(".ICONDATA[2]"), std::string::npos);
    EXPECT_EQ(f.GetSize(), 3);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(f.Flush(), 0);  // nothing to store
    // The read stopped at position 3, the end of the entry, so these bytes are appended: "abc"
    // becomes "abcdef". The set keeps "abc" until the flush.
    EXPECT_EQ(f.Write("def", 3), 3);
    EXPECT_EQ(Bytes(set.get(), "ICONDATA", 2), "abc");
    EXPECT_EQ(f.Flush(), 0);
    EXPECT_EQ(Bytes(set.get(), "ICONDATA", 2), "abcdef");
    // No flush follows this cut to one byte, so only the destructor can bring "a" into the set.
    EXPECT_EQ(f.SetSize(1), 0);
  }
  EXPECT_EQ(Bytes(set.get(), "ICONDATA", 2), "a");  // flushed by the destructor
}

TEST(PropertyFile, MissingEntries) {
  SetRef set;
  PropertyFile readOnly(set.get(), "THUMB", 0, FILE_MODE_READONLY);
  EXPECT_EQ(readOnly.Status(), -1);
  EXPECT_EQ(Bytes(set.get(), "THUMB"), "<none>");  // nothing created
  {
    PropertyFile created(set.get(), "THUMB", 0, 0);
    EXPECT_EQ(created.Status(), 0);
    // Without the read-only mode the constructor itself creates the entry, empty, before anything
    // is written.
    EXPECT_EQ(Bytes(set.get(), "THUMB"), "");
    EXPECT_EQ(created.Write("xyz", 3), 3);
  }
  EXPECT_EQ(Bytes(set.get(), "THUMB"), "xyz");
  PropertyFile bad(set.get(), "not a name!", 0, 0);
  EXPECT_EQ(bad.Status(), -1);
  PropertyFile none(nullptr, "THUMB", 0, 0);
  EXPECT_EQ(none.Status(), -1);
}

TEST(PropertyFile, OpensAgainByNameOnlyWhileBound) {
  SetRef set;
  ASSERT_EQ(set->SetProp(QBATOM_DATA, 0, AtomFromName("PAYLOAD"), "12345", 5), S_OK);
  std::u16string name;
  {
    PropertyFile bound(set.get(), "PAYLOAD", 0, FILE_MODE_READONLY);
    ASSERT_EQ(bound.Status(), 0);
    name = bound.GetName();
    IStream* stream = nullptr;
    // The name resolves because bound is still alive, and the second stream may write although
    // bound was opened read-only.
    ASSERT_EQ(OpenStreamOnFile(name.c_str(), STGM_WRITE, &stream), S_OK);
    ULARGE_INTEGER pos;
    LARGE_INTEGER end;
    end.QuadPart = 0;
    stream->Seek(end, STREAM_SEEK_END, &pos);
    EXPECT_EQ(pos.QuadPart, 5u);
    ULONG n = 0;
    EXPECT_EQ(stream->Write("6", 1, &n), S_OK);
    EXPECT_EQ(stream->Commit(0), S_OK);
    stream->Release();
    EXPECT_EQ(Bytes(set.get(), "PAYLOAD"), "123456");
  }
  // No live property file holds the set now: its address is not trusted.
  std::unique_ptr<File> again(File::Open(name.c_str(), FILE_MODE_READONLY));
  EXPECT_EQ(again->Status(), -1);
  // In turn: no such set, nothing after the scheme, no index, an index that is no number, and one
  // above the 32-bit limit of 4294967295.
  const char16_t* forged[] = {u"props://DEADBEEF.PAYLOAD[0]", u"props://", u"props://12.X", u"props://12.X[a]",
                              u"props://12.X[99999999999]"};
  for (const char16_t* n : forged) {
    std::unique_ptr<File> f(File::Open(n, FILE_MODE_READONLY));
    EXPECT_EQ(f->Status(), -1) << Utf16ToUtf8(n);
  }
}

}  // namespace
