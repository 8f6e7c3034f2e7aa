// FrameMailbox: hands finished frames from the threads that draw them to the
// thread that shows them. A producer fills a buffer of its own (Acquire),
// outside any lock, and publishes it; a frame published over the area of an
// earlier one still waiting replaces it, so the consumer takes only the newest
// picture of each area. The lock guards only the moves of buffers between the
// lists, never a drawing, so neither side waits on the other's frame.
// Lifecycle: made once per window; any number of producers; one consumer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

struct MailboxFrame {
  std::vector<uint32_t> pixels;  // opaque BGRA rows, top row first, width a row
  int width = 0, height = 0;
  bool hasDest = false;  // false: the whole client area
  RECT dest{};           // in client coordinates
  uint64_t sequence = 0; // set by Publish: 1 for the first frame, then counting
};

class FrameMailbox {
 public:
  // Frames past this many still waiting (each over an area the others do
  // not cover) drop the oldest.
  static constexpr size_t kMaxWaiting = 32;

  // A buffer for the next frame (a recycled one when there is one).
  std::unique_ptr<MailboxFrame> Acquire();
  // Makes the frame the newest; earlier waiting frames whose area it covers
  // go back for reuse. True when nothing was waiting before, that is when
  // the consumer is to be woken.
  bool Publish(std::unique_ptr<MailboxFrame> frame);
  // The waiting frames, oldest first (usually one); the list is emptied.
  std::vector<std::unique_ptr<MailboxFrame>> TakeAll();
  // Gives taken frames back for reuse.
  void Recycle(std::vector<std::unique_ptr<MailboxFrame>> frames);
  // Published frames so far.
  uint64_t Published() const;

 private:
  static bool Covers(const MailboxFrame& newer, const MailboxFrame& older);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<MailboxFrame>> waiting_;
  std::vector<std::unique_ptr<MailboxFrame>> spare_;
  uint64_t published_ = 0;
};
