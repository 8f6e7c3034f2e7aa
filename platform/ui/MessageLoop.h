// The message loop of a thread with its message filters (asked newest
// first; the first that handles a message stops it) and idle handlers (run
// while no message waits, until one has nothing more to do), and the module
// object that keeps one loop per thread and the resource module.
#pragma once

#include <vector>

#include "platform/ui/User.h"

class CMessageFilter {
 public:
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;

 protected:
  ~CMessageFilter() = default;
};

class CIdleHandler {
 public:
  virtual BOOL OnIdle() = 0;

 protected:
  ~CIdleHandler() = default;
};

class CMessageLoop {
 public:
  virtual ~CMessageLoop() = default;

  BOOL AddMessageFilter(CMessageFilter* filter);
  BOOL RemoveMessageFilter(CMessageFilter* filter);
  BOOL AddIdleHandler(CIdleHandler* handler);
  BOOL RemoveIdleHandler(CIdleHandler* handler);

  // Runs until WM_QUIT and returns its exit code.
  int Run();

  // The filters, newest first; true when one handled the message.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Every idle handler once; true while all of them report more work.
  virtual BOOL OnIdle(int idleCount);
  // Messages after which idle processing starts again (not mouse moves,
  // paints or the caret timer).
  static BOOL IsIdleMessage(const MSG* msg);

  MSG m_msg{};

 private:
  std::vector<CMessageFilter*> filters_;
  std::vector<CIdleHandler*> idle_;
};

class CAppModule {
 public:
  // The loop of the calling thread.
  BOOL AddMessageLoop(CMessageLoop* loop);
  BOOL RemoveMessageLoop();
  CMessageLoop* GetMessageLoop(DWORD threadId = 0) const;

  // The module dialogs, menus and strings come from (the language pack).
  HINSTANCE GetResourceInstance() const;
  void SetResourceInstance(HINSTANCE module);
};

CAppModule& AppModule();
