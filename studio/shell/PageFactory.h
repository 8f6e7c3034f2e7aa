// The pages of the main view's frames as the shell sees them, and the
// factory through which the authoring layer supplies them (the shell never
// includes authoring). A frame asks the factory for its page when it is
// constructed; without a registered factory, or when the factory answers
// null, the frame keeps its stand-in.
//
// Lifecycle: SetPageFactory once during the static registrations, before
// the main view exists; the pages live as long as their frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "studio/shell/standins/PageDialog.h"

struct IQBPropertySet;

namespace shell {

// The tab-page contract of an action page: the frame passes its operations on.
class ActionPageBase : public PageDialog {
 public:
  using PageDialog::PageDialog;
  // Adopts the one reference of a non-null action (released when the next arrives).
  virtual void SetAction(IUnknown* action, int32_t kind) = 0;
  virtual void SetMode(int32_t) {}
  virtual int32_t IsModeSet() { return 0; }
  virtual int32_t HandleReturnKey() { return 0; }
  virtual void Refresh() {}
  virtual int32_t StartPreview() { return 0; }
  virtual int32_t StopPreview() { return 0; }
};

// Page 5 beside its action page contract: the property editor page that
// shares the frame, and the effect descriptions the view translates names by.
class EffectPages {
 public:
  virtual PageDialog* EditorPage() = 0;
  // The description of an effect file's name; E_FAIL when there is none.
  virtual HRESULT LookupEffectName(const std::u16string& key, std::u16string* text) = 0;

 protected:
  ~EffectPages() = default;
};

// Page 8 beside its dialog: the virtual-set page's calls from the frame and the view.
class VScreenPageCalls {
 public:
  // The show set; the page takes a reference of its own.
  virtual void SetObject(IUnknown* show) = 0;
  virtual void SetShowSet(IQBPropertySet* show) = 0;
  virtual void UpdateFromSettings() = 0;

 protected:
  ~VScreenPageCalls() = default;
};

// Page 0: the show as a file.
class FilePageBase : public PageDialog {
 public:
  using PageDialog::PageDialog;
  virtual HRESULT OpenShow(const std::u16string& path) = 0;
  virtual HRESULT RefreshFromShow(int32_t variant) = 0;
  virtual void SetFileName(const std::u16string& name, int32_t show) = 0;
  virtual void UpdateThumbnail() = 0;
  // 0, or a failure when the user chose to name the show first.
  virtual HRESULT ConfirmShowName() = 0;
  virtual void SetContentTypeButtons(int32_t flag) = 0;
  virtual const std::u16string& FileName() const = 0;
  // The frame's Enter key: 1 when it committed an edit.
  virtual int32_t HandleReturnKey() { return SetNeutralFocus() ? 1 : 0; }
};

// Page 1: the presenter's show page as the main view drives it.
class ShowPageBase : public PageDialog {
 public:
  using PageDialog::PageDialog;
  // Follows the show's "ScrollSpeed" from now on (null: none); takes its own reference.
  virtual void SetShow(IQBPropertySet* set) = 0;
  // The pause button's caption for the view's run state.
  virtual void SetModeCaption(int32_t running) = 0;
  virtual void SetClockTime(double seconds) = 0;
  // The show-mode flag: camera buttons only during a performance.
  virtual void EnableCameraButtons(int32_t showMode) = 0;
  // The camera switcher while tab 1 is shown.
  virtual void StartSwitcher() = 0;
  virtual void StopSwitcher() = 0;
  virtual bool SwitcherRunning() const = 0;
  virtual void EnableSpeedBar(bool on) = 0;
  virtual int32_t ScrollSpeed() const = 0;
  // Writes "ScrollSpeed" into the show; the page follows when it comes back.
  virtual void SetScrollSpeed(int32_t speed) = 0;
  // The clock's window (hidden with the page), or null.
  virtual HWND ClockWindow() const = 0;
};

// Page 9: the audio setup page as the main view and the other pages drive it.
class AudioSetupPageBase : public PageDialog {
 public:
  using PageDialog::PageDialog;
  // The meters follow the output and the current input while monitoring.
  virtual void StartMonitoring() = 0;
  virtual void StopMonitoring() = 0;
  virtual void EnableControls(int32_t on) = 0;
  // Re-reads the current audio input and what depends on it.
  virtual void UpdateInputSelection() = 0;
  // The input's output-mute box after live streaming was switched.
  virtual void UpdateMuteCheck() {}
};

// Page 10: the video setup page as the main view drives it.
class VideoSetupPageBase : public PageDialog {
 public:
  using PageDialog::PageDialog;
  // Re-reads the current video input and what depends on it.
  virtual void UpdateFromSettings() = 0;
};

// The page of frame N (kPageFile ... kPageSetupVid), or null for the stand-in.
using PageFactory = std::unique_ptr<PageDialog> (*)(int32_t page);
void SetPageFactory(PageFactory factory);
PageFactory GetPageFactory();

// The main view's file browser (dialog 12008), or null for the stand-in.
using BrowserFactory = std::unique_ptr<PageDialog> (*)();
void SetBrowserFactory(BrowserFactory factory);
BrowserFactory GetBrowserFactory();

// The factory's page as T, or a new U when there is none (or it is no T).
template <class T, class U>
std::unique_ptr<T> MakePage(int32_t page) {
  if (PageFactory factory = GetPageFactory()) {
    std::unique_ptr<PageDialog> made = factory(page);
    if (auto* typed = dynamic_cast<T*>(made.get())) {
      made.release();
      return std::unique_ptr<T>(typed);
    }
  }
  return std::make_unique<U>();
}

}  // namespace shell
