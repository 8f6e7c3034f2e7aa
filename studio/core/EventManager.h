// The event manager: four listener lists, each safe against removal while it
// is walked, over a queue of delayed callbacks that the main view runs all at
// once when its timer 1001 fires.
#pragma once

#include <cstdint>

#include "platform/win32/Types.h"

// The main view's window timer that flushes the delayed callbacks.
constexpr UINT kCallBackDelayerTimerId = 1001;

class CallBackDelayer {
 public:
  // A queued callback: run once by Flush, then deleted.
  class CallBack {
   public:
    virtual ~CallBack() = default;
    virtual void Run() = 0;

   private:
    friend class CallBackDelayer;
    CallBack* m_next = nullptr;
  };

  CallBackDelayer();
  // Deletes the queued callbacks without running them.
  virtual ~CallBackDelayer();
  CallBackDelayer(const CallBackDelayer&) = delete;
  CallBackDelayer& operator=(const CallBackDelayer&) = delete;

  // Appends a callback (taking ownership); any thread.
  void Queue(CallBack* callback);
  // Takes the whole queue under the mutex, then runs and deletes each
  // callback in queue order with the mutex released: callbacks queued by a
  // running callback wait for the next flush.
  void Flush();
  int32_t GetQueuedCount() const;

 protected:
  // Deletes the queued callbacks unrun.
  void DiscardQueue();

 private:
  // The whole queue, leaving it empty.
  CallBack* TakeQueue();

  HANDLE m_mutex;
  CallBack* m_head = nullptr;
  CallBack* m_tail = nullptr;
  int32_t m_count = 0;
};

namespace EVENTMGR {

// A list of listener pointers. Removal while the list is dispatched only
// marks the node; the walk purges marked nodes when it ends.
class ListenerList {
 public:
  ListenerList();
  ~ListenerList();
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  // Puts the listener at the head.
  void Add(void* listener);
  // The first node of the listener: unlinked, or only marked while the list
  // is dispatched. A listener not in the list changes nothing.
  void Remove(void* listener);

  // Calls fn(listener, context) for every listener not marked deleted, head
  // first, with the list's mutex released during each call (so a listener
  // may add or remove listeners); then purges the marked nodes. Nested walks
  // are allowed; the outermost one purges.
  void Dispatch(void (*fn)(void* listener, void* context), void* context);

  bool Contains(void* listener) const;
  int32_t GetCount() const;  // nodes not marked deleted
  bool IsDispatching() const;
  bool IsDirty() const;
  // For tests of deferred removal: sets or clears the dispatching count.
  void SetDispatchingForTesting(bool on);
  // Unlinks the marked nodes now (when no walk is running).
  void Purge();

 private:
  struct Node {
    Node* next;
    void* listener;
    int32_t deleted;
  };
  void PurgeLocked();

  HANDLE m_mutex;
  Node* m_head = nullptr;
  int32_t m_dispatching = 0;
  int32_t m_dirty = 0;
};

// The interface the main view registers in the fourth list.
class PropDebugDialogHandler {
 public:
  virtual ~PropDebugDialogHandler() = default;
};

class EventManager : public CallBackDelayer {
 public:
  // The singleton, created on first use.
  static EventManager* Instance();
  // Deletes the singleton if it exists; a later Instance makes a new one.
  static void Destroy();

  ~EventManager() override;

  ListenerList& GetList(int index) { return m_lists[index]; }
  ListenerList& GetPropDebugDialogHandlers() { return m_lists[3]; }

 private:
  EventManager() = default;
  ListenerList m_lists[4];
};

// Base of the components that use the event manager: keeps its pointer.
class EventManagerWrapper {
 public:
  EventManagerWrapper() : m_eventManager(EventManager::Instance()) {}
  EventManager* GetEventManager() const { return m_eventManager; }

 protected:
  EventManager* m_eventManager;
};

}  // namespace EVENTMGR
