// A document on a web server as a read-only file: fetched with ranged GET
// requests, read through a 16 KB buffer, sought by requesting again.
//
// An answer other than 2xx fails the open; 301 redirects are followed, at
// most kMaxRedirects of them; connecting and every receive are bounded by
// time-outs.
#pragma once

#include "studio/core/File.h"
#include "studio/core/HttpClient.h"

class HttpFile : public File, public HttpClient {
 public:
  static constexpr int32_t kBufferSize = 16384;
  static constexpr int32_t kMaxRedirects = 5;
  // Requests start this far before the wanted offset, so that short backward
  // seeks stay inside the buffer.
  static constexpr int64_t kBackStep = 4096;

  HttpFile(const WCHAR* url, int32_t mode);
  // The same with explicit time-outs (milliseconds).
  HttpFile(const WCHAR* url, int32_t mode, DWORD connectTimeout, DWORD receiveTimeout);

  int32_t Read(void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  int32_t Write(const void*, int32_t, OverlappedRequest* = nullptr) override { return -1; }
  // Origin 2: total size - offset. A target inside the buffer only moves the
  // position; any other target requests the document again.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t GetSize() override { return m_totalSize; }
  int32_t SetSize(int64_t) override { return -1; }
  int32_t Reserved8() override { return -1; }
  int32_t Reserved9() override { return -1; }
  // Characters up to CR or LF (not stored; the CRs and LFs behind are
  // consumed), at most size - 1, terminated; the count stored.
  int32_t ReadLine(char* buffer, int32_t size) override;
  int32_t Status() override;

  // Requests the document again from near `offset` and stands at `offset`; 0 or -1.
  virtual int32_t Reopen(int64_t offset);

  int32_t GetStatusCode() const { return m_statusCode; }
  int64_t GetPosition() const { return m_position; }

 private:
  // Makes the byte at the position available: 1, 0 at the end, negative on error.
  int32_t Fill();

  int32_t m_reserved = 0;
  int64_t m_totalSize = 0;   // 0 when not known
  int32_t m_bufferPos = 0;   // index of the next unread byte
  int64_t m_bufferStart = 0; // document offset of the buffer's first byte
  int32_t m_bufferFill = 0;
  int64_t m_position = 0;    // document offset of the next byte to read
  int32_t m_statusCode = 0;
  bool m_open = false;
  char m_buffer[kBufferSize];
};
