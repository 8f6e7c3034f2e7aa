#include "platform/win32/ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace plv::win32 {
namespace {

constexpr const char* kMarker = ".plvtmp-";

// The folder of a path and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(1, '.'), path};
  return {slash == 0 ? std::string(1, '/') : path.substr(0, slash), path.substr(slash + 1)};
}

void FlushFolder(const std::string& target) {
  const std::string folder = SplitPath(target).first;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& target) {
  const auto [folder, name] = SplitPath(target);
  const std::string prefix = name + kMarker;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n == prefix.size() + 6 && std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
      stale.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  for (const std::string& entry : stale) {
    const std::string path = folder + "/" + entry;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat opened, named;
    // Not held by a live writer, and still the file under that name.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

bool ReplacementFile::Open(const std::string& target, mode_t mode) {
  Discard();
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  RemoveStaleTemporaries(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = target + kMarker + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // A cleaner may have taken the new file for stale before it was locked;
    // a temporary that lost its name is dropped and another one made.
    struct stat st;
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, mode & ~mask);
    m_fd = fd;
    m_target = target;
    m_temporary = std::move(name);
    return true;
  }
  errno = EEXIST;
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
