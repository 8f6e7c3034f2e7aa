// The show wizard's window: dialog 12103, its client 900 x 640 over the
// wizard folder's backdrop, the pages' items as child windows (push buttons
// and edits as the window layer's controls, choices and texts drawn in the
// wizard's own look with the glyph strip "Images/ShowWizDlgButtons"), the
// description picture of the focused choice in the description area and its
// preview picture in the preview area. A choice acts when it receives the
// focus, by mouse or keyboard (arrow keys move within its group).
//
// Lifecycle: made with the owner window and the wizard folder (the backdrop
// and glyphs load then), filled by the wizard, Run once, destroyed by the
// wizard's caller after the run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/gdi/GdiPlus.h"
#include "platform/ui/User.h"
#include "studio/authoring/wizards/ShowWizardDlg.h"

namespace wizard {

constexpr int kShowWizardDialogId = 12103;
constexpr int kClientWidth = 900, kClientHeight = 640;
constexpr int kDescriptionX = 547, kDescriptionY = 108, kDescriptionWidth = 291, kDescriptionHeight = 147;
constexpr int kPreviewX = 527, kPreviewY = 322, kPreviewWidth = 320, kPreviewHeight = 240;
constexpr int kPreviewOwnerId = 2323;

// The description picture: the backdrop's description area with the
// markup's title band (20 px, bold italic, 0xFF000010), body and footer band
// (italic, 0xFF100000), Verdana at `size` pixels.
std::unique_ptr<Gdiplus::Bitmap> RenderDescriptionImage(const Gdiplus::Bitmap* backdrop, const std::u16string& text,
                                                        int size, int style, uint32_t color);

// The size a choice or text takes: the caption measured in Verdana (ceiling
// of width and height); check boxes and radio items add 21 and 6.
void MeasureItem(const ShowWizardItem& item, int* width, int* height);

class ShowWizardView : public ShowWizardWindow {
 public:
  ShowWizardView(HWND owner, const std::string& wizardFolder);
  ~ShowWizardView() override;

  int32_t Run() override;
  void ShowError(const std::u16string& text, const std::u16string& caption) override;
  void EndDialog(int32_t code) override;
  void SetItemText(ShowWizardItem* item, const std::u16string& text) override;
  HWND PreviewOwner() const override { return m_previewOwner; }
  HWND NotifyWindow() const override { return m_dialog; }

  bool HasBackdrop() const { return m_backdrop != nullptr; }
  // True once the run was ended (Finish or Cancel).
  bool Ended() const { return m_ended; }
  HWND Window() const { return m_dialog; }
  // The window of an item (null before the dialog exists).
  HWND ItemWindow(const ShowWizardItem* item) const;
  const ShowWizardItem* ItemOf(HWND window) const;
  // Draws the item's pictures into their areas (an item without one keeps the area's last picture).
  void ShowItemImages(const ShowWizardItem* item) override;
  void SetPreviewImage(const Gdiplus::Bitmap* image) override;
  const Gdiplus::Bitmap* DescriptionImage() const { return m_shownDescription; }
  const Gdiplus::Bitmap* PreviewImage() const { return m_shownPreview; }

  // The view of a running wizard's dialog, or null.
  static ShowWizardView* FromWindow(HWND dialog);
  // The view whose dialog runs now, or null.
  static ShowWizardView* Running();

 protected:
  void ItemAdded(ShowWizardItem* item) override;
  void ItemChosen(ShowWizardItem* item) override;
  void PageChanged() override;

 private:
  struct Images {
    std::unique_ptr<Gdiplus::Bitmap> description, preview;
    std::unique_ptr<Gdiplus::Bitmap> button;  // an image button's four images side by side
  };
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT ItemProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void CreateControl(ShowWizardItem* item);
  void OnCommand(int id, int code, HWND control);
  void Paint(HDC dc);
  void PaintItem(HWND hwnd, HDC dc);
  // Brings the controls in line with the items after a callback ran.
  void Refresh();
  void MoveInGroup(ShowWizardItem* item, int step);

  HWND m_owner;
  HWND m_dialog = nullptr;
  HWND m_previewOwner = nullptr, m_enginePreview = nullptr;
  HWND m_hover = nullptr;  // the item under the mouse
  std::unique_ptr<Gdiplus::Bitmap> m_backdrop, m_glyphs;
  std::map<const ShowWizardItem*, HWND> m_controls;
  std::map<const ShowWizardItem*, Images> m_images;
  const Gdiplus::Bitmap* m_shownDescription = nullptr;
  const Gdiplus::Bitmap* m_shownPreview = nullptr;
  bool m_groupStart = false;
  bool m_inCallback = false;
  bool m_ended = false;
  uint32_t m_lastGroup = ShowWizardItem::kNoGroup;
};

}  // namespace wizard
