/*
 * Tests how a property set tells its listeners about changes, and how pins and locks on single
 * properties limit what others may do. Recorder turns each callback into a line of a log that
 * several listeners share, so a test compares the whole sequence, order included. The listeners
 * live on the stack, so each registration has to be gone before its test ends. Reference counts
 * are checked along the way, because registrations, pins and locks each hold the set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "studio/properties/PropertyLock.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

// Records every callback as "<tag>:<kind>:<atom name>:<cookie>".
class Recorder : public QBPropertyNotification {
 public:
  // The log is borrowed and must outlive the recorder; sharing one log is what makes the order
  // between listeners visible.
  Recorder(std::string tag, std::vector<std::string>* log) : tag_(std::move(tag)), log_(log) {}
  HRESULT OnPropertyAdded(IQBPropertySet*, QBAtom a, uint32_t c) override { return Note("added", a, c); }
  HRESULT OnPropertyRebound(IQBPropertySet*, QBAtom a, uint32_t c) override { return Note("rebound", a, c); }
  HRESULT OnPropertyRead(IQBPropertySet*, QBAtom a, uint32_t c) override { return Note("read", a, c); }
  HRESULT OnPropertyChanged(IQBPropertySet*, QBAtom a, uint32_t c) override { return Note("changed", a, c); }
  HRESULT OnPropertyRemoved(IQBPropertySet*, QBAtom a, uint32_t c) override { return Note("removed", a, c); }
  // Returned only for the kind named in failOn; the other callbacks give 0.
  HRESULT fail = 0;
  const char* failOn = nullptr;

 private:
  HRESULT Note(const char* kind, QBAtom atom, uint32_t cookie) {
    char name[QBATOM_NAME_BUFFER] = "";
    NameFromAtom(atom, name);
    // Logged before the result is chosen, so a failing call shows up as well. The name is taken
    // back from the atom, which is why "Gain" appears as GAIN.
    log_->push_back(tag_ + ":" + kind + ":" + name + ":" + std::to_string(cookie));
    return (failOn && std::string(failOn) == kind) ? fail : 0;
  }
  std::string tag_;
  std::vector<std::string>* log_;
};

using Log = std::vector<std::string>;

TEST(Notification, OrderIsPropertySetThenGlobalAfterTheFirstValue) {
  SetRef s;
  Log log;
  Recorder prop("prop", &log), set("set", &log), global("global", &log);
  // Registered in the reverse of the expected order, so the log shows that the kind of
  // registration decides and not its age.
  ASSERT_EQ(s->AddNotification(&global, 3, 0, QBNOTIFY_FLAG_GLOBAL), 0);
  ASSERT_EQ(s->AddNotification(&set, 2, 0, 0), 0);
  ASSERT_EQ(s->AddNotification(&prop, 1, A("Gain"), 0), 0);
  ASSERT_EQ(SetInt(s.get(), "Gain", 1), 0);
  ASSERT_EQ(SetInt(s.get(), "Gain", 2), 0);
  // The first SetInt gives a round of added and then a round of changed, the second only changed:
  // three rounds of three listeners, nine lines.
  EXPECT_EQ(log, (Log{"prop:added:GAIN:1", "set:added:GAIN:2", "global:added:GAIN:3", "prop:changed:GAIN:1",
                      "set:changed:GAIN:2", "global:changed:GAIN:3", "prop:changed:GAIN:1", "set:changed:GAIN:2",
                      "global:changed:GAIN:3"}));
  // Global listeners hear other sets too.
  log.clear();
  SetRef other;
  ASSERT_EQ(SetInt(other.get(), "Other", 1), 0);
  // The global listener was registered through s but hears this set too; the other two stay
  // silent.
  EXPECT_EQ(log, (Log{"global:added:OTHER:3", "global:changed:OTHER:3"}));
  // Removal takes the same atom and flags as the registration did, since these select the list
  // that is searched.
  ASSERT_EQ(s->RemoveNotification(&global, 0, QBNOTIFY_FLAG_GLOBAL), 0);
  ASSERT_EQ(s->RemoveNotification(&set, 0, 0), 0);
  ASSERT_EQ(s->RemoveNotification(&prop, A("Gain"), 0), 0);
  log.clear();
  ASSERT_EQ(SetInt(s.get(), "Gain", 3), 0);
  ASSERT_EQ(SetInt(other.get(), "Other", 2), 0);
  EXPECT_TRUE(log.empty());
}

TEST(Notification, AFailingListenerStopsTheDispatchAfterTheChange) {
  SetRef s;
  Log log;
  Recorder prop("prop", &log), set("set", &log);
  ASSERT_EQ(s->AddNotification(&set, 0, 0, 0), 0);
  ASSERT_EQ(s->AddNotification(&prop, 0, A("Gain"), 0), 0);
  // Stored before the failure is switched on, so the next call is a plain change without an added
  // round.
  ASSERT_EQ(SetInt(s.get(), "Gain", 1), 0);
  prop.failOn = "changed";
  prop.fail = static_cast<HRESULT>(0x80041234);
  log.clear();
  EXPECT_EQ(SetInt(s.get(), "Gain", 2), prop.fail);
  // The set listener comes after prop and is not reached any more.
  EXPECT_EQ(log, (Log{"prop:changed:GAIN:0"}));
  prop.failOn = nullptr;
  EXPECT_EQ(GetInt(s.get(), "Gain"), 2);  // the value was stored

  // A failing read fails the read and takes back a handed-out child.
  Recorder reader("reader", &log);
  reader.failOn = "read";
  reader.fail = static_cast<HRESULT>(0x80045678);
  SetRef child;
  ASSERT_EQ(SetChild(s.get(), "Sub", child.get()), 0);
  ASSERT_EQ(s->AddNotification(&reader, 0, A("Sub"), 0), 0);
  // Starts as a non-null value, so that the null below proves GetProp has cleared it.
  IQBPropertySet* got = reinterpret_cast<IQBPropertySet*>(1);
  int32_t type = 0;
  uint32_t len = sizeof(got);
  EXPECT_EQ(s->GetProp(&type, 0, A("Sub"), &got, &len), reader.fail);
  EXPECT_EQ(got, nullptr);
  // One reference is the test's own and one belongs to the property; the failed read left none
  // behind.
  EXPECT_EQ(RefCount(child.get()), 2u);
  ASSERT_EQ(s->RemoveNotification(&reader, A("Sub"), 0), 0);
  ASSERT_EQ(s->RemoveNotification(&prop, A("Gain"), 0), 0);
  ASSERT_EQ(s->RemoveNotification(&set, 0, 0), 0);
}

TEST(Notification, RegistrationsCountAndRemoveTheFirst) {
  SetRef s;
  Log log;
  Recorder r("r", &log);
  ASSERT_EQ(s->AddNotification(&r, 10, 0, 0), 0);
  ASSERT_EQ(s->AddNotification(&r, 20, 0, 0), 0);
  // One reference of the test plus one for each of the two registrations.
  EXPECT_EQ(RefCount(s.get()), 3u);  // each registration holds the set
  ASSERT_EQ(SetInt(s.get(), "X", 1), 0);
  EXPECT_EQ(log, (Log{"r:added:X:10", "r:added:X:20", "r:changed:X:10", "r:changed:X:20"}));
  // The same listener is registered twice, and the older entry goes first: cookie 10 disappears
  // and 20 stays.
  ASSERT_EQ(s->RemoveNotification(&r, 0, 0), 0);
  log.clear();
  ASSERT_EQ(SetInt(s.get(), "X", 2), 0);
  EXPECT_EQ(log, (Log{"r:changed:X:20"}));
  ASSERT_EQ(s->RemoveNotification(&r, 0, 0), 0);
  EXPECT_EQ(s->RemoveNotification(&r, 0, 0), 0);  // nothing left: still 0
  EXPECT_EQ(RefCount(s.get()), 1u);
  EXPECT_EQ(s->AddNotification(&r, 0, -1, 0), QBPS_E_NEGATIVE_ATOM);
  EXPECT_EQ(s->RemoveNotification(&r, -1, 0), QBPS_E_NEGATIVE_ATOM);
}

TEST(Notification, RemovedPropertyTellsItsListenersFirst) {
  SetRef s;
  Log log;
  Recorder r("r", &log);
  ASSERT_EQ(SetInt(s.get(), "Gone", 1), 0);
  ASSERT_EQ(s->AddNotification(&r, 0, A("Gone"), 0), 0);
  ASSERT_EQ(RefCount(s.get()), 2u);
  ASSERT_EQ(s->RemoveProp(A("Gone"), 0, QBPS_DEFAULT_INDEX, true), 0);
  EXPECT_EQ(log, (Log{"r:removed:GONE:0"}));
  EXPECT_EQ(RefCount(s.get()), 1u);  // the registration went with its property
  log.clear();
  // A new property of the same name starts without listeners, so nothing is logged.
  ASSERT_EQ(SetInt(s.get(), "Gone", 2), 0);
  EXPECT_TRUE(log.empty());
}

TEST(Notification, AssignAndNotify) {
  SetRef s;
  Log log;
  Recorder r("r", &log);
  ASSERT_EQ(s->AddNotification(&r, 0, 0, 0), 0);
  int32_t a = 1, b = 2;
  ASSERT_EQ(s->AssignProp(QBATOM_INT32, 0, A("M"), &a, 4), 0);
  ASSERT_EQ(s->AssignProp(QBATOM_INT32, 0, A("M"), &a, 4), 0);
  ASSERT_EQ(s->AssignProp(QBATOM_INT32, 0, A("M"), &b, 4), 0);
  // The first call gives added and changed, the second, with the same pointer, just changed.
  // Passing &b, a different address and value, puts rebound before changed.
  EXPECT_EQ(log, (Log{"r:added:M:0", "r:changed:M:0", "r:changed:M:0", "r:rebound:M:0", "r:changed:M:0"}));
  log.clear();
  ASSERT_EQ(s->Notify(QBNOTIFY_REMOVED, A("M")), 0);
  EXPECT_EQ(log, (Log{"r:removed:M:0"}));
  EXPECT_EQ(s->Notify(6, A("M")), QBPS_E_INVALIDARG);
  EXPECT_EQ(s->Notify(QBNOTIFY_CHANGED, A("Absent")), QBPS_E_NO_PROPERTY);
  ASSERT_EQ(s->RemoveNotification(&r, 0, 0), 0);
}

// A listener that removes another during a dispatch, and one that writes back.
class Remover : public QBPropertyNotification {
 public:
  IQBPropertySet* set = nullptr;
  QBPropertyNotification* victim = nullptr;
  HRESULT OnPropertyChanged(IQBPropertySet* s, QBAtom, uint32_t) override {
    // Takes the victim out while the set is going through its listeners, and only once, as the
    // pointer is cleared afterwards.
    if (victim) s->RemoveNotification(victim, 0, 0);
    victim = nullptr;
    int32_t type = 0, v = 0;
    uint32_t len = 4;
    s->GetProp(&type, 0, A("X"), &v, &len);  // the set is not locked here
    // Each write starts a dispatch inside the current one. From 1 it goes to 2 and then 3, where
    // the condition ends the recursion.
    if (v < 3) SetInt(s, "X", v + 1);
    return 0;
  }
};

TEST(Notification, ListenersMayChangeTheSetAndTheLists) {
  SetRef s;
  Log log;
  Recorder later("later", &log);
  Remover remover;
  remover.victim = &later;
  ASSERT_EQ(s->AddNotification(&remover, 0, 0, 0), 0);
  // Registered after remover, so its turn comes second. It still hears added, which remover does
  // not react to, but is gone before its first changed.
  ASSERT_EQ(s->AddNotification(&later, 0, 0, 0), 0);
  ASSERT_EQ(SetInt(s.get(), "X", 1), 0);
  EXPECT_EQ(GetInt(s.get(), "X"), 3);
  // Removed before its turn in the first dispatch: never called.
  for (const std::string& line : log) EXPECT_EQ(line.rfind("later:added", 0), 0u) << line;
  ASSERT_EQ(s->RemoveNotification(&remover, 0, 0), 0);
}

TEST(Pins, PinnedEntriesKeepTheirShape) {
  SetRef s;
  int64_t eight = 8;
  ASSERT_EQ(s->SetProp(QBATOM_INT64, 0, A("P"), &eight, 8), 0);
  void* data = nullptr;
  uint32_t len = 0;
  int32_t type = 0;
  ASSERT_EQ(s->AccessPropData(QBPS_ACCESS_WRITE, &type, 0, A("P"), &data, &len), 0);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(RefCount(s.get()), 2u);
  int64_t other = 9;
  // Same type and size, so the value is overwritten in place and the pinned pointer sees the 9.
  EXPECT_EQ(s->SetProp(QBATOM_INT64, 0, A("P"), &other, 8), 0);
  EXPECT_EQ(*static_cast<int64_t*>(data), 9);
  int32_t four = 4;
  // An INT32 would shrink the entry from 8 bytes to 4 under the pointer handed out, so it is
  // refused, as are removing and clearing.
  EXPECT_EQ(s->SetProp(QBATOM_INT32, 0, A("P"), &four, 4), QBPS_E_LOCKED);
  EXPECT_EQ(s->RemoveProp(A("P"), 0, 0, true), QBPS_E_LOCKED);
  EXPECT_EQ(s->Clear(), QBPS_E_LOCKED);
  EXPECT_EQ(s->CheckPropFree(0, A("P")), QBPS_E_LOCKED);
  // Atom 0 asks about the set as a whole: one pinned entry is enough for a refusal.
  EXPECT_EQ(s->CheckPropFree(QBPS_DEFAULT_INDEX, 0), QBPS_E_LOCKED);
  ASSERT_EQ(s->ReleasePropData(0, A("P")), 0);
  EXPECT_EQ(RefCount(s.get()), 1u);
  // Each access is paired with one release; a further one is an error.
  EXPECT_EQ(s->ReleasePropData(0, A("P")), QBPS_E_NOT_PINNED);
  EXPECT_EQ(s->CheckPropFree(0, 0), 0);

  SetRef child;
  ASSERT_EQ(SetChild(s.get(), "Sub", child.get()), 0);
  // A child set cannot be reached as raw bytes.
  EXPECT_EQ(s->AccessPropData(0, &type, 0, A("Sub"), &data, &len), QBPS_E_TYPE_MISMATCH);
  EXPECT_EQ(s->AccessPropData(0, &type, 1, A("P"), &data, &len), QBPS_E_BEYOND_END);
}

TEST(PropertyLocks, ExclusiveAndSharedHolds) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "L", 1), 0);
  IQBPropertyLock* lock = nullptr;
  int32_t type = 0;
  void* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(s->LockProperty(QBPS_LOCK_EXCLUSIVE, &lock, &type, 0, A("L"), &data, &len), 0);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(type, QBATOM_INT32);
  EXPECT_EQ(len, 4u);
  int32_t state = 0;
  lock->GetState(&state);
  EXPECT_EQ(state, QBLOCK_EXCLUSIVE);
  // Refused even on the thread that holds the lock: the holder works through the data pointer
  // instead.
  EXPECT_EQ(SetInt(s.get(), "L", 2), QBPS_E_LOCKED);
  HRESULT read = 0;
  GetInt(s.get(), "L", 0, &read);
  EXPECT_EQ(read, QBPS_E_LOCKED);
  EXPECT_EQ(s->RemoveProp(A("L"), 0, 0, true), QBPS_E_LOCKED);
  EXPECT_EQ(s->AccessPropData(QBPS_ACCESS_WRITE, &type, 0, A("L"), &data, &len), QBPS_E_BUSY);
  *static_cast<int32_t*>(data) = 5;  // the holder writes in place

  // Another thread asking for a shared hold without waiting is refused at once.
  HRESULT other = 0;
  std::thread([&] {
    IQBPropertyLock* l = nullptr;
    // Written on the other thread but read only after join, so no further protection is needed.
    other = s->LockProperty(QBPS_LOCK_NOWAIT, &l, nullptr, QBPS_DEFAULT_INDEX, A("L"), nullptr, nullptr);
  }).join();
  EXPECT_EQ(other, QBPS_E_BUSY);
  lock->Release();
  // The lock object can still be asked for its state after the hold has been given back.
  lock->GetState(&state);
  EXPECT_EQ(state, QBLOCK_FREE);
  EXPECT_EQ(GetInt(s.get(), "L"), 5);
  EXPECT_EQ(SetInt(s.get(), "L", 6), 0);

  // Shared holds taken on one thread may be given back on another.
  IQBPropertyLock* a = nullptr;
  IQBPropertyLock* b = nullptr;
  ASSERT_EQ(s->LockProperty(0, &a, nullptr, QBPS_DEFAULT_INDEX, A("L"), nullptr, nullptr), 0);
  ASSERT_EQ(s->LockProperty(0, &b, nullptr, QBPS_DEFAULT_INDEX, A("L"), nullptr, nullptr), 0);
  // Both holders get the same lock object, so each has to release it once.
  EXPECT_EQ(a, b);
  a->GetState(&state);
  EXPECT_EQ(state, QBLOCK_SHARED);
  EXPECT_EQ(GetInt(s.get(), "L"), 6);  // shared holds allow reads
  std::thread([&] { a->Release(); }).join();
  b->Release();
  // Succeeds without waiting only if both shared holds are gone, including the one given back on
  // the other thread.
  ASSERT_EQ(s->LockProperty(QBPS_LOCK_EXCLUSIVE | QBPS_LOCK_NOWAIT, &lock, nullptr, QBPS_DEFAULT_INDEX, A("L"),
                            nullptr, nullptr),
            0);
  lock->Release();

  ASSERT_EQ(s->SetReadOnly(A("L"), true), 0);
  EXPECT_EQ(s->LockProperty(QBPS_LOCK_EXCLUSIVE, &lock, nullptr, QBPS_DEFAULT_INDEX, A("L"), nullptr, nullptr),
            QBPS_E_READONLY);
  // The failed call left the set unlocked: another thread can take it.
  std::thread([&] {
    s->Lock(true);
    s->Lock(false);
  }).join();
  EXPECT_EQ(s->LockProperty(0, &lock, nullptr, 0, A("Absent"), nullptr, nullptr), QBPS_E_NO_PROPERTY);
}

TEST(PropertyLocks, AWaiterDoesNotBlockTheHolder) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "L", 1), 0);
  ASSERT_EQ(SetInt(s.get(), "Other", 1), 0);
  IQBPropertyLock* lock = nullptr;
  ASSERT_EQ(s->LockProperty(QBPS_LOCK_EXCLUSIVE, &lock, nullptr, QBPS_DEFAULT_INDEX, A("L"), nullptr, nullptr), 0);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    IQBPropertyLock* mine = nullptr;
    EXPECT_EQ(s->LockProperty(QBPS_LOCK_EXCLUSIVE, &mine, nullptr, QBPS_DEFAULT_INDEX, A("L"), nullptr, nullptr), 0);
    got = true;
    mine->Release();
  });
  // Gives the waiter time to ask for the lock. If it is slower than that, the check below passes
  // anyway, so a busy machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(SetInt(s.get(), "Other", 2), 0);  // the set stays usable meanwhile
  // Has to come before join: the waiter cannot finish while this hold lasts.
  lock->Release();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(PropertyLocks, ALockedSetIsFreedOnceTheHoldsAreGiven) {
  SetRef child;
  {
    SetRef s;
    ASSERT_EQ(SetChild(s.get(), "Sub", child.get()), 0);
    IQBPropertyLock* lock = nullptr;
    ASSERT_EQ(s->LockProperty(0, &lock, nullptr, QBPS_DEFAULT_INDEX, A("Sub"), nullptr, nullptr), 0);
    EXPECT_EQ(RefCount(s.get()), 2u);  // the hold keeps the set
    lock->Release();
    EXPECT_EQ(RefCount(s.get()), 1u);
  }
  // What is left is the test's own reference; a leaked hold on s would have kept this at 2.
  EXPECT_EQ(RefCount(child.get()), 1u);  // the parent went, releasing its child
}

}  // namespace
