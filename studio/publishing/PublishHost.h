// The publisher's seams to the user and the desktop: message boxes by
// message id, the pump that the user-interface thread's waits run (a
// Qt event loop step in the program, a host's own step in tools), the wait
// for the progress window's OK, opening a published file, and what the
// progress window shows. One host per process; the default one uses the
// dialog service, the thread's window messages and xdg-open.
#pragma once

#include <string>

#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

class CProgressDlg;
struct EncoderProfile;
struct IQBPropertySet;

class IPublishHost {
 public:
  virtual ~IPublishHost() = default;
  // The answer (kAnswerOk, kAnswerYes ...) of a box with the text of
  // `textId` (already formatted as `text`).
  virtual int MessageBox(HWND owner, UINT textId, const std::u16string& text, UINT captionId, UINT flags);
  // One step of the user-interface thread's waits.
  virtual void Pump();
  // Returns once the user closed the progress window with OK.
  virtual void WaitForOk(CProgressDlg* dialog);
  // Opens a file or page with the desktop's program: 0, or 31 when no
  // program is associated (or none could start).
  virtual int OpenDocument(const std::u16string& path);
  // After the profile was described: a tool may change the described
  // record (its size) before the render.
  virtual void AdjustProfile(IQBPropertySet* /*current*/, EncoderProfile* /*record*/) {}
  // The progress window while it exists (null once destroyed).
  virtual void OnProgressWindow(CProgressDlg* /*dialog*/) {}
  // What the progress window shows, as it changes.
  virtual void OnStatus(UINT /*messageId*/) {}
  virtual void OnProgress(int /*percent*/) {}
  // The publication's target and what was delivered.
  virtual void OnTarget(const std::u16string& /*path*/) {}
  virtual void OnDelivered(const std::u16string& /*path*/) {}
};

IPublishHost& GetPublishHost();
// Installs a host (null: the default one); the caller keeps it alive.
void SetPublishHost(IPublishHost* host);

// The text of a message id of the language library; empty when absent.
std::u16string PubString(UINT id);
// The text of `id` used as a printf format with one wide-string argument.
std::u16string PubFormat(UINT id, const std::u16string& argument);
