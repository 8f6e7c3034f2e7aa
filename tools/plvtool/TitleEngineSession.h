// The title engine of a headless command, opened as the studio opens it at
// start-up (the adapter at 640 x 480) and closed when the session ends, so
// the show's title pages render through it.
//
// Lifecycle: one on the stack around the command's show work; it closes
// only the engine it opened.
#pragma once

#include "studio/app/AppEnvironment.h"

namespace plvtool {

class TitleEngineSession {
 public:
  TitleEngineSession() : opened_(OpenTitleEngine() >= 0) {}
  ~TitleEngineSession() {
    if (opened_) CloseTitleEngine();
  }
  TitleEngineSession(const TitleEngineSession&) = delete;
  TitleEngineSession& operator=(const TitleEngineSession&) = delete;
  bool Opened() const { return opened_; }

 private:
  bool opened_;
};

}  // namespace plvtool
