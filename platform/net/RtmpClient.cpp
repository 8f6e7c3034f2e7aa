/*
 * Connects to an RTMP server, logs in if asked, and publishes one live stream. Connect runs up to
 * three Attempts, each a new socket, handshake and connect command, with replies read on the
 * caller's thread. Only after success does the receive thread start and take over reader_ and the
 * byte counts. Past the handshake, everything sent goes through SendMessage, which holds
 * writeMutex_ for a whole message. Handle sorts what arrives: it answers pings, acknowledges
 * bytes, and passes replies and publish status to a waiting Publish through replies_ and
 * publishState_, under replyMutex_ and signalled by replyReady_.
 */
#include "platform/net/RtmpClient.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/flv/AmfBuffer.h"
#include "platform/flv/Base64.h"
#include "platform/net/Md5.h"
#include "platform/win32/Threads.h"

namespace plv::rtmp {
namespace {

// Chunk stream ids, one for each kind of traffic. RTMP reserves 2 for protocol control messages,
// and ids up to 63 fit the one-byte basic header.
constexpr uint32_t kControlStream = 2;
constexpr uint32_t kCommandStream = 3;
constexpr uint32_t kAudioStream = 4;
constexpr uint32_t kDataStream = 5;
constexpr uint32_t kVideoStream = 6;
constexpr uint32_t kPublishStream = 8;
constexpr size_t kHandshake = 1536;
constexpr int kConnectTimeoutMs = 10000;
// Totals over all clients of the process, raised only after a media message was written in full;
// atomic because clients send from different threads.
std::atomic<uint64_t> g_video{0}, g_audio{0}, g_bytes{0};

std::string Base64Of(const std::array<uint8_t, 16>& digest) { return plv::flv::Base64Encode(digest.data(), 16); }

// The value of `key` in a "?a=b&c=d" query inside `text`, or "".
std::string QueryValue(const std::string& text, const std::string& key) {
  const std::string marker = key + "=";
  size_t at = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    // The key must stand at the very start or right after '?' or '&', so looking for "user" does
    // not stop at "authuser=". The value ends at the next '&' or space, or at the end of the text.
    if (at == 0 || text[at - 1] == '?' || text[at - 1] == '&') {
      const size_t start = at + marker.size();
      size_t end = text.find_first_of("& ", start);
      if (end == std::string::npos) end = text.size();
      return text.substr(start, end - start);
    }
    at += marker.size();
  }
  return {};
}

void Put32Be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

bool ParseRtmpUrl(const std::string& url, RtmpUrl* out) {
  static const std::string kScheme = "rtmp://";
  if (url.size() <= kScheme.size() || url.compare(0, kScheme.size(), kScheme) != 0) return false;
  RtmpUrl u;
  std::string rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  // The last '@' ends the credentials and the first ':' inside them ends the user name, so a
  // password may contain both characters.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string info = authority.substr(0, at);
    authority.erase(0, at + 1);
    const size_t colon = info.find(':');
    u.user = info.substr(0, colon);
    if (colon != std::string::npos) u.password = info.substr(colon + 1);
  }
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    // At most five digits means at most 99999, so the sum below cannot overflow before the range
    // check.
    if (digits.empty() || digits.size() > 5) return false;
    uint32_t port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + uint32_t(c - '0');
    }
    if (port < 1 || port > 65535) return false;
    u.port = uint16_t(port);
    authority.resize(colon);
  }
  if (authority.empty()) return false;
  u.host = authority;
  const size_t next = path.find('/');
  u.app = path.substr(0, next);
  if (next != std::string::npos) u.rest = path.substr(next + 1);
  if (u.app.empty()) return false;
  *out = u;
  return true;
}

std::string UrlWithoutCredentials(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = url.find('/', start);
  // Searches backwards from the first slash after the host, so an '@' in the path is not taken for
  // the end of credentials.
  const size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

std::string AdobeAuthResponse(const std::string& user, const std::string& password, const std::string& salt,
                              const std::string& opaque, const std::string& challenge,
                              const std::string& clientChallenge) {
  // The inner digest enters the second hash as base64 text, not as its 16 raw bytes.
  const std::string first = Base64Of(Md5(user + salt + password));
  return Base64Of(Md5(first + (opaque.empty() ? challenge : opaque) + clientChallenge));
}

RtmpSent RtmpSentTotals() {
  RtmpSent sent;
  sent.video = g_video.load();
  sent.audio = g_audio.load();
  sent.bytes = g_bytes.load();
  return sent;
}

// Destroying a std::thread that is still joinable ends the process, so the receive thread has to
// be joined first.
RtmpClient::~RtmpClient() { Close(); }

// Repeats until all bytes are out, since a socket may take only part of them. It does no locking:
// SendMessage holds writeMutex_ around it, and Handshake calls it before the receive thread
// exists.
HRESULT RtmpClient::SendRaw(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (socket_ == INVALID_SOCKET) return E_FAIL;
    const int n = SocketSend(socket_, data + done, int(std::min<size_t>(size - done, 1 << 20)));
    if (n <= 0) return E_FAIL;
    done += size_t(n);
  }
  return S_OK;
}

HRESULT RtmpClient::SendMessage(uint32_t chunkStream, uint8_t type, uint32_t streamId, uint32_t timestamp,
                                const uint8_t* payload, size_t size) {
  // The length field of a chunk message header has 24 bits, so 2^24 - 1 is the largest payload it
  // can express.
  if (size >= (1u << 24)) return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  // Room for one continuation byte per full chunk plus the first header: 10000 bytes make three
  // chunks with two continuations, and 10000 / 4096 is 2. It is only a capacity; the vector grows
  // if more is needed.
  bytes.reserve(size + size / kOutChunkSize + 16);
  WriteRtmpChunks(chunkStream, type, streamId, timestamp, payload, size, kOutChunkSize, &bytes);
  // Held for the whole message, so that chunks of messages from two threads do not mix on the
  // wire. Cutting into chunks happens before, outside the lock.
  std::lock_guard<std::mutex> lock(writeMutex_);
  return SendRaw(bytes.data(), bytes.size());
}

// Writes the name and the transaction number, then appends args as they are, so the caller must
// pass finished AMF0 values. Stream id 0 selects the connection's chunk stream, any other id the
// publishing one.
HRESULT RtmpClient::SendCommand(const std::string& name, double transaction, const uint8_t* args, size_t size,
                                uint32_t streamId) {
  plv::flv::AmfBuffer b;
  b.WriteStringValue(name);
  b.WriteU8(plv::flv::kAmfNumber);
  b.WriteDouble(transaction);
  if (args && size) b.WriteBytes(args, size);
  if (b.failure()) return E_OUTOFMEMORY;
  return SendMessage(streamId ? kPublishStream : kCommandStream, kCommandAmf0, streamId, 0, b.data(),
                     size_t(b.position()));
}

// Sends C0 and C1 (1 + 1536 bytes), reads S0, S1 and S2 (1 + 2 * 1536 = 3073 bytes), then sends
// C2. It asks for no byte beyond S2, so the chunks that follow stay in the socket for reader_.
HRESULT RtmpClient::Handshake() {
  std::vector<uint8_t> c(1 + kHandshake, 0);
  c[0] = 3;
  std::mt19937 random(std::random_device{}());
  // Byte 0 is the version, 1 to 4 the time and 5 to 8 the zero field of the simple handshake;
  // random data fills the rest.
  for (size_t i = 9; i < c.size(); ++i) c[i] = uint8_t(random());
  if (FAILED(SendRaw(c.data(), c.size()))) return E_FAIL;
  std::vector<uint8_t> s(1 + 2 * kHandshake);
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  while (got < s.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // One deadline covers the whole read, however small the pieces. The test for zero or less must
    // come before the cast, where a negative rest would become a huge unsigned wait.
    if (left.count() <= 0 || WaitSocketReadable(socket_, DWORD(left.count())) != 1) return E_FAIL;
    const int n = SocketReceive(socket_, s.data() + got, int(s.size() - got));
    if (n <= 0) return E_FAIL;
    got += size_t(n);
  }
  if (s[0] != 3) return E_FAIL;
  // C2 echoes S1.
  return SendRaw(s.data() + 1, kHandshake);
}

// Makes one connection from scratch and succeeds only on a "_result" to connect. Some failures
// leave the socket open or *description unchanged, so Connect closes the socket and clears the
// text between tries.
HRESULT RtmpClient::Attempt(const RtmpUrl& url, const std::string& appSuffix, std::string* description) {
  CloseSocket();
  // Chunk headers, the peer's chunk size and the failed state belong to one connection, and so do
  // the byte counts; keeping them would misread the next one.
  reader_ = RtmpChunkReader();
  received_ = acknowledged_ = 0;
  const uint32_t address = ResolveIPv4(url.host.c_str());
  if (!address) {
    *description = "unknown host " + url.host;
    return E_FAIL;
  }
  socket_ = OpenSocket(true);
  if (socket_ == INVALID_SOCKET || ConnectSocket(socket_, address, url.port, kConnectTimeoutMs) != 0 ||
      FAILED(Handshake())) {
    *description = "no RTMP server answered";
    CloseSocket();
    return E_FAIL;
  }
  // Announces our chunk size before the first message that may need it. The four bytes themselves
  // fit the 128-byte chunk a peer assumes at the start.
  uint8_t size[4];
  Put32Be(size, kOutChunkSize);
  if (FAILED(SendMessage(kControlStream, kSetChunkSize, 0, 0, size, 4))) return E_FAIL;
  // The login query is part of the app name, so it appears in both app and tcUrl.
  const std::string app = url.app + appSuffix;
  const std::string tcUrl = "rtmp://" + url.host + ":" + std::to_string(url.port) + "/" + app;
  plv::flv::AmfBuffer args;
  args.WriteU8(0x03);
  args.WriteStringProperty("app", app);
  args.WriteStringProperty("type", "nonprivate");
  args.WriteStringProperty("flashVer", "FMLE/3.0 (compatible; Plovora)");
  args.WriteStringProperty("tcUrl", tcUrl);
  args.WriteObjectEnd();
  if (args.failure()) return E_OUTOFMEMORY;
  if (FAILED(SendCommand("connect", 1, args.data(), size_t(args.position()), 0))) {
    *description = "the server closed the connection";
    return E_FAIL;
  }
  Reply reply;
  // Transaction 1 belongs to connect; nextTransaction_ starts at 2, so later commands do not reuse
  // it.
  if (FAILED(AwaitReplyDirect(1, &reply))) {
    *description = "the server did not answer connect";
    return E_FAIL;
  }
  if (reply.name == "_result") return S_OK;
  // _error: transaction, null, information object.
  for (const Amf0Value& v : reply.values)
    if (v.kind == Amf0Value::kObject) *description = v.Text("description");
  return E_FAIL;
}

HRESULT RtmpClient::Connect(const std::string& urlText, const std::string& credentials, std::string* error) {
  // Joins a receive thread left from an earlier connection, even one that has already returned: it
  // shared reader_ with the new attempts, and assigning to a joinable std::thread ends the
  // process.
  Close();
  std::string ignored;
  if (!error) error = &ignored;
  error->clear();
  RtmpUrl url;
  if (!ParseRtmpUrl(urlText, &url)) {
    *error = "not an rtmp:// address";
    return E_FAIL;
  }
  std::string user = url.user, password = url.password;
  // Given credentials replace those of the URL, and a lone ":" counts as none. The split is at the
  // first colon, so "me:a:b" means user "me" and password "a:b".
  if (!credentials.empty() && credentials != ":") {
    const size_t colon = credentials.find(':');
    user = credentials.substr(0, colon);
    password = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
  }
  std::string description;
  HRESULT hr = Attempt(url, "", &description);
  if (FAILED(hr) && !user.empty() && description.find("code=403 need auth") != std::string::npos &&
      description.find("authmod=adobe") != std::string::npos) {
    // The second attempt names only the user, and its refusal carries salt, challenge and opaque.
    // The third attempt sends the response computed from them. Each attempt is a new connection.
    const std::string base = "?authmod=adobe&user=" + user;
    // Without this, an attempt that fails without a text of its own would be judged by the
    // previous refusal.
    description.clear();
    hr = Attempt(url, base, &description);
    if (FAILED(hr) && description.find("?reason=needauth") != std::string::npos) {
      const std::string salt = QueryValue(description, "salt");
      const std::string challenge = QueryValue(description, "challenge");
      const std::string opaque = QueryValue(description, "opaque");
      char mine[9];
      // Eight hex digits and the terminating zero fill the nine bytes.
      std::snprintf(mine, sizeof(mine), "%08x", unsigned(std::random_device{}()));
      const std::string response = AdobeAuthResponse(user, password, salt, opaque, challenge, mine);
      description.clear();
      hr = Attempt(url, base + "&challenge=" + mine + "&response=" + response + "&opaque=" + opaque, &description);
    }
  }
  if (FAILED(hr)) {
    CloseSocket();
    // A refused login gets E_ABORT, which lets the caller tell it from network and server errors.
    if (description.find("?reason=authfailed") != std::string::npos) {
      *error = kAuthFailed;
      return E_ABORT;
    }
    if (description.find("?reason=nosuchuser") != std::string::npos) {
      *error = kNoSuchUser;
      return E_ABORT;
    }
    *error = description.empty() ? "connect failed" : description;
    return E_FAIL;
  }
  // Close set this flag, and Receive would return at once if it stayed set. The thread starts only
  // now because AwaitReplyDirect has to be the sole reader of the socket until then.
  stop_ = false;
  receiver_ = std::thread([this] { Receive(); });
  return S_OK;
}

// Registers nothing in replies_, so Handle finds no entry for the answer and drops it.
HRESULT RtmpClient::Call(const std::string& method, const uint8_t* args, size_t size) {
  if (!Connected()) return E_FAIL;
  plv::flv::AmfBuffer b;
  b.WriteU8(0x05);  // no command object
  if (args && size) b.WriteBytes(args, size);
  double transaction = 0;
  {
    std::lock_guard<std::mutex> lock(replyMutex_);
    transaction = nextTransaction_++;
  }
  return SendCommand(method, transaction, b.data(), size_t(b.position()), 0);
}

HRESULT RtmpClient::Publish(const std::string& name) {
  if (!Connected()) return E_FAIL;
  double transaction = 0;
  {
    std::lock_guard<std::mutex> lock(replyMutex_);
    transaction = nextTransaction_++;
    // Registered before the command goes out, because Handle fills only existing entries and a
    // quick reply would otherwise be lost.
    replies_[transaction] = Reply{};
  }
  const uint8_t null = 0x05;
  if (FAILED(SendCommand("createStream", transaction, &null, 1, 0))) return E_FAIL;
  Reply reply;
  if (FAILED(AwaitReply(transaction, &reply)) || reply.name != "_result") return E_FAIL;
  double id = -1;
  // The last number among the values is the stream id. Without one, id stays -1 and fails the
  // range test, which is written so that NaN fails too and the cast to uint32_t stays defined.
  for (const Amf0Value& v : reply.values)
    if (v.kind == Amf0Value::kNumber) id = v.number;
  if (!(id >= 1 && id < 1e6)) return E_FAIL;
  {
    std::lock_guard<std::mutex> lock(replyMutex_);
    streamId_ = uint32_t(id);
    // Has to be 0 before publish is sent, since Handle records an outcome only while the state is
    // 0.
    publishState_ = 0;
    streamName_ = name;
  }
  plv::flv::AmfBuffer args;
  args.WriteU8(0x05);
  args.WriteStringValue(name);
  args.WriteStringValue("live");
  if (args.failure()) return E_OUTOFMEMORY;
  if (FAILED(SendCommand("publish", 0, args.data(), size_t(args.position()), streamId_))) return E_FAIL;
  std::unique_lock<std::mutex> lock(replyMutex_);
  // Also wakes when the connection is lost or Close is called; the state is then not 1 and the
  // result is E_FAIL, as after a timeout.
  replyReady_.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs),
                       [this] { return publishState_ != 0 || !Connected() || stop_; });
  publishing_ = publishState_ == 1;
  return publishing_ ? S_OK : E_FAIL;
}

// Refuses anything but audio and video, and both before Publish has succeeded. The byte counts
// cover payloads, not chunk headers.
HRESULT RtmpClient::SendMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, size_t size) {
  if (!publishing_ || (type != kAudio && type != kVideo)) return E_FAIL;
  const HRESULT hr = SendMessage(type == kAudio ? kAudioStream : kVideoStream, type, streamId_, timestamp, data, size);
  if (SUCCEEDED(hr)) {
    mediaBytes_ += size;
    g_bytes += size;
    ++(type == kAudio ? g_audio : g_video);
  }
  return hr;
}

HRESULT RtmpClient::SendData(const std::string& handler, const uint8_t* payload, size_t size) {
  if (!publishing_) return E_FAIL;
  plv::flv::AmfBuffer b;
  b.WriteStringValue(handler);
  if (payload && size) b.WriteBytes(payload, size);
  if (b.failure()) return E_OUTOFMEMORY;
  return SendMessage(kDataStream, kDataAmf0, streamId_, 0, b.data(), size_t(b.position()));
}

HRESULT RtmpClient::StopPublishing() {
  if (!publishing_) return S_FALSE;
  // Cleared first, so that media and data calls made from now on are refused before the stream is
  // deleted.
  publishing_ = false;
  plv::flv::AmfBuffer name;
  name.WriteStringValue(streamName_);
  HRESULT hr = Call("FCUnpublish", name.data(), size_t(name.position()));
  plv::flv::AmfBuffer id;
  id.WriteU8(plv::flv::kAmfNumber);
  id.WriteDouble(streamId_);
  // Tried even if FCUnpublish failed; the first failure is the one returned.
  const HRESULT deleted = Call("deleteStream", id.data(), size_t(id.position()));
  return FAILED(hr) ? hr : deleted;
}

// Receive looks at stop_ at least every 100 ms while idle, which bounds the usual wait in join.
// The thread is joined before the socket is closed. Do not call this from an Events callback made
// by the receive thread, which cannot join itself.
void RtmpClient::Close() {
  stop_ = true;
  replyReady_.notify_all();
  if (receiver_.joinable()) receiver_.join();
  publishing_ = false;
  CloseSocket();
}

void RtmpClient::CloseSocket() {
  // Waits for a message being written, so the handle is not closed in the middle of it.
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

HRESULT RtmpClient::AwaitReplyDirect(double transaction, Reply* reply) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
  std::vector<uint8_t> buffer(16384);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || WaitSocketReadable(socket_, DWORD(left.count())) != 1) return E_FAIL;
    const int n = SocketReceive(socket_, buffer.data(), int(buffer.size()));
    if (n <= 0) return E_FAIL;
    std::vector<RtmpMessage> messages;
    // Counted before Handle runs, because Handle decides from this number whether an
    // acknowledgement is due.
    received_ += uint64_t(n);
    if (!reader_.Feed(buffer.data(), size_t(n), &messages)) return E_FAIL;
    for (const RtmpMessage& m : messages)
      if (Handle(m, true, transaction, reply)) return S_OK;
  }
}

HRESULT RtmpClient::AwaitReply(double transaction, Reply* reply) {
  std::unique_lock<std::mutex> lock(replyMutex_);
  const bool done = replyReady_.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs), [&] {
    return replies_[transaction].done || !Connected() || stop_;
  });
  *reply = replies_[transaction];
  // Removed after a timeout as well, so a late reply finds no entry and is ignored.
  replies_.erase(transaction);
  return done && reply->done ? S_OK : E_FAIL;
}

// True when `m` is the reply a direct wait is for.
bool RtmpClient::Handle(const RtmpMessage& m, bool direct, double directTransaction, Reply* directReply) {
  const uint8_t* p = m.payload.data();
  if (m.type == kWindowAckSize && m.payload.size() >= 4) {
    // Big-endian: 00 26 25 A0 is 2500000. Zero is ignored and the former window stays.
    const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (w > 0) window_ = w;
  } else if (m.type == kUserControl && m.payload.size() >= 6 && p[0] == 0 && p[1] == 6) {
    // Answers a ping request (event 6) with a ping response (event 7) that repeats its four
    // timestamp bytes.
    uint8_t pong[6] = {0, 7, p[2], p[3], p[4], p[5]};
    SendMessage(kControlStream, kUserControl, 0, 0, pong, 6);
  } else if (m.type == kCommandAmf0) {
    std::vector<Amf0Value> values;
    ReadAmf0Values(p, m.payload.size(), &values);  // a malformed tail keeps what was read
    if (values.empty() || values[0].kind != Amf0Value::kString) return false;
    const std::string& name = values[0].text;
    const double transaction = values.size() > 1 && values[1].kind == Amf0Value::kNumber ? values[1].number : 0;
    if (name == "_result" || name == "_error") {
      // Drops the name and the transaction; the minimum keeps the start within range when the name
      // came alone.
      std::vector<Amf0Value> rest(values.begin() + std::min<size_t>(2, values.size()), values.end());
      if (direct) {
        if (transaction != directTransaction) return false;
        directReply->done = true;
        directReply->name = name;
        directReply->values = std::move(rest);
        // Skips the acknowledgement check below. The bytes stay counted as unacknowledged, so a
        // later message can trigger it.
        return true;
      }
      std::lock_guard<std::mutex> lock(replyMutex_);
      auto found = replies_.find(transaction);
      if (found != replies_.end()) {
        found->second.done = true;
        found->second.name = name;
        found->second.values = std::move(rest);
        replyReady_.notify_all();
      }
    } else if (name == "onStatus") {
      const Amf0Value* info = nullptr;
      for (const Amf0Value& v : values)
        if (v.kind == Amf0Value::kObject) info = &v;
      const std::string code = info ? info->Text("code") : std::string();
      const std::string level = info ? info->Text("level") : std::string();
      const std::string description = info ? info->Text("description") : std::string();
      if (code.rfind("NetStream.", 0) == 0) {
        {
          // Only the first outcome counts: Start gives 1, while any other "NetStream.Publish."
          // code, or another NetStream status of level "error", gives -1.
          std::lock_guard<std::mutex> lock(replyMutex_);
          if (publishState_ == 0 && code.rfind("NetStream.Publish.", 0) == 0)
            publishState_ = code == "NetStream.Publish.Start" ? 1 : -1;
          else if (publishState_ == 0 && level == "error")
            publishState_ = -1;
          replyReady_.notify_all();
        }
        // Called after the lock is released, so the callback may use Call, which takes replyMutex_
        // itself.
        if (events_ && !direct) events_->OnStreamStatus(code, level, description);
      } else if (events_ && !direct) {
        events_->OnConnectionStatus(code, level, description);
      }
    }
  }
  // Acknowledges after half a window, every 1250000 bytes or so at the initial 2500000. The value
  // sent is the running total cut to 32 bits, so it wraps past 4 GiB.
  if (received_ - acknowledged_ >= window_ / 2) {
    acknowledged_ = received_;
    uint8_t ack[4];
    Put32Be(ack, uint32_t(received_));
    SendMessage(kControlStream, kAcknowledgement, 0, 0, ack, 4);
  }
  return false;
}

void RtmpClient::Receive() {
  SetCurrentThreadName("RTMP receive");
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    if (stop_) return;
    // A short wait, so that stop_ is noticed while the server is silent.
    const int ready = WaitSocketReadable(socket_, 100);
    if (stop_) return;
    if (ready == 0) continue;
    const int n = ready > 0 ? SocketReceive(socket_, buffer.data(), int(buffer.size())) : -1;
    std::vector<RtmpMessage> messages;
    if (n > 0) {
      received_ += uint64_t(n);
      if (reader_.Feed(buffer.data(), size_t(n), &messages)) {
        for (const RtmpMessage& m : messages) Handle(m, false, 0, nullptr);
        continue;
      }
    }
    // The server closed the connection or sent what no RTMP server sends.
    publishing_ = false;
    {
      std::lock_guard<std::mutex> lock(replyMutex_);
      // Turns a publish still waiting into a refusal, but leaves an outcome already recorded.
      if (publishState_ == 0) publishState_ = -1;
    }
    // Closed before the notification, because the waiters test Connected() when they wake.
    CloseSocket();
    replyReady_.notify_all();
    if (events_ && !stop_) events_->OnConnectionStatus("NetConnection.Connect.Closed", "status", "");
    return;
  }
}

}  // namespace plv::rtmp
