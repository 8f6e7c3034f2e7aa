#include "titleengine/graphics/EngineConfig.h"

#include <cstdio>
#include <string>
#include <vector>

#include "titleengine/graphics/EngineState.h"

namespace {
int g_keyDefringe = 0;
constexpr char kKey[] = "VIDEO_KEY_DEFRINGE=";
constexpr size_t kKeyLength = sizeof kKey - 1;
constexpr size_t kMaxConfigBytes = 1 << 20;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Leading blanks and a sign, then decimal digits; saturates instead of overflowing.
int DecimalAt(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  long long v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > 0x7FFFFFFFLL) v = 0x80000000LL;
  }
  if (negative) v = -v;
  if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
  return static_cast<int>(v);
}
}  // namespace

void Ini_ParseConfig(const char* text, size_t size) {
  if (!text) return;
  const char* end = text + size;
  const char* line = text;
  while (line < end) {
    const char* stop = line;
    while (stop < end && *stop != '\n') ++stop;
    if (static_cast<size_t>(stop - line) >= kKeyLength) {
      bool match = true;
      for (size_t i = 0; i < kKeyLength && match; ++i) match = Upper(line[i]) == kKey[i];
      if (match) g_keyDefringe = DecimalAt(line + kKeyLength, stop);
    }
    line = stop + 1;
  }
}

void Ini_ReadConfig() {
  const std::string path = Engine_UtilFolder() + "/CG.ini";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  std::vector<char> text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < kMaxConfigBytes)
    text.insert(text.end(), chunk, chunk + n);
  std::fclose(f);
  Ini_ParseConfig(text.data(), text.size());
}

int Ini_KeyDefringe() { return g_keyDefringe; }
void Ini_SetKeyDefringe(int value) { g_keyDefringe = value; }
