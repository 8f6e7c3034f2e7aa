// Several threads change a set, its listeners, pins and locks while others
// read, enumerate, compare and save it. Run under ThreadSanitizer or ASan.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "studio/properties/PropertyLock.h"
#include "tests/studio/properties/MemoryStream.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

// The counter is atomic because several writers can notify one listener at once. Reading the set
// from inside the callback means that a notification must not be sent while holding a lock that
// GetProp would wait for.
class Counter : public QBPropertyNotification {
 public:
  std::atomic<int64_t> calls{0};
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    ++calls;
    int32_t type = 0, v = 0;
    uint32_t len = 4;
    set->GetProp(&type, 0, atom, &v, &len);  // listeners may read back
    return 0;
  }
  HRESULT OnPropertyRemoved(IQBPropertySet*, QBAtom, uint32_t) override {
    ++calls;
    return 0;
  }
};

// Three writers do a fixed amount of work while one listener thread, two readers and one locking
// thread loop until told to stop. Most results are ignored, because a call may rightly fail when
// another thread got there first.
TEST(Stress, ChangesListenersAndReadersInParallel) {
  SetRef shared;
  constexpr int kNames = 24;
  std::vector<QBAtom> atoms;
  for (int i = 0; i < kNames; ++i) atoms.push_back(A(("STRESS" + std::to_string(i)).c_str()));
  // The vector gets its full size at once and never grows, so the addresses handed to
  // AddNotification stay valid.
  std::vector<Counter> listeners(8);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      // Fixed seeds give each thread the same choices on every run, though the interleaving still
      // varies.
      std::mt19937 rng(static_cast<uint32_t>(w));
      for (int i = 0; i < 20000; ++i) {
        QBAtom atom = atoms[rng() % kNames];
        uint32_t index = rng() % 4;
        switch (rng() % 6) {
          case 0:
          case 1: {
            int32_t v = static_cast<int32_t>(rng());
            shared->SetProp(QBATOM_INT32, index, atom, &v, 4);
            break;
          }
          case 2: {
            std::string text(rng() % 40, 'x');
            shared->SetProp(QBATOM_STRING, index, atom, text.data(), static_cast<uint32_t>(text.size()));
            break;
          }
          case 3: {
            // The local reference ends with this case, so a stored child lives on only through the
            // set, and one whose store failed is destroyed here.
            SetRef child;
            SetInt(child.get(), "Leaf", i);
            IQBPropertySet* c = child.get();
            shared->SetProp(QBATOM_PROPERTYSET, index, atom, &c, sizeof(c));
            break;
          }
          case 4:
            shared->RemoveProp(atom, index, QBPS_DEFAULT_INDEX, rng() % 2 == 0);
            break;
          case 5:
            // The flag is only ever cleared, so the writers never shut each other out.
            shared->SetReadOnly(atom, false);
            break;
        }
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 rng(99);
    while (!stop) {
      Counter& l = listeners[rng() % listeners.size()];
      // About one registration in three listens to the whole set through atom 0, and only those
      // may carry the global flag.
      QBAtom atom = rng() % 3 == 0 ? 0 : atoms[rng() % kNames];
      uint32_t flags = atom == 0 && rng() % 4 == 0 ? QBNOTIFY_FLAG_GLOBAL : 0;
      shared->AddNotification(&l, 0, atom, flags);
      std::this_thread::yield();
      // The removal repeats the atom and flags of the registration, so each round takes back what
      // it added.
      shared->RemoveNotification(&l, atom, flags);
    }
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(static_cast<uint32_t>(100 + r));
      while (!stop) {
        QBAtom atom = atoms[rng() % kNames];
        uint8_t buffer[64];
        int32_t type = 0;
        uint32_t len = sizeof(buffer);
        // The type and length are checked before the bytes are treated as a pointer. GetProp added
        // a reference for the caller, so the child stays usable even if a writer overwrites the
        // slot meanwhile, and it must be released here.
        if (shared->GetProp(&type, rng() % 4, atom, buffer, &len) == 0 && type == QBATOM_PROPERTYSET &&
            len == sizeof(void*)) {
          IQBPropertySet* child;
          std::memcpy(&child, buffer, sizeof(child));
          if (child) {
            GetInt(child, "Leaf");
            child->Release();
          }
        }
        // The enumeration holds the set for this thread, so propertyCount remains a valid bound
        // until EndEnum.
        if (shared->BeginEnum() == 0) {
          QBPropertySetInfo info = {};
          shared->GetInfo(&info);
          for (uint32_t p = 0; p < info.propertyCount; ++p) {
            uint32_t slots = 0;
            shared->GetPropInfoAt(p, &slots, nullptr);
          }
          shared->EndEnum();
        }
        SetRef copy;
        copy->CopyFrom(shared.get(), QBPS_COPY_DEEP);
        int32_t ignored = 0;
        // Writers may change the set between the copy and the comparison, so only the walk itself
        // matters, not its result.
        copy->Compare(shared.get(), &ignored);
        MemoryStream* stream = new MemoryStream;
        // A save may fail under load, but one that reports success must give a stream that loads.
        if (shared->SaveBinary(stream) == 0) {
          stream->Rewind();
          SetRef back;
          EXPECT_EQ(back->LoadBinary(stream, QBPS_LOAD_CHILDREN), 0);
        }
        stream->Release();
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 rng(7);
    while (!stop) {
      QBAtom atom = atoms[rng() % kNames];
      IQBPropertyLock* lock = nullptr;
      // Not waiting keeps this thread from stalling behind the writers; a refused lock just moves
      // on to the next step.
      uint32_t flags = QBPS_LOCK_NOWAIT | (rng() % 2 ? QBPS_LOCK_EXCLUSIVE : 0);
      if (shared->LockProperty(flags, &lock, nullptr, QBPS_DEFAULT_INDEX, atom, nullptr, nullptr) == 0) {
        uint32_t count = 0;
        lock->GetEntryCount(&count);
        lock->Release();
      }
      void* data = nullptr;
      // Each successful access pins the slot, and the release must name the same index and atom or
      // the pin would stay.
      if (shared->AccessPropData(0, nullptr, 0, atom, &data, nullptr) == 0) shared->ReleasePropData(0, atom);
    }
  });

  // The writers end by themselves and are joined first. The other threads leave their loops only
  // after stop is set, so joining one of them earlier would hang.
  for (int w = 0; w < 3; ++w) threads[static_cast<size_t>(w)].join();
  stop = true;
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();

  for (Counter& l : listeners) {
    while (shared->RemoveNotification(&l, 0, 0) == 0 && RefCount(shared.get()) > 1) {
      bool more = false;
      for (QBAtom atom : atoms) more = more || shared->RemoveNotification(&l, atom, 0) != 0;
      if (!more) break;
    }
  }
  EXPECT_EQ(shared->CheckPropFree(QBPS_DEFAULT_INDEX, 0), 0);
  EXPECT_EQ(RefCount(shared.get()), 1u);  // no registration, pin or hold left behind
}

}  // namespace
