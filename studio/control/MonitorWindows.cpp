// The monitor windows of the three inputs: one monitor engine per input in a
// child window of the view's monitor pane, and while monitors are attached a
// camera of that input's device built on each monitor's engine.
#include <string>

#include "platform/ui/User.h"
#include "studio/control/AvsMonitorWnd.h"
#include "studio/control/Controller.h"
#include "studio/show/CameraContent.h"
#include "studio/show/ContentTypes.h"

namespace {

// The controller as a monitor's camera sees it, with the monitor as its engine.
class QBMonitorShowHost final : public IQBShowHost {
 public:
  // Both pointers are borrowed, so the controller and the monitor must outlive this host, and the
  // host must outlive the camera built on it.
  QBMonitorShowHost(CQBTavCtrl* controller, CQBAvsMonitorWnd* monitor) : c_(controller), monitor_(monitor) {}
  std::u16string ApplicationFolder() override { return c_->ApplicationFolder(); }
  std::u16string ContentFolder() override { return c_->ContentFolder(); }
  std::u16string ShowFilesFolder() override { return c_->ShowFilesFolder(); }
  CQBContent* GetActiveCamera(int32_t) override { return nullptr; }
  void MarkShowModified() override {}
  IQBShowEngine* Engine() override { return monitor_->ShowEngine(); }
  QBLayerGrid* LayerGrid() override { return monitor_->ContentGrid(); }
  void ForgetContent(CQBContent* content) override { monitor_->ForgetContent(content); }
  int32_t KeyerVersion() override { return c_->KeyerVersion(); }
  bool UseHalfResDVPreview() override { return c_->UseHalfResDVPreview(); }

 private:
  CQBTavCtrl* c_;
  CQBAvsMonitorWnd* monitor_;
};

constexpr char16_t kMonitorClass[] = u"Tamrin Plovora 3 Monitor";

}  // namespace

HRESULT CQBTavCtrl::CreateInputMonitors(HWND parent0, HWND parent1, HWND parent2) {
  // Cameras must go first: they were built on the hosts and monitor engines that the loop below
  // replaces.
  DetachInputMonitors();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = resourceModule_;
  wc.lpszClassName = kMonitorClass;
  // The result is not checked because a repeated call fails on the class that already exists, and
  // the windows are then created from that one.
  RegisterClassW(&wc);
  const HWND parents[CQBInputCtrl::kInputs] = {parent0, parent1, parent2};
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    monitors_[static_cast<size_t>(i)].reset();
    // A child window needs a parent, so an input without one gets a popup, which stays hidden for
    // lack of WS_VISIBLE.
    const DWORD style = parents[i] ? WS_CHILD | WS_VISIBLE : WS_POPUP;
    monitorWindows_[static_cast<size_t>(i)] =
        CreateWindowExW(0, kMonitorClass, u"", style, 0, 0, CQBAvsMonitorWnd::kWidth, CQBAvsMonitorWnd::kHeight,
                        parents[i], nullptr, resourceModule_, nullptr);
    auto monitor = std::make_unique<CQBAvsMonitorWnd>(this);
    monitor->Initialize(monitorWindows_[static_cast<size_t>(i)], nullptr, nullptr);
    // The host keeps the raw monitor pointer, which stays valid when the unique_ptr is moved into
    // monitors_ below.
    monitorHosts_[static_cast<size_t>(i)] = std::make_unique<QBMonitorShowHost>(this, monitor.get());
    monitors_[static_cast<size_t>(i)] = std::move(monitor);
  }
  return 0;
}

HRESULT CQBTavCtrl::AttachInputMonitors(int32_t* mask) {
  int32_t attached = 0;
  // Without an input controller the loop does not run, and the reported mask is 0.
  for (int32_t i = 0; i < CQBInputCtrl::kInputs && inputCtrl_; ++i) {
    CQBAvsMonitorWnd* monitor = monitors_[static_cast<size_t>(i)].get();
    CQBContentCam* camera = inputCtrl_->Camera(i);
    if (!monitor || !monitor->EngineRunning() || !camera || camera->GetFileName().empty()) continue;
    // A camera left from an earlier call is kept and still counted, so calling again only fills in
    // the inputs that lack one. Bit i stands for input i: inputs 0 and 2 give 1 | 4 = 5.
    if (monitorCameras_[static_cast<size_t>(i)]) {
      attached |= 1 << i;
      continue;
    }
    // The monitor's camera opens the input's device on the monitor's engine.
    auto* shown = new CQBContentCam(monitorHosts_[static_cast<size_t>(i)].get(), contenttype::kCamera);
    shown->SetInputIndex(camera->GetInputIndex());
    const std::u16string path = camera->GetFileName();
    const std::u16string name = camera->GetFriendlyName();
    shown->SetPath(&path, true);
    shown->SetFriendlyName(&name);
    // Execute runs only after Prepare has succeeded. On failure of either, the camera is deleted,
    // the input's bit stays clear and the loop goes on with the next input.
    if (FAILED(shown->Prepare(1, 1)) || FAILED(shown->Execute(1, 1, 1))) {
      delete shown;
      continue;
    }
    // From here the controller owns the camera, until DetachInputMonitors deletes it.
    monitorCameras_[static_cast<size_t>(i)] = shown;
    monitor->StartRendering();
    attached |= 1 << i;
  }
  // Set even when no camera could be attached; the mask is what tells the caller which inputs have
  // one.
  monitorsAttached_ = true;
  if (mask) {
    *mask = attached;
    // The final AND drops the bits of inputs that have no monitor camera: with 5 attached and 6
    // reported, the caller gets 4.
    if (inputCtrl_) inputCtrl_->GetConnectedInputs(mask);
    *mask &= attached;
  }
  return 0;
}

HRESULT CQBTavCtrl::DetachInputMonitors() {
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    CQBAvsMonitorWnd* monitor = monitors_[static_cast<size_t>(i)].get();
    if (monitor) {
      // Rendering stops and the layer is cleared before the camera is deleted, so the engine is
      // not still drawing from it.
      monitor->StopRendering();
      monitor->ClearLayer(1, 1, 0);
    }
    // Deleting null does nothing, and the reset to null makes a second detach harmless and lets
    // AttachInputMonitors build a new camera.
    delete monitorCameras_[static_cast<size_t>(i)];
    monitorCameras_[static_cast<size_t>(i)] = nullptr;
  }
  monitorsAttached_ = false;
  return 0;
}

CQBAvsMonitorWnd* CQBTavCtrl::Monitor(int32_t input) const {
  return input >= 0 && input < CQBInputCtrl::kInputs ? monitors_[static_cast<size_t>(input)].get() : nullptr;
}

CQBContentCam* CQBTavCtrl::MonitorCamera(int32_t input) const {
  return input >= 0 && input < CQBInputCtrl::kInputs ? monitorCameras_[static_cast<size_t>(input)] : nullptr;
}
