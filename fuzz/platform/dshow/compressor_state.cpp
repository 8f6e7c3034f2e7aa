// A video compressor's stored state block (a profile's "VFWCompDlgState")
// handed to SetState: damaged blocks are refused, good ones read back alike.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/Compressors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IAMVfwCompressDialogs* dialogs = [] {
    IBaseFilter* filter = nullptr;
    BindCompressor(u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\FMP4", &filter);
    IAMVfwCompressDialogs* d = nullptr;
    if (filter) filter->QueryInterface(IID_IAMVfwCompressDialogs, reinterpret_cast<void**>(&d));
    return d;  // kept for the process
  }();
  if (!dialogs || size > 4096) return 0;
  if (dialogs->SetState(data, static_cast<INT>(size)) == S_OK) {
    uint8_t back[kVideoCompressorStateBytes];
    INT length = sizeof(back);
    if (dialogs->GetState(back, &length) != S_OK || length != kVideoCompressorStateBytes) __builtin_trap();
    VideoCompressorOptions a, b;
    if (!ReadVideoCompressorState(back, length, &a) || !ReadVideoCompressorState(data, static_cast<int32_t>(size), &b) ||
        a.bitRate != b.bitRate || a.keyFrameRate != b.keyFrameRate)
      __builtin_trap();
  }
  return 0;
}
