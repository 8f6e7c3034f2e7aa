/*
 * Runs the wizard as a modal dialog and draws most of it by hand. ItemAdded prepares an item's
 * pictures and size, which can happen before any window exists; OnInit then creates a control for
 * each item, and later items get theirs at once. Window messages arrive in Proc and ItemProc,
 * which pass clicks, choices and edits to the pages logic and then call Refresh to bring the
 * controls in line with the items. The m_controls map ties items to windows and is valid only
 * while the dialog lives, whereas m_images keeps the pictures that the two shown-picture pointers
 * refer to.
 */
#include "studio/authoring/wizards/ShowWizardView.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/shell/ShellText.h"

namespace wizard {
namespace {

// Window class of the hand-drawn items and of the preview owner window; ItemProc serves both.
constexpr const char16_t* kItemClass = u"PlvShowWizardItem";
constexpr const char16_t* kFontName = u"Verdana";
constexpr uint32_t kFocusColor = 0xFF505050;
// Height in pixels of the title strip at the top of a description picture, and of the footer strip
// at its bottom.
constexpr int kTitleBand = 20;

// The view whose dialog is running, or null. Run sets it and puts the former one back, so dialogs
// may nest.
ShowWizardView* gRunning = nullptr;

std::unique_ptr<Gdiplus::Bitmap> LoadPicture(const std::string& path) {
  if (path.empty()) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromEncodedData(bytes.data(), bytes.size()));
  // Data that doesn't decode is treated like a missing file, so callers only have to test for
  // null.
  if (image && image->GetLastStatus() != Gdiplus::Ok) image.reset();
  return image;
}

std::unique_ptr<Gdiplus::Bitmap> LoadPackImage(const char16_t* name) {
  HMODULE pack = AppModule().GetResourceInstance();
  HRSRC found = pack ? FindResourceW(pack, name, u"Images") : nullptr;
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  if (!bytes) return nullptr;
  return std::unique_ptr<Gdiplus::Bitmap>(Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)));
}

// The colour is packed as alpha, red, green, blue from the top byte down: 0xFF000010 is opaque
// with red 0, green 0 and blue 16.
void DrawText(Gdiplus::Graphics& g, const std::u16string& text, int size, int style, uint32_t color,
              const Gdiplus::RectF& box, Gdiplus::StringAlignment line) {
  if (text.empty()) return;
  Gdiplus::FontFamily family(kFontName);
  Gdiplus::Font font(&family, static_cast<float>(size), style, Gdiplus::UnitPixel);
  Gdiplus::StringFormat format;
  format.SetAlignment(Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(line);
  Gdiplus::SolidBrush brush{Gdiplus::Color((color >> 24) & 0xFF, (color >> 16) & 0xFF, (color >> 8) & 0xFF,
                                           color & 0xFF)};
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  g.DrawString(text.c_str(), static_cast<int>(text.size()), &font, box, &format, &brush);
}

bool IsDrawnKind(int32_t kind) {
  return kind == ShowWizardItem::kCheckBox || kind == ShowWizardItem::kRadio || kind == ShowWizardItem::kStatic ||
         kind == ShowWizardItem::kImageButton;
}

}  // namespace

// The part of the backdrop that lies under the description area is painted in first, so the
// finished picture blends in when Paint puts it at that same place. Without a backdrop the ground
// is white. The size applies to all three sections, but style and colour only to the body; title
// and footer have fixed ones.
std::unique_ptr<Gdiplus::Bitmap> RenderDescriptionImage(const Gdiplus::Bitmap* backdrop, const std::u16string& text,
                                                        int size, int style, uint32_t color) {
  auto image = std::make_unique<Gdiplus::Bitmap>(kDescriptionWidth, kDescriptionHeight);
  Gdiplus::Graphics g(image.get());
  g.Clear(Gdiplus::Color(255, 255, 255, 255));
  if (backdrop)
    g.DrawImage(backdrop, Gdiplus::Rect{0, 0, kDescriptionWidth, kDescriptionHeight}, kDescriptionX, kDescriptionY,
                kDescriptionWidth, kDescriptionHeight);
  const DescriptionSections sections = SplitDescriptionMarkup(text);
  const float w = kDescriptionWidth, h = kDescriptionHeight;
  DrawText(g, sections.title, size, Gdiplus::FontStyleBold | Gdiplus::FontStyleItalic, 0xFF000010,
           Gdiplus::RectF(0, 0, w, kTitleBand), Gdiplus::StringAlignmentNear);
  DrawText(g, sections.body, size, style, color, Gdiplus::RectF(0, kTitleBand, w, h - kTitleBand),
           Gdiplus::StringAlignmentNear);
  DrawText(g, sections.footer, size, Gdiplus::FontStyleItalic, 0xFF100000,
           Gdiplus::RectF(0, h - kTitleBand, w, kTitleBand), Gdiplus::StringAlignmentNear);
  return image;
}

void MeasureItem(const ShowWizardItem& item, int* width, int* height) {
  Gdiplus::FontFamily family(kFontName);
  Gdiplus::Font font(&family, static_cast<float>(item.fontSize), item.fontStyle, Gdiplus::UnitPixel);
  Gdiplus::Bitmap scratch(1, 1);
  Gdiplus::Graphics g(&scratch);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  Gdiplus::RectF box;
  g.MeasureString(item.text.c_str(), static_cast<int>(item.text.size()), &font, Gdiplus::PointF{}, &box);
  *width = static_cast<int>(std::ceil(box.Width));
  *height = static_cast<int>(std::ceil(box.Height));
  if (item.kind == ShowWizardItem::kCheckBox || item.kind == ShowWizardItem::kRadio) {
    *width += 21;
    *height += 6;
  }
}

// Either picture may end up null. The paint code then falls back to the system button colour for
// the backdrop and leaves out the check and radio glyphs.
ShowWizardView::ShowWizardView(HWND owner, const std::string& wizardFolder) : m_owner(owner) {
  m_backdrop = LoadPicture(wizardFolder + "/Images/Backdrop.png");
  m_glyphs = LoadPackImage(u"ShowWizDlgButtons");
}

ShowWizardView::~ShowWizardView() {
  if (gRunning == this) gRunning = nullptr;
}

ShowWizardView* ShowWizardView::Running() { return gRunning; }

// Gives the view only for the dialog running innermost; an outer dialog's window yields null while
// a nested one is up.
ShowWizardView* ShowWizardView::FromWindow(HWND dialog) {
  return gRunning && gRunning->m_dialog == dialog ? gRunning : nullptr;
}

HWND ShowWizardView::ItemWindow(const ShowWizardItem* item) const {
  auto found = m_controls.find(item);
  return found == m_controls.end() ? nullptr : found->second;
}

// Searches by window, as the map is keyed by item. The preview owner isn't in the map and gives
// null.
const ShowWizardItem* ShowWizardView::ItemOf(HWND window) const {
  for (const auto& [item, hwnd] : m_controls)
    if (hwnd == window) return item;
  return nullptr;
}

void ShowWizardView::ShowError(const std::u16string& text, const std::u16string& caption) {
  MessageBoxW(m_owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

// Blocks until the dialog ends. The control map is cleared afterwards because its windows are
// gone, while the item pictures stay. A negative code means the dialog couldn't be created; the
// caller then gets 2, the same code as for a cancelled wizard.
int32_t ShowWizardView::Run() {
  ShowWizardView* outer = gRunning;
  gRunning = this;
  m_ended = false;
  const INT_PTR code = DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kShowWizardDialogId),
                                       m_owner, &Proc, reinterpret_cast<LPARAM>(this));
  gRunning = outer;
  m_dialog = nullptr;
  m_controls.clear();
  ShowWizardPages::EndDialog(static_cast<int32_t>(code));
  return code < 0 ? 2 : static_cast<int32_t>(code);
}

void ShowWizardView::EndDialog(int32_t code) {
  ShowWizardPages::EndDialog(code);
  // Set before the window is told to end, so handlers still on the stack see it and skip their
  // Refresh.
  m_ended = true;
  if (m_dialog) ::EndDialog(m_dialog, code);
}

void ShowWizardView::SetItemText(ShowWizardItem* item, const std::u16string& text) {
  // The item keeps the text even without a window; CreateControl uses it as the caption later.
  item->text = text;
  if (HWND hwnd = ItemWindow(item)) SetWindowTextW(hwnd, text.c_str());
}

void ShowWizardView::ItemAdded(ShowWizardItem* item) {
  Images& images = m_images[item];
  if (!item->description.empty())
    images.description = RenderDescriptionImage(m_backdrop.get(), item->description, 12, 0, 0xFF000000);
  if (!item->previewPath.empty()) {
    std::unique_ptr<Gdiplus::Bitmap> picture = LoadPicture(item->previewPath);
    // Pictures of another size are scaled once here, since PaintItem draws a preview at its own
    // size without fitting it to the area.
    if (picture && (picture->GetWidth() != kPreviewWidth || picture->GetHeight() != kPreviewHeight))
      picture.reset(picture->GetThumbnailImage(kPreviewWidth, kPreviewHeight));
    images.preview = std::move(picture);
  }
  if (item->kind == ShowWizardItem::kImageButton) {
    uint32_t id = 0;
    // The digits in the item's text form the bitmap's resource number and other characters are
    // skipped: "Btn104" goes 1, 10, 104.
    for (char16_t c : item->text)
      if (c >= u'0' && c <= u'9') id = id * 10 + static_cast<uint32_t>(c - u'0');
    HBITMAP bitmap = LoadBitmapW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(id & 0xFFFF));
    if (bitmap) {
      images.button.reset(Gdiplus::Bitmap::FromHBITMAP(bitmap));
      DeleteObject(bitmap);
    }
    if (images.button) {
      // The bitmap holds four equally wide cells side by side, so a strip 400 pixels wide makes a
      // button 100 wide.
      item->width = images.button->GetWidth() / 4;
      item->height = images.button->GetHeight();
    }
  } else if (IsDrawnKind(item->kind)) {
    // Static text keeps a size given by the page and is measured only when both width and height
    // are -1. Check boxes and radio items are always measured.
    const bool measure = item->kind != ShowWizardItem::kStatic || (item->width == -1 && item->height == -1);
    if (measure) MeasureItem(*item, &item->width, &item->height);
  }
  // Before the dialog exists nothing is created; OnInit goes through all items then.
  if (m_dialog) CreateControl(item);
}

void ShowWizardView::ItemChosen(ShowWizardItem* item) {
  ShowItemImages(item);
  if (HWND hwnd = ItemWindow(item)) InvalidateRect(hwnd, nullptr, TRUE);
}

// Makes the window of one item, at most once, hidden unless the item is on the current page. The
// map entry is written last, so messages sent during creation find no item for the window.
void ShowWizardView::CreateControl(ShowWizardItem* item) {
  if (m_controls.count(item)) return;
  const bool current = [&] {
    for (ShowWizardItem* shown : PageItems(CurrentPage()))
      if (shown == item) return true;
    return false;
  }();
  DWORD style = WS_CHILD | (current ? WS_VISIBLE : 0);
  // A group's first item starts a tab group; an item outside any group is one of its own.
  if (item->group == ShowWizardItem::kNoGroup || item->group != m_lastGroup) style |= WS_GROUP | WS_TABSTOP;
  // Only the item created just before is compared, so a group's items must be created in a row:
  // groups 5, 5, 6 give a tab stop to the first 5 and to the 6. The arrow keys reach the rest.
  m_lastGroup = item->group;
  // An unset size of -1 becomes 1.
  const int w = std::max(item->width, 1), h = std::max(item->height, 1);
  HMENU id = reinterpret_cast<HMENU>(static_cast<intptr_t>(item->value & 0xFFFF));
  HWND hwnd = nullptr;
  switch (item->kind) {
    case ShowWizardItem::kPushButton:
      hwnd = CreateWindowExW(0, u"BUTTON", item->text.c_str(), style | BS_PUSHBUTTON, item->x, item->y, w, h,
                             m_dialog, id, nullptr, nullptr);
      break;
    case ShowWizardItem::kEdit:
      hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, u"EDIT", item->text.c_str(), style | ES_AUTOHSCROLL, item->x, item->y,
                             w, h, m_dialog, id, nullptr, nullptr);
      break;
    default:
      hwnd = CreateWindowExW(0, kItemClass, item->text.c_str(), style, item->x, item->y, w, h, m_dialog, id, nullptr,
                             this);
      // Disabled so that static text takes neither focus nor clicks. PaintItem doesn't look at the
      // enabled state for it, so its colour is unaffected.
      if (hwnd && item->kind == ShowWizardItem::kStatic) EnableWindow(hwnd, FALSE);
      break;
  }
  if (!hwnd) return;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (item->kind == ShowWizardItem::kPushButton) EnableWindow(hwnd, item->enabled);
  m_controls[item] = hwnd;
}

void ShowWizardView::OnInit(HWND dialog) {
  m_dialog = dialog;
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // The class stays registered after a dialog ends, so a later one finds it and skips this.
  if (!GetClassInfoExW(nullptr, kItemClass, &existing)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ItemProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kItemClass;
    RegisterClassW(&wc);
  }
  const std::u16string title = shell::FormatShellText(13345, shell::ProductTitle());
  SetWindowTextW(dialog, title.c_str());
  // The owner of the background video window, over the preview area: it draws the preview picture.
  m_previewOwner = CreateWindowExW(0, kItemClass, u"", WS_CHILD | WS_VISIBLE, kPreviewX, kPreviewY, kPreviewWidth,
                                   kPreviewHeight, dialog,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(kPreviewOwnerId)), nullptr, this);
  if (m_previewOwner) {
    SetWindowLongPtrW(m_previewOwner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Disabled, so it never takes focus or mouse input. It isn't in m_controls either, so
    // PageChanged leaves it visible on every page.
    EnableWindow(m_previewOwner, FALSE);
  }
  // Without a backdrop the dialog keeps its template size and position, and the steps below are
  // left out.
  if (!m_backdrop) return;
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  // SetWindowPos wants the outer size, so the frame is added to the wanted client size: an outer
  // width of 516 over a client width of 500 adds 16.
  const int w = kClientWidth + (window.right - window.left) - (client.right - client.left);
  const int h = kClientHeight + (window.bottom - window.top) - (client.bottom - client.top);
  SetWindowPos(dialog, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
  RECT area{};
  HWND centreOn = m_owner ? m_owner : GetDesktopWindow();
  GetWindowRect(centreOn, &area);
  // Half the leftover space goes on each side: an owner from 100 to 1100 and a dialog 600 wide
  // give a left edge of 300.
  SetWindowPos(dialog, nullptr, area.left + ((area.right - area.left) - w) / 2,
               area.top + ((area.bottom - area.top) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // Created without WS_VISIBLE, so it stays hidden until something shows it.
  m_enginePreview = CreateWindowExW(0, u"Tamrin Plovora 3", u"Wizard AVS Preview Window", WS_CHILD, kPreviewX,
                                    kPreviewY, kPreviewWidth, kPreviewHeight, dialog, nullptr, nullptr, nullptr);
  // The controls must exist before PageChanged, which shows and hides only what is in the map.
  for (ShowWizardItem* item : AllItems()) CreateControl(item);
  PageChanged();
  // The page's activation as the page is shown in the window.
  if (CurrentPage() != UINT32_MAX) ShowPage(CurrentPage());
}

void ShowWizardView::PageChanged() {
  if (!m_dialog) return;
  const std::vector<ShowWizardItem*> shown = PageItems(CurrentPage());
  // Goes over all controls, not just the new page's, so that those of the page left behind are
  // hidden.
  for (const auto& [item, hwnd] : m_controls) {
    const bool visible = std::find(shown.begin(), shown.end(), item) != shown.end();
    ShowWindow(hwnd, visible ? SW_SHOW : SW_HIDE);
  }
  Refresh();
  InvalidateRect(m_dialog, nullptr, TRUE);
}

// Brings the windows in line with the items after callbacks may have changed them. Push buttons
// are touched only where caption or state differs, which avoids needless repainting; hand-drawn
// items are simply repainted. Edits are left out, since their windows hold the user's typing and
// OnCommand copies it into the item.
void ShowWizardView::Refresh() {
  if (!m_dialog) return;
  for (const auto& [item, hwnd] : m_controls) {
    if (item->kind == ShowWizardItem::kPushButton) {
      WCHAR caption[256] = {};
      GetWindowTextW(hwnd, caption, 256);
      if (item->text != caption) SetWindowTextW(hwnd, item->text.c_str());
      // The negations turn the BOOL into a plain true or false, so that any non-zero value
      // compares equal to true.
      if (!IsWindowEnabled(hwnd) != !item->enabled) EnableWindow(hwnd, item->enabled);
    } else if (item->kind != ShowWizardItem::kEdit) {
      InvalidateRect(hwnd, nullptr, TRUE);
    }
  }
  if (m_previewOwner) InvalidateRect(m_previewOwner, nullptr, TRUE);
}

void ShowWizardView::ShowItemImages(const ShowWizardItem* item) {
  auto found = m_images.find(item);
  if (found == m_images.end()) return;
  // A picture the item lacks leaves the one shown before in place. The pointers refer into
  // m_images, so an entry's picture must not be replaced while it is shown.
  if (found->second.description) m_shownDescription = found->second.description.get();
  if (found->second.preview) m_shownPreview = found->second.preview.get();
  if (m_dialog && (found->second.description || found->second.preview)) {
    const RECT area{kDescriptionX, kDescriptionY, kDescriptionX + kDescriptionWidth,
                    kDescriptionY + kDescriptionHeight};
    InvalidateRect(m_dialog, &area, TRUE);
    // The preview owner is a window of its own, so invalidating the dialog's area doesn't repaint
    // its picture.
    if (m_previewOwner) InvalidateRect(m_previewOwner, nullptr, TRUE);
  }
}

// Keeps only the pointer: the caller must keep the image alive while it is shown. Null leaves just
// the backdrop. UpdateWindow paints at once instead of waiting for the message queue.
void ShowWizardView::SetPreviewImage(const Gdiplus::Bitmap* image) {
  m_shownPreview = image;
  if (m_previewOwner) {
    InvalidateRect(m_previewOwner, nullptr, TRUE);
    UpdateWindow(m_previewOwner);
  }
}

void ShowWizardView::MoveInGroup(ShowWizardItem* item, int step) {
  const std::vector<ShowWizardItem*> group = Group(item->group);
  auto at = std::find(group.begin(), group.end(), item);
  if (at == group.end() || group.size() < 2) return;
  const size_t n = group.size();
  // Adding n twice keeps the sum from going negative, so the move wraps at both ends. With three
  // items, index 0 and step -1 give (0 + 3 + 2) % 3 = 2; index 2 and step 1 give (2 + 3 + 4) % 3 =
  // 0.
  const size_t next = (static_cast<size_t>(at - group.begin()) + n + static_cast<size_t>(step + static_cast<int>(n))) % n;
  // Moving the focus is enough to choose a radio item, because ItemProc does that on WM_SETFOCUS.
  if (HWND hwnd = ItemWindow(group[next])) SetFocus(hwnd);
}

void ShowWizardView::OnCommand(int id, int code, HWND control) {
  // The Esc key arrives here too, as the dialog manager sends IDCANCEL for it. This test comes
  // before the item lookup because that message need not come from an item's control.
  if (id == IDCANCEL && code == BN_CLICKED) {
    EndDialog(2);
    return;
  }
  const ShowWizardItem* item = ItemOf(control);
  if (!item) return;
  auto* target = const_cast<ShowWizardItem*>(item);
  if (item->kind == ShowWizardItem::kPushButton && code == BN_CLICKED) {
    Click(target);
    // The click may have ended the wizard, and then there is nothing left to bring up to date.
    if (!m_ended) Refresh();
  } else if (item->kind == ShowWizardItem::kEdit && code == EN_CHANGE) {
    // SetItemText on an edit also leads here, as setting a single-line edit's text raises
    // EN_CHANGE, so the item's callback runs for changes made by code as well. Text beyond
    // kEditChars is cut off.
    WCHAR text[kEditChars + 1] = {};
    GetWindowTextW(control, text, static_cast<int>(kEditChars) + 1);
    target->text = text;
    if (item->callback) item->callback(target);
  } else if (item->kind == ShowWizardItem::kEdit && (code == EN_SETFOCUS || code == EN_KILLFOCUS)) {
    if (item->focusChanged) item->focusChanged(target, code == EN_SETFOCUS);
  }
}

// Paints the dialog's own surface when its background is erased. The description goes on last,
// over the backdrop.
void ShowWizardView::Paint(HDC dc) {
  RECT client{};
  GetClientRect(m_dialog, &client);
  if (m_backdrop) {
    Gdiplus::DrawBitmapToDC(dc, m_backdrop.get(), 0, 0, 0, 0, m_backdrop->GetWidth(), m_backdrop->GetHeight());
  } else {
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  }
  if (m_shownDescription)
    Gdiplus::DrawBitmapToDC(dc, m_shownDescription, kDescriptionX, kDescriptionY, 0, 0, kDescriptionWidth,
                            kDescriptionHeight);
}

void ShowWizardView::PaintItem(HWND hwnd, HDC dc) {
  RECT rect{};
  GetClientRect(hwnd, &rect);
  // The control's origin in dialog coordinates selects the piece of backdrop behind it, which
  // makes the control look transparent: one at 40, 100 copies from 40, 100.
  POINT at{0, 0};
  MapWindowPoints(hwnd, m_dialog, &at, 1);
  if (m_backdrop) {
    Gdiplus::DrawBitmapToDC(dc, m_backdrop.get(), 0, 0, at.x, at.y, rect.right, rect.bottom);
  } else {
    FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
  }
  if (hwnd == m_previewOwner) {
    if (m_shownPreview)
      Gdiplus::DrawBitmapToDC(dc, m_shownPreview, 0, 0, 0, 0, m_shownPreview->GetWidth(), m_shownPreview->GetHeight());
    return;
  }
  const ShowWizardItem* item = ItemOf(hwnd);
  if (!item) return;
  if (item->kind == ShowWizardItem::kImageButton) {
    auto found = m_images.find(item);
    const Gdiplus::Bitmap* strip = found == m_images.end() ? nullptr : found->second.button.get();
    if (strip) {
      const int part = strip->GetWidth() / 4;
      // Disabled wins over focused. In a strip 400 pixels wide a focused button is drawn from x =
      // 200, a disabled one from 300.
      const int cell = !IsWindowEnabled(hwnd) ? 3 : GetFocus() == hwnd ? 2 : 0;
      Gdiplus::DrawBitmapToDC(dc, strip, 0, 0, cell * part, 0, part, strip->GetHeight());
    }
    return;
  }
  Gdiplus::Graphics g(dc);
  const int height = rect.bottom;
  float textX = 0;
  if (item->kind == ShowWizardItem::kCheckBox || item->kind == ShowWizardItem::kRadio) {
    // Cells 0 and 1 are the radio glyph off and on, 2 and 3 the check box off and on.
    const int cell = item->kind == ShowWizardItem::kRadio ? (item->checked ? 1 : 0) : (item->checked ? 3 : 2);
    if (m_glyphs) {
      const int size = m_glyphs->GetWidth() / 4;
      // Glyph and focus frame are centred together: at height 24 the glyph's top is (24 - 18) / 2
      // + 3 = 6 and the frame's is 4.
      Gdiplus::DrawBitmapToDC(dc, m_glyphs.get(), 3, (height - 18) / 2 + 3, cell * size, 0, size,
                              std::min(size, m_glyphs->GetHeight()));
    }
    if (GetFocus() == hwnd) {
      Gdiplus::Pen pen(Gdiplus::Color(0xFF, 0x50, 0x50, 0x50));
      pen.SetDashStyle(Gdiplus::DashStyleDot);
      g.DrawRectangle(&pen, 1, (height - 18) / 2 + 1, 16, 16);
    }
    textX = 21;
  }
  Gdiplus::FontFamily family(kFontName);
  Gdiplus::Font font(&family, static_cast<float>(item->fontSize), item->fontStyle, Gdiplus::UnitPixel);
  Gdiplus::StringFormat format;
  format.SetAlignment(Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  // A check box or radio item under the mouse: dark blue over black text, grey over any other.
  uint32_t c = item->textColor;
  if (hwnd == m_hover && (item->kind == ShowWizardItem::kCheckBox || item->kind == ShowWizardItem::kRadio))
    c = c == 0xFF000000 ? item->highlightColor : kDisabledTextColor;
  Gdiplus::SolidBrush brush{Gdiplus::Color((c >> 24) & 0xFF, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)};
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  g.DrawString(item->text.c_str(), static_cast<int>(item->text.size()), &font,
               Gdiplus::RectF(textX, 0, static_cast<float>(rect.right) - textX, static_cast<float>(height)), &format,
               &brush);
  (void)kFocusColor;
}

LRESULT ShowWizardView::ItemProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* view = reinterpret_cast<ShowWizardView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The view is stored here because messages arrive before CreateWindowExW returns. The message
  // still goes on to DefWindowProcW, whose result lets the creation continue.
  if (msg == WM_NCCREATE) {
    view = static_cast<ShowWizardView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  if (!view) return DefWindowProcW(hwnd, msg, wParam, lParam);
  auto* item = const_cast<ShowWizardItem*>(view->ItemOf(hwnd));
  switch (msg) {
    // PaintItem covers the whole client area, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      view->PaintItem(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE:
      // Asking for the arrow keys keeps the dialog manager from using them, so they reach
      // WM_KEYDOWN below.
      return item && item->kind == ShowWizardItem::kRadio ? DLGC_WANTARROWS | DLGC_RADIOBUTTON : DLGC_BUTTON;
    case WM_SETFOCUS:
      if (item) {
        view->ShowItemImages(item);
        // Getting the focus chooses a radio item, whether by Tab, arrow key or mouse. One already
        // checked isn't chosen again.
        if (item->kind == ShowWizardItem::kRadio && !item->checked) {
          view->Choose(item);
          if (!view->m_ended) view->Refresh();
        }
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      if (view->m_hover != hwnd) {
        if (view->m_hover) InvalidateRect(view->m_hover, nullptr, TRUE);
        view->m_hover = hwnd;
        // A leave notice is sent once per request, so tracking is asked for again each time the
        // mouse enters a control.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_MOUSELEAVE:
      if (view->m_hover == hwnd) {
        view->m_hover = nullptr;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (item && item->kind != ShowWizardItem::kStatic) {
        // For a radio item without the focus, SetFocus has already made the choice through
        // WM_SETFOCUS. Only one that had the focus but isn't checked needs Choose here.
        const bool had = GetFocus() == hwnd;
        SetFocus(hwnd);
        if (item->kind == ShowWizardItem::kCheckBox || item->kind == ShowWizardItem::kImageButton) {
          view->Click(item);
          if (!view->m_ended) view->Refresh();
        } else if (item->kind == ShowWizardItem::kRadio && had && !item->checked) {
          view->Choose(item);
          if (!view->m_ended) view->Refresh();
        }
      }
      return 0;
    case WM_KEYDOWN:
      if (!item) break;
      if (item->kind == ShowWizardItem::kCheckBox && wParam == VK_SPACE) {
        view->Click(item);
        if (!view->m_ended) view->Refresh();
        return 0;
      }
      if (item->kind == ShowWizardItem::kRadio) {
        if (wParam == VK_DOWN || wParam == VK_RIGHT) return view->MoveInGroup(item, 1), 0;
        if (wParam == VK_UP || wParam == VK_LEFT) return view->MoveInGroup(item, -1), 0;
      }
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Until WM_INITDIALOG has stored the view, self is null, so the cases that need it must test it
// first.
INT_PTR ShowWizardView::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ShowWizardView*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<ShowWizardView*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_COMMAND:
      if (!self) return FALSE;
      self->OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_CLOSE:
      if (self) self->EndDialog(2);
      return TRUE;
    case ShowWizardPlayer::kAudioEventMessage:
    case ShowWizardPlayer::kVideoEventMessage:
      // The preview player's graphs have events (the background loops, a finished track is let go).
      if (self) self->OnMediaEvent(msg == ShowWizardPlayer::kAudioEventMessage);
      return TRUE;
    case WM_ERASEBKGND:
      if (!self) return FALSE;
      self->Paint(reinterpret_cast<HDC>(wParam));
      // A dialog procedure's return value only says whether the message was handled; the answer
      // itself, here that the background is erased, goes through DWLP_MSGRESULT.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace wizard
