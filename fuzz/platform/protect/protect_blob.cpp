// Opening protected blobs: any bytes are refused or opened without a fault;
// a blob this user sealed opens to its data.
#include "fuzz/common/ScratchPath.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/protect/Protect.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string home = plvfuzz::ScratchPath("protect");
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
  DATA_BLOB out{};
  LPWSTR description = nullptr;
  if (CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    CryptMemFree(out.pbData);
    CryptMemFree(description);
  }
  // Seal the input and open it again.
  DATA_BLOB sealed{};
  if (!CryptProtectData(&in, u"Password", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed)) abort();
  DATA_BLOB opened{};
  if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &opened)) abort();
  if (opened.cbData != size || (size && memcmp(opened.pbData, data, size) != 0)) abort();
  CryptMemFree(opened.pbData);
  CryptMemFree(sealed.pbData);
  return 0;
}
