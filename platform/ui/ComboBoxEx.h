// "ComboBoxEx32", the extended combo box, as a window of its own: a
// drop-down list with an edit field over its selection. The edit is a real
// child window (CBEM_GETEDITCONTROL) that callers may subclass; items go in
// with CBEM_INSERTITEMW, the CB_* messages reach the list. The parent gets
// WM_COMMAND (CBN_*) with the extended box's id, and WM_NOTIFY
// CBEN_BEGINEDIT when the edit takes the focus and CBEN_ENDEDITW when it
// loses it.
//
// Lifecycle: RegisterComboBoxExClass once (repeat calls do nothing) before
// the first CreateWindowExW of the class; each window owns its two children.
// Main thread only.
#pragma once

#include "platform/ui/Controls.h"
#include "platform/ui/User.h"

constexpr const char16_t* WC_COMBOBOXEXW = u"ComboBoxEx32";

constexpr UINT CBEM_GETCOMBOCONTROL = WM_USER + 6;
constexpr UINT CBEM_GETEDITCONTROL = WM_USER + 7;
constexpr UINT CBEM_HASEDITCHANGED = WM_USER + 10;
constexpr UINT CBEM_INSERTITEMW = WM_USER + 11;
constexpr UINT CBEM_GETITEMW = WM_USER + 13;
constexpr UINT CBEM_DELETEITEM = CB_DELETESTRING;

constexpr UINT CBEN_FIRST = 0U - 800U;
constexpr UINT CBEN_BEGINEDIT = CBEN_FIRST - 4;
constexpr UINT CBEN_ENDEDITW = CBEN_FIRST - 6;

constexpr UINT CBEIF_TEXT = 0x00000001;
constexpr int CBENF_KILLFOCUS = 1;
constexpr int CBENF_RETURN = 2;
constexpr int CBENF_ESCAPE = 3;
constexpr int CBENF_DROPDOWN = 4;
constexpr int CBEMAXSTRLEN = 260;

struct COMBOBOXEXITEMW {
  UINT mask;
  INT_PTR iItem;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int iOverlay;
  int iIndent;
  LPARAM lParam;
};

struct NMCBEENDEDITW {
  NMHDR hdr;
  BOOL fChanged;
  int iNewSelection;
  WCHAR szText[CBEMAXSTRLEN];
  int iWhy;
};

bool RegisterComboBoxExClass();
