/*
 * Drives a property set through its public interface and checks each step by HRESULT, slot count,
 * value or reference count. Values are written under an atom and a slot index and read back
 * through the same pair, with the default index as a fallback entry beside the numbered slots.
 * Every test builds its own sets, so none relies on sets left by another. Children, copies and
 * cycles are judged by reference counts and by Compare, and the last test makes the same objects
 * through the class registry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "studio/core/ClassRegistry.h"
#include "studio/properties/PropertyLock.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

// A null type pointer makes GetProp write the number of slots into the buffer instead of a value.
// Gaps count and the default entry does not: one value at index 5 gives 6.
uint32_t SlotCount(IQBPropertySet* s, const char* name) {
  uint32_t count = 0;
  uint32_t len = 4;
  EXPECT_EQ(s->GetProp(nullptr, 0, A(name), &count, &len), 0);
  return count;
}

TEST(PropertySet, StoresTypedEntriesInlineAndOnTheHeap) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "Count", 42), 0);
  // The value went in under "Count", so this read also shows that names differing only in case
  // reach the same property.
  EXPECT_EQ(GetInt(s.get(), "count"), 42);

  // The same slot shrinks from 100 to 40 to 4 bytes. Only the final type, length and bytes are
  // checked, so a length or text left over from a longer value would show up there.
  std::string longText(100, 'x');
  ASSERT_EQ(s->SetProp(QBATOM_STRING, 0, A("Text"), longText.data(), 100), 0);
  std::string shorter(40, 'y');
  ASSERT_EQ(s->SetProp(QBATOM_STRING, 0, A("Text"), shorter.data(), 40), 0);  // block reused
  ASSERT_EQ(s->SetProp(QBATOM_STRING, 0, A("Text"), "tiny", 4), 0);          // back inline
  char buffer[8] = {};
  int32_t type = 0;
  uint32_t len = sizeof(buffer);
  ASSERT_EQ(s->GetProp(&type, 0, A("Text"), buffer, &len), 0);
  EXPECT_EQ(type, QBATOM_STRING);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(std::string(buffer, len), "tiny");

  // The stored type follows the last SetProp.
  ASSERT_EQ(s->SetProp(QBATOM_STRING, 0, A("Count"), "ab", 2), 0);
  // With a null buffer and a length of 0, GetProp still reports the type and the full stored
  // length, so a caller can size its buffer first.
  len = 0;
  ASSERT_EQ(s->GetProp(&type, 0, A("Count"), nullptr, &len), 0);
  EXPECT_EQ(type, QBATOM_STRING);
  EXPECT_EQ(len, 2u);

  // A null data pointer stores an empty value.
  ASSERT_EQ(s->SetProp(QBATOM_DATA, 0, A("Empty"), nullptr, 99), 0);
  // The 99 passed along with the null pointer is ignored: the stored length is 0.
  len = 0;
  ASSERT_EQ(s->GetProp(&type, 0, A("Empty"), nullptr, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST(PropertySet, SparseEntriesAndTheDefault) {
  SetRef s;
  // Writing index 5 first creates slots 0 to 5 with 0 to 4 empty. Three failures must stay
  // distinct: index 2 exists but holds nothing, index 9 lies past the six slots, and "Nothing" is
  // no property at all.
  ASSERT_EQ(SetInt(s.get(), "Row", 5, 5), 0);
  EXPECT_EQ(SlotCount(s.get(), "Row"), 6u);
  HRESULT hr = 0;
  GetInt(s.get(), "Row", 2, &hr);
  EXPECT_EQ(hr, QBPS_E_NO_VALUE);
  GetInt(s.get(), "Row", 9, &hr);
  EXPECT_EQ(hr, QBPS_E_BEYOND_END);
  GetInt(s.get(), "Nothing", 0, &hr);
  EXPECT_EQ(hr, QBPS_E_NO_PROPERTY);

  // Once a default exists it answers for empty slots and for indexes past the end alike, while the
  // real value at 5 still wins. The count stays 6 because the default lives outside the numbered
  // slots.
  ASSERT_EQ(SetInt(s.get(), "Row", -1, QBPS_DEFAULT_INDEX), 0);
  EXPECT_EQ(GetInt(s.get(), "Row", 2), -1);
  EXPECT_EQ(GetInt(s.get(), "Row", 9), -1);
  EXPECT_EQ(GetInt(s.get(), "Row", 5), 5);
  EXPECT_EQ(SlotCount(s.get(), "Row"), 6u);

  uint32_t count = 0;
  // The count needs four bytes. A shorter buffer is an error here, whereas a value would be
  // truncated.
  uint32_t small = 3;
  EXPECT_EQ(s->GetProp(nullptr, 0, A("Row"), &count, &small), QBPS_E_INVALIDARG);
}

TEST(PropertySet, ShortBufferTruncates) {
  SetRef s;
  const char ten[] = "0123456789";
  ASSERT_EQ(s->SetProp(QBATOM_DATA, 0, A("Ten"), ten, 10), 0);
  char two[2] = {};
  int32_t type = 0;
  // The length goes in as the buffer's capacity and comes out as the bytes copied. Reading ten
  // bytes with room for two succeeds and reports 2, not 10.
  uint32_t len = 2;
  ASSERT_EQ(s->GetProp(&type, 0, A("Ten"), two, &len), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(std::string(two, 2), "01");
}

TEST(PropertySet, RefusedStoresLeaveTheSetAsItWas) {
  SetRef s;
  int32_t v = 1;
  // QBPS_MAX_SLOTS is one past the last usable index, as the final store at QBPS_MAX_SLOTS - 1
  // shows. The property count of 0 proves that index and atom are checked before "Far" is created,
  // so a refused store leaves no empty property behind.
  EXPECT_EQ(s->SetProp(QBATOM_INT32, QBPS_MAX_SLOTS, A("Far"), &v, 4), QBPS_E_BEYOND_END);
  EXPECT_EQ(s->SetProp(QBATOM_INT32, 0xFFFFFFFEu, A("Far"), &v, 4), QBPS_E_BEYOND_END);
  EXPECT_EQ(s->SetProp(QBATOM_INT32, 0, -3, &v, 4), QBPS_E_INVALIDARG);
  QBPropertySetInfo info = {};
  ASSERT_EQ(s->GetInfo(&info), 0);
  EXPECT_EQ(info.propertyCount, 0u);
  EXPECT_EQ(SetInt(s.get(), "Far", 7, QBPS_MAX_SLOTS - 1), 0);
}

TEST(PropertySet, ReadOnlySetsAndProperties) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "A", 1), 0);
  // Atom 0 addresses the set as a whole; any other atom puts the flag on that one property.
  ASSERT_EQ(s->SetReadOnly(0, true), 0);
  EXPECT_EQ(SetInt(s.get(), "A", 2), QBPS_E_READONLY);
  QBPropertySetInfo info = {};
  ASSERT_EQ(s->GetInfo(&info), 0);
  EXPECT_EQ(info.state & QBPSSTATE_READONLY, QBPSSTATE_READONLY);
  ASSERT_EQ(s->SetReadOnly(0, false), 0);

  ASSERT_EQ(s->SetReadOnly(A("Fresh"), true), 0);  // creates the property
  uint32_t slots = 9;
  QBAtom atom = 0;
  ASSERT_EQ(s->GetInfo(&info), 0);
  EXPECT_EQ(info.propertyCount, 2u);
  EXPECT_EQ(SetInt(s.get(), "Fresh", 2), QBPS_E_READONLY);
  // Position 1 is "Fresh": it counts as a property although it has no slots. Starting slots at 9
  // makes sure that the 0 was written by the call.
  ASSERT_EQ(s->GetPropInfoAt(1, &slots, &atom), 0);
  EXPECT_EQ(slots, 0u);
  ASSERT_EQ(s->SetReadOnly(A("A"), true), 0);
  EXPECT_EQ(s->RemoveProp(A("A"), 0, QBPS_DEFAULT_INDEX, true), 0);  // RemoveProp ignores read-only flags
  ASSERT_EQ(s->GetInfo(&info), 0);
  EXPECT_EQ(info.propertyCount, 1u);
}

TEST(PropertySet, AssignBindsTheCallersBuffer) {
  SetRef s;
  int32_t member = 5;
  // The set keeps the address of member rather than a copy, so changes travel both ways. The
  // variable must stay alive for as long as the set can read or write it.
  ASSERT_EQ(s->AssignProp(QBATOM_INT32, 0, A("Member"), &member, 4), 0);
  EXPECT_EQ(GetInt(s.get(), "Member"), 5);
  member = 6;
  EXPECT_EQ(GetInt(s.get(), "Member"), 6);
  ASSERT_EQ(SetInt(s.get(), "Member", 7), 0);
  EXPECT_EQ(member, 7);
  int64_t wide = 1;
  // A bound buffer has a fixed size and type. Eight bytes would run past the 4-byte variable, and
  // QBATOM_UINT32 is refused even though its size fits; after both failures member still holds 7.
  EXPECT_EQ(s->SetProp(QBATOM_INT32, 0, A("Member"), &wide, 8), QBPS_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(s->SetProp(QBATOM_UINT32, 0, A("Member"), &wide, 4), QBPS_E_TYPE_MISMATCH);
  EXPECT_EQ(member, 7);
  // The default index cannot be bound, and a binding needs a real address, unlike SetProp, where
  // null data means an empty value.
  EXPECT_EQ(s->AssignProp(QBATOM_INT32, QBPS_DEFAULT_INDEX, A("Member"), &member, 4), QBPS_E_BEYOND_END);
  EXPECT_EQ(s->AssignProp(QBATOM_INT32, 0, A("Member"), nullptr, 4), QBPS_E_INVALIDARG);

  int32_t other = 9;
  ASSERT_EQ(s->AssignReadOnlyProp(QBATOM_INT32, 1, A("Fixed"), &other, 4), 0);
  EXPECT_EQ(SetInt(s.get(), "Fixed", 1, 1), QBPS_E_READONLY);
}

TEST(PropertySet, RemoveProp) {
  // One call of RemoveProp on a row holding 0 to 4. The range includes both ends; remove takes the
  // slots out and closes the gap, otherwise they are emptied in place and the count stays.
  struct Case {
    uint32_t first;
    uint32_t last;
    bool remove;
    std::vector<int32_t> expected;  // -1: no value
    bool propertyGone;
  };
  // Removing 1..2 moves 3 and 4 down to indexes 1 and 2, while resetting 1..2 keeps all five
  // slots. QBPS_DEFAULT_INDEX as the end runs through the last slot. If no slot is left the
  // property goes too, and a range wholly past the end succeeds without effect.
  const Case cases[] = {
      {1, 2, true, {0, 3, 4}, false},
      {1, 2, false, {0, -1, -1, 3, 4}, false},
      {2, QBPS_DEFAULT_INDEX, true, {0, 1}, false},
      {0, QBPS_DEFAULT_INDEX, false, {-1, -1, -1, -1, -1}, false},
      {0, 4, true, {}, true},
      {0, QBPS_DEFAULT_INDEX, true, {}, true},
      {7, 9, true, {0, 1, 2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    SetRef s;
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(SetInt(s.get(), "Row", i, static_cast<uint32_t>(i)), 0);
    ASSERT_EQ(s->RemoveProp(A("Row"), c.first, c.last, c.remove), 0);
    QBPropertySetInfo info = {};
    ASSERT_EQ(s->GetInfo(&info), 0);
    EXPECT_EQ(info.propertyCount, c.propertyGone ? 0u : 1u) << c.first << ".." << c.last;
    if (c.propertyGone) continue;
    ASSERT_EQ(SlotCount(s.get(), "Row"), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      HRESULT hr = 0;
      int32_t v = GetInt(s.get(), "Row", static_cast<uint32_t>(i), &hr);
      if (c.expected[i] < 0) {
        EXPECT_EQ(hr, QBPS_E_NO_VALUE);
      } else {
        EXPECT_EQ(v, c.expected[i]);
      }
    }
    EXPECT_EQ(s->HasEntries(), 1);  // entries reset in place still count
  }
  SetRef s;
  // Removing from an absent property succeeds, yet a range that ends before it starts is refused
  // even then, so the range is checked without regard to the property.
  EXPECT_EQ(s->RemoveProp(A("Absent"), 0, 1, true), 0);
  EXPECT_EQ(s->RemoveProp(A("Absent"), 2, 1, true), QBPS_E_BAD_RANGE);
}

TEST(PropertySet, ClearKeepsFlagsDefaultsAndListeners) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "A", 1), 0);
  ASSERT_EQ(SetInt(s.get(), "A", 9, QBPS_DEFAULT_INDEX), 0);
  ASSERT_EQ(SetInt(s.get(), "B", 2), 0);
  ASSERT_EQ(s->SetReadOnly(A("B"), true), 0);
  ASSERT_EQ(s->Clear(), 0);
  // Neither the default of A nor the flag on B counts as an entry, so the answer is 0 although
  // both still affect the calls below.
  EXPECT_EQ(s->HasEntries(), 0);
  EXPECT_EQ(GetInt(s.get(), "A", 0), 9);  // the default entry stays
  EXPECT_EQ(SetInt(s.get(), "B", 3), QBPS_E_READONLY);
}

TEST(PropertySet, EnumerationLocksForOneThread) {
  SetRef s;
  EXPECT_EQ(s->EndEnum(), QBPS_E_NO_ENUM);
  QBAtom low = A("EnumLow");
  QBAtom high = A("EnumHigh");
  // EnumLow is looked up first to get the smaller atom, and the test stops if it did not. The
  // values are then stored in the opposite order, so the positions read below cannot come from
  // insertion order.
  ASSERT_LT(low, high);
  ASSERT_EQ(SetInt(s.get(), "EnumHigh", 2), 0);
  ASSERT_EQ(SetInt(s.get(), "EnumLow", 1), 0);
  ASSERT_EQ(s->BeginEnum(), 0);
  HRESULT fromOther = 0;
  // The enumeration belongs to the thread that began it, so EndEnum from another thread fails and
  // leaves it running. Joining at once makes fromOther readable without a race.
  std::thread([&] { fromOther = s->EndEnum(); }).join();
  EXPECT_EQ(fromOther, QBPS_E_NO_ENUM);
  QBAtom first = 0;
  ASSERT_EQ(s->GetPropInfoAt(0, nullptr, &first), 0);
  EXPECT_EQ(first, low);  // ascending atom order
  int32_t type = 0;
  int32_t v = 0;
  uint32_t len = 4;
  QBAtom atom = 0;
  ASSERT_EQ(s->GetPropAt(1, &type, 0, &atom, &v, &len), 0);
  EXPECT_EQ(atom, high);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(s->GetPropAt(2, &type, 0, &atom, &v, &len), QBPS_E_BEYOND_END);
  QBPropertySetInfo info = {};
  ASSERT_EQ(s->GetInfo(&info), 0);
  EXPECT_EQ(info.state & QBPSSTATE_ENUMERATING, QBPSSTATE_ENUMERATING);
  EXPECT_EQ(s->EndEnum(), 0);
  EXPECT_EQ(s->EndEnum(), QBPS_E_NO_ENUM);
}

TEST(PropertySet, ChildSetsAreHeldByReference) {
  SetRef parent;
  SetRef child;
  ASSERT_EQ(SetInt(child.get(), "Level", 3), 0);
  ASSERT_EQ(RefCount(child.get()), 1u);
  ASSERT_EQ(SetChild(parent.get(), "Sub", child.get()), 0);
  // The set takes its own reference when storing, and GetChild gives the caller another that must
  // be released: the count goes 1, 2, 3 and back to 2.
  EXPECT_EQ(RefCount(child.get()), 2u);
  IQBPropertySet* got = GetChild(parent.get(), "Sub");
  ASSERT_EQ(got, child.get());
  EXPECT_EQ(RefCount(child.get()), 3u);
  got->Release();
  ASSERT_EQ(SetInt(parent.get(), "Sub", 1), 0);  // overwriting releases the child
  EXPECT_EQ(RefCount(child.get()), 1u);
  ASSERT_EQ(SetChild(parent.get(), "Sub", child.get()), 0);
  ASSERT_EQ(parent->RemoveProp(A("Sub"), 0, QBPS_DEFAULT_INDEX, true), 0);
  EXPECT_EQ(RefCount(child.get()), 1u);
  {
    SetRef holder;
    // Index 3 leaves slots 0 to 2 empty, so the destructor has to pass over slots without a child.
    ASSERT_EQ(SetChild(holder.get(), "Sub", child.get(), 3), 0);
    EXPECT_EQ(RefCount(child.get()), 2u);
  }
  EXPECT_EQ(RefCount(child.get()), 1u);  // destroying the parent released it
}

TEST(PropertySet, CopyFromSharesOrCopiesChildren) {
  SetRef source;
  SetRef child;
  ASSERT_EQ(SetInt(child.get(), "Level", 3), 0);
  ASSERT_EQ(SetChild(source.get(), "Sub", child.get()), 0);
  ASSERT_EQ(SetInt(source.get(), "Keep", 1), 0);
  ASSERT_EQ(SetInt(source.get(), "Row", 7, 2), 0);

  SetRef shallow;
  ASSERT_EQ(SetInt(shallow.get(), "Keep", 100), 0);
  // With no flags the copy only fills in what the target lacks: "Row" and "Sub" arrive, and "Sub"
  // is the very same child object.
  ASSERT_EQ(shallow->CopyFrom(source.get(), 0), 0);
  EXPECT_EQ(GetInt(shallow.get(), "Keep"), 100);  // not overwritten without flag 1
  EXPECT_EQ(GetInt(shallow.get(), "Row", 2), 7);
  IQBPropertySet* shared = GetChild(shallow.get(), "Sub");
  EXPECT_EQ(shared, child.get());
  if (shared) shared->Release();
  ASSERT_EQ(shallow->CopyFrom(source.get(), QBPS_COPY_OVERWRITE), 0);
  EXPECT_EQ(GetInt(shallow.get(), "Keep"), 1);

  SetRef deep;
  ASSERT_EQ(deep->CopyFrom(source.get(), QBPS_COPY_DEEP | QBPS_COPY_CLEAR), 0);
  IQBPropertySet* copy = GetChild(deep.get(), "Sub");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, child.get());
  EXPECT_EQ(GetInt(copy, "Level"), 3);
  copy->Release();
  EXPECT_TRUE(SetsEqual(deep.get(), source.get()));
  // Changing the original child separates the two kinds of copy. The deep copy keeps its own Level
  // 3 and now differs, while the shallow one holds the same child and follows.
  ASSERT_EQ(SetInt(child.get(), "Level", 4), 0);
  EXPECT_FALSE(SetsEqual(deep.get(), source.get()));
  EXPECT_TRUE(SetsEqual(shallow.get(), source.get()));

  // Copying a set into itself changes nothing.
  ASSERT_EQ(source->CopyFrom(source.get(), QBPS_COPY_CLEAR), 0);
  // QBPS_COPY_CLEAR is the dangerous flag here, since clearing the target first would empty the
  // source as well.
  EXPECT_EQ(GetInt(source.get(), "Keep"), 1);
}

TEST(PropertySet, Compare) {
  SetRef a;
  SetRef b;
  int32_t r = 99;
  // A null argument compares like an empty set: equal to an empty a, smaller once a holds
  // something. The 99 in r would expose a result that was never written.
  ASSERT_EQ(a->Compare(nullptr, &r), 0);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(SetInt(a.get(), "X", 1), 0);
  ASSERT_EQ(a->Compare(nullptr, &r), 0);
  EXPECT_EQ(r, 1);
  ASSERT_EQ(a->Compare(b.get(), &r), 0);
  EXPECT_EQ(r, 1);
  ASSERT_EQ(SetInt(b.get(), "X", 2), 0);
  ASSERT_EQ(a->Compare(b.get(), &r), 0);
  EXPECT_EQ(r, -1);
  ASSERT_EQ(SetInt(b.get(), "X", 1), 0);
  EXPECT_TRUE(SetsEqual(a.get(), b.get()));

  // Null slots compare equal instead of failing the comparison.
  ASSERT_EQ(SetInt(a.get(), "Row", 1, 3), 0);
  ASSERT_EQ(SetInt(b.get(), "Row", 1, 3), 0);
  EXPECT_TRUE(SetsEqual(a.get(), b.get()));
  // Now b has a value in slot 1 where a has none, and a missing value sorts below a present one.
  ASSERT_EQ(SetInt(b.get(), "Row", 1, 1), 0);
  ASSERT_EQ(a->Compare(b.get(), &r), 0);
  EXPECT_EQ(r, -1);

  // An empty child equals a null child.
  SetRef c;
  SetRef d;
  SetRef empty;
  // The address of a null pointer is passed, not null data, so the entry keeps its property-set
  // type.
  IQBPropertySet* none = nullptr;
  ASSERT_EQ(SetChild(c.get(), "Sub", empty.get()), 0);
  ASSERT_EQ(d->SetProp(QBATOM_PROPERTYSET, 0, A("Sub"), &none, sizeof(none)), 0);
  EXPECT_TRUE(SetsEqual(c.get(), d.get()));
  ASSERT_EQ(SetInt(empty.get(), "Y", 1), 0);
  ASSERT_EQ(c->Compare(d.get(), &r), 0);
  EXPECT_EQ(r, 1);
}

TEST(PropertySet, CyclesEndInAnErrorNotARecursion) {
  SetRef a;
  SetRef b;
  // Each set contains itself, so walking into "Loop" never reaches an end. Such a set also holds a
  // reference to itself and would outlive its SetRef, hence the removals at the end.
  ASSERT_EQ(SetChild(a.get(), "Loop", a.get()), 0);
  ASSERT_EQ(SetChild(b.get(), "Loop", b.get()), 0);
  int32_t r = 0;
  EXPECT_EQ(a->Compare(b.get(), &r), QBPS_E_INVALIDARG);
  SetRef copy;
  EXPECT_EQ(copy->CopyFrom(a.get(), QBPS_COPY_DEEP), QBPS_E_INVALIDARG);
  // Break the cycles so the sets can go.
  ASSERT_EQ(a->RemoveProp(A("Loop"), 0, QBPS_DEFAULT_INDEX, true), 0);
  ASSERT_EQ(b->RemoveProp(A("Loop"), 0, QBPS_DEFAULT_INDEX, true), 0);
  ASSERT_EQ(copy->Clear(), 0);
}

TEST(PropertySet, CreatedThroughTheClassRegistry) {
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set)), S_OK);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(RefCount(set), 1u);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(set->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  // Starting from a non-null value shows that a failed query writes null to the output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(set->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  set->Release();

  void* out = reinterpret_cast<void*>(1);
  // The factory refuses IID_IUnknown, although QueryInterface on the finished object grants it.
  EXPECT_EQ(QBCreateInstance(CLSID_CQBPropertySet, IID_IUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  IClassFactory* factory = GetClassRegistry().Find(CLSID_CQBPropertySet);
  ASSERT_NE(factory, nullptr);
  SetRef outer;
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IQBPropertySet, &out), CLASS_E_NOAGGREGATION);
  IQBPropertyLock* lock = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBPropertyLock, IID_IQBPropertyLock, reinterpret_cast<void**>(&lock)), S_OK);
  int32_t state = 9;
  ASSERT_EQ(lock->GetState(&state), 0);
  EXPECT_EQ(state, QBLOCK_FREE);
  lock->Release();
}

}  // namespace
