/*
 * Delivers a list of local files to an FTP server on a worker thread. ReadUploadAccount builds the
 * account and normalises its remote path, which RemoteNameFor joins to a file's bare name. Run
 * starts the worker and pumps until it ends; the worker's questions go through AskOnUiThread, so
 * the pump has to keep running while one is open. UploadFiles uses one session for the whole list
 * and ends at the first failure or stop, then tries to delete the remote file it was writing.
 * Progress, status and log callbacks are called on the worker, not on the UI thread.
 */
#include "studio/publishing/FtpUpload.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/net/FtpClient.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/DeliveryBoxes.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

constexpr size_t kBlock = 4000;
constexpr int64_t kQuotaReserve = 50000;
constexpr UINT kMsgUploading = 14163, kMsgUploadStatus = 14164, kMsgOverwrite = 14080, kMsgOverwriteCaption = 14081,
               kMsgConnectFailed = 14244, kMsgLocalOpenFailed = 14059, kMsgQuota = 14076, kMsgTarget = 14348,
               kMsgErrorLabel = 14079, kMsgTimeoutHint = 14078, kMsgConnectHint = 14077, kMsgErrorCaption = 14225;
// FILETIME of the Unix epoch.
constexpr uint64_t kEpochFileTime = 116444736000000000ULL;

// A null set gives an empty string. The result of pgetf is dropped, so callers cannot tell a
// failed read from an empty value.
std::u16string Str(IQBPropertySet* set, const char* format) {
  std::u16string value;
  if (set) pgetf(set, format, &value);
  return value;
}

// The protected form is tried first; plain text is read only when that fails and the property is
// stored as a wide string.
std::u16string Password(IQBPropertySet* set) {
  std::u16string text;
  if (!set) return text;
  ProtectedStringProperty sealed(set, "Password");
  if (sealed.Get(text)) return text;
  int32_t type = 0;
  uint32_t length = 0;
  // The null buffer asks for the type alone, so data of another type is not read as if it were
  // text.
  if (SUCCEEDED(set->GetProp(&type, 0, AtomFromName("Password"), nullptr, &length)) && type == QBATOM_WCSTRING)
    pgetf(set, "Password%S", &text);
  return text;
}

// Cuts after the last "/"; a path without one is returned whole, and one that ends in "/" gives an
// empty name.
std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Replaces each "%s" from left to right. A "%s" with no argument left vanishes, surplus arguments
// are ignored, and inserted text is not scanned again, so a "%s" inside a file name stays as it
// is.
std::u16string FormatMany(const std::u16string& format, const std::vector<std::u16string>& args) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
      if (next < args.size()) out += args[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

HRESULT ReadUploadAccount(IQBPropertySet* settings, int32_t publishType, UploadAccount* account) {
  if (!account) return E_POINTER;
  *account = UploadAccount{};
  IQBPropertySet* from = nullptr;
  if (publishType == 3) {
    from = settings;
    // This reference matches the one that the "Vlogger%p" read hands out, so the single Release
    // below serves both types.
    if (from) from->AddRef();
  } else if (publishType == 6) {
    if (!settings || FAILED(pgetf(settings, "Vlogger%p", &from))) from = nullptr;
  } else {
    return E_INVALIDARG;
  }
  if (from) {
    account->host = Str(from, "Host%S");
    account->login = Str(from, "Login%S");
    account->password = Password(from);
    account->remotePath = Str(from, "RemotePath%S");
    account->thumbPath = Str(from, "ThumbPath%S");
    if (publishType == 6) {
      std::u16string thumbs;
      // Read again because Str hides a failure: a failed read selects "progressive", while a path
      // that is present but empty stays empty.
      if (FAILED(pgetf(from, "ThumbPath%S", &thumbs))) account->thumbPath = u"progressive";
      pgetf(from, "Quota_Max%L", &account->quotaMax);
      pgetf(from, "Quota_Current%L", &account->quotaCurrent);
    }
    from->Release();
  }
  // Backslashes go first so that the test of the last character sees only "/": "\clips\" becomes
  // "/clips/" without a second slash, and "clips" becomes "clips/".
  for (char16_t& c : account->remotePath)
    if (c == u'\\') c = u'/';
  if (account->remotePath.empty()) account->remotePath = u"/";
  else if (account->remotePath.back() != u'/') account->remotePath += u'/';
  // Type 3 succeeds even with null settings and leaves an empty account whose path is "/". Type 6
  // fails when its nested set could not be read.
  return from || publishType == 3 ? 0 : E_FAIL;
}

// With thumbPath "progressive" and remotePath "/clips/", "a.jpg" becomes "progressive/clips/a.jpg"
// and "a.flv" becomes "/clips/a.flv". The comparison is case-sensitive, so "a.JPG" is treated like
// any other file. The path must already end in "/", as ReadUploadAccount leaves it.
std::u16string RemoteNameFor(const UploadAccount& account, const std::u16string& localPath) {
  const std::u16string name = NameOf(localPath);
  const size_t dot = name.find_last_of(u'.');
  const bool jpeg = dot != std::u16string::npos && name.substr(dot) == u".jpg";
  if (!account.thumbPath.empty() && !account.remotePath.empty() && jpeg)
    return account.thumbPath + account.remotePath + name;
  return account.remotePath + name;
}

uint64_t LocalWriteTime(const std::u16string& path) {
  struct stat info {};
  if (stat(Utf16ToUtf8(path).c_str(), &info) != 0) return 0;
  // Seconds and nanoseconds are turned into 100 ns ticks: 1 s and 500 ns after the Unix epoch add
  // 10,000,000 + 5.
  return kEpochFileTime + static_cast<uint64_t>(info.st_mtim.tv_sec) * 10000000ULL +
         static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
}

// The settings pointer is stored without taking a reference, so the caller must keep the set alive
// until Run has returned.
CFtpUpload::CFtpUpload(IQBPropertySet* settings, UploadAccount account)
    : settings_(settings), account_(std::move(account)) {}

int CFtpUpload::Ask(UINT textId, const std::u16string& text, UINT captionId, UINT flags) {
  return AskOnUiThread(textId, text, captionId, flags);
}

void CFtpUpload::SetProgress(int percent) {
  if (settings_) psetf(settings_, "Progress%i", percent);
  if (progress) progress(percent);
}

// A non-zero systemError takes its text from the server's reply or the error number, and textId is
// then unused; with zero the text is the string textId and the label stays empty. Returns 0 only
// when retry was offered and chosen, otherwise E_FAIL.
int CFtpUpload::ShowUploadError(UINT messageId, uint32_t systemError, const std::string& serverReply, UINT textId,
                                bool retry) {
  std::u16string label, error;
  if (systemError) {
    label = PubString(kMsgErrorLabel);
    if (systemError == kInetErrorExtended) {
      error = Utf8ToUtf16(serverReply);
    } else {
      error = u"Internet error " + Utf8ToUtf16(std::to_string(systemError));
      if (systemError == kInetErrorTimeout) error += u"\n\n" + PubString(kMsgTimeoutHint);
      if (systemError == kInetErrorNameNotResolved || systemError == kInetErrorCannotConnect)
        error += u"\n\n" + PubString(kMsgConnectHint);
    }
  } else {
    error = PubString(textId);
  }
  // Cut before the message is assembled, so the log line gets the shortened text as well and a
  // long server reply cannot grow the box without limit.
  if (error.size() > 520) error.resize(520);
  const std::u16string message = PubString(messageId);
  std::u16string text =
      FormatMany(u"%s\n\n%s\n   %s\n\n%s\n   %s", {message, PubString(kMsgTarget), target, label, error});
  if (text.size() > 520) text.resize(520);
  if (log) log(message, error);
  const int answer = Ask(messageId, text, kMsgErrorCaption, retry ? kBoxRetryCancel : kBoxOk);
  return retry && answer == kAnswerRetry ? 0 : E_FAIL;
}

HRESULT CFtpUpload::UploadFiles(std::vector<std::u16string> files, bool skipCheck) {
  FtpSession ftp;
  ftp.SetReplyListener([this](const std::string& line) {
    if (log) log(u"Internet Status", Utf8ToUtf16(line.substr(0, 80)));
  });
  const std::string host = Utf16ToUtf8(account_.host);
  // Connecting repeats for as long as the user answers Retry, with a pause of one second before
  // each new attempt.
  for (;;) {
    const uint32_t error = ftp.Connect(host, Utf16ToUtf8(account_.login), Utf16ToUtf8(account_.password));
    if (!error) break;
    if (ShowUploadError(kMsgConnectFailed, error, ftp.LastResponse(), 0, true) != 0) return kUploadFailed;
    GetClock().Sleep(1000);
  }
  uint64_t lastWrite = 0;
  bool haveLastWrite = false;
  if (settings_) {
    int32_t type = 0;
    uint32_t length = sizeof(lastWrite);
    // The stored time counts only as binary data of exactly eight bytes; anything else leaves
    // haveLastWrite false, and lastWrite is then not compared.
    haveLastWrite = SUCCEEDED(settings_->GetProp(&type, 0, AtomFromName("LastWriteTime"), &lastWrite, &length)) &&
                    type == QBATOM_DATA && length == sizeof(lastWrite);
  }
  for (const std::u16string& local : files) {
    const std::u16string remote16 = RemoteNameFor(account_, local);
    // A line break in the name would end the FTP command early and make the rest a command of its
    // own, so such a name is refused before anything is sent.
    if (remote16.size() > 260 || remote16.find_first_of(u"\r\n") != std::u16string::npos) {
      ShowUploadError(kMsgConnectFailed, 0, "", kMsgConnectFailed, false);
      return kUploadFailed;
    }
    const std::string remote = Utf16ToUtf8(remote16);
    const uint64_t localTime = LocalWriteTime(local);
    if (!skipCheck) {
      int64_t remoteTime = 0, remoteSize = 0;
      if (ftp.FileInfo(remote, &remoteTime, &remoteSize) == 0) {
        if (haveLastWrite && localTime == lastWrite) {
          if (status) status(kMsgUploadStatus);
          SetProgress(100);
          return 0;
        }
        const std::u16string product = PubString(kMsgProduct);
        const std::u16string text =
            FormatMany(PubString(kMsgOverwrite), {product, NameOf(local), product});
        if (Ask(kMsgOverwrite, text, kMsgOverwriteCaption, kBoxYesNo) != kAnswerYes) return kUploadStopped;
        // One Yes covers the rest of the list: later files are neither looked up on the server nor
        // asked about.
        skipCheck = true;
      }
    }
    // The local file and the quota are checked before STOR truncates the
    // remote file.
    FILE* in = std::fopen(Utf16ToUtf8(local).c_str(), "rb");
    if (!in) {
      ShowUploadError(kMsgLocalOpenFailed, kInetErrorInternal, "", 0, false);
      return kUploadFailed;
    }
    struct stat info {};
    const int64_t size = fstat(fileno(in), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    if (status) status(kMsgUploadStatus);
    SetProgress(0);
    // A quotaMax of 0 or less means no limit. With a maximum of 1,000,000 and 900,000 in use, a
    // file of 50,000 bytes still passes, because 100,000 is not below 50,000 + 50,000; one of
    // 50,001 is refused.
    if (account_.quotaMax > 0 && account_.quotaMax - account_.quotaCurrent < size + kQuotaReserve) {
      std::fclose(in);
      ShowUploadError(kMsgConnectFailed, 0, "", kMsgQuota, false);
      return kUploadQuota;
    }
    int64_t sent = 0;
    bool readFailed = false;
    // The callback fills the transfer's buffer and returns the byte count, 0 at the end of the
    // file or -1 to break off.
    const uint32_t error = ftp.Store(remote, [&](char* buffer, size_t room) -> int64_t {
      if (abort_ || (abortAfter_ >= 0 && sent >= abortAfter_)) {
        // The byte limit sets the same flag as Abort, so both take the same clean-up path after
        // Store.
        abort_ = true;
        return -1;
      }
      // Blocks of 4000 bytes, as many as the transfer's buffer takes.
      size_t filled = 0;
      while (filled < room) {
        const size_t want = room - filled < kBlock ? room - filled : kBlock;
        const size_t got = std::fread(buffer + filled, 1, want, in);
        if (got == 0 && std::ferror(in)) {
          readFailed = true;
          return -1;
        }
        filled += got;
        // A short read means the end of the file; the bytes gathered so far are still returned,
        // and the next call then yields 0.
        if (got < want) break;
      }
      sent += static_cast<int64_t>(filled);
      // An empty file would divide by zero here, so its 100 percent is reported after the
      // transfer. Otherwise 4,000 of 16,000 bytes give 25.
      if (size > 0) SetProgress(static_cast<int>(sent * 100 / size));
      return static_cast<int64_t>(filled);
    });
    std::fclose(in);
    // Tested before the error code, so a deliberate stop shows no error box even if Store reports
    // the broken transfer as a failure.
    if (abort_) {
      if (ftp.Delete(remote) == 0 && deleted) deleted(remote16);
      return kUploadStopped;
    }
    if (error || readFailed) {
      // The reply is copied before Delete, which talks to the server over the same session and may
      // replace it.
      const std::string reply = ftp.LastResponse();
      ShowUploadError(kMsgConnectFailed, readFailed ? kInetErrorInternal : error, reply, 0, false);
      if (ftp.Delete(remote) == 0 && deleted) deleted(remote16);
      return kUploadFailed;
    }
    if (size == 0) SetProgress(100);
  }
  return 0;
}

// The worker captures locals and parameters by reference, which holds because it is joined before
// this returns. The plain variable result is read only after the join.
HRESULT CFtpUpload::Run(const std::vector<std::u16string>& files, bool skipCheck,
                        const std::function<void()>& pump) {
  InitDeliveryBoxes();
  std::atomic<bool> finished{false};
  HRESULT result = kUploadFailed;
  std::thread worker([&] {
    SetCurrentThreadName("plv-upload");
    result = UploadFiles(files, skipCheck);
    // Set last, since it ends the pump loop and no box could be served after that.
    finished = true;
  });
  // The UI thread: its pump shows the posted boxes.
  while (!finished) {
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  return result;
}
