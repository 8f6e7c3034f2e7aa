// The Windows Media network sinks. WMNetworkSink is the pull sink: our own
// HTTP server on a local port speaking MMS over HTTP to players (ffmpeg's
// mmsh client among them): every request gets the stream's header chunk
// ("$H"); a play request ("Pragma: xPlayStrm=1") then gets the data chunks
// ("$D") written from then on. WMPushSink is the push sink: it forms the
// publishing point's URL, template URL, auto-remove flag and credentials,
// and has no server to publish to here, so its connect fails.
//
// Lifecycle (pull): Open(port) starts the server thread "WM pull server" ->
// the writer hands it the header and data chunks -> Close (or destruction)
// stops it and drops every client. Chunks come from the writer's thread;
// the server thread only sends them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

// The connect of a push sink that has no server to reach.
inline constexpr HRESULT NS_E_SERVER_NOT_FOUND_HERE = static_cast<HRESULT>(0xC00D2F0B);

// What a writer hands its network sinks: the stream's chunks in order.
struct IWMStreamSink {
  virtual void OnHeader(const uint8_t* chunk, size_t size) = 0;
  virtual void OnData(const uint8_t* chunk, size_t size) = 0;
  // True once after a player asked to start: the next video frame is coded
  // as a key frame, so that it can decode from the start.
  virtual bool TakeKeyFrameRequest() { return false; }

 protected:
  ~IWMStreamSink() = default;
};

class WMNetworkSink final : public IWMStreamSink {
 public:
  WMNetworkSink();
  ~WMNetworkSink();
  WMNetworkSink(const WMNetworkSink&) = delete;
  WMNetworkSink& operator=(const WMNetworkSink&) = delete;

  // Listens on the port (any address); 0 for a free port, which *port then
  // holds. E_INVALIDARG for a port outside 0..65535, E_FAIL when the port
  // cannot be opened.
  HRESULT Open(int32_t* port);
  void Close();
  bool IsOpen() const;
  // Clients served a play request so far, and those connected now.
  uint32_t PlayRequests() const;
  uint32_t Clients() const;

  void OnHeader(const uint8_t* chunk, size_t size) override;
  void OnData(const uint8_t* chunk, size_t size) override;
  bool TakeKeyFrameRequest() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class WMPushSink {
 public:
  void SetCredentials(const std::u16string& user, const std::u16string& password) {
    user_ = user;
    password_ = password;
  }
  // No server here: NS_E_SERVER_NOT_FOUND_HERE; the arguments are kept.
  HRESULT Connect(const std::u16string& url, const std::u16string& templateUrl, bool autoRemove);
  void Disconnect() { connected_ = false; }
  HRESULT EndSession() { return S_OK; }
  const std::u16string& Url() const { return url_; }
  const std::u16string& TemplateUrl() const { return template_; }
  bool AutoRemove() const { return autoRemove_; }

 private:
  std::u16string url_, template_, user_, password_;
  bool autoRemove_ = false;
  bool connected_ = false;
};
