// The FLV kit's RTMP publishing, on the multiplexer's output pin "stream":
// connect (with a credentials text and an access container that receives
// the error text of a refused login), named remote calls, publish and stop
// publishing, data messages, and subscriptions of notification sinks.
// While a connection publishes and the pin is not connected to a file
// writer, the multiplexer's audio and video tags go to the server as RTMP
// messages. Notifications come on the client's receive thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/dshow/DShowInterfaces.h"

// The kit's access container: the login's texts and flag, filled by the
// host. The non-virtual operations are the kit's; the texts hold at most
// 1024 bytes and a terminator.
class IYoxAccessContainer {
 public:
  static constexpr size_t kTextBytes = 1024;

  virtual ~IYoxAccessContainer() = default;
  virtual const char* Version() = 0;
  virtual const char* Name() = 0;
  virtual uint8_t AuthenticateFlag() = 0;
  virtual void Signal() = 0;

  // Waits for Signal (no time-out).
  void Wait() {
    std::unique_lock<std::mutex> lock(m_eventMutex);
    m_eventReady.wait(lock, [this] { return m_signalled; });
    m_signalled = false;  // auto-reset
  }
  void SetErrorText(const char* text) { Copy(m_errorText, text); }
  const char* GetErrorText() const { return m_errorText; }
  void SetCredentials(const char* text) { Copy(m_credentials, text); }
  const char* GetCredentials() const { return m_credentials; }
  void SetAuthenticateFlag(uint8_t flag) { m_flag = flag; }

 protected:
  void SignalEvent() {
    {
      std::lock_guard<std::mutex> lock(m_eventMutex);
      m_signalled = true;
    }
    m_eventReady.notify_one();
  }
  static void Copy(char* to, const char* from) {
    size_t n = from ? std::strlen(from) : 0;
    if (n > kTextBytes) n = kTextBytes;
    if (n) std::memcpy(to, from, n);
    to[n] = 0;
  }

  uint8_t m_flag = 0;
  char m_errorText[kTextBytes + 1] = {};
  char m_credentials[kTextBytes + 1] = {};
  char m_kitText[kTextBytes + 1] = {};

 private:
  std::mutex m_eventMutex;
  std::condition_variable m_eventReady;
  bool m_signalled = false;
};

// Connection notifications, implemented by the host. Texts are UTF-8.
struct IFlvRtmpNotify : IUnknown {
  virtual HRESULT OnConnecting(uint32_t connection) = 0;
  virtual HRESULT OnConnected(uint32_t connection) = 0;
  virtual HRESULT OnConnectionStatus(uint32_t connection, const char* code, const char* level,
                                     const char* description) = 0;
  virtual HRESULT OnStreamStatus(uint32_t connection, const char* code, const char* level,
                                 const char* description) = 0;
  virtual HRESULT OnPublishing(uint32_t connection) = 0;
  virtual HRESULT OnUnpublished(uint32_t connection) = 0;
  virtual HRESULT OnDisconnected(uint32_t connection) = 0;

 protected:
  ~IFlvRtmpNotify() = default;
};

enum IFlvRtmpNotifyOperation : int32_t {
  kRnQueryInterface, kRnAddRef, kRnRelease, kRnOnConnecting, kRnOnConnected, kRnOnConnectionStatus,
  kRnOnStreamStatus, kRnOnPublishing, kRnOnUnpublished, kRnOnDisconnected,
};

struct IFlvRtmpPublish : IUnknown {
  // E_ABORT when the server refused the login (its text in the container).
  virtual HRESULT Connect(const char16_t* url, const char* credentials, int32_t reserved1, int32_t reserved2,
                          uint32_t* connection) = 0;
  virtual HRESULT Disconnect(uint32_t connection) = 0;
  virtual HRESULT CallMethod(uint32_t connection, const char* method, const uint8_t* args, uint32_t length,
                             int32_t reserved) = 0;
  virtual HRESULT Publish(uint32_t connection, const char16_t* name, int32_t reserved) = 0;
  virtual HRESULT StopPublishing(uint32_t connection) = 0;
  virtual HRESULT SendDataMessage(uint32_t connection, const char* handler, const uint8_t* payload,
                                  uint32_t length) = 0;
  virtual HRESULT Subscribe(uint32_t connection, IFlvRtmpNotify* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unsubscribe(uint32_t connection, uint32_t cookie) = 0;
  virtual HRESULT SetAccessContainer(IYoxAccessContainer* container) = 0;

 protected:
  ~IFlvRtmpPublish() = default;
};

// The kit's operation positions (slots 8 to 11 are not used by hosts).
enum IFlvRtmpPublishOperation : int32_t {
  kRpConnect = 3, kRpDisconnect = 4, kRpCallMethod = 5, kRpPublish = 6, kRpStopPublishing = 7,
  kRpSendDataMessage = 12, kRpSubscribe = 13, kRpUnsubscribe = 14, kRpSetAccessContainer = 15,
};

// The multiplexer's input pins "video" and "audio": the host marks them
// live with option 1 (kept; samples are written as they come either way).
struct IFlvMuxInputOptions : IUnknown {
  virtual HRESULT SetOption(int32_t value) = 0;

 protected:
  ~IFlvMuxInputOptions() = default;
};
enum IFlvMuxInputOptionsOperation : int32_t { kMoSetOption = 18 };

inline constexpr IID IID_IFlvRtmpPublish = {
    0xEBB45896, 0x76A3, 0x4725, {0xB3, 0x03, 0x96, 0xD7, 0x3A, 0x3E, 0xDA, 0x9A}};
inline constexpr IID IID_IFlvRtmpNotify = {
    0x0024E5C0, 0xDB59, 0x4F1E, {0x9E, 0x55, 0x8E, 0xAB, 0x5E, 0x21, 0x44, 0x6B}};
inline constexpr IID IID_IFlvMuxInputOptions = {
    0xCC097E4A, 0x2B07, 0x435F, {0x8D, 0xFD, 0x99, 0xAB, 0xF7, 0xA8, 0x8A, 0xCD}};
template <>
struct DShowIidOf<IFlvRtmpPublish> {
  static constexpr const IID& value = IID_IFlvRtmpPublish;
};
template <>
struct DShowIidOf<IFlvMuxInputOptions> {
  static constexpr const IID& value = IID_IFlvMuxInputOptions;
};
