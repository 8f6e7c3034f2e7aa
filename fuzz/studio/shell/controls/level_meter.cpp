// Random formats, gains, thresholds and blocks through the level meter's
// AddSamples and OnTimer, and both painters at random heights.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"
#include "studio/shell/controls/AudioLevelMeter.h"

namespace {

// Take strips a 20-byte header of settings from the front of the input, and zero bytes fill in
// whatever a short input lacks. The rest is cut into blocks that feed one meter with its bar and
// clip lights. After each block the virtual clock moves 20 ms, OnTimer runs and both controls
// paint into the same bitmap, so the run does not depend on real time.
template <class T>
T Take(const uint8_t*& data, size_t& size) {
  T v{};
  const size_t n = size < sizeof v ? size : sizeof v;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

// The flag is set before the attempt, so a failed load is not tried again for later inputs.
void LoadPack() {
  static bool done = false;
  if (done) return;
  done = true;
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  std::string dir(exe, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  if (HMODULE pack = LoadResourcePackFile((dir + "/../bin/Plovora30en_US.pack").c_str())) SetResourceModule(pack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadPack();
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  const uint8_t bitsChoice = Take<uint8_t>(data, size);
  const uint32_t rate = Take<uint32_t>(data, size);
  const float gain = Take<float>(data, size);
  const float thrA = Take<float>(data, size), thrB = Take<float>(data, size);
  const uint16_t block = Take<uint16_t>(data, size);
  const uint8_t height = Take<uint8_t>(data, size);
  static const int kBits[4] = {16, 32, 24, 8};

  AudioLevelMeter meter;
  AudioLevelBar bar;
  AudioClipLights lights;
  meter.Attach(nullptr, &bar, &lights);
  meter.SetFormat(kBits[bitsChoice & 3], rate);
  meter.SetClipThresholds(thrA, thrB);
  meter.Reset();

  const int h = height % 160;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 24;
  // A negative height makes the bitmap top-down. The extra row keeps it valid when h is 0; a
  // height byte of 200 gives h = 40 and 41 rows.
  info.bmiHeader.biHeight = -(h + 1);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);

  int64_t stamp = 0;
  // A block size of 0 would never use up the input, so it counts as 1.
  const size_t step = block ? block : 1;
  while (size > 0) {
    const size_t n = size < step ? size : step;
    meter.AddSamples(stamp, data, static_cast<uint32_t>(n), gain);
    data += n;
    size -= n;
    // Stamps advance by 1000 per byte whatever the format or rate.
    stamp += static_cast<int64_t>(n) * 1000;
    clock.AdvanceMs(20);
    meter.OnTimer();
    bar.Paint(dc, RECT{0, 0, 20, h});
    lights.Paint(dc, RECT{0, 0, 20, h});
  }
  meter.Detach();
  // The bitmap must be out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
  return 0;
}
