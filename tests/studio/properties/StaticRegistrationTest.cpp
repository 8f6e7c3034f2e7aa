// The load-time registrations: fixed atom ids, the factories of the
// property-set subsystem, and the order in which a plan runs its steps.
#include <gtest/gtest.h>

#include <vector>

#include "studio/core/ClassRegistry.h"
#include "studio/properties/DBPropertySetContainer.h"
#include "studio/properties/FileTypeLists.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/properties/TestSupport.h"
#include "tests/studio/properties/XmlSupport.h"

namespace {

// These ids depend on the order of registration: a name added or moved ahead of "KeyMap" shifts it
// and the XML names behind it.
TEST(StaticRegistrations, GiveTheLoadTimeNamesTheirIds) {
  EXPECT_EQ(AtomFromName("actualRate"), 256);
  EXPECT_EQ(AtomFromName("alphaClip"), 257);
  EXPECT_EQ(AtomFromName("KeyMap"), 328);
  // The element names of the XML form follow at a fixed point of the order.
  EXPECT_EQ(XmlPropertyAtom(), 329);
  EXPECT_EQ(XmlEntryAtom(), 330);
}

TEST(StaticRegistrations, RegisterTheDatabaseCastAndXmlFactories) {
  IQBPropertySetCast* cast = nullptr;
  // Creating an object shows that the factory works; the Find calls further down only show that
  // one is present.
  ASSERT_EQ(QBCreateInstance(CLSID_CQBPropertySetCast, IID_IQBPropertySetCast, reinterpret_cast<void**>(&cast)),
            S_OK);
  ASSERT_NE(cast, nullptr);
  cast->Release();
  IQBXML* xml = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBXML, IID_IQBXML, reinterpret_cast<void**>(&xml)), S_OK);
  ASSERT_NE(xml, nullptr);
  xml->Release();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(QBCreateInstance(CLSID_CQBXML, IID_IUnknown, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Registered after the property set and its lock, in the load-time order.
  ClassRegistry& registry = GetClassRegistry();
  // The seven classes looked up below and the property lock make eight. The bound is a minimum, so
  // further registrations do not break the test.
  EXPECT_GE(registry.GetCount(), 8u);
  EXPECT_NE(registry.Find(CLSID_CQBDatabase), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBDBPropertySetContainer), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBDBContainerOnly), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBBlockFile), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBPropertySet), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBPropertySetCast), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBXML), nullptr);
}

// The step lambdas capture nothing, so they record through this shared list. It outlives a single
// test run and has to be cleared before use.
std::vector<int>& Calls() {
  static std::vector<int> calls;
  return calls;
}

TEST(StaticRegistrations, RunStepsInTheirOrderWhateverTheOrderOfInstallation) {
  Calls().clear();
  StaticRegistrationPlan plan;
  // Steps go in as 3, 19, 11, 0 and must run as 0, 3, 11, 19, with unused numbers skipped. The
  // refused ones would record -1, so a step accepted by mistake shows up in the list.
  EXPECT_TRUE(plan.Set(3, [] { Calls().push_back(3); }));
  EXPECT_TRUE(plan.Set(19, [] { Calls().push_back(19); }));
  EXPECT_TRUE(plan.Set(11, [] { Calls().push_back(11); }));
  EXPECT_TRUE(plan.Set(0, [] { Calls().push_back(0); }));
  EXPECT_FALSE(plan.Set(11, [] { Calls().push_back(-1); }));  // taken
  EXPECT_FALSE(plan.Set(StaticRegistrationPlan::kMaxSteps, [] { Calls().push_back(-1); }));
  EXPECT_FALSE(plan.Set(-1, [] { Calls().push_back(-1); }));
  EXPECT_FALSE(plan.Set(5, nullptr));
  plan.Run();
  // The second run must add nothing; otherwise the list would hold eight numbers instead of four.
  plan.Run();
  EXPECT_EQ(Calls(), (std::vector<int>{0, 3, 11, 19}));
  EXPECT_FALSE(plan.Set(20, [] { Calls().push_back(-1); }));  // too late
}

TEST(StaticRegistrations, TheProgramPlanHasRun) {
  EXPECT_TRUE(StaticRegistrationPlan::Program().HasRun());
  // Once a plan has run it takes no more steps, so a registration has to be installed before that.
  EXPECT_FALSE(StaticRegistrationPlan::Program().Set(14, [] {}));
}

TEST(FileTypeLists, FindNormalisedExtensions) {
  EXPECT_TRUE(FileTypeListContains(kVideoFileTypes, u"M2T"));
  // Case, a leading dot and a trailing semicolon do not matter, but the whole extension must
  // match: "m2" is only the start of "m2t".
  EXPECT_TRUE(FileTypeListContains(kVideoFileTypes, u".m2t;"));
  EXPECT_FALSE(FileTypeListContains(kVideoFileTypes, u"m2"));
  EXPECT_FALSE(FileTypeListContains(kVideoFileTypes, u"pg"));  // not the tail of ".mpg;"
  EXPECT_TRUE(FileTypeListContains(kAllSupportedFileTypes, u".qbft"));
  EXPECT_TRUE(FileTypeListContains(kAllSupportedFileTypes, u".pgx"));
  // Audio types are deliberately absent from this list, so each one is checked and named on
  // failure.
  for (const char16_t* audio : {u"wav", u"mp3", u"wma", u"aif", u"aiff", u"aifc", u"au", u"mpa", u"mp2", u"snd"}) {
    EXPECT_FALSE(FileTypeListContains(kAllSupportedFileTypes, audio)) << U8(audio);
  }
  // The positions are checked as well as the contents, so reordering the filters breaks these
  // lines.
  EXPECT_TRUE(FileTypeListContains(kBrowserPlaceFilters[0], u"pgx"));
  EXPECT_TRUE(FileTypeListContains(kBrowserPlaceFilters[9], u"smi"));
  EXPECT_EQ(std::u16string(kBrowserPlaceFilters[6]), u"*.*");
}

}  // namespace
