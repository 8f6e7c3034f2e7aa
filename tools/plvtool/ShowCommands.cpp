// plvtool show ...: make, edit, save, dump and time show files through the
// show model with a headless host.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/ShowResults.h"
#include "studio/show/SyncMedia.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/ProgramFolder.h"

namespace plvtool {
namespace {

// Command words are UTF-8 and the show model takes UTF-16, so each text crosses over here.
std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

// A number as the shortest text that reads back the same; never NaN or infinity.
std::string Num(float value) {
  // to_chars would write "inf" or "nan", so such values become 0. It adds no closing zero either,
  // which is why the string is built from the end pointer.
  if (!std::isfinite(value)) value = 0.0f;
  char text[64];
  auto r = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, r.ptr);
}

// True only if the whole text is a decimal number: "12" passes, while "", " 12" and "12a" fail.
// Use *out only after true, since "12a" has already stored 12 when it fails.
bool ParseInt(const std::string& text, int64_t* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Same rule as ParseInt. from_chars also reads "inf" and "nan" as numbers, so the finite test is
// needed to refuse them.
bool ParseFloat(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

// The host of the commands: the program's folder is the application folder.
class CommandHost : public HeadlessShowHost {
 public:
  CommandHost() {
    SetApplicationFolder(ProgramFolder());
  }
  // These values are plain members, so Start can set them from the command line before the show is
  // made.
  float PauseSetting() override { return pause; }
  double ShowFrameRate() override { return framerate; }
  double EngineFrameRate() override { return engineRate; }
  // Does nothing here; the commands that change or print times call the show's own
  // RecalculateTimes.
  void RecalculateTimes() override {}
  // Working copies of the show's contents go into its own files folder.
  std::u16string ShowFilesFolder() override {
    // Falls back to the base class while no show is linked yet, as during the show's construction,
    // and for a show whose files folder is empty.
    return show && !show->GetFilesFolder().empty() ? show->GetFilesFolder() : HeadlessShowHost::ShowFilesFolder();
  }

  // Not owned: Session holds the show, and Start sets this link.
  CQBShow* show = nullptr;
  float pause = 2.0f;
  double framerate = 30.0;
  double engineRate = 30.0;
};

// The options every show command takes, and the words left.
struct Common {
  // One value for each name; a later --setting of the same name replaces the earlier one.
  std::map<std::string, std::string> settings;
  int64_t lookAhead = 2;
  int64_t scriptLength = 0;
  double engineRate = 30.0;
  // Words that are no common option, in their order, the command's own options included.
  Args rest;
};

// Common options may stand anywhere among the words. On false, *error holds the text and *out may
// be partly filled.
bool ParseCommon(const Args& args, Common* out, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto need = [&](size_t n) {
      // The n words after the option must exist. For "--setting Pause" alone, i is 0 and n is 2,
      // and 2 < 2 fails.
      if (i + n < args.size()) return true;
      *error = a + " needs a value";
      return false;
    };
    if (a == "--setting") {
      if (!need(2)) return false;
      out->settings[args[i + 1]] = args[i + 2];
      i += 2;
    } else if (a == "--look-ahead") {
      // The comma sets the message and then returns false. It also replaces the text need() wrote,
      // so a missing and a malformed value both read "bad --look-ahead"; the two options below do
      // the same.
      if (!need(1) || !ParseInt(args[++i], &out->lookAhead)) return *error = "bad --look-ahead", false;
    } else if (a == "--script-length") {
      if (!need(1) || !ParseInt(args[++i], &out->scriptLength)) return *error = "bad --script-length", false;
    } else if (a == "--engine-rate") {
      if (!need(1) || !ParseFloat(args[++i], &out->engineRate)) return *error = "bad --engine-rate", false;
    } else {
      // An unknown word is no error at this point; the command's own option search and word count
      // deal with it.
      out->rest.push_back(a);
    }
  }
  return true;
}

// Options of one command: "--name value" pairs out of `rest`; positional words stay.
std::string TakeOption(Args& rest, const std::string& name, bool* found = nullptr) {
  // Takes the first pair and removes both words: from "a.tsh --at 5" the result is "5" and "a.tsh"
  // stays. A name that is the last word has no value, so it is not found and remains in rest,
  // where it upsets the word count.
  for (size_t i = 0; i + 1 < rest.size(); ++i) {
    if (rest[i] != name) continue;
    std::string value = rest[i + 1];
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    // Tells an empty value from a missing option, as both return an empty string. It is never set
    // to false here, so the caller starts it at false.
    if (found) *found = true;
    return value;
  }
  return {};
}

// The show keeps using the host it was built with, so host is declared first: members go in
// reverse order, and the show is destroyed before it.
struct Session {
  CommandHost host;
  std::unique_ptr<CQBShow> show;
};

// Shared beginning of the show commands: parses the common options, fills the host and makes an
// empty show. A failure has been reported when this returns false, so callers just return 1.
bool Start(const Args& args, const char* command, Session* session, Common* common) {
  std::string error;
  if (!ParseCommon(args, common, &error)) {
    Fail(std::string("show ") + command + ": " + error);
    return false;
  }
  RegisterShowPropertyNames();
  session->host.engineRate = common->engineRate;
  // Done before the show is made, so that the host already answers with these values. Pause and
  // Framerate have an effect; other names, and values that are no number, leave the defaults of 2
  // and 30.
  for (const auto& [name, value] : common->settings) {
    double number = 0;
    if (name == "Pause" && ParseFloat(value, &number)) session->host.pause = static_cast<float>(number);
    if (name == "Framerate" && ParseFloat(value, &number)) session->host.framerate = number;
  }
  session->show = std::make_unique<CQBShow>(&session->host);
  // Host and show refer to each other. The show needs the host in its constructor, so the link
  // back can only follow now.
  session->host.show = session->show.get();
  session->show->SetLookAhead(static_cast<int32_t>(common->lookAhead));
  session->show->SetScriptLength(static_cast<int32_t>(common->scriptLength));
  return true;
}

// The result always carries the hex code; the explanation in brackets is added only when
// ShowSaveResultText has one.
int FailCode(const std::string& what, HRESULT hr) {
  const char* text = ShowSaveResultText(hr);
  return Fail(what + ": " + Hex(hr) + (text ? std::string(" (") + text + ")" : std::string()));
}

bool OpenShow(Session& s, const std::string& path, const char* command) {
  HRESULT hr = s.show->Open(W(path));
  // Any code other than 0 counts as failure here, success codes such as S_FALSE included. The save
  // checks in these commands follow the same rule.
  if (hr) {
    FailCode(std::string("show ") + command + ": " + path, hr);
    return false;
  }
  return true;
}

int ShowNew(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "new", &s, &c)) return 1;
  bool hasScript = false;
  bool hasSpeed = false;
  // Both options are taken out before the words are counted, so that the output path alone is
  // left.
  const std::string script = TakeOption(c.rest, "--script", &hasScript);
  const std::string speed = TakeOption(c.rest, "--scroll-speed", &hasSpeed);
  if (c.rest.size() != 1) return Fail("show new: usage: show new OUT.tsh [--script TEXT] [--scroll-speed N]");
  HRESULT hr = s.show->Load(W(c.rest[0]));
  if (hr) return FailCode("show new", hr);
  if (hasScript) s.show->SetScript(W(script));
  if (hasSpeed) {
    int64_t n = 0;
    // Checked before Save, so a speed of 0 or 21 ends the command before the show is saved.
    if (!ParseInt(speed, &n) || n < 1 || n > 20) return Fail("show new: --scroll-speed takes 1 to 20");
    s.show->SetScrollSpeed(static_cast<int32_t>(n));
  }
  const std::u16string path = W(c.rest[0]);
  hr = s.show->Save(&path);
  return hr ? FailCode("show new: save", hr) : 0;
}

// Builds the effect with its contents first, wraps it in an action and adds that to the opened
// show. Save comes last, so each check that fails on the way returns before the show is saved.
int ShowAddAction(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "add-action", &s, &c)) return 1;
  bool hasEffect = false, hasAt = false, hasContent = false, hasSound = false, hasLink = false, hasMarker = false,
       hasTrack = false;
  const std::string effectPath = TakeOption(c.rest, "--effect", &hasEffect);
  const std::string at = TakeOption(c.rest, "--at", &hasAt);
  const std::string content = TakeOption(c.rest, "--content", &hasContent);
  const std::string sound = TakeOption(c.rest, "--sound", &hasSound);
  const std::string link = TakeOption(c.rest, "--link", &hasLink);
  const std::string marker = TakeOption(c.rest, "--marker", &hasMarker);
  const std::string track = TakeOption(c.rest, "--track", &hasTrack);
  double offset = 0;
  if (c.rest.size() != 1 || !hasEffect || !hasAt || !ParseFloat(at, &offset)) {
    return Fail("show add-action: usage: show add-action SHOW.tsh --effect FILE --at OFFSET [--content TYPE:PATH] "
                "[--sound PATH] [--link COMMAND:TEXT] [--marker NAME] [--track N]");
  }
  // Tested before anything is opened; the split further down relies on the colon being there.
  if (hasLink && link.find(':') == std::string::npos) return Fail("show add-action: --link takes COMMAND:TEXT");
  if (!OpenShow(s, c.rest[0], "add-action")) return 1;
  // The effect stays in this pointer until the action takes it, so every early return in between
  // frees it.
  auto effect = std::make_unique<CQBEffect>(&s.host);
  HRESULT hr = effect->LoadFromFile(W(effectPath));
  if (hr) return FailCode("show add-action: " + effectPath, hr);
  QBEffectSet* entry = nullptr;
  // Only these four options need an entry; without them entry stays null and no later block
  // touches it. An entry that already exists for this layer and slot is used again, and one is
  // added only when there is none.
  if (hasContent || hasSound || hasLink || hasMarker) {
    entry = effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex());
    if (!entry) entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
    if (!entry) return FailCode("show add-action: entry", E_FAIL);
  }
  if (hasContent) {
    // The first colon splits, so the path may hold more of them: "3:d:/a.png" gives type 3 and the
    // path "d:/a.png".
    const size_t colon = content.find(':');
    int64_t type = 0;
    if (colon == std::string::npos || !ParseInt(content.substr(0, colon), &type) || type <= 0 || type > 64) {
      return Fail("show add-action: --content takes TYPE:PATH");
    }
    CQBContent* made = nullptr;
    // Success is judged by the pointer, which therefore starts as null.
    ContentFactory::CreateContent(&s.host, nullptr, static_cast<int32_t>(type), &made);
    if (!made) return FailCode("show add-action: content type " + std::to_string(type), E_FAIL);
    const std::u16string path = W(content.substr(colon + 1));
    made->SetPath(&path, true);
    // The entry gets the content with its path already set; nothing here frees it afterwards.
    entry->SetContent(made);
  }
  // The same steps as for --content, with the type fixed at 8 and the result stored as the entry's
  // sound effect.
  if (hasSound) {
    CQBContent* made = nullptr;
    ContentFactory::CreateContent(&s.host, nullptr, 8, &made);
    if (!made) return FailCode("show add-action: sound", E_FAIL);
    const std::u16string path = W(sound);
    made->SetPath(&path, true);
    entry->SetSoundEffect(made);
  }
  if (hasLink || hasMarker) {
    // Link and marker share one item: given both options, the entry gets a single sync media with
    // the command and the marker name.
    auto item = std::make_unique<CQBContentSyncMedia>();
    if (hasLink) {
      // Split at the first colon too: "a:b:c" gives the command "a" and the text "b:c".
      const size_t colon = link.find(':');
      item->SetCommand(W(link.substr(0, colon)));
      const std::u16string text = W(link.substr(colon + 1));
      item->SetContentString(&text);
    }
    if (hasMarker) {
      item->SetTimeMarker(true);
      const std::u16string name = W(marker);
      item->SetTimeMarkerName(&name);
    }
    // The entry takes over the item; release keeps the smart pointer from deleting it as well.
    entry->SetSyncMedia(item.release());
  }
  auto action = std::make_unique<CQBAction>(&s.host);
  action->SetActOffset(static_cast<float>(offset));
  if (hasTrack) {
    int64_t n = 0;
    // -1 to 8 are accepted.
    if (!ParseInt(track, &n) || n < -1 || n > 8) return Fail("show add-action: bad --track");
    action->SetTrack(static_cast<int32_t>(n));
  } else {
    // Without --track the effect's own track is used. It has to be read before the move below,
    // which leaves effect null.
    action->SetTrack(effect->GetTrack());
  }
  action->SetEffect(std::move(effect));
  const int32_t index = s.show->Actions().Add(std::move(action));
  // The list was changed directly, so the command itself brings the times up to date and marks the
  // show as changed before saving.
  s.show->RecalculateTimes(0, -1);
  s.show->SetModified();
  hr = s.show->Save();
  if (hr) return FailCode("show add-action: save", hr);
  // Printed last, so that a caller sees an index only for a show that was saved.
  std::printf("action %d\n", index);
  return 0;
}

int ShowRemoveAction(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "remove-action", &s, &c)) return 1;
  int64_t index = 0;
  if (c.rest.size() != 2 || !ParseInt(c.rest[1], &index)) return Fail("show remove-action: usage: SHOW.tsh INDEX");
  if (!OpenShow(s, c.rest[0], "remove-action")) return 1;
  // Possible only once the show is open, as the count comes from it. The test is made on the
  // 64-bit value: cast first, 4294967296 would become 0 and remove the first action.
  if (index < 0 || index >= s.show->Actions().Count()) return FailCode("show remove-action: index", E_INVALIDARG);
  s.show->Actions().RemoveAt(static_cast<int32_t>(index));
  s.show->RecalculateTimes(0, -1);
  s.show->SetModified();
  HRESULT hr = s.show->Save();
  return hr ? FailCode("show remove-action: save", hr) : 0;
}

int ShowSave(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "save", &s, &c)) return 1;
  if (c.rest.empty() || c.rest.size() > 2) return Fail("show save: usage: show save SHOW [NEW.tsh|NEW.xml]");
  if (!OpenShow(s, c.rest[0], "save")) return 1;
  HRESULT hr = 0;
  // With a second word the show goes to that file; without one, Save gets no target.
  if (c.rest.size() == 2) {
    const std::u16string target = W(c.rest[1]);
    hr = s.show->Save(&target);
  } else {
    hr = s.show->Save();
  }
  return hr ? FailCode("show save", hr) : 0;
}

// Turns line breaks into spaces so that each item keeps to one output line. Going byte by byte is
// fine in UTF-8, where these two codes never occur inside a longer character.
std::string Narrow(const std::u16string& text) {
  std::string out = Utf16ToUtf8(text);
  for (char& ch : out) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return out;
}

// Prints the times as they stand after Open, while ShowTiming recalculates them first.
int ShowDump(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "dump", &s, &c)) return 1;
  if (c.rest.size() != 1) return Fail("show dump: usage: show dump SHOW");
  if (!OpenShow(s, c.rest[0], "dump")) return 1;
  CQBActions& actions = s.show->Actions();
  for (int32_t i = 0; i < actions.Count(); ++i) {
    CQBAction* a = actions.GetAction(i);
    // An action may have no effect; its line then shows fxid 0 and no entries follow.
    CQBEffect* e = a->Effect();
    std::printf("action %d offset %s track %d fxid %d start %lld end %lld\n", i, Num(a->GetActOffset()).c_str(),
                a->Track(), e ? e->FXId() : 0, static_cast<long long>(a->StartTime()),
                static_cast<long long>(a->EndTime()));
    if (!e) continue;
    for (size_t k = 0; k < e->EntryCount(); ++k) {
      QBEffectSet* entry = e->Entry(k);
      CQBContent* content = entry->MainContent();
      // An entry without main content prints type 0 and an empty path. The temporary string behind
      // c_str() lives until printf returns.
      std::printf("  entry layer %d slot %d content %d path %s\n", entry->Layer(), entry->Slot(),
                  content ? content->ContentType() : 0, content ? Narrow(content->GetFullPath()).c_str() : "");
      if (CQBContent* sound = entry->SoundEffect()) {
        std::printf("  sound content %d path %s\n", sound->ContentType(), Narrow(sound->GetFullPath()).c_str());
      }
    }
  }
  return 0;
}

int ShowTiming(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "timing", &s, &c)) return 1;
  if (c.rest.size() != 1) return Fail("show timing: usage: show timing SHOW");
  if (!OpenShow(s, c.rest[0], "timing")) return 1;
  // Changes the times in memory only; this command does not save.
  s.show->RecalculateTimes(0, -1);
  CQBActions& actions = s.show->Actions();
  for (int32_t i = 0; i < actions.Count(); ++i) {
    CQBAction* a = actions.GetAction(i);
    std::printf("action %d start %lld end %lld\n", i, static_cast<long long>(a->StartTime()),
                static_cast<long long>(a->EndTime()));
  }
  std::printf("length %lld\n", static_cast<long long>(s.show->GetLength()));
  return 0;
}

int ShowKeywords(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "keywords", &s, &c)) return 1;
  if (c.rest.size() != 1) return Fail("show keywords: usage: show keywords SHOW");
  if (!OpenShow(s, c.rest[0], "keywords")) return 1;
  std::printf("%s\n", Narrow(s.show->CollectKeywords()).c_str());
  return 0;
}

int ShowPublishPrep(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "publish-prep", &s, &c)) return 1;
  if (c.rest.size() != 1) return Fail("show publish-prep: usage: show publish-prep SHOW");
  if (!OpenShow(s, c.rest[0], "publish-prep")) return 1;
  s.show->RecalculateTimes(0, -1);
  // Kept aside rather than checked: the show is saved whatever the preparation answered, and its
  // code is printed only if that save succeeds.
  const HRESULT result = s.show->PrepareForPublishing();
  HRESULT hr = s.show->Save();
  if (hr) return FailCode("show publish-prep: save", hr);
  std::printf("result %s\n", Hex(result).c_str());
  return 0;
}

int ShowEffectProgress(const Args& args) {
  Session s;
  Common c;
  if (!Start(args, "effect-progress", &s, &c)) return 1;
  if (c.rest.size() < 2) return Fail("show effect-progress: usage: show effect-progress FILE FRAME...");
  // Stands alone, outside the session's show. It is declared after the session, so it is destroyed
  // while its host still exists.
  CQBEffect effect(&s.host);
  HRESULT hr = effect.LoadFromFile(W(c.rest[0]));
  if (hr) return FailCode("show effect-progress: " + c.rest[0], hr);
  for (size_t i = 1; i < c.rest.size(); ++i) {
    int64_t frame = 0;
    if (!ParseInt(c.rest[i], &frame)) return Fail("show effect-progress: bad frame " + c.rest[i]);
    // Progress and EasedProgress are read for the position set here, so this comes first for each
    // frame. A word that is no number stops the loop after the earlier frames were printed.
    effect.PositionAt(frame);
    std::printf("frame %lld progress %s eased %s\n", static_cast<long long>(frame), Num(effect.Progress()).c_str(),
                Num(effect.EasedProgress()).c_str());
  }
  return 0;
}

// Each text repeats the usage message of its function and needs the same change when the options
// change.
PLV_COMMAND("show effect-progress", "FILE FRAME...", ShowEffectProgress);
PLV_COMMAND("show new", "OUT.tsh [--script TEXT] [--scroll-speed N]", ShowNew);
PLV_COMMAND("show add-action",
            "SHOW.tsh --effect FILE --at OFFSET [--content TYPE:PATH] [--sound PATH] [--link COMMAND:TEXT] "
            "[--marker NAME] [--track N]",
            ShowAddAction);
PLV_COMMAND("show remove-action", "SHOW.tsh INDEX", ShowRemoveAction);
PLV_COMMAND("show save", "SHOW [NEW.tsh|NEW.xml]", ShowSave);
PLV_COMMAND("show dump", "SHOW", ShowDump);
PLV_COMMAND("show timing", "SHOW", ShowTiming);
PLV_COMMAND("show keywords", "SHOW", ShowKeywords);
PLV_COMMAND("show publish-prep", "SHOW", ShowPublishPrep);

}  // namespace
}  // namespace plvtool
