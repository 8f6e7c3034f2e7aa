// The head of an HTTP response (status line and header lines), parsed from
// the bytes received so far. Bounded: a head longer than kMaxHeadBytes or a
// line longer than kMaxLineBytes is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpResponseHead {
  static constexpr size_t kMaxHeadBytes = 16384;
  static constexpr size_t kMaxLineBytes = 4096;

  int32_t status = 0;       // from "HTTP/1.x nnn" or "ICY nnn"
  int64_t bufferStart = 0;  // document offset of the first body byte
  int64_t totalSize = 0;    // document size; 0 when not known
  std::string location;     // the last "Location" header, empty when none
  size_t headLength = 0;    // bytes up to and including the empty line
};

enum class HttpHeadResult { Complete, NeedMore, Malformed };

// Parses the head at the start of data[0, size). Complete fills `head`;
// NeedMore asks for more bytes (Malformed once the bounds are passed).
// "Content-Range" gives the body's start and the document size whatever the
// order of the headers; "Content-Length" gives the size of a whole document.
HttpHeadResult ParseHttpResponseHead(const char* data, size_t size, HttpResponseHead* head);
