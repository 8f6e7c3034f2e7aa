// What an effect hands the property editors: its stored parameters, then per
// entry the wipe pictures, the content path and the spline's parameters, and
// for a plain wipe entry the wipe transform and tiling; labels and help
// texts as the host translates them. Also the action's keyed-layer choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "studio/control/SplineFactory.h"
#include "studio/properties/IQBSpline.h"
#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/ShowHost.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// A stored definition record written field by field at its offsets: label 0,
// help 128, hint 640, type 1040, size 1044, flags 1048, text 1052.
std::vector<uint8_t> StoredRecord(const std::u16string& label, int32_t hint, int32_t type, int32_t size) {
  // The buffer starts at zero, so help, flags and caption text read as empty unless a test fills
  // them. The label is cut at 128 bytes, 64 UTF-16 units, and a label of exactly 64 units leaves
  // no room for a terminator.
  std::vector<uint8_t> r(1568, 0);
  std::memcpy(r.data(), label.data(), std::min<size_t>(label.size() * 2, 128));
  std::memcpy(r.data() + 640, &hint, 4);
  std::memcpy(r.data() + 1040, &type, 4);
  std::memcpy(r.data() + 1044, &size, 4);
  return r;
}

// The length passed is in bytes and leaves out the terminator, so "wipe.png" is stored as 16
// bytes. A failing ASSERT here ends only this helper, not the test that called it.
void PutText(IQBPropertySet* set, const char* name, const std::u16string& text) {
  ASSERT_EQ(set->SetProp(QBATOM_WCSTRING, 0, A(name), text.data(), static_cast<uint32_t>(text.size() * 2)), 0);
}

// A set-valued property is passed as the address of the pointer with the pointer's size, not as
// the set itself.
void PutSet(IQBPropertySet* set, const char* name, IQBPropertySet* child, uint32_t index = 0) {
  ASSERT_EQ(set->SetProp(QBATOM_PROPERTYSET, index, A(name), &child, sizeof(child)), 0);
}

// The atom's name as the atom table holds it.
std::u16string AtomName(const char* name) {
  char held[QBATOM_NAME_BUFFER] = {};
  NameFromAtom(A(name), held);
  std::u16string wide;
  // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into a wrong
  // UTF-16 unit.
  for (const char* c = held; *c; ++c) wide.push_back(static_cast<unsigned char>(*c));
  return wide;
}

// Reads a field at any byte offset; copying avoids an int32_t access through a byte pointer.
int32_t Int(const std::array<uint8_t, 1568>& r, size_t offset) {
  int32_t v;
  std::memcpy(&v, r.data() + offset, 4);
  return v;
}

// Builds the stored form of an effect in stored_, from which each test then constructs a
// CQBEffect. The child sets live behind unique_ptr, so the raw pointers AddEntry returns stay
// valid when the vectors grow.
class EffectEditable : public ::testing::Test {
 protected:
  // An entry's spline can be created only once its class is registered; if registration fails, the
  // fatal assertion here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(RegisterSplineFactory(), 0); }

  // An entry on (layer, 1) with the given paths; with `parameters` a spline
  // whose "Parameters" set is that one.
  IQBPropertySet* AddEntry(int32_t index, const std::u16string& wipe, const std::u16string& particles,
                           const std::u16string& userPath, IQBPropertySet* parameters, bool spline) {
    entries_.push_back(std::make_unique<Set>());
    IQBPropertySet* entry = entries_.back()->get();
    // The layer is fixed at 2 and VidNdx follows the index, so three entries get the pairs (2,1),
    // (2,2) and (2,3).
    Write(entry, "FXLayer", QBATOM_INT32, int32_t{2});
    Write(entry, "VidNdx", QBATOM_INT32, int32_t{index + 1});
    // An empty argument leaves the property out altogether instead of storing an empty text.
    if (!wipe.empty()) PutText(entry, "WipeSource", wipe);
    if (!particles.empty()) PutText(entry, "WipeParticleSource", particles);
    if (!userPath.empty()) PutText(entry, "UserPath", userPath);
    if (spline) {
      splines_.push_back(std::make_unique<Set>());
      IQBPropertySet* path = splines_.back()->get();
      // With a null `parameters` the entry still gets a SplinePath, but one that has no
      // "Parameters" property.
      if (parameters) PutSet(path, "Parameters", parameters);
      PutSet(entry, "SplinePath", path);
    }
    // The entries share one atom and differ by index. Each call overwrites the count with index +
    // 1, so calls must run upwards from 0 without gaps.
    PutSet(stored_.get(), "EffectSet", entry, static_cast<uint32_t>(index));
    Write(stored_.get(), "Entries", QBATOM_INT32, index + 1);
    return entry;
  }

  Set stored_;
  std::vector<std::unique_ptr<Set>> entries_;
  std::vector<std::unique_ptr<Set>> splines_;
};

struct Expected {
  // Null where the label is not a fixed text: it is then compared with the atom's name or checked
  // after the loop.
  const char16_t* label;
  const char* atom;
  int32_t type;
  int32_t size;
  int32_t hint;
  uint32_t flags;
  int holder;  // 0 the effect's set, 1-3 the entries' sets, 4 the first spline's parameters
};

// The three entries differ in which properties they store, so the list shows both the order within
// an entry and what each missing property leaves out. The holder check proves that an edit would
// reach the right set, even where two rows share an atom, as the two WipeSource rows do.
TEST_F(EffectEditable, ListsEveryEntrysPropertiesInOrderEachEditingItsOwnSet) {
  HeadlessShowHost host;
  Set parameters;
  const std::vector<uint8_t> speed = StoredRecord(u"Speed", 1, QBATOM_FLOAT32, 4);
  ASSERT_EQ(parameters->SetProp(QBATOM_DATA, 0, A("Speed"), speed.data(), 1568), 0);
  PutSet(stored_.get(), "parameters", parameters.get());
  Write(stored_.get(), "FXId", QBATOM_INT32, int32_t{1100});

  // The spline's parameters: "Spread" has no record; "Angle" a stored one
  // whose label fills its field without a terminator; "Short" an index 2
  // that is no whole record; "Child" a set.
  Set spline;
  Write(spline.get(), "Spread", QBATOM_FLOAT32, 0.5f);
  Write(spline.get(), "Angle", QBATOM_INT32, int32_t{30});
  const std::vector<uint8_t> angle = StoredRecord(std::u16string(64, u'a'), 1, QBATOM_INT32, 4);
  // The record shares the atom of the value it describes and is told apart by index 2.
  ASSERT_EQ(spline->SetProp(QBATOM_DATA, 2, A("Angle"), angle.data(), 1568), 0);
  Write(spline.get(), "Short", QBATOM_INT16, int16_t{3});
  // Only 1000 of the 1568 bytes are stored, so the record is ignored and "Short" is listed like
  // "Spread": labelled by its name, hint 0 and flag 0x10000.
  ASSERT_EQ(spline->SetProp(QBATOM_DATA, 2, A("Short"), angle.data(), 1000), 0);
  Set child;
  PutSet(spline.get(), "Child", child.get());

  IQBPropertySet* first = AddEntry(0, u"wipe.png", u"", u"clip.avi", spline.get(), true);
  IQBPropertySet* second = AddEntry(1, u"bars.png", u"sparks", u"", nullptr, true);
  IQBPropertySet* third = AddEntry(2, u"", u"", u"plain.avi", nullptr, false);

  CQBEffect effect(&host, stored_.get());
  ASSERT_EQ(effect.EntryCount(), 3u);
  ASSERT_NE(effect.Entry(0)->Spline(), nullptr) << "the spline class is registered";
  QBEffectParameterList list;
  effect.GetEditableProperties(&list);

  // The spline's parameters come in the order of their atoms.
  std::vector<std::pair<QBAtom, Expected>> spl = {
      {A("Spread"), {nullptr, "Spread", QBATOM_FLOAT32, 4, 0, 0x10000, 4}},
      {A("Angle"), {nullptr, "Angle", QBATOM_INT32, 4, 1, 0, 4}},
      {A("Short"), {nullptr, "Short", QBATOM_INT16, 2, 0, 0x10000, 4}},
      {A("Child"), {nullptr, "Child", QBATOM_PROPERTYSET, 0, 0, 0x10000, 4}},
  };
  // Sorting by the atoms' run-time values spares the test from assuming which of the four names
  // has the lowest one.
  std::stable_sort(spl.begin(), spl.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Expected> expected = {
      {u"Speed", "Speed", QBATOM_FLOAT32, 4, 1, 0, 0},
      {u"Wipe Pattern", "WipeSource", QBATOM_WCSTRING, 522, 1, 0, 1},
      {u"Content Path", "UserPath", QBATOM_WCSTRING, 522, 1, 0, 1},
  };
  for (const auto& s : spl) expected.push_back(s.second);
  // Transform and tiling are listed with the entry but held by the effect's own set, hence holder
  // 0. The matrix takes 64 bytes, 16 floats of 4.
  expected.push_back({u"Wipe Transform", "WipeTransform", QBATOM_MATRIX44, 64, 1, 0, 0});
  expected.push_back({u"Wipe Tiling", "Count", QBATOM_INT32, 4, 0, 0, 0});
  // The second entry has particle images: no transform or tiling for it.
  expected.push_back({u"Wipe Pattern", "WipeSource", QBATOM_WCSTRING, 522, 1, 0, 2});
  // This entry's spline has no parameter set, so no spline rows follow.
  expected.push_back({u"Particle Images", "WipeParticleSource", QBATOM_WCSTRING, 522, 1, 0, 2});
  // The third stores no spline points (its entry gets an empty spline): its path alone.
  expected.push_back({u"Content Path", "UserPath", QBATOM_WCSTRING, 522, 1, 0, 3});

  IQBPropertySet* splineParameters = nullptr;
  {
    // The expected holder is fetched from the spline the effect built, without assuming that it is
    // the local `spline` set. Both calls hand over a reference: the spline's set is released at
    // once, the parameters after the comparisons.
    IQBPropertySet* splineSet = effect.Entry(0)->Spline()->GetPropertySet();
    ASSERT_NE(splineSet, nullptr);
    int32_t type = 0;
    uint32_t length = sizeof(splineParameters);
    ASSERT_EQ(splineSet->GetProp(&type, 0, A("Parameters"), &splineParameters, &length), 0);
    splineSet->Release();
  }
  // Indexed by Expected::holder, so the order must match the numbers given there.
  const IQBPropertySet* holders[] = {stored_.get(), first, second, third, splineParameters};
  // Fatal on purpose: with differing sizes the loop would index past the end of `expected`.
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i];
    const QBEffectParameter& p = *list[i];
    // "Angle" takes neither branch, having a null label and flags 0; its label is checked after
    // the loop.
    if (e.label) {
      EXPECT_EQ(p.Label(), e.label);
    } else if (e.flags == 0x10000) {
      EXPECT_EQ(p.Label(), AtomName(e.atom)) << "a parameter without a record is labelled by its name";
    }
    EXPECT_EQ(p.Atom(), A(e.atom));
    EXPECT_EQ(p.TypeCode(), e.type);
    EXPECT_EQ(p.ValueSize(), e.size);
    EXPECT_EQ(p.Hint(), e.hint);
    EXPECT_EQ(static_cast<uint32_t>(p.Flags()), e.flags);
    EXPECT_EQ(p.Holder(), holders[e.holder]);
  }
  if (splineParameters) splineParameters->Release();
  // The stored record is taken as it is, its unterminated label within its field.
  const auto angleAt = std::find_if(list.begin(), list.end(), [](const auto& p) { return p->Atom() == A("Angle"); });
  ASSERT_NE(angleAt, list.end());
  EXPECT_EQ((*angleAt)->Label(), std::u16string(64, u'a'));
  EXPECT_EQ(Int((*angleAt)->Record(), 1044), 4);
  // File names carry their filter in the caption text when the pack has one.
  EXPECT_EQ(list[1]->Record()[1052 + 2 * 257], 0) << "the caption text ends inside its field";
}

// The entries fail in two ways: the first stores no spline, the second stores one whose parameter
// set is empty. Each entry reports E_FAIL when it has nothing to add, while the effect's own list
// simply stays empty.
TEST_F(EffectEditable, AnEntryWithoutPathsOrParametersAddsNothingAndANewEffectHasNothing) {
  HeadlessShowHost host;
  AddEntry(0, u"", u"", u"", nullptr, false);
  Set empty;
  AddEntry(1, u"", u"", u"", empty.get(), true);
  CQBEffect effect(&host, stored_.get());
  QBEffectParameterList list;
  effect.GetEditableProperties(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(effect.Entry(1)->GetEditableProperties(&list), E_FAIL) << "a spline without parameters";
  EXPECT_EQ(effect.Entry(0)->GetEditableProperties(&list), E_FAIL);
  CQBEffect fresh(&host);
  fresh.GetEditableProperties(&list);
  EXPECT_TRUE(list.empty());
}

// Answers lookups from a map keyed by the untranslated text. A miss returns E_FAIL and leaves
// `text` untouched, which is how a label without a translation is simulated.
class TranslatingHost : public HeadlessShowHost {
 public:
  HRESULT LookupEffectName(const std::u16string& key, std::u16string* text) override {
    ++asked;
    const auto at = names.find(key);
    if (at == names.end()) return E_FAIL;
    *text = at->second;
    return S_OK;
  }
  std::map<std::u16string, std::u16string> names;
  int asked = 0;
};

TEST_F(EffectEditable, LabelsAndHelpTextsAreTranslatedWithoutChangingTheEffectsRecords) {
  TranslatingHost host;
  Set parameters;
  std::vector<uint8_t> speed = StoredRecord(u"Speed", 1, QBATOM_FLOAT32, 4);
  const std::u16string help = u"How fast";
  // The help text goes straight into its field at byte 128, since StoredRecord leaves that field
  // empty.
  std::memcpy(speed.data() + 128, help.data(), help.size() * 2);
  ASSERT_EQ(parameters->SetProp(QBATOM_DATA, 0, A("Speed"), speed.data(), 1568), 0);
  PutSet(stored_.get(), "parameters", parameters.get());
  Set spline;
  Write(spline.get(), "Spread", QBATOM_FLOAT32, 0.5f);
  AddEntry(0, u"wipe.png", u"", u"", spline.get(), true);
  host.names[u"Speed"] = u"Vitesse";
  host.names[u"How fast"] = u"Rapidit\u00e9";
  // At 80 units this is longer than the 64-unit label field, so 63 units and a terminator must
  // remain.
  host.names[u"Wipe Pattern"] = std::u16string(80, u'M');

  CQBEffect effect(&host, stored_.get());
  QBEffectParameterList list;
  effect.GetEditableProperties(&list);
  // In order: Speed, Wipe Pattern, Spread, Wipe Transform and Wipe Tiling. There is no content
  // path because the entry stores none.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]->Label(), u"Vitesse");
  EXPECT_EQ(list[0]->Help(), u"Rapidit\u00e9");
  EXPECT_EQ(list[0]->Holder(), stored_.get()) << "a translated property edits the same value";
  EXPECT_EQ(list[0]->Atom(), A("Speed"));
  EXPECT_EQ(list[1]->Label(), std::u16string(63, u'M')) << "a long translation ends inside the label field";
  EXPECT_EQ(list[2]->Label(), AtomName("Spread")) << "untranslated labels stay";
  EXPECT_GT(host.asked, 0);
  // The translated list must consist of copies; otherwise "Vitesse" would show up in the effect's
  // own records here.
  ASSERT_EQ(effect.Parameters().size(), 1u);
  EXPECT_EQ(effect.Parameters()[0]->Label(), u"Speed") << "the effect's own record keeps its label";
}

TEST(ActionKeyedLayer, MovesTheKeyedPairAndRecalculatesOnlyOnSuccess) {
  HeadlessShowHost host;
  Set stored;
  Write(stored.get(), "Flags", QBATOM_INT32, int32_t{kEffectOptionallyKeyed});
  for (int32_t i = 0; i < 2; ++i) {
    Set entry;
    Write(entry.get(), "FXLayer", QBATOM_INT32, i + 1);
    Write(entry.get(), "VidNdx", QBATOM_INT32, int32_t{1});
    PutSet(stored.get(), "EffectSet", entry.get(), static_cast<uint32_t>(i));
  }
  Write(stored.get(), "Entries", QBATOM_INT32, int32_t{2});
  CQBAction action(&host);
  action.SetEffect(std::make_unique<CQBEffect>(&host, stored.get()));
  // Starts at -1 so that the 0 expected below can only come from the call.
  int32_t layer = -1;
  ASSERT_EQ(action.GetKeyedLayer(&layer), 0);
  EXPECT_EQ(layer, 0);
  // `recalculations` is the running total since the host was made, not the number caused by the
  // step.
  struct Step {
    int32_t mode;
    HRESULT result;
    int32_t layer;
    int32_t recalculations;
  };
  // Back to unkeyed from either layer leaves (1,1) and (2,1), as the choice reads it.
  const Step steps[] = {{1, 0, 1, 1}, {0, 0, 0, 2}, {2, 0, 2, 3}, {0, 0, 0, 4}, {5, E_FAIL, 0, 4}};
  // The steps build on each other, each starting from the layer the last one left. Mode 5 is
  // refused, so the layer stays 0 and the total stays 4.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    EXPECT_EQ(action.SetKeyedLayer(s.mode), s.result);
    ASSERT_EQ(action.GetKeyedLayer(&layer), 0);
    EXPECT_EQ(layer, s.layer);
    EXPECT_EQ(host.Recalculations(), s.recalculations);
  }
  // Without an effect both calls fail, and the failed set must not trigger a recalculation either.
  CQBAction empty(&host);
  EXPECT_EQ(empty.SetKeyedLayer(1), E_FAIL);
  EXPECT_EQ(empty.GetKeyedLayer(&layer), E_FAIL);
  EXPECT_EQ(host.Recalculations(), 4);
  EXPECT_NE(action.Effect()->FindEffectSet(1, 1), nullptr);
  EXPECT_NE(action.Effect()->FindEffectSet(2, 1), nullptr);
}

}  // namespace
