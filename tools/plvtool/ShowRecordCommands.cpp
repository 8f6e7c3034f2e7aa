// plvtool show record|takes|review-frame: a show recorded from input 0's
// camera (executed on layer 1) and microphone, its takes list, and a frame
// of the camera take player at a review time.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/capture/CaptureDevices.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/ImageBuffer.h"
#include "platform/dshow/DShowInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/RecordedInputs.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/TakeList.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"
#include "tools/plvtool/QuietStdout.h"
#include "tools/plvtool/VirtualDeviceList.h"

namespace plvtool {
namespace {

// Records camera and microphone takes into a show, lists the takes of a show and writes one
// recorded camera frame as a PNG. Each command opens a RecordSession, which owns the show and its
// live inputs. Recording prepares the inputs, starts the recorders from one engine time, renders
// until the time is up, then stores a take player's property set for each input and saves. The
// other two commands rebuild players from those stored sets through BuildPlayers. Times are passed
// on in units of 100 nanoseconds, while the command line takes seconds.
constexpr int64_t kUnitsPerSecond = 10000000;

// Negative, infinite and partly numeric text is refused, and from_chars itself reports empty text
// as an error. Zero passes, so ShowRecord has to exclude it separately.
bool ParseSeconds(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out) && *out >= 0;
}

// The host of a recorded show: its media folder is the show's.
class RecordHost : public HeadlessShowHost {
 public:
  // Holds a copy of the length, taken from the show once by RecordSession::Open; a later change of
  // the show's Length does not reach it.
  int64_t ShowTotalLength() override { return total_; }
  void SetTotalLength(int64_t total) { total_ = total; }

 private:
  int64_t total_ = 0;
};

struct RecordSession {
  RecordHost host;
  std::unique_ptr<CQBShow> show;
  std::unique_ptr<CQBContentCam> camera;
  std::unique_ptr<CQBContentMic> microphone;

  // The live inputs are released before the show. The host, to which all of them were given a
  // pointer, is a member and so goes after this body has run.
  ~RecordSession() {
    camera.reset();
    microphone.reset();
    show.reset();
  }

  // Opens the show (a new one when `create` and no file exists yet).
  HRESULT Open(const std::string& path, bool create) {
    RegisterShowPropertyNames();
    RegisterContentKinds();
    show = std::make_unique<CQBShow>(&host);
    const std::u16string wide = Utf8ToUtf16(path);
    // Load is used only when a new show may be created and the path doesn't exist. For the reading
    // commands a missing file goes to Open and its error is returned.
    HRESULT hr = create && !std::filesystem::exists(path) ? show->Load(wide) : show->Open(wide);
    if (hr < 0) return hr;
    // The folder and the length are known only once the show is loaded, so the host receives them
    // here, before an input or player is made with it.
    host.SetShowFilesFolder(show->GetFilesFolder());
    host.SetTotalLength(show->GetTotalLength());
    return 0;
  }
  // The caller must release the set it gets.
  IQBPropertySet* ShowSet() { return show->GetPropertySet(); }
};

// The device's friendly name in the current enumeration, or empty.
std::u16string DeviceName(const std::string& id, bool video) {
  // The ID may be the device path or the display name, and the first match wins. An unknown ID
  // yields an empty name and no error; ShowRecord finds out from the result of Prepare.
  const std::u16string wide = Utf8ToUtf16(id);
  for (const capture::CaptureDeviceInfo& d : capture::EnumerateCaptureDevices(
           video ? capture::CLSID_VideoInputDeviceCategory : capture::CLSID_AudioInputDeviceCategory, nullptr))
    if (d.devicePath == wide || d.displayName == wide) return d.friendlyName;
  return {};
}

// Gives the engine clock's current time, or 0 when there is no usable clock. QueryInterface adds a
// reference, so the clock is released after the reading.
int64_t EngineTime(QBHeadlessEngine* engine) {
  IUnknown* unknown = engine->ReferenceClock();
  IReferenceClock* clock = nullptr;
  if (!unknown || unknown->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock)) < 0 || !clock)
    return 0;
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  clock->Release();
  return now;
}

// Builds the player's property set from the live input and stores it under input 0, the index both
// inputs are recorded with. It needs the live content, so it must run before that is unloaded.
void StorePlayer(RecordSession& s, CQBContent* live, bool camera) {
  IQBPropertySet* player = nullptr;
  IQBPropertySet* showSet = s.ShowSet();
  if (MakeTakePlayerSet(live, camera ? contenttype::kCameraTake : contenttype::kMicrophoneTake, &player) >= 0) {
    StoreShowInput(showSet, camera, 0, player);
    player->Release();
  }
  showSet->Release();
}

int ShowRecord(const Args& args) {
  std::string showPath, camera, microphone;
  double seconds = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option in last place has no value. It then matches no branch, not even the one for the
    // path, which refuses words starting with "--", and ends in the usage message.
    const bool more = i + 1 < args.size();
    if (args[i] == "--seconds" && more) {
      if (!ParseSeconds(args[++i], &seconds)) return Fail("show record: bad --seconds");
    } else if (args[i] == "--camera" && more) {
      camera = args[++i];
    } else if (args[i] == "--microphone" && more) {
      microphone = args[++i];
    } else if (args[i].rfind("--", 0) != 0 && showPath.empty()) {
      showPath = args[i];
    } else {
      return Fail("usage: plvtool show record SHOW.tsh --seconds N --camera ID [--microphone ID]");
    }
  }
  // The initial -1 makes a missing --seconds fail the same test as zero. Exactly 3600 is still
  // accepted.
  if (showPath.empty() || camera.empty() || !(seconds > 0) || seconds > 3600)
    return Fail("usage: plvtool show record SHOW.tsh --seconds N --camera ID [--microphone ID]");
  EnableVirtualDevices();
  RecordSession s;
  HRESULT hr = s.Open(showPath, true);
  if (hr < 0) return Fail("show record: " + showPath + ": " + Hex(hr));
  std::error_code ec;
  // With the error_code argument a folder that can't be created doesn't throw.
  std::filesystem::create_directories(Utf16ToUtf8(s.show->GetFilesFolder()), ec);
  QBHeadlessEngine* engine = s.host.HeadlessEngine();
  // The mode is set before the inputs are created and prepared.
  engine->SetDirectorMode(kDirectorRecord);

  QuietStdout quiet;
  s.camera = std::make_unique<CQBContentCam>(&s.host, contenttype::kCamera);
  s.camera->SetInputIndex(0);
  const std::u16string cameraId = Utf8ToUtf16(camera), cameraName = DeviceName(camera, true);
  s.camera->SetPath(&cameraId, true);
  s.camera->SetFriendlyName(&cameraName);
  s.camera->Prepare(1, 1);
  // The camera's outcome is read from PrepareResult, whereas the microphone's is the return value
  // of Prepare.
  if (s.camera->PrepareResult() < 0)
    return Fail("show record: " + camera + " is no camera of the current enumeration: " + Hex(s.camera->PrepareResult()));
  if (!microphone.empty()) {
    s.microphone = std::make_unique<CQBContentMic>(&s.host, contenttype::kMicrophone);
    s.microphone->SetInputIndex(0);
    const std::u16string micId = Utf8ToUtf16(microphone), micName = DeviceName(microphone, false);
    s.microphone->SetPath(&micId, true);
    s.microphone->SetFriendlyName(&micName);
    hr = s.microphone->Prepare(1, 1);
    if (hr < 0) return Fail("show record: " + microphone + " is no microphone of the current enumeration: " + Hex(hr));
  }
  s.camera->SaveCalibration();
  // The takes count from the engine time at which the performance begins.
  const int64_t begin = EngineTime(engine);
  // Both recorders get the same start time, so the camera and microphone takes share one origin.
  // Reading the clock twice would shift them against each other.
  hr = s.camera->CreateRecorder(begin);
  if (hr >= 0 && s.microphone) hr = s.microphone->CreateRecorder(begin);
  if (hr < 0) return Fail("show record: the recorders did not start: " + Hex(hr));
  // Recording is switched on before Execute for both inputs.
  s.camera->StartRecording();
  if (s.microphone) {
    s.microphone->StartRecording();
    s.microphone->Execute(1, 1, 1);
  }
  s.camera->Execute(1, 1, 1);
  const auto start = std::chrono::steady_clock::now();
  // 2.5 seconds become 2500000 microseconds. The steady clock keeps a change of the system time
  // from stretching or cutting the recording.
  const auto length = std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
  ImageBuffer frame;
  // The rendered pictures are not used here; one buffer serves for all of them. The time is tested
  // only between frames, so the loop can overrun by one rendering and one pause.
  while (std::chrono::steady_clock::now() - start < length) {
    engine->RenderFrame(&frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  s.camera->Reset();
  // The first error is kept, and the microphone is stopped only if the camera stopped without one.
  // Both recorders are cleaned before the result is tested, so this also happens on failure.
  HRESULT stop = s.camera->StopRecording();
  if (s.microphone && stop >= 0) stop = s.microphone->StopRecording();
  s.camera->CleanRecorder();
  if (s.microphone) s.microphone->CleanRecorder();
  if (stop < 0) return Fail("show record: the take did not end: " + Hex(stop));

  StorePlayer(s, s.camera.get(), true);
  if (s.microphone) StorePlayer(s, s.microphone.get(), false);
  IQBPropertySet* showSet = s.ShowSet();
  // The show gets the requested length, not the measured one: 2.5 seconds are stored as 25000000.
  // It must be set before Save to reach the file.
  const int64_t total = static_cast<int64_t>(std::llround(seconds * kUnitsPerSecond));
  showSet->SetProp(QBATOM_INT64, 0, ShowAtom<"Length">(), &total, sizeof(total));
  showSet->Release();
  s.camera->Unload();
  if (s.microphone) s.microphone->Unload();
  hr = s.show->Save();
  if (hr < 0) return Fail("show record: the show was not saved: " + Hex(hr));
  return 0;
}

// The show's take players of `input` (either may be null).
void BuildPlayers(RecordSession& s, int32_t input, std::unique_ptr<CQBContentCamPlayer>* camera,
                  std::unique_ptr<CQBContentMicPlayer>* microphone) {
  IQBPropertySet* showSet = s.ShowSet();
  // Without a stored set for this input the caller's pointer stays null, which is how callers
  // learn that nothing was recorded. The reference from ShowInputSet is released once the player
  // is constructed.
  if (IQBPropertySet* set = ShowInputSet(showSet, true, input)) {
    camera->reset(new CQBContentCamPlayer(&s.host, set));
    set->Release();
  }
  // A null pointer here means that the caller wants no microphone player, as ShowReviewFrame does.
  if (microphone) {
    if (IQBPropertySet* set = ShowInputSet(showSet, false, input)) {
      microphone->reset(new CQBContentMicPlayer(&s.host, set));
      set->Release();
    }
  }
  showSet->Release();
}

int ShowTakes(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool show takes SHOW.tsh");
  RecordSession s;
  HRESULT hr = s.Open(args[0], false);
  if (hr < 0) return Fail("show takes: " + args[0] + ": " + Hex(hr));
  std::unique_ptr<CQBContentCamPlayer> cameras[3];
  std::unique_ptr<CQBContentMicPlayer> microphones[3];
  // Camera and microphone alternate: input 1 has its camera in slot 2 and its microphone in slot
  // 3. Inputs without a recording leave null in their slots.
  CQBLiveInputContent* inputs[6] = {};
  IQBPropertySet* list = nullptr;
  if (CreatePropertySet(&list) < 0 || !list) return Fail("show takes: out of memory");
  int32_t gaps = 1;
  {
    // The players' volume splines compile quietly.
    QuietStdout quiet;
    for (int32_t i = 0; i < 3; ++i) {
      BuildPlayers(s, i, &cameras[i], &microphones[i]);
      inputs[2 * i] = cameras[i].get();
      inputs[2 * i + 1] = microphones[i].get();
    }
    RefreshTakes(inputs, 6, list, s.show->GetTotalLength(), &gaps);
  }
  // The number of takes isn't asked for: the loop reads entry after entry until GetProp reports
  // none or the size doesn't fit the record.
  for (uint32_t i = 0;; ++i) {
    QBTakeListRecord take{};
    int32_t type = 0;
    // Set anew on each pass, because GetProp takes the buffer size through it and hands back the
    // size of the value.
    uint32_t length = sizeof(take);
    if (list->GetProp(&type, i, ShowAtom<"Take">(), &take, &length) != 0 || length != sizeof(take)) break;
    std::printf("take %lld %lld\n", static_cast<long long>(take.firstStart), static_cast<long long>(take.lastStart));
  }
  list->Release();
  std::printf("gaps %d\n", gaps);
  return 0;
}

int ShowReviewFrame(const Args& args) {
  std::string showPath, out;
  double at = -1;
  int32_t input = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--at" && more) {
      if (!ParseSeconds(args[++i], &at)) return Fail("show review-frame: bad --at");
    } else if (args[i] == "--input" && more) {
      const std::string& v = args[++i];
      // Exactly one digit is taken, so "01" is refused and the subtraction below gives 0 to 2.
      if (v.size() != 1 || v[0] < '0' || v[0] > '2') return Fail("show review-frame: --input is 0, 1 or 2");
      input = v[0] - '0';
    } else if (args[i].rfind("--", 0) != 0 && showPath.empty()) {
      // The first plain word is the show and the second the picture; a third one ends in the usage
      // message.
      showPath = args[i];
    } else if (args[i].rfind("--", 0) != 0 && out.empty()) {
      out = args[i];
    } else {
      return Fail("usage: plvtool show review-frame SHOW.tsh OUT.png --at SECONDS [--input I]");
    }
  }
  // A missing --at is still -1 and fails here, while 0 asks for the very start.
  if (showPath.empty() || out.empty() || at < 0)
    return Fail("usage: plvtool show review-frame SHOW.tsh OUT.png --at SECONDS [--input I]");
  RecordSession s;
  HRESULT hr = s.Open(showPath, false);
  if (hr < 0) return Fail("show review-frame: " + showPath + ": " + Hex(hr));
  s.host.HeadlessEngine()->SetDirectorMode(kDirectorReview);
  QuietStdout quiet;
  std::unique_ptr<CQBContentCamPlayer> player;
  BuildPlayers(s, input, &player, nullptr);
  if (!player) return Fail("show review-frame: the show has no camera recording of input " + std::to_string(input));
  hr = player->Prepare(1, 1);
  // Each call runs only if the one before it succeeded, and hr keeps the first error. The player
  // has to be executing before it is sent to the review time; 1.5 seconds become 15000000.
  if (hr >= 0) hr = player->Execute(1, 1, 1);
  if (hr >= 0) hr = player->ExecuteAt(static_cast<int64_t>(std::llround(at * kUnitsPerSecond)), 1, 1);
  ImageBuffer frame;
  if (hr >= 0) {
    // The paused take player delivers the sought frame once, within the settle time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hr = s.host.HeadlessEngine()->RenderFrame(&frame);
  }
  // Runs after a failure too, so the player is unloaded before the error is reported.
  player->Unload();
  if (hr < 0) return Fail("show review-frame: the frame was not drawn: " + Hex(hr));
  if (!WritePngPicture(out, frame.plane[0], frame.width, frame.height, frame.stride[0], frame.format, true))
    return Fail("cannot write " + out);
  return 0;
}

}  // namespace

PLV_COMMAND("show record", "SHOW.tsh --seconds N --camera ID [--microphone ID]", ShowRecord);
PLV_COMMAND("show takes", "SHOW.tsh", ShowTakes);
PLV_COMMAND("show review-frame", "SHOW.tsh OUT.png --at SECONDS [--input I]", ShowReviewFrame);

}  // namespace plvtool
