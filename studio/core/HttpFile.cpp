/*
 * Serves a web document as a readable file by keeping one window of it in m_buffer. Reopen sends a
 * ranged request, parses the response head and leaves the first body bytes in the window. Fill
 * makes the byte at m_position available from the window, by receiving the next block, or through
 * Reopen when the position lies before the window. Read and ReadLine loop over Fill and advance
 * m_position, while Seek moves inside the window or calls Reopen.
 */
#include "studio/core/HttpFile.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/core/FileBytes.h"
#include "studio/core/HttpResponse.h"

// A failed open is not reported here; m_open stays false, so Status and Read give -1.
HttpFile::HttpFile(const WCHAR* url, int32_t mode) : File(url, mode), HttpClient(url) { Reopen(0); }

HttpFile::HttpFile(const WCHAR* url, int32_t mode, DWORD connectTimeout, DWORD receiveTimeout)
    : File(url, mode), HttpClient(url) {
  // Must come before Reopen, which connects and receives at once.
  SetTimeouts(connectTimeout, receiveTimeout);
  Reopen(0);
}

int32_t HttpFile::Status() {
  if (!m_open || !m_socket) return -1;
  return m_socket->Status();
}

int32_t HttpFile::Reopen(int64_t offset) {
  if (offset < 0) offset = 0;
  // Offset 10000 requests from 5904; offsets up to 4096 request from 0.
  const int64_t rangeStart = offset <= kBackStep ? 0 : offset - kBackStep;
  m_open = false;
  m_bufferStart = m_bufferFill = m_bufferPos = 0;
  m_position = 0;
  for (int32_t redirects = 0;; ++redirects) {
    m_statusCode = 0;
    m_totalSize = 0;
    if (Connect() != 0 || SendGet(rangeStart) < 0) break;
    // The head is read into the buffer; what follows it is the first body data.
    HttpResponseHead head;
    int32_t fill = 0;
    HttpHeadResult parsed = HttpHeadResult::NeedMore;
    while (parsed == HttpHeadResult::NeedMore && fill < kBufferSize) {
      const int32_t n = m_socket->ReceiveTimeout(m_buffer + fill, kBufferSize - fill, m_receiveTimeout);
      if (n <= 0) break;
      fill += n;
      parsed = ParseHttpResponseHead(m_buffer, static_cast<size_t>(fill), &head);
    }
    if (parsed != HttpHeadResult::Complete) break;
    m_statusCode = head.status;
    if (head.status == 301 && !head.location.empty()) {
      if (redirects >= kMaxRedirects) break;
      // The new URL stays in the client, so a later Reopen starts from the redirected place.
      if (!SetUrl(Utf8ToUtf16(head.location).c_str())) break;
      continue;
    }
    if (head.status < 200 || head.status > 299) break;
    // A range that starts behind the wanted offset cannot serve it.
    if (head.bufferStart > offset) break;
    m_totalSize = head.totalSize;
    m_bufferStart = head.bufferStart;
    m_bufferFill = fill - static_cast<int32_t>(head.headLength);
    // Source and target overlap when the body part is longer than the head, hence memmove. With
    // 1000 bytes received and a 300-byte head, 700 body bytes move to the front.
    std::memmove(m_buffer, m_buffer + head.headLength, static_cast<size_t>(m_bufferFill));
    m_position = offset;
    // If the server ignored the range, the offset can lie behind the window. The index is then
    // clamped to the fill and Fill skips forward.
    m_bufferPos = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(offset - m_bufferStart, 0), m_bufferFill));
    m_open = true;
    return 0;
  }
  if (m_socket) m_socket->Close();
  m_totalSize = 0;
  return -1;
}

int32_t HttpFile::Fill() {
  if (!m_open) return -1;
  for (;;) {
    // With a known size the end is found without another receive, which could wait for the
    // time-out on a connection kept open.
    if (m_totalSize > 0 && m_position >= m_totalSize) return 0;
    if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferFill) {
      m_bufferPos = static_cast<int32_t>(m_position - m_bufferStart);
      return 1;
    }
    // A successful Reopen guarantees m_bufferStart <= m_position, so the next pass cannot enter
    // this branch again.
    if (m_position < m_bufferStart) {
      if (Reopen(m_position) != 0) return -1;
      continue;
    }
    // Behind the buffer: the next block of the document (skipping what lies
    // between when the server ignored the range).
    m_bufferStart += m_bufferFill;
    m_bufferFill = 0;
    m_bufferPos = 0;
    const int32_t n = m_socket->ReceiveTimeout(m_buffer, kBufferSize, m_receiveTimeout);
    if (n < 0) return n;
    if (n == 0) return 0;
    m_bufferFill = n;
  }
}

int32_t HttpFile::Read(void* buffer, int32_t count, OverlappedRequest*) {
  if (count < 0 || (count > 0 && !buffer)) return -1;
  int32_t copied = 0;
  while (copied < count) {
    const int32_t r = Fill();
    // Bytes already copied take precedence over the error, so the caller sees a short count.
    if (r < 0) return copied > 0 ? copied : r;
    if (r == 0) break;
    int64_t n = std::min<int64_t>(count - copied, m_bufferStart + m_bufferFill - m_position);
    if (m_totalSize > 0) n = std::min<int64_t>(n, m_totalSize - m_position);
    std::memcpy(static_cast<char*>(buffer) + copied, m_buffer + (m_position - m_bufferStart), static_cast<size_t>(n));
    copied += static_cast<int32_t>(n);
    m_position += n;
    m_bufferPos = static_cast<int32_t>(m_position - m_bufferStart);
  }
  return copied;
}

int64_t HttpFile::Seek(int64_t offset, int32_t origin) {
  int64_t target;
  if (!filebytes::SeekTarget(m_position, m_totalSize, offset, origin, &target)) return -1;
  if (target < 0) return -1;
  // The end of the window counts as inside, because the next receive continues exactly there.
  if (m_open && target >= m_bufferStart && target <= m_bufferStart + m_bufferFill) {
    m_position = target;
    m_bufferPos = static_cast<int32_t>(target - m_bufferStart);
    return target;
  }
  // On failure the file is closed with its position at 0; a later Seek may open it again.
  if (Reopen(target) != 0) return -1;
  return target;
}

int32_t HttpFile::ReadLine(char* buffer, int32_t size) {
  if (!buffer || size < 1) return -1;
  int32_t stored = 0;
  bool ended = false;
  for (;;) {
    const int32_t r = Fill();
    if (r <= 0) break;
    const char c = m_buffer[m_position - m_bufferStart];
    // A whole run of CRs and LFs ends the line, so "a\r\n\r\nb" gives "a" and then "b", without an
    // empty line between.
    if (c == '\r' || c == '\n') {
      ended = true;
      ++m_position;
      continue;
    }
    // The character at hand is not consumed, so a long line continues in the next call: with size
    // 4, "abcdef" gives "abc", then "def".
    if (ended || stored >= size - 1) break;
    buffer[stored++] = c;
    ++m_position;
  }
  buffer[stored] = 0;
  return stored;
}
