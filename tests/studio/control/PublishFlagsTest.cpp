// The publish set's flags as publishers store them: a boolean atom ("%B")
// or an integer of any width ("%b" is a byte). "AppUpdateProgress" decides
// whether a progress is written, "AbortGraph" stops the stepped loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "studio/control/AvsMgr.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "tests/studio/control/FakeAvsHost.h"

namespace {

struct FlagForm {
  const char* name;
  std::function<void(IQBPropertySet*, const char*)> store;  // nothing stored: absent
  bool set;  // what the flag reads as; absent or another type: the flag's default
  bool typed;  // false: the flag keeps its default
};

std::string Key(const char* key, const char* letter) { return std::string(key) + letter; }

const FlagForm kForms[] = {
    {"absent", [](IQBPropertySet*, const char*) {}, false, false},
    {"%B true", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%B").c_str(), true); }, true, true},
    {"%B false", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%B").c_str(), false); }, false, true},
    {"%b 1", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%b").c_str(), 1); }, true, true},
    {"%b 0", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%b").c_str(), 0); }, false, true},
    {"%i 1", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%i").c_str(), 1); }, true, true},
    {"%i 0", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%i").c_str(), 0); }, false, true},
    {"%L 1<<40", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%L").c_str(), int64_t{1} << 40); }, true,
     true},
    {"%s", [](IQBPropertySet* s, const char* k) { psetf(s, Key(k, "%s").c_str(), "yes"); }, false, false},
};

class PublishFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreatePropertySet(&set), 0);
    manager.SetPublishSet(set);
    manager.SetFrameCount(300);
  }
  void TearDown() override {
    manager.SetPublishSet(nullptr);
    set->Release();
  }
  plvtest::FakeAvsHost host;
  CQBAvsMgr manager{&host};
  IQBPropertySet* set = nullptr;
};

TEST_F(PublishFlags, AppUpdateProgressInEveryStoredFormDecidesTheWrite) {
  for (const FlagForm& form : kForms) {
    set->RemoveProp(AtomFromName("AppUpdateProgress"), 0, QBPS_DEFAULT_INDEX, true);
    set->RemoveProp(AtomFromName("Progress"), 0, QBPS_DEFAULT_INDEX, true);
    form.store(set, "AppUpdateProgress");
    ASSERT_EQ(manager.ReportProgress(), 0) << form.name;
    const bool wanted = form.typed ? form.set : true;
    int32_t progress = -1;
    EXPECT_EQ(SUCCEEDED(pgetf(set, "Progress%i", &progress)), wanted) << form.name;
    if (wanted) {
      EXPECT_EQ(progress, 0) << form.name;
    }
  }
}

TEST_F(PublishFlags, AbortGraphInEveryStoredFormStopsTheLoopWhenSet) {
  set->AddNotification(&manager, 0, 0, 2);
  for (const FlagForm& form : kForms) {
    set->RemoveProp(AtomFromName("AbortGraph"), 0, QBPS_DEFAULT_INDEX, true);
    // Without a draw thread the request stands, waiting for no loop.
    manager.StartSteppedLoop();
    ASSERT_TRUE(manager.SteppedRequested());
    form.store(set, "AbortGraph");
    EXPECT_EQ(manager.SteppedRequested(), !(form.typed && form.set)) << form.name;
  }
  manager.StopSteppedLoop();
  set->RemoveNotification(&manager, 0, 2);
}

}  // namespace
