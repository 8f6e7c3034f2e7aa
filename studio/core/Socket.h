// An IPv4 TCP or UDP socket, and its implementation on the system's sockets.
#pragma once

#include "platform/net/Sockets.h"
#include "platform/win32/Types.h"

class Socket {
 public:
  virtual ~Socket() = default;
  virtual int32_t Close() = 0;
  virtual SOCKET CreateSocket() = 0;
  // IPv4 address in network order; 0 on success, -1 otherwise.
  virtual int32_t Connect(uint32_t address, uint16_t port) = 0;
  // Bytes received, 0 when the peer closed, negative on error.
  virtual int32_t Receive(void* buffer, int32_t size) = 0;
  // As Receive after waiting at most `milliseconds` for data; -1 on time-out.
  virtual int32_t ReceiveTimeout(void* buffer, int32_t size, DWORD milliseconds) = 0;
  // Bytes sent, negative on error.
  virtual int32_t Send(const void* data, int32_t length) = 0;
  // -1 without a socket, 0 otherwise.
  virtual int32_t Status() = 0;
};

class Win32Socket : public Socket {
 public:
  static constexpr DWORD kDefaultConnectTimeout = 10000;

  // A new object without a socket: TCP (stream) when `tcp`, else UDP.
  static Win32Socket* Create(bool tcp);
  ~Win32Socket() override;

  int32_t Close() override;
  SOCKET CreateSocket() override;
  // Creates the socket first when there is none; a failed connect closes it.
  int32_t Connect(uint32_t address, uint16_t port) override;
  int32_t Receive(void* buffer, int32_t size) override;
  int32_t ReceiveTimeout(void* buffer, int32_t size, DWORD milliseconds) override;
  // Sends everything (several calls when the system takes less); the count
  // sent, negative on error.
  int32_t Send(const void* data, int32_t length) override;
  int32_t Status() override { return m_socket == INVALID_SOCKET ? -1 : 0; }

  // Bound on the wait for a connection.
  void SetConnectTimeout(DWORD milliseconds) { m_connectTimeout = milliseconds; }

 private:
  explicit Win32Socket(bool tcp) : m_tcp(tcp) {}

  bool m_tcp;
  SOCKET m_socket = INVALID_SOCKET;
  DWORD m_connectTimeout = kDefaultConnectTimeout;
};
