// The advise schedule of a reference clock: one-shot packets that set an
// event when their time comes and periodic packets that release a semaphore
// once per period passed. The owner tells it the time (Advise); it never
// reads a clock itself. Its own event is set whenever a new packet becomes
// the earliest one, so a waiting advise thread re-reads the next time.
//
// Lifecycle: made by its clock with an event the schedule keeps (not owned),
// used under the clock's lock, destroyed with the clock.
#pragma once

#include <map>
#include <mutex>

#include "platform/dshow/DShowTypes.h"

class CAMSchedule {
 public:
  explicit CAMSchedule(HANDLE event) : m_event(event) {}
  CAMSchedule(const CAMSchedule&) = delete;
  CAMSchedule& operator=(const CAMSchedule&) = delete;

  HANDLE GetEvent() const { return m_event; }
  // A one-shot packet; its cookie (never 0).
  DWORD_PTR AddAdvisePacket(REFERENCE_TIME time, HANDLE event);
  // A periodic packet starting at `start`; its cookie (never 0).
  DWORD_PTR AddAdvisePacket(REFERENCE_TIME start, REFERENCE_TIME period, HANDLE semaphore);
  // S_OK, or S_FALSE for a cookie that is not scheduled.
  HRESULT Unadvise(DWORD_PTR cookie);
  // Fires everything due by `time`; returns the time of the next packet
  // (kMaxReferenceTime when none is left).
  REFERENCE_TIME Advise(REFERENCE_TIME time);
  REFERENCE_TIME GetNextAdviseTime();
  size_t GetAdviseCount();

 private:
  struct Packet {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot packet
    HANDLE handle;
  };
  DWORD_PTR AddLocked(const Packet& packet);
  REFERENCE_TIME NextLocked() const;

  std::recursive_mutex m_lock;
  std::map<DWORD_PTR, Packet> m_packets;
  DWORD_PTR m_nextCookie = 1;
  HANDLE m_event;
};
