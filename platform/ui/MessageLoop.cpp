// Message loops, filters and idle handlers; the per-thread loop table.
#include "platform/ui/MessageLoop.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/resources/Resources.h"
#include "platform/win32/Threads.h"

namespace {

// Pumps window messages for a thread and keeps a process-wide table from thread id to loop. Run
// calls the idle handlers while no message waits, then blocks in GetMessageW and offers what
// arrives to the filters before dispatching it. The loop holds filters and idle handlers as raw
// pointers it does not delete, so each must be removed before it is destroyed. The table holds its
// loops the same way, behind one mutex.
struct Loops {
  std::recursive_mutex mutex;
  std::map<DWORD, CMessageLoop*> byThread;
};

Loops& L() {
  // Never deleted, so the table still works for calls made while static objects are destroyed at
  // exit.
  static auto* loops = new Loops;
  return *loops;
}

}  // namespace

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) {
  if (!filter) return FALSE;
  filters_.push_back(filter);
  return TRUE;
}

BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return FALSE;
  filters_.erase(it);
  return TRUE;
}

BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
  if (!handler) return FALSE;
  idle_.push_back(handler);
  return TRUE;
}

BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
  auto it = std::find(idle_.begin(), idle_.end(), handler);
  if (it == idle_.end()) return FALSE;
  idle_.erase(it);
  return TRUE;
}

BOOL CMessageLoop::PreTranslateMessage(MSG* msg) {
  // A copy: filters may remove themselves (or others) while asked.
  const std::vector<CMessageFilter*> filters = filters_;
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    // A filter removed earlier in this pass is skipped, as its object may be gone. One added
    // during the pass is first asked about the next message.
    if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
    if ((*it)->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

BOOL CMessageLoop::OnIdle(int) {
  const std::vector<CIdleHandler*> handlers = idle_;
  // With no handlers the answer is FALSE, so Run blocks in GetMessageW instead of spinning.
  BOOL more = handlers.empty() ? FALSE : TRUE;
  for (CIdleHandler* h : handlers) {
    if (std::find(idle_.begin(), idle_.end(), h) == idle_.end()) continue;
    if (!h->OnIdle()) more = FALSE;
  }
  return more;
}

BOOL CMessageLoop::IsIdleMessage(const MSG* msg) {
  switch (msg->message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case WM_SYSTIMER: return FALSE;
    default: return TRUE;
  }
}

int CMessageLoop::Run() {
  bool doIdle = true;
  int idleCount = 0;
  for (;;) {
    // PM_NOREMOVE leaves the message queued for GetMessageW below. Three idle passes in a row get
    // the counts 0, 1 and 2.
    while (doIdle && !PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) doIdle = false;
    }
    const BOOL got = GetMessageW(&m_msg, nullptr, 0, 0);
    if (got == -1) continue;
    if (!got) break;
    if (!PreTranslateMessage(&m_msg)) {
      TranslateMessage(&m_msg);
      DispatchMessageW(&m_msg);
    }
    // Tested even when a filter took the message, so handled input restarts idling too.
    if (IsIdleMessage(&m_msg)) {
      doIdle = true;
      idleCount = 0;
    }
  }
  return static_cast<int>(m_msg.wParam);
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
  if (!loop) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  // emplace does not replace: a second loop on the same thread gets FALSE and the first stays
  // registered.
  return L().byThread.emplace(GetCurrentThreadId(), loop).second ? TRUE : FALSE;
}

BOOL CAppModule::RemoveMessageLoop() {
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  return L().byThread.erase(GetCurrentThreadId()) ? TRUE : FALSE;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) const {
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  auto it = L().byThread.find(threadId ? threadId : GetCurrentThreadId());
  return it == L().byThread.end() ? nullptr : it->second;
}

HINSTANCE CAppModule::GetResourceInstance() const { return GetResourcePackModule(); }
void CAppModule::SetResourceInstance(HINSTANCE module) { SetResourceModule(module); }

CAppModule& AppModule() {
  static CAppModule module;
  return module;
}
