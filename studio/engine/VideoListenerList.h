// The (listener, cookie) pairs a media server tells of its frames, in the
// order they were added. Not locked: the owning server guards it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "studio/engine/VideoSourceInterfaces.h"

class VideoListenerList {
 public:
  using Entry = std::pair<QBVideoNotification*, uint32_t>;
  // A null listener is not kept.
  void Add(QBVideoNotification* listener, uint32_t cookie) {
    if (listener) entries_.emplace_back(listener, cookie);
  }
  // The first pair with the listener.
  void Remove(QBVideoNotification* listener) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == listener; });
    if (it != entries_.end()) entries_.erase(it);
  }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};
