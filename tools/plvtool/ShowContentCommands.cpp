// plvtool show content info|frame|play|envelope: one content that plays,
// made new (in a show when one is given) on the headless host's engine.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Atom.h"
#include "studio/properties/IQBSpline.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/ImageContent.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/ProgramFolder.h"
#include "tools/plvtool/PngOut.h"
#include "tools/plvtool/PropsText.h"
#include "tools/plvtool/QuietStdout.h"
#include "tools/plvtool/TitleEngineSession.h"

namespace plvtool {
namespace {

// NaN and infinity are written as 0; the rest is the shortest text that reads back as the same
// double, cut at the end pointer because to_chars adds no closing zero.
std::string Number(double value) {
  if (!std::isfinite(value)) value = 0.0;
  char text[64];
  auto r = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, r.ptr);
}

// Refuses negative values, which leaves -1 free to mean "not given" in ContentArgs.
bool ParseSeconds(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out) && *out >= 0;
}

// The words of one content command.
struct ContentArgs {
  int32_t type = 0;
  std::string path, out, show;
  std::vector<std::pair<std::string, std::string>> settings;
  // Below zero means the option was not given: no fade is then written, and play refuses to run
  // without a length. A missing --at means the start.
  double at = 0, seconds = -1, fadeIn = -1, fadeOut = -1;
};

// Expects exactly `positional` words besides the options. It must be at least 1, since the first
// word is read as TYPE:PATH; a second one is the output file.
bool ParseContentArgs(const Args& args, size_t positional, ContentArgs* c, std::string* error) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    // Picks the field the option fills, so that the four number options share one branch.
    double* number = a == "--at" ? &c->at : a == "--seconds" ? &c->seconds : a == "--fade-in" ? &c->fadeIn
                   : a == "--fade-out" ? &c->fadeOut : nullptr;
    if (number) {
      // The reference a was bound before ++i, so the message still names the option and not its
      // value.
      if (!more || !ParseSeconds(args[++i], number)) return *error = "bad " + a, false;
    } else if (a == "--show") {
      if (!more) return *error = "--show needs a file", false;
      c->show = args[++i];
    } else if (a == "--set") {
      if (i + 2 >= args.size()) return *error = "--set needs KEY VALUE", false;
      // A list and not a map: repeated keys are kept and later stored in the order given.
      c->settings.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
    } else if (a.rfind("--", 0) == 0) {
      return *error = "unknown option " + a, false;
    } else {
      words.push_back(a);
    }
  }
  if (words.size() != positional) return *error = "wrong number of arguments", false;
  const size_t colon = words[0].find(':');
  int64_t type = 0;
  // Only the part before the first colon is read as the number, so "7:a:b" gives type 7 and path
  // "a:b", and "7x:a" is refused. Without a colon the range is empty and the test below fails.
  auto r = std::from_chars(words[0].data(), words[0].data() + (colon == std::string::npos ? 0 : colon), type);
  if (colon == std::string::npos || r.ec != std::errc() || r.ptr != words[0].data() + colon || type <= 0 ||
      type > 64 || !ContentFactory::Serves(static_cast<int32_t>(type)))
    return *error = "TYPE:PATH names no content type the factory makes: " + words[0], false;
  c->type = static_cast<int32_t>(type);
  c->path = words[0].substr(colon + 1);
  if (positional > 1) c->out = words[1];
  return true;
}

// The host of the commands: the program's folder is the application folder.
class ContentHost : public HeadlessShowHost {
 public:
  ContentHost() {
    SetApplicationFolder(ProgramFolder());
  }
};

// A session: the host, the show when one is named, the content.
struct ContentSession {
  // Declared first and so destroyed last, after the content, the show and the host.
  TitleEngineSession titles;
  ContentHost host;
  std::unique_ptr<CQBShow> show;
  std::unique_ptr<CQBContent> content;

  // The content goes before the show it may belong to, and both go while the host they were made
  // with still exists.
  ~ContentSession() {
    content.reset();
    show.reset();
  }
};

// Writes one AudioControl entry; Begin uses index 0 for the fade-in and 1 for the fade-out. A
// negative length writes nothing, so what the content already has stays.
void SetFade(CQBContent* content, uint32_t index, double seconds) {
  if (seconds < 0) return;
  QBTav2_AudioControl entry{};
  entry.enabled = 1;
  entry.duration = static_cast<float>(seconds);
  IQBPropertySet* set = content->GetPropertySet();
  set->SetProp(QBATOM_DATA, index, AtomFromName("AudioControl"), &entry, sizeof(entry));
  set->Release();
}

// Shared beginning of the four commands. On false the error has been reported and the callers
// return 1; whatever was already made belongs to the session, which frees it.
bool Begin(const Args& args, size_t positional, const char* command, ContentArgs* c, ContentSession* s) {
  std::string error;
  if (!ParseContentArgs(args, positional, c, &error)) {
    Fail(std::string("show content ") + command + ": " + error);
    return false;
  }
  RegisterShowPropertyNames();
  if (!c->show.empty()) {
    s->show = std::make_unique<CQBShow>(&s->host);
    HRESULT hr = s->show->Open(Utf8ToUtf16(c->show));
    if (hr) {
      Fail(std::string("show content ") + command + ": " + c->show + ": " + Hex(hr));
      return false;
    }
    // Handed to the host before the content is made, so that the content finds the show's folder
    // from the start.
    s->host.SetShowFilesFolder(s->show->GetFilesFolder());
  }
  // Silences standard output until Begin returns, by whichever way. The commands print their own
  // lines only after that.
  QuietStdout quiet;
  CQBContent* made = nullptr;
  HRESULT hr = ContentFactory::CreateContent(&s->host, nullptr, c->type, &made);
  if (hr < 0 || !made) {
    Fail(std::string("show content ") + command + ": no content of type " + std::to_string(c->type));
    return false;
  }
  // Owned by the session from here on, so the returns below need no cleanup for it.
  s->content.reset(made);
  const std::u16string path = Utf8ToUtf16(c->path);
  made->SetPath(&path, true);
  IQBPropertySet* set = made->GetPropertySet();
  for (const auto& [key, value] : c->settings) {
    // Stored after SetPath, so a --set value is written over one that SetPath may have left under
    // the same key. The set is released on the failing way too.
    if (StoreItem(set, key, value, &error) != 0) {
      set->Release();
      Fail(std::string("show content ") + command + ": " + error);
      return false;
    }
  }
  set->Release();
  // After the --set values, so a fade option wins over an AudioControl entry stored by them.
  SetFade(made, 0, c->fadeIn);
  SetFade(made, 1, c->fadeOut);
  // Last, when the path and all settings are in place.
  made->UpdateResourceCopy(false, false);
  return true;
}

// "KEY value" for each entry (KEY[i] past the first); child sets left out.
void PrintSet(IQBPropertySet* set) {
  ForEachEntry(set, [](const EntryView& e) {
    char name[QBATOM_NAME_BUFFER] = {};
    // Leaves out entries without slots, child sets and atoms that have no name to print.
    if (e.slots == 0 || e.type == QBATOM_PROPERTYSET || NameFromAtom(e.atom, name) <= 0) return;
    std::string key = name;
    // The first entry prints as plain KEY, the second as KEY[1].
    if (e.index) key.append("[").append(std::to_string(e.index)).append("]");
    std::printf("%s %s\n", key.c_str(), ValueText(e.type, e.value).c_str());
  });
}

int ContentInfo(const Args& args) {
  ContentArgs c;
  ContentSession s;
  if (!Begin(args, 1, "info", &c, &s)) return 1;
  CQBContent* content = s.content.get();
  const bool exists = content->FileExists();
  const double seconds = content->GetLengthSeconds(true);
  bool audio = false;
  // A content that cannot be prepared is still described: hasaudio then prints 0 and the command
  // goes on.
  if (content->Prepare(2, 1) >= 0) {
    audio = content->HasAudio();
    content->RefreshPosition();
  }
  // Called whether or not Prepare succeeded, and before the properties are printed.
  content->Reset();
  IQBPropertySet* set = content->GetPropertySet();
  PrintSet(set);
  set->Release();
  std::printf("fileexists %d\nlengthseconds %s\nhasaudio %d\n", exists ? 1 : 0, Number(seconds).c_str(), audio ? 1 : 0);
  auto* image = dynamic_cast<CQBContentImg*>(content);
  // The working copy stays for the caller to look at.
  if (image) image->KeepGeneratedFiles();
  const std::string copy = image ? Utf16ToUtf8(image->GetWorkingCopyPath()) : std::string();
  std::printf("workingcopy %s\n", copy.empty() ? "-" : copy.c_str());
  return 0;
}

int ContentEnvelope(const Args& args) {
  ContentArgs c;
  ContentSession s;
  if (!Begin(args, 1, "envelope", &c, &s)) return 1;
  IQBSpline* spline = s.content->GetVolumeSpline();
  if (!spline) return Fail("show content envelope: the content has no volume envelope");
  for (int32_t i = 0; i < spline->GetPointCount(); ++i) {
    // A fresh set for each point, so a value missing from one point cannot carry over from the
    // point before; it prints as 0 instead.
    IQBPropertySet* values = nullptr;
    if (CreatePropertySet(&values) != 0) break;
    double position = 0;
    if (spline->GetPointByIndex(i, &position, values, 0) == 0) {
      float volume = 0;
      double media = 0;
      int32_t flags = 0, type = 0;
      // The length goes in as the size of the buffer and may be changed by the call, so it is set
      // again before each GetProp: 4, 8 and 4 bytes.
      uint32_t length = sizeof(volume);
      values->GetProp(&type, 0, AtomFromName("Volume"), &volume, &length);
      length = sizeof(media);
      values->GetProp(&type, 0, AtomFromName("MediaTime"), &media, &length);
      length = sizeof(flags);
      values->GetProp(&type, 0, AtomFromName("Flags"), &flags, &length);
      std::printf("point %s volume %s media %s flags %d\n", Number(position).c_str(), Number(volume).c_str(),
                  Number(media).c_str(), flags);
    }
    values->Release();
  }
  return 0;
}

// Counts the frames a media server delivers.
class FrameWatch final : public QBVideoNotification {
 public:
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer*, int64_t, int64_t) override {
    ++frames;
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return 0; }
  // Atomic because the command's thread polls it while the server's callbacks count up.
  std::atomic<int64_t> frames{0};
};

// A paused server delivers the frame at a new position once: either it came
// before the seek returned, or it comes within the settle time.
void AwaitSoughtFrame(const FrameWatch& watch, int64_t before) {
  // Waits at most 30 times 10 ms, about 0.3 s, and ends early once the count moves. Running out of
  // time is no error; the caller draws what is there.
  for (int i = 0; i < 30 && watch.frames.load() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int ContentFrame(const Args& args) {
  ContentArgs c;
  ContentSession s;
  if (!Begin(args, 2, "frame", &c, &s)) return 1;
  CQBContent* content = s.content.get();
  HRESULT hr = content->Start(2, 1, 1);
  if (hr < 0) return Fail("show content frame: Start failed: " + Hex(hr));
  FrameWatch watch;
  IQBAVS1_MediaServer* server = content->GetMediaServer();
  // The server is given the address of a local object, so it must be removed again before this
  // function returns.
  if (server) server->AddVideoNotification(&watch, 0);
  // Positions are in units of 100 ns: --at 1.5 becomes 15000000. Rounding keeps a fraction such as
  // 0.1 from landing one unit short.
  hr = content->ExecuteAt(static_cast<int64_t>(std::llround(c.at * 10000000.0)), 2, 1);
  // The count is read after the seek has returned. A frame delivered before that does not end the
  // wait, which then runs its full time; a later one ends it at once.
  if (hr >= 0 && server) AwaitSoughtFrame(watch, watch.frames.load());
  ImageBuffer frame;
  if (hr >= 0) hr = s.host.HeadlessEngine()->RenderFrame(&frame);
  // Runs after a failed seek or drawing as well; hr keeps the first error and is looked at only
  // after this cleanup.
  if (server) server->RemoveVideoNotification(&watch);
  content->Reset();
  if (hr < 0) return Fail("show content frame: the frame was not drawn: " + Hex(hr));
  // The device reads its frames back bottom-up.
  if (!WritePngPicture(c.out, frame.plane[0], frame.width, frame.height, frame.stride[0], frame.format, true))
    return Fail("cannot write " + c.out);
  return 0;
}

// Writes a 44-byte header and then the samples: PCM, two interleaved channels, 48000 frames a
// second, 16 bits. The numbers go out as they lie in memory, which suits the format on a
// little-endian machine.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // This size leaves out the first 8 bytes of the file. One second is 96000 samples or 192000
  // bytes, so 192036 is written here.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  // Bytes per second: each frame is two samples of 2 bytes, 4 in all, which is also the block size
  // written next.
  u32(48000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
  // A stream that failed once stays failed, so this one test covers the opening and every write.
  return out.good();
}

int ContentPlay(const Args& args) {
  ContentArgs c;
  ContentSession s;
  if (!Begin(args, 2, "play", &c, &s)) return 1;
  // Written as a negation so that the default of -1 is caught along with 0.
  if (!(c.seconds > 0) || c.seconds > 3600) return Fail("show content play: --seconds N (0 < N <= 3600) is needed");
  CQBContent* content = s.content.get();
  QBHeadlessEngine* engine = s.host.HeadlessEngine();
  HRESULT hr = content->Prepare(1, 1);
  if (hr < 0) return Fail("show content play: Prepare failed: " + Hex(hr));
  // Switched on before Execute, so that the first samples are recorded too.
  engine->RecordSound(true);
  hr = content->Execute(1, 1, 1);
  if (hr < 0) return Fail("show content play: Execute failed: " + Hex(hr));
  // Rounded down to whole frames before doubling, so the count is even and never splits a stereo
  // pair: 0.5 s gives 24000 frames and 48000 samples.
  const size_t wanted = static_cast<size_t>(c.seconds * 48000) * 2;
  std::vector<int16_t> sound;
  // Ends the loop when too little sound arrives; for 5 seconds of sound it gives up after 35.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(c.seconds + 30);
  // The director's frame: the envelope applied every 1/30 s while the sound plays.
  while (sound.size() < wanted && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    // Asked for anew on each turn, and it may be null. The server is updated before the envelope
    // is applied.
    if (IQBAVS1_MediaServer* server = content->GetMediaServer()) server->Update();
    content->ApplyVolumeEnvelope();
    // Takes what was recorded since the last turn and appends it, so the order of the sound is
    // kept.
    std::vector<int16_t> more = engine->TakeSound();
    sound.insert(sound.end(), more.begin(), more.end());
  }
  engine->RecordSound(false);
  content->Reset();
  // Cuts what the last turn brought beyond the wanted length. If time ran out, the shorter
  // recording is written as it is, without padding.
  sound.resize(std::min(sound.size(), wanted));
  if (!WriteWav(c.out, sound)) return Fail("cannot write " + c.out);
  return 0;
}

}  // namespace

// One parser serves all four commands, so an option that a command's text does not list is still
// accepted by it.
PLV_COMMAND("show content info", "TYPE:PATH [--show SHOW.tsh] [--set KEY VALUE]...", ContentInfo);
PLV_COMMAND("show content frame", "TYPE:PATH OUT.png [--at SECONDS] [--show SHOW.tsh] [--set KEY VALUE]...",
            ContentFrame);
PLV_COMMAND("show content play", "TYPE:PATH OUT.wav --seconds N [--fade-in S] [--fade-out S]", ContentPlay);
PLV_COMMAND("show content envelope", "TYPE:PATH [--fade-in S] [--fade-out S]", ContentEnvelope);

}  // namespace plvtool
