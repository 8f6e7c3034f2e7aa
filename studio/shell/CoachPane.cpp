/*
 * Shows the coach's pages in a dialog pane with an HTML browser, a Next button and a close button.
 * The coach thread leaves a page name in page_ through ShowMessage and posts kCoachPageMessage;
 * OnPage then loads it on the window's thread, so only that thread touches the controls. mutex_
 * guards this handover. The pane object belongs to its window: it detaches from the coach at
 * WM_DESTROY and deletes itself at WM_NCDESTROY.
 */
#include "studio/shell/CoachPane.h"

#include <mutex>

#include "platform/gdi/Gdi.h"
#include "platform/ui/HtmlPane.h"
#include "platform/ui/MessageLoop.h"
#include "studio/app/AppProps.h"
#include "studio/shell/Coach.h"
#include "studio/shell/HtmlPage.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/controls/BitmapButton.h"

namespace QBCOACH {
namespace {

constexpr int kImageSize = 18;
constexpr COLORREF kMaskColour = RGB(255, 0, 255);
constexpr int32_t kDesignWidth = 1024;
constexpr UINT kToggleCoachCommand = 13625;

// Room for four 18-pixel images, with magenta as the transparent colour. The list keeps its own
// copy of the pixels, so the strip can be deleted; the caller owns the list.
HIMAGELIST LoadImages(int bitmapId) {
  HIMAGELIST list = ImageList_Create(kImageSize, kImageSize, ILC_COLOR24 | ILC_MASK, 4, 0);
  HBITMAP strip = LoadBitmapW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(bitmapId));
  if (list && strip) ImageList_AddMasked(list, strip, kMaskColour);
  if (strip) DeleteObject(strip);
  return list;
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  if (!child) return r;
  GetWindowRect(child, &r);
  // The RECT is converted from screen to parent coordinates as two points, its top left and bottom
  // right corners.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class CCoachDlg final : public QBCoach_MessageReceiver {
 public:
  ~CCoachDlg() override {
    if (spareImages_) ImageList_Destroy(spareImages_);
  }
  // Runs on the coach thread with the coach's mutex held, so it only stores the name. If two pages
  // arrive before the window handles its message, the later one wins.
  void ShowMessage(const WCHAR* page, int32_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    page_ = page ? page : u"";
    if (page_.size() > 259) page_.resize(259);
    value_ = value;
  }
  void ShowBlank() override { ShowMessage(kBlankPage, 0); }

  static INT_PTR Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CCoachDlg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_INITDIALOG) {
      self = reinterpret_cast<CCoachDlg*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(hwnd);
      return TRUE;
    }
    // Messages before WM_INITDIALOG, or after WM_NCDESTROY has cleared the user data, have no pane
    // to go to.
    if (!self) return FALSE;
    switch (msg) {
      case kCoachPageMessage: self->OnPage(); return TRUE;
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
          // Through the frame's command, which hides the pane and writes ShowCoach.
          if (HWND frame = GetAncestor(hwnd, GA_ROOT)) PostMessageW(frame, WM_COMMAND, kToggleCoachCommand, 0);
          return TRUE;
        }
        if (LOWORD(wParam) == kCoachNextId) {
          GetCoach()->Next();
          return TRUE;
        }
        return FALSE;
      // Swallowed, so that the default handling does not turn it into a Cancel command.
      case WM_CLOSE: return TRUE;
      // Must come before the delete below: once it returns, the coach thread no longer calls this
      // object.
      case WM_DESTROY: DetachFromCoach(self); return FALSE;
      case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete self;
        return FALSE;
      default: return FALSE;
    }
  }

  // The frame and browser are sized from the rectangle saved at start-up, while the title and
  // close button move by the change since the last call. Going from 1024 to 1280 widens the frame
  // by 256, moves the title by 128 and the button by 256; a second call with 1280 moves neither.
  // The height is not used.
  void Layout(int32_t width, int32_t) {
    const int32_t grow = width - kDesignWidth;
    if (HWND frame = GetDlgItem(hwnd_, kCoachFrameId))
      MoveWindow(frame, frame0_.left, frame0_.top, frame0_.right - frame0_.left + grow, frame0_.bottom - frame0_.top,
                 TRUE);
    if (HWND browser = GetDlgItem(hwnd_, kCoachBrowserId))
      MoveWindow(browser, frame0_.left + 1, frame0_.top + 1, frame0_.right - frame0_.left + grow - 2,
                 frame0_.bottom - frame0_.top - 2, TRUE);
    const int32_t delta = width - lastWidth_;
    for (auto [id, move] : {std::pair{kCoachTitleId, delta / 2}, std::pair{static_cast<int>(IDOK), delta}}) {
      HWND control = GetDlgItem(hwnd_, id);
      if (!control || move == 0) continue;
      const RECT r = ChildRect(hwnd_, control);
      MoveWindow(control, r.left + move, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    lastWidth_ = width;
  }

  std::u16string Loaded() const { return loaded_; }

 private:
  void OnInit(HWND hwnd) {
    hwnd_ = hwnd;
    okImages_ = LoadImages(15077);
    nextImages_ = LoadImages(15078);
    spareImages_ = LoadImages(15076);
    for (auto [button, images, id] : {std::tuple{&ok_, okImages_, static_cast<int>(IDOK)},
                                      std::tuple{&next_, nextImages_, kCoachNextId}}) {
      button->SetImageList(images);
      button->SetImages(0, 1, 2, 3);
      if (HWND control = GetDlgItem(hwnd, id)) {
        button->SubclassWindow(control);
        button->SizeToImage();
      }
    }
    // The buttons' lists are theirs; the third is the pane's.
    okImages_ = nextImages_ = nullptr;
    // Measured before the first Layout, which needs it as the size at the 1024 design width.
    frame0_ = ChildRect(hwnd, GetDlgItem(hwnd, kCoachFrameId));
    HWND browser = GetDlgItem(hwnd, kCoachBrowserId);
    HtmlPaneNavigate(browser, u"about:blank");
    shell::LoadHtmlPage(browser, kBlankPage);
    loaded_ = kBlankPage;
    EnableWindow(GetDlgItem(hwnd, kCoachNextId), FALSE);
    shell::SettingsGroup app("Application");
    const int32_t width = shell::ReadInt(app, "AppScreenWidth").value_or(kDesignWidth);
    const int32_t height = shell::ReadInt(app, "AppScreenHeight").value_or(768);
    Layout(width, height);
  }

  void OnPage() {
    std::u16string page;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied out so that mutex_ is free before QueuedCount takes the coach's mutex; ShowMessage
      // takes the two in the opposite order, and holding both here could deadlock.
      page = page_;
    }
    shell::LoadHtmlPage(GetDlgItem(hwnd_, kCoachBrowserId), page.c_str());
    loaded_ = page;
    // A kept page is already back in the queue when it is shown, so a count of 1 means there is no
    // other page to go to.
    EnableWindow(GetDlgItem(hwnd_, kCoachNextId), GetCoach()->QueuedCount() > 1 ? TRUE : FALSE);
  }

  HWND hwnd_ = nullptr;
  mutable std::mutex mutex_;
  std::u16string page_;
  int32_t value_ = 0;
  std::u16string loaded_;
  TavishBitmapButton ok_{BMPBTN_HOVER | BMPBTN_THEMED}, next_{BMPBTN_HOVER | BMPBTN_THEMED};
  HIMAGELIST okImages_ = nullptr, nextImages_ = nullptr, spareImages_ = nullptr;
  RECT frame0_{};
  int32_t lastWidth_ = kDesignWidth;
};

// Gives null for a null window or one whose pane has already been deleted, which the callers below
// check.
CCoachDlg* PaneOf(HWND pane) {
  return pane ? reinterpret_cast<CCoachDlg*>(GetWindowLongPtrW(pane, GWLP_USERDATA)) : nullptr;
}

}  // namespace

HWND CreateCoachPane(HWND parent) {
  RegisterHtmlPaneClass();
  auto* pane = new CCoachDlg;
  HWND hwnd = CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kCoachPaneId), parent,
                                 &CCoachDlg::Proc, reinterpret_cast<LPARAM>(pane));
  if (!hwnd) {
    delete pane;
    return nullptr;
  }
  // Started only after WM_INITDIALOG has run, so the first page message finds the controls and
  // hwnd_ ready.
  GetCoach()->Start(pane, hwnd);
  return hwnd;
}

void LayoutCoachPane(HWND pane, int32_t width, int32_t height) {
  if (CCoachDlg* p = PaneOf(pane)) p->Layout(width, height);
}

// Gives the page last loaded into the browser, not one still waiting in page_.
std::u16string CoachPanePage(HWND pane) {
  CCoachDlg* p = PaneOf(pane);
  return p ? p->Loaded() : std::u16string();
}

}  // namespace QBCOACH
