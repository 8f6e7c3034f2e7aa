/*
 * Plays queued packets on a dedicated thread that works out when the front packet ends, waits for
 * that moment, then hands over its bytes and reports it played. Callers change the shared state
 * under one mutex and signal an event, which makes the thread look at that state afresh. With a
 * virtual clock the thread advances time itself instead of sleeping.
 */
#include "platform/audio/PacedStream.h"

#include "platform/audio/VirtualPacing.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"

namespace plv::audio {

PacedStream::PacedStream(uint32_t rate, uint32_t blockAlign, int64_t ppm, PacketSink sink)
    : rate_(rate ? rate : 1), blockAlign_(blockAlign ? blockAlign : 1), ppm_(ppm), sink_(std::move(sink)) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &PacedStream::ThreadMain, this, 0, nullptr);
}

PacedStream::~PacedStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  SetEvent(wake_);
  if (thread_) {
    JoinThread(thread_);
    CloseHandle(thread_);
  }
  CloseHandle(wake_);
}

bool PacedStream::Write(AudioPacket packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) return false;
    queue_.push_back(std::move(packet));
    awaitingWrite_ = false;
  }
  SetEvent(wake_);
  return true;
}

void PacedStream::SetRunning(bool running) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = running;
    started_ = false;
    awaitingWrite_ = false;
  }
  SetEvent(wake_);
}

void PacedStream::Flush(bool report) {
  std::deque<AudioPacket> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(queue_);
    started_ = false;
    awaitingWrite_ = false;
    // Run compares this count after its wait, so a packet written just after a flush is not played
    // at the dropped packet's deadline.
    ++generation_;
  }
  SetEvent(wake_);
  if (!report) return;
  for (AudioPacket& p : dropped)
    if (p.played) p.played();
}

DWORD PacedStream::ThreadMain(void* self) {
  SetCurrentThreadName("audio card");
  static_cast<PacedStream*>(self)->Run();
  return 0;
}

void PacedStream::Run() {
  const int64_t perSecond = static_cast<int64_t>(rate_) * (1000000 + ppm_);
  for (;;) {
    AudioPacket packet;
    int64_t deadline = 0;
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_) return;
      // On the virtual clock, Run pauses after a packet until Write, SetRunning or Flush clears
      // awaitingWrite_. Otherwise it would race through the queue before the owner could refill
      // it.
      bool idle = !running_ || queue_.empty() || (VirtualPacingClock() && awaitingWrite_);
      if (!idle) {
        if (!started_) {
          periodStart_ = GetClock().Now();
          framesDone_ = 0;
          started_ = true;
        }
        // The end counts from the period start, so waking late for one packet does not push back
        // the next.
        int64_t frames = framesDone_ + queue_.front().bytes / blockAlign_;
        deadline = periodStart_ + (perSecond > 0 ? frames * kClockTicksPerSecond * 1000000 / perSecond : 0);
        generation = generation_;
      }
      if (idle) {
        if (queue_.empty()) started_ = false;
        deadline = -1;
      }
    }
    if (deadline < 0) {
      WaitForSingleObject(wake_, INFINITE);
      continue;
    }
    int64_t now = GetClock().Now();
    if (now < deadline) {
      if (VirtualClock* v = VirtualPacingClock()) {
        v->Advance(deadline - now);
      } else {
        // Rounding up to a whole millisecond avoids waking just before the deadline and spinning.
        WaitForSingleObject(wake_, static_cast<DWORD>((deadline - now + kClockTicksPerMs - 1) / kClockTicksPerMs));
        continue;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (generation != generation_ || queue_.empty() || !running_) continue;
      packet = std::move(queue_.front());
      queue_.pop_front();
      framesDone_ += packet.bytes / blockAlign_;
      // Set before played runs, so that a Write made from that callback can clear it.
      awaitingWrite_ = true;
    }
    if (sink_) sink_(packet.data, packet.bytes);
    if (packet.played) packet.played();
  }
}

}  // namespace plv::audio
