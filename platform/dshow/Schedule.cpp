/*
 * Keeps advise packets in a map keyed by cookie and fires those that are due when Advise is told
 * the time. The public methods here take the recursive lock and leave shared work to the Locked
 * helpers, which rely on it being held. No thread runs here, so packets fire only inside Advise.
 */
#include "platform/dshow/Schedule.h"

#include "platform/win32/Sync.h"

// The comparison comes before the insertion, or the new packet would be compared with itself; a
// packet that ties with the earliest does not set the event.
DWORD_PTR CAMSchedule::AddLocked(const Packet& packet) {
  const bool earliest = packet.due < NextLocked();
  const DWORD_PTR cookie = m_nextCookie++;
  m_packets.emplace(cookie, packet);
  if (earliest && m_event) SetEvent(m_event);
  return cookie;
}

DWORD_PTR CAMSchedule::AddAdvisePacket(REFERENCE_TIME time, HANDLE event) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return AddLocked(Packet{time, 0, event});
}

DWORD_PTR CAMSchedule::AddAdvisePacket(REFERENCE_TIME start, REFERENCE_TIME period, HANDLE semaphore) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return AddLocked(Packet{start, period, semaphore});
}

HRESULT CAMSchedule::Unadvise(DWORD_PTR cookie) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_packets.erase(cookie) ? S_OK : S_FALSE;
}

REFERENCE_TIME CAMSchedule::NextLocked() const {
  REFERENCE_TIME next = kMaxReferenceTime;
  for (const auto& [cookie, p] : m_packets)
    if (p.due < next) next = p.due;
  return next;
}

REFERENCE_TIME CAMSchedule::Advise(REFERENCE_TIME time) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto it = m_packets.begin(); it != m_packets.end();) {
    Packet& p = it->second;
    if (p.due > time) {
      ++it;
      continue;
    }
    if (p.period <= 0) {
      SetEvent(p.handle);
      it = m_packets.erase(it);
      continue;
    }
    // Every period passed releases once; a long jump is one release call
    // and the packet moves past `time` without stepping period by period.
    const REFERENCE_TIME periods = (time - p.due) / p.period + 1;
    const LONG count = periods > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(periods);
    // With due 100, period 30 and time 175, periods is 75 / 30 + 1 = 3 and due becomes 190; the
    // division tests for overflow before the product is formed.
    p.due = periods > (kMaxReferenceTime - p.due) / p.period ? kMaxReferenceTime : p.due + periods * p.period;
    ReleaseSemaphore(p.handle, count, nullptr);
    ++it;
  }
  return NextLocked();
}

REFERENCE_TIME CAMSchedule::GetNextAdviseTime() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return NextLocked();
}

size_t CAMSchedule::GetAdviseCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_packets.size();
}
