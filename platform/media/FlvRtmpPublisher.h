// The RTMP side of the multiplexer's "stream" pin: one RTMP client, the
// subscribed notification sinks and the host's access container; and the
// byte sink that turns the multiplexer's FLV byte stream into RTMP audio
// and video messages (its own onMetaData tag is left out: the host sends
// the stream's metadata as a data message).
//
// Lifecycle: made with the pin -> Connect -> Publish -> tags through
// FlvToRtmpSink while the graph runs -> StopPublishing -> Disconnect (also
// by the destructor).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/flv/ByteSink.h"
#include "platform/media/FlvKitRtmp.h"
#include "platform/net/RtmpClient.h"

namespace plv::flvkit {

class FlvRtmpPublisher final : private plv::rtmp::RtmpClient::Events {
 public:
  FlvRtmpPublisher() = default;
  ~FlvRtmpPublisher();

  HRESULT Connect(const char16_t* url, const char* credentials, uint32_t* connection);
  HRESULT Disconnect(uint32_t connection);
  HRESULT CallMethod(uint32_t connection, const char* method, const uint8_t* args, uint32_t length);
  HRESULT Publish(uint32_t connection, const char16_t* name);
  HRESULT StopPublishing(uint32_t connection);
  HRESULT SendDataMessage(uint32_t connection, const char* handler, const uint8_t* payload, uint32_t length);
  HRESULT Subscribe(uint32_t connection, IFlvRtmpNotify* sink, uint32_t* cookie);
  HRESULT Unsubscribe(uint32_t connection, uint32_t cookie);
  HRESULT SetAccessContainer(IYoxAccessContainer* container);

  bool Publishing() const { return publishing_; }
  HRESULT SendTag(uint8_t type, uint32_t timestamp, const uint8_t* data, size_t size);

 private:
  void OnConnectionStatus(const std::string& code, const std::string& level, const std::string& description) override;
  void OnStreamStatus(const std::string& code, const std::string& level, const std::string& description) override;
  std::vector<IFlvRtmpNotify*> Sinks();  // with a reference each
  bool Current(uint32_t connection) const { return connection != 0 && connection == connection_; }

  plv::rtmp::RtmpClient client_;
  std::mutex mutex_;  // sinks
  std::vector<std::pair<uint32_t, IFlvRtmpNotify*>> sinks_;
  uint32_t nextCookie_ = 1;
  IYoxAccessContainer* container_ = nullptr;
  uint32_t connection_ = 0;
  uint32_t nextConnection_ = 1;
  std::atomic<bool> publishing_{false};
};

// Parses the FLV bytes written into it and sends each audio and video tag,
// stamped from the first one on (a live stream starts at 0).
class FlvToRtmpSink final : public plv::flv::ByteSink {
 public:
  static constexpr uint32_t kSendFailed = 0x80004005;
  explicit FlvToRtmpSink(FlvRtmpPublisher* publisher) : publisher_(publisher) {}
  uint32_t WriteBytes(uint32_t size, const void* data) override;
  bool CanSeek() override { return false; }

 private:
  FlvRtmpPublisher* publisher_;
  std::vector<uint8_t> pending_;
  bool headerSkipped_ = false;
  bool haveBase_ = false;
  uint32_t base_ = 0;
};

}  // namespace plv::flvkit
