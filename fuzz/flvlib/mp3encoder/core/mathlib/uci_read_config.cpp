// UciReadConfig on arbitrary file contents, then every kind of getter on the
// names it registered.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps fuzz processes running side by side from overwriting each other's file.
  static const std::string path = "/tmp/fuzz-uci-" + std::to_string(getpid()) + ".cfg";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  // Closing flushes the buffered bytes, so the reader that opens the path next finds the whole
  // input.
  std::fclose(f);
  UciInit();
  UciReadConfig(path.c_str());
  int32_t i = 0, flag = 0, arr[3] = {};
  float x = 0, farr[2] = {};
  char text[16];
  for (const char* name : {"amp", "mol", "bw", "a", "sec:a", "secA", "END", "x"}) {
    UciGetInt(name, 0, 3, "int", "extended", &i);
    UciGetFloat(name, 0, 48000, "float", nullptr, &x);
    UciGetFlag(name, "flag", nullptr, &flag);
    UciGetString(name, "string", nullptr, text, sizeof text);
    // The counts 3 here and 2 in the next call match the sizes of arr and farr; raise them only
    // together with the arrays.
    UciGetIntArray(name, 3, 0, 0, "ints", nullptr, arr);
    UciGetFloatArray(name, 2, -1, 1, "floats", nullptr, farr);
  }
  UciExit();
  std::remove(path.c_str());
  return 0;
}
