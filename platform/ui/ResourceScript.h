// The text format of dialog templates, menus and accelerator tables.
//
// A script holds blocks; '#' starts a comment to the end of the line.
//
//   DIALOG IDD_ADVISE=12106 0 0 280 150          # id, x, y, width, height (dialog units)
//     CAPTION "System check"
//     STYLE DS_MODALFRAME|WS_POPUP|WS_CAPTION|WS_SYSMENU
//     EXSTYLE 0
//     FONT 8 "MS Shell Dlg"                      # points, face [, weight [, italic 0/1]]
//     CONTROL IDC_ICON=12522 STATIC "" SS_ICON 7 7 21 20
//     CONTROL IDOK BUTTON "OK" BS_DEFPUSHBUTTON|WS_TABSTOP 223 129 50 14
//     CONTROL IDC_NAME=13001 "MyClass" "" WS_TABSTOP 7 40 100 12 WS_EX_CLIENTEDGE
//   END
//
//   MENU IDR_MAINFRAME=12006
//     POPUP "&File"
//       ITEM ID_FILE_NEW=57600 "&New\tCtrl+N"
//       SEPARATOR
//       ITEM ID_APP_EXIT=57665 "E&xit" GRAYED
//     END
//   END
//
//   ACCELERATORS IDR_MAINFRAME=12006
//     "Ctrl+N" ID_FILE_NEW
//     "F12" 12739
//   END
//
// Ids are numbers (0-65535; -1 for IDC_STATIC), NAME=number (which names the
// number for code), or a NAME given a number earlier in the script or a
// standard one (IDOK, IDCANCEL, IDYES ...). Control classes are BUTTON,
// STATIC, EDIT, COMBOBOX, SCROLLBAR, TRACKBAR, PROGRESS or a window class in
// quotes registered by the program. Styles are names or numbers joined by
// '|'; "~NAME" removes a style; a control always has WS_CHILD|WS_VISIBLE
// unless it removes them. Strings are UTF-8 in double quotes with the escapes
// \" \\ \n \r \t and \uXXXX.
//
// The pack stores each resource as its own block in canonical form (numbers
// only, every field written), which this same parser reads back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/User.h"

namespace plvui {

struct ScriptName {
  std::string name;
  int value = 0;
  std::string kind;  // "dialog", "control", "menu", "command", "accelerators"
  int line = 0;
};

struct ControlTemplate {
  int id = 0;
  std::u16string className;  // window class name ("Button", "msctls_trackbar32", or the program's)
  std::u16string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  int line = 0;
};

struct DialogTemplate {
  int id = 0;
  std::u16string caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  int pointSize = 8;
  std::u16string face = u"MS Shell Dlg";
  int weight = 400;
  bool italic = false;
  std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
  std::u16string text;
  int id = 0;
  UINT flags = 0;  // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED, MFT_RADIOCHECK
  std::vector<MenuItemTemplate> children;
};

struct MenuTemplate {
  int id = 0;
  std::vector<MenuItemTemplate> items;
};

struct AcceleratorTemplate {
  int id = 0;
  std::vector<ACCEL> entries;
};

struct ResourceScript {
  std::vector<DialogTemplate> dialogs;
  std::vector<MenuTemplate> menus;
  std::vector<AcceleratorTemplate> accelerators;
  std::vector<ScriptName> names;  // every NAME=number, in order
};

// Limits a script must keep.
constexpr size_t kMaxScriptControls = 1024;
constexpr size_t kMaxScriptText = 4096;
constexpr int kMaxMenuDepth = 8;
constexpr size_t kMaxMenuItems = 4096;
constexpr size_t kMaxAccelerators = 1024;

// Parses a script. False with *error "line N: ..." on the first problem.
bool ParseResourceScript(std::string_view text, ResourceScript* out, std::string* error);

// Canonical text of one resource, as the pack stores it.
std::string WriteDialogTemplate(const DialogTemplate& dialog);
std::string WriteMenuTemplate(const MenuTemplate& menu);
std::string WriteAcceleratorTemplate(const AcceleratorTemplate& table);

// An accelerator key such as "Ctrl+Shift+N" or "F12" as an ACCEL (FVIRTKEY
// set); false for a key it does not know.
bool ParseAcceleratorKey(std::string_view text, ACCEL* out);

}  // namespace plvui
