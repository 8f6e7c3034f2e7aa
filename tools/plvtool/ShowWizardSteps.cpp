/*
 * Drives an open wizard dialog from text steps and takes its picture. A step is checked by kind
 * first, then run against the view found from the window handle; items are looked up on the
 * current page alone, so a value from another page is not found. Input goes in as window messages,
 * and messages are pumped afterwards so the dialog has reacted before the next step or picture.
 */
#include "tools/plvtool/ShowWizardSteps.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/wizards/ShowWizardView.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/PngOut.h"
#include "tools/plvtool/PrompterStage.h"

namespace plvtool {
namespace {

using wizard::ShowWizardItem;
using wizard::ShowWizardView;

// Static items are passed over, so a label carrying the same value cannot hide the control; the
// first other match wins, and null means the page has none.
ShowWizardItem* OnPage(ShowWizardView* view, uint32_t value) {
  for (ShowWizardItem* item : view->PageItems(view->CurrentPage()))
    if (item->value == value && item->kind != ShowWizardItem::kStatic) return item;
  return nullptr;
}

void PrintWizard(ShowWizardView* view) {
  std::printf("wizard page 0x%X\n", view->CurrentPage());
  for (ShowWizardItem* item : view->PageItems(view->CurrentPage()))
    std::printf("item %u kind %d checked %d enabled %d \"%s\"\n", item->value, item->kind, item->checked ? 1 : 0,
                item->enabled ? 1 : 0, prompter::Escape(item->text).c_str());
  std::fflush(stdout);
}

}  // namespace

// Keep in step with RunShowWizardStep, which has no check for unknown kinds: whatever it does not
// name there is handled as a click.
bool IsShowWizardStep(const std::string& kind) {
  return kind == "click" || kind == "choose" || kind == "type" || kind == "cancel" || kind == "wizard";
}

bool RunShowWizardStep(HWND dialog, const std::string& kind, const std::string& value, std::string* error) {
  ShowWizardView* view = ShowWizardView::FromWindow(dialog);
  if (!view) {
    *error = "the wizard is not open";
    return false;
  }
  if (kind == "wizard") {
    PrintWizard(view);
    return true;
  }
  if (kind == "cancel") {
    // SendMessageW returns after the dialog has handled the command; the view is not used again,
    // as the window may be closing.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PumpMessagesFor(20);
    return true;
  }
  if (kind == "choose") {
    const std::u16string caption = Utf8ToUtf16(value);
    for (ShowWizardItem* item : view->PageItems(view->CurrentPage())) {
      if (item->kind == ShowWizardItem::kRadio && item->text == caption) {
        SetFocus(view->ItemWindow(item));
        PumpMessagesFor(20);
        return true;
      }
    }
    *error = "no choice \"" + value + "\"";
    return false;
  }
  int64_t id = 0;
  std::string text;
  const size_t eq = value.find('=');
  // For type, the first '=' splits the value: "12=a=b" gives item 12 and the text "a=b". The upper
  // bound lets the id fit the 32-bit cast below.
  if (!prompter::ParseInt(kind == "type" ? value.substr(0, eq) : value, &id) || id < 0 || id > 0x7FFFFFFF ||
      (kind == "type" && eq == std::string::npos)) {
    *error = "bad step " + kind + ":" + value;
    return false;
  }
  ShowWizardItem* item = OnPage(view, static_cast<uint32_t>(id));
  HWND hwnd = item ? view->ItemWindow(item) : nullptr;
  if (!hwnd) {
    *error = "no item " + std::to_string(id);
    return false;
  }
  if (kind == "type") {
    if (item->kind != ShowWizardItem::kEdit) {
      *error = "item " + std::to_string(id) + " is no edit";
      return false;
    }
    SetFocus(hwnd);
    SetWindowTextW(hwnd, Utf8ToUtf16(value.substr(eq + 1)).c_str());
    // Sent after the text is set, so the dialog's handler already reads the new content.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), EN_CHANGE),
                 reinterpret_cast<LPARAM>(hwnd));
  } else if (item->kind == ShowWizardItem::kPushButton) {
    // A disabled button gets no message, yet the step still succeeds.
    if (IsWindowEnabled(hwnd))
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
                   reinterpret_cast<LPARAM>(hwnd));
  } else {
    // The control gets the press and release itself, at client point 4,4, and so changes its own
    // state.
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
  }
  PumpMessagesFor(20);
  return true;
}

bool SaveShowWizardShot(HWND dialog, const std::string& path) {
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  PumpMessagesFor(20);
  if (!CaptureWindowPixels(dialog, &pixels, &w, &h) || w == 0 || h == 0) return false;
  RECT client{};
  GetClientRect(dialog, &client);
  // The picture of the client area alone (the grab may hold the frame's edges).
  const uint32_t cw = std::min<uint32_t>(w, static_cast<uint32_t>(client.right));
  const uint32_t ch = std::min<uint32_t>(h, static_cast<uint32_t>(client.bottom));
  // Side borders are taken as equal, and the bottom border as wide as a side. A 906 x 669 grab of
  // a 900 x 640 client gives x0 = 3 and y0 = 669 - 640 - 3 = 26, which skips the caption.
  const uint32_t x0 = (w - cw) / 2, y0 = h - ch - (w - cw) / 2;
  std::vector<uint32_t> out(static_cast<size_t>(cw) * ch);
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) out[static_cast<size_t>(y) * cw + x] = pixels[(y0 + y) * static_cast<size_t>(w) + x0 + x];
  return WritePngPicture(path, out.data(), cw, ch, static_cast<int32_t>(cw * 4), PixelFormat::X8R8G8B8);
}

}  // namespace plvtool
