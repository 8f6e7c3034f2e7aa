// CQBTooltip: a dialog's tooltip. Each control's tip is the pack's string
// whose id is the control's id (or an optional provider's text); the
// settings EnableTooltips and TooltipTimeout of a bound property set switch
// and time it, and are followed while the set is bound. The dialog creates
// the window and adds its controls in its initialisation, binds the
// settings, and routes TTN_GETDISPINFOW/A to OnGetDispInfo; the destructor
// unbinds. Settings changes may arrive on any thread.
#pragma once

#include <atomic>

#include "platform/ui/Tooltip.h"
#include "studio/properties/Notification.h"
#include "studio/properties/PropertySet.h"

// Asked first for a control's tip; a negative result means no text.
class IQBTooltipTextProvider {
 public:
  virtual HRESULT GetTooltipText(UINT controlId, WCHAR* buffer, int size) = 0;
  virtual ~IQBTooltipTextProvider() = default;
};

class CQBTooltip : public QBPropertyNotification {
 public:
  static constexpr int kTextSize = 520;
  static constexpr int kAnsiSize = 260;

  explicit CQBTooltip(HWND owner);
  ~CQBTooltip() override;
  CQBTooltip(const CQBTooltip&) = delete;
  CQBTooltip& operator=(const CQBTooltip&) = delete;

  // The tooltip window (WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX), switched on.
  HWND Create();
  HWND Window() const { return m_tip; }
  BOOL AddControl(HWND owner, HWND control, bool idIsWindow);
  void SetSettings(IQBPropertySet* settings);
  void SetTextProvider(IQBTooltipTextProvider* provider) { m_provider = provider; }
  // TTN_GETDISPINFOW or TTN_GETDISPINFOA; `handled` false leaves it unanswered.
  LRESULT OnGetDispInfo(NMHDR* header, BOOL& handled);

  bool Enabled() const { return m_enabled.load(); }
  int AutoPopDelay() const { return m_autoPop.load(); }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

 private:
  void Apply();
  void Unbind();

  HWND m_owner;
  HWND m_tip = nullptr;
  std::atomic<bool> m_enabled{true};
  std::atomic<int> m_autoPop{-1};
  IQBPropertySet* m_settings = nullptr;
  QBAtom m_enableAtom, m_timeoutAtom;
  IQBTooltipTextProvider* m_provider = nullptr;
  WCHAR m_text[kTextSize] = {};
  char m_ansi[kAnsiSize] = {};
};

// UTF-8 of `text` in at most size - 1 bytes, cut at a character boundary, terminated.
void TooltipAnsiText(const WCHAR* text, char* out, int size);
