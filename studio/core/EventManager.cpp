/*
 * Runs queued one-shot callbacks and keeps lists of listener pointers that may change while they
 * are walked. TakeQueue empties the queue in one step, for Flush to run the callbacks or
 * DiscardQueue to drop them. In a list, Dispatch raises a count under the mutex; while it is above
 * zero Remove only marks nodes, and the last walk to end frees them. The EventManager singleton
 * joins both parts, its pointer guarded by a separate mutex.
 */
#include "studio/core/EventManager.h"

#include <mutex>

#include "platform/win32/Sync.h"

namespace {

// Holds a system mutex handle for a scope.
class HandleLock {
 public:
  explicit HandleLock(HANDLE mutex) : m_mutex(mutex) { WaitForSingleObject(m_mutex, INFINITE); }
  ~HandleLock() { ReleaseMutex(m_mutex); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  HANDLE m_mutex;
};

}  // namespace

CallBackDelayer::CallBackDelayer() : m_mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

CallBackDelayer::~CallBackDelayer() {
  // The queue goes before the handle, because TakeQueue still waits on the mutex.
  DiscardQueue();
  CloseHandle(m_mutex);
}

void CallBackDelayer::Queue(CallBack* callback) {
  if (!callback) return;
  HandleLock lock(m_mutex);
  callback->m_next = nullptr;
  if (m_tail) {
    m_tail->m_next = callback;
  } else {
    m_head = callback;
  }
  m_tail = callback;
  ++m_count;
}

CallBackDelayer::CallBack* CallBackDelayer::TakeQueue() {
  HandleLock lock(m_mutex);
  CallBack* queue = m_head;
  m_head = m_tail = nullptr;
  m_count = 0;
  return queue;
}

void CallBackDelayer::Flush() {
  for (CallBack* queue = TakeQueue(); queue;) {
    CallBack* next = queue->m_next;
    queue->Run();
    delete queue;
    queue = next;
  }
}

int32_t CallBackDelayer::GetQueuedCount() const {
  HandleLock lock(m_mutex);
  return m_count;
}

void CallBackDelayer::DiscardQueue() {
  for (CallBack* queue = TakeQueue(); queue;) {
    CallBack* next = queue->m_next;
    delete queue;
    queue = next;
  }
}

namespace EVENTMGR {

ListenerList::ListenerList() : m_mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

ListenerList::~ListenerList() {
  {
    HandleLock lock(m_mutex);
    while (m_head) {
      Node* next = m_head->next;
      delete m_head;
      m_head = next;
    }
  }
  CloseHandle(m_mutex);
}

void ListenerList::Add(void* listener) {
  HandleLock lock(m_mutex);
  // A node put before the head lies behind a walk already under way, so that walk does not call
  // the new listener.
  m_head = new Node{m_head, listener, 0};
}

void ListenerList::Remove(void* listener) {
  HandleLock lock(m_mutex);
  // Going by link lets the head and inner nodes be unlinked alike. Marked nodes are passed over:
  // with a listener added twice, a second Remove during a walk marks the other node.
  Node** link = &m_head;
  while (*link && ((*link)->listener != listener || (*link)->deleted)) link = &(*link)->next;
  Node* node = *link;
  if (!node) return;
  if (m_dispatching > 0) {
    node->deleted = 1;
    m_dirty = 1;
    return;
  }
  *link = node->next;
  delete node;
}

void ListenerList::Dispatch(void (*fn)(void* listener, void* context), void* context) {
  WaitForSingleObject(m_mutex, INFINITE);
  ++m_dispatching;
  for (Node* node = m_head; node; node = node->next) {
    if (node->deleted) continue;
    // Remove does not wait for a call in progress: a listener taken here may still be called after
    // another thread removes it, so it must stay alive until then.
    void* listener = node->listener;
    // Nodes are not freed while a walk runs, so `node` stays valid.
    ReleaseMutex(m_mutex);
    fn(listener, context);
    WaitForSingleObject(m_mutex, INFINITE);
  }
  // With two nested walks the count goes 2, 1, 0; only the step to 0 purges, as the outer walk may
  // still stand on a marked node.
  if (--m_dispatching == 0) PurgeLocked();
  ReleaseMutex(m_mutex);
}

void ListenerList::PurgeLocked() {
  if (!m_dirty) return;
  Node** link = &m_head;
  while (*link) {
    Node* node = *link;
    if (node->deleted) {
      *link = node->next;
      delete node;
    } else {
      link = &node->next;
    }
  }
  m_dirty = 0;
}

void ListenerList::Purge() {
  HandleLock lock(m_mutex);
  if (m_dispatching == 0) PurgeLocked();
}

bool ListenerList::Contains(void* listener) const {
  HandleLock lock(m_mutex);
  for (Node* node = m_head; node; node = node->next) {
    if (node->listener == listener && !node->deleted) return true;
  }
  return false;
}

int32_t ListenerList::GetCount() const {
  HandleLock lock(m_mutex);
  int32_t n = 0;
  for (Node* node = m_head; node; node = node->next) n += node->deleted ? 0 : 1;
  return n;
}

bool ListenerList::IsDispatching() const {
  HandleLock lock(m_mutex);
  return m_dispatching > 0;
}

bool ListenerList::IsDirty() const {
  HandleLock lock(m_mutex);
  return m_dirty != 0;
}

void ListenerList::SetDispatchingForTesting(bool on) {
  HandleLock lock(m_mutex);
  m_dispatching = on ? 1 : 0;
}

namespace {

std::mutex g_instanceMutex;
EventManager* g_instance = nullptr;

}  // namespace

EventManager* EventManager::Instance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = new EventManager();
  return g_instance;
}

void EventManager::Destroy() {
  EventManager* instance;
  {
    // The pointer is detached under the lock but deleted outside it, so a callback's destructor
    // may call Instance without blocking on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    instance = g_instance;
    g_instance = nullptr;
  }
  delete instance;
}

// Queued callbacks go first (unrun); the lists then go from the fourth to
// the first as members are destroyed in reverse order.
EventManager::~EventManager() { DiscardQueue(); }

}  // namespace EVENTMGR
