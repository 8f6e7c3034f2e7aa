/*
 * Turns inotify events into the signalled state of a waitable kernel object. Opening a
 * notification creates a ChangeWatch with its own inotify descriptor, adds its folder watches,
 * enters it in the shared Reader map and wakes the detached reader thread. That thread polls the
 * descriptors, lets the watch behind a readable one decode its events against its filter, and
 * signals it if one counts. The reader lock guards the map, the folder tables and completeness;
 * the kernel lock guards the signalled flag, and Signal takes it after the reader lock is
 * released.
 */
#include "platform/win32/ChangeNotification.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/Files.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"

namespace plv::win32 {
namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

// Translates the filter into inotify bits. The result can be wider than the filter asks for, so
// Handle checks the filter again: a subtree watch for FILE_NOTIFY_CHANGE_SIZE alone still receives
// IN_CREATE, but does not signal for it.
uint32_t MaskFor(DWORD filter, bool subtree) {
  uint32_t mask = kSelfEvents | IN_DONT_FOLLOW | IN_ONLYDIR;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) mask |= kNameEvents;
  if (filter & FILE_NOTIFY_CHANGE_CREATION) mask |= IN_CREATE;
  if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY | FILE_NOTIFY_CHANGE_LAST_WRITE))
    mask |= IN_ATTRIB;
  if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
  // New folders of a subtree must be seen to be watched.
  if (subtree) mask |= IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
  return mask;
}

class ChangeWatch;

// The "ChangeNotify" thread and the watches it reads, by inotify descriptor.
struct Reader {
  std::mutex lock;
  std::map<int, ChangeWatch*> watches;
  int wake = -1;
  bool started = false;
};

// Never deleted, because the detached reader thread keeps using it until the process ends.
Reader& R() {
  static auto* reader = new Reader();
  return *reader;
}

class ChangeWatch final : public KernelObject {
 public:
  ChangeWatch(int fd, std::string root, bool subtree, DWORD filter)
      : fd_(fd), root_(std::move(root)), subtree_(subtree), filter_(filter), mask_(MaskFor(filter, subtree)) {}

  bool IsSignaled(DWORD) const override { return signalled_; }

  // Watches the root (and, for a subtree, the folders below it); false when
  // the root itself cannot be watched.
  bool Start() {
    // The root itself may be reached through a link; the folders below are not.
    const int wd = inotify_add_watch(fd_, root_.c_str(), mask_ & ~static_cast<uint32_t>(IN_DONT_FOLLOW));
    if (wd < 0) return false;
    folders_[wd] = root_;
    rootWatch_ = wd;
    if (subtree_) AddBelow(root_);
    return true;
  }

  // Clears only the flag and leaves the inotify queue alone, so events not yet read signal the
  // handle again.
  void Rearm() {
    std::lock_guard<std::mutex> guard(KernelLock());
    signalled_ = false;
  }
  void Signal() {
    std::lock_guard<std::mutex> guard(KernelLock());
    signalled_ = true;
    WakeWaiters();
  }
  bool Complete() const {
    std::lock_guard<std::mutex> guard(R().lock);
    return complete_;
  }
  int fd() const { return fd_; }

  // Reads what is queued (reader lock held); true when the handle is to be signalled.
  bool ReadEvents() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // The descriptor is non-blocking, so an empty queue gives -1 here and ends the loop instead
      // of stalling the thread with the reader lock held.
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (at > n) break;
        changed |= Handle(*event);
      }
    }
    return changed;
  }

 protected:
  ~ChangeWatch() override {
    {
      // Erase before close: once closed, the descriptor number can be reused by a new watch, whose
      // map entry this erase would then remove. Taking the lock here also means the last reference
      // must not be dropped while holding it.
      std::lock_guard<std::mutex> guard(R().lock);
      R().watches.erase(fd_);
    }
    close(fd_);
  }

 private:
  bool Handle(const inotify_event& event) {
    // Events were lost, so report a change whatever the filter says.
    if (event.mask & IN_Q_OVERFLOW) return true;
    const auto folder = folders_.find(event.wd);
    // The kernel has dropped this watch, after a deletion or an inotify_rm_watch. DropBelow has
    // already erased its entries, so a missing one is normal. Only losing the root signals.
    if (event.mask & IN_IGNORED) {
      if (folder != folders_.end()) folders_.erase(folder);
      return event.wd == rootWatch_;
    }
    if (folder == folders_.end()) return false;
    if (event.mask & kSelfEvents) return event.wd == rootWatch_;
    const bool isFolder = (event.mask & IN_ISDIR) != 0;
    const std::string name = event.len ? std::string(event.name) : std::string();
    // Keeps the watched set in step with the tree before the filter is consulted. A moved-in
    // folder brings its contents, and a new one may gain children before its watch exists, hence
    // AddBelow. Deleted folders need no branch, as IN_IGNORED removes them.
    if (subtree_ && isFolder && !name.empty()) {
      const std::string path = folder->second + "/" + name;
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (AddFolder(path)) AddBelow(path);
      } else if (event.mask & IN_MOVED_FROM) {
        DropBelow(path);
      }
    }
    if (event.mask & kNameEvents) {
      if ((filter_ & FILE_NOTIFY_CHANGE_DIR_NAME) && isFolder) return true;
      if ((filter_ & FILE_NOTIFY_CHANGE_FILE_NAME) && !isFolder) return true;
      if ((filter_ & FILE_NOTIFY_CHANGE_CREATION) && (event.mask & IN_CREATE)) return true;
    }
    if ((event.mask & IN_ATTRIB) && (filter_ & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY |
                                                FILE_NOTIFY_CHANGE_LAST_WRITE)))
      return true;
    if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) &&
        (filter_ & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)))
      return !(event.mask & IN_CLOSE_WRITE) || (filter_ & FILE_NOTIFY_CHANGE_LAST_WRITE);
    return false;
  }

  bool AddFolder(const std::string& path) {
    // The root has an entry too, so at most 255 folders below it are watched when the limit is
    // 256.
    if (folders_.size() >= kMaxChangeWatches) {
      complete_ = false;
      return false;
    }
    const int wd = inotify_add_watch(fd_, path.c_str(), mask_);
    if (wd < 0) {
      // Gone already, or not a folder after all (a link): nothing to watch.
      if (errno != ENOENT && errno != ENOTDIR) complete_ = false;
      return false;
    }
    // Adding a folder that is already watched returns the same descriptor, so this merely
    // refreshes its path.
    folders_[wd] = path;
    return true;
  }

  // Every real folder below `path`, depth first; links are not followed.
  void AddBelow(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> below;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool isDir = entry->d_type == DT_DIR;
      // Some file systems do not report entry types; lstat then decides without following links.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) below.push_back(path + "/" + name);
    }
    closedir(dir);
    // Recursion starts after closedir, so one directory stream is open at a time however deep the
    // tree is.
    for (const std::string& child : below)
      if (AddFolder(child)) AddBelow(child);
  }

  void DropBelow(const std::string& path) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      const std::string& p = it->second;
      // The trailing slash keeps siblings apart: dropping "/a/b" takes "/a/b/c" but leaves
      // "/a/bc".
      if (it->first != rootWatch_ && (p == path || p.compare(0, path.size() + 1, path + "/") == 0)) {
        inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const int fd_;
  const std::string root_;
  const bool subtree_;
  const DWORD filter_;
  const uint32_t mask_;
  int rootWatch_ = -1;
  std::map<int, std::string> folders_;  // reader lock held, once started
  bool complete_ = true;                // reader lock held
  bool signalled_ = false;              // kernel lock held
};

void ReadLoop() {
  SetCurrentThreadName("ChangeNotify");
  Reader& r = R();
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({r.wake, POLLIN, 0});
    {
      std::lock_guard<std::mutex> guard(r.lock);
      for (const auto& [fd, watch] : r.watches) fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(r.wake, &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      ChangeWatch* watch = nullptr;
      bool changed = false;
      {
        std::lock_guard<std::mutex> guard(r.lock);
        const auto it = r.watches.find(fds[i].fd);
        // The destructor erases the entry under this same lock, so a watch found here is still
        // allocated; TryRef refuses one already on its way out.
        if (it == r.watches.end() || !it->second->TryRef()) continue;
        watch = it->second;
        changed = watch->ReadEvents();
      }
      if (changed) watch->Signal();
      // Must stay outside the reader lock: if this is the last reference, the destructor locks it
      // again and would deadlock.
      watch->Unref();
    }
  }
}

void WakeReader() {
  const uint64_t one = 1;
  (void)!write(R().wake, &one, sizeof one);
}

}  // namespace

}  // namespace plv::win32

using plv::win32::ChangeWatch;

HANDLE FindFirstChangeNotificationW(LPCWSTR path, BOOL watchSubtree, DWORD filter) {
  // 0x15F is the union of the seven FILE_NOTIFY_CHANGE flags, so a filter with none of them is
  // rejected.
  if (!path || !path[0] || (filter & 0x15F) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string folder = NativePath(path);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  auto& r = plv::win32::R();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.started) {
      // The eventfd must exist before the thread starts polling it. On failure started stays
      // false, so a later call tries again.
      r.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (r.wake < 0) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
      }
      std::thread(plv::win32::ReadLoop).detach();
      r.started = true;
    }
  }
  auto* watch = new ChangeWatch(fd, folder, watchSubtree != FALSE, filter);
  bool started = false;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    started = watch->Start();
    if (started) r.watches[fd] = watch;
  }
  if (!started) {
    watch->Unref();
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The reader may be blocked in poll on a list without this descriptor; waking it makes it
  // rebuild the list.
  plv::win32::WakeReader();
  HANDLE handle = plv::win32::InsertHandle(watch);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

BOOL FindNextChangeNotification(HANDLE handle) {
  plv::win32::KernelRef<ChangeWatch> watch(plv::win32::ReferenceHandleAs<ChangeWatch>(handle));
  if (!watch) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  watch->Rearm();
  return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE handle) {
  {
    // Confirms the handle is a change notification before closing it; the inner scope releases
    // this reference before CloseHandle runs.
    plv::win32::KernelRef<ChangeWatch> watch(plv::win32::ReferenceHandleAs<ChangeWatch>(handle));
    if (!watch) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  return CloseHandle(handle);
}

BOOL ChangeNotificationIsComplete(HANDLE handle) {
  plv::win32::KernelRef<ChangeWatch> watch(plv::win32::ReferenceHandleAs<ChangeWatch>(handle));
  return watch && watch->Complete() ? TRUE : FALSE;
}
