/*
 * Splits an http URL into host, port and path, connects a socket to that server and sends a GET
 * request for the path from a given byte offset. SetUrl fills the fields that the other methods
 * read and marks them valid only at its end. Connect must then succeed before SendGet, which does
 * not connect by itself.
 */
#include "studio/core/HttpClient.h"

#include <charconv>
#include <string>

#include "platform/win32/WideChar.h"

namespace {

bool IsHostChar(WCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'_';
}

bool IsControl(WCHAR c) { return c < 0x20 || c == 0x7F; }

}  // namespace

uint32_t ResolveHost(const WCHAR* host) {
  // 0 means "no address", both here and in m_address.
  if (!host || !*host) return 0;
  return ResolveIPv4(Utf16ToUtf8(host).c_str());
}

HttpClient::HttpClient(const WCHAR* url) : m_ownSocket(Win32Socket::Create(true)), m_socket(m_ownSocket) {
  SetUrl(url);
}

HttpClient::~HttpClient() { delete m_ownSocket; }

uint32_t HttpClient::Resolve(const WCHAR* host) { return ResolveHost(host); }

void HttpClient::SetTimeouts(DWORD connectMs, DWORD receiveMs) {
  if (m_ownSocket) m_ownSocket->SetConnectTimeout(connectMs);
  m_receiveTimeout = receiveMs;
}

bool HttpClient::SetUrl(const WCHAR* url) {
  // Saved before the reset below, because a URL that is only a path keeps the current host and
  // port.
  const std::u16string oldHost = m_host;
  const int32_t oldPort = m_port;
  m_port = 80;
  m_host[0] = 0;
  m_path[0] = 0;
  // Makes the next Connect resolve the host again.
  m_address = 0;
  m_valid = false;
  if (!url) return false;
  std::u16string_view u(url);
  // Text starting with two slashes is not a path on the current server; it goes on to the host
  // parsing and fails there on its empty host.
  if (!u.empty() && u.front() == u'/' && !(u.size() > 1 && u[1] == u'/')) {
    // Relative to the current server.
    if (oldHost.empty()) return false;
    WcsCpyN(m_host, oldHost.c_str(), kMaxHost + 1);
    m_port = oldPort;
  } else {
    if (u.size() >= 7 && WcsNICmp(url, u"http://", 7) == 0) {
      u.remove_prefix(7);
    } else {
      const size_t scheme = u.find(u"://");
      if (scheme != std::u16string_view::npos && u.find(u'/') > scheme) return false;
    }
    // For "h:8080/a#b" the host is "h", the port 8080 and the path "/a".
    const size_t hostEnd = std::min(u.find_first_of(u"/:"), u.size());
    const std::u16string_view host = u.substr(0, hostEnd);
    if (host.empty() || host.size() > static_cast<size_t>(kMaxHost)) return false;
    for (WCHAR c : host) {
      // FormatRequest writes the host into the header unescaped, so only these characters may
      // pass.
      if (!IsHostChar(c)) return false;
    }
    std::copy(host.begin(), host.end(), m_host);
    m_host[host.size()] = 0;
    u.remove_prefix(hostEnd);
    if (!u.empty() && u.front() == u':') {
      u.remove_prefix(1);
      int32_t port = 0;
      size_t digits = 0;
      while (digits < u.size() && u[digits] >= u'0' && u[digits] <= u'9') {
        port = port * 10 + (u[digits] - u'0');
        // Checked after each digit, so a long run of digits cannot overflow the int32_t.
        if (port > 65535) return false;
        ++digits;
      }
      // Refuses "h:/a", port 0 and anything but a slash after the digits.
      if (digits == 0 || port == 0 || (digits < u.size() && u[digits] != u'/')) return false;
      m_port = port;
      u.remove_prefix(digits);
    }
  }
  // The path, without a fragment; "/" when empty.
  std::u16string_view path = u.substr(0, std::min(u.find(u'#'), u.size()));
  if (path.empty()) path = u"/";
  if (path.size() > static_cast<size_t>(kMaxPath)) return false;
  for (WCHAR c : path) {
    if (IsControl(c)) return false;
  }
  std::copy(path.begin(), path.end(), m_path);
  m_path[path.size()] = 0;
  m_valid = true;
  return true;
}

int32_t HttpClient::Connect() {
  if (!m_valid || !m_socket) return -1;
  // The address is looked up once and kept until SetUrl is called.
  if (m_address == 0) {
    m_address = Resolve(m_host);
    if (m_address == 0) return -1;
  }
  m_socket->Close();
  // The cast loses nothing, since SetUrl accepts no port above 65535.
  return m_socket->Connect(m_address, static_cast<uint16_t>(m_port));
}

std::string HttpClient::FormatRequest(int64_t startOffset) const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string path;
  for (unsigned char c : Utf16ToUtf8(m_path)) {
    // Works on UTF-8 bytes: a space becomes %20 and U+00E9 becomes %C3%A9. A "%" passes unchanged,
    // so a path that is already encoded is not encoded twice.
    if (c <= 0x20 || c >= 0x7F) {
      path += '%';
      path += kHex[c >> 4];
      path += kHex[c & 15];
    } else {
      path += static_cast<char>(c);
    }
  }
  std::string host = Utf16ToUtf8(m_host);
  if (m_port != 80) {
    host += ':';
    host += std::to_string(m_port);
  }
  char offset[24];
  auto r = std::to_chars(offset, offset + sizeof(offset), startOffset < 0 ? 0 : startOffset);
  // The open-ended range asks for everything from the offset on: 100 gives "bytes=100-", and a
  // negative offset counts as 0.
  std::string request = "GET " + path + " HTTP/1.1\r\nhost:" + host + "\r\nRange: bytes=";
  // to_chars writes no terminator, so the end pointer marks where the number stops.
  request.append(offset, r.ptr);
  request += "-\r\nAccept:*/*\r\nUser-Agent:QBTest\r\n\r\n";
  return request;
}

int32_t HttpClient::SendGet(int64_t startOffset) {
  if (!m_valid || !m_socket) return -1;
  const std::string request = FormatRequest(startOffset);
  return m_socket->Send(request.data(), static_cast<int32_t>(request.size()));
}
