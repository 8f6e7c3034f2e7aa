/*
 * Wraps one system socket, created by CreateSocket or on demand by Connect, and the transfers over
 * it. Close resets the handle to INVALID_SOCKET, so repeated calls and the one in the destructor
 * do nothing further.
 */
#include "studio/core/Socket.h"

#include <new>

// Null when memory runs out; otherwise the caller owns the object.
Win32Socket* Win32Socket::Create(bool tcp) { return new (std::nothrow) Win32Socket(tcp); }

Win32Socket::~Win32Socket() { Close(); }

int32_t Win32Socket::Close() {
  if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  m_socket = INVALID_SOCKET;
  return 0;
}

SOCKET Win32Socket::CreateSocket() {
  Close();
  m_socket = OpenSocket(m_tcp);
  return m_socket;
}

int32_t Win32Socket::Connect(uint32_t address, uint16_t port) {
  if (m_socket == INVALID_SOCKET && CreateSocket() == INVALID_SOCKET) return -1;
  if (ConnectSocket(m_socket, address, port, m_connectTimeout) != 0) {
    Close();
    return -1;
  }
  return 0;
}

int32_t Win32Socket::Receive(void* buffer, int32_t size) { return SocketReceive(m_socket, buffer, size); }

int32_t Win32Socket::ReceiveTimeout(void* buffer, int32_t size, DWORD milliseconds) {
  if (WaitSocketReadable(m_socket, milliseconds) != 1) return -1;
  return SocketReceive(m_socket, buffer, size);
}

int32_t Win32Socket::Send(const void* data, int32_t length) {
  if (length < 0) return -1;
  int32_t sent = 0;
  while (sent < length) {
    const int32_t n = SocketSend(m_socket, static_cast<const char*>(data) + sent, length - sent);
    // A call that takes 0 bytes counts as an error, since repeating it could loop forever.
    if (n <= 0) return n < 0 ? n : -1;
    sent += n;
  }
  return sent;
}
