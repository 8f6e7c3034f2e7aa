// plvtool coach ...: the coach's message table and its queue on the virtual clock.
//   coach table
//       entry N "COACHMESSAGES/NAME" seconds S keep K clear C, for the 70 standard messages
//   coach run [--no-start] STEP...
//       steps queue:N (standard message N), blank, next, page:NAME,SECONDS,KEEP,CLEAR and
//       advance:MS (the clock moves in the coach's 100 ms steps). Prints "show NAME value V at MS"
//       for every page handed to the receiver and "next-enabled 0|1" at every 1125 the
//       window gets; "queued N" at the end. --no-start leaves the coach unstarted.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/shell/Coach.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

int CoachTable(const Args& args) {
  if (!args.empty()) return Fail("usage: plvtool coach table");
  // The printed index is the number that the queue:N step of "coach run" takes.
  for (int i = 0; i < QBCOACH::kStandardMessageCount; ++i) {
    const QBCOACH::CoachMessage& m = QBCOACH::kStandardMessages[i];
    std::printf("entry %d \"%s\" seconds %g keep %d clear %d\n", i, Utf16ToUtf8(m.page).c_str(),
                static_cast<double>(m.seconds), m.keep, m.clearFirst);
  }
  return 0;
}

// Points at CoachRun's local clock. It is set before the coach starts and cleared after the coach
// is released, so a page shown in between can read the time.
VirtualClock* gClock = nullptr;

int64_t NowMs() { return gClock ? gClock->Now() / kClockTicksPerMs : 0; }

// Stands where the studio's page view would be. A blank page goes through ShowMessage with value
// 0, so both kinds print the same form of line.
class PrintingReceiver final : public QBCOACH::QBCoach_MessageReceiver {
 public:
  void ShowMessage(const WCHAR* page, int32_t value) override {
    std::printf("show %s value %d at %lld\n", Utf16ToUtf8(page ? page : u"").c_str(), value,
                static_cast<long long>(NowMs()));
    std::fflush(stdout);
  }
  void ShowBlank() override { ShowMessage(QBCOACH::kBlankPage, 0); }
};

LRESULT NotifyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == QBCOACH::kCoachPageMessage) {
    // The answer comes from the queue at the time the message is handled, not from its parameters:
    // two pages queued print 1, a single one prints 0.
    std::printf("next-enabled %d\n", QBCOACH::GetCoach()->QueuedCount() > 1 ? 1 : 0);
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void PumpQueued() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Waits (real time, bounded) until the coach thread has made `steps` passes
// and sleeps in its timed wait again.
bool WaitForPass(QBCOACH::CQBCoach* coach, uint64_t steps) {
  // Measured on the steady clock, because the virtual clock stands still until a step advances it
  // and could not end this loop.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    // Both tests are needed. The count alone may be reached while the thread has yet to enter its
    // wait, and a pending wait alone may be the old one from before it woke. Advancing the clock
    // too early would lose a step.
    if (coach->Steps() >= steps && GetPendingTimedWaitCount() >= 1) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

int CoachRun(const Args& args) {
  bool start = true;
  std::vector<std::string> steps;
  for (const std::string& a : args) {
    if (a == "--no-start") start = false;
    else steps.push_back(a);
  }
  if (!InitUiApplication()) return Fail("coach run: the window layer could not start");
  WNDCLASSW wc{};
  wc.lpfnWndProc = NotifyProc;
  wc.lpszClassName = u"PlvtoolCoachWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, u"coach", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  // Installed before the coach starts, so that the thread's timed waits are on this clock from the
  // beginning.
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  gClock = &clock;
  PrintingReceiver receiver;
  QBCOACH::CQBCoach* coach = QBCOACH::GetCoach();
  uint64_t passes = 0;
  if (start) {
    if (FAILED(coach->Start(&receiver, window))) return Fail("coach run: the coach did not start");
    // The first pass runs without any clock movement. From here on passes is the total expected,
    // one more for each 100 ms step.
    passes = 1;
    if (!WaitForPass(coach, passes)) return Fail("coach run: the coach thread does not run");
  }
  int code = 0;
  for (const std::string& step : steps) {
    const size_t colon = step.find(':');
    // Without a colon the whole step is the kind and the value is empty.
    const std::string kind = step.substr(0, colon), value = colon == std::string::npos ? "" : step.substr(colon + 1);
    uint64_t n = 0;
    if (kind == "queue" && ParseUnsigned(value, &n) && n < QBCOACH::kStandardMessageCount) {
      coach->ShowStandardMessage(static_cast<int32_t>(n));
    } else if (step == "blank") {
      coach->ShowBlankPage();
    } else if (step == "next") {
      coach->Next();
    } else if (kind == "page") {
      std::vector<std::string> parts;
      size_t at = 0;
      // The <= lets a trailing comma yield an empty last part, so "A,1,0," counts as four parts
      // and is then refused for its empty CLEAR.
      while (at <= value.size()) {
        const size_t comma = value.find(',', at);
        parts.push_back(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      uint64_t keep = 0, clear = 0;
      char* end = nullptr;
      // end stays null unless there are exactly four parts, and the test below reads it in that
      // order. It must stop at the end of the text, so "1.5x" is refused.
      const double seconds = parts.size() == 4 ? std::strtod(parts[1].c_str(), &end) : 0.0;
      if (parts.size() != 4 || !end || *end || !ParseUnsigned(parts[2], &keep) || !ParseUnsigned(parts[3], &clear)) {
        code = Fail("coach run: page takes NAME,SECONDS,KEEP,CLEAR");
        break;
      }
      coach->Queue(Utf8ToUtf16(parts[0]).c_str(), static_cast<float>(seconds), 0, static_cast<int32_t>(keep),
                   clear != 0);
    } else if (kind == "advance" && ParseUnsigned(value, &n)) {
      // Whole steps only: advance:250 moves the clock twice and drops the remaining 50 ms. After
      // each step the thread must finish its pass, or several steps would melt into one wake-up.
      for (uint64_t ms = 0; ms + QBCOACH::kCoachStepMs <= n; ms += QBCOACH::kCoachStepMs) {
        clock.AdvanceMs(QBCOACH::kCoachStepMs);
        // With --no-start there is no thread to wait for; the clock still moves.
        if (start) {
          ++passes;
          if (!WaitForPass(coach, passes)) {
            code = Fail("coach run: the coach thread stopped");
            break;
          }
        }
        PumpQueued();
      }
    } else {
      // A queue number outside the table and an advance value that is no number end here as well.
      code = Fail("coach run: unknown step " + step);
      break;
    }
    PumpQueued();
  }
  // Also printed after a failed step. The count is read while the coach still exists; then the
  // receiver is detached and the coach released, before the locals they use go away.
  std::printf("queued %zu\n", coach->QueuedCount());
  coach->Detach(&receiver);
  QBCOACH::ReleaseGlobalCoach();
  gClock = nullptr;
  if (window) DestroyWindow(window);
  return code;
}

PLV_COMMAND("coach table", "", CoachTable);
PLV_COMMAND("coach run", "[--no-start] STEP...", CoachRun);

}  // namespace
}  // namespace plvtool
