// The controller: its class factory, the settings it binds with their
// defaults, and start-up with its failure messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/Clock.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/Property.h"
#include "tests/studio/control/ClockDriver.h"

namespace {

// Checks the controller's class factory, its start-up with stored, missing and badly typed
// settings, and the ways start-up can fail. Apart from the factory test, a test makes the
// controller with Create, hands a settings set to Start and looks at what start-up left in the
// set, the engine and the dialogs. Child and Read reach into the nested groups, where start-up has
// also written the defaults. The virtual clock, the scripted dialogs and the recording view belong
// to the fixture, so they are new for each test, while the language module and the factories stay
// for the whole process.
IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  return set;
}

// Returns null when the key is missing or holds something other than a property set. The child
// comes with a reference that the caller releases.
IQBPropertySet* Child(IQBPropertySet* root, const char* key) {
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (FAILED(root->GetProp(&type, 0, AtomFromName(key), &child, &length)) || type != QBATOM_PROPERTYSET) return nullptr;
  return child;
}

// Succeeds only if the stored value has exactly the size of T. The type is not compared, so a
// float would read as an int32 of the same four bytes; the callers' checks on the value have to
// catch that.
template <typename T>
bool Read(IQBPropertySet* set, const char* key, T* value) {
  int32_t type = 0;
  uint32_t length = sizeof(T);
  return SUCCEEDED(set->GetProp(&type, 0, AtomFromName(key), value, &length)) && length == sizeof(T);
}

using Driver = plvtest::ClockDriver;

class ControllerTest : public ::testing::Test {
 protected:
  // Sets up process-wide state once, before the first test. The factory has to be registered here
  // because Create asks for the controller by its class id.
  static void SetUpTestSuite() {
    InitUiApplication();
    plv::audio::SelectAudioCard("sim");
    language = LoadLibraryW(u"Plovora30en_US.dll");
    SetResourceModule(language);
    RegisterControllerFactory();
  }
  IQBTavCtrl* Create() {
    IQBTavCtrl* made = nullptr;
    EXPECT_EQ(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)), S_OK);
    return made;
  }
  // Runs Initialize with a Driver on the fixture's clock for just the length of the call. A test
  // that still needs `settings` afterwards adds a reference before calling and releases it at its
  // end; the others pass a new set and do not touch it again.
  HRESULT Start(CQBTavCtrl* c, IQBPropertySet* settings, uint32_t delayMs = 0) {
    c->SetFolders({PLV_BINARY_DIR u"/bin", {}, PLV_BINARY_DIR u"/bin"});
    c->SetEngineReadyDelayMs(delayMs);
    Driver driver(&clock);
    return c->Initialize(&view, settings, nullptr, owner, GetResourcePackModule(), nullptr, nullptr);
  }
  // The controller was given the address of `view`, so it has to go here, while the fixture's
  // members still exist. A Driver is on the clock for the release as it is for start-up.
  void TearDown() override {
    Driver driver(&clock);
    if (controller) controller->Release();
    controller = nullptr;
  }

  static inline HMODULE language = nullptr;
  VirtualClock clock{0};
  // Declared after `clock`, so it is destroyed before the clock it points to.
  ScopedClock scoped{&clock};
  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  // Not a real window. The value only has to be recognisable when a recorded dialog names its
  // owner.
  HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  IQBTavCtrl* controller = nullptr;
};

TEST_F(ControllerTest, OneInstancePerProcessThroughItsFactory) {
  controller = Create();
  // The second request gives the same object with one more reference. Releasing `second` returns
  // just that one, and the first stays for TearDown.
  IQBTavCtrl* second = Create();
  EXPECT_EQ(second, controller);
  second->Release();
  IClassFactory* factory = GetClassRegistry().Find(CLSID_CQBTavCtrl);
  ASSERT_NE(factory, nullptr);
  // Starts as a non-null value, so the null check below proves that the factory cleared the output
  // when it refused.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(controller), IID_IQBTavCtrl, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IQBClock, &out), E_NOINTERFACE);
  // The slots without an operation.
  for (HRESULT hr : {controller->NotImplemented41(), controller->NotImplemented42(), controller->NotImplemented43(),
                     controller->NotImplemented57(), controller->NotImplemented65(), controller->NotImplemented66(),
                     controller->NotImplemented89(), controller->NotImplemented91(), controller->NotImplemented101(),
                     controller->NotImplemented102(), controller->NotImplemented115()})
    EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_EQ(controller->NoOperation71(), 0);
  EXPECT_EQ(controller->NoOperation88(), 0);
}

TEST_F(ControllerTest, StartUpBindsTheSettingsWithTheirDefaultsWhereKeysAreMissing) {
  RegisterHostPlaceholders();
  controller = Create();
  auto* c = static_cast<CQBTavCtrl*>(controller);
  IQBPropertySet* settings = NewSet();
  // The test reads the settings after start-up and releases this extra reference at its end.
  settings->AddRef();
  // Stored values win; values of another type or size count as absent.
  IQBPropertySet* stored = NewSet();
  const int32_t advAmt = 40;
  stored->SetProp(QBATOM_INT32, 0, AtomFromName("AdvAmt"), &advAmt, sizeof(advAmt));
  // Four bytes, like the int32 expected under this key, so only the type tells them apart. Taken
  // as an int32, the bits of 3.5 would be 1080033280 instead of the default 60.
  const float wrongType = 3.5f;
  stored->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Framerate"), &wrongType, sizeof(wrongType));
  // Shorter than QBSecondMonOutput. None of it may be used: the checks below expect the default
  // record as a whole, not a mix of stored and default fields.
  const uint8_t shortRecord[8] = {1, 0, 0, 0, 64, 1, 0, 0};
  stored->SetProp(QBATOM_DATA, 0, AtomFromName("SecondMonOutput"), shortRecord, sizeof(shortRecord));
  // A nested set is stored by passing the address of its pointer, with the size of the pointer.
  // The test keeps its own reference to `stored` until the end.
  settings->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Controller"), &stored, sizeof(stored));
  ASSERT_EQ(Start(c, settings), 0);
  IQBPropertySet* group = Child(settings, "Controller");
  ASSERT_NE(group, nullptr);
  int32_t i = 0;
  float f = 0;
  EXPECT_TRUE(Read(group, "AdvAmt", &i));
  EXPECT_EQ(i, 40);
  EXPECT_TRUE(Read(group, "Framerate", &i));
  EXPECT_EQ(i, 60);
  EXPECT_TRUE(Read(group, "FontHeight", &i));
  EXPECT_EQ(i, 22);
  EXPECT_TRUE(Read(group, "Pause", &f));
  EXPECT_EQ(f, 2.0f);
  QBSecondMonOutput second{};
  EXPECT_TRUE(Read(group, "SecondMonOutput", &second));
  EXPECT_EQ(second.enabled, 0);
  EXPECT_EQ(second.width, 320);
  EXPECT_EQ(second.height, 240);
  EXPECT_EQ(second.adapter, 1);
  std::u16string face(64, u'\0');
  // GetProp counts bytes, not characters: 64 UTF-16 units are offered as 128 bytes, and the length
  // that comes back is halved again. Zeros at the end are then stripped, because a u16string would
  // count them in the comparison.
  uint32_t length = static_cast<uint32_t>(face.size() * 2);
  int32_t type = 0;
  ASSERT_EQ(group->GetProp(&type, 0, AtomFromName("FontName"), face.data(), &length), 0);
  face.resize(length / 2);
  while (!face.empty() && face.back() == u'\0') face.pop_back();
  EXPECT_EQ(face, ControlString(11028));
  IQBPropertySet* performance = Child(settings, "Performance");
  ASSERT_NE(performance, nullptr);
  EXPECT_TRUE(Read(performance, "EnableSWVertexProcessing", &i));
  EXPECT_EQ(i, 1) << "settled by the engine for an adapter that is not NVIDIA";
  performance->Release();
  IQBPropertySet* wizard = Child(settings, "ShowWizard");
  ASSERT_NE(wizard, nullptr);
  EXPECT_TRUE(Read(wizard, "ShowKey", &i));
  EXPECT_EQ(i, 1);
  wizard->Release();
  // The view's geometry.
  EXPECT_EQ(c->LookAhead(), 20);
  EXPECT_EQ(c->HalfTileHeight(), 50);
  EXPECT_EQ(controller->SetLookAhead(31.9f), 33);
  // Half of -7 is cut toward zero, which gives -3; rounding down would give -4.
  EXPECT_EQ(controller->SetTileHeight(-7), -3);
  EXPECT_EQ(c->BuiltIn(CQBTavCtrl::kBlack) != nullptr, true);
  EXPECT_EQ(c->BuiltIn(CQBTavCtrl::kWatermark), nullptr) << "no watermark file";
  EXPECT_TRUE(c->EngineManager()->IsOverlayShown(0)) << "ShowSafeArea";
  EXPECT_TRUE(dialogs.Asked().empty());
  // The safe-area zoom off: the camera at the distance where height 1 fills 45 degrees.
  IQBPropertySet* device = nullptr;
  ASSERT_EQ(c->EngineManager()->GetDeviceSettings(&device), 0);
  float camera[8] = {};
  // T is float[8] here, so Read insists on the full 32 bytes of the camera record.
  EXPECT_TRUE(Read(device, "Camera", &camera));
  EXPECT_NEAR(camera[2], -0.5f / std::tan(camera[6] / 2), 1e-4f);
  // A 45 degree field of view, with the video-safe zoom and without it.
  camera[6] = 0.7853982f;
  // The record is stored as one block of data, so the changed angle goes back together with the
  // seven values read before.
  device->SetProp(QBATOM_DATA, 0, AtomFromName("Camera"), camera, sizeof(camera));
  const int32_t on = 1, off = 0;
  // SetReady has not been called, and until then a changed setting causes no reaction, so the test
  // calls ApplyVideoSafeZoom itself.
  group->SetProp(QBATOM_INT32, 0, AtomFromName("ZoomToVideoSafe"), &on, sizeof(on));
  EXPECT_EQ(c->ApplyVideoSafeZoom(), 0);
  EXPECT_TRUE(Read(device, "Camera", &camera));
  // Without the zoom the distance is 0.5 / tan(22.5 degrees) = 1.2071. The zoom takes nine tenths
  // of it, 1.0864, which brings the camera nearer and makes the picture larger.
  EXPECT_NEAR(camera[2], -1.0864, 1e-4);
  EXPECT_FALSE(c->EngineManager()->IsOverlayShown(0)) << "the zoom hides the safe-area frame";
  group->SetProp(QBATOM_INT32, 0, AtomFromName("ZoomToVideoSafe"), &off, sizeof(off));
  EXPECT_EQ(c->ApplyVideoSafeZoom(), 0);
  EXPECT_TRUE(Read(device, "Camera", &camera));
  EXPECT_NEAR(camera[2], -1.2071, 1e-4);
  EXPECT_TRUE(c->EngineManager()->IsOverlayShown(0));
  device->Release();
  group->Release();
  stored->Release();
  settings->Release();
}

TEST_F(ControllerTest, QuickSetupModeUsesTheQuickSetupShow) {
  RegisterHostPlaceholders();
  // The mode is global to the process, not part of the controller, and has to be on before
  // start-up chooses the show.
  SetQuickSetupMode(true);
  controller = Create();
  auto* c = static_cast<CQBTavCtrl*>(controller);
  IQBPropertySet* settings = NewSet();
  settings->AddRef();
  ASSERT_EQ(Start(c, settings), 0);
  // Switched off before the checks, so later tests start normally and the checks show that the
  // choice made at start-up lasts.
  SetQuickSetupMode(false);
  EXPECT_EQ(c->ShowKey(), 0);
  IQBPropertySet* show = controller->GetShowSet();
  IQBPropertySet* brz = Child(settings, "BRZShow");
  // Compares pointers: the controller must use the very set stored under "BRZShow", not a copy
  // with equal values. Both calls gave a reference, so both are released.
  EXPECT_EQ(show, brz);
  show->Release();
  brz->Release();
  settings->Release();
}

TEST_F(ControllerTest, AnEngineThatIsNotReadyInTimeGivesOneUnownedBox) {
  RegisterHostPlaceholders();
  controller = Create();
  auto* c = static_cast<CQBTavCtrl*>(controller);
  // The engine becomes ready only after 20000 ms, longer than start-up waits for it. The set is
  // not used again, so no extra reference is taken.
  EXPECT_EQ(Start(c, NewSet(), 20000), E_FAIL);
  const auto asked = dialogs.Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, nullptr);
  EXPECT_EQ(asked[0].type, static_cast<UINT>(MB_ICONHAND | MB_TOPMOST));
  EXPECT_EQ(asked[0].caption, ControlString(11016));
  EXPECT_NE(asked[0].text.find(ControlString(11007)), std::u16string::npos);
  EXPECT_EQ(c->BuiltIn(CQBTavCtrl::kBlack), nullptr) << "no built-in contents after the time-out";
}

TEST_F(ControllerTest, SettingsReactionsWaitForTheFirstShow) {
  RegisterHostPlaceholders();
  controller = Create();
  auto* c = static_cast<CQBTavCtrl*>(controller);
  IQBPropertySet* settings = NewSet();
  settings->AddRef();
  ASSERT_EQ(Start(c, settings), 0);
  CQBAvsMgr* engine = c->EngineManager();
  IQBPropertySet* performance = Child(settings, "Performance");
  IQBPropertySet* timeline = Child(settings, "Timeline");
  ASSERT_TRUE(performance && timeline);
  const int32_t one = 1;
  EXPECT_FALSE(engine->RenderRequested());
  performance->SetProp(QBATOM_INT32, 0, AtomFromName("EnableVSync"), &one, sizeof(one));
  EXPECT_FALSE(engine->RenderRequested()) << "no reaction before the controller is ready";
  {
    Driver driver(&clock);
    c->SetReady(true);
    // Leaves no render request standing after the controller became ready. A request seen further
    // down can then only come from the settings written after this.
    controller->StopRendering();
  }
  timeline->SetProp(QBATOM_INT32, 0, AtomFromName("Snap"), &one, sizeof(one));
  EXPECT_FALSE(engine->RenderRequested()) << "the Timeline group has no reactions";
  const int32_t zero = 0;
  // Differs from the 1 stored above, so this is a real change of the setting and not the same
  // value written again.
  performance->SetProp(QBATOM_INT32, 0, AtomFromName("EnableVSync"), &zero, sizeof(zero));
  EXPECT_TRUE(engine->RenderRequested()) << "rendering stopped and started again";
  controller->StopRendering();
  performance->Release();
  timeline->Release();
  settings->Release();
}

// A factory registered over the placeholders that refuses while told to.
class RefusingFactory final : public IClassFactory {
 public:
  // Keeps a reference to the IID, not a copy, so the IID has to outlive the factory. The two
  // factories below are given interface constants.
  explicit RefusingFactory(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  // The count is fixed, because the factories are globals: no Release may ever delete one.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Clears the output first, so each failure leaves null. A refusal comes before the interface
  // check and gives the code that start-up is expected to pass on. On success each caller gets the
  // same member object, whose count is fixed too.
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override {
    *object = nullptr;
    if (refuse) return REGDB_E_CLASSNOTREG;
    if (iid != iid_ && iid != IID_IUnknown) return E_NOINTERFACE;
    *object = &object_;
    return S_OK;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
  bool refuse = false;

 private:
  struct Unknown final : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  };
  const IID& iid_;
  Unknown object_;
};

// Global because the class registry is given their addresses once and goes on using them after the
// test that registered them.
RefusingFactory g_iconCache(IID_IQBIconCache);
RefusingFactory g_launcher(IID_IQBAppLauncher);

TEST_F(ControllerTest, MissingNeighboursFailStartUpAsTheFailureTableSays) {
  // The static makes this run once per process, even if the test is repeated. The placeholders go
  // first, since the two factories are registered over theirs.
  static const bool registered = [] {
    RegisterHostPlaceholders();
    return QBRegisterClassFactory(CLSID_CQBIconCache, &g_iconCache) == S_OK &&
           QBRegisterClassFactory(CLSID_CQBAppLauncher, &g_launcher) == S_OK;
  }();
  ASSERT_TRUE(registered);
  // No thumbnail cache: its box, owned, and its code; no engine.
  g_iconCache.refuse = true;
  controller = Create();
  auto* c = static_cast<CQBTavCtrl*>(controller);
  EXPECT_EQ(Start(c, NewSet()), REGDB_E_CLASSNOTREG);
  // Reset before the first ASSERT, which could leave the test early and keep the factory refusing
  // in later tests.
  g_iconCache.refuse = false;
  auto asked = dialogs.Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, owner);
  EXPECT_EQ(asked[0].text, ControlString(11037));
  EXPECT_EQ(c->EngineManager(), nullptr);
  // Only one controller exists per process, so the failed one has to be gone before Create can
  // give a new one.
  controller->Release();
  // No launcher: the steps after it still run, and its code is the result.
  g_launcher.refuse = true;
  controller = Create();
  c = static_cast<CQBTavCtrl*>(controller);
  EXPECT_EQ(Start(c, NewSet()), REGDB_E_CLASSNOTREG);
  g_launcher.refuse = false;
  // The dialog service still holds the box of the first start, so a count of 1 means that the
  // second start added none.
  EXPECT_EQ(dialogs.Asked().size(), 1u) << "no box of its own";
  EXPECT_NE(c->BuiltIn(CQBTavCtrl::kBlack), nullptr);
  EXPECT_TRUE(c->EngineManager()->IsOverlayShown(0));
}

}  // namespace
