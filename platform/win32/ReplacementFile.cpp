#include "platform/win32/ReplacementFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plv::win32 {
namespace {

// Temporaries of one target are "<target>.plvtmp-0" ... "-15": a save finds
// and clears what killed saves left by probing these names, never by
// listing the folder.
constexpr int kSlots = 16;

std::string SlotPath(const std::string& target, int slot) { return target + ".plvtmp-" + std::to_string(slot); }

void FlushFolder(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(1, '.')
                             : slash == 0              ? std::string(1, '/')
                                                       : target.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Opens (creating it when `create`) and locks the slot's file; -1 when it is
// missing, held by a live writer, or no longer under that name (a writer
// renamed it over its target before giving up the lock).
int TakeSlot(const std::string& path, bool create, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), mode);
  if (fd < 0) return -1;
  struct stat opened, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      ::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& target) {
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string path = SlotPath(target, slot);
    const int fd = TakeSlot(path, false, 0);
    if (fd < 0) continue;
    ::unlink(path.c_str());
    ::close(fd);
  }
}

bool ReplacementFile::Open(const std::string& target, mode_t mode) {
  Discard();
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    std::string path = SlotPath(target, slot);
    // A slot a killed writer left is taken over: what it holds goes.
    const int fd = TakeSlot(path, true, mode);
    if (fd < 0) continue;
    if (::ftruncate(fd, 0) != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, mode & ~mask);
    m_fd = fd;
    m_target = target;
    m_temporary = std::move(path);
    // The later slots left by killed writers go too.
    for (int later = slot + 1; later < kSlots; ++later) {
      const std::string stale = SlotPath(target, later);
      const int other = TakeSlot(stale, false, 0);
      if (other < 0) continue;
      ::unlink(stale.c_str());
      ::close(other);
    }
    return true;
  }
  errno = EBUSY;
  return false;
}

bool ReplacementFile::Write(const void* data, size_t size) {
  if (m_fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(m_fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (m_fd < 0) return false;
  bool ok = ::fsync(m_fd) == 0;
  ok = ok && ::rename(m_temporary.c_str(), m_target.c_str()) == 0;
  if (!ok) {
    Discard();
    return false;
  }
  ::close(m_fd);
  m_fd = -1;
  m_temporary.clear();
  FlushFolder(m_target);
  return true;
}

void ReplacementFile::Discard() {
  if (m_fd < 0) return;
  ::unlink(m_temporary.c_str());
  ::close(m_fd);
  m_fd = -1;
  m_temporary.clear();
}

void ReplacementFile::Detach() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
  m_temporary.clear();
}

bool ReplaceFileContents(const std::string& target, const void* data, size_t size, mode_t mode) {
  ReplacementFile file;
  return file.Open(target, mode) && file.Write(data, size) && file.Commit();
}

}  // namespace plv::win32
