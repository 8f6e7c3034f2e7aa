// IPv4 TCP and UDP sockets over BSD sockets, in the shape the system's
// socket calls have. A send never raises SIGPIPE; waits are bounded by the
// caller's time-outs (real time: they are waits on the network).
#pragma once

#include "platform/win32/Types.h"

using SOCKET = intptr_t;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// A new IPv4 socket: stream (TCP) or datagram (UDP). INVALID_SOCKET on failure.
SOCKET OpenSocket(bool stream);
int closesocket(SOCKET s);

// Connects to an IPv4 address (network order) and port, waiting at most
// `timeoutMs` (INFINITE: the system's own limit). 0, or SOCKET_ERROR on
// failure or time-out.
int ConnectSocket(SOCKET s, uint32_t addressNetOrder, uint16_t port, DWORD timeoutMs);

// One receive / one send. Receive: bytes, 0 when the peer closed, negative on
// error. Send: bytes sent, negative on error.
int SocketReceive(SOCKET s, void* buffer, int size);
int SocketSend(SOCKET s, const void* data, int length);

// Waits until the socket is readable: 1 readable (or closed by the peer),
// 0 time-out, -1 error.
int WaitSocketReadable(SOCKET s, DWORD timeoutMs);

// The first IPv4 address of a host name or dotted address (network order);
// 0 when unknown.
uint32_t ResolveIPv4(const char* host);
