// A publish-only RTMP client: the simple handshake, chunk streams, the
// protocol control messages (chunk size, acknowledgements, pings), the
// AMF0 commands of publishing (connect, createStream, publish, FCUnpublish,
// deleteStream and any named call) and the servers' challenge-response
// login ("authmod=adobe"). Connect runs on the caller's thread; after it a
// receive thread ("RTMP receive") answers the server and reports onStatus
// messages and the server closing the connection to the events object.
// Sends come from any thread (one write lock).
//
// Lifecycle: made -> SetEvents -> Connect -> Publish -> SendMedia /
// SendData ... -> StopPublishing -> Close (joins the receive thread; also
// done by the destructor). Events are never called from inside Close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Amf0Reader.h"
#include "platform/net/RtmpChunks.h"
#include "platform/net/Sockets.h"
#include "platform/win32/ResultCodes.h"

namespace plv::rtmp {

struct RtmpUrl {
  std::string host;
  uint16_t port = 1935;
  std::string app;      // the first path segment (with any query)
  std::string rest;     // the path after it
  std::string user, password;  // from "user:password@" in the URL
};
// False for anything but "rtmp://host[:port]/app[/...]" with a port of 1..65535.
bool ParseRtmpUrl(const std::string& url, RtmpUrl* out);
// The URL with any "user:password@" removed (for logs).
std::string UrlWithoutCredentials(const std::string& url);
// The login response: base64(md5(base64(md5(user + salt + password)) +
// (opaque, else challenge) + clientChallenge)).
std::string AdobeAuthResponse(const std::string& user, const std::string& password, const std::string& salt,
                              const std::string& opaque, const std::string& challenge,
                              const std::string& clientChallenge);

// Audio and video messages and their payload bytes sent by every client
// of the process.
struct RtmpSent {
  uint64_t video = 0, audio = 0, bytes = 0;
};
RtmpSent RtmpSentTotals();

class RtmpClient {
 public:
  struct Events {
    virtual void OnConnectionStatus(const std::string& code, const std::string& level,
                                    const std::string& description) = 0;
    virtual void OnStreamStatus(const std::string& code, const std::string& level,
                                const std::string& description) = 0;

   protected:
    ~Events() = default;
  };

  static constexpr uint32_t kOutChunkSize = 4096;
  static constexpr int kReplyTimeoutMs = 10000;
  // The error texts of a refused login.
  static constexpr const char* kAuthFailed = "Aborting authentication process : authfailed";
  static constexpr const char* kNoSuchUser = "Aborting authentication process : nosuchuser";

  RtmpClient() = default;
  ~RtmpClient();
  RtmpClient(const RtmpClient&) = delete;
  RtmpClient& operator=(const RtmpClient&) = delete;

  void SetEvents(Events* events) { events_ = events; }
  // Credentials "user:password" (the URL's own when empty). S_OK; E_ABORT
  // with kAuthFailed or kNoSuchUser in *error when the login is refused;
  // E_FAIL with the server's text (or ours) otherwise.
  HRESULT Connect(const std::string& url, const std::string& credentials, std::string* error);
  // A command without a reply awaited: name, a transaction number, null,
  // then the caller's AMF0 arguments.
  HRESULT Call(const std::string& method, const uint8_t* args, size_t size);
  // createStream, then publish(name, "live"); S_OK on NetStream.Publish.Start,
  // E_FAIL on any other answer or none.
  HRESULT Publish(const std::string& name);
  HRESULT SendMedia(uint8_t type, uint32_t timestamp, const uint8_t* data, size_t size);
  // A data message: the handler's name as an AMF0 string, then the payload.
  HRESULT SendData(const std::string& handler, const uint8_t* payload, size_t size);
  // FCUnpublish(name) and deleteStream(id); S_FALSE when not publishing.
  HRESULT StopPublishing();
  void Close();

  bool Connected() const { return socket_ != INVALID_SOCKET; }
  uint64_t MediaBytesSent() const { return mediaBytes_.load(); }

 private:
  struct Reply {
    bool done = false;
    std::string name;  // "_result" or "_error"
    std::vector<Amf0Value> values;
  };
  HRESULT Attempt(const RtmpUrl& url, const std::string& appSuffix, std::string* description);
  HRESULT Handshake();
  HRESULT SendRaw(const uint8_t* data, size_t size);
  HRESULT SendMessage(uint32_t chunkStream, uint8_t type, uint32_t streamId, uint32_t timestamp,
                      const uint8_t* payload, size_t size);
  HRESULT SendCommand(const std::string& name, double transaction, const uint8_t* args, size_t size,
                      uint32_t streamId);
  // Reads messages on the caller's thread until the reply to `transaction`.
  HRESULT AwaitReplyDirect(double transaction, Reply* reply);
  HRESULT AwaitReply(double transaction, Reply* reply);
  bool Handle(const RtmpMessage& m, bool direct, double directTransaction, Reply* directReply);
  void Receive();
  void CloseSocket();

  Events* events_ = nullptr;
  std::atomic<SOCKET> socket_{INVALID_SOCKET};
  std::mutex writeMutex_;
  RtmpChunkReader reader_;
  std::thread receiver_;
  std::atomic<bool> stop_{false};
  std::mutex replyMutex_;
  std::condition_variable replyReady_;
  std::map<double, Reply> replies_;
  double nextTransaction_ = 2;
  std::atomic<uint32_t> streamId_{0};
  std::atomic<bool> publishing_{false};
  std::string streamName_;
  int publishState_ = 0;  // 0 waiting, 1 started, -1 refused
  uint64_t received_ = 0, acknowledged_ = 0;
  uint32_t window_ = 2500000;
  std::atomic<uint64_t> mediaBytes_{0};
};

}  // namespace plv::rtmp
