// The coach: a process-wide queue of help pages served by its own thread,
// "QBCoach Messaging Thread", which every 100 ms (on the clock seam) hands
// the front page to the receiver once its predecessor's display time is
// over, posts 1125 to the window to notify, and puts the page back at the
// end when it is kept, so a group cycles. Next shows the following page at
// once and holds the pages until a group that clears the queue comes.
//
// Lifecycle: GetCoach makes it; Start (the coach pane, with itself as
// receiver and window) starts the thread; queue calls before Start are
// ignored; the pane detaches before it goes; ReleaseGlobalCoach stops and
// joins the thread and frees everything. The queue is guarded by one mutex
// shared by the thread and every caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/User.h"
#include "studio/control/CoachManager.h"
#include "studio/core/Thread.h"

namespace QBCOACH {

struct CoachMessage {
  const WCHAR* page;
  float seconds;
  int32_t value;
  int32_t keep;
  uint8_t clearFirst;
};

constexpr int32_t kStandardMessageCount = 70;
extern const CoachMessage kStandardMessages[kStandardMessageCount];
constexpr const WCHAR* kBlankPage = u"COACHMESSAGES/BLANKPAGEHTML";
// Posted to the coach's window after a page was handed over.
constexpr UINT kCoachPageMessage = WM_USER + 101;
constexpr DWORD kCoachStepMs = 100;
// The probe's mark of a blank page among the numbers asked for.
constexpr int32_t kCoachBlankPage = -1;

class QBCoach_MessageReceiver {
 public:
  virtual ~QBCoach_MessageReceiver() = default;
  // Called on the coach thread: copies both.
  virtual void ShowMessage(const WCHAR* page, int32_t value) = 0;
  virtual void ShowBlank() = 0;
};

class CQBCoach final : public IQBCoach, public Thread::Runnable {
 public:
  CQBCoach() = default;
  ~CQBCoach() override;

  // 0 once the thread runs; the thread's failure otherwise.
  HRESULT Start(QBCoach_MessageReceiver* receiver, HWND window);
  void Queue(const WCHAR* page, float seconds, int32_t value, int32_t keep, bool clearFirst);
  void ShowStandardMessage(int32_t number) override;
  void ShowBlankPage() override;
  void Next();
  void Clear();
  // The receiver is called no more once this returns.
  void Detach(QBCoach_MessageReceiver* receiver);

  bool Running() const;
  size_t QueuedCount() const;
  // Passes of the thread so far (a test moves a virtual clock by them).
  uint64_t Steps() const;
  // The numbers asked for since the last call (blank pages as kCoachBlankPage).
  std::vector<int32_t> TakeRequested();

  void Run() override;

 private:
  struct Entry {
    std::u16string page;
    float seconds;
    int32_t value;
    int32_t keep;
  };
  void Step();
  void ClearLocked();

  mutable std::mutex mutex_;
  std::condition_variable started_;
  std::deque<Entry> queue_;
  std::vector<int32_t> requested_;
  bool running_ = false;
  int32_t startStatus_ = -1;
  bool stop_ = false;
  bool hold_ = false;
  bool nextRequested_ = false;
  int32_t remainingMs_ = 0;
  uint64_t steps_ = 0;
  QBCoach_MessageReceiver* receiver_ = nullptr;
  HWND window_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  Win32Thread* thread_ = nullptr;
};

CQBCoach* GetCoach();
void ReleaseGlobalCoach();
// Detaches the receiver from the coach when one exists (makes none).
void DetachFromCoach(QBCoach_MessageReceiver* receiver);

}  // namespace QBCOACH
