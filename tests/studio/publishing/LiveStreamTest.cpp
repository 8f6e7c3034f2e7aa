// Live streaming end to end through plvtool live stream, against real
// servers on loopback ports: ffmpeg's RTMP listener and nginx's RTMP module
// (their recordings checked by ffprobe, ffmpeg and flvmeta), the test's own
// RTMP server (rtmp_server.py, checked against ffmpeg's client: the
// commands, the metadata, the login, refusals), and a UDP receiver
// (udp_receiver.py) that rebuilds the network client's frames. Also the
// AMF0 bytes, the profile information page (xmllint) and the profile files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/LoopbackServer.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
const std::string kHere = std::string(PLV_SOURCE_DIR) + "/tests/studio/publishing/";
constexpr const char* kUdpKind = "{E2B2A075-0568-40AA-9E77-DF14DE12A530}";

bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines that start with one of the prefixes, in order.
std::vector<std::string> Only(const std::vector<std::string>& lines, std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    for (const char* p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        break;
      }
  return out;
}

// A program started in the background (no port probe: ffmpeg's listener
// takes one connection only); stopped at the end unless it ended.
class Background {
 public:
  ~Background() { Stop(); }
  bool Start(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }
  // Waits for the program to end by itself; false (and stops it) after the limit.
  bool Wait(int seconds) {
    for (int i = 0; pid_ > 0 && i < seconds * 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
  }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

class LiveStreamTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    for (const char* tool : {"ffmpeg", "ffprobe", "flvmeta", "python3", "xmllint"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  int Run(const std::vector<std::string>& args, const std::string& out = "") const {
    return plvtest::RunProgram(args, out.empty() ? "" : P(out), P("stderr.txt"));
  }
  std::vector<std::string> Lines(const std::vector<std::string>& args, int* status) const {
    std::vector<std::string> lines;
    *status = plvtest::RunProgramLines(args, P("out.txt"), &lines);
    return lines;
  }
  // A show of one flat picture (0x3070C0) and a tone, reached at once.
  void MakeShow() {
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3070C0:s=640x480", "-frames:v",
                      "1", P("pic.png")}));
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-ar",
                      "44100", "-ac", "2", P("tone.wav")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "20", P("pic.png") + "@21",
                      P("tone.wav") + "@22"}, "make.txt"));
  }
  // The live-streaming settings file: an RTMP target and the audio codec's name.
  void Settings(const std::vector<std::string>& items) {
    std::vector<std::string> args = {kTool, "props", "set", P("live.xml")};
    args.insert(args.end(), items.begin(), items.end());
    ASSERT_EQ(0, Run(args));
  }
  std::vector<std::string> Stream(double seconds, std::vector<std::string> extra, int* status) const {
    std::vector<std::string> args = {kTool, "live", "stream", P("show.tsh"), "--settings", P("live.xml"),
                                     "--seconds", std::to_string(seconds)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Lines(args, status);
  }
  std::string Output(const std::vector<std::string>& args) const {
    Run(args, "tool.txt");
    return plvtest::ReadWholeFile(P("tool.txt"));
  }
  // ffprobe's "key=value" lines of a stream as a map.
  std::map<std::string, std::string> Probe(const std::string& file, const char* stream) const {
    std::map<std::string, std::string> out;
    std::istringstream in(Output({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                  "-show_entries", "stream=codec_name,width,height,nb_read_frames,sample_rate,channels",
                                  "-of", "default=nw=1", file}));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }
  // A recording of S seconds at 30 frames of 320 x 240 with mono 44.1 kHz MP3.
  void CheckRecording(const std::string& file, double seconds) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(file));
    auto video = Probe(file, "v");
    EXPECT_EQ("vp6f", video["codec_name"]);
    EXPECT_EQ("320", video["width"]);
    EXPECT_EQ("240", video["height"]);
    EXPECT_NEAR(seconds * 30, std::stod(video["nb_read_frames"].empty() ? "0" : video["nb_read_frames"]), 30.0);
    auto audio = Probe(file, "a");
    EXPECT_EQ("mp3", audio["codec_name"]);
    EXPECT_EQ("44100", audio["sample_rate"]);
    EXPECT_EQ("1", audio["channels"]);
    EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"}, "decode.txt"));
    EXPECT_EQ("", plvtest::ReadWholeFile(P("stderr.txt")));
    const std::string check = Output({"flvmeta", "--check", file});
    EXPECT_TRUE(check.rfind("0 error(s)", 0) == 0 || check.find("\n0 error(s)") != std::string::npos) << check;
  }
  // The JSON lines of the test's RTMP server with `event` in them.
  std::vector<std::string> Events(const std::string& log, const std::string& event) const {
    std::vector<std::string> out;
    std::istringstream in(plvtest::ReadWholeFile(P(log)));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"event\": \"" + event + "\"") != std::string::npos) out.push_back(line);
    return out;
  }
  void StartServer(plvtest::LoopbackServer* server, int port, const std::string& log,
                   std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", kHere + "rtmp_server.py", std::to_string(port), P(log)};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_TRUE(server->Start(args, port, P(log + ".out")));
  }
  std::string Url(int port) const { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live"; }
};

TEST_F(LiveStreamTest, FfmpegListenerRecordsVp6AndMp3) {
  MakeShow();
  const int port = plvtest::FreeLoopbackPort();
  Settings({"ZelmarURL%S", Url(port), "StreamName%S", "show", "AudCodecDisplayName%S", "MPEG Layer-3"});
  Background ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({"ffmpeg", "-v", "error", "-y", "-listen", "1", "-i", Url(port) + "/show", "-c", "copy",
                            P("rec.flv")}, P("ffmpeg.log")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status = 0;
  const auto lines = Stream(3, {}, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(ffmpeg.Wait(20)) << plvtest::ReadWholeFile(P("ffmpeg.log"));
  // A 0 from the streamer made before the settings were read, one from
  // Prepare's own Disconnect, then connected, streaming, stopped, disconnected.
  EXPECT_EQ((std::vector<std::string>{"state 0", "state 0", "state 4", "state 2", "state 4", "state 0"}),
            Only(lines, {"state "}));
  EXPECT_TRUE(Has(lines, "call Prepare 0x00000000"));
  EXPECT_TRUE(Has(lines, "call Start 0x00000000"));
  EXPECT_TRUE(Has(lines, "call Stop 0x00000000"));
  EXPECT_TRUE(Has(lines, "result 0x00000000"));
  CheckRecording(P("rec.flv"), 3);
}

TEST_F(LiveStreamTest, NginxRecordsTheStream) {
  if (!fs::exists("/usr/lib/nginx/modules/ngx_rtmp_module.so") || !HaveTool("nginx"))
    GTEST_SKIP() << "nginx with its RTMP module not installed";
  MakeShow();
  const int port = plvtest::FreeLoopbackPort();
  fs::create_directories(dir_ / "nginx/logs");
  fs::create_directories(dir_ / "recordings");
  std::ofstream(P("nginx/nginx.conf"))
      << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
      << "daemon off;\nmaster_process off;\nerror_log " << P("nginx/logs/error.log") << ";\npid "
      << P("nginx/nginx.pid") << ";\nevents { worker_connections 64; }\n"
      << "rtmp { server { listen 127.0.0.1:" << port << "; application live { live on; record all; record_path "
      << P("recordings") << "; } } }\n";
  plvtest::LoopbackServer nginx;
  ASSERT_TRUE(nginx.Start({"/usr/sbin/nginx", "-p", P("nginx"), "-c", P("nginx/nginx.conf")}, port, P("nginx.log")))
      << plvtest::ReadWholeFile(P("nginx.log"));
  Settings({"ZelmarURL%S", Url(port), "StreamName%S", "show", "AudCodecDisplayName%S", "MPEG Layer-3"});
  int status = 0;
  const auto lines = Stream(3, {}, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Has(lines, "state 2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  nginx.Stop();
  CheckRecording(P("recordings/show.flv"), 3);
}

TEST_F(LiveStreamTest, PublishingCommandsAndMetadataReachTheServer) {
  MakeShow();
  const int port = plvtest::FreeLoopbackPort();
  plvtest::LoopbackServer server;
  StartServer(&server, port, "server.log");
  Settings({"ZelmarURL%S", Url(port), "StreamName%S", "show", "AudCodecDisplayName%S", "MPEG Layer-3"});
  int status = 0;
  const auto lines = Stream(1, {}, &status);
  EXPECT_EQ(0, status);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.Stop();
  const auto connects = Events("server.log", "connect");
  ASSERT_EQ(1u, connects.size());
  EXPECT_NE(std::string::npos, connects[0].find("\"app\": \"live\""));
  EXPECT_NE(std::string::npos, connects[0].find("\"tcUrl\": \"" + Url(port) + "\""));
  const auto commands = Events("server.log", "command");
  const std::vector<std::string> expected = {
      "\"name\": \"releaseStream\", \"args\": [\"show\"]", "\"name\": \"FCPublish\", \"args\": [\"show\"]",
      "\"name\": \"createStream\", \"args\": []",          "\"name\": \"publish\", \"args\": [\"show\", \"live\"]",
      "\"name\": \"FCUnpublish\", \"args\": [\"show\"]",    "\"name\": \"deleteStream\", \"args\": [1.0]"};
  ASSERT_EQ(expected.size(), commands.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(std::string::npos, commands[i].find(expected[i])) << i;
  // The metadata: an AMF0 object (marker 3) in the set order; MP3 is codec 2,
  // the rates are in kbit/s, the date has no line feed.
  const auto data = Events("server.log", "data");
  ASSERT_EQ(1u, data.size());
  const std::string& d = data[0];
  EXPECT_NE(std::string::npos, d.find("\"values\": [\"@setDataFrame\", \"onMetaData\", {\"object\": [[\"creationdate\""));
  EXPECT_NE(std::string::npos,
            d.find("[\"framerate\", 30.0], [\"width\", 320.0], [\"height\", 240.0], [\"videocodecid\", 4.0], "
                   "[\"videodatarate\", 300.0], [\"videokeyframe_frequency\", 360.0], [\"audiosamplerate\", 44100.0], "
                   "[\"audiochannels\", 1.0], [\"audiocodecid\", 2.0], [\"audiodatarate\", 56.0]], \"marker\": 3}"))
      << d;
  EXPECT_EQ(std::string::npos, d.find("\\n"));
  const auto media = Events("server.log", "first-media");
  ASSERT_EQ(1u, media.size());
  EXPECT_NE(std::string::npos, media[0].find("\"timestamp\": 0")) << media[0];
  EXPECT_EQ((std::vector<std::string>{"log *** Live Stream Status: Disconnected",
                                      "log *** Live Stream Status: Disconnected",
                                      "log *** Live Stream Status: Attempt to connect " + Url(port),
                                      "log *** Live Stream Status: Connected",
                                      "log *** Live Stream Status: NetStream.Publish.Start show is now published",
                                      "log *** Live Stream Status: Streaming",
                                      "log *** Live Streaming Status: Streaming Stopped",
                                      "log *** Live Stream Status: Disconnected"}),
            Only(lines, {"log "}));
}

TEST_F(LiveStreamTest, EmptyStreamNamePublishesWithoutRemoteCalls) {
  MakeShow();
  const int port = plvtest::FreeLoopbackPort();
  plvtest::LoopbackServer server;
  StartServer(&server, port, "server.log");
  Settings({"ZelmarURL%S", Url(port), "StreamName%S", "", "AudCodecDisplayName%S", "MPEG Layer-3"});
  int status = 0;
  const auto lines = Stream(0.5, {}, &status);
  EXPECT_EQ(0, status);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.Stop();
  const auto commands = Events("server.log", "command");
  ASSERT_GE(commands.size(), 2u);
  EXPECT_NE(std::string::npos, commands[0].find("\"name\": \"createStream\""));
  EXPECT_NE(std::string::npos, commands[1].find("\"name\": \"publish\", \"args\": [\"\", \"live\"]"));
  for (const std::string& c : commands) {
    EXPECT_EQ(std::string::npos, c.find("releaseStream"));
    EXPECT_EQ(std::string::npos, c.find("FCPublish\""));
  }
}

TEST_F(LiveStreamTest, LoginWithChallengeAndResponse) {
  MakeShow();
  const int port = plvtest::FreeLoopbackPort();
  plvtest::LoopbackServer server;
  StartServer(&server, port, "server.log", {"--auth", "alice:secret"});
  struct Case {
    const char* name;
    std::string url;
    const char* user;
    const char* password;
    std::vector<std::string> states;
    bool refused;
  };
  const std::string withCredentials = "rtmp://alice:secret@127.0.0.1:" + std::to_string(port) + "/live";
  const Case cases[] = {
      {"accepted", Url(port), "alice", "secret", {"state 0", "state 0", "state 4", "state 2", "state 4", "state 0"},
       false},
      {"wrong password", Url(port), "alice", "wrong", {"state 0", "state 0", "state 6", "state 0"}, true},
      {"unknown user", Url(port), "bob", "secret", {"state 0", "state 0", "state 6", "state 0"}, true},
      {"credentials in the address", withCredentials, "", "",
       {"state 0", "state 0", "state 4", "state 2", "state 4", "state 0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings({"ZelmarURL%S", c.url, "StreamName%S", "show", "AudCodecDisplayName%S", "MPEG Layer-3", "UserName%S",
              c.user});
    int status = 0;
    const auto lines = Stream(0.5, {"--password", c.password}, &status);
    EXPECT_EQ(c.states, Only(lines, {"state "}));
    EXPECT_EQ(c.refused, Has(lines, "box 10094"));
    EXPECT_EQ(c.refused, Has(lines, "log *** Live Streaming Status: Authentication reauired and failed"));
    EXPECT_EQ(c.refused, Has(lines, "call Prepare 0x80004004"));
    // The address is logged without the account.
    EXPECT_TRUE(Has(lines, "log *** Live Stream Status: Attempt to connect " + Url(port)));
    for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("secret")) << l;
  }
  server.Stop();
  const auto auth = Events("server.log", "auth");
  ASSERT_EQ(3u, auth.size());  // two right responses, one wrong; the unknown user gets no challenge
  EXPECT_EQ(2, std::count_if(auth.begin(), auth.end(),
                             [](const std::string& a) { return a.find("\"ok\": true") != std::string::npos; }));
}

TEST_F(LiveStreamTest, ServerRefusalsFailAndStopTheStream) {
  MakeShow();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string log;
    std::string box;
  };
  const Case cases[] = {
      {"bad name", {"--bad-name"}, "log *** Live Stream Status: NetStream.Publish.BadName show is already in use",
       "box 10095"},
      {"closed", {"--close-after", "5"}, "log *** Live Network Status: NetConnection.Connect.Closed status ",
       "box 10096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = plvtest::FreeLoopbackPort();
    plvtest::LoopbackServer server;
    StartServer(&server, port, "server.log", c.options);
    Settings({"ZelmarURL%S", Url(port), "StreamName%S", "show", "AudCodecDisplayName%S", "MPEG Layer-3"});
    int status = 0;
    const auto lines = Stream(2, {}, &status);
    EXPECT_TRUE(Has(lines, c.log));
    EXPECT_TRUE(Has(lines, c.box));
    EXPECT_TRUE(Has(lines, "state 3"));
    // The self-stop ran on the user-interface thread: the stream ended
    // before the command's own Stop, which then calls nothing.
    const auto states = Only(lines, {"state "});
    const auto failed = std::find(states.begin(), states.end(), "state 3");
    ASSERT_NE(failed, states.end());
    EXPECT_EQ(states.end(), std::find(failed, states.end(), "state 2"));
    server.Stop();
  }
}

TEST_F(LiveStreamTest, UdpReceiverRebuildsFrames) {
  MakeShow();
  const int port = plvtest::FreeLoopbackPort();
  Background receiver;
  ASSERT_TRUE(receiver.Start({"/usr/bin/python3", kHere + "udp_receiver.py", std::to_string(port), "3",
                              P("udp.json")}, P("receiver.log")));
  for (int i = 0; i < 200 && !fs::exists(P("udp.json.ready")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  Settings({"LiveStreamingGUID%g", kUdpKind, "ServerName%S", "127.0.0.1:" + std::to_string(port)});
  int status = 0;
  const auto lines = Stream(2, {}, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Has(lines, "call Prepare 0x00000000"));
  EXPECT_TRUE(Has(lines, "call Start 0x00000000"));
  // The client publishes no state (a 0 comes from the RTMP streamer the
  // controller made before the settings named the network kind).
  for (const std::string& l : Only(lines, {"state "})) EXPECT_EQ("state 0", l);
  ASSERT_TRUE(receiver.Wait(20)) << plvtest::ReadWholeFile(P("receiver.log"));
  const std::string json = plvtest::ReadWholeFile(P("udp.json"));
  ASSERT_FALSE(json.empty()) << plvtest::ReadWholeFile(P("receiver.log"));
  // Values checked by the receiver's own reading of the datagrams.
  auto field = [&](const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 4;
    size_t end = start;
    int depth = 0;
    while (end < json.size() && (depth > 0 || (json[end] != ',' && json[end] != '}'))) {
      if (json[end] == '[') ++depth;
      if (json[end] == ']') --depth;
      ++end;
    }
    return json.substr(start, end - start);
  };
  EXPECT_GT(std::stoi(field("complete")), 20) << json;
  std::string sizes = "[3032";
  for (int i = 0; i < 79; ++i) sizes += ", 2882";
  EXPECT_EQ(sizes + "]", field("complete_sizes"));
  std::string rows = "[3";
  for (int r = 6; r <= 237; r += 3) rows += ", " + std::to_string(r);
  EXPECT_EQ(rows + "]", field("complete_rows"));
  // Width, height, stride, bytes per pixel, flags, format, period at 30 frames.
  EXPECT_EQ("[320, 240, 960, 3, 0, 20, 333333]", field("descriptor"));
  const std::string record = field("record");  // start, end, flags, data 0, size
  EXPECT_NE(std::string::npos, record.find(", 0, 0, 230400]")) << record;
  EXPECT_GT(std::stoi(field("audio")), 10);
  EXPECT_EQ("0", field("audio_bad"));
  EXPECT_EQ("\"ffff000000000000\"", field("audio_first8"));
  // The show's flat colour 0x3070C0 in B, G, R order.
  const std::string centre = field("centre");
  int b = 0, g = 0, r = 0;
  ASSERT_EQ(3, std::sscanf(centre.c_str(), "[%d, %d, %d]", &b, &g, &r)) << centre;
  EXPECT_NEAR(0xC0, b, 6);
  EXPECT_NEAR(0x70, g, 6);
  EXPECT_NEAR(0x30, r, 6);
}

TEST_F(LiveStreamTest, AmfValuesHaveTheirBytes) {
  struct Case {
    std::vector<std::string> items;
    std::string hex;
  };
  const Case cases[] = {
      {{"number", "4"}, "00 40 10 00 00 00 00 00 00"},
      {{"number", "30"}, "00 40 3E 00 00 00 00 00 00"},
      {{"number", "44100"}, "00 40 E5 88 80 00 00 00 00"},
      {{"number", "-1"}, "00 BF F0 00 00 00 00 00 00"},
      {{"string", "abc"}, "02 00 03 61 62 63"},
      {{"string", ""}, "02 00 00"},
      {{"object-end"}, "00 00 09"},
      {{"object-start", "name", "width", "number", "320", "object-end"},
       "03 00 05 77 69 64 74 68 00 40 74 00 00 00 00 00 00 00 00 09"},
      // 65,535 bytes keep the short form; 65,536 take the long one.
      {{"string-of", "65535"}, "02 FF FF"},
      {{"string-of", "65536"}, "0C 00 01 00 00"},
      {{"string-of", "70000"}, "0C 00 01 11 70"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kTool, "live", "amf"};
    args.insert(args.end(), c.items.begin(), c.items.end());
    std::string out = Output(args);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (c.items[0] == "string-of") {
      const size_t n = std::stoul(c.items[1]);
      ASSERT_EQ(c.hex.size() + 3 * n, out.size()) << c.items[1];
      EXPECT_EQ(c.hex, out.substr(0, c.hex.size()));
      EXPECT_EQ(" 78", out.substr(out.size() - 3));
    } else {
      EXPECT_EQ(c.hex, out) << c.items[0];
    }
  }
}

TEST_F(LiveStreamTest, InfoPageDescribesTargetAndProfile) {
  Settings({"ZelmarURL%S", "rtmp://media.example/live", "StreamName%S", "a<b", "AudCodecDisplayName%S",
            "MPEG Layer-3", "ProfileName%S", "Evening show", "audioChannels%ui", "2"});
  int status = 0;
  auto lines = Lines({kTool, "live", "info", "--settings", P("live.xml"), P("info.htm")}, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Has(lines, "status 10076 10074"));
  ASSERT_EQ(0, Run({"xmllint", "--html", "--noout", P("info.htm")})) << plvtest::ReadWholeFile(P("stderr.txt"));
  const std::string page = plvtest::ReadWholeFile(P("info.htm"));
  for (const char* cell :
       {"<b>Live streaming</b>", ">Destination</p>", ">rtmp://media.example/live</p>", ">a&lt;b</p>",
        ">Encoding settings</p>", ">Evening show</p>", ">Glintra 8, VP6</p>", ">300 kbit/s</p>", ">30 frames/s</p>",
        ">320x240</p>", ">MPEG Layer-3</p>", ">56 kbit/s</p>", ">44 kHz</p>", ">Stereo</p>",
        "colspan=\"2\" bgcolor=\"#556FAA\"", ".tbl_header {\r\n\tcolor: white;"})
    EXPECT_NE(std::string::npos, page.find(cell)) << cell;
  // Settings the encoders cannot take, or no audio codec: the profile fails.
  struct Case {
    std::vector<std::string> set;
    std::string status, result;
  };
  const Case failures[] = {
      {{"--set", "videoFramerate%i", "0"}, "status 10077 10074", "result 0x80004005"},
      {{"--set", "videoWidth%i", "8"}, "status 10077 10074", "result 0x80004005"},
      {{"--set", "videoBitrate%ui", "0"}, "status 10077 10074", "result 0x80004005"},
  };
  for (const Case& c : failures) {
    std::vector<std::string> args = {kTool, "live", "info", "--settings", P("live.xml")};
    args.insert(args.end(), c.set.begin(), c.set.end());
    args.push_back(P("bad.htm"));
    lines = Lines(args, &status);
    EXPECT_TRUE(Has(lines, c.status)) << c.set[1];
    EXPECT_TRUE(Has(lines, "apply 0x80070057")) << c.set[1];
    EXPECT_TRUE(Has(lines, c.result)) << c.set[1];
  }
  lines = Lines({kTool, "live", "info", P("none.htm")}, &status);
  EXPECT_TRUE(Has(lines, "result 0x80004005"));
  EXPECT_FALSE(fs::exists(P("none.htm")));
}

TEST_F(LiveStreamTest, ProfileFilesKeepTheirBytes) {
  int status = 0;
  // Without stored data the kind's default is written.
  auto lines = Lines({kTool, "live", "profile", "save", "rtmp", P("a.xml")}, &status);
  EXPECT_TRUE(Has(lines, "result 0x00000000 bytes 2"));
  EXPECT_EQ(std::string("\xFF\xFE"), plvtest::ReadWholeFile(P("a.xml")));
  lines = Lines({kTool, "live", "profile", "save", "wm", P("b.prx")}, &status);
  EXPECT_TRUE(Has(lines, "result 0x00000000 bytes 170"));
  const std::string wm = plvtest::ReadWholeFile(P("b.prx"));
  ASSERT_EQ(170u, wm.size());
  std::string text;
  for (size_t i = 2; i < wm.size(); i += 2) text += wm[i];
  EXPECT_EQ("<profile version=\"589824\" storageformat=\"1\" name=\"no name\" description=\"\"></profile>", text);
  // Loading: the bytes become the data; the same bytes again change nothing.
  ASSERT_EQ(0, Run({kTool, "props", "set", P("s.xml"), "ProfileName%S", "x"}));
  std::ofstream(P("c.rpjf"), std::ios::binary) << "profile bytes";
  lines = Lines({kTool, "live", "profile", "load", "rm", P("c.rpjf"), "--settings", P("s.xml")}, &status);
  EXPECT_TRUE(Has(lines, "result 0x00000000 bytes 13"));
  lines = Lines({kTool, "live", "profile", "load", "rm", P("c.rpjf"), "--settings", P("s.xml"), "--delete"}, &status);
  EXPECT_TRUE(Has(lines, "result 0x00000001 bytes 13"));
  EXPECT_FALSE(fs::exists(P("c.rpjf")));
  lines = Lines({kTool, "live", "profile", "load", "rtmp", P("missing.xml")}, &status);
  EXPECT_TRUE(Has(lines, "result 0x80004005 bytes 0"));
  EXPECT_NE(0, status);
}

}  // namespace
