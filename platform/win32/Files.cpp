/*
 * Carries Win32-style file, folder and search calls out on POSIX descriptors. Names first pass
 * through NativePath, and errno values come back through Win32ErrorFromErrno as the last error.
 * CreateFileW wraps a descriptor in a shared FileState behind a kernel handle, and the later
 * handle calls look that state up again, so a call in progress keeps the descriptor open even if
 * the handle is closed meanwhile. ReadFile and WriteFile meet in Transfer, which either loops on
 * the system call itself or hands a job to one worker thread. For those queued jobs, the worker's
 * lock guards both the queue and the state in each OVERLAPPED, which GetOverlappedResult waits on.
 */
#include "platform/win32/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/InputFile.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

namespace {

constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;

// File and find handles are kernel objects: CloseHandle closes them, and a
// stale or foreign handle is refused, never followed.

struct FileState {
  int fd = -1;
  bool overlapped = false;
  // Transfer tests these two before any system call. Without them the kernel would answer EBADF,
  // which maps to ERROR_INVALID_HANDLE instead of ERROR_ACCESS_DENIED.
  bool canRead = false;
  bool canWrite = false;
  ~FileState() {
    if (fd >= 0) ::close(fd);
  }
};

class FileObject;
// Declared ahead because the destructor below needs it before Worker is defined.
size_t CancelQueued(const FileObject* owner);

class FileObject final : public plv::win32::KernelObject {
 public:
  explicit FileObject(std::shared_ptr<FileState> s) : state(std::move(s)) {}
  std::shared_ptr<FileState> state;

 protected:
  // Transfers not yet started end with the handle; the descriptor closes
  // with the last transfer that holds it.
  ~FileObject() override {
    if (state->overlapped) CancelQueued(this);
  }
};

class FindObject final : public plv::win32::KernelObject {
 public:
  std::mutex lock;
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry FindNextFileW hands out next; FindFirstFileW sets it to 1 because it
  // returns entry 0 itself.
  size_t next = 0;
};

// Returns the shared state, or null when the handle is not a live file handle. The object
// reference is dropped on return, so the pointer stored in `owner` is for comparing identities,
// not for following.
std::shared_ptr<FileState> LookUpFile(HANDLE h, const FileObject** owner = nullptr) {
  plv::win32::KernelRef<FileObject> object(plv::win32::ReferenceHandleAs<FileObject>(h));
  if (!object) return nullptr;
  if (owner) *owner = object.get();
  return object->state;
}

// ---------------------------------------------------------------------------
// The I/O worker: one thread runs the overlapped transfers in order.

struct Job {
  // Keeps the descriptor open until the job is done, even if its handle is closed while the
  // transfer runs.
  std::shared_ptr<FileState> file;
  const FileObject* owner;
  bool write;
  // The caller's memory, not a copy: it and the OVERLAPPED must stay valid until the request has
  // completed.
  void* buffer;
  DWORD count;
  int64_t offset;
  OVERLAPPED* overlapped;
};

struct Worker {
  std::mutex lock;                  // guards the queue and every OVERLAPPED's state
  std::condition_variable queued;   // a job was queued
  std::condition_variable finished; // a request changed state
  std::deque<Job> jobs;
  // Set under the lock by the first Queue call, so exactly one thread is started, and none in a
  // process that queues nothing.
  bool started = false;

  void Complete(OVERLAPPED* ov, ULONG_PTR status, ULONG_PTR bytes) {
    // Called with the lock held: the event is set before a waiter can read the
    // state, and the record is not touched after the state is final.
    HANDLE event = ov->hEvent;
    ov->InternalHigh = bytes;
    ov->Internal = status;
    if (event) SetEvent(event);
    // Waiters for different requests share this condition. Waking just one could pick a thread
    // whose own request is still pending, and the right one would sleep on.
    finished.notify_all();
  }

  void Run() {
    SetCurrentThreadName("overlapped i/o");
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      queued.wait(guard, [this] { return !jobs.empty(); });
      // Once a job has left the queue, Cancel can no longer find it, so a started transfer runs to
      // its end.
      Job job = jobs.front();
      jobs.pop_front();
      // The lock is released during the disk work, so that queuing, cancelling and asking for
      // results do not wait for a slow transfer.
      guard.unlock();
      ULONG_PTR status = 0;
      size_t done = 0;
      // pread and pwrite may move fewer bytes than asked, so the rest is retried at a shifted
      // buffer and offset. After an error, the bytes already moved are still reported through
      // `done`.
      while (done < job.count) {
        ssize_t n = job.write
                        ? ::pwrite(job.file->fd, static_cast<const char*>(job.buffer) + done, job.count - done,
                                   job.offset + static_cast<int64_t>(done))
                        : ::pread(job.file->fd, static_cast<char*>(job.buffer) + done, job.count - done,
                                  job.offset + static_cast<int64_t>(done));
        if (n < 0) {
          if (errno == EINTR) continue;
          status = Win32ErrorFromErrno(errno);
          break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
      }
      // Only a read that gets nothing is an end-of-file error. In a 100-byte file, 64 bytes asked
      // at offset 80 complete with status 0 and 20 bytes, while the same request at offset 100
      // completes with ERROR_HANDLE_EOF. A request for zero bytes succeeds.
      if (!job.write && status == 0 && done == 0 && job.count > 0) status = ERROR_HANDLE_EOF;
      guard.lock();
      Complete(job.overlapped, status, done);
    }
  }

  void Queue(Job job) {
    std::lock_guard<std::mutex> guard(lock);
    if (!started) {
      started = true;
      // The new thread blocks on the lock until this call returns, and by then the first job is in
      // the queue.
      std::thread([this] { Run(); }).detach();
    }
    // The record and its event may be reused from an earlier request. Both are reset before the
    // job is visible to the worker; otherwise a waiter could take the previous result or signal
    // for this one.
    job.overlapped->Internal = STATUS_PENDING;
    job.overlapped->InternalHigh = 0;
    if (job.overlapped->hEvent) ResetEvent(job.overlapped->hEvent);
    jobs.push_back(job);
    queued.notify_one();
  }

  // Completes the queued jobs of a handle as aborted; returns how many.
  size_t Cancel(const FileObject* owner) {
    // Holding the lock throughout keeps the worker from taking a job while the queue is being
    // searched. Jobs of other handles keep their order.
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (auto it = jobs.begin(); it != jobs.end();) {
      if (it->owner == owner) {
        Complete(it->overlapped, ERROR_OPERATION_ABORTED, 0);
        it = jobs.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  }
};

Worker& IoWorker() {
  // Deliberately not a plain static object: its destructor would run at exit while the detached
  // thread still uses the mutex and the queue.
  static auto* w = new Worker();  // lives for the process: its thread never ends
  return *w;
}

size_t CancelQueued(const FileObject* owner) { return IoWorker().Cancel(owner); }

// ---------------------------------------------------------------------------

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL FailErrno() { return Fail(Win32ErrorFromErrno(errno)); }

// Derives the attributes from the file type, the owner's write bit and the name. A regular file
// ".profile" with mode 0444 gets ARCHIVE, READONLY and HIDDEN, 0x20 | 0x1 | 0x2 = 0x23.
DWORD AttributesFromStat(const struct stat& st, const std::string& baseName) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISREG(st.st_mode)) {
    a |= FILE_ATTRIBUTE_ARCHIVE;
  } else {
    // Everything that is neither folder nor regular file lands here, including a dangling link
    // that StatPath describes by itself.
    a |= FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM;
  }
  // This looks at the owner's bit alone, whoever the calling user is, and matches the bit
  // SetFileAttributesW changes.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (!baseName.empty() && baseName[0] == '.' && baseName != "." && baseName != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

void FillTimes(const struct stat& st, FILETIME* creation, FILETIME* access, FILETIME* write) {
  // struct stat holds no creation time, so the modification time is given for it. Null pointers
  // are skipped.
  if (creation) *creation = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (access) *access = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  if (write) *write = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// stat that follows links, and describes a dangling link itself.
int StatPath(const std::string& path, struct stat* st) {
  if (::stat(path.c_str(), st) == 0) return 0;
  return ::lstat(path.c_str(), st);
}

// Makes a rename inside the folder of `path` durable.
void SyncFolderOf(const std::string& path) {
  // A rename changes the folder's entries, so the folder itself has to be synced, not just the
  // file.
  const size_t slash = path.find_last_of('/');
  // "a.txt" gives ".", "/a.txt" gives "/", and "/d/a.txt" gives "/d".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FillFindData(const std::string& fullPath, const std::string& name, WIN32_FIND_DATAW* data) {
  std::u16string wide = Utf8ToUtf16(name);
  // cFileName needs one unit for the closing zero, so a name of MAX_PATH units or more is rejected
  // rather than cut short.
  if (wide.size() >= MAX_PATH) return false;
  struct stat st;
  if (StatPath(fullPath, &st) != 0) return false;
  // Clears the reserved fields and the alternate name, which are not filled in below.
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = AttributesFromStat(st, name);
  FillTimes(st, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
  // Folders and other non-regular entries report size 0. A size is split into two words:
  // 5368709120 bytes (5 GiB) become high 1 and low 1073741824.
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  std::copy(wide.begin(), wide.end(), data->cFileName);
  data->cFileName[wide.size()] = 0;
  return true;
}

bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

// Tries the patterns between semicolons one after the other and stops at the first match. Empty
// parts are skipped, so "*.txt;" still means just "*.txt".
bool MatchAny(const std::u16string& patterns, const std::u16string& name) {
  size_t start = 0;
  for (;;) {
    size_t end = patterns.find(u';', start);
    std::u16string one = patterns.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!one.empty() && MatchFilePattern(one.c_str(), name.c_str())) return true;
    if (end == std::u16string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    // A missing folder on the way also yields ENOENT; CreateDirectoryW and FindFirstFileW turn it
    // into ERROR_PATH_NOT_FOUND themselves.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    // Any errno without a counterpart above ends here, so a failure is not mistaken for success.
    default: return ERROR_GEN_FAILURE;
  }
}

// "C:\data\a.txt" becomes "/data/a.txt", while "C:a.txt" becomes "a.txt", relative to the current
// folder. The drive letter itself is lost, so "C:\x" and "D:\x" name the same file. Null gives an
// empty string.
std::string NativePath(LPCWSTR name) {
  if (!name) return std::string();
  std::u16string_view view(name);
  if (view.size() >= 2 && view[1] == u':' &&
      ((view[0] >= u'A' && view[0] <= u'Z') || (view[0] >= u'a' && view[0] <= u'z'))) {
    view.remove_prefix(2);
  }
  std::string out = Utf16ToUtf8(view);
  // Replacing after the conversion is sound because the byte of '\' does not occur inside a
  // multi-byte UTF-8 sequence.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string NativePath(const char* utf8Name) {
  if (!utf8Name) return std::string();
  // Goes through UTF-16 so that both overloads share one set of rules for drives and separators.
  return NativePath(Utf8ToUtf16(utf8Name).c_str());
}

bool MatchFilePattern(const WCHAR* pattern, const WCHAR* name) {
  std::u16string_view p(pattern), n(name);
  // "*.*" must be handled apart, since the loop below would demand a dot in the name.
  if (p == u"*.*" || p == u"*") return true;
  // Iterative match with one back-tracking point: linear in practice.
  size_t pi = 0, ni = 0, starP = std::u16string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      // Remembers the star and lets it match nothing at first; a later mismatch widens it by one
      // character.
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == u'?' || ToWLower(p[pi]) == ToWLower(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::u16string_view::npos) {
      // Returns to just after the last star, which now swallows one more character. With "*ab"
      // against "aab", 'b' fails on the second 'a', the star takes the first 'a', and "ab" then
      // matches the rest. Earlier stars need no second try.
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  // The name is used up here, so anything left in the pattern other than stars means no match.
  return pi == p.size();
}

// Opens a registered device or a file and returns INVALID_HANDLE_VALUE on failure. The share mode,
// the security attributes and the template handle have no effect.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD creation, DWORD flags,
                   HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A registered device path goes to its stand-in, never to the file system.
  if (plv::win32::DevicePathOpener opener = plv::win32::FindDevicePathOpener(name)) {
    DWORD error = ERROR_FILE_NOT_FOUND;
    // Devices can only be opened, not created or truncated; any other disposition is answered with
    // ERROR_ACCESS_DENIED without calling the opener.
    plv::win32::DeviceObject* device = creation == OPEN_EXISTING ? opener(name, access, &error) : nullptr;
    if (!device) {
      SetLastError(creation == OPEN_EXISTING ? error : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = plv::win32::InsertHandle(device);
    if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    // InsertHandle reports failure as null, but callers of this function test for
    // INVALID_HANDLE_VALUE.
    return handle ? handle : INVALID_HANDLE_VALUE;
  }
  const std::string path = NativePath(name);
  const bool wantRead = (access & GENERIC_READ) != 0;
  const bool wantWrite = (access & GENERIC_WRITE) != 0;
  int oflags = 0;
  if (wantRead && wantWrite) {
    oflags |= O_RDWR;
  } else if (wantWrite) {
    oflags |= O_WRONLY;
  } else if (wantRead) {
    oflags |= O_RDONLY;
  } else {
    // With neither access asked for, O_PATH gives a descriptor that serves queries such as fstat
    // but cannot transfer data.
    oflags |= O_PATH;
  }
  // Must be asked before the open, which may create the file; the answer decides the last error
  // set on success.
  bool existed = ::access(path.c_str(), F_OK) == 0;
  switch (creation) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      oflags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (oflags & O_PATH) oflags &= ~(O_CREAT | O_EXCL | O_TRUNC);
  // O_DSYNC makes each write return only after the data has been handed to storage.
  if (flags & (FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING)) oflags |= O_DSYNC;
  // The open rule: a FIFO or device is refused instead of waiting for a peer.
  const bool takeFolder = (flags & FILE_FLAG_BACKUP_SEMANTICS) && !wantWrite;
  struct stat st;
  int fd = plv::win32::OpenByRule(path.c_str(), oflags, 0666, takeFolder, &st);
  if (fd < 0) {
    // The general mapping would give ERROR_ALREADY_EXISTS, but for CREATE_NEW callers get
    // ERROR_FILE_EXISTS.
    if (errno == EEXIST && creation == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
    } else if (errno == ENXIO || errno == EISDIR) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      SetLastError(Win32ErrorFromErrno(errno));
    }
    return INVALID_HANDLE_VALUE;
  }
  auto state = std::make_shared<FileState>();
  state->fd = fd;
  state->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  state->canRead = wantRead;
  state->canWrite = wantWrite;
  HANDLE handle = plv::win32::InsertHandle(new FileObject(std::move(state)));
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  (void)share;
  // The last error carries news on success too: ERROR_ALREADY_EXISTS tells the caller that
  // CREATE_ALWAYS or OPEN_ALWAYS met an existing file.
  SetLastError((existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                 : ERROR_SUCCESS);
  return handle;
}

namespace {

// Common body of ReadFile and WriteFile. How the handle was opened, not whether `ov` is given,
// decides between queuing and working in the calling thread.
BOOL Transfer(HANDLE h, bool write, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  if (done) *done = 0;
  const FileObject* owner = nullptr;
  std::shared_ptr<FileState> f = LookUpFile(h, &owner);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (write ? !f->canWrite : !f->canRead) return Fail(ERROR_ACCESS_DENIED);
  if (count > 0 && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  if (f->overlapped) {
    if (!ov) return Fail(ERROR_INVALID_PARAMETER);
    // The two halves form one 64-bit offset: OffsetHigh 1 with Offset 0 is 4294967296. A set top
    // bit turns it negative, which is refused before anything is queued.
    const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
    if (offset < 0) return Fail(ERROR_NEGATIVE_SEEK);
    IoWorker().Queue(Job{f, owner, write, buffer, count, offset, ov});
    // Not a failure: FALSE with ERROR_IO_PENDING means the request was accepted. `done` stays 0,
    // and the count comes from GetOverlappedResult.
    return Fail(ERROR_IO_PENDING);
  }
  // Synchronous: at the handle's position, or at the record's offset.
  const bool positioned = ov != nullptr;
  const int64_t offset =
      positioned ? static_cast<int64_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset) : 0;
  size_t total = 0;
  while (total < count) {
    char* p = static_cast<char*>(buffer) + total;
    const size_t left = count - total;
    ssize_t n;
    if (positioned) {
      // pread and pwrite leave the descriptor's own position alone, so transfers with a record do
      // not disturb those without one.
      n = write ? ::pwrite(f->fd, p, left, offset + static_cast<int64_t>(total))
                : ::pread(f->fd, p, left, offset + static_cast<int64_t>(total));
    } else {
      n = write ? ::write(f->fd, p, left) : ::read(f->fd, p, left);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      // Reports what was moved before the error, even though the call returns FALSE.
      if (done) *done = static_cast<DWORD>(total);
      return FailErrno();
    }
    // Here the end of the file is success with a short or zero count, unlike an overlapped read;
    // CopyFileW ends its loop on this zero.
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (done) *done = static_cast<DWORD>(total);
  if (ov) {
    ov->Internal = 0;
    ov->InternalHigh = total;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped) {
  return Transfer(file, false, buffer, count, read, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, OVERLAPPED* overlapped) {
  return Transfer(file, true, const_cast<void*>(buffer), count, written, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* ov, DWORD* transferred, BOOL wait) {
  if (transferred) *transferred = 0;
  if (!ov) return Fail(ERROR_INVALID_PARAMETER);
  (void)file;
  Worker& w = IoWorker();
  // The worker writes the state under this same lock, so the status and byte count read below
  // belong together.
  std::unique_lock<std::mutex> guard(w.lock);
  if (ov->Internal == STATUS_PENDING) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    // The condition fires for every finished request, so the predicate checks that it was this
    // one.
    w.finished.wait(guard, [ov] { return ov->Internal != STATUS_PENDING; });
  }
  // Set before the status is examined, so a failed transfer still tells how many bytes it moved.
  if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
  const DWORD status = static_cast<DWORD>(ov->Internal);
  if (status != 0) return Fail(status);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Only jobs still in the queue are aborted. The one the worker is already running completes
// normally, so callers must still wait for it before freeing its buffer.
BOOL CancelIo(HANDLE file) {
  const FileObject* owner = nullptr;
  if (!LookUpFile(file, &owner)) return Fail(ERROR_INVALID_HANDLE);
  IoWorker().Cancel(owner);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER move, LARGE_INTEGER* newPosition, DWORD method) {
  std::shared_ptr<FileState> f = LookUpFile(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t r = ::lseek(f->fd, move.QuadPart, whence);
  // `whence` has been validated, so EINVAL here points to a resulting position before the start of
  // the file.
  if (r < 0) return errno == EINVAL ? Fail(ERROR_NEGATIVE_SEEK) : FailErrno();
  if (newPosition) newPosition->QuadPart = r;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  std::shared_ptr<FileState> f = LookUpFile(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailErrno();
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  std::shared_ptr<FileState> f = LookUpFile(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  // A seek of 0 from the current position just reads it. The file is cut there, or extended with
  // zero bytes when the position lies past the end, so SetFilePointerEx normally comes first.
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return FailErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  std::shared_ptr<FileState> f = LookUpFile(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(f->fd) != 0) return FailErrno();
  return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  std::shared_ptr<FileState> f = LookUpFile(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailErrno();
  FillTimes(st, creation, lastAccess, lastWrite);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
  return data.dwFileAttributes;
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, void* info) {
  if (!name || !*name || !info || level != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = NativePath(name);
  struct stat st;
  // Links are followed, so the target's size and times are reported, while the hidden attribute
  // still depends on the name given.
  if (StatPath(path, &st) != 0) return FailErrno();
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = AttributesFromStat(st, BaseNameOf(path));
  FillTimes(st, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = NativePath(name);
  struct stat st;
  // Plain stat, not StatPath: chmod follows links as well, so a dangling link has nothing to
  // change and fails here.
  if (::stat(path.c_str(), &st) != 0) return FailErrno();
  mode_t mode = st.st_mode & 07777;
  // Mode 0644 becomes 0444 when READONLY is set, and 0444 becomes 0644 when it is not. The group
  // and other bits are left as they were.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) return FailErrno();
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, SECURITY_ATTRIBUTES*) {
  if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
  if (::mkdir(NativePath(name).c_str(), 0777) != 0) {
    // For mkdir, ENOENT means that a parent folder is missing, not the folder to be made.
    return errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno();
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
  if (::rmdir(NativePath(name).c_str()) != 0) return errno == ENOTDIR ? Fail(ERROR_DIRECTORY) : FailErrno();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
  const std::string path = NativePath(name);
  struct stat st;
  // lstat looks at the name itself, so a link to a folder is not refused, and unlink removes the
  // link rather than its target.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(path.c_str()) != 0) return FailErrno();
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from || !*from || !to || !*to) return Fail(ERROR_INVALID_PARAMETER);
  const std::string a = NativePath(from), b = NativePath(to);
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
    struct stat st;
    // rename replaces an existing target without asking, so the test has to come first. With
    // lstat, even a dangling link counts as existing.
    if (::lstat(b.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
  }
  if (::rename(a.c_str(), b.c_str()) != 0) return FailErrno();
  if (flags & MOVEFILE_WRITE_THROUGH) SyncFolderOf(b);
  return TRUE;
}

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD, void*, void*) {
  if (!replaced || !*replaced || !replacement || !*replacement || backup) return Fail(ERROR_INVALID_PARAMETER);
  const std::string target = NativePath(replaced), source = NativePath(replacement);
  struct stat old;
  if (::stat(target.c_str(), &old) != 0) return FailErrno();
  // The mode read here is given to the replacement before the rename, so the target name does not
  // appear with the replacement's own permissions.
  if (!S_ISREG(old.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  ::chmod(source.c_str(), old.st_mode & 07777);
  if (::rename(source.c_str(), target.c_str()) != 0) return FailErrno();
  SyncFolderOf(target);
  return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFileW has already set the last error, so it is passed on untouched.
  if (in == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE out = CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // Saved because CloseHandle may overwrite the last error before it is reported; the same is
    // done after the loop.
    DWORD e = GetLastError();
    CloseHandle(in);
    return Fail(e);
  }
  std::vector<char> buffer(1 << 16);
  BOOL ok = TRUE;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      ok = FALSE;
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
      ok = FALSE;
      break;
    }
  }
  DWORD e = GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  if (!ok) return Fail(e);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

bool ReadLinkTarget(LPCWSTR link, std::u16string* target) {
  if (!link || !*link || !target) return false;
  const std::string path = NativePath(link);
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  // readlink adds no closing zero and cuts long targets silently, so a completely filled buffer is
  // treated as cut off and refused.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return false;
  std::string stored(buffer.data(), static_cast<size_t>(n));
  if (stored[0] != '/') {
    const size_t slash = path.find_last_of('/');
    // For the link "/a/b/x" with the stored target "../c", the result is "/a/b/../c"; the dots are
    // not resolved.
    if (slash != std::string::npos) stored = path.substr(0, slash + 1) + stored;
  }
  *target = Utf8ToUtf16(stored);
  return true;
}

bool WriteLinkTarget(LPCWSTR link, LPCWSTR target) {
  if (!link || !*link || !target || !*target) return Fail(ERROR_INVALID_PARAMETER);
  // The target goes through NativePath too, so its drive prefix is dropped and ReadLinkTarget
  // returns the POSIX form. The target need not exist.
  if (::symlink(NativePath(target).c_str(), NativePath(link).c_str()) != 0) return FailErrno();
  return true;
}

bool GetFinalPath(LPCWSTR name, std::u16string* path) {
  if (!name || !*name || !path) return false;
  // Given a null buffer, realpath allocates the result, which must be released with free.
  char* resolved = ::realpath(NativePath(name).c_str(), nullptr);
  if (!resolved) return false;
  *path = Utf8ToUtf16(resolved);
  std::free(resolved);
  return true;
}

BOOL PathFileExistsW(LPCWSTR name) {
  if (!name || !*name) return FALSE;
  struct stat st;
  // stat follows links, so a dangling link counts as missing here, although GetFileAttributesW
  // still describes it.
  return ::stat(NativePath(name).c_str(), &st) == 0 ? TRUE : FALSE;
}

// Takes a snapshot: all matching entries are read and sorted now, and FindNextFileW only walks the
// list. Later changes in the folder do not show up in a running search.
HANDLE FindFirstFileW(LPCWSTR name, WIN32_FIND_DATAW* data) {
  if (!name || !*name || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string full(name);
  // Splits after the last separator: "C:\logs\*.txt" gives the folder "C:\logs\" and the pattern
  // "*.txt". Wildcards in the folder part are not expanded.
  size_t cut = full.size();
  while (cut > 0 && !IsSeparator(full[cut - 1])) --cut;
  const std::u16string pattern = full.substr(cut);
  auto* state = new FindObject();
  // Releases the object on every early return below.
  plv::win32::KernelRef<FindObject> hold(state);
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!HasWildcard(pattern) && pattern.find(u';') == std::u16string::npos) {
    // A plain name finds that one entry.
    WIN32_FIND_DATAW entry;
    const std::string path = NativePath(name);
    if (!FillFindData(path, BaseNameOf(path), &entry)) {
      SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    state->entries.push_back(entry);
  } else {
    std::u16string folder = full.substr(0, cut);
    std::string dirPath = folder.empty() ? std::string(".") : NativePath(folder.c_str());
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    if (dirPath.back() != '/') dirPath += '/';
    while (dirent* e = ::readdir(dir)) {
      std::string entryName = e->d_name;
      std::u16string wide = Utf8ToUtf16(entryName);
      if (!MatchAny(pattern, wide)) continue;
      WIN32_FIND_DATAW entry;
      // An entry that has vanished since it was listed, or whose name is too long, is left out
      // without ending the search.
      if (FillFindData(dirPath + entryName, entryName, &entry)) state->entries.push_back(entry);
    }
    ::closedir(dir);
    // readdir promises no order. Sorting compares UTF-16 code units, so the order is stable but
    // case-sensitive: "B" comes before "a".
    std::sort(state->entries.begin(), state->entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
      return std::u16string_view(a.cFileName) < std::u16string_view(b.cFileName);
    });
    if (state->entries.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  }
  *data = state->entries[0];
  state->next = 1;
  // `hold` gives up its reference when this function returns, so the handle needs one of its own.
  state->Ref();
  HANDLE handle = plv::win32::InsertHandle(state);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  plv::win32::KernelRef<FindObject> object(plv::win32::ReferenceHandleAs<FindObject>(find));
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // Threads sharing one search handle each get a different entry, because the index is read and
  // advanced under the lock.
  std::lock_guard<std::mutex> lock(object->lock);
  if (object->next >= object->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  *data = object->entries[object->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  {
    plv::win32::KernelRef<FindObject> object(plv::win32::ReferenceHandleAs<FindObject>(find));
    // The typed lookup makes sure that this is a search handle, so a file handle passed by mistake
    // is refused instead of closed. The inner scope drops the temporary reference before
    // CloseHandle runs.
    if (!object) return Fail(ERROR_INVALID_HANDLE);
  }
  return CloseHandle(find);
}
