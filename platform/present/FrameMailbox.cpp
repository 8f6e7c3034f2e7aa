/*
 * Passes frame buffers between drawing threads and the showing thread by moving unique_ptrs, so a
 * buffer has one owner at a time: the producer, waiting_, the consumer or spare_. Publish moves
 * covered frames from waiting_ towards spare_, and TakeAll followed by Recycle brings shown ones
 * back for Acquire. A recycled frame keeps its old pixels, size and rectangle, so the producer
 * must set them again.
 */
#include "platform/present/FrameMailbox.h"

#include <algorithm>

namespace {
constexpr size_t kMaxSpare = 3;
}  // namespace

std::unique_ptr<MailboxFrame> FrameMailbox::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      std::unique_ptr<MailboxFrame> frame = std::move(spare_.back());
      spare_.pop_back();
      return frame;
    }
  }
  return std::make_unique<MailboxFrame>();
}

// A frame without dest fills the client area and covers anything. A rectangle never covers such a
// frame, since the client size is not known here.
bool FrameMailbox::Covers(const MailboxFrame& newer, const MailboxFrame& older) {
  if (!newer.hasDest) return true;
  if (!older.hasDest) return false;
  return newer.dest.left <= older.dest.left && newer.dest.top <= older.dest.top &&
         newer.dest.right >= older.dest.right && newer.dest.bottom >= older.dest.bottom;
}

bool FrameMailbox::Publish(std::unique_ptr<MailboxFrame> frame) {
  if (!frame) return false;
  std::vector<std::unique_ptr<MailboxFrame>> freed;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read before covered frames are removed: if one was waiting, the consumer was already told to
    // come and a second wake is not needed.
    wake = waiting_.empty();
    frame->sequence = ++published_;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (Covers(*frame, **it)) {
        freed.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    if (waiting_.size() >= kMaxWaiting) {
      freed.push_back(std::move(waiting_.front()));
      waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(std::move(frame));
    while (!freed.empty() && spare_.size() < kMaxSpare) {
      spare_.push_back(std::move(freed.back()));
      freed.pop_back();
    }
  }
  // Buffers beyond the spares are freed outside the lock.
  return wake;
}

std::vector<std::unique_ptr<MailboxFrame>> FrameMailbox::TakeAll() {
  std::vector<std::unique_ptr<MailboxFrame>> frames;
  std::lock_guard<std::mutex> lock(mutex_);
  frames.swap(waiting_);
  return frames;
}

void FrameMailbox::Recycle(std::vector<std::unique_ptr<MailboxFrame>> frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& frame : frames) {
    if (spare_.size() >= kMaxSpare) break;
    if (frame) spare_.push_back(std::move(frame));
  }
}

uint64_t FrameMailbox::Published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}
