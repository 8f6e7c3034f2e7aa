// Windows Media live streaming: our pull server read by ffmpeg's mmsh
// client while plvtool live stream runs (the ASF it copies checked by
// ffprobe and decoded by ffmpeg), the push sink's failing connect and a
// refused port, the push URLs, script commands and the frame size a
// profile without video gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/control/DataValues.h"
#include "studio/control/LiveStreaming.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/LiveStreamingWM.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Tests live streaming at two levels. The WmLiveRules tests call the wmlive functions and a
// streamer object directly, while the WmLiveTest fixture drives plvtool as a child process. SetUp
// makes a show and a settings file, live.xml, with a profile loaded; the tests then add properties
// with --set. Stream returns the lines the tool prints, which Has compares whole, and Run leaves
// program output in files under dir_ for Get to read. SetUp has to point HOME and the XDG folders
// into dir_ before plvtool first runs, because the profile is loaded from dir_/data.
const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";

// The first call has an empty prefix and a server that already carries its scheme, which keeps its
// upper case. The second passes the prefix separately. A publishing point gets a slash put in
// front.
TEST(WmLiveRules, PushUrlsAndScriptCommands) {
  std::u16string url, templateUrl;
  wmlive::PushUrls(u"", u"HTTP://media.example", u"show", u"/base", &url, &templateUrl);
  EXPECT_EQ(u"HTTP://media.example/show", url);
  EXPECT_EQ(u"HTTP://media.example/base", templateUrl);
  wmlive::PushUrls(u"http://", u"media", u"p", u"t", &url, &templateUrl);
  EXPECT_EQ(u"http://media/p", url);
  EXPECT_EQ(u"http://mediat", templateUrl);  // no separator before the template
  // Name and text are joined by a NUL unit, so the expected string needs an explicit length: 3 + 1
  // + 4 = 8 units. Built from the bare literal it would end at the NUL.
  EXPECT_EQ(std::u16string(u"URL\0page", 8), wmlive::ScriptCommand(u"URL", u"page", u""));
  EXPECT_EQ(std::u16string(u"TEXT\0hi&&f3", 11), wmlive::ScriptCommand(u"TEXT", u"hi", u"f3"));
  // Each part is cut to 259 characters, never inside a surrogate pair.
  std::u16string longText(258, u'a');
  // The emoji takes two UTF-16 units, making 258 + 2 = 260. A plain cut at 259 would keep half of
  // the pair, so 258 units are expected.
  longText += u"\U0001F600";
  EXPECT_EQ(std::u16string(258, u'a') + u'\0' + u"x", wmlive::ScriptCommand(longText, u"x", u""));
}

TEST(WmLiveRules, AProfileWithoutVideoRendersTheSmallDefault) {
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(S_OK, CreatePropertySet(&set));
  const std::u16string text =
      u"\uFEFF<profile version=\"589824\" name=\"a\"><streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\""
      u" streamnumber=\"1\" inputname=\"Audio409\" bitrate=\"64000\" bufferwindow=\"3000\"><wmmediatype"
      u" subtype=\"{00000161-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"1\" btemporalcompression=\"0\""
      u" lsamplesize=\"0\"><waveformatex wFormatTag=\"353\" nChannels=\"2\" nSamplesPerSec=\"44100\""
      u" nAvgBytesPerSec=\"8000\" nBlockAlign=\"1\" wBitsPerSample=\"16\"/></wmmediatype></streamconfig></profile>";
  ASSERT_EQ(S_OK, WriteDataValue(set, "WM_PROFILE_DATA", text.data(), uint32_t(text.size() * 2)));
  IQBLiveStreaming* streamer = NewLiveStreamingWM();
  ASSERT_EQ(S_OK, streamer->Initialize(nullptr, set, nullptr));
  EXPECT_EQ(S_OK, streamer->ApplyProfile());
  int32_t rate = 0, width = 0, height = 0;
  pgetf(set, "VideoFrameRate%i VideoWidth%i VideoHeight%i", &rate, &width, &height);
  EXPECT_EQ(10, rate);
  EXPECT_EQ(160, width);
  EXPECT_EQ(120, height);
  EXPECT_EQ(S_FALSE, streamer->IsEnabled());
  psetf(set, "EnablePullStreaming%i PortNumber%i", 1, 0);
  EXPECT_EQ(S_FALSE, streamer->IsConfigured());
  // One usable target is enough: pull streaming is still on with port 0, which alone gave S_FALSE,
  // yet a push server name, even without a publishing point, turns the answer into S_OK.
  psetf(set, "EnablePushStreaming%i ServerName%S", 1, u"media");
  EXPECT_EQ(S_OK, streamer->IsConfigured());
  streamer->Release();
  set->Release();
}

class WmLiveTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    for (const char* tool : {"ffmpeg", "ffprobe"})
      if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " not installed";
    // Child processes inherit these variables, so plvtool works inside the test folder and not in
    // the user's own. They must be set before its first run, as the profile path below relies on
    // XDG_DATA_HOME.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1",
                      P("pic.png")}));
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-ar",
                      "44100", "-ac", "2", P("tone.wav")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "20", P("pic.png") + "@21",
                      P("tone.wav") + "@22"}, "make.txt"));
    // The shipped profile QB1WM9 (copied into the profile folder) as the live profile.
    ASSERT_EQ(0, Run({kTool, "publish", "profile", "--set", "WhatIndex%i", "0"}, "profile.txt"));
    // The load step needs two earlier results: the .prx file that publish profile has put in the
    // folder, and live.xml, written here with the GUID property.
    ASSERT_EQ(0, Run({kTool, "props", "set", P("live.xml"), "LiveStreamingGUID%g",
                      "{FB70F666-12F0-493E-952A-02AC5AF15E1C}"}, "props.txt"));
    ASSERT_EQ(0, Run({kTool, "live", "profile", "load", "wm", P("data/Tamrin/Tamrin Plovora 3/Profiles/QB1WM9.prx"),
                      "--settings", P("live.xml")}, "load.txt"))
        << Get("load.txt");
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Error output goes to the output name plus .err, so a run with ffmpeg.txt is explained by Get
  // of ffmpeg.txt.err. Without a name it goes to stderr.txt.
  int Run(const std::vector<std::string>& args, const std::string& out = "") const {
    return plvtest::RunProgram(args, out.empty() ? "" : P(out), P(out.empty() ? "stderr.txt" : out + ".err"));
  }
  std::vector<std::string> Stream(std::vector<std::string> extra, double seconds, int* status) const {
    std::vector<std::string> args = {kTool, "live", "stream", P("show.tsh"), "--settings", P("live.xml"),
                                     "--seconds", std::to_string(seconds)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> lines;
    *status = plvtest::RunProgramLines(args, P("stream.txt"), &lines);
    return lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

TEST_F(WmLiveTest, PullServerFeedsTheMmshClient) {
  // The process id spreads parallel test runs over ports 20000 to 39999: id 45678 gives 20000 +
  // 5678 = 25678.
  const std::string port = std::to_string(20000 + ::getpid() % 20000);
  int status = -1;
  std::vector<std::string> lines;
  // The thread writes lines and status by reference, so neither may be read before join. Its 9
  // seconds leave about 6.5 after the wait below for the client to connect and take 3 seconds of
  // stream.
  std::thread streamer([&] { lines = Stream({"--set", "EnablePullStreaming%i", "1", "--set", "PortNumber%i", port}, 9, &status); });
  // The rehearsal starts streaming within a second or two.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // rw_timeout counts microseconds, so a silent server ends the client after 5 s. With -c copy the
  // received streams are stored without encoding them again, so the probe sees what the server
  // sent.
  const int got = Run({"ffmpeg", "-v", "error", "-y", "-rw_timeout", "5000000", "-i", "mmsh://127.0.0.1:" + port + "/",
                       "-t", "3", "-c", "copy", P("got.asf")}, "ffmpeg.txt");
  // Joined before any check, because the checks read what the thread wrote, and an ASSERT
  // returning with the thread still joinable would end the whole process in its destructor.
  streamer.join();
  EXPECT_EQ(0, got) << Get("ffmpeg.txt.err");
  EXPECT_EQ(0, status) << Get("stream.txt");
  EXPECT_TRUE(Has(lines, "call Prepare 0x00000000"));
  EXPECT_TRUE(Has(lines, "state 2"));
  EXPECT_TRUE(Has(lines, "log *** Live Streaming Status: Pull streaming on port " + port));
  ASSERT_EQ(0, Run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                    "format=format_name:stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", P("got.asf")},
                   "probe.txt"));
  std::istringstream probe(Get("probe.txt"));
  std::string video, audio, format;
  // ffprobe prints the streams first, then the format. The stream order is not relied on: the
  // lines are swapped below if the one taken for video starts with wmav2.
  std::getline(probe, audio);
  std::getline(probe, video);
  std::getline(probe, format);
  if (video.rfind("wmav2", 0) == 0) std::swap(video, audio);
  EXPECT_EQ("asf", format);
  // The prefix has 13 characters, so substr(13) starts at the frame count. This has to be an
  // ASSERT, since substr or std::stoi could throw on another line.
  ASSERT_EQ(0u, video.rfind("wmv2,320,240,", 0)) << video;
  EXPECT_GT(std::stoi(video.substr(13)), 45) << video;  // about 3 s at 30 fps
  EXPECT_EQ(0u, audio.rfind("wmav2", 0)) << audio;
  EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", P("got.asf"), "-f", "null", "-"}, "decode.txt"))
      << Get("decode.txt.err");
}

TEST_F(WmLiveTest, PushWithoutAServerAndARefusedPortFail) {
  struct Case {
    const char* name;
    std::vector<std::string> sets;
  } const kCases[] = {
      {"push", {"--set", "EnablePushStreaming%i", "1", "--set", "ServerName%S", "media.example", "--set",
                "PublishingPoint%S", "show"}},
      {"port 0", {"--set", "EnablePullStreaming%i", "1", "--set", "PortNumber%i", "0"}},
      {"port -5", {"--set", "EnablePullStreaming%i", "1", "--set", "PortNumber%i", "-5"}},
  };
  // Each case must fail in Prepare with E_FAIL and end in state 3, without passing through state
  // 2, which the working pull stream reports. Half a second is enough as nothing gets streamed.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const auto lines = Stream(c.sets, 0.5, &status);
    EXPECT_NE(0, status);
    EXPECT_TRUE(Has(lines, "call Prepare 0x80004005")) << Get("stream.txt");
    EXPECT_TRUE(Has(lines, "state 3"));
    EXPECT_FALSE(Has(lines, "state 2"));
  }
  int status = 0;
  const auto lines = Stream(kCases[0].sets, 0.5, &status);
  EXPECT_TRUE(Has(lines, "log *** Live Streaming Status: Push to http://media.example/show failed: no server to publish to"));
}

TEST_F(WmLiveTest, InformationPageShowsTheTargetsAndOneColumnPerStream) {
  // One video stream (quality-based) and two audio streams: n = 2, so the
  // header spans 3 columns.
  auto audio = [](int number, int rate, int channels) {
    // rate is in bytes per second and the bitrate attribute is eight times that: 8000 gives 64000,
    // shown on the page as 64 kbit/s, and 4000 gives 32000.
    return "<streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"" +
           std::to_string(number) + "\" inputname=\"Audio409\" bitrate=\"" + std::to_string(rate * 8) +
           "\" bufferwindow=\"3000\"><wmmediatype subtype=\"{00000161-0000-0010-8000-00AA00389B71}\""
           " bfixedsizesamples=\"1\" btemporalcompression=\"0\" lsamplesize=\"0\"><waveformatex wFormatTag=\"353\""
           " nChannels=\"" + std::to_string(channels) + "\" nSamplesPerSec=\"44100\" nAvgBytesPerSec=\"" +
           std::to_string(rate) + "\" nBlockAlign=\"1\" wBitsPerSample=\"16\"/></wmmediatype></streamconfig>";
  };
  // Audio streams 1 and 3 stand before video stream 2, so the table columns cannot simply follow
  // stream numbers. The ampersand in the name must appear escaped in the HTML as well.
  const std::string profile =
      "<profile version=\"589824\" name=\"Three &amp; more\" description=\"gen\">" + audio(1, 8000, 2) +
      audio(3, 4000, 1) +
      "<streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"2\" inputname=\"Video409\""
      " bitrate=\"500000\" bufferwindow=\"3000\"><property name=\"_VBRENABLED\" type=\"bool\" value=\"1\"/>"
      "<property name=\"_VBRQUALITY\" type=\"dword\" value=\"90\"/><videomediaprops maxkeyframespacing=\"80000000\""
      " quality=\"75\"/><wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"0\""
      " btemporalcompression=\"1\" lsamplesize=\"0\"><videoinfoheader dwbitrate=\"500000\" dwbiterrorrate=\"0\""
      " avgtimeperframe=\"400000\"><bitmapinfoheader biwidth=\"640\" biheight=\"360\" biplanes=\"1\" bibitcount=\"24\""
      " bicompression=\"WMV2\"/></videoinfoheader></wmmediatype></streamconfig></profile>";
  {
    // A zero byte after each character makes UTF-16 little-endian, which holds for ASCII text
    // only. The inner block closes the file, so it is complete before plvtool loads it.
    std::ofstream out(P("three.prx"), std::ios::binary);
    out.write("\xFF\xFE", 2);
    for (char c : profile) out.put(c).put('\0');
  }
  ASSERT_EQ(0, Run({kTool, "live", "profile", "load", "wm", P("three.prx"), "--settings", P("live.xml")}, "load.txt"));
  struct Case {
    const char* name;
    std::vector<std::string> sets;
    std::vector<std::string> has, hasNot;
  } const kCases[] = {
      {"push",
       {"--set", "EnablePushStreaming%i", "1", "--set", "ServerName%S", "media.example", "--set", "PublishingPoint%S",
        "show", "--set", "PubPointAutoRemove%i", "1"},
       {">Windows Media server<", ">media.example<", ">show<br><i>Removed when the stream ends</i><",
        ">Publishing point template<", ">(none)<"},
       {">Port<"}},
      {"pull",
       {"--set", "EnablePullStreaming%i", "1", "--set", "PortNumber%i", "9090"},
       {"<p class=\"tbl_subtitle\">Port</p></td><td ><p class=\"tbl_linfo\">9090</p>"},
       {">Windows Media server<", ">Publishing point<"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {kTool, "live", "info", "--settings", P("live.xml")};
    args.insert(args.end(), c.sets.begin(), c.sets.end());
    args.push_back(P("info.htm"));
    ASSERT_EQ(0, Run(args, "info.txt")) << Get("info.txt");
    ASSERT_EQ(0, Run({"xmllint", "--html", "--noout", P("info.htm")}, "lint.txt")) << Get("lint.txt.err");
    const std::string page = Get("info.htm");
    for (const std::string& text : c.has) EXPECT_NE(std::string::npos, page.find(text)) << text;
    for (const std::string& text : c.hasNot) EXPECT_EQ(std::string::npos, page.find(text)) << text;
    // The stored table: three columns, the video in column 1 with its
    // quality, the two audio streams in columns 1 and 2.
    EXPECT_NE(std::string::npos, page.find("<td colspan=\"3\" bgcolor=\"#556FAA\"><p class=\"tbl_header\">Encoding settings"));
    // One of the three columns holds the labels, so a value for the whole profile spans the other
    // two, one for each audio stream.
    EXPECT_NE(std::string::npos, page.find("<td colspan=\"2\"><p class=\"tbl_linfo\">Three &amp; more</p>"));
    EXPECT_NE(std::string::npos, page.find(">Windows Media Video 8</p></td></tr>"));
    EXPECT_NE(std::string::npos, page.find(">640x360</p></td></tr>"));
    EXPECT_NE(std::string::npos, page.find(">Quality</p></td><td ><p class=\"tbl_linfo\">90%</p></td></tr>"));
    EXPECT_NE(std::string::npos, page.find(">Channels</p></td><td ><p class=\"tbl_linfo\">Stereo</p></td><td ><p class=\"tbl_linfo\">Mono</p>"));
    EXPECT_NE(std::string::npos, page.find(">64 kbit/s</p></td><td ><p class=\"tbl_linfo\">32 kbit/s</p>"));
  }
}

}  // namespace
