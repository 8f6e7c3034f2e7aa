// The network client as the controller and the sample writer drive it,
// with a fake writer and a UDP socket of the test as the receiver: what it
// refuses before Prepare, the addresses Prepare refuses, the operations it
// does not support, and the audio datagram it sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "studio/control/LiveStreaming.h"
#include "studio/engine/SampleWriter.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/NetLiveStreamingClient.h"
#include "tests/common/SampleWriterStandIn.h"

namespace {

// Answers the formats of a frame of the given size; counts starts.
using FakeWriter = plvtest::SampleWriterStandIn;

class NetLiveClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, RegisterNetLiveStreamingClient());
    ASSERT_EQ(S_OK, CreatePropertySet(&settings));
    receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    socklen_t len = sizeof(a);
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    timeval tv{2, 0};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  void TearDown() override {
    // The client lets go of its writer on its last release.
    if (client) client->Release();
    writer_.reset();
    if (settings) settings->Release();
    if (receiver >= 0) ::close(receiver);
  }
  // A writer that outlives the client.
  FakeWriter& Writer(uint32_t width, uint32_t height) {
    writer_ = std::make_unique<FakeWriter>(width, height);
    return *writer_;
  }
  IQBLiveStreaming* Make(FakeWriter* writer) {
    void* made = nullptr;
    EXPECT_EQ(S_OK, QBCreateInstance(CLSID_QBNetworkStreamer, IID_IQBLiveStreaming, &made));
    client = static_cast<IQBLiveStreaming*>(made);
    EXPECT_EQ(S_OK, client->Initialize(writer, settings, nullptr));
    return client;
  }
  void Server(const std::string& text) { psetf(settings, "ServerName%S", std::u16string(text.begin(), text.end()).c_str()); }

  std::unique_ptr<FakeWriter> writer_;
  IQBPropertySet* settings = nullptr;
  IQBLiveStreaming* client = nullptr;
  int receiver = -1;
  int port = 0;
};

TEST_F(NetLiveClientTest, RefusesWhatItCannotDo) {
  // Only the streaming interface is made.
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, QBCreateInstance(CLSID_QBNetworkStreamer, IID_IUnknown, &other));
  FakeWriter& writer = Writer(320, 240);
  Make(&writer);
  EXPECT_NE(nullptr, writer.sink);
  EXPECT_EQ(settings, client->GetPropertySet());
  EXPECT_EQ(S_OK, client->ApplyProfile());
  std::u16string text;
  EXPECT_EQ(E_NOTIMPL, client->SetSink(settings));
  EXPECT_EQ(E_NOTIMPL, client->SaveProfile(nullptr));
  EXPECT_EQ(E_NOTIMPL, client->LoadProfile(nullptr, false));
  EXPECT_EQ(E_NOTIMPL, client->GetProfilePath(&text));
  EXPECT_EQ(E_NOTIMPL, client->GetStatusText(&text, &text));
  EXPECT_EQ(E_NOTIMPL, client->IsEnabled());
  EXPECT_EQ(E_NOTIMPL, client->IsConfigured());
  EXPECT_EQ(E_NOTIMPL, client->IsConnected());
  EXPECT_EQ(E_NOTIMPL, client->IsStreaming());
  EXPECT_EQ(E_NOTIMPL, client->EditProfile());
  // Before Prepare: nothing starts, no buffer is handed out.
  EXPECT_EQ(E_FAIL, client->Start(0));
  EXPECT_EQ(E_FAIL, client->Stop());
  EXPECT_EQ(0, writer.starts);
  QBSampleRecord record{0, 1, 0, nullptr, 100};
  EXPECT_EQ(E_FAIL, writer.sink->GetAudioBuffer(&record));
  EXPECT_EQ(E_FAIL, writer.sink->GetVideoBuffer(&record));
  EXPECT_EQ(E_NOTIMPL, writer.sink->Marker(&record));
  EXPECT_EQ(E_NOTIMPL, writer.sink->EndOfStream());
  // Addresses Prepare refuses.
  for (const char* bad : {"127.0.0.1:", "127.0.0.1:70000", "127.0.0.1:0", "", "no-such-host.invalid:5000"}) {
    Server(bad);
    EXPECT_EQ(E_FAIL, client->Prepare()) << bad;
    EXPECT_EQ(E_FAIL, client->Start(0)) << bad;
  }
}

TEST_F(NetLiveClientTest, FramesTooLargeForADatagramFailPrepare) {
  FakeWriter& writer = Writer(8000, 480);  // 3 rows of 24,000 bytes
  Make(&writer);
  Server("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(E_FAIL, client->Prepare());
  EXPECT_EQ(E_FAIL, client->Start(0));
}

TEST_F(NetLiveClientTest, AudioGoesOutAsOneDatagram) {
  FakeWriter& writer = Writer(320, 240);
  Make(&writer);
  Server("http://127.0.0.1:" + std::to_string(port));  // the scheme prefix is dropped
  ASSERT_EQ(S_OK, client->Prepare());
  EXPECT_EQ(S_OK, client->Start(0));
  EXPECT_EQ(1, writer.starts);
  // Two buffers in turn: the third request reuses the first one's place.
  QBSampleRecord a{0, 441, 0, nullptr, 1764}, b{441, 882, 0, nullptr, 1764};
  ASSERT_EQ(S_OK, writer.sink->GetAudioBuffer(&a));
  ASSERT_EQ(S_OK, writer.sink->GetAudioBuffer(&b));
  EXPECT_NE(a.data, b.data);
  std::memset(b.data, 0x5A, 1764);
  ASSERT_EQ(S_OK, writer.sink->DeliverAudio(&b));
  std::vector<uint8_t> got(70000);
  const ssize_t n = ::recv(receiver, got.data(), got.size(), 0);
  ASSERT_EQ(1820, n);
  const uint8_t head[] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xB9, 0x01, 0, 0, 0, 0, 0, 0};  // start 441
  EXPECT_EQ(0, std::memcmp(got.data(), head, sizeof(head)));
  EXPECT_EQ(0x5A, got[56]);
  EXPECT_EQ(0x5A, got[1819]);
  // A buffer that is not the client's is refused.
  uint8_t foreign[2000];
  QBSampleRecord c{0, 1, 0, foreign + 56, 100};
  EXPECT_EQ(E_INVALIDARG, writer.sink->DeliverAudio(&c));
  EXPECT_EQ(S_OK, client->Disconnect());
  EXPECT_EQ(E_FAIL, client->Start(0));
}

}  // namespace
