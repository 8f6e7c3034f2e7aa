// The main view's page frames: CTabWnd is a small child window of the tab
// control that creates and owns one page dialog (the effect frame two) and
// passes the contract operations on to it; TabCtrl forwards the tab
// control's notifications to its parent. Eleven concrete frames, numbered
// 0-10 in page order.
//
// Lifecycle: the main view constructs the frames with itself and creates
// their windows (hidden) when it builds its tabs; a frame's page lives as
// long as the frame, hiding never destroys it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/ui/WindowLib.h"
#include "studio/shell/PageFactory.h"
#include "studio/shell/standins/Pages.h"

namespace shell {

// Sizes the array that TabFrames::Pages returns, so a new frame has to be added here, in
// PageNumber and in that list together.
constexpr int32_t kPageCount = 11;
constexpr int32_t kTabCount = 5;
// Counted from 0 in the order of TabFrames::Pages. The constructors below hand their own number to
// MakePage.
enum PageNumber : int32_t {
  kPageFile, kPageShow, kPageNil, kPageTitle, kPageAudio, kPageEffect, kPageVideo, kPageSync, kPageVScreen,
  kPageSetupAud, kPageSetupVid
};

// The frames are children of this control, so what they send to their parent arrives here first
// and reaches the main view only because it is forwarded.
class TabCtrl : public CWindowImpl<TabCtrl> {
 public:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
};

// The contract operations do nothing or return 0 by default, so a concrete frame overrides just
// those its page supports. Page creation, showing and message routing live in this class and reach
// the pages through Page and SecondPage.
class CTabWnd : public CWindowImpl<CTabWnd> {
 public:
  static LPCWSTR GetWndClassName() { return u"QBTabWnd"; }
  // Win32 expects a system colour index plus one here, so that colour index 0 is not mistaken for
  // a null brush.
  static HBRUSH GetWndClassBackground() { return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)); }

  ~CTabWnd() override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

  virtual int32_t HandleReturnKey() { return 0; }
  // One reference of a non-null action passes to the page.
  virtual void SetAction(IUnknown* action, int32_t kind);
  virtual void SetMode(int32_t) {}
  virtual int32_t IsModeSet() { return 0; }
  virtual void Refresh() {}
  virtual int32_t StartPreview() { return 0; }
  virtual int32_t StopPreview() { return 0; }

  // The page dialog (the first one for the effect frame).
  virtual PageDialog* Page() = 0;

 protected:
  // Null means that the frame has one page; creation and message routing then skip the second.
  virtual PageDialog* SecondPage() { return nullptr; }
  // Runs on WM_SHOWWINDOW, before the frame itself changes, with true for showing and false for
  // hiding.
  virtual void OnShow(bool show);
  // Commands named here end at the frame and do not reach a page. An override replaces the test
  // instead of adding to it, so a frame that names another id lets IDOK through.
  virtual bool SwallowsCommand(UINT id) const { return id == IDOK; }
};

class CTabWndFile : public CTabWnd {
 public:
  CTabWndFile() : page_(MakePage<FilePageBase, CTabDlgFile>(kPageFile)) {}
  PageDialog* Page() override { return page_.get(); }
  int32_t HandleReturnKey() override { return page_->HandleReturnKey(); }
  FilePageBase& File() { return *page_; }

 protected:
  // Stops 12190 at the frame, while IDOK goes on to the page.
  bool SwallowsCommand(UINT id) const override { return id == 12190; }

 private:
  std::unique_ptr<FilePageBase> page_;
};

class CTabWndShow : public CTabWnd {
 public:
  CTabWndShow() : page_(MakePage<ShowPageBase, CTabDlgShow>(kPageShow)) {}
  PageDialog* Page() override { return page_.get(); }
  // Gives access to the page and shows nothing; visibility goes through OnShow.
  ShowPageBase& Show() { return *page_; }

 protected:
  // Also toggles the page's clock window, if it has one, which does not follow from showing the
  // page alone.
  void OnShow(bool show) override;
  bool SwallowsCommand(UINT id) const override { return id == 12190; }

 private:
  std::unique_ptr<ShowPageBase> page_;
};

// The plain form of an action frame: each contract operation goes to the page with its arguments
// unchanged. The other action frames differ from it only where their comments say so.
class CTabWndActionsNil : public CTabWnd {
 public:
  CTabWndActionsNil() : page_(MakePage<ActionPageBase, StandInPage<kIddNilPage>>(kPageNil)) {}
  PageDialog* Page() override { return page_.get(); }
  ActionPageBase& Action() { return *page_; }
  void SetAction(IUnknown* action, int32_t kind) override { page_->SetAction(action, kind); }
  int32_t HandleReturnKey() override { return page_->HandleReturnKey(); }
  void SetMode(int32_t mode) override { page_->SetMode(mode); }
  int32_t IsModeSet() override { return page_->IsModeSet(); }
  void Refresh() override { page_->Refresh(); }
  int32_t StartPreview() override { return page_->StartPreview(); }
  int32_t StopPreview() override { return page_->StopPreview(); }

 private:
  std::unique_ptr<ActionPageBase> page_;
};

// Forwards like the nil frame, except that the page is not told the action's kind.
class CTabWndActionsZeb : public CTabWnd {
 public:
  CTabWndActionsZeb() : page_(MakePage<ActionPageBase, StandInPage<kIddTitlePage>>(kPageTitle)) {}
  PageDialog* Page() override { return page_.get(); }
  ActionPageBase& Action() { return *page_; }
  // The page gets kind 0 whatever the caller passes.
  void SetAction(IUnknown* action, int32_t kind) override { page_->SetAction(action, 0); }
  int32_t HandleReturnKey() override { return page_->HandleReturnKey(); }
  void SetMode(int32_t mode) override { page_->SetMode(mode); }
  int32_t IsModeSet() override { return page_->IsModeSet(); }
  void Refresh() override { page_->Refresh(); }
  int32_t StartPreview() override { return page_->StartPreview(); }
  int32_t StopPreview() override { return page_->StopPreview(); }

 private:
  std::unique_ptr<ActionPageBase> page_;
};

// Forwards like the nil frame, with the kind passed on, to the audio page.
class CTabWndActionsAud : public CTabWnd {
 public:
  CTabWndActionsAud() : page_(MakePage<ActionPageBase, StandInPage<kIddAudioPage>>(kPageAudio)) {}
  PageDialog* Page() override { return page_.get(); }
  ActionPageBase& Action() { return *page_; }
  void SetAction(IUnknown* action, int32_t kind) override { page_->SetAction(action, kind); }
  int32_t HandleReturnKey() override { return page_->HandleReturnKey(); }
  void SetMode(int32_t mode) override { page_->SetMode(mode); }
  int32_t IsModeSet() override { return page_->IsModeSet(); }
  void Refresh() override { page_->Refresh(); }
  int32_t StartPreview() override { return page_->StartPreview(); }
  int32_t StopPreview() override { return page_->StopPreview(); }

 private:
  std::unique_ptr<ActionPageBase> page_;
};

// Holds two dialogs in one frame, the effect page and an editor, of which the message handler
// shows one at a time. SetMode, IsModeSet, StartPreview and StopPreview are not overridden, so
// here they keep the base class's empty behaviour.
class CTabWndActionsVfx : public CTabWnd {
 public:
  // Members are initialised in the order of their declaration, so page_ has to stay declared
  // before pages_, which is derived from it.
  CTabWndActionsVfx()
      : page_(MakePage<ActionPageBase, StandInPage<kIddEffectPage>>(kPageEffect)),
        pages_(dynamic_cast<EffectPages*>(page_.get())),
        standInEditor_(kIddPropEditorPage) {}
  PageDialog* Page() override { return page_.get(); }
  ActionPageBase& Action() { return *page_; }
  void SetAction(IUnknown* action, int32_t kind) override { page_->SetAction(action, kind); }
  int32_t HandleReturnKey() override { return page_->HandleReturnKey(); }
  void Refresh() override { page_->Refresh(); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  // Returns the same dialog the frame uses as its second page, whichever of the two sources it
  // comes from.
  PageDialog& Editor() { return *SecondPage(); }
  // The effect page's description of a name; E_FAIL without one.
  HRESULT LookupEffectName(const std::u16string& key, std::u16string* text) {
    return pages_ ? pages_->LookupEffectName(key, text) : E_FAIL;
  }

 protected:
  // An effect page that implements EffectPages supplies its own editor; otherwise the frame's
  // built-in dialog takes the place. EditorPage must not return null, because Editor and OnShow
  // use the result without a test.
  PageDialog* SecondPage() override { return pages_ ? pages_->EditorPage() : &standInEditor_; }
  void OnShow(bool show) override;

 private:
  std::unique_ptr<ActionPageBase> page_;
  // Another view of the object that page_ owns, so it must not be deleted. It is null if that page
  // does not implement EffectPages.
  EffectPages* pages_;
  // Constructed in every case, but used as the second page only while pages_ is null.
  PageDialog standInEditor_;
};

// Forwards like the nil frame and also remembers the kind, which can be asked for later through
// Kind.
class CTabWndActionsVid : public CTabWnd {
 public:
  CTabWndActionsVid() : page_(MakePage<ActionPageBase, StandInPage<kIddVideoPage>>(kPageVideo)) {}
  PageDialog* Page() override { return page_.get(); }
  ActionPageBase& Action() { return *page_; }
  void SetAction(IUnknown* action, int32_t kind) override {
    // Stored before the call, so Kind already gives the new value while the page takes the action.
    // A null action updates it too.
    kind_ = kind;
    page_->SetAction(action, kind);
  }
  int32_t HandleReturnKey() override { return page_->HandleReturnKey(); }
  void SetMode(int32_t mode) override { page_->SetMode(mode); }
  int32_t IsModeSet() override { return page_->IsModeSet(); }
  void Refresh() override { page_->Refresh(); }
  int32_t StartPreview() override { return page_->StartPreview(); }
  int32_t StopPreview() override { return page_->StopPreview(); }
  // The content kind of the action last handed on.
  int32_t Kind() const { return kind_; }

 private:
  std::unique_ptr<ActionPageBase> page_;
  // Stays 0 until the first SetAction.
  int32_t kind_ = 0;
};

// Forwards like the nil frame, except that SetAction replaces the kind with 0.
class CTabWndActionsSync : public CTabWnd {
 public:
  CTabWndActionsSync() : page_(MakePage<ActionPageBase, StandInPage<kIddSyncPage>>(kPageSync)) {}
  PageDialog* Page() override { return page_.get(); }
  ActionPageBase& Action() { return *page_; }
  void SetAction(IUnknown* action, int32_t kind) override { page_->SetAction(action, 0); }
  int32_t HandleReturnKey() override { return page_->HandleReturnKey(); }
  void SetMode(int32_t mode) override { page_->SetMode(mode); }
  int32_t IsModeSet() override { return page_->IsModeSet(); }
  void Refresh() override { page_->Refresh(); }
  int32_t StartPreview() override { return page_->StartPreview(); }
  int32_t StopPreview() override { return page_->StopPreview(); }

 private:
  std::unique_ptr<ActionPageBase> page_;
};

// Reaches one page object through two interfaces: page_ owns it as a dialog, and calls_ carries
// the operations special to this page.
class CTabWndVScreen : public CTabWnd {
 public:
  // The page from MakePage is kept only if it also implements VScreenPageCalls. If not, it is
  // destroyed and a CTabDlgVScreen takes its place, so that VScreen and SetAction can use calls_
  // without testing it.
  CTabWndVScreen() : page_(MakePage<PageDialog, CTabDlgVScreen>(kPageVScreen)) {
    calls_ = dynamic_cast<VScreenPageCalls*>(page_.get());
    if (!calls_) {
      page_ = std::make_unique<CTabDlgVScreen>();
      calls_ = dynamic_cast<VScreenPageCalls*>(page_.get());
    }
  }
  PageDialog* Page() override { return page_.get(); }
  VScreenPageCalls& VScreen() { return *calls_; }
  // Return is answered by moving the focus to a neutral place; 1 reports that the page managed it.
  int32_t HandleReturnKey() override { return page_->SetNeutralFocus() ? 1 : 0; }
  // The page takes its own reference; the caller keeps its one.
  void SetAction(IUnknown* action, int32_t) override { calls_->SetObject(action); }

 private:
  std::unique_ptr<PageDialog> page_;
  // Points into the object page_ owns, so it has to be fetched again whenever page_ is replaced.
  VScreenPageCalls* calls_ = nullptr;
};

// Maps the preview operations to audio monitoring. SetAction is not overridden, so an action
// handed to this frame does not reach the page.
class CTabWndSetupAud : public CTabWnd {
 public:
  CTabWndSetupAud() : page_(MakePage<AudioSetupPageBase, CTabDlgSetupAud>(kPageSetupAud)) {}
  PageDialog* Page() override { return page_.get(); }
  AudioSetupPageBase& Audio() { return *page_; }
  // The return value is 0 in every case and says nothing about whether monitoring started.
  int32_t StartPreview() override {
    page_->StartMonitoring();
    return 0;
  }
  int32_t StopPreview() override {
    page_->StopMonitoring();
    return 0;
  }

 private:
  std::unique_ptr<AudioSetupPageBase> page_;
};

// Supplies its page and leaves the other contract operations at their empty defaults; callers work
// with the page through Video.
class CTabWndSetupVid : public CTabWnd {
 public:
  CTabWndSetupVid() : page_(MakePage<VideoSetupPageBase, CTabDlgSetupVid>(kPageSetupVid)) {}
  PageDialog* Page() override { return page_.get(); }
  VideoSetupPageBase& Video() { return *page_; }

 private:
  std::unique_ptr<VideoSetupPageBase> page_;
};

// The eleven frames in page order.
struct TabFrames {
  CTabWndFile file;
  CTabWndShow show;
  CTabWndActionsNil nil;
  CTabWndActionsZeb title;
  CTabWndActionsAud audio;
  CTabWndActionsVfx effect;
  CTabWndActionsVid video;
  CTabWndActionsSync sync;
  CTabWndVScreen vscreen;
  CTabWndSetupAud setupAud;
  CTabWndSetupVid setupVid;

  // The order has to match PageNumber, since a page number is the index: Pages()[kPageEffect] is
  // entry 5, the effect frame. The pointers refer to members of this object and are valid only as
  // long as it lives at the same address.
  std::array<CTabWnd*, kPageCount> Pages() {
    return {&file, &show, &nil, &title, &audio, &effect, &video, &sync, &vscreen, &setupAud, &setupVid};
  }
};

}  // namespace shell
