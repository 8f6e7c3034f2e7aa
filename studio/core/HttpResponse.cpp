/*
 * Parses a response head from a growing block of received bytes. No state is kept between calls:
 * each one starts again at byte 0, and NeedMore tells the caller to append bytes and call again
 * with the longer block. Lines are views into the caller's bytes, and the small helpers match
 * header names and take numbers off the front of a value. Results gather in locals and reach the
 * caller's head on Complete alone, so other outcomes leave it untouched.
 */
#include "studio/core/HttpResponse.h"

#include <cstring>
#include <string_view>

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal number without sign; false when empty, not digits or above 2^62.
bool ParseNumber(std::string_view& s, int64_t* out) {
  // The digits are removed from the front of s, so the caller can test the separator behind them.
  // On failure s is unchanged.
  size_t i = 0;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Checked before multiplying, so v * 10 plus a digit cannot overflow int64_t.
    if (v > (int64_t{1} << 62) / 10) return false;
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i == 0) return false;
  s.remove_prefix(i);
  *out = v;
  return true;
}

// The value of a "Name:" header line, or false when the line is another header.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view* value) {
  // The colon must follow the name directly, so "Content-Length-X: 5" is not taken for
  // "Content-Length". The size is tested before that character is read.
  if (!StartsWithNoCase(line, name) || line.size() <= name.size() || line[name.size()] != ':') return false;
  *value = Trim(line.substr(name.size() + 1));
  return true;
}

}  // namespace

HttpHeadResult ParseHttpResponseHead(const char* data, size_t size, HttpResponseHead* head) {
  HttpResponseHead h;
  bool haveRange = false;
  int64_t rangeStart = 0, rangeTotal = 0, length = -1;
  size_t pos = 0;
  bool first = true;
  for (;;) {
    const void* lf = pos < size ? std::memchr(data + pos, '\n', size - pos) : nullptr;
    if (!lf) {
      // An unfinished line is refused as soon as it passes a bound, so a sender that never ends it
      // cannot keep the caller asking for more.
      if (size - pos > HttpResponseHead::kMaxLineBytes || size >= HttpResponseHead::kMaxHeadBytes) {
        return HttpHeadResult::Malformed;
      }
      return HttpHeadResult::NeedMore;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - data);
    if (end - pos > HttpResponseHead::kMaxLineBytes || end + 1 > HttpResponseHead::kMaxHeadBytes) {
      return HttpHeadResult::Malformed;
    }
    std::string_view line(data + pos, end - pos);
    pos = end + 1;
    // Lines may end in CR LF or in LF alone.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      // The status line: "HTTP/1.x nnn ..." or "ICY nnn ...".
      first = false;
      std::string_view rest;
      if (StartsWithNoCase(line, "HTTP/1.") && line.size() > 8) {
        // Both forms leave the space in front: "HTTP/1.1 200 OK" and "ICY 200 OK" each give " 200
        // OK", from which 200 is taken. The text behind the number is not checked.
        rest = line.substr(8);
      } else if (StartsWithNoCase(line, "ICY ")) {
        rest = line.substr(3);
      } else {
        return HttpHeadResult::Malformed;
      }
      if (rest.empty() || rest.front() != ' ') return HttpHeadResult::Malformed;
      rest = Trim(rest);
      int64_t status = 0;
      if (!ParseNumber(rest, &status) || status < 100 || status > 999) return HttpHeadResult::Malformed;
      h.status = static_cast<int32_t>(status);
      continue;
    }
    if (line.empty()) break;
    std::string_view value;
    if (HeaderValue(line, "Location", &value)) {
      h.location.assign(value.data(), value.size());
    } else if (HeaderValue(line, "Content-Length", &value)) {
      // Nothing but blanks may follow the digits, so "12x" is malformed.
      if (!ParseNumber(value, &length) || !Trim(value).empty()) return HttpHeadResult::Malformed;
    } else if (HeaderValue(line, "Content-Range", &value)) {
      // "bytes first-last/total" or "bytes first-last/*".
      if (!StartsWithNoCase(value, "bytes ")) return HttpHeadResult::Malformed;
      value = Trim(value.substr(6));
      int64_t last = 0;
      // "bytes 5904-9999/10000" gives the start 5904 and the total 10000. The last offset, 9999,
      // serves for checking: it may not lie before the start and must be below the total.
      if (!ParseNumber(value, &rangeStart) || value.empty() || value.front() != '-') return HttpHeadResult::Malformed;
      value.remove_prefix(1);
      if (!ParseNumber(value, &last) || last < rangeStart || value.empty() || value.front() != '/') {
        return HttpHeadResult::Malformed;
      }
      value.remove_prefix(1);
      if (value == "*") {
        rangeTotal = 0;
      } else if (!ParseNumber(value, &rangeTotal) || !value.empty() || rangeTotal <= last) {
        return HttpHeadResult::Malformed;
      }
      haveRange = true;
    }
  }
  // The range takes precedence because Content-Length then counts the part sent, 4096 bytes for
  // 5904-9999, not the document. With neither header the size stays 0, not known.
  if (haveRange) {
    h.bufferStart = rangeStart;
    h.totalSize = rangeTotal;
  } else if (length >= 0) {
    h.bufferStart = 0;
    h.totalSize = length;
  }
  // pos is just behind the LF of the empty line, where the body begins.
  h.headLength = pos;
  *head = std::move(h);
  return HttpHeadResult::Complete;
}
