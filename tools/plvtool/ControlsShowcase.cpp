// plvtool ui controls OUT.png
//   The pack's showcase dialog with the shell's custom controls at work: the
//   main view's five tabs with a page, a horizontal splitter at 60 %, bitmap
//   buttons forced into their five states, the show clock at 01:01.14, two
//   level meters fed a sine and a clipping square, the timecode box and the
//   timecode edit. Offscreen without a display; under Xvfb with real fonts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Splitter.h"
#include "platform/ui/TabControl.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "resources/ResourceIds.h"
#include "studio/shell/controls/AudioLevelMeter.h"
#include "studio/shell/controls/BitmapButton.h"
#include "studio/shell/controls/ShowClock.h"
#include "studio/shell/controls/Timecode.h"
#include "tools/plvtool/ButtonShared.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

// Builds a dialog from the language pack, puts the shell's own control classes behind its
// placeholder controls and saves a picture of the result. UiControls keeps one Showcase on its
// stack and lends it, with the virtual clock, to ShowcaseProc through gShowcase and gClock. Both
// must be set before CreateDialogParamW, because WM_INITDIALOG arrives inside that call and runs
// the Build functions that fill the Showcase. WM_DRAWITEM later paints the bars and lights from
// the same object, so it has to outlive the window.
struct Showcase {
  std::unique_ptr<TavishBitmapButton> buttons[5];
  std::unique_ptr<CQBClock> clock;
  std::unique_ptr<CHorSplitterWindow> split;
  AudioLevelMeter meters[2];
  AudioLevelBar bars[2];
  AudioClipLights lights[2];
  CQBTimecodeBox timecode;
  CQBEditTimcodeBox timecodeEdit;
};
Showcase* gShowcase = nullptr;

constexpr UINT kTabLabels[5] = {IDS_MAINTAB_FILE, IDS_MAINTAB_SHOW, IDS_MAINTAB_ACTIONS, IDS_MAINTAB_VIRTUALSET,
                                IDS_MAINTAB_SETUP};

void BuildTabs(HWND dlg) {
  HWND tabs = GetDlgItem(dlg, IDC_SHOWCASE_TABS);
  SendMessageW(tabs, TCM_SETPADDING, 0, MAKELPARAM(4, 10));
  for (int i = 0; i < 5; ++i) {
    WCHAR label[64] = {};
    LoadStringW(GetResourcePackModule(), kTabLabels[i], label, 64);
    TCITEMW item{TCIF_TEXT, 0, 0, label, 0, -1, 0};
    SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  SendMessageW(tabs, TCM_SETITEMSIZE, 0, MAKELPARAM(0, 24));
  // Index 1 is the Show tab, and the page text below loads kTabLabels[1], so the two indices must
  // change together. Selecting by message sends no TCN_SELCHANGE, which is why the page is made by
  // hand here.
  SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
  RECT r;
  GetClientRect(tabs, &r);
  // The page starts 3 pixels under the 24 pixel tab row and leaves a 3 pixel margin on the other
  // sides: a 300 by 200 client area gives a page 294 wide and 170 high, ending at y 197.
  HWND page = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE | SS_CENTER, 3, 27, r.right - 6, r.bottom - 30,
                              tabs, nullptr, nullptr, nullptr);
  WCHAR label[64] = {};
  LoadStringW(GetResourcePackModule(), kTabLabels[1], label, 64);
  SetWindowTextW(page, (std::u16string(label) + u" page").c_str());
  SendMessageW(page, WM_SETFONT, SendMessageW(dlg, WM_GETFONT, 0, 0), FALSE);
}

void BuildSplitter(HWND dlg) {
  HWND area = GetDlgItem(dlg, IDC_SHOWCASE_SPLIT);
  RECT r;
  GetClientRect(area, &r);
  r.bottom -= 2;
  gShowcase->split = std::make_unique<CHorSplitterWindow>();
  CHorSplitterWindow& split = *gShowcase->split;
  split.Create(area, &r, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN);
  split.m_cxyMin = 7;
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
  HWND panes[2];
  const char16_t* names[2] = {u"Top pane", u"Bottom pane"};
  for (int i = 0; i < 2; ++i) {
    // The 10 by 10 size is provisional; the splitter lays the panes out once SetSplitterPanes has
    // handed them over.
    panes[i] = CreateWindowExW(0, WC_STATICW, names[i], WS_CHILD | WS_VISIBLE | SS_SUNKEN | SS_CENTER, 0, 0, 10, 10,
                               split, nullptr, nullptr, nullptr);
    SendMessageW(panes[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  split.SetSplitterPanes(panes[0], panes[1]);
  // Multiplying before dividing keeps the integer arithmetic exact enough: an area 202 high is cut
  // to 200 above and gives 120, whereas 60 / 100 on its own would be 0.
  split.SetSplitterPos((r.bottom - r.top) * 60 / 100);
}

void BuildButtons(HWND dlg) {
  for (int i = 0; i < 5; ++i) {
    auto& b = gShowcase->buttons[i];
    b = std::make_unique<TavishBitmapButton>(BMPBTN_IMAGESTRIP | BMPBTN_3D_DOUBLE | BMPBTN_AUTOSIZE);
    b->SetImageStrip(MakeButtonStrip(), kButtonImages);
    b->SetImages(0, 1, 2, 3, 4);
    // Takes over the button the dialog template already made. The five ids must be consecutive
    // from IDC_SHOWCASE_BUTTON0, since they are reached by adding i.
    b->SubclassWindow(GetDlgItem(dlg, IDC_SHOWCASE_BUTTON0 + i));
    // Button i is pinned to state i, so all five images appear in one picture without mouse or
    // focus.
    b->SetForcedState(i);
  }
}

// Feeds 0.3 s of 48 kHz stereo: a sine of amplitude `amplitude`, or a full-scale square.
void Feed(AudioLevelMeter& meter, double amplitude, bool square, VirtualClock& clock) {
  // 0.3 s at 48 kHz, which leaves 100 ms of sound beyond the 200 ms that BuildMeters plays.
  const int frames = 14400;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    // The square changes sign every 48 frames, or 1 ms, which makes it 500 Hz; the sine is 1000
    // Hz, with 48 frames to a period.
    const double s = square ? (i / 48 % 2 ? 1.0 : -1.0) : std::sin(2 * M_PI * 1000.0 * i / 48000.0);
    // Scaling by 32767 keeps both signs of a full-scale sample inside int16_t. At amplitude 0.4
    // the sine peaks at 13107 on the left and, halved, at 6553 on the right.
    pcm[size_t(i) * 2] = static_cast<int16_t>(std::lround(s * amplitude * 32767));
    pcm[size_t(i) * 2 + 1] = static_cast<int16_t>(std::lround(s * amplitude * 0.5 * 32767));
  }
  meter.SetFormat(16, 48000);
  meter.Reset();
  (void)clock;
  // The length is in bytes: 14400 frames of two 16-bit samples make 57600.
  meter.AddSamples(0, pcm.data(), static_cast<uint32_t>(pcm.size() * 2), 1.0f);
}

void BuildMeters(HWND dlg, VirtualClock& clock) {
  for (int i = 0; i < 2; ++i) {
    gShowcase->bars[i].Attach(GetDlgItem(dlg, i ? IDC_SHOWCASE_BAR2 : IDC_SHOWCASE_BAR1));
    gShowcase->lights[i].Attach(GetDlgItem(dlg, i ? IDC_SHOWCASE_LIGHTS2 : IDC_SHOWCASE_LIGHTS1));
    // The meter is given the addresses of array elements inside the Showcase, so that object must
    // stay in place until UiControls calls Detach.
    gShowcase->meters[i].Attach(nullptr, &gShowcase->bars[i], &gShowcase->lights[i]);
    Feed(gShowcase->meters[i], i ? 1.0 : 0.4, i == 1, clock);
  }
  // Play to 0.2 s on the page timer's 20 ms steps.
  for (int t = 0; t <= 200; t += 20) {
    // The meters tick before the clock moves, so each gets 11 ticks, at 0, 20 and so on to 200 ms
    // after the start, and the clock ends 220 ms on.
    for (AudioLevelMeter& m : gShowcase->meters) m.OnTimer();
    clock.AdvanceMs(20);
  }
}

void BuildTimecodes(HWND dlg) {
  gShowcase->timecode = CQBTimecodeBox(GetDlgItem(dlg, IDC_SHOWCASE_TIMECODE));
  gShowcase->timecode.SetFrameRateType(1);
  // 3725.5 s is 1 h 2 min 5.5 s, so the hour, minute and second fields all differ from zero.
  gShowcase->timecode.SetTime(3725.5);
  CQBEditTimcodeBox& edit = gShowcase->timecodeEdit;
  edit.SetFrameRateType(3);
  edit.SetTime(90.5);
  // The edit object only formats the time here; its text is copied into the dialog's control.
  SetDlgItemTextW(dlg, IDC_SHOWCASE_TCEDIT, edit.Text().Text().c_str());
}

VirtualClock* gClock = nullptr;

INT_PTR ShowcaseProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      BuildTabs(dlg);
      BuildSplitter(dlg);
      BuildButtons(dlg);
      gShowcase->clock = std::make_unique<CQBClock>(GetDlgItem(dlg, IDC_SHOWCASE_CLOCK));
      gShowcase->clock->SetTime(0);
      gShowcase->clock->SetMode(0);
      gShowcase->clock->ResetTime();
      gShowcase->clock->SetTime(61.5);
      BuildMeters(dlg, *gClock);
      BuildTimecodes(dlg);
      return TRUE;
    }
    // The owner-drawn controls are told apart by id alone. An id that matches none paints nothing
    // but is still reported as handled.
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      for (int i = 0; i < 2; ++i) {
        if (dis->CtlID == UINT(i ? IDC_SHOWCASE_BAR2 : IDC_SHOWCASE_BAR1)) gShowcase->bars[i].Paint(dis->hDC, dis->rcItem);
        if (dis->CtlID == UINT(i ? IDC_SHOWCASE_LIGHTS2 : IDC_SHOWCASE_LIGHTS1))
          gShowcase->lights[i].Paint(dis->hDC, dis->rcItem);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

int UiControls(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool ui controls OUT.png");
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  HMODULE pack = nullptr;
  // A variable that is set, even to an empty string, replaces the default pack name.
  if (const char* path = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(path);
  else pack = LoadLibraryW(u"Plovora30en_US.pack");
  if (!pack) return Fail("the language pack Plovora30en_US.pack is not there: " + GetLastResourcePackMessage());
  SetResourceModule(pack);
  VirtualClock clock(0);
  // Locals are destroyed in reverse order, so the Showcase goes first, while this clock is still
  // in place. Keep the three declarations in this order.
  ScopedClock scoped(&clock);
  gClock = &clock;
  Showcase showcase;
  gShowcase = &showcase;
  HWND dlg = CreateDialogParamW(pack, MAKEINTRESOURCEW(IDD_CONTROL_SHOWCASE), nullptr, ShowcaseProc, 0);
  int rc = 0;
  if (!dlg) {
    rc = Fail(GetLastDialogError());
  } else {
    ShowWindow(dlg, SW_SHOW);
    // Gives the queued paint messages time to be handled before the picture is taken.
    PumpMessagesFor(100);
    uint32_t width = 0, height = 0;
    if (SaveWindowShot(dlg, args[0], &width, &height)) std::printf("%s: %ux%u\n", args[0].c_str(), width, height);
    else rc = Fail("cannot write " + args[0]);
    // The meters let go of their bars and lights while those windows still exist. gShowcase stays
    // set through DestroyWindow because ShowcaseProc uses it without a null check.
    for (AudioLevelMeter& m : showcase.meters) m.Detach();
    DestroyWindow(dlg);
  }
  gShowcase = nullptr;
  gClock = nullptr;
  return rc;
}

PLV_COMMAND("ui controls", "OUT.png", UiControls);

}  // namespace
}  // namespace plvtool
