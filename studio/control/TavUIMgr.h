// IQBTavUIMgr: the main view's callback interface, which the view hands to
// the controller at start-up. The controller and the parts it owns tell the
// view through it what to show (pages, teleprompter, transport buttons) and
// ask it for its windows and teleprompter geometry.
//
// The operations are declared in their slot order; kUi* names the slot numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

// The interface handles both types only as pointers, so these declarations are enough and the
// header needs neither definition.
struct IQBPropertySet;
class CQBAction;

// The values count up from 0 and equal the positions of the functions in IQBTavUIMgr's virtual
// table: the three of IUnknown take 0 to 2, EnterShowMode is 3 and RefreshVfxTab is 61. A new name
// in the middle shifts the numbers behind it, so both lists must change together.
enum IQBTavUIMgrOperation : int32_t {
  kUiQueryInterface, kUiAddRef, kUiRelease, kUiEnterShowMode, kUiLeaveShowMode, kUiSetTeleprompterPosition,
  kUiScrollTeleprompterBy, kUiSetRunState, kUiReserved8, kUiSetClockTime, kUiShowEffectPage, kUiShowAudioPage,
  kUiShowContentPage, kUiSetShow, kUiRunShowWizard, kUiGetFrameWindow, kUiGetPreviewWindow,
  kUiConfirmShowTitleEdit, kUiSetTeleprompterText, kUiSetTeleprompterHtmlText, kUiGetTeleprompterText,
  kUiExportTeleprompterLines, kUiEnableTransport, kUiGetTeleprompterScrollRange, kUiUpdateWindows,
  kUiNotifyCurrentPage9, kUiNotifyCurrentPage10, kUiRegisterDeviceNotification, kUiUnregisterDeviceNotification,
  kUiShowBusyWindow, kUiHideBusyWindow, kUiShowProjectTypeDialog, kUiRefreshDeviceTabs, kUiShowHtmlMessageBox,
  kUiAddRecentProject, kUiCreateShortcuts, kUiPassStringList, kUiToggleTeleprompterSuspend, kUiIsDVCameraSelected,
  kUiWasCtrlDownAtStart, kUiWasShiftDownAtStart, kUiAddTeleprompterAction, kUiUpdateTeleprompterAction,
  kUiShiftTeleprompterActions, kUiInsertTeleprompterSpace, kUiRemoveAllTeleprompterActions,
  kUiRemoveTeleprompterAction, kUiGetTeleprompterPosition, kUiGetTeleprompterTopMargin, kUiGetTileSize,
  kUiSelectTeleprompterAction, kUiActivateActionEffect, kUiActivateActionContent, kUiDeactivateActions,
  kUiEnableFrameWindow, kUiGetTeleprompterLineHeight, kUiLookupEffectName, kUiReserved57,
  kUiBeginTeleprompterUpdate, kUiEndTeleprompterUpdate, kUiReserved60, kUiRefreshVfxTab, kUiOperationCount
};
// Three slots of IUnknown and 59 declared below make 62. The check covers the enum alone; the
// compiler does not compare its names with the interface.
static_assert(kUiOperationCount == 62);

struct IQBTavUIMgr : IUnknown {
  virtual HRESULT EnterShowMode() = 0;
  virtual HRESULT LeaveShowMode() = 0;
  virtual HRESULT SetTeleprompterPosition(float y) = 0;
  virtual HRESULT ScrollTeleprompterBy(float dy) = 0;
  virtual HRESULT SetRunState(int32_t running) = 0;
  // Holds slot 8, so that SetClockTime stays at slot 9; removing it would move the 53 slots behind
  // it.
  virtual HRESULT Reserved8(int32_t) = 0;
  virtual HRESULT SetClockTime(double seconds) = 0;
  // The object arrives as void*, here and in the next two operations, so the compiler cannot check
  // it. Caller and implementation must agree on the exact pointer type, since a cast back from
  // void* adjusts nothing for base classes.
  virtual HRESULT ShowEffectPage(void* object, int32_t value) = 0;
  virtual HRESULT ShowAudioPage(void* object) = 0;
  virtual HRESULT ShowContentPage(void* object, int32_t kind, int32_t trimMode) = 0;
  // Consumes the caller's reference on the set.
  virtual HRESULT SetShow(IQBPropertySet* set) = 0;
  virtual HRESULT RunShowWizard(IQBPropertySet* set) = 0;
  virtual HRESULT GetFrameWindow(HWND* window) = 0;
  virtual HRESULT GetPreviewWindow(HWND* window) = 0;
  virtual HRESULT ConfirmShowTitleEdit() = 0;
  virtual HRESULT SetTeleprompterText(const WCHAR* text, int32_t height, const WCHAR* face, int32_t flags) = 0;
  virtual HRESULT SetTeleprompterHtmlText(const WCHAR* html, int32_t height, const WCHAR* face, int32_t flags) = 0;
  virtual HRESULT GetTeleprompterText(const WCHAR** text, int32_t* length) = 0;
  virtual HRESULT ExportTeleprompterLines(IQBPropertySet* set) = 0;
  // The five flags are told apart by position alone; the compiler accepts them in a wrong order.
  virtual HRESULT EnableTransport(bool rehearse, bool record, bool review, bool publish, bool stop) = 0;
  virtual HRESULT GetTeleprompterScrollRange(float* range) = 0;
  virtual HRESULT UpdateWindows() = 0;
  virtual HRESULT NotifyCurrentPage9() = 0;
  virtual HRESULT NotifyCurrentPage10() = 0;
  virtual HRESULT RegisterDeviceNotification() = 0;
  virtual HRESULT UnregisterDeviceNotification() = 0;
  virtual HRESULT ShowBusyWindow(const WCHAR* text) = 0;
  virtual HRESULT HideBusyWindow() = 0;
  virtual HRESULT ShowProjectTypeDialog() = 0;
  virtual HRESULT RefreshDeviceTabs() = 0;
  // The result is a plain number and not an HRESULT, so SUCCEEDED tells nothing about it.
  virtual int32_t ShowHtmlMessageBox(const WCHAR* resource, int32_t button0, int32_t button1, int32_t button2) = 0;
  virtual HRESULT AddRecentProject(const WCHAR* path) = 0;
  virtual HRESULT CreateShortcuts(void* paths) = 0;
  virtual HRESULT PassStringList(IQBTavUIMgr* target, const WCHAR* path) = 0;
  virtual HRESULT ToggleTeleprompterSuspend() = 0;
  // This and the next two answer with the bool itself and so have no way to report a failure.
  virtual bool IsDVCameraSelected() = 0;
  virtual bool WasCtrlDownAtStart() = 0;
  virtual bool WasShiftDownAtStart() = 0;
  virtual HRESULT AddTeleprompterAction(CQBAction* action, int32_t atCaret) = 0;
  virtual HRESULT UpdateTeleprompterAction(CQBAction* action) = 0;
  virtual HRESULT ShiftTeleprompterActions(CQBAction* action, float dy) = 0;
  virtual HRESULT InsertTeleprompterSpace(int32_t characterIndex, float height) = 0;
  virtual HRESULT RemoveAllTeleprompterActions(int32_t tellController) = 0;
  virtual HRESULT RemoveTeleprompterAction(CQBAction* action) = 0;
  virtual float GetTeleprompterPosition() = 0;
  virtual int32_t GetTeleprompterTopMargin() = 0;
  virtual HRESULT GetTileSize(SIZE* size) = 0;
  virtual int32_t SelectTeleprompterAction(CQBAction* action) = 0;
  virtual int32_t ActivateActionEffect(CQBAction* action) = 0;
  virtual int32_t ActivateActionContent(CQBAction* action) = 0;
  virtual int32_t DeactivateActions(int32_t value) = 0;
  virtual HRESULT EnableFrameWindow(bool enable) = 0;
  virtual float GetTeleprompterLineHeight() = 0;
  // The translation of an effect's label or help text into `buffer` of
  // *size characters (WriteEffectName's rules); E_FAIL when there is none.
  virtual HRESULT LookupEffectName(const WCHAR* key, WCHAR* buffer, int32_t* size) = 0;
  virtual HRESULT Reserved57(void*) = 0;
  virtual HRESULT BeginTeleprompterUpdate() = 0;
  virtual HRESULT EndTeleprompterUpdate() = 0;
  virtual HRESULT Reserved60(void*) = 0;
  virtual HRESULT RefreshVfxTab() = 0;

 protected:
  // Protected, so a holder of the interface cannot delete it and has to use Release; not virtual,
  // so that it takes no slot of the table.
  ~IQBTavUIMgr() = default;
};

// An answer of LookupEffectName: the whole text when it fits (*size becomes
// its length), else *size - 1 characters; terminated either way.
inline void WriteEffectName(const std::u16string& text, WCHAR* buffer, int32_t* size) {
  // The comparison is strict because the zero needs a place too. With *size 8, a text of 7
  // characters fits and *size becomes 7; one of 8 goes to the other branch, which copies 7. *size
  // must be at least 1 on entry.
  if (text.size() < static_cast<size_t>(*size)) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    *size = static_cast<int32_t>(text.size());
  } else {
    // *size stays as it was here. A text that fits leaves a smaller number than the caller passed,
    // so an unchanged *size means the text was cut.
    std::copy_n(text.begin(), static_cast<size_t>(*size - 1), buffer);
    buffer[*size - 1] = 0;
  }
}
