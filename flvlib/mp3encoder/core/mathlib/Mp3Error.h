// Error records of the MP3 encoder: every function that can fail returns a
// chain of heap records (null is success). The first record carries the
// message; each caller that passes the chain on appends a trace record naming
// its own module. The receiver owns the chain and frees it with
// Mp3EncFreeError. When memory runs out a static record stands in.
#pragma once

#include <cstdint>

struct Mp3EncError {
  char* module;
  int32_t line;
  char* context;
  char* message;
  Mp3EncError* next;
};

// A new record with a printf-style message (at most 199 characters); writes
// "\aunhandled error return?\r" to stderr.
Mp3EncError* Mp3ErrRaise(const char* module, int32_t line, const char* context, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends a trace record to the chain and returns its first record; null in,
// null out; without memory the chain comes back unchanged.
Mp3EncError* Mp3ErrTrace(const char* module, int32_t line, const char* context, Mp3EncError* error);
// Renders at most `records` records through `format` ("%#" code, "%%", "%e"
// message, "%f" context, "%m" module, "%n" line); writes at most `size`
// characters including the terminator into `buffer` when it is not null.
// Returns the full rendered length plus one.
int32_t Mp3ErrRender(const Mp3EncError* error, const char* format, char* buffer, int32_t size, int32_t records);
// The 16-bit hash of a module name: h = (2h) ^ (257 c).
uint32_t Mp3ErrModuleHash(const char* name);
// The static out-of-memory record.
Mp3EncError* Mp3ErrOutOfMemory();

void Mp3ErrWarning(const char* message, const char* module, int32_t line, const char* detail);
void Mp3ErrDesignFailure(const char* message, const char* module, int32_t line);

int32_t Mp3EncGetErrorText(const Mp3EncError* error, const char* format, int32_t size, char* buffer);
int32_t Mp3EncGetErrorLength(const Mp3EncError* error, const char* format);
void Mp3EncFreeError(Mp3EncError* error);
