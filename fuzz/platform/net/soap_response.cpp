// Reading SOAP answers of the video-hosting service: any bytes give a result
// with bounded texts or a refusal, without a fault, a network access or an
// entity expansion.
#include <cstddef>
#include <cstdint>

#include "platform/net/SoapClient.h"
#include "platform/win32/ResultCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SoapResult result;
  if (ParseSoapResponse(reinterpret_cast<const char*>(data), size, "http://api.example.test/ns/", "GetUserQuota",
                        &result) == S_OK) {
    if (result.text.size() > kSoapMaxText) __builtin_trap();
    for (const auto& child : result.children)
      if (child.second.size() > kSoapMaxText) __builtin_trap();
  }
  return 0;
}
