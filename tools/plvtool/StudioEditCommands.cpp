// plvtool studio edit: a show opened through the headless studio's
// controller, then edited step by step through the controller's drop, copy,
// delete, move, clear and time-marker operations, with undo and redo.
//   studio edit SHOW.tsh STEP...
// Steps (one argument each): drop FILE@OFFSET, drop-on I FILE, copy I OFFSET,
// delete I, move I OFFSET [ripple], clear, markers add|clear|delete, undo,
// redo, list, save.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "studio/core/Undo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "studio/show/ShowResults.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/QuietStdout.h"

namespace plvtool {
namespace {

constexpr const char* kUsage =
    "SHOW.tsh STEP...   (STEP: \"drop FILE@OFFSET\" \"drop-on I FILE\" \"copy I OFFSET\" \"delete I\" "
    "\"move I OFFSET [ripple]\" clear \"markers add|clear|delete\" undo redo list save)";

// Splits at spaces, and runs of them yield no empty words: "copy  1 2.5" gives three words. A
// blank step gives none, which Run refuses.
std::vector<std::string> Words(const std::string& step) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < step.size()) {
    while (i < step.size() && step[i] == ' ') ++i;
    if (i >= step.size()) break;
    const size_t end = step.find(' ', i);
    out.push_back(step.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? step.size() : end;
  }
  return out;
}

// The text after the first `count` words (file names may hold spaces).
std::string After(const std::string& step, size_t count) {
  size_t i = 0;
  for (size_t k = 0; k < count; ++k) {
    while (i < step.size() && step[i] == ' ') ++i;
    while (i < step.size() && step[i] != ' ') ++i;
  }
  while (i < step.size() && step[i] == ' ') ++i;
  // Everything left is returned, inner spaces included: After("drop-on 2 my file.jpg", 2) is "my
  // file.jpg". If the words run out, i equals the size and the result is empty.
  return step.substr(i);
}

// Falls back to the path as given when it cannot be made absolute.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

void PrintList(CQBShow* show) {
  CQBActions& list = show->Actions();
  for (int32_t i = 0; i < list.Count(); ++i) {
    CQBAction* a = list.GetAction(i);
    CQBEffect* effect = a->Effect();
    CQBContent* content = a->MainContent();
    std::printf("action %d offset %g fxid %d type %d file %s\n", i, static_cast<double>(a->GetActOffset()),
                effect ? effect->FXId() : -1, content ? content->ContentType() : 0,
                content ? Utf16ToUtf8(content->GetFullPath()).c_str() : "");
  }
  std::printf("length %" PRId64 "\n", show->GetTotalLength());
}

// Turns one step's text into one controller call and returns its HRESULT. The controller is
// borrowed and must outlive this object.
class Editing {
 public:
  explicit Editing(CQBTavCtrl* c) : c_(c) {}

  // Verbs that name no action are matched first, and the rest share the index lookup further down.
  // The word count is part of each match, so "undo 2" is no undo and ends as E_INVALIDARG.
  HRESULT Run(const std::string& step) {
    const std::vector<std::string> w = Words(step);
    if (w.empty()) return E_INVALIDARG;
    // Fetched anew for every step, so no pointer is kept across edits.
    CQBShow* show = c_->Show();
    UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
    const std::string& verb = w[0];
    if (verb == "list" && w.size() == 1) {
      std::fflush(stdout);
      PrintList(show);
      return 0;
    }
    if (verb == "save" && w.size() == 1) return show->Save();
    if (verb == "undo" && w.size() == 1) {
      // Undo with nothing to undo is an error of the step, not a silent success; redo works the
      // same way.
      if (!undo->CanUndo()) return E_FAIL;
      undo->Undo();
      return 0;
    }
    if (verb == "redo" && w.size() == 1) {
      if (!undo->CanRedo()) return E_FAIL;
      undo->Redo();
      return 0;
    }
    if (verb == "clear" && w.size() == 1) return c_->ClearAllItems();
    if (verb == "markers" && w.size() == 2) {
      if (w[1] == "add") return c_->AddAllTimeMarkers();
      if (w[1] == "clear") return c_->ClearTimeMarkerFlags();
      if (w[1] == "delete") return c_->DeleteAllTimeMarkers();
      return E_INVALIDARG;
    }
    if (verb == "drop" && w.size() >= 2) {
      const std::string item = After(step, 1);
      const size_t at = item.rfind('@');
      double offset = 0;
      // As the name may hold both spaces and '@', the offset is what follows the last '@': "drop
      // my@pic 1.jpg@3" places "my@pic 1.jpg" at 3.
      if (at == std::string::npos || at == 0 || !ParseF64(item.substr(at + 1), &offset)) return E_INVALIDARG;
      // Starts as null because no existing action is meant; drop-on passes its target through the
      // same parameter.
      CQBAction* made = nullptr;
      return c_->AddFileAtPosition(W(Absolute(item.substr(0, at))).c_str(), &made, 0, static_cast<float>(offset), 1,
                                   -1);
    }
    // From here on the second word must be the index of an existing action.
    if (w.size() < 2) return E_INVALIDARG;
    CQBAction* action = ActionAt(show, w[1]);
    if (!action) return E_INVALIDARG;
    if (verb == "drop-on" && w.size() >= 3) {
      CQBAction* target = action;
      // The file is dropped at the target's own offset, so the step needs no time of its own.
      return c_->AddFileAtPosition(W(Absolute(After(step, 2))).c_str(), &target, 0, action->GetActOffset(), 1, -1);
    }
    if (verb == "delete" && w.size() == 2) return c_->DeleteAction(action);
    double offset = 0;
    // Copy and move both need an offset as third word; any other verb that gets this far is
    // refused here or at the end.
    if (w.size() < 3 || !ParseF64(w[2], &offset)) return E_INVALIDARG;
    const float x = static_cast<float>(offset);
    if (verb == "copy" && w.size() == 3) return c_->CopyAction(action, 0, x, 0);
    if (verb == "move" && (w.size() == 3 || (w.size() == 4 && w[3] == "ripple"))) {
      // A drag: grabbed where it stands, dragged to the offset, dropped there.
      const bool ripple = w.size() == 4;
      // The setting is switched on for this one drag and off again after it, so a later plain move
      // does not ripple.
      SetRipple(ripple);
      HRESULT hr = c_->BeginMoveAction(action, action->GetActOffset());
      if (hr == 0) hr = c_->MoveAction(action, x, ripple);
      // Called even if an earlier call failed, so that a drag that has begun is also ended. The
      // first failure is the one returned.
      const HRESULT end = c_->EndMoveAction(action, x);
      SetRipple(false);
      return hr ? hr : end;
    }
    return E_INVALIDARG;
  }

 private:
  static CQBAction* ActionAt(CQBShow* show, const std::string& text) {
    int64_t index = -1;
    // The range is checked on the 64-bit value, before the cast, so a huge index cannot wrap round
    // to a valid one.
    if (!ParseI64(text, &index) || index < 0 || index >= show->Actions().Count()) return nullptr;
    return show->Actions().GetAction(static_cast<int32_t>(index));
  }
  void SetRipple(bool on) {
    // Without a timeline group there is nothing to set and the call does nothing.
    if (IQBPropertySet* timeline = c_->Group(CQBTavCtrl::kTimeline)) psetf(timeline, "Ripple%i", on ? 1 : 0);
  }

  CQBTavCtrl* c_;
};

// The application's default effect for new actions, as the program's settings give it.
void SetDefaultEffect(IQBPropertySet* root) {
  SetGroupInt(root, "Application", "ContentType", 1);
  IQBPropertySet* app = nullptr;
  int32_t type = 0;
  // Goes in as the size of the buffer, here one pointer, which receives the Application group.
  uint32_t length = sizeof(app);
  if (FAILED(root->GetProp(&type, 0, AtomFromName("Application"), &app, &length)) || !app) return;
  psetf(app, "DefaultEffect%S", u"\\Effects\\Dissolve.tfx");
  // Gives back the reference that GetProp handed out.
  app->Release();
}

// Opens the show, then runs the steps in order. A failed step is reported and the next one still
// runs; the exit code is 1 if any failed.
int StudioEdit(const Args& args) {
  if (args.size() < 2) return Fail(std::string("studio edit: usage: studio edit ") + kUsage);
  IQBPropertySet* settings = NewSettings();
  // Matches the state SetRipple leaves behind, so all steps start from ripple off.
  SetGroupInt(settings, "Timeline", "Ripple", 0);
  SetDefaultEffect(settings);
  Studio studio;
  // The controller takes the settings' reference.
  HRESULT hr = studio.Start(false, 0, settings);
  if (hr == 0) hr = studio.controller->OpenShow(W(Absolute(args[0])));
  if (hr != 0 || !studio.controller->Show()) {
    PrintMessages(*studio.dialogs);
    return Fail("studio edit: " + args[0] + ": " + Hex(hr));
  }
  {
    // The times as the controller takes them (its look-ahead), as every edit recalculates them.
    QuietStdout quiet;
    studio.controller->Show()->RecalculateTimes(0, -1);
  }
  // Empties the history after opening, so undo steps reach back to the opened show and no further.
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  Editing editing(studio.controller);
  int failed = 0;
  for (size_t k = 1; k < args.size(); ++k) {
    HRESULT result = 0;
    {
      // Splines built by an edit print their compiler's lines; a list prints past it.
      QuietStdout quiet;
      // A list must not run while stdout is muted, or its lines would be lost; it runs after this
      // block has ended.
      if (args[k] != "list") result = editing.Run(args[k]);
    }
    if (args[k] == "list") result = editing.Run(args[k]);
    // Only negative results are failures; a positive success code such as S_FALSE passes without a
    // line.
    if (result < 0) {
      const char* text = ShowSaveResultText(result);
      // Since args[0] is the show, k numbers the steps from 1: in "a.tsh undo list" the undo is
      // step 1.
      std::printf("step %zu error 0x%08X%s%s\n", k, static_cast<uint32_t>(result), text ? ": " : "", text ? text : "");
      failed = 1;
    }
  }
  std::fflush(stdout);
  PrintMessages(*studio.dialogs);
  return failed;
}

PLV_COMMAND("studio edit", kUsage, StudioEdit);

}  // namespace
}  // namespace plvtool
