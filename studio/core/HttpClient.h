// A minimal HTTP/1.1 client: one host, one path, GET with a byte range.
#pragma once

#include <string>

#include "platform/win32/Types.h"
#include "studio/core/Socket.h"

class HttpClient {
 public:
  static constexpr int32_t kMaxHost = 127;
  static constexpr int32_t kMaxPath = 1023;

  explicit HttpClient(const WCHAR* url);
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // "http://host[:port]/path": port 80 by default. A URL of another scheme,
  // an empty or bad host (only letters, digits, '-', '.' and '_'), a bad
  // port, control characters in the path or parts over their limits make the
  // client unusable (false; Connect then fails). A path beginning with '/'
  // alone keeps the host and port (a relative redirect).
  bool SetUrl(const WCHAR* url);
  bool HasValidUrl() const { return m_valid; }
  // Resolves the host when not yet resolved, then (re)connects; 0 or -1.
  int32_t Connect();
  // Sends the GET request for the path from `startOffset` on; bytes sent or negative.
  int32_t SendGet(int64_t startOffset);

  const WCHAR* GetHost() const { return m_host; }
  const WCHAR* GetPath() const { return m_path; }
  int32_t GetPort() const { return m_port; }
  // The request SendGet sends (spaces and non-ASCII path bytes escaped).
  std::string FormatRequest(int64_t startOffset) const;

  void SetTimeouts(DWORD connectMs, DWORD receiveMs);

 protected:
  // The host's address; tests put a resolver of their own here.
  virtual uint32_t Resolve(const WCHAR* host);
  // Talks through another socket (not owned) from now on; null returns to
  // the client's own.
  void UseSocket(Socket* socket) { m_socket = socket ? socket : m_ownSocket; }

  WCHAR m_host[kMaxHost + 1] = {};
  WCHAR m_path[kMaxPath + 1] = {};
  int32_t m_port = 80;
  uint32_t m_address = 0;
  Win32Socket* m_ownSocket = nullptr;
  Socket* m_socket = nullptr;
  bool m_valid = false;
  DWORD m_receiveTimeout = 30000;
};

// The first IPv4 address of a host name (network order); 0 when unknown.
uint32_t ResolveHost(const WCHAR* host);
