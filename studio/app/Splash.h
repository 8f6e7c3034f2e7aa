// The splash window and the status log: one process-wide object, reached
// through the class registry, that shows the splash window during start-up
// with a status line, and keeps "StatusLog.txt".
//
// Both run on threads of their own. Status lines carry a prefix naming their
// source and flags: 1 the splash window, 2 the log, 3 both.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"
#include "studio/app/StatusLog.h"


// {ED670953-3447-4564-93F5-E14560CCF251}
inline constexpr CLSID CLSID_CQBPMSplash = {0xED670953, 0x3447, 0x4564, {0x93, 0xF5, 0xE1, 0x45, 0x60, 0xCC, 0xF2, 0x51}};
// {7F6B87BA-814A-4DC9-9342-9D581F52DE66}
inline constexpr IID IID_IQBPMSplash = {0x7F6B87BA, 0x814A, 0x4DC9, {0x93, 0x42, 0x9D, 0x58, 0x1F, 0x52, 0xDE, 0x66}};

constexpr DWORD kStatusToSplash = 1;
constexpr DWORD kStatusToLog = 2;

struct IQBPMSplash : IUnknown {
  // Starts the status log in logFolder (none when null or empty) and the
  // splash window; 0. Calls after the first change nothing. Returns once the
  // splash window is up or has failed; it never waits for a window that
  // cannot come.
  virtual HRESULT Init(HMODULE module, UINT resourceId, const WCHAR* logFolder, const WCHAR* versionFormat,
                       const WCHAR* versionText, const WCHAR* thirdText, const WCHAR* fourthText,
                       const WCHAR* firstSmallText, const WCHAR* secondSmallText, const WCHAR* imageName,
                       COLORREF textColour) = 0;
  // Makes `window` the owner of the splash window; returns the previous one.
  virtual HWND SetParent(HWND window) = 0;
  // Flag 1: shows the text on the splash window. Flag 2: queues the line
  // "<prefix>:: <text>" (the text alone without a prefix) for the log. 0.
  virtual HRESULT AddStatus(const WCHAR* text, const WCHAR* prefix, DWORD flags) = 0;
  // One splash user less; the last one closes the window. The new count.
  virtual LONG Hide() = 0;
  // Ends the splash window and its thread; returns, 0, once the thread has
  // ended completely.
  virtual HRESULT Close() = 0;
  // Writes every queued log line and ends the log thread; 0.
  virtual HRESULT Wait() = 0;
  virtual ~IQBPMSplash() = default;
};

// The splash window itself. Create, Run and Destroy are called on the splash
// thread, in this order; PostStatus, SetOwner and Quit may come from any
// thread and are carried to the splash thread by the presenter.
class ISplashPresenter {
 public:
  virtual ~ISplashPresenter() = default;
  struct Texts {
    std::u16string versionLine;  // the version format filled with the version text
    std::u16string firstSmall;
    std::u16string secondSmall;
    std::u16string imageName;
  };
  // Composes the splash image and shows the window; false when anything
  // (resource, decoding, window) fails: the splash then has no window.
  virtual bool Create(HMODULE module, const Texts& texts, COLORREF textColour) = 0;
  // Replaces the status line.
  virtual void PostStatus(const std::u16string& text) = 0;
  virtual HWND SetOwner(HWND owner) = 0;
  // The window's message loop, until Quit.
  virtual void Run() = 0;
  virtual void Quit() = 0;
  // Destroys the window and the images.
  virtual void Destroy() = 0;
  virtual HWND GetWindow() const { return nullptr; }
};

// Makes the presenter of a splash: the splash window unless a test installs
// another (null restores the window). A factory that returns null means no
// window: status texts for it are dropped.
using SplashPresenterFactory = ISplashPresenter* (*)();
void SetSplashPresenterFactory(SplashPresenterFactory factory);
ISplashPresenter* CreateSplashWindow();

class CQBPMSplash final : public IQBPMSplash {
 public:
  // The process-wide instance made by the class factory: created by the
  // first request; later requests wait for its Init and add a reference.
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object);
  // The factory object; RegisterSplashFactory announces it to the class
  // registry (one explicit call at start-up).
  static IClassFactory* GetFactory();

  CQBPMSplash();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Init(HMODULE module, UINT resourceId, const WCHAR* logFolder, const WCHAR* versionFormat,
               const WCHAR* versionText, const WCHAR* thirdText, const WCHAR* fourthText, const WCHAR* firstSmallText,
               const WCHAR* secondSmallText, const WCHAR* imageName, COLORREF textColour) override;
  HWND SetParent(HWND window) override;
  HRESULT AddStatus(const WCHAR* text, const WCHAR* prefix, DWORD flags) override;
  LONG Hide() override;
  HRESULT Close() override;
  HRESULT Wait() override;

  bool IsInitialised() const { return m_initialised.load(); }
  bool HasSplashWindow() const { return m_hasWindow.load(); }
  bool HasSplashThread() const { return m_splashThread != nullptr; }
  const StatusLog& GetStatusLog() const { return m_log; }
  // The splash window while it exists (screenshots).
  HWND GetSplashWindow() const;

 private:
  ~CQBPMSplash() override;
  static DWORD SplashRoutine(LPVOID self);
  void RunSplash();

  volatile LONG m_refCount = 1;
  volatile LONG m_splashUsers = 1;
  HANDLE m_initialisedEvent;
  HANDLE m_splashReady = nullptr;
  std::atomic<bool> m_initialised{false};
  std::atomic<bool> m_hasWindow{false};
  HMODULE m_module = nullptr;
  UINT m_resourceId = 0;
  HWND m_owner = nullptr;
  HANDLE m_splashThread = nullptr;
  ISplashPresenter* m_presenter = nullptr;
  ISplashPresenter::Texts m_texts;
  std::u16string m_thirdText, m_fourthText;
  COLORREF m_textColour = 0;
  CRITICAL_SECTION m_section;  // guards the presenter pointer against Close
  StatusLog m_log;
};

// Registers the splash factory under CLSID_CQBPMSplash (once).
HRESULT RegisterSplashFactory();
// Forgets the process-wide instance after it was destroyed (tests).
void ForgetSplashInstanceForTesting();
