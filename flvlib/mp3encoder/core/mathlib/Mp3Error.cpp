/*
 * Builds, extends, renders and frees the linked records in which the encoder reports errors.
 * Mp3ErrRaise makes the record that holds the message, and Mp3ErrTrace adds message-less records
 * at the tail, so a chain reads from the origin of the error outwards. The two text getters render
 * its first record through a format. When a new error cannot be allocated, one shared static
 * record is returned, and the trace and free functions recognise it by its address.
 */
#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Its texts are string literals, so it must never reach FreeRecord, which would pass them to free.
// Its next stays null because nothing is linked to it.
Mp3EncError g_outOfMemory = {const_cast<char*>("errorhnd"), 0, const_cast<char*>("error()"),
                             const_cast<char*>("errorhnd: the error handler has run out of memory"), nullptr};

char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

const char* BaseName(const char* module) {
  if (!module) return "";
  const char* slash = std::strrchr(module, '/');
  return slash ? slash + 1 : module;
}

void FreeRecord(Mp3EncError* e) {
  std::free(e->module);
  std::free(e->context);
  std::free(e->message);
  std::free(e);
}

// All or nothing: if copying a given text fails, the whole record is freed. calloc has nulled the
// pointers, so FreeRecord can run on a half-filled record. A null context or message is legal and
// stays null.
Mp3EncError* NewRecord(const char* module, int32_t line, const char* context, const char* message, bool* ok) {
  Mp3EncError* e = static_cast<Mp3EncError*>(std::calloc(1, sizeof(Mp3EncError)));
  *ok = false;
  if (!e) return nullptr;
  e->line = line;
  e->module = CopyText(BaseName(module));
  e->context = CopyText(context);
  e->message = CopyText(message);
  *ok = e->module && (!context || e->context) && (!message || e->message);
  if (!*ok) {
    FreeRecord(e);
    return nullptr;
  }
  return e;
}

}  // namespace

Mp3EncError* Mp3ErrOutOfMemory() { return &g_outOfMemory; }

Mp3EncError* Mp3ErrRaise(const char* module, int32_t line, const char* context, const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fputs("\aunhandled error return?\r", stderr);
  bool ok = false;
  Mp3EncError* e = NewRecord(module, line, context, text, &ok);
  return ok ? e : &g_outOfMemory;
}

Mp3EncError* Mp3ErrTrace(const char* module, int32_t line, const char* context, Mp3EncError* error) {
  if (!error) return nullptr;
  bool ok = false;
  Mp3EncError* t = NewRecord(module, line, context, nullptr, &ok);
  if (!ok) return error;
  // The static record is shared: a trace is never hung on it.
  if (error == &g_outOfMemory) {
    FreeRecord(t);
    return error;
  }
  // Walking to the tail keeps the record with the message as the head that the caller holds.
  Mp3EncError* last = error;
  while (last->next) last = last->next;
  last->next = t;
  return error;
}

// The name "ab" gives 97 * 257 = 0x6161 after 'a', then 0xC2C2 ^ 0x6262 = 0xA0A0. With 16 bits
// kept, Mp3ErrRender can place the hash above the line number in one 32-bit code.
uint32_t Mp3ErrModuleHash(const char* name) {
  uint32_t h = 0;
  if (!name) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    h = ((h * 2) ^ (static_cast<uint32_t>(*p) * 257u)) & 0xFFFFu;
  return h;
}

int32_t Mp3ErrRender(const Mp3EncError* error, const char* format, char* buffer, int32_t size, int32_t records) {
  std::string out;
  if (!format) format = "";
  for (const Mp3EncError* e = error; e && records > 0; e = e->next, --records) {
    for (const char* p = format; *p; ++p) {
      if (*p == '\\') {
        // A backslash and the character after it are copied as they stand, so a '%' behind a
        // backslash starts no directive.
        out += *p;
        if (p[1]) out += *++p;
        continue;
      }
      if (*p != '%') {
        out += *p;
        continue;
      }
      char c = p[1];
      // A '%' at the very end of the format finishes this record's text; the next record is still
      // rendered.
      if (!c) break;
      ++p;
      char num[32];
      switch (c) {
        case '#':
          std::snprintf(num, sizeof num, "%08x",
                        static_cast<uint32_t>((Mp3ErrModuleHash(e->module) << 16) + static_cast<uint32_t>(e->line)));
          out += num;
          break;
        case '%': out += '%'; break;
        case 'e': if (e->message) out += e->message; break;
        case 'f': if (e->context) out += e->context; break;
        case 'm': if (e->module) out += e->module; break;
        case 'n':
          std::snprintf(num, sizeof num, "%ld", static_cast<long>(e->line));
          out += num;
          break;
        default: out += '%'; out += c; break;
      }
    }
  }
  if (buffer && size > 0) {
    size_t n = std::min(out.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, out.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int32_t>(out.size()) + 1;
}

void Mp3ErrWarning(const char* message, const char* module, int32_t line, const char* detail) {
  std::fprintf(stderr, "\a##########\n#warning: %s in file %s,%d", message ? message : "", BaseName(module),
               static_cast<int>(line));
  if (detail && *detail) std::fprintf(stderr, " (%s)", detail);
  std::fputs("\n##########\n", stderr);
}

void Mp3ErrDesignFailure(const char* message, const char* module, int32_t line) {
  std::fprintf(stderr, "\a##########\nfatal error: %s in file %s, %d", message ? message : "", BaseName(module),
               static_cast<int>(line));
  std::fputs("\nThis is a program design failure - Aborting.\n##########\n", stderr);
}

int32_t Mp3EncGetErrorText(const Mp3EncError* error, const char* format, int32_t size, char* buffer) {
  if (!buffer || size <= 0) return 0;
  // The length counts the terminator, so a text of 10 characters needs a size of 11. With less,
  // the fixed text is copied instead, cut to fit; the return value is 0 either way.
  int32_t length = Mp3ErrRender(error, format, nullptr, 0, 1);
  if (size < length) {
    const char* text = "error message unavailable";
    size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return 0;
  }
  Mp3ErrRender(error, format, buffer, size, 1);
  return 0;
}

int32_t Mp3EncGetErrorLength(const Mp3EncError* error, const char* format) {
  return Mp3ErrRender(error, format, nullptr, 0, 1);
}

void Mp3EncFreeError(Mp3EncError* error) {
  while (error) {
    Mp3EncError* next = error->next;
    if (error != &g_outOfMemory) FreeRecord(error);
    error = next;
  }
}
