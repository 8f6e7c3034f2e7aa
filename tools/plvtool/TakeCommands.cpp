// plvtool take: a take recorded from a media server's source (record) and
// what a take set holds (info).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/com/Guid.h"
#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/StreamRecorder.h"
#include "studio/engine/TakeFiles.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/CurrentDevices.h"

using dshow::ComPtr;

namespace {

// The buffer starts zeroed, so the text is empty if nothing is written to it.
std::string GuidText(REFGUID g) {
  char text[40] = {};
  GuidToString(g, text);
  return text;
}

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// Prints one stream: its file, subtype and index, then one line per take.
void PrintStream(const std::u16string& base, IQBPropertySet* descriptor, uint32_t i) {
  // The stream ID is also the file extension: base "shot" with ID "v0" opens "shot.v0". Without an
  // ID there is no file to look for, so the stream gets just this one line.
  std::u16string id;
  if (!ReadTakeStreamId(descriptor, i, &id)) {
    std::printf("stream %u (no readable StreamID)\n", i);
    return;
  }
  TakeFileBytes file;
  AM_MEDIA_TYPE type{};
  std::vector<uint8_t> format;
  int64_t dataStart = 0;
  // Stays in place unless the file both opens and has a readable header. The index lives in the
  // descriptor, not in that file, so the takes are still listed.
  std::string subtype = "unreadable";
  if (SUCCEEDED(file.Open(base + u"." + id)) && SUCCEEDED(ReadTakeStreamHeader(file, &type, &format, &dataStart)))
    subtype = GuidText(type.subtype);
  // This set comes with a reference, given back at the end; the early return below has none to
  // release.
  IQBPropertySet* index = TakeStreamIndexSet(descriptor, i);
  if (!index) {
    std::printf("stream %u %s subtype %s (no index set)\n", i, Narrow(id).c_str(), subtype.c_str());
    return;
  }
  TakeStreamIndex idx;
  ReadTakeStreamIndex(index, &idx);
  std::printf("stream %u %s subtype %s TakeCount %u DroppedFrames %u MaxDataBlockSize %u\n", i, Narrow(id).c_str(),
              subtype.c_str(), idx.takeCount, idx.droppedFrames, idx.maxDataBlockSize);
  for (uint32_t t = 0; t < idx.takeCount; ++t) {
    const TakeRecord& r = idx.takes[t];
    std::printf("take %u number %d start %lld %lld offset %lld %lld blocks %zu\n", t, r.number,
                static_cast<long long>(r.firstStart), static_cast<long long>(r.lastStart),
                static_cast<long long>(r.firstOffset), static_cast<long long>(r.lastOffset),
                idx.seekPoints[t].size());
  }
  index->Release();
}

// Reads everything through the descriptor set: first the totals, then each stream, then the start
// times.
int TakeInfo(const plvtool::Args& args) {
  if (args.size() != 1) return plvtool::Fail("take info: BASE");
  const std::u16string base = Utf8ToUtf16(args[0]);
  IQBPropertySet* descriptor = nullptr;
  HRESULT hr = OpenTakeSource(base.c_str(), &descriptor);
  if (FAILED(hr)) return plvtool::Fail("take info: cannot open " + args[0] + ".source: " + plvtool::Hex(hr));
  const uint32_t streams = TakeStreamCount(descriptor);
  // The length goes in as the size of the buffer and comes back as the size of the value, so it is
  // set again before each GetProp. live stays 0 when the property is absent.
  uint32_t live = 0, length = 4;
  int32_t kind = 0;
  descriptor->GetProp(&kind, 0, AtomFromName("trustAudiotime"), &live, &length);
  std::printf("streams %u trustAudiotime %u\n", streams, live);
  for (uint32_t i = 0; i < streams; ++i) PrintStream(base, descriptor, i);
  uint32_t slots = 0;
  length = 4;
  // Asked without a type pointer, the call delivers what the loop below uses as the slot count. On
  // failure it is forced to 0 and no start times are printed.
  if (FAILED(descriptor->GetProp(nullptr, 0, AtomFromName("StartTime"), &slots, &length))) slots = 0;
  for (uint32_t t = 0; t < slots; ++t) {
    int64_t start = 0;
    length = 8;
    // A slot that can't be read or isn't 8 bytes wide is passed over, so the printed numbers may
    // have gaps: slots 0 and 2 without 1.
    if (FAILED(descriptor->GetProp(&kind, t, AtomFromName("StartTime"), &start, &length)) || length != 8) continue;
    std::printf("StartTime %u %lld\n", t, static_cast<long long>(start));
  }
  descriptor->Release();
  return 0;
}

// Takes what the server delivers and lets it go.
class Sink final : public QBVideoNotification, public IQBAVS_AudioNotification {
 public:
  // Each callback just reports success. The sink lives on the stack of TakeRecordCommand, which
  // detaches it before returning.
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer*, int64_t, int64_t) override { return 0; }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return 0; }
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnSamples(uint32_t, const void*, uint32_t, const QBAudioTime*, const QBAudioTime*, BOOL) override { return 0; }
  HRESULT OnStop(uint32_t) override { return 0; }
};

// Moves the caller's index onto the value it reads, so the loop doesn't see the value as an
// option. Text after the number, a negative number or NaN gives false.
bool Number(const plvtool::Args& args, size_t& i, double* out) {
  if (i + 1 >= args.size()) return false;
  char* end = nullptr;
  *out = std::strtod(args[++i].c_str(), &end);
  return end && *end == 0 && *out >= 0;
}

void Report(const char* step, HRESULT hr) { std::printf("%s %s\n", step, plvtool::Hex(hr).c_str()); }

int TakeRecordCommand(const plvtool::Args& args) {
  if (args.size() < 2) return plvtool::Fail("take record: BASE PATH [--device] --seconds S");
  // A negative default marks an option as not given. Number refuses negative input, so -1 can't
  // come from the command line.
  double seconds = -1, at = 0, index = 0, pauseAt = -1, resumeAt = -1;
  bool device = false;
  for (size_t i = 2; i < args.size(); ++i) {
    // The reference stays on the option while i moves on to its value, so the error below names
    // the option and not the value.
    const std::string& a = args[i];
    if (a == "--device") device = true;
    else if (a == "--seconds" && Number(args, i, &seconds)) continue;
    else if (a == "--at" && Number(args, i, &at)) continue;
    else if (a == "--index" && Number(args, i, &index)) continue;
    else if (a == "--pause-video" && i + 1 < args.size() &&
             std::sscanf(args[++i].c_str(), "%lf:%lf", &pauseAt, &resumeAt) == 2 && pauseAt >= 0 && resumeAt >= pauseAt)
      continue;
    else return plvtool::Fail("take record: bad argument " + a);
  }
  // Zero is allowed and still gives one pass of the loop below; only a missing option stops here.
  if (seconds < 0) return plvtool::Fail("take record: --seconds S missing");
  ComPtr<IReferenceClock> clock;
  HRESULT hr = DShowCreateInstance(CLSID_SystemClock, nullptr, IID_IReferenceClock, reinterpret_cast<void**>(clock.Out()));
  if (FAILED(hr)) return plvtool::Fail("take record: no clock " + plvtool::Hex(hr));
  IQBAVS1_MediaServer* server = NewMediaServer();
  Sink sink;
  int status = 1;
  // Run on the spot as a lambda so that a failed step can return early and still reach the shared
  // cleanup below. status stays 1 unless the recording gets through to Close.
  [&] {
    server->SetReferenceClock(clock.Get());
    server->AddVideoNotification(&sink, 0);
    server->SetAudioNotification(&sink);
    if (FAILED(hr = server->Initialize())) return Report("Initialize-server", hr);
    IQBPropertySet* set = nullptr;
    server->GetPropertySet(&set);
    QBMediaServerSetting s{};
    int32_t type = 0;
    // Reads the whole structure first, so that writing it back changes the loop field and keeps
    // the other settings.
    uint32_t length = sizeof(s);
    set->GetProp(&type, 0, AtomFromName("mediaServerSetting"), &s, &length);
    s.loop = 0;  // a take's times run on: no rewind at the end of a file
    set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &s, sizeof(s));
    set->Release();
    plvtool::EnumerateForDevicePath(args[1], device);
    if (FAILED(hr = server->AssignAVStream(Utf8ToUtf16(args[1]).c_str(), device ? TRUE : FALSE)))
      return Report("AssignAVStream", hr);
    IQBAVS1_StreamRecorder2* recorder = nullptr;
    if (FAILED(hr = server->QueryInterface(IID_IQBAVS1_StreamRecorder2, reinterpret_cast<void**>(&recorder))))
      return Report("QueryInterface", hr);
    // The steps depend on each other: hr carries the result on, so a failed Initialize skips
    // Setup, and a failure of either skips the take. The recorder is released in each case.
    Report("Initialize", hr = recorder->Initialize(TRUE));
    if (SUCCEEDED(hr)) Report("Setup", hr = recorder->Setup(Utf8ToUtf16(args[0]).c_str()));
    if (SUCCEEDED(hr)) {
      REFERENCE_TIME now = 0;
      clock->GetTime(&now);
      // The take's origin is put back by the --at time: with --at 2 it lies two seconds before
      // now, so recording begins at 2 seconds of take time.
      Report("StartTake", recorder->StartTake(now - static_cast<int64_t>(std::llround(at * kUnitsPerSecond)),
                                              static_cast<uint32_t>(index)));
      Report("Run", hr = server->Run());
      // The loop is timed by the steady clock from here, not by the reference clock that stamps
      // the take.
      const auto begun = std::chrono::steady_clock::now();
      bool paused = false, resumed = false;
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server->Update();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        // Each switch fires once, on the first pass at or after its time, so it can come a little
        // late with 10 ms sleeps. With "2:2" both fire in the same pass, pause first.
        if (pauseAt >= 0 && !paused && t >= pauseAt) {
          Report("PauseStreams", recorder->PauseStreams(kRecorderVideoStreams));
          paused = true;
        }
        if (paused && !resumed && t >= resumeAt) {
          Report("ResumeStreams", recorder->ResumeStreams(kRecorderVideoStreams));
          resumed = true;
        }
        // Tested last, so a pause or resume that falls due on the final pass still happens. A
        // resume time after --seconds isn't reached, and the take ends paused.
        if (t >= seconds) break;
      }
      Report("EndTake", recorder->EndTake());
      server->Stop();
      Report("Close", recorder->Close());
      status = 0;
    }
    recorder->Release();
  }();
  // Both registrations hold the address of the local sink, so they are undone before the server is
  // released, also after a failed step.
  server->RemoveVideoNotification(&sink);
  server->SetAudioNotification(nullptr);
  server->Release();
  if (status != 0) return status;
  IQBPropertySet* descriptor = nullptr;
  const std::u16string base = Utf8ToUtf16(args[0]);
  // The summary is read back from the written files, not from the recorder, so it shows what a
  // later reader will find.
  if (FAILED(OpenTakeSource(base.c_str(), &descriptor))) return plvtool::Fail("take record: no descriptor written");
  for (uint32_t i = 0; i < TakeStreamCount(descriptor); ++i) {
    std::u16string id;
    if (!ReadTakeStreamId(descriptor, i, &id)) continue;
    TakeFileBytes file;
    AM_MEDIA_TYPE type{};
    std::vector<uint8_t> format;
    int64_t dataStart = 0;
    std::string subtype = "none";
    if (SUCCEEDED(file.Open(base + u"." + id)) && SUCCEEDED(ReadTakeStreamHeader(file, &type, &format, &dataStart)))
      subtype = GuidText(type.subtype);
    // A stream without an index set is listed with 0 dropped frames.
    uint32_t dropped = 0;
    if (IQBPropertySet* idx = TakeStreamIndexSet(descriptor, i)) {
      dropped = TakeIndexValue(idx, "DroppedFrames");
      idx->Release();
    }
    std::printf("stream %u %s.%s subtype %s DroppedFrames %u\n", i, args[0].c_str(), Narrow(id).c_str(), subtype.c_str(),
                dropped);
  }
  descriptor->Release();
  return 0;
}

}  // namespace

PLV_COMMAND("take record", "BASE PATH [--device] --seconds S [--at T] [--index I] [--pause-video A:B]", TakeRecordCommand);
PLV_COMMAND("take info", "BASE", TakeInfo);
