// The show's inputs around an export: restarted before the files are
// gathered, their contents exported with the actions' contents, and the
// show's actions stopped when the export ends.
#include <vector>

#include "studio/control/CameraPauseWait.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/ShowExporter.h"
#include "studio/show/CameraContent.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"

namespace {
constexpr int32_t kShowInputs = 3;
}  // namespace

void CQBShowExporter::RestartShowInputs() {
  if (!controller_ || inputsRestarted_) return;
  inputsRestarted_ = true;
  controller_->BeginBatch();
  CQBInputCtrl* inputs = controller_->InputControl();
  int32_t paused = 0;
  if (inputs) inputs->PauseCameras(&paused);
  // The cameras that were paused settle, for at most 5000 / frame rate ms;
  // without one running there is nothing to wait for.
  std::vector<IQBAVS1_MediaServer*> servers;
  for (int32_t i = 0; i < kShowInputs; ++i) {
    CQBContentCam* camera = (paused & (1 << i)) ? inputs->Camera(i) : nullptr;
    if (camera && camera->GetMediaServer()) servers.push_back(camera->GetMediaServer());
  }
  const int32_t rate = controller_->FrameRateSetting();
  WaitForServersIdle(servers, 5000 / static_cast<DWORD>(rate > 0 ? rate : 1));
  controller_->StopLayers(true, true, true, true, true);
  if (inputs) {
    inputs->CleanRecorders();
    inputs->UnloadPlayers();
  }
}

void CQBShowExporter::StopShowActions() {
  if (!controller_ || !inputsRestarted_) return;
  inputsRestarted_ = false;
  if (CQBDirector* director = controller_->Director(); director && Show()) director->StopActionsAt(-1);
  controller_->EndBatch();
  controller_->RestartInputPreview(-1);
}

void CQBShowExporter::CollectInputContents() {
  CQBShow* show = Show();
  if (!show) return;
  // What each input shows now, else its background; none is made here.
  for (int32_t i = 0; i < kShowInputs; ++i) {
    CQBContent* content = show->ActiveInputContent(i);
    if (!content) content = show->BackgroundContent(i);
    if (content) CollectContent(content);
  }
}
