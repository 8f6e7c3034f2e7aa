/*
 * Tests a store that keeps named property sets under one root set, gives typed access to its
 * standard part, and saves and loads its contents as XML or in a binary form. Many checks write
 * through the typed interface and read through the plain property set, or the other way round, to
 * show that both work on the same data. The typed interface is available only after
 * CreateStandard. The store is a single shared instance while anything holds it, so references
 * must be released before a test can get a fresh one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/VDF.h"

#include "tests/common/TempFolder.h"

namespace {

template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  // For calls that return a new reference. p should still be null, because an earlier pointer
  // would be overwritten without a release.
  void** out() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

Ref<IQBVDF> NewStore() {
  Ref<IQBVDF> vdf;
  EXPECT_EQ(QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, vdf.out()), S_OK);
  return vdf;
}

// GetProp reports the length in bytes, hence the division by two. A failed read gives "<missing>",
// which differs from a stored empty string.
std::u16string Text(IQBPropertySet* set, const char* name) {
  int32_t type = 0;
  char16_t buffer[64] = {};
  uint32_t length = sizeof(buffer);
  if (set->GetProp(&type, 0, AtomFromName(name), buffer, &length)) return u"<missing>";
  return std::u16string(buffer, length / 2);
}

// Asks for the length only, so it works for a value of any type and size.
bool Has(IQBPropertySet* set, const char* name) {
  int32_t type = 0;
  uint32_t length = 0;
  return set->GetProp(&type, 0, AtomFromName(name), nullptr, &length) == 0;
}

// The reference that GetProp hands out goes to the Ref, which releases it. p stays null if nothing
// is written.
Ref<IQBPropertySet> Child(IQBPropertySet* set, const char* name) {
  Ref<IQBPropertySet> child;
  int32_t type = 0;
  uint32_t length = sizeof(child.p);
  set->GetProp(&type, 0, AtomFromName(name), &child.p, &length);
  return child;
}

TEST(Vdf, OneInstanceWhileHeldAndANewOneAfterward) {
  Ref<IQBVDF> a = NewStore();
  Ref<IQBVDF> b = NewStore();
  EXPECT_EQ(a.p, b.p);
  Ref<IUnknown> other;
  EXPECT_EQ(QBCreateInstance(CLSID_QBVDF, IID_IQBPropertySet, other.out()), E_NOINTERFACE);
  Ref<IQBVDFStandard> none;
  // The standard part does not exist yet, so its interface is refused.
  EXPECT_EQ(a->QueryInterface(IID_IQBVDFStandard, none.out()), E_NOINTERFACE);
  EXPECT_EQ(a->Reserved(), E_NOTIMPL);
}

TEST(Vdf, StandardPartHoldsEveryFieldWithItsDefault) {
  Ref<IQBVDF> vdf = NewStore();
  ASSERT_EQ(vdf->CreateStandard(), S_OK);
  Ref<IQBPropertySet> root;
  ASSERT_EQ(vdf->GetRootSet(&root.p), S_OK);
  Ref<IQBPropertySet> standard = Child(root.p, "VdfStandard");
  ASSERT_NE(standard.p, nullptr);
  const char* fields[] = {"WEBURL", "URL", "Title", "Author", "Copyright", "Description", "VideoFormat",
                          "VideoCodec", "AudioCodec", "Size", "Duration", "Width", "Height",
                          "VideoFrameRate", "VideoBitrate", "AudioFrameRate", "AudioBitrate", "AspectRatio",
                          "Keywords", "ClosedCaption", "RSSFeedInfo", "Comments", "ID3Tag", "HashID",
                          "Category", "CreationTime", "Application"};
  for (const char* f : fields) EXPECT_TRUE(Has(standard.p, f)) << f;
  EXPECT_EQ(Text(standard.p, "AspectRatio"), u"1:1");
  // The thumbnail has no default and is present only once written.
  EXPECT_FALSE(Has(standard.p, "THUMBNAIL"));

  Ref<IQBVDFStandard> part;
  ASSERT_EQ(vdf->QueryInterface(IID_IQBVDFStandard, part.out()), S_OK);
  const std::u16string title = u"Evening news";
  // More than 32 bits can hold (4294967295), so a size cut to 32 bits would be noticed.
  const uint64_t size = 5000000000ull;
  const uint16_t width = 720;
  part->SetTitle(&title);
  part->SetSize(&size);
  part->SetWidth(&width);
  EXPECT_EQ(Text(standard.p, "Title"), title);
  uint64_t sizeBack = 0;
  part->GetSize(&sizeBack);
  EXPECT_EQ(sizeBack, size);
  int32_t type = 0;
  uint16_t stored = 0;
  // A 2-byte buffer is enough because the width is stored as a 16-bit value.
  uint32_t length = sizeof(stored);
  ASSERT_EQ(standard.p->GetProp(&type, 0, AtomFromName("Width"), &stored, &length), 0);
  EXPECT_EQ(stored, 720);

  Ref<IQBPropertySet> viaPart;
  ASSERT_EQ(part->GetPropertySet(&viaPart.p), S_OK);
  EXPECT_EQ(viaPart.p, standard.p);
}

TEST(Vdf, AspectRatioIsTwoNumbersAroundAColon) {
  Ref<IQBVDF> vdf = NewStore();
  vdf->CreateStandard();
  Ref<IQBVDFStandard> part;
  ASSERT_EQ(vdf->QueryInterface(IID_IQBVDFStandard, part.out()), S_OK);
  const uint16_t x = 16, y = 9;
  part->SetAspectRatio(&x, &y);
  std::u16string text;
  // Both outputs may be null; only the call itself is exercised here.
  part->GetAspectRatio(nullptr, nullptr);
  int16_t gx = 0, gy = 0;
  EXPECT_EQ(part->GetAspectRatio(&gx, &gy), S_OK);
  EXPECT_EQ(gx, 16);
  EXPECT_EQ(gy, 9);
  const std::u16string broken = u"169";
  part->SetAspectRatio(nullptr, nullptr);
  // Written as text through the set, without a colon.
  Ref<IQBPropertySet> set;
  part->GetPropertySet(&set.p);
  // Six bytes are the three characters without a terminator. With no colon to split at, the read
  // below fails.
  set.p->SetProp(QBATOM_WCSTRING, 0, AtomFromName("AspectRatio"), broken.data(), 6);
  EXPECT_EQ(part->GetAspectRatio(&gx, &gy), E_FAIL);

  const std::u16string author = u"me";
  part->SetAuthor(&author);
  const char thumb[] = "jpeg";
  set.p->SetProp(QBATOM_DATA, 0, AtomFromName("THUMBNAIL"), thumb, 4);
  // Clear puts the fields back to their defaults, 1:1 and empty text, and removes the thumbnail,
  // which has none.
  EXPECT_EQ(part->Clear(), S_OK);
  part->GetAspectRatio(&gx, &gy);
  EXPECT_EQ(gx, 1);
  EXPECT_EQ(gy, 1);
  part->GetAuthor(&text);
  EXPECT_EQ(text, u"");
  EXPECT_FALSE(Has(set.p, "THUMBNAIL"));
}

TEST(Vdf, NamedSetsReplaceAndRemove) {
  Ref<IQBVDF> vdf = NewStore();
  Ref<IQBPropertySet> root;
  vdf->GetRootSet(&root.p);
  Ref<IQBPropertySet> first, second;
  EXPECT_EQ(vdf->CreateNamedSet(nullptr, &first.p), E_FAIL);
  EXPECT_EQ(vdf->CreateNamedSet("Plovora", nullptr), E_FAIL);
  ASSERT_EQ(vdf->CreateNamedSet("Plovora", &first.p), S_OK);
  // The same name again makes a new set that takes the old one's place. first still holds the old
  // set, so the two addresses cannot match through reused memory.
  ASSERT_EQ(vdf->CreateNamedSet("Plovora", &second.p), S_OK);
  EXPECT_NE(first.p, second.p);
  EXPECT_EQ(Child(root.p, "Plovora").p, second.p);
  EXPECT_EQ(vdf->RemoveNamedSet("Plovora"), S_OK);
  EXPECT_FALSE(Has(root.p, "Plovora"));
}

class VdfFiles : public plvtest::TempFolderTest {};

TEST_F(VdfFiles, SavesXmlByNameAndLoadsItBackIntoTheStandardPart) {
  // The ending picks the format whatever its case: .XML gives XML, .vdf the binary form.
  std::u16string xmlName = W("store.XML");
  std::u16string binName = W("store.vdf");
  {
    // The store lives in this block so that it is gone before the loads. Otherwise NewStore would
    // return the same instance, title included, and loading would prove nothing.
    Ref<IQBVDF> vdf = NewStore();
    vdf->CreateStandard();
    Ref<IQBVDFStandard> part;
    vdf->QueryInterface(IID_IQBVDFStandard, part.out());
    // &, < and > have to be escaped in XML and come back unchanged.
    const std::u16string title = u"A & B <show>";
    part->SetTitle(&title);
    ASSERT_EQ(vdf->Save(xmlName.c_str()), S_OK);
    ASSERT_EQ(vdf->Save(binName.c_str()), S_OK);
  }
  // The XML form is UTF-16 with its byte-order mark.
  EXPECT_EQ(Get("store.XML").rfind(std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), 0), 0u);
  // rfind with position 0 tests for a prefix. The explicit length is needed because the literal
  // contains zero bytes.
  EXPECT_NE(Get("store.vdf").rfind(std::string("\xFF\xFE<\0", 4), 0), 0u);
  // Needs xmllint on the path; it exits with 0 if the file is well-formed.
  EXPECT_EQ(std::system(("xmllint --noout '" + (dir_ / "store.XML").string() + "'").c_str()), 0);
  for (const std::u16string& name : {xmlName, binName}) {
    Ref<IQBVDF> vdf = NewStore();
    ASSERT_EQ(vdf->Load(name.c_str()), S_OK);
    // Called after Load, so it must keep the loaded title and not reset it to the default.
    vdf->CreateStandard();
    Ref<IQBVDFStandard> part;
    vdf->QueryInterface(IID_IQBVDFStandard, part.out());
    std::u16string title;
    part->GetTitle(&title);
    EXPECT_EQ(title, u"A & B <show>");
  }
  Ref<IQBVDF> vdf = NewStore();
  EXPECT_NE(vdf->Load(W("missing.xml").c_str()), S_OK);
}

}  // namespace
