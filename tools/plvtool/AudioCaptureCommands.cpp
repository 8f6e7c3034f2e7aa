// plvtool audio capture PATH OUT.wav --seconds S [--format RATE,CH,BITS]
//   [--virtual-clock] [--stamps]: captures a listed virtual microphone
// (its path from devices list) in buffers of the capture pin's size, stamps
// each buffer from the device position against the clock, writes the sound
// as WAV; --stamps prints "buffer N START STOP BYTES" per buffer.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/VirtualMicrophone.h"
#include "platform/capture/CaptureDevices.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/AudioCaptureClock.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// The %c at the end catches anything after the third number: "48000,2,16" converts three fields
// and passes, "48000,2,16x" converts four and is refused. The values are not checked here;
// AudioCapture hands them to the microphone's Open, which can refuse.
bool ParseFormat(const std::string& text, audio::CaptureFormat* format) {
  unsigned rate = 0, channels = 0, bits = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u,%u,%u%c", &rate, &channels, &bits, &tail) != 3) return false;
  format->rate = rate;
  format->channels = channels;
  format->bits = bits;
  return true;
}

// Appends the low bytes of value, lowest first: 0x1234 in 2 bytes becomes 34 12. At most 4 bytes
// make sense, the width of value.
void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string WavHeader(const audio::CaptureFormat& f, uint32_t dataBytes) {
  std::string h = "RIFF";
  // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of format chunk and 8
  // of data chunk header make 36, then the samples.
  PutLe(&h, 36 + dataBytes, 4);
  h += "WAVEfmt ";
  PutLe(&h, 16, 4);
  PutLe(&h, 1, 2);
  PutLe(&h, f.channels, 2);
  PutLe(&h, f.rate, 4);
  PutLe(&h, f.BytesPerSecond(), 4);
  PutLe(&h, f.BlockAlign(), 2);
  PutLe(&h, f.bits, 2);
  h += "data";
  PutLe(&h, dataBytes, 4);
  return h;
}

// The virtual microphone listed under `path` in either audio category.
bool FindMicrophone(const std::u16string& path, capture::VirtualDevice* device) {
  // Messages go to stderr, so that stdout carries nothing but the --stamps lines.
  auto log = [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); };
  auto all = capture::LoadVirtualDevices(log);
  for (REFGUID category : {capture::CLSID_AudioInputDeviceCategory, capture::KSCATEGORY_CAPTURE}) {
    for (const capture::CaptureDeviceInfo& info : capture::DevicesOfCategory(all, category, {})) {
      if (info.displayName != path) continue;
      *device = info.source;
      return true;
    }
  }
  return false;
}

int AudioCapture(const Args& args) {
  const char* usage = "usage: plvtool audio capture PATH OUT.wav --seconds S [--format RATE,CH,BITS] "
                      "[--virtual-clock] [--stamps]";
  std::vector<std::string> positional;
  double seconds = 0;
  audio::CaptureFormat format;
  bool virtualClock = false, stamps = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but comes last matches neither of the first two branches, falls
    // through to the "--" branch and prints the usage.
    bool more = i + 1 < args.size();
    if (a == "--seconds" && more) {
      char* end = nullptr;
      seconds = std::strtod(args[++i].c_str(), &end);
      // Written as !(seconds > 0) so that a NaN is refused too.
      if (!end || *end || !(seconds > 0) || seconds > 3600) return Fail("bad --seconds");
    } else if (a == "--format" && more) {
      if (!ParseFormat(args[++i], &format)) return Fail("--format takes RATE,CH,BITS");
    } else if (a == "--virtual-clock") {
      virtualClock = true;
    } else if (a == "--stamps") {
      stamps = true;
    } else if (a.rfind("--", 0) == 0) {
      return Fail(usage);
    } else {
      positional.push_back(a);
    }
  }
  // seconds is still 0 when --seconds was not given, which makes that option mandatory.
  if (positional.size() != 2 || seconds <= 0) return Fail(usage);
  capture::VirtualDevice device;
  if (!FindMicrophone(Utf8ToUtf16(positional[0]), &device)) return Fail("no capture device " + positional[0]);
  if (device.kind != "mic") return Fail("not a microphone: " + positional[0]);
  audio::VirtualMicrophone mic;
  std::string reason;
  if (!mic.Open(device, format, &reason)) return Fail(reason);

  VirtualClock vclock;
  std::unique_ptr<ScopedClock> scoped;
  // Must come before GetClock, so that the clock read below is the one the loop advances. vclock
  // is declared first and therefore outlives scoped.
  if (virtualClock) scoped = std::make_unique<ScopedClock>(&vclock);
  IClock& clock = GetClock();
  const int64_t startTicks = clock.Now();

  const CaptureBufferPlan plan = PlanCaptureBuffers(format.BytesPerSecond(), format.BlockAlign(), -1);
  // Cutting to whole frames before multiplying keeps the total a multiple of the frame size: 0.5 s
  // at 48000 Hz with 4-byte frames is 24000 frames, 96000 bytes.
  const uint64_t total = static_cast<uint64_t>(seconds * format.rate) * format.BlockAlign();
  // The margin leaves room for the 36 header bytes that WavHeader adds to the 32-bit RIFF size.
  if (total > 0xFFFFFFFFull - 64) return Fail("the capture does not fit a WAV file");
  std::ofstream out(positional[1], std::ios::binary);
  if (!out) return Fail("cannot write " + positional[1]);
  // The header can go out first with its final size because the loop below writes exactly total
  // bytes.
  out << WavHeader(format, static_cast<uint32_t>(total));
  AudioCaptureClock stampClock(format.BytesPerSecond());
  std::vector<uint8_t> buffer(plan.size);
  uint64_t done = 0;
  for (uint64_t n = 0; done < total; ++n) {
    // The last buffer is shorter when total is not a multiple of the plan's size.
    uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(plan.size, total - done));
    uint64_t completed = mic.Capture(buffer.data(), bytes);
    // Wait for the device to have the buffer, then read its position.
    int64_t due = startTicks + static_cast<int64_t>(completed);
    // The virtual clock jumps straight to the due time, and never backwards, so the run takes no
    // real waiting. The real clock sleeps; the added millisecond makes up for the division
    // rounding down.
    if (virtualClock) {
      if (vclock.Now() < due) vclock.Advance(due - vclock.Now());
    } else {
      while (clock.Now() < due) clock.Sleep(static_cast<DWORD>((due - clock.Now()) / kClockTicksPerMs + 1));
    }
    AudioPositionReading reading;
    // The clock reader gives ticks since the start of the capture, not absolute time, on the same
    // base as the completion time used for due.
    ReadStablePosition([&] { return static_cast<uint64_t>(clock.Now() - startTicks); },
                       [&](uint64_t* p) { *p = mic.Position(); return true; }, &reading);
    int64_t start = 0, stop = 0;
    stampClock.Stamp(bytes, reading, &start, &stop);
    if (stamps)
      std::printf("buffer %" PRIu64 " %" PRId64 " %" PRId64 " %u\n", n, start, stop, bytes);
    out.write(reinterpret_cast<const char*>(buffer.data()), bytes);
    done += bytes;
  }
  if (!out) return Fail("writing " + positional[1] + " failed");
  return 0;
}

}  // namespace

PLV_COMMAND("audio capture", "PATH OUT.wav --seconds S [--format RATE,CH,BITS] [--virtual-clock] [--stamps]",
            AudioCapture);

}  // namespace plvtool
