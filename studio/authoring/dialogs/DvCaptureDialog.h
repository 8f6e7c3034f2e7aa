// CDVCaptureDlg (dialog 12064): captures a DV camcorder or deck into an AVI
// file. A modeless child of the file page placed over one of its windows: it
// previews the device in place of a placeholder, drives the tape transport
// with picture buttons, shows the tape's timecode and records to
// "<documents>/My Output/My Captured Clips/Capture.avi", numbering the name
// so that no clip is overwritten. The graph work is QBDShowDVGraph's.
//
// Lifecycle: construct (file page, value, window whose rectangle it takes) ->
// Create (hidden) -> Start (device and second filter, references held) ->
// shown until OK/Cancel closes it (capture stopped, timers killed, graph
// torn down, the closed callback told) -> Start again or destroy.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/ui/User.h"
#include "studio/shell/controls/BitmapButton.h"
#include "studio/shell/controls/Tooltip.h"

class QBDShowDVGraph;

namespace authoring {

constexpr int kDvCaptureDialogId = 12064;

class CDVCaptureDlg {
 public:
  static constexpr UINT_PTR kTimecodeTimer = 764833, kSpareTimer = 764834, kStatusTimer = 764835;
  static constexpr UINT kGraphEventMessage = 0x0400 + 1;  // WM_USER + 1

  CDVCaptureDlg(HWND filePage, int32_t value, HWND placeOver);
  ~CDVCaptureDlg();
  CDVCaptureDlg(const CDVCaptureDlg&) = delete;
  CDVCaptureDlg& operator=(const CDVCaptureDlg&) = delete;

  HWND Create(HWND parent);
  HWND Window() const { return dialog_; }
  HRESULT Start(IBaseFilter* device, IBaseFilter* second);
  void SetClosedCallback(std::function<void()> closed) { closed_ = std::move(closed); }
  // Observers for tools: each transport mode sent, each capture file written.
  static void SetTrace(std::function<void(const std::string&)> trace);

  const std::u16string& TargetPath() const { return path_; }
  // The status line of a capture `elapsedMs` long with `dropped` frames
  // (negative: the graph reports none).
  static std::u16string StatusText(uint32_t elapsedMs, int32_t dropped);
  // The timecode text of a BCD timecode (hh mm ss ff in the bytes from the top).
  static std::u16string TimecodeText(uint32_t bcd);
  // The next free name: digits before the extension removed (".avi" added
  // without one), then numbered after the name unless nothing is there.
  static std::u16string NumberedPath(const std::u16string& path);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void OnCommand(int id, int code);
  void BuildPreview();
  void AttachVideo();
  void StartCapture();
  void StopCapture();
  void Close(int id);
  void Transport(int id);
  void SetMode(LONG mode);
  void OnTimer(UINT_PTR id);
  void OnGraphEvents();
  void OnDeviceChange(WPARAM event, LPARAM data);
  void ShowName();
  void TakeTypedName();
  void Browse();
  bool Running() const;

  HWND filePage_;
  int32_t value_;
  HWND placeOver_;
  HWND dialog_ = nullptr;
  std::unique_ptr<QBDShowDVGraph> graph_;
  dshow::ComPtr<IBaseFilter> device_, second_;
  std::u16string path_;
  bool capturing_ = false;
  bool overwriteConfirmed_ = false;
  bool showingName_ = false;
  bool running_ = false;
  uint32_t startTick_ = 0;
  int lastTransport_ = 0;
  void* deviceNotify_ = nullptr;
  std::unique_ptr<TavishBitmapButton> buttons_[5];
  std::unique_ptr<CQBTooltip> tooltip_;
  std::function<void()> closed_;
};

}  // namespace authoring
