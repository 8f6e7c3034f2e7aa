/*
 * Queues log lines from its callers and lets one worker thread write them to a file, so that
 * logging does not wait for the disk. Add pushes an entry under m_section and signals m_wake; Run
 * pops, formats and appends. Add has no effect before Start has succeeded or once Stop has begun.
 * The worker deletes the old file and writes a new header whenever it starts.
 */
#include "studio/core/StatusLog.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

namespace {

std::atomic<StatusLog::TimeSource> g_timeSource{nullptr};

time_t Now() {
  // Read once into a local, so that a concurrent change cannot make the tested pointer null before
  // the call.
  StatusLog::TimeSource source = g_timeSource.load();
  return source ? source() : time(nullptr);
}

// The folder as a file-system path: UTF-8, '/' separators, one trailing
// separator dropped.
std::string LogPathForFolder(const WCHAR* folder) {
  std::u16string f(folder);
  for (char16_t& c : f) {
    if (c == u'\\') c = u'/';
  }
  if (f.size() > 1 && f.back() == u'/') f.pop_back();
  return Utf16ToUtf8(f) + "/" + StatusLog::kFileName;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

StatusLog::StatusLog() { InitializeCriticalSection(&m_section); }

StatusLog::~StatusLog() {
  Stop();
  DeleteCriticalSection(&m_section);
}

void StatusLog::SetTimeSourceForTesting(TimeSource source) { g_timeSource.store(source); }

std::string StatusLog::FormatHeader(time_t when) {
  struct tm local;
  char stamp[64] = "";
  // asctime_r ends its text with a newline of its own; the stamp stays empty when the time cannot
  // be converted.
  if (localtime_r(&when, &local)) asctime_r(&local, stamp);
  return std::string("Tamrin Plovora Log File\n") + stamp + "\n\n";
}

std::u16string StatusLog::FormatLine(const WCHAR* text, const WCHAR* prefix) {
  std::u16string line;
  if (prefix) {
    line = prefix;
    line += u":: ";
  }
  if (text) line += text;
  if (line.size() > kMaxLineUnits - 1) {
    size_t cut = kMaxLineUnits - 1;
    // A cut between the halves of a surrogate pair would leave an invalid unit at the end, so the
    // first half goes too.
    if (IsHighSurrogate(line[cut - 1])) --cut;
    line.resize(cut);
  }
  line += u'\n';
  return line;
}

bool StatusLog::Start(const WCHAR* folder) {
  if (!folder || !*folder || m_thread) return false;
  m_path = LogPathForFolder(folder);
  // Auto-reset: one wake-up may stand for several Adds, which is why Run empties the queue on
  // each.
  m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_wake) return false;
  // Cleared before the thread exists; a flag left from an earlier Stop would end the new worker
  // after its first wake-up.
  m_stop = 0;
  DWORD id = 0;
  m_thread = CreateThread(nullptr, 0, &StatusLog::ThreadRoutine, this, 0, &id);
  if (!m_thread) {
    CloseHandle(m_wake);
    m_wake = nullptr;
    return false;
  }
  m_running.store(true);
  return true;
}

void StatusLog::Add(const WCHAR* text, const WCHAR* prefix) {
  if (!text || !m_running.load()) return;
  // The entry owns copies, so the caller's buffers may go once Add returns. The flag keeps an
  // empty prefix, which still prints ":: ", apart from a null one.
  Entry entry{prefix ? std::u16string(prefix) : std::u16string(), prefix != nullptr, std::u16string(text)};
  EnterCriticalSection(&m_section);
  m_queue.push_back(std::move(entry));
  LeaveCriticalSection(&m_section);
  SetEvent(m_wake);
}

void StatusLog::Stop() {
  if (!m_thread) return;
  m_running.store(false);
  InterlockedExchange(&m_stop, 1);
  SetEvent(m_wake);
  // The worker uses m_wake until it ends, so the handles are closed only after this wait.
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  CloseHandle(m_wake);
  m_thread = nullptr;
  m_wake = nullptr;
}

DWORD StatusLog::ThreadRoutine(LPVOID self) {
  SetCurrentThreadName("status log");
  static_cast<StatusLog*>(self)->Run();
  return 0;
}

void StatusLog::AppendToFile(const std::string& bytes) {
  FILE* file = fopen(m_path.c_str(), "ab");
  if (!file) return;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

void StatusLog::Run() {
  unlink(m_path.c_str());
  AppendToFile(FormatHeader(Now()));
  for (;;) {
    WaitForSingleObject(m_wake, INFINITE);
    EnterCriticalSection(&m_section);
    while (!m_queue.empty()) {
      Entry entry = std::move(m_queue.front());
      m_queue.pop_front();
      // Formatting and file access run unlocked, so Add is not held up by them; the lock is taken
      // again before the queue is tested.
      LeaveCriticalSection(&m_section);
      std::u16string line = FormatLine(entry.text.c_str(), entry.hasPrefix ? entry.prefix.c_str() : nullptr);
      AppendToFile(Utf16ToUtf8(line));
      EnterCriticalSection(&m_section);
    }
    LeaveCriticalSection(&m_section);
    // Exchanging 0 for 0 reads the flag atomically without changing it.
    if (InterlockedCompareExchange(&m_stop, 0, 0)) break;
  }
}
