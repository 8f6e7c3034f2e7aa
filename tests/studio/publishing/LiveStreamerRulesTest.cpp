// The rules of the live streamers that need no server: VP6's level by bits
// per pixel and quality, the settings the encoders refuse, the status texts
// chosen by state, the receiver address forms, and the network client's
// datagrams (sizes, row indexes, the little-endian records).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "studio/publishing/LiveProfileFile.h"
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/NetLiveDatagrams.h"

namespace {

TEST(RtmpStreamerRules, Vp6LevelByBitsPerPixelAndQuality) {
  const struct {
    uint32_t bitRate;
    int32_t quality;
    int32_t level;
  } cases[] = {
      {300000, 2, 40}, {300000, 0, 20}, {300000, 1, 30}, {300000, 3, 50}, {300000, 4, 63},  // b = 0.13: base 40
      {50000, 2, 62},  {50000, 3, 63},                                                     // b = 0.022: 72 capped
      {500000, 2, 32},   // b = 0.217
      {270000, 2, 50},   // b = 0.117
      {150000, 2, 56},   // b = 0.065
      {150000, 7, 56},   // an unknown quality keeps the base
  };
  for (const auto& c : cases) {
    rtmplive::Encoding e;  // 30 frames of 320 x 240
    e.videoBitrate = c.bitRate;
    e.quality = c.quality;
    EXPECT_EQ(c.level, rtmplive::Vp6Level(e)) << c.bitRate << " q" << c.quality;
  }
}

TEST(RtmpStreamerRules, SettingsTheEncodersCannotTakeAreRefused) {
  rtmplive::Encoding ok;
  EXPECT_EQ(S_OK, rtmplive::CheckEncoding(ok));
  const struct {
    const char* name;
    void (*change)(rtmplive::Encoding&);
  } cases[] = {
      {"frame rate 0", [](rtmplive::Encoding& e) { e.frameRate = 0; }},
      {"width 15", [](rtmplive::Encoding& e) { e.width = 15; }},
      {"height 0", [](rtmplive::Encoding& e) { e.height = 0; }},
      {"video rate 0", [](rtmplive::Encoding& e) { e.videoBitrate = 0; }},
      {"audio rate 0", [](rtmplive::Encoding& e) { e.audioBitrate = 0; }},
      {"sample rate 0", [](rtmplive::Encoding& e) { e.samplesPerSec = 0; }},
      {"no channels", [](rtmplive::Encoding& e) { e.channels = 0; }},
  };
  for (const auto& c : cases) {
    rtmplive::Encoding e;
    c.change(e);
    EXPECT_EQ(E_INVALIDARG, rtmplive::CheckEncoding(e)) << c.name;
  }
  rtmplive::Encoding smallest;
  smallest.width = smallest.height = 16;
  smallest.frameRate = 1;
  EXPECT_EQ(S_OK, rtmplive::CheckEncoding(smallest));
}

TEST(LiveStatusTexts, ChosenByProfileResultAndState) {
  const struct {
    HRESULT profile, streaming, connected, configured;
    int32_t state;
    unsigned profileId, connectionId;
  } cases[] = {
      {S_OK, S_OK, S_FALSE, S_OK, 2, 10076, 10019},
      {S_OK, S_FALSE, S_OK, S_OK, 4, 10076, 10073},
      {E_FAIL, S_FALSE, S_FALSE, S_FALSE, 3, 10089, 10014},  // not configured before failed
      {E_INVALIDARG, S_FALSE, S_FALSE, S_OK, 3, 10077, 10015},
      {S_OK, S_FALSE, S_FALSE, S_OK, 6, 10076, 10012},
      {S_OK, S_FALSE, S_FALSE, S_OK, 0, 10076, 10074},
      {S_OK, S_FALSE, S_FALSE, S_OK, 5, 10076, 10074},
      {S_FALSE, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL, 5, 10076, 10074},
  };
  for (const auto& c : cases) {
    const liveprofile::StatusIds ids =
        liveprofile::StatusTextIds(c.profile, c.streaming, c.connected, c.configured, c.state);
    EXPECT_EQ(c.profileId, ids.profile) << c.state;
    EXPECT_EQ(c.connectionId, ids.connection) << c.state;
  }
}

TEST(NetworkReceiverAddress, HostAndPort) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"receiver.local:5000", true, "receiver.local", 5000},
      {"receiver.local", true, "receiver.local", 4444},
      {"http://127.0.0.1:6000", true, "127.0.0.1", 6000},  // a scheme prefix is dropped
      {"http://receiver.local/", true, "receiver.local", 4444},
      {"receiver.local:", false, "", 0},                     // would be port 0
      {"receiver.local:70000", false, "", 0},                // would wrap to 4464
      {"receiver.local:0", false, "", 0},
      {"receiver.local:12a", false, "", 0},
      {":5000", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host;
    uint16_t port = 0;
    ASSERT_EQ(c.ok, netlive::SplitServer(c.text, &host, &port)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.host, host);
    EXPECT_EQ(c.port, port);
  }
}

QBVideoDescriptor Frame(uint32_t width, uint32_t height) {
  QBVideoDescriptor d{};
  d.width = width;
  d.height = height;
  d.stride = int32_t((width * 3 + 3) / 4 * 4);
  d.bytesPerPixel = 3;
  d.format = 20;
  d.framePeriod = 333333;
  d.trailing[1] = 3;
  return d;
}

TEST(NetworkReceiverDatagrams, FramesGoThreeRowsADatagram) {
  const struct {
    uint32_t width, height;
    size_t count;
    size_t first, middle, last;
    uint16_t lastRow;
  } cases[] = {
      {320, 240, 80, 3032, 2882, 2882, 237},
      {320, 100, 34, 3032, 2882, 2 + 960, 99},   // the last datagram carries one row
      {101, 2, 1, 152 + 2 * 304, 0, 152 + 2 * 304, 0},  // rows padded to 4 bytes; fewer than three rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const QBVideoDescriptor d = Frame(c.width, c.height);
    std::vector<uint8_t> pixels(size_t(d.stride) * c.height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / size_t(d.stride));  // the row number
    QBSampleRecord record{7, 8, 0, pixels.data(), uint32_t(pixels.size())};
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint8_t> scratch;
    EXPECT_TRUE(netlive::ForEachVideoDatagram(record, d, pixels.data(), scratch, [&](const uint8_t* b, size_t n) {
      sent.emplace_back(b, b + n);
      return true;
    }));
    ASSERT_EQ(c.count, sent.size());
    EXPECT_EQ(c.first, sent.front().size());
    if (c.count > 2) {
      EXPECT_EQ(c.middle, sent[1].size());
    }
    EXPECT_EQ(c.last, sent.back().size());
    EXPECT_EQ(c.first, netlive::LargestVideoDatagram(d));
    // The first datagram's header, little-endian, the address never sent.
    const uint8_t* h = sent.front().data();
    EXPECT_EQ(0, std::memcmp(h, "\0\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(7, h[8]);
    EXPECT_EQ(8, h[16]);
    EXPECT_EQ(0, std::memcmp(h + 28, "\0\0\0\0", 4));  // data
    uint32_t size = 0;
    std::memcpy(&size, h + 32, 4);
    EXPECT_EQ(pixels.size(), size);
    uint32_t value = 0;
    std::memcpy(&value, h + 40, 4);
    EXPECT_EQ(c.width, value);
    std::memcpy(&value, h + 44, 4);
    EXPECT_EQ(c.height, value);
    std::memcpy(&value, h + 48, 4);
    EXPECT_EQ(uint32_t(d.stride), value);
    EXPECT_EQ(3, h[80]);   // bytes per pixel at 40
    EXPECT_EQ(20, h[84]);  // format at 44
    std::memcpy(&value, h + 128, 4);
    EXPECT_EQ(333333u, value);  // the period at 88
    EXPECT_EQ(0, h[40 + 108]);  // the engine's trailing words are not sent
    // Each later datagram: its first row's index, then that row's bytes.
    for (size_t i = 1; i < sent.size(); ++i) {
      const uint16_t row = uint16_t(sent[i][0] | sent[i][1] << 8);
      EXPECT_EQ(3 * i, row);
      EXPECT_EQ(uint8_t(row), sent[i][2]);
    }
    uint16_t lastRow = 0;
    if (sent.size() > 1) lastRow = uint16_t(sent.back()[0] | sent.back()[1] << 8);
    EXPECT_EQ(c.lastRow, lastRow);
  }
  // A failed send ends the frame.
  const QBVideoDescriptor d = Frame(320, 240);
  std::vector<uint8_t> pixels(size_t(d.stride) * 240);
  QBSampleRecord record{0, 1, 0, pixels.data(), uint32_t(pixels.size())};
  std::vector<uint8_t> scratch;
  int calls = 0;
  EXPECT_FALSE(netlive::ForEachVideoDatagram(record, d, pixels.data(), scratch,
                                             [&](const uint8_t*, size_t) { return ++calls < 3; }));
  EXPECT_EQ(3, calls);
  // A frame too wide for one datagram is known before any is sent.
  EXPECT_GT(netlive::LargestVideoDatagram(Frame(8000, 480)), netlive::kMaxDatagram);
}

TEST(NetworkReceiverDatagrams, AudioHeaderPrecedesThePcm) {
  QBSampleRecord record{44100, 44541, 0, nullptr, 1764};
  const QBAudioFormat format{0, 44100, 2, 16};
  uint8_t h[netlive::kAudioHeaderBytes];
  netlive::PutAudioHeader(h, record, format);
  const uint8_t expected[] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(h, expected, sizeof(expected)));
  uint32_t v = 0;
  std::memcpy(&v, h + 32, 4);
  EXPECT_EQ(1764u, v);
  EXPECT_EQ(1820u, netlive::kAudioHeaderBytes + v);
  std::memcpy(&v, h + 44, 4);
  EXPECT_EQ(44100u, v);
  std::memcpy(&v, h + 48, 4);
  EXPECT_EQ(2u, v);
  std::memcpy(&v, h + 52, 4);
  EXPECT_EQ(16u, v);
}

}  // namespace
