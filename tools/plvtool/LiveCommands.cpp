// plvtool live: the live streamers of our own kinds.
//   live stream SHOW.tsh --settings FILE [--set KEY VALUE]... [--password P] --seconds S [--fps F]
//       a headless studio loads the live-streaming settings, switches live
//       streaming on, rehearses the show for S seconds and disconnects;
//       prints "state N", "log PREFIX: TEXT", "box ID", "call NAME 0xHHHHHHHH",
//       "sent video N audio M bytes B" and "result 0xHHHHHHHH".
//   live info [--settings FILE] [--set KEY VALUE]... OUT.htm
//   live profile save|load rtmp|wm|rm FILE [--settings FILE] [--delete]
//   live amf ITEM...   (number N, string TEXT, string-of LENGTH, object-start, name TEXT, object-end)
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/com/Stream.h"
#include "platform/net/RtmpClient.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/control/ControlIds.h"
#include "studio/control/LiveStreaming.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Notification.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/AmfValueWriter.h"
#include "studio/publishing/LiveProfileFile.h"
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/LiveStreamingReal.h"
#include "studio/publishing/LiveStreamingWM.h"
#include "studio/publishing/NetLiveStreamingClient.h"
#include "studio/publishing/PublishHost.h"
#include "studio/show/Show.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/PropsText.h"

namespace plvtool {
namespace {

// Held for each printed line, because log, state and box lines can come from the stream's own
// threads.
std::mutex g_printMutex;

// The UI thread's messages; the view's frame tick reaches the controller.
void Pump(Studio& studio) {
  MSG msg{};
  // Takes messages until the queue is empty and never waits for one; callers sleep between rounds.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // The tick goes straight to the controller instead of the window procedure. Without a
    // controller it is dispatched like the rest.
    if (msg.message == kMsgFrameTick && msg.hwnd == studio.viewWindow && studio.controller) {
      studio.controller->OnFrameTick();
    } else {
      DispatchMessageW(&msg);
    }
  }
  // Done on each call, also when no message was waiting.
  if (studio.controller) studio.controller->ProcessEngineRequests();
}

// The flush is inside the lock, so a line is out before another thread can add its own.
void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_printMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Code(HRESULT hr) {
  char text[16];
  // The cast keeps failure codes, which are negative, at eight digits: E_FAIL prints as
  // 0x80004005.
  std::snprintf(text, sizeof(text), "0x%08X", uint32_t(hr));
  return text;
}

// Message boxes by id; every one is answered OK.
class LiveHost final : public IPublishHost {
 public:
  int MessageBox(HWND, UINT textId, const std::u16string&, UINT, UINT) override {
    Print("box " + std::to_string(textId));
    // 1 is IDOK.
    return 1;
  }
};

// Prints every LiveStatus written into the status set.
class StatePrinter final : public QBPropertyNotification {
 public:
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    int32_t state = 0;
    // Changes of other properties are ignored. The number is read back from the set, since the
    // notification carries just the atom.
    if (atom == AtomFromName("LiveStatus") && SUCCEEDED(pgetf(set, "LiveStatus%i", &state)))
      Print("state " + std::to_string(state));
    return 0;
  }
};
// One object for the whole process; the wrapper adds it to a status set and removes it by this
// address.
StatePrinter g_statePrinter;

// The real streamer behind a wrapper that prints each operation made on it.
class TracingStreamer final : public IQBLiveStreaming {
 public:
  // Takes over the caller's reference to the inner streamer; the destructor releases it.
  explicit TracingStreamer(IQBLiveStreaming* inner) : inner_(inner) {}
  ~TracingStreamer() {
    // Undoes the AddNotification made in SetSink, and does nothing if no status set ever came.
    if (status_) status_->RemoveNotification(&g_statePrinter, 0, 2);
    inner_->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // These two return the wrapper, so calls through them stay traced. Other interfaces come from
    // the inner streamer, and calls on them print nothing.
    if (iid == IID_IUnknown || iid == IID_IQBLiveStreaming) {
      *object = static_cast<IQBLiveStreaming*>(this);
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(iid, object);
  }
  ULONG AddRef() override { return ULONG(++count_); }
  ULONG Release() override {
    // The count is copied first because count_ is gone once the object deletes itself.
    const long left = --count_;
    if (left == 0) delete this;
    return ULONG(left);
  }
  HRESULT Initialize(IQBSampleWriter* w, IQBPropertySet* s, IReferenceClock* c) override {
    // The inner call is an argument and so runs before the line is printed. States and log lines
    // raised during it appear above its "call" line.
    return Call("Initialize", inner_->Initialize(w, s, c));
  }
  HRESULT SetSink(IQBPropertySet* status) override {
    // The printer listens before the streamer does, so states print in order.
    if (status && !status_) {
      status_ = status;
      status_->AddNotification(&g_statePrinter, 0, 0, 2);
    }
    return Call("SetSink", inner_->SetSink(status));
  }
  HRESULT Prepare() override { return Call("Prepare", inner_->Prepare()); }
  HRESULT Disconnect() override { return Call("Disconnect", inner_->Disconnect()); }
  HRESULT ApplyProfile() override { return Call("ApplyProfile", inner_->ApplyProfile()); }
  HRESULT SaveProfile(const WCHAR* f) override { return Call("SaveProfile", inner_->SaveProfile(f)); }
  HRESULT LoadProfile(const WCHAR* f, bool d) override { return Call("LoadProfile", inner_->LoadProfile(f, d)); }
  // Plain queries are passed on without a line, so the trace shows operations and not every look
  // at the state.
  HRESULT GetProfilePath(std::u16string* p) override { return inner_->GetProfilePath(p); }
  HRESULT GetStatusText(std::u16string* a, std::u16string* b) override { return inner_->GetStatusText(a, b); }
  HRESULT GetProfileInfoHtml(IStream** s) override { return inner_->GetProfileInfoHtml(s); }
  HRESULT Start(REFERENCE_TIME t) override { return Call("Start", inner_->Start(t)); }
  HRESULT Stop() override { return Call("Stop", inner_->Stop()); }
  IQBPropertySet* GetPropertySet() override { return inner_->GetPropertySet(); }
  HRESULT IsEnabled() override { return inner_->IsEnabled(); }
  HRESULT IsConfigured() override { return inner_->IsConfigured(); }
  HRESULT IsConnected() override { return inner_->IsConnected(); }
  HRESULT IsStreaming() override { return inner_->IsStreaming(); }
  HRESULT EditProfile() override { return Call("EditProfile", inner_->EditProfile()); }

 private:
  // Prints the result and returns it unchanged, so the wrapper does not alter what the controller
  // sees.
  static HRESULT Call(const char* name, HRESULT hr) {
    Print(std::string("call ") + name + " " + Code(hr));
    return hr;
  }
  // Starts at 1: the creator holds the first reference, which CreateInstance passes to its caller.
  std::atomic<long> count_{1};
  IQBLiveStreaming* inner_;
  IQBPropertySet* status_ = nullptr;
};

// Lets the class registry hand out traced streamers: the controller asks for a streamer by class
// id and gets the real one inside a TracingStreamer.
class TracingFactory final : public IClassFactory {
 public:
  explicit TracingFactory(IQBLiveStreaming* (*make)()) : make_(make) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  // Constant counts, as the factories are static objects in LiveStream and are not deleted through
  // Release.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Only this interface is served, so the new wrapper can be returned directly with its first
    // reference, without a QueryInterface.
    if (iid != IID_IQBLiveStreaming) return E_NOINTERFACE;
    IQBLiveStreaming* inner = make_();
    if (!inner) return E_OUTOFMEMORY;
    *object = static_cast<IQBLiveStreaming*>(new TracingStreamer(inner));
    return S_OK;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }

 private:
  IQBLiveStreaming* (*make_)();
};

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  // If the path cannot be resolved it is used as given, and the later open reports the trouble.
  return ec ? path : p.string();
}

void LoadPack() {
  // A pack that is already present is kept. If the library cannot be loaded, the resource module
  // stays as it was.
  if (!GetResourcePackModule()) {
    HMODULE language = LoadLibraryW(u"Plovora30en_US.dll");
    if (language) SetResourceModule(language);
  }
}

// The settings file with the --set items and the sealed password applied.
HRESULT LoadLiveSettings(const std::string& file, const std::vector<std::pair<std::string, std::string>>& sets,
                         const std::string* password, IQBPropertySet* set, std::string* error) {
  // The order decides who wins: the file first, then the --set items in the order given, then the
  // password. An empty file name skips the first step.
  HRESULT hr = S_OK;
  if (!file.empty() && FAILED(hr = LoadPropertySetXml(W(Absolute(file)).c_str(), set))) {
    *error = "cannot read " + file + ": " + Hex(hr);
    return hr;
  }
  for (const auto& [key, value] : sets)
    if ((hr = StoreItem(set, key, value, error)) != 0) return hr;
  if (password) {
    // The password goes in through the protected property, not as plain text, and RememberPass is
    // set only after that worked.
    if (!ProtectedStringProperty(set, "Password").Set(W(*password))) {
      *error = "the password cannot be sealed";
      return E_FAIL;
    }
    psetf(set, "RememberPass%i", 1);
  }
  return S_OK;
}

int LiveStream(const Args& args) {
  static const char* kUsage =
      "live stream SHOW.tsh --settings FILE [--set KEY VALUE]... [--password P] --seconds S [--fps F]";
  std::string show, settingsFile, password;
  // Keeps an empty password given on the command line apart from no --password at all.
  bool havePassword = false;
  // -1 marks --seconds as not given, because 0 is an allowed value. An fps of 0 leaves the frame
  // rate settings alone.
  double seconds = -1, fps = 0;
  std::vector<std::pair<std::string, std::string>> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option without its value fails this test, cannot pass as the show name because of its
    // dashes, and so ends at the usage text. A second show name ends there too.
    const bool more = i + 1 < args.size();
    if (a == "--settings" && more) {
      settingsFile = args[++i];
    } else if (a == "--set" && i + 2 < args.size()) {
      sets.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
    } else if (a == "--password" && more) {
      password = args[++i];
      havePassword = true;
    } else if (a == "--seconds" && more) {
      if (!ParseF64(args[++i], &seconds) || seconds < 0 || seconds > 3600)
        return Fail("live stream: --seconds takes 0 to 3600");
    } else if (a == "--fps" && more) {
      if (!ParseF64(args[++i], &fps) || fps < 1 || fps > 240) return Fail("live stream: --fps takes 1 to 240");
    } else if (show.empty() && a.rfind("--", 0) != 0) {
      show = a;
    } else {
      return Fail(std::string("usage: plvtool ") + kUsage);
    }
  }
  if (show.empty() || settingsFile.empty() || seconds < 0) return Fail(std::string("usage: plvtool ") + kUsage);

  // Static, so they are still alive after this function returns, when the registry may still refer
  // to them.
  static TracingFactory rtmp(&NewLiveStreamingGlintra), net(&NewNetLiveStreamingClient), wm(&NewLiveStreamingWM),
      real(&NewLiveStreamingReal);
  // The factories must be registered before the controller creates its streamer, or the run would
  // use an untraced one.
  QBRegisterClassFactory(CLSID_QBRtmpStreamer, &rtmp);
  QBRegisterClassFactory(CLSID_QBRealStreamer, &real);
  QBRegisterClassFactory(CLSID_QBWindowsMediaStreamer, &wm);
  QBRegisterClassFactory(CLSID_QBNetworkStreamer, &net);
  LiveHost host;
  SetPublishHost(&host);
  liveprofile::SetStatusObserver([](const std::u16string& prefix, const std::u16string& text) {
    Print("log " + Utf16ToUtf8(prefix) + ": " + Utf16ToUtf8(text));
  });

  // The settings go to the controller through a settings file of its own.
  IQBPropertySet* live = NewSettings();
  std::string error;
  HRESULT hr = LoadLiveSettings(settingsFile, sets, havePassword ? &password : nullptr, live, &error);
  // The process id in the name keeps runs at the same time from sharing a file.
  const std::string merged = (std::filesystem::temp_directory_path() /
                              ("plvtool-live-" + std::to_string(::getpid()) + ".xml")).string();
  if (hr == 0) hr = SavePropertySetXml(W(merged).c_str(), live);
  live->Release();
  // A failed save leaves error empty, and the code is shown instead.
  if (hr) return Fail("live stream: " + (error.empty() ? Hex(hr) : error));

  IQBPropertySet* settings = NewSettings();
  SetGroupInt(settings, "Application", "ShowCountdown", 0);
  // The setting holds a whole number, so 29.97 is stored as 29; the engine gets the full value
  // further down.
  if (fps > 0) SetGroupInt(settings, "Controller", "Framerate", int32_t(fps));
  int result = 0;
  {
    // The inner block makes the studio end before the host and the observer are removed and before
    // the totals are read.
    Studio studio;
    hr = studio.Start(false, 0, settings);
    if (hr) {
      std::filesystem::remove(merged);
      return Fail("live stream: start " + Hex(hr));
    }
    CQBTavCtrl* ctrl = studio.controller;
    CQBAvsMgr* engine = ctrl->EngineManager();
    // Live streaming switched on, and on while rehearsing.
    SetGroupInt(settings, "Application", "EnableLiveStreaming", 1);
    SetGroupInt(settings, "Application", "LiveStreamingOn", 1);
    // The show is opened on its own first and handed to the controller only if that worked, so a
    // bad file never replaces the current show.
    auto opened = std::make_unique<CQBShow>(ctrl);
    hr = opened->Open(W(Absolute(show)));
    if (hr) {
      std::filesystem::remove(merged);
      return Fail("live stream: " + show + ": " + Hex(hr));
    }
    ctrl->ReplaceShow(std::move(opened));
    ctrl->Show()->SetLookAhead(ctrl->LookAhead());
    if (fps > 0) engine->SetFrameRate(fps);
    ctrl->SetReady(true);
    hr = ctrl->LoadLiveStreamingSettings(W(merged).c_str(), nullptr);
    // Deleted once the controller has read it, whether or not that worked. The two early exits
    // above delete it as well.
    std::filesystem::remove(merged);
    if (SUCCEEDED(hr)) hr = ctrl->ConnectLiveStreaming();
    // May be null after a failed load or connection, so each later use tests it.
    IQBLiveStreaming* streamer = ctrl->GetLiveStreamer();
    if (SUCCEEDED(hr)) {
      engine->StopRendering();
      hr = ctrl->StartRehearsal();
      // Counted in whole milliseconds, so 2.5 seconds becomes 2500.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
      // If the rehearsal did not start, the loop is skipped and the stop below still runs. Pumping
      // on this thread is what brings the frame ticks to the controller.
      while (SUCCEEDED(hr) && std::chrono::steady_clock::now() < end) {
        Pump(studio);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ctrl->StopShow();
      // At least 100 ms of pumping lets messages that follow the stop be handled before the
      // streamer is asked for its state.
      for (int i = 0; i < 50; ++i) {
        Pump(studio);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // The network client has no streaming state: it is stopped all the same.
      const HRESULT streaming = streamer ? streamer->IsStreaming() : S_FALSE;
      if (streaming == S_OK || streaming == E_NOTIMPL) streamer->Stop();
    }
    // Messages posted by the stream's own threads (a self-stop, a box).
    for (int i = 0; i < 20; ++i) {
      Pump(studio);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Also done when connecting or rehearsing failed. The Pump after it delivers what the
    // disconnect posted while the studio still exists.
    if (streamer) streamer->Disconnect();
    Pump(studio);
    // Only a plain 0 counts as success here; another success code such as S_FALSE gives 1.
    result = hr == 0 ? 0 : 1;
  }
  // Comes after the studio's block, so boxes and log lines raised while it shuts down are still
  // printed.
  SetPublishHost(nullptr);
  liveprofile::SetStatusObserver(nullptr);
  // The two clients keep separate totals. Adding them gives one output line whichever of them did
  // the sending.
  const plv::rtmp::RtmpSent rtmpSent = plv::rtmp::RtmpSentTotals();
  const netlive::Sent udpSent = netlive::SentTotals();
  std::printf("sent video %" PRIu64 " audio %" PRIu64 " bytes %" PRIu64 "\n", rtmpSent.video + udpSent.video,
              rtmpSent.audio + udpSent.audio, rtmpSent.bytes + udpSent.bytes);
  std::printf("result %s\n", Code(hr).c_str());
  return result;
}

// The message id whose text is `text` among `ids`, or -1.
int IdOfText(const std::u16string& text, std::initializer_list<UINT> ids) {
  // Turns a text back into its id, so the output does not depend on the language. The first id
  // with an equal text wins.
  for (UINT id : ids)
    if (PubString(id) == text) return int(id);
  return -1;
}

int LiveInfo(const Args& args) {
  std::string settingsFile, out;
  std::vector<std::pair<std::string, std::string>> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--settings" && i + 1 < args.size()) {
      settingsFile = args[++i];
    } else if (args[i] == "--set" && i + 2 < args.size()) {
      sets.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
    } else if (out.empty() && args[i].rfind("--", 0) != 0) {
      out = args[i];
    } else {
      return Fail("usage: plvtool live info [--settings FILE] [--set KEY VALUE]... OUT.htm");
    }
  }
  if (out.empty()) return Fail("usage: plvtool live info [--settings FILE] [--set KEY VALUE]... OUT.htm");
  LoadPack();
  IQBPropertySet* set = NewSettings();
  std::string error;
  // No password is passed, and without --settings the set holds what NewSettings supplies plus the
  // --set items.
  HRESULT hr = LoadLiveSettings(settingsFile, sets, nullptr, set, &error);
  if (hr) {
    set->Release();
    return Fail("live info: " + error);
  }
  // The settings decide the kind; whatever is neither Windows Media nor Real is shown by the
  // Glintra streamer.
  const GUID kind = GetLiveStreamingKind(set);
  IQBLiveStreaming* streamer = kind == CLSID_QBWindowsMediaStreamer ? NewLiveStreamingWM()
                               : kind == CLSID_QBRealStreamer       ? NewLiveStreamingReal()
                                                                    : NewLiveStreamingGlintra();
  // No writer and no clock are given, since nothing is streamed here: the streamer just applies
  // its profile and describes it.
  streamer->Initialize(nullptr, set, nullptr);
  // Kept apart from hr: it is printed as "apply", while the exit code follows the HTML result
  // alone.
  const HRESULT applied = streamer->ApplyProfile();
  std::u16string profileText, connectionText;
  streamer->GetStatusText(&profileText, &connectionText);
  // The profile text is looked up among the first ids and the connection text among the second; -1
  // means that none matched.
  std::printf("status %d %d\n", IdOfText(profileText, {10076, 10077, 10089}),
              IdOfText(connectionText, {10019, 10073, 10014, 10015, 10012, 10074}));
  IStream* html = nullptr;
  hr = streamer->GetProfileInfoHtml(&html);
  if (SUCCEEDED(hr) && html) {
    // Binary mode writes the bytes as they come, and an existing file is replaced. It is opened
    // only when there is HTML to write.
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(html->Read(buffer, sizeof(buffer), &got)) && got > 0) file.write(buffer, got);
    // The stream keeps its error state, so this one test covers a file that did not open and any
    // failed write.
    if (!file) hr = E_FAIL;
    html->Release();
  }
  // The streamer was given the set in Initialize, so it is released first.
  streamer->Release();
  set->Release();
  std::printf("apply %s\nresult %s\n", Code(applied).c_str(), Code(hr).c_str());
  return hr == 0 ? 0 : 1;
}

int LiveProfile(const Args& args) {
  static const char* kUsage = "usage: plvtool live profile save|load rtmp|wm|rm FILE [--settings FILE] [--delete]";
  // The first three arguments are fixed by position; options are looked for only after them.
  if (args.size() < 3) return Fail(kUsage);
  const std::string& op = args[0];
  const std::string& kindName = args[1];
  const std::string& file = args[2];
  std::string settingsFile;
  bool remove = false;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--settings" && i + 1 < args.size()) {
      settingsFile = args[++i];
    } else if (args[i] == "--delete") {
      remove = true;
    } else {
      return Fail(kUsage);
    }
  }
  // An unknown name gives null, which is refused below before any settings are read.
  const liveprofile::Kind* kind = kindName == "rtmp" ? &liveprofile::kRtmp
                                  : kindName == "wm" ? &liveprofile::kWindowsMedia
                                  : kindName == "rm" ? &liveprofile::kRealMedia
                                                     : nullptr;
  if (!kind || (op != "save" && op != "load")) return Fail(kUsage);
  IQBPropertySet* set = NewSettings();
  std::string error;
  HRESULT hr = LoadLiveSettings(settingsFile, {}, nullptr, set, &error);
  if (hr) {
    set->Release();
    return Fail("live profile: " + error);
  }
  const std::u16string path = W(Absolute(file));
  // The --delete choice is passed to loading only; with save it has no effect.
  hr = op == "save" ? liveprofile::SaveProfile(set, *kind, path.c_str())
                    : liveprofile::LoadProfile(set, *kind, path.c_str(), remove);
  int32_t type = 0;
  uint32_t size = 0;
  // Called without a buffer to learn just the size of the profile data in the set. A failure, such
  // as no data stored, is printed as 0 bytes.
  if (FAILED(set->GetProp(&type, 0, AtomFromName(kind->dataName), nullptr, &size))) size = 0;
  // With --settings the stored data goes back into that file.
  if (op == "load" && !settingsFile.empty() && hr == 0) SavePropertySetXml(W(Absolute(settingsFile)).c_str(), set);
  set->Release();
  std::printf("result %s bytes %u\n", Code(hr).c_str(), size);
  return SUCCEEDED(hr) ? 0 : 1;
}

int LiveAmf(const Args& args) {
  plv::flv::AmfBuffer b;
  // The write position: each writer takes it and returns the next one, or a negative value if the
  // buffer refused.
  int32_t at = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& item = args[i];
    const bool more = i + 1 < args.size();
    int64_t n = 0;
    // The value must fit in 32 bits. 3000000000 fails the test, matches no later branch and ends
    // at the usage text.
    if (item == "number" && more && ParseI64(args[i + 1], &n) && n >= INT32_MIN && n <= INT32_MAX) {
      at = AmfWriteNumber(int32_t(n), &b, at);
      ++i;
    } else if (item == "string" && more) {
      at = AmfWriteString(args[++i], &b, at);
    } else if (item == "string-of" && more && ParseI64(args[i + 1], &n) && n >= 0 && n <= (64 << 20)) {
      // Makes a string of N letters x, up to 64 MB (67108864), so long strings can be tried
      // without typing them.
      at = AmfWriteString(std::string(size_t(n), 'x'), &b, at);
      ++i;
    } else if (item == "object-start") {
      at = AmfWriteObjectStart(&b, at);
    } else if (item == "name" && more) {
      const std::string& name = args[++i];
      at = AmfWriteLength(name.data(), uint32_t(name.size()), &b, at);
    } else if (item == "object-end") {
      at = AmfWriteObjectEnd(&b, at);
    } else {
      return Fail("usage: plvtool live amf ITEM...  (number N, string TEXT, string-of LENGTH, object-start, name "
                  "TEXT, object-end)");
    }
    // Checked after each item, so a negative position is never passed on to the next writer.
    if (at < 0) return Fail("live amf: the buffer refused " + item);
  }
  std::string hex;
  // Prints what lies before the buffer's position, with a space before each pair but the first:
  // the bytes 2, 0 and 17 give 02 00 11.
  for (int64_t k = 0; k < b.position(); ++k) {
    char pair[4];
    std::snprintf(pair, sizeof(pair), k ? " %02X" : "%02X", b.data()[k]);
    hex += pair;
  }
  std::printf("%s\n", hex.c_str());
  return 0;
}

}  // namespace

PLV_COMMAND("live stream", "SHOW.tsh --settings FILE [--set KEY VALUE]... [--password P] --seconds S [--fps F]",
            LiveStream);
PLV_COMMAND("live info", "[--settings FILE] [--set KEY VALUE]... OUT.htm", LiveInfo);
PLV_COMMAND("live profile", "save|load rtmp|wm|rm FILE [--settings FILE] [--delete]", LiveProfile);
PLV_COMMAND("live amf", "ITEM...  (number N, string TEXT, string-of LENGTH, object-start, name TEXT, object-end)",
            LiveAmf);

}  // namespace plvtool
