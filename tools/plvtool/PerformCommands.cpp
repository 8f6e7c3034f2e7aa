// plvtool perform: a headless studio performs a show as the presenter does.
//   perform SHOW.tsh --mode rehearse|record|review [--virtual-clock] [--fps F] [--speed N] [--seconds S]
//           [--pause AT:FOR] [--advance AT] [--countdown] [--out DIR] [--log FILE]
// The controller's slot 67, 68 or 69 starts the performance; every 1124 of
// the draw thread reaches slot 58; TogglePause (64) runs at show time AT for
// FOR seconds, AdvanceToNextAction (62) at AT, StopShow (72) after S seconds
// unless the end timer came first. A recording is saved. DIR/program.avi
// holds the frames as the sample writer hands them on (engine source filter,
// AVI mux, file writer); FILE gets one line per executed action.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/control/ControlIds.h"
#include "studio/control/Controller.h"
#include "studio/control/DataValues.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineIds.h"
#include "studio/control/Director.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/engine/GraphicDeviceRecords.h"
#include "studio/engine/SampleWriter.h"
#include "studio/show/Show.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"

namespace plvtool {
namespace {

using dshow::ComPtr;

constexpr const char* kUsage =
    "SHOW.tsh --mode rehearse|record|review [--virtual-clock] [--fps F] [--speed N] [--seconds S] [--pause AT:FOR] "
    "[--advance AT] [--countdown] [--out DIR] [--log FILE]";
constexpr int64_t kSecond = 10000000;

struct Options {
  std::string show;
  std::string mode;
  bool virtualClock = false;
  double fps = 0;
  int64_t speed = -1;
  double seconds = -1;
  double pauseAt = -1, pauseFor = 0;
  double advanceAt = -1;
  bool countdown = false;
  std::string out;
  std::string log;
};

bool ParseSecondsArg(const std::string& text, double* out) { return ParseF64(text, out) && *out >= 0 && *out < 1e6; }

std::string ParseOptions(const Args& args, Options* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--mode" && more) {
      o->mode = args[++i];
      if (o->mode != "rehearse" && o->mode != "record" && o->mode != "review") return "--mode rehearse|record|review";
    } else if (a == "--virtual-clock") {
      o->virtualClock = true;
    } else if (a == "--fps" && more) {
      if (!ParseF64(args[++i], &o->fps) || o->fps <= 0 || o->fps > 240) return "--fps takes a rate above 0, at most 240";
    } else if (a == "--speed" && more) {
      if (!ParseI64(args[++i], &o->speed) || o->speed < -1000 || o->speed > 1000) return "bad --speed";
    } else if (a == "--seconds" && more) {
      if (!ParseSecondsArg(args[++i], &o->seconds)) return "bad --seconds";
    } else if (a == "--pause" && more) {
      const std::string v = args[++i];
      const size_t colon = v.find(':');
      if (colon == std::string::npos || !ParseSecondsArg(v.substr(0, colon), &o->pauseAt) ||
          !ParseSecondsArg(v.substr(colon + 1), &o->pauseFor))
        return "--pause takes AT:FOR (seconds)";
    } else if (a == "--advance" && more) {
      if (!ParseSecondsArg(args[++i], &o->advanceAt)) return "bad --advance";
    } else if (a == "--countdown") {
      o->countdown = true;
    } else if (a == "--out" && more) {
      o->out = args[++i];
    } else if (a == "--log" && more) {
      o->log = args[++i];
    } else if (o->show.empty() && !a.empty() && a[0] != '-') {
      o->show = a;
    } else {
      return "unexpected " + a;
    }
  }
  if (o->show.empty() || o->mode.empty()) return "a show and --mode are needed";
  return {};
}

// The program output: the engine's sample writer pushing into "AVS Source
// Filter" -> AVI Mux -> File Writer.
class ProgramFile {
 public:
  ProgramFile() = default;
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  HRESULT Open(CQBAvsMgr* engine, const std::string& path) {
    HRESULT hr = engine->GetSampleWriter(&writer_);
    if (hr < 0 || !writer_) return hr < 0 ? hr : E_FAIL;
    // The writer paces its frames by the device's frame rate: the engine's, rounded.
    IQBPropertySet* set = nullptr;
    if (SUCCEEDED(engine->Device()->GetPropertySet(&set)) && set) {
      QBAVS1_DeviceSetting setting{};
      if (ReadDataValue(set, "setting", &setting, sizeof(setting))) {
        setting.frameRate = static_cast<int32_t>(engine->FrameRate() + 0.5);
        WriteDataValue(set, "setting", &setting, sizeof(setting));
      }
      set->Release();
    }
    // A 48 kHz ring of its own that the show's sources mix into.
    if ((hr = QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAudioBuffer, reinterpret_cast<void**>(&ring_))) < 0 || !ring_)
      return hr < 0 ? hr : E_FAIL;
    const QBAudioFormat ringFormat{0, 48000, 2, 16};
    if ((hr = ring_->Allocate(&ringFormat, 192000)) < 0) return hr;
    // No sound lead: frame n of the file is n frame periods after the start.
    ring_->SetLead(0);
    if ((hr = writer_->Initialize(engine->Device(), ring_)) < 0) return hr;
    engine_ = engine;
    engine_->SetProgramAudioRing(ring_);
    CQBFSource* source = NewEngineSourceFilter();
    if (!source) return E_OUTOFMEMORY;
    source_ = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source));
    source->Release();
    source->SetSampleWriter(writer_);
    source->SetFrameCount(0x7FFFFFFF);
    ComPtr<IBaseFilter> mux, fileWriter;
    if ((hr = DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, reinterpret_cast<void**>(graph_.Out()))) < 0 ||
        (hr = DShowCreateInstance(CLSID_AviDest, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.Out()))) < 0 ||
        (hr = DShowCreateInstance(CLSID_FileWriter, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(fileWriter.Out()))) < 0)
      return hr;
    ComPtr<IFileSinkFilter> sink;
    if ((hr = QueryAs(fileWriter.Get(), sink.Out())) < 0) return hr;
    if ((hr = sink->SetFileName(Utf8ToUtf16(path).c_str(), nullptr)) < 0) return hr;
    graph_->AddFilter(source_.Get(), u"AVS Source Filter");
    graph_->AddFilter(mux.Get(), u"AVI Mux");
    graph_->AddFilter(fileWriter.Get(), u"File Writer");
    CMediaType videoType;
    if ((hr = source->GetPin(0)->GetMediaType(0, &videoType)) != S_OK) return hr < 0 ? hr : E_FAIL;
    if ((hr = graph_->ConnectDirect(source->GetPin(0), FindFilterPin(mux.Get(), PINDIR_INPUT, 0, 0).Get(), &videoType)) < 0)
      return hr;
    if ((hr = graph_->ConnectDirect(source->GetPin(1), FindFilterPin(mux.Get(), PINDIR_INPUT, 0, 0).Get(), nullptr)) < 0)
      return hr;
    if ((hr = graph_->ConnectDirect(FindFilterPin(mux.Get(), PINDIR_OUTPUT).Get(),
                                    FindFilterPin(fileWriter.Get(), PINDIR_INPUT).Get(), nullptr)) < 0)
      return hr;
    if ((hr = QueryAs(graph_.Get(), control_.Out())) < 0) return hr;
    if ((hr = control_->Run()) < 0) return hr;
    // The running filter started the writer; it waits for the performance.
    return writer_->Stop();
  }
  // Frames from now on go to the file.
  HRESULT Start(int64_t startTime) { return writer_ ? writer_->Start(startTime) : E_FAIL; }
  // No frame from now on goes to the file (the show has ended).
  void StopFrames() {
    if (writer_) writer_->Stop();
  }
  HRESULT Close() {
    if (engine_) engine_->SetProgramAudioRing(nullptr);
    engine_ = nullptr;
    if (!writer_ || !control_) return 0;
    const HRESULT end = writer_->EndOfStream();
    ComPtr<IMediaEvent> events;
    if (SUCCEEDED(QueryAs(graph_.Get(), events.Out()))) {
      LONG code = 0;
      events->WaitForCompletion(10000, &code);
    }
    const HRESULT hr = control_->Stop();
    writer_->SetSink(nullptr);
    control_ = ComPtr<IMediaControl>();
    return end < 0 ? end : hr;
  }

  ~ProgramFile() {
    Close();
    if (ring_) ring_->Release();
  }

 private:
  CQBAvsMgr* engine_ = nullptr;
  IQBSampleWriter* writer_ = nullptr;  // the engine's
  IQBAudioBuffer* ring_ = nullptr;
  ComPtr<IBaseFilter> source_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;
};

// The UI thread's messages; the view's 1124 reaches the controller's operation 58.
void Pump(Studio& studio) {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == kMsgFrameTick && msg.hwnd == studio.viewWindow && studio.controller) {
      studio.controller->OnFrameTick();
    } else {
      DispatchMessageW(&msg);
    }
  }
  if (studio.controller) studio.controller->ProcessEngineRequests();
}

struct LogLine {
  int32_t index;
  float offset;
  int64_t anchor;
  int64_t frame;
  int64_t time;
};

// Scripted user actions at show times.
struct Script {
  int64_t pauseAt = -1, resumeAt = -1, advanceAt = -1, stopAt = -1;
  bool paused = false, resumed = false, advanced = false;
};

int Perform(const Args& args) {
  Options o;
  const std::string error = ParseOptions(args, &o);
  if (!error.empty()) return Fail("perform: " + error + "\nusage: plvtool perform " + kUsage);
  std::error_code ec;
  if (!o.out.empty()) std::filesystem::create_directories(o.out, ec);

  IQBPropertySet* settings = NewSettings();
  SetGroupInt(settings, "Application", "ShowCountdown", o.countdown ? 1 : 0);
  SetGroupInt(settings, "Application", "ShowSafeArea", 0);
  SetGroupInt(settings, "Application", "EnableScrubbing", 0);
  if (o.fps > 0) SetGroupInt(settings, "Controller", "Framerate", static_cast<int32_t>(o.fps));
  Studio studio;
  HRESULT hr = studio.Start(o.virtualClock, 0, settings);
  if (hr) return Fail("perform: start " + Hex(hr));
  CQBTavCtrl* ctrl = studio.controller;
  CQBAvsMgr* engine = ctrl->EngineManager();
  CQBDirector* director = ctrl->Director();
  auto opened = std::make_unique<CQBShow>(ctrl);
  hr = opened->Open(W(o.show));
  if (hr) return Fail("perform: " + o.show + ": " + Hex(hr));
  ctrl->ReplaceShow(std::move(opened));
  CQBShow* show = ctrl->Show();
  show->SetLookAhead(ctrl->LookAhead());
  director->SetScrollSpeed(o.speed != -1 ? static_cast<int32_t>(o.speed) : show->ScrollSpeed());
  if (o.fps > 0) engine->SetFrameRate(o.fps);
  ctrl->SetReady(true);
  engine->StopRendering();

  ProgramFile program;
  if (!o.out.empty()) {
    if ((hr = program.Open(engine, (std::filesystem::path(o.out) / "program.avi").string())) < 0)
      return Fail("perform: program.avi " + Hex(hr));
  }
  std::mutex mutex;
  std::vector<LogLine> lines;
  const bool review = o.mode == "review";
  // program.avi starts with the performance: the writer numbers frames by
  // their time since the show's StartTime over its frame period.
  const int64_t writerPeriod = 10000000 / std::max<int64_t>(1, static_cast<int64_t>(engine->FrameRate() + 0.5));
  // On the virtual clock the loop below starts the writer as soon as the
  // director runs, before the next frame; the observer starts it on the
  // real clock (after the frame on which the director started).
  std::atomic<bool> writing{false};
  const auto startWriting = [&] {
    if (o.out.empty() || !director->Running() || writing.exchange(true)) return;
    program.Start(show->StartTime());
  };
  if (!o.out.empty()) engine->SetFrameObserver([&](IQBGraphicDevice*, const QBAvsTick&) { startWriting(); });
  // Once the show ends (its end sequence armed, or stopped at --seconds)
  // the clock runs free for the stop sequence: no frame of it is written.
  bool framesStopped = false;
  const auto stopFrames = [&] {
    if (framesStopped || o.out.empty()) return;
    framesStopped = true;
    engine->SetFrameObserver(nullptr);
    writing = true;
    program.StopFrames();
  };
  director->SetExecuteObserver([&](const QBExecutedAction& e) {
    CQBAction* action = show->Actions().GetAction(e.index);
    const int64_t anchor = review ? (action ? action->StartTime() : -1)
                                  : director->ScriptOffsetToTime(e.offset - static_cast<float>(ctrl->LookAhead())) +
                                        director->PauseTotal();
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(LogLine{e.index, e.offset, anchor, e.relativeTime / writerPeriod, e.relativeTime});
  });

  Script script;
  if (o.pauseAt >= 0) {
    script.pauseAt = static_cast<int64_t>(o.pauseAt * kSecond);
    script.resumeAt = static_cast<int64_t>((o.pauseAt + o.pauseFor) * kSecond);
  }
  if (o.advanceAt >= 0) script.advanceAt = static_cast<int64_t>(o.advanceAt * kSecond);
  if (o.seconds >= 0) script.stopAt = static_cast<int64_t>(o.seconds * kSecond);

  // Blocking steps run with the clock driver on; the performance itself moves
  // the virtual clock one tick at a time once the draw thread and the
  // director thread wait for it.
  if (studio.driver) studio.driver->Stop();
  // While the real-time loop renders the clock holds still unless set free;
  // the performance loop steps it one tick at a time instead.
  std::atomic<bool> free{false};
  ClockDriver driver(studio.clock.get());
  driver.SetHold([&] { return !free && engine->RenderRequested(); });
  driver.Start();
  if (o.mode == "rehearse") {
    hr = ctrl->StartRehearsal();
  } else if (o.mode == "record") {
    hr = ctrl->StartRecording();
  } else {
    hr = ctrl->StartReview();
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  const bool started = SUCCEEDED(hr);
  bool countdownPending = started && !director->Running();
  int64_t lastTick = -1;
  while (started && (director->Running() || countdownPending) && std::chrono::steady_clock::now() < limit) {
    if (studio.clock) {
      const int64_t waiting = engine->WaitingForTick();
      const int64_t now = studio.clock->Now();
      const int64_t since = director->ThreadSleepingSince();
      const bool directorIdle = !director->ThreadRunning() ||
                                (since >= 0 && (since == now || since + CQBDirector::kTickPeriodMs * 10000 > now));
      if (waiting < 0 || waiting == lastTick || !directorIdle) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        continue;
      }
      lastTick = waiting;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The stop sequence waits on the clock: it runs free from here on.
    if (director->EndArmed()) {
      stopFrames();
      free = true;
    }
    Pump(studio);
    if (director->Running()) {
      countdownPending = false;
      if (studio.clock && !free) startWriting();
      const int64_t relative = engine->GetTime() - show->StartTime();
      if (script.pauseAt >= 0 && !script.paused && relative >= script.pauseAt) {
        script.paused = true;
        ctrl->TogglePause();
      }
      if (script.paused && !script.resumed && relative >= script.resumeAt) {
        script.resumed = true;
        ctrl->TogglePause();
      }
      if (script.advanceAt >= 0 && !script.advanced && relative >= script.advanceAt) {
        script.advanced = true;
        ctrl->AdvanceToNextAction();
      }
      if (script.stopAt >= 0 && relative >= script.stopAt) {
        stopFrames();
        free = true;
        ctrl->StopShow();
      }
    }
    if (free) {
      Pump(studio);
      continue;
    }
    if (studio.clock && (director->Running() || countdownPending)) studio.clock->Advance(engine->TickPeriod());
  }
  stopFrames();
  free = true;
  if (director->Running()) ctrl->StopShow();
  Pump(studio);
  engine->StopRendering();
  engine->SetFrameObserver(nullptr);
  director->SetExecuteObserver(nullptr);
  const HRESULT closed = program.Close();
  if (started && o.mode == "record") {
    const HRESULT saved = show->Save();
    if (saved) return Fail("perform: saving the recording " + Hex(saved));
  }
  if (!o.log.empty()) {
    FILE* f = std::fopen(o.log.c_str(), "w");
    if (!f) return Fail("perform: cannot write " + o.log);
    std::lock_guard<std::mutex> lock(mutex);
    for (const LogLine& l : lines)
      std::fprintf(f, "action %d offset %.9g anchor %" PRId64 " frame %" PRId64 " time %" PRId64 "\n", l.index,
                   static_cast<double>(l.offset), l.anchor, l.frame, l.time);
    std::fclose(f);
  }
  PrintMessages(*studio.dialogs);
  std::fflush(stdout);
  if (!started) return Fail("perform: the performance did not start: " + Hex(hr));
  if (closed < 0) return Fail("perform: program.avi " + Hex(closed));
  return 0;
}

PLV_COMMAND("perform", kUsage, Perform);

}  // namespace
}  // namespace plvtool
