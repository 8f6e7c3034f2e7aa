// Copies of a content: Duplicate over a copy of the set with the settings
// blocks (of the media-server block only its four copied fields), and clones.
#include <gtest/gtest.h>

#include "studio/show/CloneContent.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Checks the two ways a content makes another from itself: Duplicate gives an independent content
// over a copied property set, CreateClone one that refers back to its source. Contents newly made
// this way are deleted by the caller, and sets from GetPropertySet are released. A camera is the
// exception, since Duplicate hands back the source itself.
TEST(ContentCopies, DuplicateCopiesTheSetAndTheBlocks) {
  HeadlessShowHost host;
  CQBContentStored source(&host, nullptr, 4);
  const std::u16string path = u"/media/a.png";
  source.SetPath(&path, false);
  source.SetKeyer2Enabled(1);
  source.SetMediaSettingsFlag(1);
  IQBPropertySet* set = source.GetPropertySet();
  Write(set, "Rotation", QBATOM_INT32, int32_t{90});
  set->Release();

  CQBContent* copy = nullptr;
  ASSERT_EQ(source.Duplicate(&copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &source);
  EXPECT_EQ(copy->ContentType(), 4);
  EXPECT_EQ(copy->GetFullPath(), u"/media/a.png");
  EXPECT_EQ(copy->Key2Block().Get().Enabled, 1);
  EXPECT_EQ(copy->GetMediaSettingsFlag(), 1);
  IQBPropertySet* copied = copy->GetPropertySet();
  EXPECT_NE(copied, set);
  EXPECT_EQ(ReadAs<int32_t>(copied, "Rotation"), 90);
  // The copy is independent of the source.
  Write(copied, "Rotation", QBATOM_INT32, int32_t{0});
  // Fetched again because the first reference was released; the old pointer served above just to
  // compare addresses.
  set = source.GetPropertySet();
  EXPECT_EQ(ReadAs<int32_t>(set, "Rotation"), 90);
  set->Release();
  copied->Release();
  delete copy;
}

TEST(ContentCopies, WhatDuplicateRefuses) {
  HeadlessShowHost host;
  EXPECT_EQ(CQBContentStored(&host, nullptr, 4).Duplicate(nullptr), E_INVALIDARG);
  for (int32_t type : {29, 22, 24, 13, 99}) {
    CQBContentStored source(&host, nullptr, type);
    // Starts from a non-null value to show that a refusal clears the output rather than leaving it
    // alone.
    CQBContent* copy = reinterpret_cast<CQBContent*>(1);
    EXPECT_EQ(source.Duplicate(&copy), E_FAIL) << type;
    EXPECT_EQ(copy, nullptr) << type;
  }
  CQBContentStored camera(&host, nullptr, 10);
  CQBContent* same = nullptr;
  EXPECT_EQ(camera.Duplicate(&same), 0);
  // No second object exists here, so nothing is deleted.
  EXPECT_EQ(same, &camera);
}

TEST(ContentCopies, ClonesShowTheirSource) {
  HeadlessShowHost host;
  struct Case {
    // Types 10 and 14 are cloned as type 17, while 1 and 4 keep their own type.
    int32_t type, cloneType;
  } cases[] = {{10, 17}, {14, 17}, {1, 1}, {4, 4}};
  for (const Case& c : cases) {
    CQBContentStored source(&host, nullptr, c.type);
    source.SetKeyer2Enabled(1);
    CQBContent* made = nullptr;
    ASSERT_EQ(source.CreateClone(&made), 0);
    auto* clone = dynamic_cast<CQBContentClone*>(made);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->ContentType(), c.cloneType) << c.type;
    EXPECT_EQ(clone->CloneSource(), &source);
    EXPECT_EQ(clone->Key2Block().Get().Enabled, 1);
    // The clone goes before its source, which leaves scope at the end of this pass.
    delete made;
  }
  EXPECT_EQ(CQBContentStored(&host, nullptr, 4).CreateClone(nullptr), E_INVALIDARG);
  EXPECT_EQ(CQBContentStored(&host, nullptr, 4).SetCloneSource(nullptr), E_NOTIMPL);
}

}  // namespace
