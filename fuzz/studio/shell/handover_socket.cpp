// The hand-over socket's reader: arbitrary bytes sent by a client that then
// closes, read as the listener reads a connection, and the text handed to
// ParseHandOver as the frame does.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "studio/shell/HandOver.h"
#include "studio/shell/InstanceChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  std::string text;
  if (shell::ReadHandOverMessage(pair[0], -1, 1000, &text)) {
    if (text.size() >= shell::kHandOverMessageMax) __builtin_trap();
    const auto show = shell::ParseHandOver(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (show && show->size() > text.size()) __builtin_trap();
  }
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
