// The FTP delivery of a publication: the upload account read from the
// settings, the remote names, and the upload of the delivery list on a
// thread of its own ("plv-upload") while the user-interface thread waits in
// 10 ms steps and pumps (which shows the thread's posted message boxes).
// The abort flag is atomic and read by the transfer, which then ends; the
// thread is always joined.
//
// Lifecycle: ReadUploadAccount -> CFtpUpload(settings, account) -> Run
// (UI thread) -> result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/Types.h"

struct IQBPropertySet;

inline constexpr HRESULT kUploadStopped = static_cast<HRESULT>(0xC6720004);
inline constexpr HRESULT kUploadFailed = static_cast<HRESULT>(0xC6720005);
inline constexpr HRESULT kUploadQuota = static_cast<HRESULT>(0xC6720006);
inline constexpr UINT kBoxRetryCancel = 0x5;
inline constexpr int kAnswerRetry = 4;

struct UploadAccount {
  std::u16string host, login, password, remotePath, thumbPath;
  int64_t quotaMax = 0, quotaCurrent = 0;
};

// Type 3 from the settings, type 6 from their "Vlogger%p"; RemotePath
// normalised ("/" when empty, "/" appended, "\" made "/"). E_INVALIDARG for
// another type.
HRESULT ReadUploadAccount(IQBPropertySet* settings, int32_t publishType, UploadAccount* account);
// The remote name of a local file (see the thumbnails' folder rule).
std::u16string RemoteNameFor(const UploadAccount& account, const std::u16string& localPath);
// The file's last write time as a FILETIME (100 ns since 1601); 0 when unknown.
uint64_t LocalWriteTime(const std::u16string& path);

class CFtpUpload {
 public:
  // `settings` (may be null) holds "LastWriteTime" and gets "Progress%i".
  CFtpUpload(IQBPropertySet* settings, UploadAccount account);

  // Uploads `files` in order; returns 0, kUploadStopped, kUploadFailed or
  // kUploadQuota. `pump` runs one step of the UI thread's wait.
  HRESULT Run(const std::vector<std::u16string>& files, bool skipCheck, const std::function<void()>& pump);
  // Sets the abort flag (any thread).
  void Abort() { abort_ = true; }
  // After this many bytes of the transfer the upload aborts itself (tests).
  void AbortAfter(int64_t bytes) { abortAfter_ = bytes; }
  // Status-log lines (prefix, text) and the messages shown on the status line.
  std::function<void(const std::u16string&, const std::u16string&)> log;
  std::function<void(UINT)> status;
  std::function<void(int)> progress;
  // A remote file deleted after a failure or an abort.
  std::function<void(const std::u16string&)> deleted;
  // The target shown in error boxes.
  std::u16string target;

 private:
  HRESULT UploadFiles(std::vector<std::u16string> files, bool skipCheck);
  // Runs on the upload thread: the box is shown by the UI thread.
  int Ask(UINT textId, const std::u16string& text, UINT captionId, UINT flags);
  int ShowUploadError(UINT messageId, uint32_t systemError, const std::string& serverReply, UINT textId, bool retry);
  void SetProgress(int percent);

  IQBPropertySet* settings_;
  UploadAccount account_;
  std::atomic<bool> abort_{false};
  int64_t abortAfter_ = -1;
};
