/*
 * Opens files by a rule that refuses anything but regular files and, on request, folders, and
 * reads them whole up to a size limit. The kind is checked with fstat on the open descriptor, so
 * the check covers the very file that ReadAll then reads. Failures travel as errno from the opener
 * and become short phrases in InputFileError.
 */
#include "platform/win32/InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>

namespace plv::win32 {

int OpenByRule(const char* path, int oflags, mode_t mode, bool allowFolder, struct stat* st) {
  struct stat local;
  if (!st) st = &local;
  const bool pathOnly = (oflags & O_PATH) != 0;
  int fd;
  do {
    // O_NONBLOCK keeps a read-only open of a FIFO from waiting for a writer. It is left out with
    // O_PATH, whose descriptors do no I/O.
    fd = ::open(path, oflags | O_CLOEXEC | (pathOnly ? 0 : O_NONBLOCK), mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0) {
    // close may change errno, so fstat's error is kept across it.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st->st_mode) && !(allowFolder && S_ISDIR(st->st_mode))) {
    ::close(fd);
    errno = S_ISDIR(st->st_mode) ? EISDIR : ENXIO;
    return -1;
  }
  if (!pathOnly) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string InputFileError(int error) {
  if (error == EISDIR) return "is a folder";
  if (error == ENXIO) return "is not a regular file";
  if (error == EFBIG) return "is too large";
  return std::strerror(error);
}

bool IsInputFile(const std::string& path, std::string* error) {
  const int fd = OpenInputFile(path);
  if (fd < 0) {
    if (error) *error = path + ": " + InputFileError(errno);
    return false;
  }
  ::close(fd);
  return true;
}

namespace {

template <class Bytes>
bool ReadAll(const std::string& path, size_t maxBytes, Bytes* out, std::string* error) {
  out->clear();
  auto fail = [&](int e) {
    if (error) *error = path + ": " + InputFileError(e);
    out->clear();
    return false;
  };
  struct stat st;
  const int fd = OpenInputFile(path, &st);
  if (fd < 0) return fail(errno);
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(EFBIG);
  }
  try {
    out->resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return fail(ENOMEM);
  }
  // The size may change while reading: what grows past the bound is refused.
  size_t got = 0;
  for (;;) {
    // The buffer is full, so one byte is probed to tell the end of the file from growth. With
    // maxBytes 100 and 100 bytes read, the end of the file succeeds and a 101st byte gives EFBIG.
    if (got == out->size()) {
      char probe;
      ssize_t n = ::read(fd, &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (got >= maxBytes) {
        ::close(fd);
        return fail(EFBIG);
      }
      // `got` is below maxBytes here, so the new size is at least got + 1 and the probed byte has
      // a place.
      out->resize(std::min(maxBytes, got + 65536));
      (*out)[got++] = static_cast<typename Bytes::value_type>(probe);
      continue;
    }
    ssize_t n = ::read(fd, reinterpret_cast<char*>(out->data()) + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Drops the unfilled tail when the file ended before the buffer did.
  out->resize(got);
  return true;
}

}  // namespace

bool ReadInputFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error) {
  return ReadAll(path, maxBytes, out, error);
}

bool ReadInputFile(const std::string& path, size_t maxBytes, std::string* out, std::string* error) {
  return ReadAll(path, maxBytes, out, error);
}

}  // namespace plv::win32
