/*
 * Runs FTP logon, file query, upload and delete through one libcurl handle and turns the outcomes
 * into internet error codes. Each operation calls Reset for the common options, adds its own and
 * ends in Perform. Connect must come first: it sets the base URL and login the others use, and it
 * alone checks that the handle exists. While a transfer runs, libcurl calls OnDebug, from where
 * server replies go through OnReply to lastResponse_ and the listener.
 */
#include "platform/net/FtpClient.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace {

// Shared by all sessions, so that libcurl's global setup runs once, before the first handle is
// made here.
std::once_flag curlInit;

// `reply` matters only for codes without their own case: there a 550 gives kInetErrorExtended,
// which points the caller to LastResponse, while 0 (no answer) gives kInetErrorInternal unless the
// code itself means a refusal.
uint32_t MapError(CURLcode code, long reply) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kInetErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kInetErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kInetErrorTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return kInetErrorOperationCancelled;
    default:
      // The server answered with a refusal: its reply is the error text.
      return reply >= 400 || code == CURLE_LOGIN_DENIED || code == CURLE_REMOTE_FILE_NOT_FOUND ||
                     code == CURLE_UPLOAD_FAILED || code == CURLE_QUOTE_ERROR || code == CURLE_REMOTE_ACCESS_DENIED
                 ? kInetErrorExtended
                 : kInetErrorInternal;
  }
}

// Carries the caller's function through libcurl's untyped pointer. `stopped` records that the
// caller ended the transfer, which Store reports ahead of whatever libcurl returns.
struct Reader {
  const std::function<int64_t(char*, size_t)>* read;
  bool stopped = false;
};

size_t ReadBlock(char* buffer, size_t size, size_t count, void* user) {
  Reader* reader = static_cast<Reader*>(user);
  const int64_t got = (*reader->read)(buffer, size * count);
  if (got < 0) {
    reader->stopped = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

// Must report the full byte count, as libcurl treats a smaller one as a write error. Without a
// write function the data would go to standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

FtpSession::FtpSession() {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

FtpSession::~FtpSession() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));  // sends QUIT on the kept connection
  std::fill(password_.begin(), password_.end(), '\0');
}

bool FtpSession::SplitHost(const std::string& host, std::string* name, int* port) {
  *port = 21;
  std::string rest;
  if (!host.empty() && host[0] == '[') {
    // The brackets stay in the name because the URL needs them: "[::1]:2121" gives "[::1]" and
    // 2121. Searching for the first colon would cut the address apart.
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    *name = host.substr(0, close + 1);
    rest = host.substr(close + 1);
  } else {
    const size_t colon = host.find(':');
    *name = host.substr(0, colon);
    rest = colon == std::string::npos ? "" : host.substr(colon);
  }
  if (name->empty()) return false;
  // These characters would end the host part of the URL built in Connect or change its meaning:
  // "a@b" would be read as user a on host b.
  for (char c : *name)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') return false;
  if (rest.empty()) return true;
  // At most five digits follow the colon, so value stays within 99999 and cannot overflow before
  // the range check. A bare "name:" fails.
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
  int value = 0;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    value = value * 10 + (rest[i] - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

std::string FtpSession::EncodePath(const std::string& remote) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < remote.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(remote[i]);
    // A slash at index 0 is encoded because base_ already ends in one: "/a b" becomes "%2Fa%20b",
    // which libcurl decodes to an absolute path. Later slashes stay as separators.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || (c == '/' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int FtpSession::OnDebug(void*, int type, char* data, size_t size, void* self) {
  // Only what the server sent: the commands (PASS among them) are never kept.
  if (type == CURLINFO_HEADER_IN) static_cast<FtpSession*>(self)->OnReply(data, size);
  return 0;
}

void FtpSession::ReadReplyLines(std::string* pending, const char* data, size_t size,
                                const std::function<void(const std::string&)>& line) {
  // A block may stop in the middle of a line: "220 He" followed by "llo\r\n" yields the single
  // line "220 Hello".
  pending->append(data, size);
  size_t start = 0, end;
  while ((end = pending->find('\n', start)) != std::string::npos) {
    std::string text = pending->substr(start, end - start);
    start = end + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > 520) text.resize(520);
    line(text);
  }
  pending->erase(0, start);
  if (pending->size() > 4096) pending->clear();  // a reply line without an end is not kept whole
}

void FtpSession::OnReply(const char* data, size_t size) {
  ReadReplyLines(&pending_, data, size, [this](const std::string& text) {
    // Overwritten line by line, so after a multi-line reply the final line remains.
    lastResponse_ = text;
    if (listener_) listener_(text);
  });
}

// Clears the options of the previous operation, such as upload mode or a quoted command, so they
// cannot leak into the next. curl_easy_reset keeps live connections, which lets the logged-on
// control connection be used again.
void FtpSession::Reset() {
  CURL* c = static_cast<CURL*>(curl_);
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_USERNAME, login_.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(c, CURLOPT_FTPPORT, nullptr);  // passive
  // Passes the whole path to the file commands without changing directory first.
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl calls the debug function only in verbose mode; without this no reply would reach
  // OnReply.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &FtpSession::OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
}

uint32_t FtpSession::Perform() {
  CURL* c = static_cast<CURL*>(curl_);
  const CURLcode code = curl_easy_perform(c);
  long reply = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  return MapError(code, reply);
}

uint32_t FtpSession::Connect(const std::string& host, const std::string& login, const std::string& password) {
  if (!curl_) return kInetErrorInternal;
  std::string name;
  int port = 21;
  if (!SplitHost(host, &name, &port)) return kInetErrorNameNotResolved;
  base_ = "ftp://" + name + ":" + std::to_string(port) + "/";
  login_ = login;
  password_ = password;
  Reset();
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_URL, base_.c_str());
  // With no body wanted, the transfer logs on without listing the directory.
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_NOBODY, 1L);
  return Perform();
}

// Asks for metadata only, with no data transfer. Both outputs may be null; they stay untouched on
// error, and -1 means the server gave no value.
uint32_t FtpSession::FileInfo(const std::string& remote, int64_t* unixTime, int64_t* size) {
  Reset();
  CURL* c = static_cast<CURL*>(curl_);
  const std::string url = base_ + EncodePath(remote);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_FILETIME, 1L);
  const uint32_t error = Perform();
  if (error) return error;
  curl_off_t time = -1, length = -1;
  curl_easy_getinfo(c, CURLINFO_FILETIME_T, &time);
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (unixTime) *unixTime = time;
  if (size) *size = length;
  return 0;
}

uint32_t FtpSession::Store(const std::string& remote, const std::function<int64_t(char*, size_t)>& read) {
  Reset();
  CURL* c = static_cast<CURL*>(curl_);
  const std::string url = base_ + EncodePath(remote);
  // Lives on the stack, which is enough because Perform returns only when the transfer is over.
  Reader reader{&read};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadBlock);
  curl_easy_setopt(c, CURLOPT_READDATA, &reader);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
  const uint32_t error = Perform();
  return reader.stopped ? kInetErrorOperationCancelled : error;
}

uint32_t FtpSession::Delete(const std::string& remote) {
  Reset();
  CURL* c = static_cast<CURL*>(curl_);
  std::string path = remote;
  const std::string command = "DELE " + path;
  // libcurl keeps the pointer without copying the list, so it is freed only after Perform. The
  // handle still holds the old pointer until the Reset that opens the next operation.
  curl_slist* commands = curl_slist_append(nullptr, command.c_str());
  curl_easy_setopt(c, CURLOPT_URL, base_.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_QUOTE, commands);
  const uint32_t error = Perform();
  curl_slist_free_all(commands);
  return error;
}
