// The base of the publishing side's small modal dialogs (clip attributes,
// FTP account, the custom profile dialogs, the streaming settings, the
// video-hosting and player-missing dialogs): a dialog of the language
// library's template run modally, its messages handed to the derived
// class, with the control helpers and the shared colour handler they use.
//
// Lifecycle: construct -> DoModal (WM_INITDIALOG -> OnInit, commands ->
// OnCommand; IDOK and IDCANCEL end the dialog unless handled) -> the result.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/User.h"
#include "platform/win32/Types.h"

class CQBTooltip;

class CPubModalDlg {
 public:
  explicit CPubModalDlg(int templateId);
  virtual ~CPubModalDlg();
  CPubModalDlg(const CPubModalDlg&) = delete;
  CPubModalDlg& operator=(const CPubModalDlg&) = delete;

  // The dialog's result; -1 when the template is missing.
  INT_PTR DoModal(HWND owner);
  // The same template as a modeless child window of `parent` (a pane); null on failure.
  HWND CreatePane(HWND parent);
  HWND Window() const { return hwnd_; }
  int TemplateId() const { return templateId_; }

  // The dialog procedure of a child pane made from the same base (modeless).
  static INT_PTR Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 protected:
  // WM_INITDIALOG: the answer (1 lets the dialog focus its first control).
  virtual INT_PTR OnInit() = 0;
  // BN_CLICKED, EN_CHANGE ... of a control; true when handled.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  // Any other message; true (with *result) when handled.
  virtual bool OnMessage(UINT /*msg*/, WPARAM, LPARAM, INT_PTR* /*result*/) { return false; }

  void End(INT_PTR result);
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  std::u16string ItemText(int id, int limit = 1024) const;
  void SetItemText(int id, const std::u16string& text);
  bool Checked(int id) const;
  void Check(int id, bool checked);
  void Enable(int id, bool enabled);
  void Show(int id, bool shown);
  void Focus(int id);
  void Center();
  // A message box owned by the dialog: string `textId` (or `text`), caption string `captionId`.
  int Box(UINT textId, const std::u16string& text, UINT captionId, UINT flags);

  // The colour handler of static controls: `boldId` drawn with the medium
  // bold dialog font, the application's background colour and brush.
  static INT_PTR CtlColor(HDC dc, HWND control, int boldId);
  // The tooltips of the controls (always shown, no prefix), switched on;
  // their text requests are answered before OnMessage sees them.
  void MakeTooltips(std::initializer_list<int> ids);

  HWND hwnd_ = nullptr;
  int templateId_;
  std::unique_ptr<CQBTooltip> tooltip_;
};

// A decimal integer as the C library's atoi reads it: leading blanks, an
// optional sign, digits up to the first other character; 0 without digits.
// Only the first 512 characters count; the result saturates at 32 bits.
int32_t PubAtoi(const std::u16string& text);
// The window library's signed-integer exchange: blanks around one
// optionally signed decimal number and nothing else; false otherwise.
bool PubReadInteger(const std::u16string& text, int32_t* value);
// A call of a streamer or the profile manager that a dialog made, with its
// result, for the tracer tools install (none by default).
using PubCallTracer = void (*)(const char* name, HRESULT result);
void SetPubCallTracer(PubCallTracer tracer);
void PubTraceCall(const char* name, HRESULT result);
// Opens the help topic that the help map gives for `helpId` (nothing when unmapped).
void PubOpenHelpTopic(const char16_t* helpId);
