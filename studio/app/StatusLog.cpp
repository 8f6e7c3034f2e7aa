/*
 * Writes status lines to a text file from a background thread. Add puts a copy of each line in a
 * queue under m_section and signals m_wake; Run wakes, takes the entries out in order, formats
 * them and appends them to the file. Start must succeed before Add has any effect, and Stop lets
 * the thread empty the queue before it joins it. A file that cannot be opened loses the line
 * without any report to the caller.
 */
#include "studio/app/StatusLog.h"

#include <atomic>
#include <cstring>

#include "platform/win32/Files.h"
#include "platform/win32/LocalTime.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

namespace {

std::atomic<StatusLog::TimeSource> g_timeSource{nullptr};

time_t Now() {
  StatusLog::TimeSource source = g_timeSource.load();
  return source ? source() : time(nullptr);
}

// The folder without one trailing separator, then the file name.
std::u16string LogPathForFolder(const WCHAR* folder) {
  std::u16string f(folder);
  // Drops one separator only, and keeps a folder that is a single character, such as "/".
  if (f.size() > 1 && (f.back() == u'/' || f.back() == u'\\')) f.pop_back();
  return f + u"/" + Utf8ToUtf16(StatusLog::kFileName);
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
  std::tm local;
  const std::string stamp = LocalTimeOf(when, &local) ? AscTimeText(local) : std::string();
  return std::string("Tamrin Plovora Log File\n") + stamp + "\n\n";
}

std::u16string StatusLog::FormatLine(const WCHAR* text, const WCHAR* prefix) {
  std::u16string line;
  if (prefix) {
    line = prefix;
    line += u":: ";
  }
  if (text) line += text;
  // Leaves one unit for the newline: at most 1023 units of text plus one make 1024. If unit 1023
  // is the first half of a surrogate pair, the cut moves to 1022 so that no half character is
  // converted to UTF-8.
  if (line.size() > kMaxLineUnits - 1) {
    size_t cut = kMaxLineUnits - 1;
    if (IsHighSurrogate(line[cut - 1])) --cut;
    line.resize(cut);
  }
  line += u'\n';
  return line;
}

bool StatusLog::Start(const WCHAR* folder) {
  if (!folder || !*folder || m_thread) return false;
  m_widePath = LogPathForFolder(folder);
  m_path = NativePath(m_widePath.c_str());
  // An auto-reset event: several signals may merge into one wake-up, which is why Run empties the
  // whole queue each time.
  m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_wake) return false;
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
  Entry entry{prefix ? std::u16string(prefix) : std::u16string(), prefix != nullptr, std::u16string(text)};
  EnterCriticalSection(&m_section);
  m_queue.push_back(std::move(entry));
  LeaveCriticalSection(&m_section);
  SetEvent(m_wake);
}

void StatusLog::Stop() {
  if (!m_thread) return;
  // New lines are refused first, then the stop flag is set before the signal, so the thread finds
  // it set when it wakes. The handles are closed only after the thread has ended, because it waits
  // on m_wake.
  m_running.store(false);
  InterlockedExchange(&m_stop, 1);
  SetEvent(m_wake);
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
  HANDLE file = CreateFileW(m_widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  DWORD written = 0;
  if (SetFilePointerEx(file, zero, nullptr, FILE_END)) {
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  CloseHandle(file);
}

void StatusLog::Run() {
  if (GetFileAttributesW(m_widePath.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // A read-only file cannot be deleted, so its attributes are reset first.
    SetFileAttributesW(m_widePath.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(m_widePath.c_str());
  }
  AppendToFile(FormatHeader(Now()));
  for (;;) {
    WaitForSingleObject(m_wake, INFINITE);
    EnterCriticalSection(&m_section);
    while (!m_queue.empty()) {
      Entry entry = std::move(m_queue.front());
      m_queue.pop_front();
      // The lock is released during the disk write, so Add never waits for the file.
      LeaveCriticalSection(&m_section);
      std::u16string line = FormatLine(entry.text.c_str(), entry.hasPrefix ? entry.prefix.c_str() : nullptr);
      AppendToFile(Utf16ToUtf8(line));
      EnterCriticalSection(&m_section);
    }
    LeaveCriticalSection(&m_section);
    // An atomic read of the flag, made after the queue was emptied, so lines queued before Stop
    // are still written.
    if (InterlockedCompareExchange(&m_stop, 0, 0)) break;
  }
}
