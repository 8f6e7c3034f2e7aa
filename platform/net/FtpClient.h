// An FTP client in the shape of the system's internet calls that the upload
// uses: one session with one control connection (passive mode), the remote
// file's time and size (MDTM/SIZE), a store (STOR) fed block by block from
// the caller's reader, and a delete (DELE). Errors come as the system's
// internet error codes with the server's last reply kept for
// ERROR_INTERNET_EXTENDED_ERROR. The password is never logged.
//
// Lifecycle: Connect -> FileTime/Store/Delete... -> destroyed (QUIT). One
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline constexpr uint32_t kInetErrorTimeout = 12002;
inline constexpr uint32_t kInetErrorExtended = 12003;
inline constexpr uint32_t kInetErrorNameNotResolved = 12007;
inline constexpr uint32_t kInetErrorOperationCancelled = 12017;
inline constexpr uint32_t kInetErrorCannotConnect = 12029;
inline constexpr uint32_t kInetErrorInternal = 12004;

class FtpSession {
 public:
  FtpSession();
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Logs on to `host` (a name or address, optionally ":port"; port 21 when
  // absent). 0, or an internet error code.
  uint32_t Connect(const std::string& host, const std::string& login, const std::string& password);
  // Whether `remote` exists, and its modification time (seconds since
  // 1970, -1 when the server gives none) and size. 0 when found.
  uint32_t FileInfo(const std::string& remote, int64_t* unixTime, int64_t* size);
  // Stores `remote`; `read` fills at most the given bytes and returns how
  // many (0: end of file, -1: stop the transfer). 0, or an error code
  // (kInetErrorOperationCancelled after a stop).
  uint32_t Store(const std::string& remote, const std::function<int64_t(char*, size_t)>& read);
  uint32_t Delete(const std::string& remote);
  // The server's last reply line(s), without line ends beyond the first.
  const std::string& LastResponse() const { return lastResponse_; }
  // Every reply line of the server ("<code> <text>"), for the status log.
  void SetReplyListener(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

  // The host and port of an FTP "Host" text ("name", "name:port",
  // "[v6]:port"); false when the port is not a number in 1..65535.
  static bool SplitHost(const std::string& host, std::string* name, int* port);
  // `remote` as an ftp URL path: every byte but unreserved ones and "/"
  // percent-encoded, a leading "/" kept as an absolute path.
  static std::string EncodePath(const std::string& remote);
  // Splits the server's reply bytes into lines (CR LF or LF; each cut to
  // 520 bytes); an unfinished line waits in `pending` (at most 4096 bytes).
  static void ReadReplyLines(std::string* pending, const char* data, size_t size,
                             const std::function<void(const std::string&)>& line);

 private:
  uint32_t Perform();
  void Reset();
  static int OnDebug(void* handle, int type, char* data, size_t size, void* self);
  void OnReply(const char* data, size_t size);

  void* curl_ = nullptr;
  std::string base_;  // "ftp://host:port/"
  std::string login_, password_;
  std::string lastResponse_;
  std::string pending_;
  std::function<void(const std::string&)> listener_;
};
