// Per-thread message queues: posted and sent messages, WM_QUIT, WM_PAINT and
// WM_TIMER generation, retrieval with filters, translation and dispatch.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include "platform/ui/Controls.h"
#include "platform/ui/Messages.h"
#include "platform/ui/UiCore.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Sync.h"

namespace plvui {

// Gives each thread a message queue and builds the Win32 message calls on it. Posted messages wait
// in the queue; messages sent from another thread run in the receiving thread when it next peeks
// or waits in a send of its own. Quit, paint and timer messages are not queued but made when
// Retrieve finds no posted match. In a loop, retrieval updates the key state, TranslateMessage
// puts characters at the front of the queue and DispatchMessageW calls the window procedure.
// Queues are shared under Mutex(), which is released before a window or timer procedure runs.
UINT RegisterAtomForMessage(std::u16string_view name);
HWND FocusWindow();
void ThreadEnded(const std::shared_ptr<ThreadQueue>& q);

namespace {

// Read and changed under Mutex(). ThreadEnded erases a thread's entry, but a sender that still
// holds the shared_ptr keeps the queue itself alive and can see that it has ended.
struct Queues {
  std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
};

// Allocated once and not deleted, so a thread that ends while the program shuts down still finds
// the map.
Queues& Q() {
  static Queues* queues = new Queues;
  return *queues;
}

// Ends the thread's windows and answers waiting senders when it exits.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    // The GUI thread is left out, so its windows are not torn down from a thread_local destructor.
    if (queue && !(HaveGui() && queue->thread == GuiThreadId())) ThreadEnded(queue);
  }
};

thread_local QueueHolder tlsQueue;
// The message DispatchMessageW is handing to a window procedure on this thread, null outside a
// dispatch.
thread_local const MSG* tlsDispatching = nullptr;

// Key states as of the message being processed (GetKeyState) and as typed
// (GetAsyncKeyState).
std::array<std::atomic<uint8_t>, 256>& Keys() {
  static std::array<std::atomic<uint8_t>, 256> keys{};
  return keys;
}
std::array<std::atomic<uint8_t>, 256>& AsyncKeys() {
  static std::array<std::atomic<uint8_t>, 256> keys{};
  return keys;
}

bool IsGuiQueue(const ThreadQueue& q) { return HaveGui() && q.thread == GuiThreadId(); }

// A filter of 0, 0 lets every message through; otherwise both ends of the range are included.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// A null filter accepts everything and -1 accepts only messages without a window. Any other filter
// accepts the window itself and its descendants; the climb stops at the first window without
// WS_CHILD, so an owned popup does not match its owner.
bool WindowMatches(HWND filter, HWND hwnd) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return hwnd == nullptr;
  if (hwnd == filter) return true;
  Window* w = Find(hwnd);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == filter) return true;
    w = Find(w->parent);
  }
  return false;
}

// The signed difference keeps the order right when the tick count wraps: due 0xFFFFFFF0 at now
// 0x10 gives -32, so the timer counts as due.
bool Due(DWORD due, DWORD now) { return static_cast<int32_t>(due - now) <= 0; }

// Finds the next message for the filters; under Mutex().
bool Retrieve(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove, bool allowQuit) {
  // The order of the steps is the priority: posted messages, then quit, paint and timers. A timer
  // is therefore seen only when no posted message matches the filters.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!InRange(it->message, min, max) || !WindowMatches(filter, it->hwnd)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // WM_QUIT ignores the window and range filters, so a loop with a narrow filter still ends. With
  // allowQuit false the flag stays set for a later call.
  if (q.quit && allowQuit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, Now(), q.lastPos, 0};
    if (remove) q.quit = false;
    return true;
  }
  // Painting is generated here for windows whose pixels no widget asks for
  // (threads other than the GUI thread, or no GUI at all).
  if (!IsGuiQueue(q) && InRange(WM_PAINT, min, max)) {
    for (HWND h : WindowsOfThread(q.thread)) {
      Window* w = Find(h);
      if (w && NeedsPaint(w) && WindowMatches(filter, h)) {
        *out = MSG{h, WM_PAINT, 0, 0, Now(), q.lastPos, 0};
        // Nothing is removed here even when `remove` is set: the same WM_PAINT comes back until
        // NeedsPaint turns false for the window.
        return true;
      }
    }
  }
  if (InRange(WM_TIMER, min, max) && !q.timers.empty()) {
    const DWORD now = Now();
    Timer* best = nullptr;
    for (Timer& t : q.timers) {
      if (!Due(t.due, now) || !WindowMatches(filter, t.hwnd)) continue;
      // Among the due timers the one that has waited longest goes first, so a short timer cannot
      // starve the others.
      if (!best || static_cast<int32_t>(t.due - best->due) < 0) best = &t;
    }
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), now, q.lastPos, 0};
      // The next tick counts from now, not from the missed due time, so ticks that were missed
      // merge into one. A 100 ms timer fetched 350 ms late fires once and then 100 ms later.
      if (remove) best->due = now + best->period;
      return true;
    }
  }
  return false;
}

// Called with `lock` held, and returns with it held. The queue is read afresh on each turn because
// the procedure may send, post or pump while the lock is released.
void ProcessSent(ThreadQueue& q, Lock& lock) {
  while (!q.sent.empty()) {
    std::shared_ptr<SentMessage> sm = q.sent.front();
    // Taken out before the call, so a nested pump inside the procedure does not run the same
    // message again.
    q.sent.pop_front();
    lock.unlock();
    ++q.inSend;
    const LRESULT result = CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
    --q.inSend;
    lock.lock();
    sm->result = result;
    sm->done = true;
    // A message from SendNotifyMessageW has no sender, so nobody is woken for it.
    if (sm->sender) SetEvent(sm->sender->event);
  }
}

void UpdateKeyState(std::array<std::atomic<uint8_t>, 256>& keys, const MSG& m) {
  auto set = [&](int vk, bool down) {
    if (vk <= 0 || vk > 255) return;
    uint8_t v = keys[static_cast<size_t>(vk)].load();
    // The toggle bit flips only on the change from up to down, so auto-repeat leaves it alone.
    // From 0, a press gives 0x81, a repeat 0x81, the release 0x01 and the next press 0x80.
    if (down && !(v & 0x80)) v ^= 1;  // toggle state
    v = static_cast<uint8_t>(down ? (v | 0x80) : (v & ~0x80));
    keys[static_cast<size_t>(vk)].store(v);
  };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: set(static_cast<int>(m.wParam), true); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: set(static_cast<int>(m.wParam), false); break;
    case WM_LBUTTONDOWN: set(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: set(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: set(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: set(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: set(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: set(VK_MBUTTON, false); break;
    default: break;
  }
}

// Pumps Qt first on the GUI thread so that input and repaints flow in.
bool PeekInternal(MSG* msg, HWND hwnd, UINT min, UINT max, UINT flags, bool pumpQt, bool allowQuit) {
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  if (pumpQt && IsGuiQueue(*q)) PumpQt();
  Lock lock(Mutex());
  // Sent messages are answered on every peek, whatever the filters say, and before a posted
  // message is chosen.
  ProcessSent(*q, lock);
  MSG m{};
  if (!Retrieve(*q, &m, hwnd, min, max, (flags & PM_REMOVE) != 0, allowQuit)) return false;
  // The time, position and key state follow removed messages only; a peek with PM_NOREMOVE leaves
  // them as they were, so the key is not counted twice.
  if (flags & PM_REMOVE) {
    q->lastTime = m.time;
    q->lastPos = m.pt;
    UpdateKeyState(Keys(), m);
  }
  if (msg) *msg = m;
  return true;
}

// The character a key without keyboard text stands for (keys posted by code).
char16_t CharForKey(WPARAM vk) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9' && !shift) return static_cast<char16_t>(vk);
  if (vk >= static_cast<WPARAM>(VK_NUMPAD0) && vk <= static_cast<WPARAM>(VK_NUMPAD0 + 9))
    return static_cast<char16_t>('0' + (vk - VK_NUMPAD0));
  switch (vk) {
    case VK_BACK: return 0x08;
    case VK_TAB: return 0x09;
    case VK_RETURN: return 0x0D;
    case VK_ESCAPE: return 0x1B;
    case VK_SPACE: return u' ';
    default: return 0;
  }
}

}  // namespace

ThreadQueue::~ThreadQueue() {
  if (event) CloseHandle(event);
}

// The caller holds Mutex(). With `create` false the result is null for a thread that has no queue
// yet.
std::shared_ptr<ThreadQueue> QueueFor(DWORD thread, bool create) {
  auto& map = Q().byThread;
  auto it = map.find(thread);
  if (it != map.end()) return it->second;
  if (!create) return nullptr;
  auto q = std::make_shared<ThreadQueue>();
  q->thread = thread;
  // An auto-reset event: one signal releases one wait, and a signal set before the wait starts is
  // kept.
  q->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  map[thread] = q;
  return q;
}

// The lock is needed only on a thread's first call, as the pointer is cached afterwards. Callers
// such as PostInput already hold Mutex() here, so this relies on a mutex that one thread can take
// twice.
std::shared_ptr<ThreadQueue> OwnQueue() {
  if (!tlsQueue.queue) {
    Lock lock(Mutex());
    tlsQueue.queue = QueueFor(ThreadId(), true);
  }
  return tlsQueue.queue;
}

void ThreadEnded(const std::shared_ptr<ThreadQueue>& q) {
  // Windows die with the thread that owns them.
  std::vector<HWND> tops;
  {
    Lock lock(Mutex());
    for (HWND h : WindowsOfThread(q->thread)) {
      Window* w = Find(h);
      if (w && !(w->style & WS_CHILD)) tops.push_back(h);
    }
  }
  // Top-level windows go first and outside the lock, since destroying a window can run its
  // procedure. The pass below takes whatever is still listed.
  for (HWND h : tops) DestroyWindow(h);
  Lock lock(Mutex());
  for (HWND h : WindowsOfThread(q->thread)) {
    lock.unlock();
    DestroyWindow(h);
    lock.lock();
  }
  q->alive = false;
  // Senders blocked in SendMessageW are released here; without this they would wait forever for a
  // thread that no longer pumps.
  for (auto& sm : q->sent) {
    sm->done = true;
    if (sm->sender) SetEvent(sm->sender->event);
  }
  q->sent.clear();
  q->posted.clear();
  q->timers.clear();
  Q().byThread.erase(q->thread);
}

const MSG* DispatchingMessage() { return tlsDispatching; }

void Wake(ThreadQueue& q) {
  SetEvent(q.event);
  if (IsGuiQueue(q)) WakeGui();
}

// Called under Mutex(). An overdue timer gives 0 and an empty list gives INFINITE with *any false,
// so the result can be passed straight to a wait.
DWORD NextTimerDue(ThreadQueue& q, DWORD now, bool* any) {
  *any = false;
  DWORD best = INFINITE;
  for (const Timer& t : q.timers) {
    *any = true;
    const int32_t left = static_cast<int32_t>(t.due - now);
    const DWORD wait = left <= 0 ? 0 : static_cast<DWORD>(left);
    best = std::min(best, wait);
  }
  return best;
}

void PostInput(const MSG& msg) {
  // The typed state changes at once, while GetKeyState changes only when the message is retrieved.
  // In between, the two calls can disagree.
  UpdateKeyState(AsyncKeys(), msg);
  Lock lock(Mutex());
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  q->posted.push_back(msg);
  Wake(*q);
}

// Messages of the GUI thread when no loop of ours waits (a Qt modal loop
// runs, or nobody pumps yet): delivered without the loop's filters.
void DrainGuiQueue() {
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  size_t budget;
  {
    Lock lock(Mutex());
    ProcessSent(*q, lock);
    // The budget bounds one drain, so handlers that keep posting cannot hold Qt's loop. Three
    // posted messages and one timer allow at most 12 turns.
    budget = q->posted.size() + q->timers.size() + 8;
  }
  MSG m;
  // Qt is not pumped again from here, and a pending WM_QUIT is left for a real message loop to
  // find.
  while (budget-- > 0 && PeekInternal(&m, nullptr, 0, 0, PM_REMOVE, false, false)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  Lock lock(Mutex());
  // What the budget left over needs another wake-up, and the next timer has to be armed again, as
  // no loop of ours is waiting for either.
  if (!q->posted.empty() || !q->sent.empty()) WakeGui();
  bool any;
  const DWORD next = NextTimerDue(*q, Now(), &any);
  if (any) ArmGuiTimer(next);
}

}  // namespace plvui

using namespace plvui;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageW(ThreadId(), msg, wParam, lParam);
  Lock lock(Mutex());
  if (hwnd == HWND_BROADCAST) {
    // The windows are collected before the first post. The lock is held throughout, so each handle
    // found still resolves in the second loop.
    std::vector<HWND> tops;
    for (auto& entry : Q().byThread)
      for (HWND h : WindowsOfThread(entry.first)) {
        Window* w = Find(h);
        if (w && !(w->style & WS_CHILD)) tops.push_back(h);
      }
    for (HWND h : tops) {
      Window* w = Find(h);
      w->queue->posted.push_back(MSG{h, msg, wParam, lParam, Now(), {0, 0}, 0});
      Wake(*w->queue);
    }
    return TRUE;
  }
  Window* w = Find(hwnd);
  if (!w || !w->queue->alive) {
    SetLastError(1400);
    return FALSE;
  }
  w->queue->posted.push_back(MSG{hwnd, msg, wParam, lParam, Now(), {0, 0}, 0});
  Wake(*w->queue);
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  Lock lock(Mutex());
  // A queue is made on demand only for the calling thread; posting to another thread fails until
  // that thread has one.
  std::shared_ptr<ThreadQueue> q = threadId == ThreadId() ? OwnQueue() : QueueFor(threadId, false);
  if (!q || !q->alive) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->posted.push_back(MSG{nullptr, msg, wParam, lParam, Now(), {0, 0}, 0});
  Wake(*q);
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> target;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(1400);
      return 0;
    }
    if (w->thread != ThreadId()) target = w->queue;
  }
  // Within one thread the procedure is called directly, ahead of anything queued.
  if (!target) return CallProc(hwnd, msg, wParam, lParam);
  std::shared_ptr<ThreadQueue> own = OwnQueue();
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->sender = own;
  Lock lock(Mutex());
  // The lock was released since the window was looked up, so the thread may have ended meanwhile.
  // Its queue would not be served again and the wait below would not end.
  if (!target->alive) return 0;
  target->sent.push_back(sm);
  Wake(*target);
  // While waiting, messages sent to this thread's windows are answered.
  while (!sm->done) {
    // Two threads sending to each other would deadlock if either one only waited.
    ProcessSent(*own, lock);
    if (sm->done) break;
    lock.unlock();
    // The event also fires for ordinary posts, so `done` is tested after each wake. A post signal
    // used up here is not lost, because WaitForMessages looks into the queue before it sleeps.
    WaitForSingleObject(own->event, INFINITE);
    lock.lock();
  }
  return sm->result;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> target;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->thread != ThreadId()) target = w->queue;
  }
  if (!target) {
    CallProc(hwnd, msg, wParam, lParam);
    return TRUE;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  // Without a sender the call returns at once, and nobody reads the result.
  sm->notify = true;
  Lock lock(Mutex());
  if (!target->alive) return FALSE;
  target->sent.push_back(sm);
  Wake(*target);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  Lock lock(Mutex());
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  // Quit is a flag, not a queued message, so matching messages posted before or after it are still
  // delivered first. Two calls before retrieval give one WM_QUIT with the later code.
  q->quit = true;
  q->quitCode = exitCode;
  Wake(*q);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  return PeekInternal(msg, hwnd, min, max, remove, true, true) ? TRUE : FALSE;
}

namespace plvui {
namespace {
// Blocks until a message for the filters may be there, or the next timer is due.
void WaitForMessages(ThreadQueue& q, HWND hwnd, UINT min, UINT max) {
  DWORD wait;
  {
    Lock lock(Mutex());
    bool any;
    wait = NextTimerDue(q, Now(), &any);
    if (!IsGuiQueue(q)) {
      // Checked under the lock, so that a post just before the wait is not missed.
      MSG probe;
      if (!q.sent.empty() || Retrieve(q, &probe, hwnd, min, max, false, true)) return;
      lock.unlock();
      WaitForSingleObject(q.event, wait);
      return;
    }
  }
  GuiWait(wait);
}
}  // namespace
}  // namespace plvui

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) {
  // The result has three values: -1 for a bad argument, 0 for WM_QUIT, 1 for any other message. A
  // loop that tests only for nonzero would keep running on -1.
  if (!msg) return -1;
  if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(hwnd)) {
    SetLastError(1400);
    return -1;
  }
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  for (;;) {
    if (PeekInternal(msg, hwnd, min, max, PM_REMOVE, false, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    WaitForMessages(*q, hwnd, min, max);
  }
}

BOOL WaitMessage() {
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  for (;;) {
    MSG probe;
    if (PeekInternal(&probe, nullptr, 0, 0, PM_NOREMOVE, true, true)) return TRUE;
    WaitForMessages(*q, nullptr, 0, 0);
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
  QString text = InputText(msg->lPrivate);
  std::u16string chars;
  // A nonzero lPrivate marks input that has its own text; such a key with empty text gives no
  // character. CharForKey serves keys posted by code, which have lPrivate 0.
  if (msg->lPrivate && !text.isEmpty()) {
    chars = FromQString(text);
  } else if (!msg->lPrivate) {
    if (const char16_t c = CharForKey(msg->wParam)) chars.push_back(c);
  }
  if (chars.empty()) return TRUE;
  const UINT charMsg = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  Lock lock(Mutex());
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  // The characters come next, before anything else queued.
  for (auto it = chars.rbegin(); it != chars.rend(); ++it)
    q->posted.push_front(MSG{msg->hwnd, charMsg, static_cast<WPARAM>(*it), msg->lParam, msg->time, msg->pt, 0});
  return TRUE;
}

namespace {
std::atomic<plvui::DispatchedInputObserver> gInputObserver{nullptr};
}  // namespace

// A null observer turns the reporting off. The pointer is atomic, so it may be set while another
// thread dispatches.
void plvui::SetDispatchedInputObserver(DispatchedInputObserver observer) { gInputObserver = observer; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Timer procedures run instead of the window procedure, while the timer lives.
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    // The timer may have been killed or given another procedure since its message was retrieved;
    // calling the old one then could reach code that no longer expects it.
    bool live = false;
    {
      Lock lock(Mutex());
      std::shared_ptr<ThreadQueue> q = OwnQueue();
      for (const Timer& t : q->timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) live = true;
    }
    if (live) proc(msg->hwnd, WM_TIMER, msg->wParam, Now());
    return 0;
  }
  if (!msg->hwnd) return 0;
  if ((msg->message >= WM_MOUSEMOVE && msg->message <= 0x020D) || msg->message == WM_MOUSELEAVE)
    if (DispatchedInputObserver observer = gInputObserver.load()) observer(*msg);
  // The window under the mouse chooses the cursor first, unless one holds the capture.
  if ((msg->message == WM_MOUSEMOVE || msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN ||
       msg->message == WM_MBUTTONDOWN) &&
      !GetCapture())
    SendMessageW(msg->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg->hwnd), MAKELPARAM(HTCLIENT, msg->message));
  // A window procedure may run its own loop and dispatch again, so the outer message is put back
  // afterwards.
  const MSG* outer = tlsDispatching;
  tlsDispatching = msg;
  const LRESULT result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  tlsDispatching = outer;
  // Released only after the procedure returns, so the input stays available during the dispatch.
  // Characters made by TranslateMessage have lPrivate 0 and skip this.
  if (msg->lPrivate) ForgetInput(msg->lPrivate);
  return result;
}

BOOL InSendMessage() { return OwnQueue()->inSend > 0 ? TRUE : FALSE; }
DWORD GetMessageTime() { return OwnQueue()->lastTime; }
DWORD GetMessagePos() {
  const POINT p = OwnQueue()->lastPos;
  // x goes into the low word and y into the high word: (300, 200) gives 0x00C8012C. Negative
  // coordinates must be read back as signed 16-bit values.
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterAtomForMessage(ToU16(name));
}

// Covers only the calling thread's posted messages for exactly this window, not its children, and
// returns how many were dropped.
int RemoveQueuedMessages(HWND hwnd, UINT msg) {
  Lock lock(Mutex());
  std::shared_ptr<ThreadQueue> q = OwnQueue();
  const size_t before = q->posted.size();
  q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                 [&](const MSG& m) { return m.hwnd == hwnd && m.message == msg; }),
                  q->posted.end());
  return static_cast<int>(before - q->posted.size());
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  Lock lock(Mutex());
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(1400);
      return 0;
    }
    if (w->thread != ThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    q = w->queue;
  } else {
    q = OwnQueue();
  }
  elapse = std::clamp<UINT>(elapse, 10u, 0x7FFFFFFFu);
  const DWORD due = Now() + elapse;
  Timer* existing = nullptr;
  // Setting a window's timer again under the same id restarts it in place. Without a window only a
  // nonzero id can match; otherwise a new id is handed out.
  for (Timer& t : q->timers)
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) existing = &t;
  if (existing) {
    existing->period = elapse;
    existing->proc = proc;
    existing->due = due;
  } else {
    if (!hwnd) id = ++q->nextTimerId;
    q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
  }
  Wake(*q);
  if (IsGuiQueue(*q)) ArmGuiTimer(elapse);
  // 0 means failure, so a window timer with id 0 reports 1. It is still stored under 0, and
  // KillTimer needs that 0.
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Lock lock(Mutex());
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    q = w->queue;
  } else {
    q = OwnQueue();
  }
  auto& timers = q->timers;
  const size_t before = timers.size();
  // WM_TIMER is made at retrieval, so no tick is left in the queue once the entry is gone.
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }),
               timers.end());
  return timers.size() != before ? TRUE : FALSE;
}

SHORT GetKeyState(int key) {
  auto& keys = Keys();
  auto state = [&](int vk) { return vk > 0 && vk < 256 ? keys[static_cast<size_t>(vk)].load() : uint8_t{0}; };
  uint8_t v = state(key);
  if (key == VK_SHIFT) v |= state(VK_LSHIFT) | state(VK_RSHIFT);
  if (key == VK_CONTROL) v |= state(VK_LCONTROL) | state(VK_RCONTROL);
  if (key == VK_MENU) v |= state(VK_LMENU) | state(VK_RMENU);
  // The down bit lands in the sign bit, so a result below 0 means the key is held; bit 0 is the
  // toggle state.
  return static_cast<SHORT>((v & 0x80 ? 0x8000 : 0) | (v & 1));
}

namespace plvui {
// Keys as Qt reports them right now (modifiers only), for GetAsyncKeyState.
bool QtModifierDown(int vk);
}  // namespace plvui

SHORT GetAsyncKeyState(int key) {
  // Qt is asked first for the modifiers; the recorded state decides when it does not report the
  // key down. Only the down bit is returned, with no toggle bit.
  if ((key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) && QtModifierDown(key))
    return static_cast<SHORT>(0x8000);
  auto& keys = AsyncKeys();
  auto down = [&](int vk) { return vk > 0 && vk < 256 && (keys[static_cast<size_t>(vk)].load() & 0x80); };
  bool d = down(key);
  if (key == VK_SHIFT) d = d || down(VK_LSHIFT) || down(VK_RSHIFT);
  if (key == VK_CONTROL) d = d || down(VK_LCONTROL) || down(VK_RCONTROL);
  if (key == VK_MENU) d = d || down(VK_LMENU) || down(VK_RMENU);
  return static_cast<SHORT>(d ? 0x8000 : 0);
}
