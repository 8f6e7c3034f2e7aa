// plvtool show edit / track / snap: the show editor's operations on a show
// file through the headless host, each edit step in its transaction on the
// undo manager.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"
#include "studio/core/Undo.h"
#include "studio/show/Action.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/EditOperations.h"
#include "studio/show/Editor.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/ShowResults.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/ProgramFolder.h"
#include "tools/plvtool/QuietStdout.h"

namespace plvtool {
namespace {

// Runs show editor operations from the command line, with no window. Each command lets Prepare
// build one EditSession (host, show, editor host, editor) and sort the options from the plain
// words, which stay in the session's word list. The edit command opens the show, feeds its steps
// one by one to RunStep and saves at the end. The track and snap commands load the dragged file,
// ask the editor one question, print the answer and save nothing; only snap opens a show for it.
std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

// The whole text must be a number: "12" passes, while "12x" fails because parsing stops at the x,
// before the end. Empty text, leading blanks, a plus sign and values beyond 64 bits fail too.
// After a failure *out may still have changed ("12x" leaves 12), so callers must go by the result.
bool ParseInt(const std::string& text, int64_t* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// from_chars also accepts "inf" and "nan", so the isfinite test is what keeps them out of offsets
// and settings.
bool ParseFloat(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

// The program's folder is the application folder (the default effects live there).
class EditShowHost : public HeadlessShowHost {
 public:
  EditShowHost() {
    SetApplicationFolder(ProgramFolder());
  }
  // The settings are read from the fields at each call, so a --setting parsed after the show was
  // constructed still takes effect.
  float PauseSetting() override { return pause; }
  double ShowFrameRate() override { return framerate; }
  float DefaultStillLength() override { return stillLength; }
  // The show is constructed with this host before the host learns of the show, so a call in
  // between gets an empty folder instead of following a null pointer.
  std::u16string ShowFilesFolder() override { return show ? show->GetFilesFolder() : std::u16string(); }
  void RecalculateTimes() override {}

  // Not owned: EditSession holds the show and Prepare sets this pointer.
  CQBShow* show = nullptr;
  float pause = 2.0f;
  double framerate = 30.0;
  float stillLength = 0.0333f;  // the application's "DefaultStillLength"
};

// The order of the members matters. Each object is constructed with pointers to earlier ones, and
// C++ destroys members in reverse, so the editor goes first and the host last.
struct EditSession {
  EditShowHost host;
  std::unique_ptr<CQBShow> show;
  std::unique_ptr<HeadlessEditorHost> editorHost;
  std::unique_ptr<CQBEditor> editor;
  Args rest;
  int64_t dropKind = 0;
  bool hasDropKind = false;
};

// Reads "--setting NAME VALUE" and "--drop-kind K"; the other words stay in `rest`.
bool Prepare(const Args& args, const char* command, EditSession* s) {
  RegisterShowPropertyNames();
  RegisterContentKinds();
  s->show = std::make_unique<CQBShow>(&s->host);
  s->host.show = s->show.get();
  s->editorHost = std::make_unique<HeadlessEditorHost>(&s->host, s->show.get());
  s->editor = std::make_unique<CQBEditor>(s->editorHost.get());
  HeadlessEditorHost& e = *s->editorHost;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--setting") {
      // The comma operator drops the int that Fail returns and makes the function return false.
      // NAME and VALUE must both exist: with three words, --setting is accepted only as the first.
      if (i + 2 >= args.size()) return Fail(std::string("show ") + command + ": --setting needs NAME VALUE"), false;
      const std::string& name = args[i + 1];
      const std::string& value = args[i + 2];
      double number = 0;
      // Parsed before the name is looked at, because only DefaultEffect takes free text. An
      // unknown name with a value that is no number is therefore reported as a bad value, not as
      // an unknown setting.
      const bool numeric = ParseFloat(value, &number);
      if (name == "DefaultEffect") {
        e.defaultEffect = W(value);
      } else if (!numeric) {
        return Fail(std::string("show ") + command + ": bad value for " + name), false;
      } else if (name == "Snap") {
        // The switches take any number, and everything except zero turns them on, 0.5 included.
        e.snap = number != 0;
      } else if (name == "SnapDistance") {
        e.snapDistance = static_cast<float>(number);
      } else if (name == "Ripple") {
        e.ripple = number != 0;
      } else if (name == "ShowAdvActionWnd") {
        e.showAdvActionWnd = number != 0;
      } else if (name == "Pause") {
        s->host.pause = static_cast<float>(number);
      } else if (name == "Framerate") {
        s->host.framerate = number;
      } else if (name == "DefaultStillLength") {
        if (number < 0 || number > 86400) return Fail(std::string("show ") + command + ": bad value for " + name), false;
        s->host.stillLength = static_cast<float>(number);
      } else {
        return Fail(std::string("show ") + command + ": unknown setting " + name), false;
      }
      // Skips NAME and VALUE; the loop's own increment passes the option word.
      i += 2;
    } else if (a == "--drop-kind") {
      if (i + 1 >= args.size() || !ParseInt(args[i + 1], &s->dropKind)) {
        return Fail(std::string("show ") + command + ": bad --drop-kind"), false;
      }
      s->hasDropKind = true;
      ++i;
    } else {
      // Unknown options are kept too. ShowSnap relies on this to find --track, --drag and --moving
      // here, while ShowEdit treats such a word as a step, which RunStep refuses.
      s->rest.push_back(a);
    }
  }
  return true;
}

bool Open(EditSession& s, const std::string& path, const char* command) {
  HRESULT hr = s.show->Open(W(path));
  // Any nonzero result counts as failure here, even a positive one that FAILED would let through.
  if (hr) {
    Fail(std::string("show ") + command + ": " + path + ": " + Hex(hr));
    return false;
  }
  // The host's RecalculateTimes does nothing, so the times are worked out here by a direct call on
  // the show before a step or a query uses them.
  s.show->RecalculateTimes(0, -1);
  return true;
}

// "WORD" up to the first ':' and the rest.
bool SplitWord(const std::string& step, std::string* word, std::string* rest) {
  // Splitting at the first colon keeps later ones in the rest: "drop:3:C:\a.png" gives "drop" and
  // "3:C:\a.png", and a second split of that rest gives the index and the path. Without a colon
  // the whole step becomes the word.
  const size_t colon = step.find(':');
  *word = step.substr(0, colon);
  *rest = colon == std::string::npos ? std::string() : step.substr(colon + 1);
  return colon != std::string::npos;
}

// The index is checked against the action list as it is now, so in a run of steps it refers to the
// list the earlier steps left. Empty text, a non-number or an index out of range gives null, which
// callers must test.
CQBAction* ActionAt(EditSession& s, const std::string& text) {
  int64_t index = -1;
  if (!ParseInt(text, &index) || index < 0 || index >= s.show->Actions().Count()) return nullptr;
  return s.show->Actions().GetAction(static_cast<int32_t>(index));
}

// "X@OFFSET" split at the last '@'.
bool SplitAt(const std::string& text, std::string* head, double* offset, std::string* tail) {
  const size_t at = text.rfind('@');
  if (at == std::string::npos) return false;
  *head = text.substr(0, at);
  std::string number = text.substr(at + 1);
  tail->clear();
  // The colon is searched only behind the '@', so a drive letter in the head is not mistaken for a
  // track.
  if (const size_t colon = number.find(':'); colon != std::string::npos) {
    *tail = number.substr(colon + 1);
    number = number.substr(0, colon);
  }
  return ParseFloat(number, offset);
}

// Returns E_INVALIDARG for a step it can't read and otherwise the operation's own result. Steps
// without arguments are compared as a whole, so "undo:1" is not an undo and falls through to the
// last return.
HRESULT RunStep(EditSession& s, QBEditOperations& ops, const std::string& step) {
  std::string word, rest;
  SplitWord(step, &word, &rest);
  UndoRedoable* undo = s.editorHost->UndoManager();
  if (step == "undo") {
    // With nothing to undo the step is reported as failed and the manager is left alone.
    if (!undo->CanUndo()) return E_FAIL;
    undo->Undo();
    return 0;
  }
  if (step == "redo") {
    if (!undo->CanRedo()) return E_FAIL;
    undo->Redo();
    return 0;
  }
  if (step == "clear-all") return ops.ClearAll();
  if (step == "links-all") return ops.LinksForAll();
  if (step == "unlinks-all") return ops.DeleteAllLinks();
  std::string head, tail;
  double offset = 0;
  if (word == "add") {
    if (!SplitAt(rest, &head, &offset, &tail) || head.empty()) return E_INVALIDARG;
    int64_t track = -1;
    // Without a track, -1 is passed on, and -1 may also be written out. "add:a.png@2:65" is
    // refused because 64 is the highest track taken.
    if (!tail.empty() && (!ParseInt(tail, &track) || track < -1 || track > 64)) return E_INVALIDARG;
    return ops.DropFile(W(head), static_cast<float>(offset), static_cast<int32_t>(track), nullptr);
  }
  if (word == "ole") {
    int64_t code = 0;
    if (!SplitAt(rest, &head, &offset, &tail) || !tail.empty() || !ParseInt(head, &code) || code < 0 || code > 64) {
      return E_INVALIDARG;
    }
    return ops.AddMediaAction(static_cast<int32_t>(code), static_cast<float>(offset), 0);
  }
  if (word == "paste" || word == "move") {
    if (!SplitAt(rest, &head, &offset, &tail) || !tail.empty()) return E_INVALIDARG;
    CQBAction* action = ActionAt(s, head);
    if (!action) return E_INVALIDARG;
    if (word == "paste") return ops.PasteAction(action, static_cast<float>(offset));
    // MoveStep has to run between BeginMove and EndMove. Its result is kept aside so that EndMove
    // also runs after a failed step and the move is not left open.
    ops.BeginMove(action);
    const HRESULT hr = ops.MoveStep(action, static_cast<float>(offset));
    ops.EndMove();
    return hr;
  }
  if (word == "drop") {
    std::string index, file;
    if (!SplitWord(rest, &index, &file) || file.empty()) return E_INVALIDARG;
    CQBAction* action = ActionAt(s, index);
    if (!action) return E_INVALIDARG;
    // The file takes its offset from the addressed action, which is also passed as the target; the
    // step has no offset or track of its own.
    return ops.DropFile(W(file), action->GetActOffset(), -1, action);
  }
  // Looked up before the word is checked. This does no harm for an unknown word, since a null
  // action only matters inside the branch below.
  CQBAction* action = ActionAt(s, rest);
  if (word == "delete" || word == "clear-sound" || word == "clear-link") {
    if (!action) return E_INVALIDARG;
    if (word == "delete") return ops.DeleteAction(action);
    if (word == "clear-sound") return ops.ClearSound(action);
    return ops.ClearLink(action);
  }
  return E_INVALIDARG;
}

// A failed step doesn't end the run: its line shows the error, the following steps still run and
// the show is saved. Once the show is open, the return value depends on the save alone.
int ShowEdit(const Args& args) {
  EditSession s;
  if (!Prepare(args, "edit", &s)) return 1;
  if (s.rest.size() < 2) return Fail("show edit: usage: show edit SHOW.tsh STEP... [--setting NAME VALUE]");
  // Collected here and printed after the quiet scope, because stdout is silenced while the steps
  // run.
  std::string lines;
  HRESULT saved = 0;
  {
    // Splines built while the show opens print their compiler's lines.
    QuietStdout quiet;
    if (!Open(s, s.rest[0], "edit")) return 1;
    // Reset after opening and before the first step, so the steps start on a fresh undo manager.
    // Destroy follows the save, while the show still exists.
    TAVISHUTILS::UndoRedoMgr::Get()->Reset();
    QBEditOperations ops(s.editor.get());
    // Word 0 is the show file, so k is also the step number printed, starting at 1.
    for (size_t k = 1; k < s.rest.size(); ++k) {
      const HRESULT hr = RunStep(s, ops, s.rest[k]);
      lines += "step " + std::to_string(k) + (hr >= 0 ? std::string(" ok") : " error " + Hex(hr)) + " actions " +
               std::to_string(s.show->Actions().Count()) + " state " + std::to_string(s.show->State()) + "\n";
    }
    saved = s.show->Save();
    TAVISHUTILS::UndoRedoMgr::Destroy();
  }
  std::fputs(lines.c_str(), stdout);
  if (saved) {
    const char* text = ShowSaveResultText(saved);
    return Fail("show edit: save: " + Hex(saved) + (text ? std::string(" (") + text + ")" : std::string()));
  }
  return 0;
}

// The content or effect a drag of PATH loads (owned here).
struct Dragged {
  // The editor host gets only plain pointers to these objects. The struct must therefore live
  // until the editor has answered, which is why callers declare it outside the quiet scope.
  std::unique_ptr<CQBContent> content;
  std::unique_ptr<CQBEffect> effect;
};

// Returns 0 in every case. A file that can't be loaded as an effect shows up as a null dragEffect,
// and a type without content as a null dragContent.
HRESULT LoadDragged(EditSession& s, int32_t type, const std::string& path, Dragged* out) {
  const std::u16string file = W(path);
  if (type == 9 || type == 16) {
    out->effect = std::make_unique<CQBEffect>(&s.host);
    HRESULT hr = type == 9 ? out->effect->LoadFromFile(file) : out->effect->LoadFromXml(file);
    if (FAILED(hr)) out->effect.reset();
    s.editorHost->dragEffect = out->effect.get();
    return 0;
  }
  CQBContent* made = nullptr;
  if (ContentFactory::Serves(type) && !contenttype::IsOle(type)) {
    ContentFactory::CreateContent(&s.host, nullptr, type, &made);
    if (made) made->SetPath(&file, false);
  }
  out->content.reset(made);
  s.editorHost->dragContent = made;
  return 0;
}

// No show file is opened: the editor answers for the newly constructed show in the session.
int ShowTrack(const Args& args) {
  EditSession s;
  if (!Prepare(args, "track", &s)) return 1;
  int64_t type = 0;
  if (s.rest.size() != 2 || !ParseInt(s.rest[0], &type) || type < 0 || type > 64) {
    return Fail("show track: usage: show track TYPE PATH [--drop-kind K]");
  }
  Dragged dragged;
  {
    QuietStdout quiet;
    LoadDragged(s, static_cast<int32_t>(type), s.rest[1], &dragged);
  }
  int32_t track = -1, tab = -1;
  const HRESULT hr = s.editor->GetTrackForContentType(static_cast<int32_t>(type), W(s.rest[1]),
                                                      static_cast<int32_t>(s.dropKind), &track, &tab);
  // The failed result is itself the answer, so it goes to stdout in place of the track line, with
  // exit code 1.
  if (FAILED(hr)) {
    std::printf("%s\n", Hex(hr).c_str());
    return 1;
  }
  std::printf("track %d tab %d\n", track, tab);
  return 0;
}

int ShowSnap(const Args& args) {
  EditSession s;
  if (!Prepare(args, "snap", &s)) return 1;
  Args& rest = s.rest;
  std::string trackText, drag, moving;
  bool hasTrack = false, hasDrag = false, hasMoving = false;
  // Takes out each option with its value and leaves i in place, since the next word moves into
  // that position. "a.tsh 500 --track 2" shrinks to two words. An option standing last has no
  // value, stays in the list and makes the count test below fail.
  for (size_t i = 0; i + 1 < rest.size();) {
    std::string* value = nullptr;
    if (rest[i] == "--track") {
      value = &trackText;
      hasTrack = true;
    } else if (rest[i] == "--drag") {
      value = &drag;
      hasDrag = true;
    } else if (rest[i] == "--moving") {
      value = &moving;
      hasMoving = true;
    }
    if (!value) {
      ++i;
      continue;
    }
    *value = rest[i + 1];
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  int64_t time = 0, track = 0;
  // Equal flags mean that both or neither of --drag and --moving were given; exactly one is
  // required.
  if (rest.size() != 2 || !ParseInt(rest[1], &time) || !hasTrack || !ParseInt(trackText, &track) ||
      hasDrag == hasMoving) {
    return Fail("show snap: usage: show snap SHOW.tsh TIME --track T [--drop-kind K] (--drag TYPE:PATH | --moving INDEX)");
  }
  int64_t dragType = 0;
  const size_t colon = drag.find(':');
  // Only the first colon separates, so a path after TYPE may contain a drive letter.
  if (hasDrag && (colon == std::string::npos || !ParseInt(drag.substr(0, colon), &dragType))) {
    return Fail("show snap: --drag takes TYPE:PATH");
  }
  Dragged dragged;
  {
    // Splines built while the show opens print their compiler's lines.
    QuietStdout quiet;
    if (!Open(s, rest[0], "snap")) return 1;
    if (hasDrag) LoadDragged(s, static_cast<int32_t>(dragType), drag.substr(colon + 1), &dragged);
  }
  CQBAction* movingAction = nullptr;
  if (hasMoving) {
    // The index can be resolved only now, because the action list is filled by opening the show.
    movingAction = ActionAt(s, moving);
    if (!movingAction) return Fail("show snap: no action " + moving);
  }
  int32_t mode = 0;
  CQBAction* target = nullptr;
  const int64_t snapped = s.editor->SnapToActions(time, static_cast<int32_t>(track), static_cast<int32_t>(s.dropKind),
                                                  &mode, &target, movingAction);
  // Target is the index of the action snapped to, or -1 when the editor names none.
  std::printf("time %lld mode %d target %d\n", static_cast<long long>(snapped), mode,
              target ? s.show->Actions().IndexOf(target) : -1);
  return 0;
}

// This text repeats the step forms that RunStep parses, so a new step needs a change in both
// places.
PLV_COMMAND("show edit",
            "SHOW.tsh STEP... [--setting NAME VALUE]   (STEP: add:FILE@OFFSET[:TRACK] ole:CODE@OFFSET "
            "paste:INDEX@OFFSET drop:INDEX:FILE delete:INDEX clear-all move:INDEX@OFFSET clear-sound:INDEX "
            "clear-link:INDEX links-all unlinks-all undo redo)",
            ShowEdit);
PLV_COMMAND("show track", "TYPE PATH [--drop-kind K]", ShowTrack);
PLV_COMMAND("show snap", "SHOW.tsh TIME --track T [--drop-kind K] (--drag TYPE:PATH | --moving INDEX)", ShowSnap);

}  // namespace
}  // namespace plvtool
