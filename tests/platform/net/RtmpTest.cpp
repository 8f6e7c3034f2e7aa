// The RTMP client's pieces that read and build server traffic: chunk
// streams in both directions (header kinds, extended stamps, the peer's
// chunk size, malformed input), the AMF0 reader of command replies, the
// login's MD5 and response (checked against Python's hashlib and base64),
// and the address forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/Amf0Reader.h"
#include "platform/net/Md5.h"
#include "platform/net/RtmpChunks.h"
#include "platform/net/RtmpClient.h"

using namespace plv::rtmp;

namespace {

std::string Hex(const std::array<uint8_t, 16>& d) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += k[b >> 4];
    s += k[b & 15];
  }
  return s;
}

std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 1);
  return p;
}

TEST(RtmpLogin, Md5AndResponseMatchPython) {
  const struct {
    std::string text, digest;
  } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
               {"abc", "900150983cd24fb0d6963f7d28e17f72"},
               {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
               {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // padding spills into a second block
               {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"}};
  for (const auto& c : cases) EXPECT_EQ(c.digest, Hex(Md5(c.text))) << c.text.size();
  // With an opaque value it is hashed; without one, the challenge.
  EXPECT_EQ("fExqk7gu44WHLqhSprLyyg==",
            AdobeAuthResponse("alice", "secret", "c2FsdHk=", "b3BhcXVl", "Y2hhbGxlbmdl", "0a1b2c3d"));
  EXPECT_EQ("tThdFwF5yGEiBsIVO3SThg==", AdobeAuthResponse("alice", "secret", "c2FsdHk=", "", "Y2hhbGxlbmdl", "0a1b2c3d"));
}

TEST(RtmpAddress, ParsedAndLoggedWithoutAccount) {
  const struct {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* app;
    const char* user;
    const char* password;
  } cases[] = {
      {"rtmp://media.example/live", true, "media.example", 1935, "live", "", ""},
      {"rtmp://127.0.0.1:5000/live/room", true, "127.0.0.1", 5000, "live", "", ""},
      {"rtmp://alice:s3cr:t@host:1936/app", true, "host", 1936, "app", "alice", "s3cr:t"},
      {"rtmp://host:0/live", false, "", 0, "", "", ""},
      {"rtmp://host:70000/live", false, "", 0, "", "", ""},
      {"rtmp://host:/live", false, "", 0, "", "", ""},
      {"rtmp://host", false, "", 0, "", "", ""},
      {"http://host/live", false, "", 0, "", "", ""},
      {"rtmp:///live", false, "", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    RtmpUrl u;
    ASSERT_EQ(c.ok, ParseRtmpUrl(c.url, &u)) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(c.host, u.host);
    EXPECT_EQ(c.port, u.port);
    EXPECT_EQ(c.app, u.app);
    EXPECT_EQ(c.user, u.user);
    EXPECT_EQ(c.password, u.password);
  }
  EXPECT_EQ("rtmp://host:1936/app", UrlWithoutCredentials("rtmp://alice:secret@host:1936/app"));
  EXPECT_EQ("rtmp://host/app/a@b", UrlWithoutCredentials("rtmp://host/app/a@b"));
  EXPECT_EQ("rtmp://host/app", UrlWithoutCredentials("rtmp://host/app"));
}

TEST(RtmpChunks, MessagesSurviveTheWriterAndAnyCut) {
  const struct {
    uint32_t chunkStream;
    uint32_t timestamp;
    size_t size;
  } cases[] = {{3, 0, 0},       {3, 1000, 127},     {4, 5, 128},           {6, 0xFFFFFE, 129},
               {8, 0xFFFFFF, 300}, {70, 0x12345678, 1000}, {400, 7, 257}};  // two- and three-byte chunk stream ids
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunkStream);
    const std::vector<uint8_t> payload = Payload(c.size);
    std::vector<uint8_t> bytes;
    WriteRtmpChunks(c.chunkStream, kVideo, 1, c.timestamp, payload.data(), payload.size(), 128, &bytes);
    // Whole, then a byte at a time.
    for (size_t step : {bytes.size(), size_t(1)}) {
      RtmpChunkReader reader;
      std::vector<RtmpMessage> out;
      for (size_t at = 0; at < bytes.size(); at += step)
        ASSERT_TRUE(reader.Feed(bytes.data() + at, std::min(step, bytes.size() - at), &out));
      ASSERT_EQ(1u, out.size());
      EXPECT_EQ(c.chunkStream, out[0].chunkStream);
      EXPECT_EQ(kVideo, out[0].type);
      EXPECT_EQ(1u, out[0].streamId);
      EXPECT_EQ(c.timestamp, out[0].timestamp);
      EXPECT_EQ(payload, out[0].payload);
    }
  }
}

TEST(RtmpChunks, PeerChunkSizeAndHeaderKindsApply) {
  // The peer's chunk size takes effect for the next message.
  std::vector<uint8_t> bytes;
  const uint8_t size[4] = {0, 0, 0x10, 0};  // 4096
  WriteRtmpChunks(2, kSetChunkSize, 0, 0, size, 4, 128, &bytes);
  const std::vector<uint8_t> big = Payload(3000);
  WriteRtmpChunks(3, kCommandAmf0, 0, 0, big.data(), big.size(), 4096, &bytes);
  // Kinds 2 and 3 on the same stream: the stamp moves by the delta.
  std::vector<uint8_t> tail = {0x03, 0, 0, 100, 0, 0, 2, kCommandAmf0, 0, 0, 0, 0, 'a', 'b',  // kind 0 at 100
                               0x83, 0, 0, 10, 'c', 'd',                                    // kind 2, delta 10
                               0xC3, 'e', 'f'};                                             // kind 3: delta again
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  RtmpChunkReader reader;
  std::vector<RtmpMessage> out;
  ASSERT_TRUE(reader.Feed(bytes.data(), bytes.size(), &out));
  EXPECT_EQ(4096u, reader.chunkSize());
  ASSERT_EQ(5u, out.size());
  EXPECT_EQ(big, out[1].payload);
  EXPECT_EQ(100u, out[2].timestamp);
  EXPECT_EQ(110u, out[3].timestamp);
  EXPECT_EQ(120u, out[4].timestamp);
  EXPECT_EQ((std::vector<uint8_t>{'e', 'f'}), out[4].payload);
}

TEST(RtmpChunks, MalformedInputIsRefusedAndStaysRefused) {
  std::vector<uint8_t> tooMany;
  for (uint32_t id = 3; id < 3 + RtmpChunkReader::kMaxStreams + 1; ++id) {
    const uint8_t one = 1;
    WriteRtmpChunks(id, kAudio, 1, 0, &one, 1, 128, &tooMany);
  }
  // The first 128-byte chunk of a 200-byte message, then a kind-0 header.
  std::vector<uint8_t> inside = {0x03, 0, 0, 0, 0, 0, 200, 20, 0, 0, 0, 0};
  inside.insert(inside.end(), 128, 'x');
  inside.insert(inside.end(), {0x03, 0, 0, 0, 0, 0, 1, 20, 0, 0, 0, 0, 'y'});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"kind 1 on a new stream", {0x43, 0, 0, 0, 0, 0, 1, 8}},
      {"kind 3 on a new stream", {0xC5, 0}},
      {"chunk size 0", {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"chunk size over 16 MB", {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0x7F, 0, 0, 0}},
      {"short chunk size message", {0x02, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 1}},
      {"a new header inside a message", inside},
      {"too many chunk streams", tooMany},
  };
  for (const auto& c : cases) {
    RtmpChunkReader reader;
    std::vector<RtmpMessage> out;
    EXPECT_FALSE(reader.Feed(c.bytes.data(), c.bytes.size(), &out)) << c.name;
    EXPECT_TRUE(reader.failed()) << c.name;
    const uint8_t fine[] = {0x03, 0, 0, 0, 0, 0, 1, 20, 0, 0, 0, 0, 'x'};
    EXPECT_FALSE(reader.Feed(fine, sizeof(fine), &out)) << c.name;
  }
}

TEST(RtmpAmf0, ReadsRepliesAndRefusesMalformedOnes) {
  // _result, 1, {fmsVer: "FMS/3", capabilities: 31}, {level, code}, null, true
  const std::vector<uint8_t> reply = {
      0x02, 0, 7, '_', 'r', 'e', 's', 'u', 'l', 't', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
      0x03, 0, 6, 'f', 'm', 's', 'V', 'e', 'r', 0x02, 0, 5, 'F', 'M', 'S', '/', '3',
      0, 12, 'c', 'a', 'p', 'a', 'b', 'i', 'l', 'i', 't', 'i', 'e', 's', 0x00, 0x40, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0x09,
      0x08, 0, 0, 0, 1, 0, 4, 'c', 'o', 'd', 'e', 0x0C, 0, 0, 0, 2, 'o', 'k', 0, 0, 0x09,
      0x05, 0x01, 0x01};
  std::vector<Amf0Value> v;
  ASSERT_TRUE(ReadAmf0Values(reply.data(), reply.size(), &v));
  ASSERT_EQ(6u, v.size());
  EXPECT_EQ("_result", v[0].text);
  EXPECT_EQ(1.0, v[1].number);
  EXPECT_EQ("FMS/3", v[2].Text("fmsVer"));
  ASSERT_NE(nullptr, v[2].Find("capabilities"));
  EXPECT_EQ(31.0, v[2].Find("capabilities")->number);
  EXPECT_EQ("ok", v[3].Text("code"));
  EXPECT_EQ(Amf0Value::kNull, v[4].kind);
  EXPECT_TRUE(v[5].boolean);

  std::vector<uint8_t> deep;
  for (int i = 0; i < 18; ++i) {
    deep.push_back(0x03);
    deep.insert(deep.end(), {0, 1, 'a'});
  }
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"string past the end", {0x02, 0, 9, 'a'}},
      {"long string past the end", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"number cut short", {0x00, 0x40, 0x10}},
      {"unknown marker", {0x11}},
      {"object without its end", {0x03, 0, 1, 'a', 0x05}},
      {"nested too deep", deep},
      {"strict array larger than the payload", {0x0A, 0x7F, 0xFF, 0xFF, 0xFF, 0x05}},
  };
  for (const auto& c : bad) {
    std::vector<Amf0Value> values;
    EXPECT_FALSE(ReadAmf0Values(c.bytes.data(), c.bytes.size(), &values)) << c.name;
  }
}

}  // namespace
