// The steps of `plvtool title compose`, shared with the title document
// commands: the page options, the steps on an editor and the description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/plvtool/Command.h"

class CGEditor;

namespace plvtool {

struct ComposeOptions {
  int32_t width = 0, height = 0;
  double aspect = 1, pixelAspect = 1;
  int32_t type = 0;
  bool items = false;
  size_t firstStep = 0;
};

// W H [--aspect A] [--pixel-aspect P] [--type still|roll|crawl] [--items] from args[from].
ComposeOptions ParseComposeOptions(const Args& args, size_t from, bool* ok);
// The steps from args[from] on; 0, or the failure's exit status.
int RunComposeSteps(CGEditor* editor, const Args& args, size_t from, bool* items);
bool Step(CGEditor* editor, const std::string& name, const std::string& value);
// Laid out, content marks refreshed, laid out again, view 0 rendered.
void LayoutComposed(CGEditor* editor);
// The page, its layers, the lines (and with items every render item) and the caret.
void Describe(CGEditor* editor, bool items);
bool Numbers(const std::string& s, size_t count, double* out, size_t* got = nullptr);
// Six decimals, never "-0.000000".
std::string F(double v);

}  // namespace plvtool
