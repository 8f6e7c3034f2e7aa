// Everything that asks the user goes through one service: message boxes,
// file open/save, folder, colour and font choosers, and popup menus. The
// program uses the Qt service; tests install a scripted one that answers
// from a queue and records every question.
//
// The common dialogs keep their Win32 structures (OPENFILENAMEW, CHOOSECOLORW,
// CHOOSEFONTW) for the callers; BrowseForFolderW stands for the folder
// chooser.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/User.h"

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs "label\0pattern;pattern\0" ending in "\0"
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  LPWSTR lpstrFile;    // in: initial name; out: the chosen path
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;  // 16 entries
  DWORD Flags;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
};
constexpr DWORD CC_RGBINIT = 0x00000001;
constexpr DWORD CC_FULLOPEN = 0x00000002;
constexpr DWORD CC_ENABLEHOOK = 0x00000010;
constexpr DWORD CC_ANYCOLOR = 0x00000100;

struct CHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LOGFONTW* lpLogFont;
  INT iPointSize;  // tenths of a point
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
  HINSTANCE hInstance;
  LPWSTR lpszStyle;
  WORD nFontType;
  WORD reserved;
  INT nSizeMin;
  INT nSizeMax;
};
constexpr DWORD CF_SCREENFONTS = 0x00000001;
constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;
constexpr DWORD CF_EFFECTS = 0x00000100;
constexpr DWORD CF_FORCEFONTEXIST = 0x00010000;

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
// Why the last common dialog returned FALSE (0: the user cancelled).
DWORD CommDlgExtendedError();
BOOL ChooseColorW(CHOOSECOLORW* cc);
// Any lStructSize of at least 60 is taken (the 32-bit size callers pass).
BOOL ChooseFontW(CHOOSEFONTW* cf);
// The folder chooser: `out` (count characters) gets the chosen folder.
BOOL BrowseForFolderW(HWND owner, LPCWSTR title, LPCWSTR initialFolder, LPWSTR out, int count);

namespace plvui {

struct FileFilter {
  std::u16string label;    // "Shows (*.tsh)"
  std::u16string pattern;  // "*.tsh;*.qbp"
};

struct FileRequest {
  bool save = false;
  HWND owner = nullptr;
  std::u16string title;
  std::u16string initialFolder;
  std::u16string fileName;
  std::u16string defaultExtension;
  std::vector<FileFilter> filters;
  int filterIndex = 1;
  DWORD flags = 0;
};

struct FontChoice {
  LOGFONTW font{};
  int pointSizeTenths = 0;
  COLORREF color = 0;
};

// The print dialog: `selection` presets its selection choice.
struct PrintRequest {
  HWND owner = nullptr;
  bool selection = false;
};
// A "print to file" answer names the PDF to write; otherwise the printer.
struct PrintChoice {
  std::u16string file;
  std::u16string printer;
  bool selection = false;
};

class IDialogService {
 public:
  virtual ~IDialogService() = default;
  // IDOK, IDCANCEL, IDYES ... as MessageBoxW answers.
  virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) = 0;
  // False when cancelled; *path is the chosen file, *filterIndex its filter.
  virtual bool ChooseFile(const FileRequest& request, std::u16string* path, int* filterIndex) = 0;
  virtual bool ChooseFolder(HWND owner, const std::u16string& title, const std::u16string& initial,
                            std::u16string* folder) = 0;
  virtual bool ChooseColor(HWND owner, COLORREF initial, COLORREF* custom, COLORREF* chosen) = 0;
  virtual bool ChooseFont(HWND owner, const FontChoice& initial, FontChoice* chosen) = 0;
  // The command id picked from a popup menu; 0 when none.
  virtual UINT ChooseMenuItem(HMENU menu, HWND owner, POINT at) = 0;
  // False when cancelled (a service without a print dialog cancels).
  virtual bool ChoosePrinter(const PrintRequest& request, PrintChoice* chosen);
};

IDialogService* GetDialogService();
// Installs a service (null: the Qt one) and returns the previous one. The
// caller keeps it alive while installed.
IDialogService* SetDialogServiceForTesting(IDialogService* service);

// Answers questions from a script, in order; it is the installed service from
// its construction to its destruction. A question whose kind does not match
// the next answer, or that comes when the script is empty, is recorded in
// Unexpected() and answered "cancel".
class ScriptedDialogService : public IDialogService {
 public:
  enum class Kind { MessageBox, OpenFile, SaveFile, Folder, Color, Font, Menu, Print };

  struct Question {
    Kind kind = Kind::MessageBox;
    HWND owner = nullptr;
    std::u16string text;     // message text, dialog title
    std::u16string caption;  // message caption
    UINT type = 0;           // message box type
    FileRequest file;
    COLORREF color = 0;
    FontChoice font;
    std::vector<UINT> menuIds;  // enabled command ids of a popup menu
    PrintRequest print;
  };

  ScriptedDialogService();
  ~ScriptedDialogService() override;

  void AnswerMessageBox(int button);
  void AnswerFile(const std::u16string& path, int filterIndex = 1);  // open or save
  void AnswerFolder(const std::u16string& folder);
  void AnswerColor(COLORREF color);
  void AnswerFont(const FontChoice& font);
  void AnswerMenu(UINT id);
  // The print dialog answered "print to file" with that path.
  void AnswerPrintToFile(const std::u16string& path, bool selection = false);
  void AnswerCancel(Kind kind);

  std::vector<Question> Asked() const;
  std::vector<Question> Unexpected() const;
  size_t PendingAnswers() const;

  int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) override;
  bool ChooseFile(const FileRequest& request, std::u16string* path, int* filterIndex) override;
  bool ChooseFolder(HWND owner, const std::u16string& title, const std::u16string& initial,
                    std::u16string* folder) override;
  bool ChooseColor(HWND owner, COLORREF initial, COLORREF* custom, COLORREF* chosen) override;
  bool ChooseFont(HWND owner, const FontChoice& initial, FontChoice* chosen) override;
  UINT ChooseMenuItem(HMENU menu, HWND owner, POINT at) override;
  bool ChoosePrinter(const PrintRequest& request, PrintChoice* chosen) override;

 private:
  struct Answer {
    Kind kind = Kind::MessageBox;
    bool ok = true;
    int button = IDOK;
    std::u16string text;
    int index = 1;
    COLORREF color = 0;
    FontChoice font;
    UINT id = 0;
    bool selection = false;
  };
  bool Next(const Question& q, Answer* out);
  void Push(const Answer& answer);

  mutable std::recursive_mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Question> asked_;
  std::vector<Question> unexpected_;
  IDialogService* previous_ = nullptr;
};

}  // namespace plvui
