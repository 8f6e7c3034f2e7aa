// The status log "StatusLog.txt": recreated at every start, written line by
// line by a thread of its own so that callers never wait for the disk.
//
// The file is UTF-8 text: the header "Tamrin Plovora Log File\n%s\n\n" filled
// with the local time in asctime form (which ends in its own newline), then
// one line per entry, "<prefix>:: <text>\n" or "<text>\n" without a prefix.
// The file is opened and closed for every line, so each line is on the disk
// even when the process ends abruptly.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

#include "platform/win32/Sync.h"
#include "platform/win32/Types.h"

class StatusLog {
 public:
  // A log line (prefix, separator, text and newline) holds at most this many
  // UTF-16 units; longer lines are cut at a character boundary.
  static constexpr size_t kMaxLineUnits = 1024;
  static constexpr const char* kFileName = "StatusLog.txt";

  // The time written into the header; tests install a fixed one.
  using TimeSource = time_t (*)();

  StatusLog();
  // Stop() first.
  ~StatusLog();
  StatusLog(const StatusLog&) = delete;
  StatusLog& operator=(const StatusLog&) = delete;

  // Builds the path (the folder without one trailing separator, then
  // "/StatusLog.txt") and starts the log thread, which deletes an old file and
  // writes the header. False (no log) for a null or empty folder, or when the
  // log already runs or the thread cannot start.
  bool Start(const WCHAR* folder);
  // Queues a line; nothing when the log does not run or the text is null.
  void Add(const WCHAR* text, const WCHAR* prefix);
  // Writes every queued line, then ends the thread. The log no longer runs.
  void Stop();

  bool IsRunning() const { return m_running.load(); }
  // UTF-8 path of the file ("" before Start).
  const std::string& GetPath() const { return m_path; }

  // Builds one line as written (without conversion), cut to kMaxLineUnits.
  static std::u16string FormatLine(const WCHAR* text, const WCHAR* prefix);
  // The header for the given time.
  static std::string FormatHeader(time_t when);

  static void SetTimeSourceForTesting(TimeSource source);

 private:
  struct Entry {
    std::u16string prefix;
    bool hasPrefix;
    std::u16string text;
  };
  static DWORD ThreadRoutine(LPVOID self);
  void Run();
  void AppendToFile(const std::string& bytes);

  std::u16string m_widePath;
  std::string m_path;
  HANDLE m_thread = nullptr;
  HANDLE m_wake = nullptr;
  CRITICAL_SECTION m_section;
  std::deque<Entry> m_queue;
  volatile LONG m_stop = 0;
  std::atomic<bool> m_running{false};
};
