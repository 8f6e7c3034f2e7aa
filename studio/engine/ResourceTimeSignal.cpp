/*
 * Keeps one change counter behind a mutex and a condition variable: writers raise it, and readers
 * sleep until it moves.
 */
#include "studio/engine/ResourceTimeSignal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace resourcetime {
namespace {

struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
};

Signal& TheSignal() {
  static Signal* signal = new Signal;  // never destroyed: servers may signal during exit
  return *signal;
}

}  // namespace

void Changed() {
  Signal& s = TheSignal();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.generation;
  }
  s.changed.notify_all();
}

uint64_t Generation() {
  Signal& s = TheSignal();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.generation;
}

// Take `seen` before checking the data: a change after that makes the predicate true at once,
// while a spurious wake-up goes back to waiting.
bool WaitChange(uint64_t seen, uint32_t ms) {
  Signal& s = TheSignal();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.generation != seen; });
}

}  // namespace resourcetime
