// Typed property members: binding with load or store, pinning, following
// other writers, held values, child sets, dotted paths and vectors.
#include <gtest/gtest.h>

#include "studio/properties/Property.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

// Counts the notifications of one kind for one property.
class Counter : public QBPropertyNotification {
 public:
  HRESULT OnPropertyChanged(IQBPropertySet*, QBAtom, uint32_t) override {
    ++changed;
    return 0;
  }
  int changed = 0;
};

TEST(PropertyMember, BindingCreatesOrReadsTheEntry) {
  SetRef s;
  {
    Property<int32_t> member(A("PmCount"), 5, s.get());
    EXPECT_TRUE(member.IsPinned());
    EXPECT_EQ(GetInt(s.get(), "PmCount"), 5);
    int32_t type = 0;
    uint32_t length = 0;
    // A null buffer asks for type and length only. The type follows from the member's C++ type,
    // here int32_t.
    ASSERT_EQ(s->GetProp(&type, 0, A("PmCount"), nullptr, &length), 0);
    EXPECT_EQ(type, QBATOM_INT32);
  }
  ASSERT_EQ(SetInt(s.get(), "PmExisting", 7), 0);
  Counter counter;
  ASSERT_EQ(s->AddNotification(&counter, 0, A("PmExisting"), 0), 0);
  {
    Property<int32_t> member(A("PmExisting"), 5, s.get());
    EXPECT_EQ(member.Value(), 7);
    EXPECT_EQ(counter.changed, 0);  // the set's value wins and nothing is written

    member = 9;  // in place, announced once
    EXPECT_EQ(GetInt(s.get(), "PmExisting"), 9);
    EXPECT_EQ(counter.changed, 1);
    ASSERT_EQ(SetInt(s.get(), "PmExisting", 11), 0);  // another writer: seen through the pin
    EXPECT_EQ(member.Value(), 11);
  }
  // The counter is a local that is destroyed before s, so its registration has to end while both
  // still exist.
  s->RemoveNotification(&counter, A("PmExisting"), 0);
  EXPECT_EQ(RefCount(s.get()), 1u);  // members and pins gave their references back
}

TEST(PropertyMember, StoringBindWritesTheMembersValue) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "PmStore", 7), 0);
  // With no set given, 3 stays in the member's own storage until Bind. The false there means store
  // rather than load, so 3 replaces the 7 in the set.
  Property<int32_t> member(A("PmStore"), 3, nullptr);
  ASSERT_EQ(member.Bind(s.get(), false), 0);
  EXPECT_EQ(GetInt(s.get(), "PmStore"), 3);
}

TEST(PropertyMember, UnbindKeepsOrDropsThePinnedValue) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "PmKeep", 7), 0);
  Property<int32_t> kept(A("PmKeep"), 1, s.get());
  ASSERT_TRUE(kept.IsPinned());
  // True copies the pinned 7 into the member before letting go. False, used further down, leaves
  // the member with the 1 it was constructed with, although the entry still holds 7.
  kept.Unbind(true);
  EXPECT_EQ(kept.Value(), 7);
  Property<int32_t> dropped(A("PmKeep"), 1, s.get());
  dropped.Unbind(false);
  EXPECT_EQ(dropped.Value(), 1);  // its own storage, as before the pin
}

TEST(PropertyMember, AnEntryOfAnotherSizeIsFollowedNotPinned) {
  SetRef s;
  const int16_t shortValue = 4;
  ASSERT_EQ(s->SetProp(QBATOM_INT16, 0, A("PmShort"), &shortValue, 2), 0);
  Property<int32_t> member(A("PmShort"), 0, s.get());
  EXPECT_FALSE(member.IsPinned());  // a 4-byte member never reads past a 2-byte value
  // The 2-byte value is converted into the member's own 4 bytes, not read in place.
  EXPECT_EQ(member.Value(), 4);
  ASSERT_EQ(SetInt(s.get(), "PmShort", 12), 0);  // listening: reloads on change
  EXPECT_EQ(member.Value(), 12);
}

TEST(PropertyMember, HeldValuesFollowOtherWriters) {
  SetRef s;
  // A bool is kept in the set as one of two atoms, not as 0 or 1, so it cannot be pinned as raw
  // memory and the member holds its own converted copy.
  Property<bool> flag(A("PmFlag"), true, s.get());
  EXPECT_EQ(GetInt(s.get(), "PmFlag"), QBATOM_TRUE);
  flag = false;
  EXPECT_EQ(GetInt(s.get(), "PmFlag"), QBATOM_FALSE);
  // 9 is neither of the two atoms, and it must not read as true merely because it is nonzero.
  int32_t odd = 9;
  ASSERT_EQ(s->SetProp(QBATOM_BOOLEAN, 0, A("PmFlag"), &odd, 4), 0);
  EXPECT_FALSE(flag.Value());
  odd = QBATOM_TRUE;
  ASSERT_EQ(s->SetProp(QBATOM_BOOLEAN, 0, A("PmFlag"), &odd, 4), 0);
  EXPECT_TRUE(flag.Value());

  Property<std::u16string> text(A("PmText"), std::u16string(), s.get());
  int32_t type = 0;
  // Starts at 99 so that the 0 checked below must come from the call. An empty string still
  // creates an entry, one with a type and no bytes.
  uint32_t length = 99;
  ASSERT_EQ(s->GetProp(&type, 0, A("PmText"), nullptr, &length), 0);
  EXPECT_EQ(type, QBATOM_WCSTRING);
  EXPECT_EQ(length, 0u);
  std::u16string other = u"from elsewhere";
  // The length is in bytes and leaves out the terminator: 14 characters give 28.
  ASSERT_EQ(s->SetProp(QBATOM_WCSTRING, 0, A("PmText"), other.data(), static_cast<uint32_t>(other.size() * 2)), 0);
  EXPECT_EQ(text.Value(), other);
}

TEST(PropertyMember, ChildSetMembersCreateNewSets) {
  SetRef s;
  Property<IQBPropertySet*> child(A("PmChild"), s.get());
  EXPECT_EQ(child.Value(), nullptr);
  // False creates a child only where there is none, so the second such call keeps first. True
  // replaces whatever is there.
  ASSERT_EQ(child.CreateNew(false), 0);
  // Value() lends the pointer without a reference to give back, while GetChild adds one, which is
  // why each stored is released. After the replacement, first serves only as an address to
  // compare.
  IQBPropertySet* first = child.Value();
  ASSERT_NE(first, nullptr);
  IQBPropertySet* stored = GetChild(s.get(), "PmChild");
  EXPECT_EQ(stored, first);
  stored->Release();
  ASSERT_EQ(child.CreateNew(false), 0);
  EXPECT_EQ(child.Value(), first);
  ASSERT_EQ(child.CreateNew(true), 0);
  EXPECT_NE(child.Value(), first);
  stored = GetChild(s.get(), "PmChild");
  EXPECT_EQ(stored, child.Value());
  stored->Release();
}

TEST(PropertyMember, CopiesBindToTheSameSet) {
  SetRef s;
  SetRef other;
  Property<double> a(A("PmCopy"), 2.5, s.get());
  // The copy binds to the source's set and entry instead of taking a separate value, so the 4.0
  // assigned to a shows up in b.
  Property<double> b(a);
  EXPECT_EQ(b.GetSet(), s.get());
  EXPECT_EQ(b.Value(), 2.5);
  a = 4.0;
  EXPECT_EQ(b.Value(), 4.0);  // both live in the same entry
  // Store writes the value into another set once and leaves the binding alone: a stays pinned, and
  // the SetIndex below still acts on s.
  ASSERT_EQ(a.Store(other.get()), 0);
  double v = 0;
  int32_t type = 0;
  uint32_t length = 8;
  ASSERT_EQ(other->GetProp(&type, 0, A("PmCopy"), &v, &length), 0);
  EXPECT_EQ(v, 4.0);
  EXPECT_TRUE(a.IsPinned());

  // Moves the binding to index 2, which has no value yet. As with Bind, false stores the member's
  // 4.0 there instead of loading.
  ASSERT_EQ(a.SetIndex(2, false), 0);
  ASSERT_EQ(s->GetProp(&type, 2, A("PmCopy"), &v, &length), 0);
  EXPECT_EQ(v, 4.0);
  // Deletes the entry from the set and also unbinds the member.
  ASSERT_EQ(a.RemoveFromSet(), 0);
  EXPECT_EQ(s->GetProp(&type, 2, A("PmCopy"), &v, &length), QBPS_E_NO_VALUE);
  EXPECT_FALSE(a.IsBound());
}

TEST(PropertyMember, DottedPathsFollowAReplacedGroup) {
  SetRef root;
  // Each part before the last names a child set. Binding creates the missing System group and
  // stores RAMMB = 512 inside it, not in root.
  Property<uint64_t, QBDottedAtom> ram(QBDottedAtom("System.RAMMB"), 512, root.get());
  IQBPropertySet* system = GetChild(root.get(), "System");
  ASSERT_NE(system, nullptr);
  uint64_t v = 0;
  int32_t type = 0;
  uint32_t length = 8;
  ASSERT_EQ(system->GetProp(&type, 0, A("RAMMB"), &v, &length), 0);
  EXPECT_EQ(v, 512u);
  system->Release();

  SetRef replacement;
  const uint64_t more = 2048;
  ASSERT_EQ(replacement->SetProp(QBATOM_UINT64, 0, A("RAMMB"), &more, 8), 0);
  // Swapping the group makes the old child set the wrong place to look. The member has to walk the
  // path again, bind to the replacement and load its 2048, not carry the 512 over.
  ASSERT_EQ(SetChild(root.get(), "System", replacement.get()), 0);
  EXPECT_EQ(ram.GetSet(), replacement.get());
  EXPECT_EQ(ram.Value(), 2048u);

  Property<int32_t, QBDottedAtom> missing(QBDottedAtom("Nowhere.Value"), nullptr);
  // Here the last argument forbids creating groups, so the bind fails and must leave no empty
  // Nowhere set behind.
  EXPECT_EQ(missing.Bind(root.get(), true, false), QBPS_E_NO_PROPERTY);
  EXPECT_EQ(GetChild(root.get(), "Nowhere"), nullptr);
}

TEST(PropertyMember, DottedPathsParse) {
  QBDottedAtom path("Group.Sub.Name");
  // The count leaves out the last part, which names the property itself: Group and Sub are groups,
  // Name is not. Atoms ignore case, so GROUP and Group are equal.
  EXPECT_EQ(path.GroupCount(), 2);
  EXPECT_EQ(path.Group(0), A("GROUP"));
  EXPECT_EQ(path.LastAtom(), A("name"));
  EXPECT_EQ(path.JoinedAtom(), A("GROUP.SUB.NAME"));
  QBDottedAtom fromAtom(A("A.B"));
  EXPECT_EQ(fromAtom.GroupCount(), 1);
  QBDottedAtom bad;
  // An empty part and a path of twelve parts are both refused, and after a failed parse the path
  // holds no last atom.
  EXPECT_EQ(bad.Parse("a..b"), QBPS_E_INVALIDARG);
  EXPECT_EQ(bad.Parse("1.2.3.4.5.6.7.8.9.10.11.12"), QBPS_E_INVALIDARG);
  EXPECT_EQ(bad.LastAtom(), 0);
}

TEST(PropertyMember, VectorsAddressEveryIndex) {
  SetRef s;
  PropertyVector<std::u16string> names(A("PmNames"), s.get());
  EXPECT_EQ(names.Count(), 0u);
  // Count() is the first index past the end, so assigning there appends: the first line fills
  // index 0, the second index 1.
  names[names.Count()] = u"first";
  names[names.Count()] = u"second";
  EXPECT_EQ(names.Count(), 2u);
  EXPECT_EQ(names[1].Value(), u"second");

  // In a vector the dots do not lead through child sets as they do in a single dotted Property.
  // The whole text is one property name in s, and the index selects the slot.
  PropertyVector<IQBPropertySet*, QBDottedAtom> devices(QBDottedAtom("DX.SoundDevices"), s.get());
  auto device = devices[0];
  ASSERT_EQ(device.CreateNew(true), 0);
  IQBPropertySet* stored = GetChild(s.get(), "DX.SoundDevices");  // one property of the joined name
  EXPECT_EQ(stored, device.Value());
  if (stored) stored->Release();
  EXPECT_EQ(devices.Count(), 1u);
  // Adding to a vector gives a view of the same property whose start is shifted by that amount.
  EXPECT_EQ((devices + 1).Start(), 1u);

  int32_t seen = 0;
  ASSERT_EQ(SetInt(s.get(), "PmVisit", 41), 0);
  // A lambda without captures converts to a plain function pointer, so the result has to travel
  // through the pointer argument: 41 is read from the set and 42 lands in seen.
  HRESULT (*callback)(int32_t*, const int32_t&) = [](int32_t* out, const int32_t& v) -> HRESULT {
    *out = v + 1;
    return 0;
  };
  EXPECT_EQ(VisitPropertyValue(s.get(), A("PmVisit"), &seen, callback), 0);
  EXPECT_EQ(seen, 42);
}

}  // namespace
