/*
 * Tests delayed callbacks, listener lists and the singleton that holds both. Callbacks are queued
 * from any thread and run by Flush, which deletes them afterwards; listeners are called at once by
 * Dispatch. The shared concern is change during a walk: a callback queued during a flush waits for
 * the next one, and a listener removed during a dispatch is only marked until the walk ends.
 */
#include "studio/core/EventManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Outlives the callbacks that write to it. Runs and deletions are kept apart, so a test can tell a
// callback that was deleted without running.
struct Record {
  std::vector<int> runs;
  int deleted = 0;
};

// Notes its id when run and counts its own deletion; the queue owns it once it has been queued.
class RecordingCallBack : public CallBackDelayer::CallBack {
 public:
  RecordingCallBack(Record* record, int id, CallBackDelayer* requeue = nullptr)
      : m_record(record), m_id(id), m_requeue(requeue) {}
  ~RecordingCallBack() override { ++m_record->deleted; }
  void Run() override {
    m_record->runs.push_back(m_id);
    // The new callback gets no delayer, so the chain stops after one step: 2 queues 102, which
    // queues nothing.
    if (m_requeue) m_requeue->Queue(new RecordingCallBack(m_record, m_id + 100));
  }

 private:
  Record* m_record;
  int m_id;
  CallBackDelayer* m_requeue;
};

TEST(EventManagerTest, FlushRunsInQueueOrderAndQueuedDuringFlushWaits) {
  CallBackDelayer delayer;
  Record record;
  delayer.Flush();  // empty: nothing happens
  delayer.Queue(new RecordingCallBack(&record, 1));
  delayer.Queue(new RecordingCallBack(&record, 2, &delayer));
  delayer.Queue(new RecordingCallBack(&record, 3));
  EXPECT_EQ(delayer.GetQueuedCount(), 3);
  delayer.Flush();
  EXPECT_EQ(record.runs, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(record.deleted, 3);
  // Only 102 is left. Had the flush also taken callbacks queued while it ran, this would be 0.
  EXPECT_EQ(delayer.GetQueuedCount(), 1);
  delayer.Flush();
  EXPECT_EQ(record.runs, (std::vector<int>{1, 2, 3, 102}));
}

TEST(EventManagerTest, DestructionDeletesQueuedCallbacksUnrun) {
  Record record;
  {
    CallBackDelayer delayer;
    delayer.Queue(new RecordingCallBack(&record, 1));
    delayer.Queue(new RecordingCallBack(&record, 2));
  }
  EXPECT_TRUE(record.runs.empty());
  EXPECT_EQ(record.deleted, 2);
}

void Collect(void* listener, void* context) {
  static_cast<std::vector<void*>*>(context)->push_back(listener);
}

TEST(EventManagerTest, ListenerListAddsAtHeadAndRemovesNowOrDeferred) {
  EVENTMGR::ListenerList list;
  int a = 0, b = 0, c = 0;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  std::vector<void*> seen;
  list.Dispatch(&Collect, &seen);
  EXPECT_EQ(seen, (std::vector<void*>{&c, &b, &a}));

  // Removing the head when not dispatching frees it at once.
  list.Remove(&c);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_FALSE(list.IsDirty());
  list.Remove(&c);  // not there: nothing
  EXPECT_EQ(list.GetCount(), 2);

  // Pretends a walk is under way: Remove then only marks the entry and sets the dirty flag, and
  // Purge takes it out once the walk is over.
  list.SetDispatchingForTesting(true);
  list.Remove(&b);
  EXPECT_TRUE(list.IsDirty());
  EXPECT_FALSE(list.Contains(&b));
  list.SetDispatchingForTesting(false);
  list.Purge();
  EXPECT_FALSE(list.IsDirty());
  seen.clear();
  list.Dispatch(&Collect, &seen);
  EXPECT_EQ(seen, std::vector<void*>{&a});
}

struct SelfRemoval {
  EVENTMGR::ListenerList* list;
  std::vector<void*> seen;
};

// Removes the listener being visited, the case in which unlinking at once would pull the entry
// from under the walk.
void RemoveEveryone(void* listener, void* context) {
  auto* s = static_cast<SelfRemoval*>(context);
  s->seen.push_back(listener);
  s->list->Remove(listener);
  EXPECT_TRUE(s->list->IsDispatching());
}

TEST(EventManagerTest, RemovalDuringDispatchIsPurgedAfterTheWalk) {
  EVENTMGR::ListenerList list;
  int a = 0, b = 0;
  list.Add(&a);
  list.Add(&b);
  SelfRemoval s{&list, {}};
  list.Dispatch(&RemoveEveryone, &s);
  // Both listeners were reached although the first was removed during the walk; the list was
  // purged when Dispatch returned.
  EXPECT_EQ(s.seen.size(), 2u);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(list.IsDirty());
  EXPECT_FALSE(list.IsDispatching());
}

TEST(EventManagerTest, SingletonHoldsTheHandlerListAndIsRecreatedAfterDestroy) {
  class Handler : public EVENTMGR::PropDebugDialogHandler {};
  Handler handler;
  EVENTMGR::EventManager* manager = EVENTMGR::EventManager::Instance();
  EXPECT_EQ(manager, EVENTMGR::EventManager::Instance());
  EVENTMGR::EventManagerWrapper wrapper;
  EXPECT_EQ(wrapper.GetEventManager(), manager);
  manager->GetPropDebugDialogHandlers().Add(&handler);
  // Index 3 and GetPropDebugDialogHandlers name the same list.
  EXPECT_TRUE(manager->GetList(3).Contains(&handler));
  Record record;
  manager->Queue(new RecordingCallBack(&record, 7));
  // The list stores bare pointers, so the handler is taken out by hand. The callback stays queued,
  // and Destroy must delete it without running it.
  manager->GetPropDebugDialogHandlers().Remove(&handler);
  EVENTMGR::EventManager::Destroy();
  EXPECT_EQ(record.deleted, 1);
  EXPECT_TRUE(record.runs.empty());
  EVENTMGR::EventManager* again = EVENTMGR::EventManager::Instance();
  EXPECT_EQ(again->GetList(3).GetCount(), 0);
  EVENTMGR::EventManager::Destroy();
}

TEST(EventManagerTest, QueueFromManyThreadsLosesNothing) {
  CallBackDelayer delayer;
  Record record;
  std::vector<std::thread> threads;
  // One Record per thread lets the order be checked for each thread. Only Flush, on the main
  // thread, writes to runs, so no lock is needed.
  std::vector<Record> perThread(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) delayer.Queue(new RecordingCallBack(&perThread[t], i));
    });
  }
  // Flushes while the threads may still be queueing; the flush after the joins picks up what came
  // later.
  for (int round = 0; round < 50; ++round) delayer.Flush();
  for (std::thread& t : threads) t.join();
  delayer.Flush();
  for (const Record& r : perThread) {
    ASSERT_EQ(r.runs.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(r.runs[i], i);
  }
}

}  // namespace
