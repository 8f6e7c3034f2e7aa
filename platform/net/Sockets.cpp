/*
 * Wraps the BSD socket calls so that callers see plain return codes, with interrupted waits and
 * transfers restarted inside. A socket comes from OpenSocket, is joined to an address that
 * ResolveIPv4 can supply, and stays the caller's until closesocket. The connect and readable waits
 * go through one poll helper.
 */
#include "platform/net/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int PollOne(int fd, short events, DWORD timeoutMs) {
  pollfd p{fd, events, 0};
  // poll takes a negative time as no limit, so 0x80000000 is clamped to 0x7FFFFFFF instead of
  // turning into an endless wait.
  const int wait = timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : timeoutMs);
  for (;;) {
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

SOCKET OpenSocket(bool stream) {
  int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  if (s == INVALID_SOCKET) return SOCKET_ERROR;
  return ::close(static_cast<int>(s)) == 0 ? 0 : SOCKET_ERROR;
}

int ConnectSocket(SOCKET s, uint32_t addressNetOrder, uint16_t port, DWORD timeoutMs) {
  if (s == INVALID_SOCKET) return SOCKET_ERROR;
  const int fd = static_cast<int>(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = addressNetOrder;
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode lets connect return at once, so the wait can be bounded by poll. The old
  // flags are put back on success and failure alike.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return SOCKET_ERROR;
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  if (r != 0 && errno == EINPROGRESS) {
    if (PollOne(fd, POLLOUT, timeoutMs) == 1) {
      // poll also reports a refused connection as ready; SO_ERROR tells the two apart.
      int error = 0;
      socklen_t len = sizeof(error);
      r = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) ? 0 : -1;
    } else {
      r = -1;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return r == 0 ? 0 : SOCKET_ERROR;
}

int SocketReceive(SOCKET s, void* buffer, int size) {
  if (s == INVALID_SOCKET || size < 0 || (size > 0 && !buffer)) return SOCKET_ERROR;
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(size), 0);
    if (n < 0 && errno == EINTR) continue;
    // On a datagram socket 0 can also be an empty datagram.
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
  }
}

int SocketSend(SOCKET s, const void* data, int length) {
  if (s == INVALID_SOCKET || length < 0 || (length > 0 && !data)) return SOCKET_ERROR;
  for (;;) {
    ssize_t n = ::send(static_cast<int>(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A stream may take fewer bytes than asked, so the caller must send the rest.
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
  }
}

int WaitSocketReadable(SOCKET s, DWORD timeoutMs) {
  if (s == INVALID_SOCKET) return -1;
  int r = PollOne(static_cast<int>(s), POLLIN, timeoutMs);
  // An error or hang-up also gives 1; the next receive then reports it.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

uint32_t ResolveIPv4(const char* host) {
  if (!host || !*host) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type avoids getting the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
  uint32_t address = 0;
  for (addrinfo* p = found; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr) {
      address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  ::freeaddrinfo(found);
  return address;
}
