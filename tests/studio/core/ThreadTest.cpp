/*
 * Checks reference-counted lifetime, a thread that stays suspended until started, and a lock its
 * holder may take again. The thread tests park a runnable on an event inside Run, so the test
 * decides when the thread may finish. The started flag shows that the thread got in, Open lets it
 * out, and a wait or the run count shows that it is done. The runnable lives on the test's stack,
 * so a thread test must see the run finish before it returns.
 */
#include "studio/core/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/Sync.h"
#include "studio/core/Mutex.h"
#include "studio/core/RefCounted.h"

namespace {

class Counted : public RefCounted {
 public:
  // The count lives in the test, so it can still be read after the object is gone.
  explicit Counted(int* deletions) : m_deletions(deletions) {}
  ~Counted() override { ++*m_deletions; }

 private:
  int* m_deletions;
};

TEST(RefCountedTest, LastReleaseDeletesOnce) {
  int deletions = 0;
  auto* object = new Counted(&deletions);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(deletions, 1);
}

// Runs until released; records whether and where it ran.
class GatedRunnable : public Thread::Runnable {
 public:
  // Manual reset and initially closed: once set it stays set, so Open may come before Run reaches
  // its wait.
  GatedRunnable() : m_gate(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~GatedRunnable() override { CloseHandle(m_gate); }
  void Run() override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    m_name = name;
    // Set after m_name is stored, so a reader that sees true can also read the name.
    m_started = true;
    WaitForSingleObject(m_gate, INFINITE);
    // Must stay the last use of a member: one test destroys the runnable as soon as it sees this
    // count change.
    m_runs++;
  }
  void Open() { SetEvent(m_gate); }

  std::atomic<bool> m_started{false};
  std::atomic<int> m_runs{0};
  std::string m_name;

 private:
  HANDLE m_gate;
};

TEST(Win32ThreadTest, RunsOnlyAfterStartAndReportsItsEnd) {
  GatedRunnable runnable;
  Win32Thread* thread = Win32Thread::Create(&runnable);
  ASSERT_NE(thread, nullptr);
  ASSERT_NE(thread->GetHandle(), nullptr);
  // Gives a thread that started too early time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(runnable.m_started.load());
  EXPECT_TRUE(thread->SetPriority(3));
  EXPECT_EQ(thread->Start(), 1u);
  while (!runnable.m_started) std::this_thread::yield();
  // Wait returns true when the time runs out and false once the thread has ended.
  EXPECT_TRUE(thread->Wait(0));  // running
  EXPECT_TRUE(thread->Wait(5));
  runnable.Open();
  EXPECT_FALSE(thread->Wait(INFINITE));
  EXPECT_FALSE(thread->Wait(0));
  EXPECT_EQ(runnable.m_runs.load(), 1);
  EXPECT_EQ(thread->GetRunnable(), &runnable);  // the plain form keeps it
  EXPECT_EQ(thread->Release(), 0);             // the thread already dropped its own
}

TEST(Win32ThreadTest, CallerMayReleaseBeforeTheThreadEnds) {
  GatedRunnable runnable;
  Win32Thread* thread = Win32Thread::Create(&runnable);
  ASSERT_NE(thread, nullptr);
  // Caller, extra reference and running thread make three, so the two releases below return 2 and
  // 1.
  thread->AddRef();
  thread->Start();
  while (!runnable.m_started) std::this_thread::yield();
  EXPECT_EQ(thread->Release(), 2);  // the extra one
  EXPECT_EQ(thread->Release(), 1);  // the caller's: the running thread keeps it alive
  runnable.Open();
  while (runnable.m_runs.load() == 0) std::this_thread::yield();
}

TEST(Win32ThreadTest, NamedFormNamesThreadAndLetsGoOfRunnable) {
  GatedRunnable runnable;
  Win32Thread* thread = Win32Thread::Create(&runnable, "QBCoach Messaging Thread");
  ASSERT_NE(thread, nullptr);
  thread->Start();
  runnable.Open();
  EXPECT_FALSE(thread->Wait(INFINITE));
  EXPECT_EQ(runnable.m_name, "QBCoach Messagi");  // 15 bytes
  EXPECT_EQ(thread->GetRunnable(), nullptr);
  thread->Release();
}

TEST(Win32ThreadTest, PriorityLevels) {
  GatedRunnable runnable;
  Win32Thread* thread = Win32Thread::Create(&runnable);
  ASSERT_NE(thread, nullptr);
  for (int level = 0; level <= 6; ++level) EXPECT_TRUE(thread->SetPriority(level)) << level;
  EXPECT_TRUE(thread->SetPriority(3));
  EXPECT_FALSE(thread->SetPriority(-1));
  EXPECT_FALSE(thread->SetPriority(7));
  thread->Start();
  runnable.Open();
  thread->Wait(INFINITE);
  thread->Release();
}

class MutexTest : public ::testing::Test {
 protected:
  // Probes from a second thread because the holder's own TryLock would succeed. The probing thread
  // also unlocks, so the mutex is left as it was found.
  bool TryLockElsewhere() {
    bool taken = false;
    std::thread other([&] {
      taken = mutex.TryLock();
      if (taken) mutex.Unlock();
    });
    other.join();
    return taken;
  }
  Mutex mutex;
};

TEST_F(MutexTest, TryLockIsRecursiveForHolder) {
  EXPECT_TRUE(TryLockElsewhere());
  mutex.Lock();
  EXPECT_TRUE(mutex.TryLock());  // held twice now
  EXPECT_FALSE(TryLockElsewhere());
  mutex.Unlock();
  EXPECT_FALSE(TryLockElsewhere());
  mutex.Unlock();
  EXPECT_TRUE(TryLockElsewhere());
}

TEST_F(MutexTest, GuardsSharedCounter) {
  int counter = 0;
  std::thread threads[4];
  for (auto& t : threads)
    t = std::thread([&] {
      for (int i = 0; i < 2000; ++i) {
        // The second guard would deadlock on a lock that is not recursive. Four threads of 2000
        // rounds give 8000 only if no increment of the plain int is lost.
        MutexLock lock(mutex);
        MutexLock again(mutex);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
