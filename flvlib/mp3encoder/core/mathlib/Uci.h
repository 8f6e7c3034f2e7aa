// The named-parameter registry: one process-wide list of name/value entries
// that the encoder's modules read their tunables from when they are created.
// Lifecycle: UciInit -> UciSet / UciParseArgs / UciReadConfig -> getters ->
// UciExit (or UciCheck). Without a registry every getter keeps its default.
// UciMutex() guards one fill-read-free cycle (an encoder's open holds it).
#pragma once

#include <cstdint>
#include <mutex>

enum UciCode : int32_t {
  kUciOk = 0,
  kUciNeverRequested = 1,
  kUciRange = 2,
  kUciTooFew = 3,
  kUciTooMany = 4,
  kUciNoFile = 5,
  kUciFull = 6,
  kUciExtendedHelp = 7,
  kUciNotFound = 8,
  kUciNoMemory = 9,
  kUciHelp = 10,
  kUciTruncated = 11,
};

std::mutex& UciMutex();
int32_t UciInit();
void UciExit();
bool UciExists();
int32_t UciSetArgs(const char* const* names, int32_t n);
int32_t UciSet(const char* name, const char* value);
int32_t UciParseArgs(int32_t argc, const char* const* argv);
int32_t UciReadConfig(const char* path);
int32_t UciCheck();

int32_t UciGetIntArray(const char* name, int32_t count, int32_t min, int32_t max, const char* help,
                       const char* extendedHelp, int32_t* out);
int32_t UciGetInt(const char* name, int32_t min, int32_t max, const char* help, const char* extendedHelp,
                  int32_t* out);
int32_t UciGetFloatArray(const char* name, int32_t count, float min, float max, const char* help,
                         const char* extendedHelp, float* out);
int32_t UciGetFloat(const char* name, float min, float max, const char* help, const char* extendedHelp, float* out);
int32_t UciGetString(const char* name, const char* help, const char* extendedHelp, char* buffer, int32_t size);
int32_t UciGetFlag(const char* name, const char* help, const char* extendedHelp, int32_t* out);

// For tests: the stored extended help of an erroneous entry (null otherwise).
const char* UciExtendedHelpOf(const char* name);
