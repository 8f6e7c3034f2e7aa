// What the prompter commands share: reading a script, the drawing options,
// the teleprompter window with its tiles over show-model actions, and a
// controller that records the window's calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "studio/control/Controller.h"
#include "studio/prompter/TeleprompterWindow.h"
#include "studio/show/Action.h"
#include "studio/show/ShowHost.h"
#include "tools/plvtool/Command.h"

namespace plvtool::prompter {

bool ParseInt(const std::string& text, int64_t* out);
bool ParseNumber(const std::string& text, double* out);
std::string Num(double v);
// Text as a quoted form's inside: \" \\ \n \t, other codes outside ASCII as \uXXXX.
std::string Escape(std::u16string_view text);

struct Script {
  std::u16string text;
  std::u16string face = u"Arial";
  int32_t height = 22;
  uint32_t flags = 0;
  int32_t speed = 10;
};
bool ReadScript(const std::string& path, Script* out, std::string* error);
// FACE:HEIGHT[:FLAGS]
bool ParseFont(const std::string& font, Script* out);

// The options every drawing command takes.
struct RenderOptions {
  std::string script;
  Script text;
  double at = 0;
  double from = 0;
  int width = 640, height = 480;
  int fullWidth = 0, fullHeight = 0;
  int64_t speed = -1;
  int64_t selectFrom = -1, selectTo = -1;
  bool reverse = false;
  std::vector<std::string> actions;
  std::string font;
  std::vector<std::string> rest;
};
bool ParseRender(const Args& args, RenderOptions* o, std::string* error);

class RecordingController;

// The teleprompter window of the requested client size, its device made,
// one tile per --action.
struct Stage {
  HeadlessShowHost showHost;
  HWND host = nullptr;  // the teleprompter's parent window
  std::unique_ptr<RecordingController> controller;
  std::vector<std::unique_ptr<CQBAction>> actions;
  std::unique_ptr<Quelbrook::CQBTPDirWnd> prompter;
  Stage();
  ~Stage();
  // The --action index of a show action, -1 for none.
  int32_t IndexOf(const CQBAction* action) const;
};

// A plain top-level window of that size (the teleprompter's parent).
HWND MakeHostWindow(int width, int height);
// Dispatches (and translates) every message waiting for the thread.
void Pump();
bool SetUp(const RenderOptions& o, Stage* s, std::string* error);
void PrintFrame(Quelbrook::CD3DTeleprompter& p);
// The recording controller's show set, with a reference.
IQBPropertySet* ShowSetOf(Stage& s);
// The controller prints "hook SLOT Name ARGS" lines from now on.
void RecordHooks(Stage* s, bool on);

}  // namespace plvtool::prompter
