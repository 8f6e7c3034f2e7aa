/*
 * Tests undo and redo of single property writes against a real property set. The fixture gives
 * each test a fresh set and one atom. A test wraps a write in an UndoRedoSetProp and either adds
 * it to an UndoRedoable between Begin and End, or calls Do and Undo on it directly. Most results
 * are read back from the set with GetProp, so they show what the set holds after each step.
 */
#include "studio/properties/UndoSetProp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "studio/properties/PropertySetResults.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

class UndoSetPropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllStatics();
    ASSERT_EQ(CreatePropertySet(&set), S_OK);
    atom = AtomFromName("UNDOTEST.VALUE");
    ASSERT_GT(atom, 0);
  }
  void TearDown() override { set->Release(); }
  // value starts at -999, so a read that writes nothing cannot pass for a stored number.
  int32_t GetInt(uint32_t index, HRESULT* hr = nullptr) {
    int32_t type = 0, value = -999;
    uint32_t length = sizeof value;
    HRESULT r = set->GetProp(&type, index, atom, &value, &length);
    if (hr) *hr = r;
    return value;
  }
  // With a null type pointer GetProp writes the number of slots in the row to n, not a value. A
  // failed call counts as 0.
  uint32_t Slots() {
    uint32_t n = 0, length = 4;
    return SUCCEEDED(set->GetProp(nullptr, 0, atom, &n, &length)) ? n : 0;
  }
  void SetInt(uint32_t index, int32_t v) { ASSERT_EQ(set->SetProp(QBATOM_INT32, index, atom, &v, 4), S_OK); }
  IQBPropertySet* set = nullptr;
  QBAtom atom = 0;
};

TEST_F(UndoSetPropTest, UndoRestoresTheOldValueAndItsType) {
  SetInt(0, 7);
  UndoRedoable mgr;
  const char16_t text[] = u"now a string";
  mgr.Begin(u"change");
  // sizeof counts the terminator: 12 characters and one zero unit make 26 bytes, the length
  // expected back below.
  mgr.Add(new UndoRedoSetProp(set, QBATOM_WCSTRING, 0, atom, text, sizeof text));
  mgr.End();
  int32_t type = 0;
  uint32_t length = 0;
  // A null buffer asks for the type and length only.
  ASSERT_EQ(set->GetProp(&type, 0, atom, nullptr, &length), S_OK);
  EXPECT_EQ(type, QBATOM_WCSTRING);
  EXPECT_EQ(length, sizeof text);
  mgr.Undo();
  ASSERT_EQ(set->GetProp(&type, 0, atom, nullptr, &length), S_OK);
  EXPECT_EQ(type, QBATOM_INT32);
  EXPECT_EQ(GetInt(0), 7);
  mgr.Redo();
  ASSERT_EQ(set->GetProp(&type, 0, atom, nullptr, &length), S_OK);
  EXPECT_EQ(type, QBATOM_WCSTRING);
}

TEST_F(UndoSetPropTest, UndoingWhatCreatedTheEntryRemovesItAgain) {
  UndoRedoable mgr;
  int32_t v = 5;
  // The property did not exist: it goes again.
  mgr.Begin(u"create");
  mgr.Add(new UndoRedoSetProp(set, QBATOM_INT32, 0, atom, &v, 4));
  mgr.End();
  EXPECT_EQ(GetInt(0), 5);
  mgr.Undo();
  HRESULT hr = S_OK;
  GetInt(0, &hr);
  EXPECT_EQ(hr, QBPS_E_NO_PROPERTY);
  // With its only slot gone, the name must go too, not stay behind as an empty row.
  EXPECT_EQ(set->HasEntries(), 0);
  mgr.Redo();
  EXPECT_EQ(GetInt(0), 5);

  // Slots added past the end go; those that were there stay.
  SetInt(1, 11);
  mgr.Begin(u"grow");
  mgr.Add(new UndoRedoSetProp(set, QBATOM_INT32, 4, atom, &v, 4));
  mgr.End();
  EXPECT_EQ(Slots(), 5u);
  mgr.Undo();
  EXPECT_EQ(Slots(), 2u);
  EXPECT_EQ(GetInt(1), 11);

  // An empty slot inside the row is emptied again.
  SetInt(3, 33);  // slot 2 stays empty
  mgr.Begin(u"fill");
  mgr.Add(new UndoRedoSetProp(set, QBATOM_INT32, 2, atom, &v, 4));
  mgr.End();
  EXPECT_EQ(GetInt(2), 5);
  mgr.Undo();
  GetInt(2, &hr);
  // Slot 3 still holds a value, so slot 2 cannot be cut off. It reads as an empty slot, not as a
  // missing property.
  EXPECT_EQ(hr, QBPS_E_NO_VALUE);
  EXPECT_EQ(GetInt(3), 33);
}

TEST_F(UndoSetPropTest, SmallValuesStayInsideTheItemLargeOnesGoToTheHeap) {
  std::vector<uint8_t> big(108, 0xAB), bigger(108, 0xCD);
  ASSERT_EQ(set->SetProp(QBATOM_DATA, 0, atom, big.data(), 108), S_OK);
  // 108 bytes are too many for the item's own storage, while the 4-byte integer further down fits.
  auto* large = new UndoRedoSetProp(set, QBATOM_DATA, 0, atom, bigger.data(), 108);
  EXPECT_FALSE(large->IsNewValueInline());
  ASSERT_EQ(large->Do(), S_OK);
  EXPECT_FALSE(large->IsOldValueInline());
  large->Undo();
  std::vector<uint8_t> back(108);
  int32_t type;
  uint32_t length = 108;
  ASSERT_EQ(set->GetProp(&type, 0, atom, back.data(), &length), S_OK);
  EXPECT_EQ(back, big);
  // These items are driven directly and not given to a manager, so the test releases them itself.
  large->Release();

  SetInt(1, 1);
  int32_t v = 2;
  auto* small = new UndoRedoSetProp(set, QBATOM_INT32, 1, atom, &v, 4);
  ASSERT_EQ(small->Do(), S_OK);
  EXPECT_TRUE(small->IsNewValueInline());
  EXPECT_TRUE(small->IsOldValueInline());
  small->Release();
}

TEST_F(UndoSetPropTest, AFailedWriteIsNotRecorded) {
  ASSERT_EQ(set->SetReadOnly(0, true), S_OK);
  UndoRedoable mgr;
  int32_t v = 1;
  mgr.Begin(u"refused");
  mgr.Add(new UndoRedoSetProp(set, QBATOM_INT32, 0, atom, &v, 4));
  mgr.End();
  // Begin and End both ran, but the refused write leaves nothing to undo.
  EXPECT_FALSE(mgr.CanUndo());
  set->SetReadOnly(0, false);
}

TEST_F(UndoSetPropTest, ChildSetValuesKeepTheirReferencesRight) {
  IQBPropertySet* child = nullptr;
  ASSERT_EQ(CreatePropertySet(&child), S_OK);
  ASSERT_EQ(set->SetProp(QBATOM_PROPERTYSET, 0, atom, &child, sizeof child), S_OK);
  IQBPropertySet* other = nullptr;
  ASSERT_EQ(CreatePropertySet(&other), S_OK);
  {
    // The manager lives in its own block, so it is destroyed before the child's references are
    // counted.
    UndoRedoable mgr;
    mgr.Begin(u"replace child");
    mgr.Add(new UndoRedoSetProp(set, QBATOM_PROPERTYSET, 0, atom, &other, sizeof other));
    mgr.End();
    mgr.Undo();
    IQBPropertySet* now = nullptr;
    int32_t type;
    uint32_t length = sizeof now;
    ASSERT_EQ(set->GetProp(&type, 0, atom, &now, &length), S_OK);
    EXPECT_EQ(now, child);
    // GetProp hands out a child set with a reference of its own.
    now->Release();
  }
  // The set holds one reference of the child, the test one.
  EXPECT_EQ(child->AddRef(), 3u);
  // Two releases drop the reference just added and the test's own. The one left belongs to the set
  // and goes with it in TearDown.
  child->Release();
  child->Release();
  other->Release();
}

}  // namespace
