#include "platform/media/FlvRtmpPublisher.h"

#include "platform/win32/WideChar.h"

namespace plv::flvkit {

FlvRtmpPublisher::~FlvRtmpPublisher() {
  client_.Close();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : sinks_) s.second->Release();
  sinks_.clear();
}

HRESULT FlvRtmpPublisher::Connect(const char16_t* url, const char* credentials, uint32_t* connection) {
  if (!url || !connection) return E_POINTER;
  *connection = 0;
  Disconnect(connection_);
  client_.SetEvents(this);
  std::string error;
  const HRESULT hr = client_.Connect(Utf16ToUtf8(url), credentials ? credentials : "", &error);
  if (container_) container_->SetErrorText(FAILED(hr) ? error.c_str() : "");
  if (FAILED(hr)) return hr;
  connection_ = nextConnection_++;
  *connection = connection_;
  return S_OK;
}

HRESULT FlvRtmpPublisher::Disconnect(uint32_t connection) {
  if (!Current(connection)) return S_FALSE;
  publishing_ = false;
  client_.Close();
  connection_ = 0;
  return S_OK;
}

HRESULT FlvRtmpPublisher::CallMethod(uint32_t connection, const char* method, const uint8_t* args, uint32_t length) {
  if (!Current(connection)) return E_FAIL;
  if (!method || (length && !args)) return E_POINTER;
  return client_.Call(method, args, length);
}

HRESULT FlvRtmpPublisher::Publish(uint32_t connection, const char16_t* name) {
  if (!Current(connection)) return E_FAIL;
  const HRESULT hr = client_.Publish(name ? Utf16ToUtf8(name) : std::string());
  publishing_ = SUCCEEDED(hr);
  return hr;
}

HRESULT FlvRtmpPublisher::StopPublishing(uint32_t connection) {
  if (!Current(connection)) return E_FAIL;
  publishing_ = false;
  return client_.StopPublishing();
}

HRESULT FlvRtmpPublisher::SendDataMessage(uint32_t connection, const char* handler, const uint8_t* payload,
                                          uint32_t length) {
  if (!Current(connection)) return E_FAIL;
  if (!handler || (length && !payload)) return E_POINTER;
  return client_.SendData(handler, payload, length);
}

HRESULT FlvRtmpPublisher::Subscribe(uint32_t connection, IFlvRtmpNotify* sink, uint32_t* cookie) {
  if (!sink || !cookie) return E_POINTER;
  if (!Current(connection)) return E_FAIL;
  std::lock_guard<std::mutex> lock(mutex_);
  sink->AddRef();
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, sink);
  return S_OK;
}

HRESULT FlvRtmpPublisher::Unsubscribe(uint32_t, uint32_t cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      it->second->Release();
      sinks_.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT FlvRtmpPublisher::SetAccessContainer(IYoxAccessContainer* container) {
  container_ = container;
  return S_OK;
}

HRESULT FlvRtmpPublisher::SendTag(uint8_t type, uint32_t timestamp, const uint8_t* data, size_t size) {
  if (!publishing_) return E_FAIL;
  return client_.SendMedia(type, timestamp, data, size);
}

std::vector<IFlvRtmpNotify*> FlvRtmpPublisher::Sinks() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<IFlvRtmpNotify*> copy;
  for (auto& s : sinks_) {
    s.second->AddRef();
    copy.push_back(s.second);
  }
  return copy;
}

void FlvRtmpPublisher::OnConnectionStatus(const std::string& code, const std::string& level,
                                          const std::string& description) {
  if (code == "NetConnection.Connect.Closed") publishing_ = false;
  for (IFlvRtmpNotify* sink : Sinks()) {
    sink->OnConnectionStatus(connection_, code.c_str(), level.c_str(), description.c_str());
    sink->Release();
  }
}

void FlvRtmpPublisher::OnStreamStatus(const std::string& code, const std::string& level,
                                      const std::string& description) {
  for (IFlvRtmpNotify* sink : Sinks()) {
    sink->OnStreamStatus(connection_, code.c_str(), level.c_str(), description.c_str());
    sink->Release();
  }
}

uint32_t FlvToRtmpSink::WriteBytes(uint32_t size, const void* data) {
  if (size && !data) return kSendFailed;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  pending_.insert(pending_.end(), bytes, bytes + size);
  position_ += size;
  size_t at = 0;
  if (!headerSkipped_) {
    if (pending_.size() < 13) return 0;  // header and the first previous-tag size
    at = 13;
    headerSkipped_ = true;
  }
  uint32_t result = 0;
  while (pending_.size() - at >= 11) {
    const uint8_t* t = pending_.data() + at;
    const uint32_t length = uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
    if (pending_.size() - at < 11 + size_t(length) + 4) break;
    const uint32_t stamp = uint32_t(t[7]) << 24 | uint32_t(t[4]) << 16 | uint32_t(t[5]) << 8 | t[6];
    const uint8_t type = t[0] & 0x1F;
    if (type == 8 || type == 9) {
      // A live stream starts at 0 whatever the graph's first stamp.
      if (!haveBase_) {
        base_ = stamp;
        haveBase_ = true;
      }
      if (FAILED(publisher_->SendTag(type, stamp >= base_ ? stamp - base_ : 0, t + 11, length))) result = kSendFailed;
    }
    at += 11 + size_t(length) + 4;
  }
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(at));
  return result;
}

}  // namespace plv::flvkit
