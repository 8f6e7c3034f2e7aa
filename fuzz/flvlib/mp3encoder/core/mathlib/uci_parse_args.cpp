// UciParseArgs on an argument vector cut from the input at NUL bytes, then
// the getters on the names it registered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> tokens(1, "prog");
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      tokens.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // The last token has no NUL after it, so it is added here, even when empty: "a" followed by a
  // NUL gives "prog", "a" and "".
  tokens.push_back(current);
  std::vector<const char*> argv;
  // argv borrows the strings' buffers, so tokens must not change from here on.
  for (const std::string& t : tokens) argv.push_back(t.c_str());
  UciInit();
  UciParseArgs(static_cast<int32_t>(argv.size()), argv.data());
  int32_t i = 0, flag = 0;
  float x = 0;
  char text[8];
  for (const std::string& t : tokens) {
    // Drops the first character, where an option has its dash, so "-a" is looked up as "a". Tokens
    // of one character or none are used whole.
    const char* name = t.size() > 1 ? t.c_str() + 1 : t.c_str();
    UciGetInt(name, 0, 10, "int", nullptr, &i);
    UciGetFloat(name, 0, 1, "float", nullptr, &x);
    UciGetFlag(name, "flag", nullptr, &flag);
    UciGetString(name, "string", nullptr, text, sizeof text);
  }
  UciCheck();
  return 0;
}
