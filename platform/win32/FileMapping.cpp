/*
 * Wraps one regular file, held under an exclusive lock, for positioned reads and writes, growth
 * and shared memory views. The three ways of opening share Attach and differ just in whether they
 * create or empty the file. Other members refuse to work without an open descriptor, and results
 * are Win32 error codes with 0 for success. A separate helper names the process that holds a
 * file's lock.
 */
#include "platform/win32/FileMapping.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/win32/Files.h"
#include "platform/win32/ResultCodes.h"

namespace {

DWORD LastErrno() { return Win32ErrorFromErrno(errno); }

}  // namespace

// Closes the current file first and stores the new descriptor only after every step succeeded, so
// a failure leaves the object closed.
DWORD MappedFile::Attach(const std::string& name, bool create, bool truncate) {
  Close();
  std::string path = NativePath(name.c_str());
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check below then
  // turns away.
  int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return LastErrno();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Locking comes before truncation, so a file another holder has locked is not emptied. LOCK_NB
  // reports the conflict at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    DWORD error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : LastErrno();
    ::close(fd);
    return error;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    DWORD error = LastErrno();
    ::close(fd);
    return error;
  }
  m_fd = fd;
  return 0;
}

DWORD MappedFile::Create(const std::string& name) { return Attach(name, true, true); }

DWORD MappedFile::Open(const std::string& name) { return Attach(name, false, false); }

DWORD MappedFile::OpenAlways(const std::string& name) { return Attach(name, true, false); }

DWORD MappedFile::Truncate(uint64_t size) {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : LastErrno();
}

// May be called repeatedly. Views mapped earlier stay valid, since a mapping does not depend on
// the descriptor; they need their own UnmapView.
void MappedFile::Close() {
  if (m_fd < 0) return;
  ::flock(m_fd, LOCK_UN);
  ::close(m_fd);
  m_fd = -1;
}

DWORD MappedFile::Size(uint64_t* size) const {
  *size = 0;
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return LastErrno();
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

DWORD MappedFile::Read(uint64_t offset, void* buffer, size_t count, size_t* got) const {
  *got = 0;
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  auto* out = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = ::pread(m_fd, out + *got, count - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    // End of file is not an error: reading 50 bytes at offset 80 of a 100-byte file returns 0 with
    // *got = 20. Callers must compare the count.
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

DWORD MappedFile::Write(uint64_t offset, const void* data, size_t count) {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(m_fd, in + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of no bytes counts as a fault, because retrying it could loop forever.
    if (n <= 0) return n < 0 ? LastErrno() : ERROR_WRITE_FAULT;
    done += static_cast<size_t>(n);
  }
  return 0;
}

DWORD MappedFile::Extend(uint64_t size) {
  uint64_t current = 0;
  if (DWORD error = Size(&current)) return error;
  // Never shrinks the file. Growing from 4096 to 10000 allocates the 5904 bytes that start at
  // 4096.
  if (size <= current) return 0;
  // Real zero blocks rather than a hole, so a full disk shows now and not as a
  // fault on first access through a view.
  if (int error = ::posix_fallocate(m_fd, static_cast<off_t>(current), static_cast<off_t>(size - current))) {
    // posix_fallocate returns its error instead of setting errno. Where the file system cannot
    // reserve blocks, ftruncate sets the length and leaves a hole.
    if (error != EOPNOTSUPP && error != EINVAL) return Win32ErrorFromErrno(error);
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) return LastErrno();
  }
  return 0;
}

DWORD MappedFile::MapView(uint64_t offset, size_t length, void** base) const {
  *base = nullptr;
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  if (length == 0 || offset % kFileMappingGranularity != 0) return ERROR_INVALID_PARAMETER;
  uint64_t size = 0;
  if (DWORD error = Size(&size)) return error;
  // Testing offset first keeps the subtraction from wrapping, and comparing with the remainder
  // avoids an overflow in offset + length. Pages wholly past the end would fault on access, so
  // call Extend before mapping them.
  if (offset > size || length > size - offset) return ERROR_HANDLE_EOF;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return LastErrno();
  *base = p;
  return 0;
}

void MappedFile::UnmapView(void* base, size_t length) {
  if (base) ::munmap(base, length);
}

// Finds the holder by matching device and inode against the kernel's lock list. Returns an empty
// string when the file cannot be examined or no entry matches.
std::string DescribeFileLockHolder(const std::string& name) {
  struct stat st {};
  if (::stat(NativePath(name.c_str()).c_str(), &st) != 0) return {};
  char device[64];
  // Built in the list's own notation, hexadecimal device numbers and a decimal inode: major 8,
  // minor 1, inode 5678 give "08:01:5678".
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // Lines as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are marked "->".
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where) || where != device) continue;
    // Possible because flock locks belong to the open file, so a second open in the same process
    // conflicts too.
    if (pid == std::to_string(::getpid())) return "this process";
    std::string command;
    // The process may have ended by now; the name is then empty and only its number is reported.
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, command);
    return "process " + pid + (command.empty() ? std::string() : " (" + command + ")");
  }
  return {};
}
