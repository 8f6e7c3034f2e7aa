/*
 * Appends debug messages to a file chosen by an environment variable, which is read again at each
 * call; the wide function converts its text and passes it to the narrow one.
 */
#include "platform/win32/DebugOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/WideChar.h"

void OutputDebugStringA(const char* text) {
  const char* log = std::getenv("PLOVORA_DEBUG_LOG");
  if (!text || !log || !*log) return;
  // O_NONBLOCK: a FIFO without a reader is refused rather than waited for.
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return;
  const size_t length = std::strlen(text);
  // The result is dropped, so a failed write goes unreported.
  const ssize_t written = ::write(fd, text, length);
  (void)written;
  ::close(fd);
}

void OutputDebugStringW(const WCHAR* text) {
  if (!text) return;
  OutputDebugStringA(Utf16ToUtf8(std::u16string(text)).c_str());
}
