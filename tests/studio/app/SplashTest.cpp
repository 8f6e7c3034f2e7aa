/*
 * Drives the splash object through its interface with a fake window behind it, and checks what
 * reaches the window and what reaches the log file. The fixture installs a factory function that
 * makes the fake, and the fake writes each request into a log owned by the fixture, found through
 * a global pointer. That pointer and the factory must be set before a splash is initialised. The
 * fake's run call blocks until its quit call, as a message loop would, so the code under test has
 * to end it from another thread. Log file checks read the text from the temporary home folder.
 */
#include "studio/app/Splash.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "tests/studio/app/AppServicesFixture.h"

namespace fs = std::filesystem;

namespace {

// Records what the splash asks of its window; runs a loop until Quit.
struct PresenterLog {
  // Held by the fake whenever it touches the fields below, since its calls can come from a
  // different thread than the test's.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::u16string> statuses;
  ISplashPresenter::Texts texts;
  bool created = false, destroyed = false;
  bool failCreate = false;
  HWND owner = nullptr;
};
// The factory is a plain function without arguments, so the fake can reach the fixture's log only
// through a global. It is null outside a running test.
PresenterLog* g_log = nullptr;

class FakePresenter final : public ISplashPresenter {
 public:
  // Records the texts and the call even when told to fail, so a test can tell a failed creation
  // from one that was never tried.
  bool Create(HMODULE, const Texts& texts, COLORREF) override {
    std::lock_guard<std::mutex> lock(g_log->mutex);
    g_log->texts = texts;
    g_log->created = true;
    return !g_log->failCreate;
  }
  void PostStatus(const std::u16string& text) override {
    std::lock_guard<std::mutex> lock(g_log->mutex);
    g_log->statuses.push_back(text);
    g_log->changed.notify_all();
  }
  // Hands back the owner it replaces, which is null on the first call.
  HWND SetOwner(HWND owner) override {
    std::lock_guard<std::mutex> lock(g_log->mutex);
    HWND previous = g_log->owner;
    g_log->owner = owner;
    return previous;
  }
  void Run() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate makes the order of Run and Quit irrelevant: if Quit came first, m_done is
    // already true and the wait returns at once instead of missing the signal.
    m_quit.wait(lock, [this] { return m_done; });
  }
  void Quit() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_quit.notify_all();
  }
  // Sets the flag but does not delete the object.
  void Destroy() override {
    std::lock_guard<std::mutex> lock(g_log->mutex);
    g_log->destroyed = true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_quit;
  bool m_done = false;
};

ISplashPresenter* MakeFake() { return new FakePresenter(); }

class SplashTest : public plvtest::AppServicesTest {
 protected:
  void SetUp() override {
    AppServicesTest::SetUp();
    // Set before the factory is installed, because each method of the fake that logs dereferences
    // the pointer without a check.
    g_log = &m_presenterLog;
    SetSplashPresenterFactory(&MakeFake);
    ASSERT_EQ(RegisterSplashFactory(), S_OK);
  }
  void TearDown() override {
    // The factory goes first, so no new fake can be made once g_log is null.
    SetSplashPresenterFactory(nullptr);
    g_log = nullptr;
    AppServicesTest::TearDown();
  }
  // Uses EXPECT because ASSERT needs a function returning void; on failure the caller gets
  // whatever pointer was left, null at the start.
  IQBPMSplash* Create() {
    IQBPMSplash* splash = nullptr;
    EXPECT_EQ(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash)), S_OK);
    return splash;
  }
  HRESULT InitDefault(IQBPMSplash* splash) {
    return splash->Init(nullptr, 12020, plvtest::U16(m_home).c_str(), u"Version %s", u"3.0.0.0", u"third",
                        u"fourth", u"Copyright", u"Notice", u"Images/STUDIOSPLASH", 0xE6E6E6);
  }
  PresenterLog m_presenterLog;
};

TEST_F(SplashTest, StartUpLinesReachTheSplashAndTheLogByTheirFlags) {
  IQBPMSplash* splash = Create();
  ASSERT_NE(splash, nullptr);
  // Every request gives the one instance.
  IQBPMSplash* again = Create();
  EXPECT_EQ(again, splash);
  again->Release();

  EXPECT_EQ(InitDefault(splash), S_OK);
  auto* object = static_cast<CQBPMSplash*>(splash);
  EXPECT_TRUE(object->HasSplashWindow());
  EXPECT_EQ(m_presenterLog.texts.versionLine, u"Version 3.0.0.0");
  EXPECT_EQ(m_presenterLog.texts.firstSmall, u"Copyright");
  EXPECT_EQ(m_presenterLog.texts.imageName, u"Images/STUDIOSPLASH");
  // A second Init changes nothing.
  EXPECT_EQ(splash->Init(nullptr, 1, u"/nowhere", u"%s %s %d", u"x", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);

  // The last argument is a set of bits: 1 sends the line to the splash, 2 to the log, so 3 means
  // both and 0 neither. A null text is dropped whatever the flags say.
  splash->AddStatus(u"splash only", u"p", 1);
  splash->AddStatus(u"log only", u"p", 2);
  splash->AddStatus(u"Initializing main program window...", u"mainfrm.h", 3);
  splash->AddStatus(u"no flags", u"p", 0);
  splash->AddStatus(nullptr, u"p", 3);
  splash->AddStatus(u"no prefix", nullptr, 2);
  {
    std::unique_lock<std::mutex> lock(m_presenterLog.mutex);
    // Statuses may arrive after AddStatus has returned, so wait for the two expected ones before
    // comparing. The exact comparison then also catches a line that should not have been shown.
    m_presenterLog.changed.wait(lock, [this] { return m_presenterLog.statuses.size() >= 2; });
    EXPECT_EQ(m_presenterLog.statuses,
              (std::vector<std::u16string>{u"splash only", u"Initializing main program window..."}));
  }
  // The address of a local serves as a unique window handle; the fake stores it and never looks
  // behind it.
  int owner = 0;
  EXPECT_EQ(splash->SetParent(reinterpret_cast<HWND>(&owner)), nullptr);
  EXPECT_EQ(m_presenterLog.owner, reinterpret_cast<HWND>(&owner));

  EXPECT_EQ(splash->Close(), S_OK);
  EXPECT_TRUE(m_presenterLog.destroyed);
  EXPECT_FALSE(object->HasSplashThread());
  splash->AddStatus(u"after close", u"p", 3);  // the log still takes it
  // The file is read after Wait returns, by which time the line added after Close must be in it.
  splash->Wait();
  const std::string log = plvtest::ReadFile(m_home / "StatusLog.txt");
  EXPECT_EQ(log.substr(0, 24), "Tamrin Plovora Log File\n");
  // One unbroken run of text proves the order and also that nothing was written between these
  // lines. A null prefix leaves out the "::" as well.
  EXPECT_NE(log.find("\n\n\np:: log only\nmainfrm.h:: Initializing main program window...\nno prefix\np:: after close\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("splash only"), std::string::npos);
  splash->Release();
}

TEST_F(SplashTest, LastSplashUserClosesTheWindowButTheLogStays) {
  IQBPMSplash* splash = Create();
  InitDefault(splash);
  IQBPMSplash* second = Create();
  auto* object = static_cast<CQBPMSplash*>(splash);
  // Hide returns how many users still want the splash: two requests were made, so 1 and then 0.
  // The thread ends at 0, while both pointers stay valid until released.
  EXPECT_EQ(splash->Hide(), 1);
  EXPECT_TRUE(object->HasSplashThread());
  EXPECT_EQ(second->Hide(), 0);
  EXPECT_FALSE(object->HasSplashThread());
  splash->AddStatus(u"still logged", u"x", 2);
  splash->Wait();
  EXPECT_NE(plvtest::ReadFile(m_home / "StatusLog.txt").find("x:: still logged\n"), std::string::npos);
  second->Release();
  splash->Release();
}

TEST_F(SplashTest, AFailedOrMissingWindowNeverHangsStartUp) {
  // Has to be set before Init, which is what creates the window. Init still succeeds, and the
  // presenter that failed is destroyed all the same.
  m_presenterLog.failCreate = true;
  IQBPMSplash* splash = Create();
  EXPECT_EQ(InitDefault(splash), S_OK);
  EXPECT_FALSE(static_cast<CQBPMSplash*>(splash)->HasSplashWindow());
  EXPECT_TRUE(m_presenterLog.destroyed);
  splash->AddStatus(u"not shown", u"p", 3);
  splash->Release();  // the last reference: the object goes, the log is written out
  EXPECT_NE(plvtest::ReadFile(m_home / "StatusLog.txt").find("p:: not shown\n"), std::string::npos);

  SetSplashPresenterFactory([]() -> ISplashPresenter* { return nullptr; });
  IQBPMSplash* bare = Create();  // a new instance after the last one went
  EXPECT_EQ(InitDefault(bare), S_OK);
  EXPECT_FALSE(static_cast<CQBPMSplash*>(bare)->HasSplashWindow());
  bare->Release();
}

TEST_F(SplashTest, FactoryAnswersByInterface) {
  IClassFactory* factory = CQBPMSplash::GetFactory();
  // Starts non-null so that the later null check proves that the failed request cleared it.
  void* out = reinterpret_cast<void*>(1);
  int outer = 0;
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&outer), IID_IQBPMSplash, &out), CLASS_E_NOAGGREGATION);
  // The factory refuses IUnknown here, although a finished splash object answers it below.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Asked for its own interface, the factory returns itself rather than a new object.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), S_OK);
  EXPECT_EQ(out, factory);
  factory->Release();
  IQBPMSplash* splash = Create();
  IUnknown* unknown = nullptr;
  EXPECT_EQ(splash->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  EXPECT_EQ(splash->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  splash->Release();
}

}  // namespace
