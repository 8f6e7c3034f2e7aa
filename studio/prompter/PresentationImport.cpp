// CQBTPDirWnd::ImportPresentation: slides of a dropped presentation as
// effect actions down the script, with a progress dialog that cancels.
#include "studio/prompter/PresentationImport.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/office/Presentation.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/control/Controller.h"
#include "studio/core/Path.h"
#include "studio/properties/Atom.h"
#include "studio/prompter/TeleprompterWindow.h"
#include "studio/show/Action.h"

namespace Quelbrook {
namespace {

// The title and progress items carry a format string in the resource, which has to be read before
// the item's text is replaced.
constexpr int kIddImport = 12122, kIdcBar = 12607, kIdcCount = 12608, kIdcTitle = 12609, kIdcProgress = 12610;

PresentationImportObserver* gObserver = nullptr;
// One flag for all imports: set by the dialog's button or by WM_QUIT, cleared only when the next
// import starts, so the answer is still there after the dialog is gone.
bool gCancelled = false;

// Both ends are inclusive, and names must hold last - first + 1 entries in code order, since the
// lookup indexes it without a check of its own.
struct EffectRange {
  int32_t first, last;
  const char16_t* const* names;
};

const char16_t* const kCut[] = {u"Cut"};
// The names in these tables are also file names: ImportSlide appends ".tfx" to them, so a changed
// spelling points to another effect file.
const char16_t* const kBlinds[] = {u"BlindsHorizontal", u"BlindsVertical"};
const char16_t* const kChecker[] = {u"CheckerboardAcross", u"CheckerboardDown"};
const char16_t* const kCover[] = {u"CoverLeft", u"CoverUp", u"CoverRight", u"CoverDown", u"CoverLeftUp",
                                  u"CoverRightUp", u"CoverLeftDown", u"CoverRightDown"};
const char16_t* const kUncover[] = {u"UncoverLeft", u"UncoverUp", u"UncoverRight", u"UncoverDown", u"UncoverLeftUp",
                                    u"UncoverRightUp", u"UncoverLeftDown", u"UncoverRightDown"};
const char16_t* const kBars[] = {u"RandomBarsHorizontal", u"RandomBarsVertical"};
const char16_t* const kStrips[] = {u"StripsUpLeft", u"StripsUpRight", u"StripsDownLeft", u"StripsDownRight",
                                   u"StripsLeftUp", u"StripsRightUp", u"StripsLeftDown", u"StripsRightDown"};
const char16_t* const kWipe[] = {u"WipeLeft", u"WipeUp", u"WipeRight", u"WipeDown"};
const char16_t* const kBox[] = {u"BoxOut", u"BoxIn"};
// 29 names for the 29 codes 3329 to 3357; one inserted or removed in the middle shifts every name
// after it to a wrong code.
const char16_t* const kFly[] = {u"FlyFromLeft", u"FlyFromTop", u"FlyFromRight", u"FlyFromBottom",
                                u"FlyFromTopLeft", u"FlyFromTopRight", u"FlyFromBottomLeft", u"FlyFromBottomRight",
                                u"PeekFromLeft", u"PeekFromDown", u"PeekFromRight", u"PeekFromUp",
                                u"CrawlFromLeft", u"CrawlFromUp", u"CrawlFromRight", u"CrawlFromDown",
                                u"ZoomIn", u"ZoomInSlightly", u"ZoomOut", u"ZoomOutSlightly", u"ZoomCenter",
                                u"ZoomBottom", u"StretchAcross", u"StretchLeft", u"StretchUp", u"StretchRight",
                                u"StretchDown", u"Swivel", u"Spiral"};
const char16_t* const kSplit[] = {u"SplitHorizontalOut", u"SplitHorizontalIn", u"SplitVerticalOut",
                                  u"SplitVerticalIn"};
const char16_t* const kMisc[] = {u"FlashOnceFast", u"FlashOnceMedium", u"FlashOnceSlow", u"Appear", u"CircleOut",
                                 u"DiamondOut", u"CombHorizontal", u"CombVertical", u"FadeSmoothly", u"Newsflash",
                                 u"PlusOut", u"PushDown", u"PushLeft", u"PushRight", u"PushUp", u"Wedge",
                                 u"Wheel1Spoke", u"Wheel2Spokes", u"Wheel3Spokes", u"Wheel4Spokes", u"Wheel8Spokes"};

// The ranges do not overlap, so their order is free. Codes in the gaps between them fall through
// to "Dissolve".
const EffectRange kEffects[] = {
    {1281, 1288, kCover}, {769, 770, kBlinds},  {1025, 1026, kChecker}, {2049, 2056, kUncover},
    {2305, 2306, kBars},  {2561, 2568, kStrips}, {2817, 2820, kWipe},   {3073, 3074, kBox},
    {3329, 3357, kFly},   {3585, 3588, kSplit},  {3841, 3861, kMisc},
};

// Takes at most 256 characters and the closing zero; a longer text is cut. The zeroed buffer gives
// an empty string when nothing is read.
std::u16string ItemText(HWND dialog, int id) {
  char16_t text[257] = {};
  GetDlgItemTextW(dialog, id, text, 257);
  return text;
}

// printf-style "%s" / "%d" substitution of a resource format.
std::u16string Format(const std::u16string& format, const std::u16string* text, const int32_t* numbers, int count) {
  // One pass over the format, so a percent sign inside the inserted text is not taken as a
  // placeholder. "%d of %d" with 3 and 12 gives "3 of 12".
  std::u16string out;
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    const char16_t f = format[++i];
    if ((f == u's' || f == u'S') && text) {
      out += *text;
    } else if (f == u'd' && used < count) {
      for (char ch : std::to_string(numbers[used++])) out.push_back(static_cast<char16_t>(ch));
    } else if (f == u'%') {
      out.push_back(u'%');
    } else {
      // An unknown placeholder, or one without a value left for it, stays in the text as it was.
      out.push_back(u'%');
      out.push_back(f);
    }
  }
  return out;
}

// The button only sets the flag. The dialog is modeless and stays up until ImportPresentation sees
// the flag and destroys it.
INT_PTR ImportDialogProc(HWND, UINT msg, WPARAM w, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && LOWORD(w) == 1) {
    gCancelled = true;
    return TRUE;
  }
  return FALSE;
}

// The sound file of a transition sound's name: its file name only (a full
// path of another machine keeps its name), in the content's PowerPoint sounds.
std::u16string SoundPath(const std::u16string& content, const std::u16string& name) {
  // Backslash, slash and colon all count as separators, whatever the platform:
  // "C:\Media\chime.wav" gives "chime.wav".
  const size_t cut = name.find_last_of(u"\\/:");
  const std::u16string file = cut == std::u16string::npos ? name : name.substr(cut + 1);
  // Names that would stand for a folder instead of a file in it give an empty path, and the caller
  // then adds no sound.
  if (file.empty() || file == u"." || file == u"..") return {};
  return content + u"/Audio/PowerPoint/" + file;
}

}  // namespace

const char16_t* PowerPointEffectName(int32_t code) {
  if (code == 0 || code == 257 || code == 513) return u"Cut";
  if (code == 258) return u"CutThroughBlack";
  if (code == 1793) return u"Fade";
  // The offset in the range picks the name: 2819 - 2817 = 2 is "WipeRight". The single codes
  // tested above lie outside all ranges.
  for (const EffectRange& r : kEffects)
    if (code >= r.first && code <= r.last) return r.names[code - r.first];
  return u"Dissolve";
}

void SetPresentationImportObserver(PresentationImportObserver* observer) { gObserver = observer; }
bool WasPresentationImportCancelled() { return gCancelled; }

namespace {

// Keeps the dialog alive while the import blocks the normal message loop, and returns whether the
// import is cancelled. Only the dialog's messages are taken, so input for the main window waits;
// that window is just repainted. Both handles may be null.
bool PumpImportDialog(HWND dialog, HWND window) {
  MSG msg{};
  if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    gCancelled = true;
    // The quit message was taken off the queue, so it is posted again for the application's own
    // loop; here it counts as a cancel.
    PostQuitMessage(static_cast<int>(msg.wParam));
  }
  while (!gCancelled && dialog && PeekMessageW(&msg, dialog, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (dialog) UpdateWindow(dialog);
  if (window) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
  }
  return gCancelled;
}

}  // namespace

// Reads the deck, renders the slide pictures, then adds the slides one by one from the drop point
// down. Only an unreadable file gives E_FAIL. A cancelled import also returns 0 and keeps the
// slides already added, so a caller has to ask WasPresentationImportCancelled.
HRESULT CQBTPDirWnd::ImportPresentation(const std::u16string& path, float x, float y) {
  gCancelled = false;
  HWND dialog = CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(kIddImport), m_hWnd, ImportDialogProc, 0);
  std::u16string progressFormat;
  if (dialog) {
    SetDlgItemTextW(dialog, kIdcTitle, Format(ItemText(dialog, kIdcTitle), &path, nullptr, 0).c_str());
    progressFormat = ItemText(dialog, kIdcProgress);
    SetDlgItemTextW(dialog, kIdcProgress, u"");
    ::ShowWindow(dialog, SW_SHOW);
  }
  PumpImportDialog(dialog, m_hWnd);
  // Each way out after this point has to call it, as nothing else destroys the dialog.
  auto endDialog = [&] {
    if (dialog) ::DestroyWindow(dialog);
    dialog = nullptr;
  };

  plvoffice::Presentation deck;
  CQBPathCString file(path.c_str(), 0);
  HRESULT hr = E_FAIL;
  if (file.GetFileType() == 43) hr = plvoffice::ReadPptx(Utf16ToUtf8(path), &deck);
  else hr = plvoffice::ReadPptViaLibreOffice(Utf16ToUtf8(path), &deck);
  if (FAILED(hr)) {
    endDialog();
    return E_FAIL;
  }
  const int32_t count = static_cast<int32_t>(deck.slides.size());
  std::vector<std::string> pictures;
  if (count > 0 && !plvoffice::RenderSlidePictures(Utf16ToUtf8(path), count, &pictures) && gObserver)
    gObserver->OnNote(u"slides get no picture without LibreOffice");
  // Makes the index in the loop valid even when rendering failed or gave too few pictures; a
  // missing one is an empty path, which ImportSlide skips.
  pictures.resize(static_cast<size_t>(count));
  if (dialog) {
    const int32_t n[] = {count};
    SetDlgItemTextW(dialog, kIdcCount, Format(u"%d", nullptr, n, 1).c_str());
    SendDlgItemMessageW(dialog, kIdcBar, PBM_SETRANGE32, 0, count);
  }
  SlidePosition position{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  // Read once, so that scrolling during the import does not move the later slides against the
  // earlier ones.
  const float scroll = ScrollPosition();
  for (int32_t i = 1; i <= count && !gCancelled; ++i) {
    if (dialog) {
      const int32_t n[] = {i, count};
      SetDlgItemTextW(dialog, kIdcProgress, Format(progressFormat, nullptr, n, 2).c_str());
      SendDlgItemMessageW(dialog, kIdcBar, PBM_SETPOS, static_cast<WPARAM>(i), 0);
    }
    if (PumpImportDialog(dialog, m_hWnd)) break;
    const std::u16string picture = Utf8ToUtf16(pictures[static_cast<size_t>(i - 1)]);
    // The result can be ignored: false comes only after a cancel, and then the loop condition ends
    // the import.
    ImportSlide(scroll, &deck.slides[static_cast<size_t>(i - 1)], picture, &position, i, dialog);
    if (gObserver) gObserver->OnProgress(dialog, i);
  }
  if (dialog) SendDlgItemMessageW(dialog, kIdcBar, PBM_SETPOS, 0, 0);
  PumpImportDialog(dialog, m_hWnd);
  endDialog();
  return 0;
}

// Adds one slide at *position and moves the position on for the next. `data` must point to a
// plvoffice::Slide. The dialog is pumped between the steps; a cancel there returns false, leaves
// the position where it was and does not take back what was already added.
bool CQBTPDirWnd::ImportSlide(float scroll, const void* data, const std::u16string& picture, SlidePosition* position,
                              int32_t index, HWND dialog) {
  const auto& slide = *static_cast<const plvoffice::Slide*>(data);
  // The position counts from the scroll offset less 35: scroll 100.5 and y 200 give 65 + 200 =
  // 265.
  const float y0 = std::trunc(scroll - 35) + static_cast<float>(position->y);
  const float x = static_cast<float>(position->x);
  int32_t spacing = 2, code = plvoffice::kNoEntryEffect;
  std::u16string soundName;
  if (slide.transition.present) {
    // A higher speed means less room: speed 3 gives 3 * 70 = 210 down the script. Without a
    // transition the 2 set above gives 140, and the observer is told speed 4.
    spacing = 6 - slide.transition.speed;
    code = slide.transition.entryEffect;
    soundName = slide.transition.soundName;
  }
  const std::u16string effect = PowerPointEffectName(code);
  if (gObserver) gObserver->OnSlide(index, effect, code, 6 - spacing, y0);
  auto advance = [&] { position->y += static_cast<int32_t>(std::trunc(static_cast<float>(spacing) * 70.0f)); };
  if (!slide.readable) {
    // A damaged slide gets no action; the next one still gets its room.
    if (gObserver) gObserver->OnAction(index, nullptr, {}, {}, {});
    advance();
    return true;
  }
  if (PumpImportDialog(dialog, m_hWnd)) return false;
  // Opens the gap before the action is put in it, by the same distance that advance() moves the
  // position.
  ShiftTilesFrom(y0, static_cast<float>(spacing) * 70.0f);
  std::u16string content = contentFolder_;
  // The window's own content folder wins; the application's is used only when that one is empty.
  if (content.empty())
    if (AppEnvironment* env = AppEnvironment::Get(); env && env->folders)
      content = env->folders->Get(AppFolders::kContent).GetString();
  IQBTavCtrl* c = Controller();
  CQBAction* action = nullptr;
  const std::u16string effectPath = content + u"/Effects/PowerPoint/" + effect + u".tfx";
  if (c) c->AddFileAtPosition(effectPath.c_str(), &action, x, y0, 0, -1);
  if (PumpImportDialog(dialog, m_hWnd)) return false;
  std::u16string keywords, sound;
  // Without an effect action there is nothing to hang keywords, sound or picture on, but the
  // observer is still told and the position still moves.
  if (action) {
    for (const plvoffice::SlideShape& shape : slide.shapes)
      if (shape.hasTextFrame && !shape.text.empty()) keywords += shape.text + u" ";
    if (IQBPropertySet* set = action->GetPropertySet()) {
      // The size counts the closing zero: "Title Body " has 11 characters and is written as 24
      // bytes.
      set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("Keywords"), keywords.c_str(),
                   static_cast<uint32_t>((keywords.size() + 1) * sizeof(char16_t)));
      set->Release();
    }
    if (PumpImportDialog(dialog, m_hWnd)) return false;
    if (!soundName.empty()) {
      sound = SoundPath(content, soundName);
      // A copy, because the call gets the pointer's address and `action` is still needed for the
      // picture and the observer.
      CQBAction* target = action;
      if (!sound.empty() && c) c->AddFileAtPosition(sound.c_str(), &target, x, y0, 0, -1);
    }
    // The slide's picture as the action's still-picture content.
    if (!picture.empty() && c) {
      CQBAction* target = action;
      c->AddActionFromFile(picture.c_str(), &target, nullptr, 5, x, y0);
    }
  }
  if (gObserver) gObserver->OnAction(index, action, keywords, sound, picture);
  advance();
  return true;
}

}  // namespace Quelbrook
