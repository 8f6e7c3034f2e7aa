// The publishing wizard's dialogs from the shell (plvtool ui shot NAME):
// what each shows of a settings set or profile file, what OK stores and
// Cancel leaves alone, checked in the saved files with props dump, xmllint
// and cmp, and a publication made with the saved custom profile (ffprobe).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/RealJob.h"
#include "platform/win32/Types.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs the publishing dialogs as child processes and judges them by the lines they print and the
// files they leave in a temporary folder. The fixture points the home and XDG folders there, so
// the profiles a dialog creates belong to one test. Tool starts the program with a list of steps
// that act on the dialog in order, Has and Joined search what it printed, and Dumped runs the
// program again to read one stored value. Tests of custom profiles open and cancel the dialog, or
// press OK, before they touch the profile file, since that first run puts it in place. The
// publishing tests go on to make a show, publish it and probe the result.
const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";

// The shell's "command -v" exits with 0 only for a command it can find. NAME goes into the shell
// line unquoted, so pass plain command names.
bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

class PublishDialogsTest : public plvtest::TempFolderTest {
 protected:
  // The variables are set in the test process itself, and the programs it starts inherit them.
  // Only the home folder is created here; the data and config folders are left to the program.
  void SetUp() override {
    TempFolderTest::SetUp();
    // A skip in SetUp also keeps the test body from running, so no test has to ask for the program
    // again.
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    // The last argument, 1, replaces a value that is already set. Without it the dialogs would
    // read and write the profiles of whoever runs the tests.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Lies below the XDG_DATA_HOME that SetUp sets, so the two paths have to change together.
  std::string Profiles() const { return P("data/Tamrin/Tamrin Plovora 3/Profiles"); }
  // ARGS is taken by value because the program's path is put in front of it. All calls share
  // tool.txt, and Dumped calls Tool too, so a failure message that prints the file must come
  // before the next call. Without STATUS a failed run shows only in the lines returned.
  std::vector<std::string> Tool(std::vector<std::string> args, int* status = nullptr) const {
    args.insert(args.begin(), kTool);
    std::vector<std::string> lines;
    const int s = plvtest::RunProgramLines(args, P("tool.txt"), &lines);
    if (status) *status = s;
    return lines;
  }
  // The props dump line of KEY ("KEY[0] TYPE VALUE"), or "".
  std::string Dumped(const std::string& file, const std::string& key) const {
    // For HOST the line must begin with "HOST[0] ", which is the key's length plus 4, and the rest
    // is returned, such as WCSTRING "ann". A stored empty string comes back as WCSTRING "", so a
    // bare "" means that no such line was printed. Keys must be written in capitals, as the dump
    // prints them.
    for (const std::string& line : Tool({"props", "dump", file}))
      if (line.rfind(key + "[0] ", 0) == 0) return line.substr(key.size() + 4);
    return "";
  }
  // A two-second show of a picture (ffmpeg) and a tone, made by the studio.
  bool MakeShow() const {
    // Both inputs are synthesized by ffmpeg's lavfi sources, so no media files are needed. The
    // tone is made only if the picture succeeded, and either failure ends the function before the
    // studio is started.
    if (plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3070C0:s=320x240",
                             "-frames:v", "1", P("pic.png")}) != 0 ||
        plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=2",
                             "-ar", "44100", "-ac", "2", P("tone.wav")}) != 0)
      return false;
    int status = -1;
    Tool({"studio", "make-show", P("show.tsh"), "--speed", "10", P("pic.png") + "@2", P("tone.wav") + "@4"}, &status);
    return status == 0;
  }
  // Compares whole lines, so "result 1" is not satisfied by "result 14775", and an expected
  // control line pins its visible and enabled state as well as its text.
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // Used for failure messages and for searching part of a line, where Has would need the whole of
  // it.
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
};

TEST_F(PublishDialogsTest, ClipAttributesShowDefaultsAndStoreThemOnOk) {
  // The control steps come before "ok", so they print what the dialog shows on opening. Title is
  // passed empty and ShowName filled, to see which of them box 14098 takes.
  auto lines = Tool({"ui", "shot", "clip-attributes", P("clip.png"), "--settings", P("s.xml"), "--set", "ShowName%S",
                     "Spring talk", "--set", "Title%S", "", "control:14098", "control:14099", "control:14100", "ok"});
  EXPECT_TRUE(Has(lines, "result 1")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14098 class Edit visible 1 enabled 1 checked - pos - range - count - sel - text "
                         "\"Spring talk\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14099 class Edit visible 1 enabled 1 checked - pos - range - count - sel - text "
                         "\"Made with Plovora 3\""))
      << Joined(lines);
  ASSERT_TRUE(fs::exists(P("clip.png")));
  // The title went in empty, so finding the show's name here proves that OK stored the text shown
  // and not the value passed in.
  EXPECT_EQ("WCSTRING \"Spring talk\"", Dumped(P("s.xml"), "TITLE"));
  EXPECT_EQ("WCSTRING \"Made with Plovora 3\"", Dumped(P("s.xml"), "AUTHOR"));
  EXPECT_EQ("WCSTRING \"All rights reserved\"", Dumped(P("s.xml"), "COPYRIGHT"));
  EXPECT_EQ("WCSTRING \"\"", Dumped(P("s.xml"), "CLIPDESCRIPTION"));  // written even empty
}

TEST_F(PublishDialogsTest, CancelWritesNothingInEitherDialog) {
  for (const char* dialog : {"clip-attributes", "ftp-account"}) {
    const std::string file = P(std::string(dialog) + ".xml");
    // The first run ends with OK only to create a settings file; without one there would be
    // nothing for Cancel to leave alone.
    Tool({"ui", "shot", dialog, P("a.png"), "--settings", file, "--set", "Author%S", "Me", "ok"});
    ASSERT_TRUE(fs::exists(file)) << dialog;
    fs::copy_file(file, file + ".before");
    // Both dialogs get both type steps. Box 14098 belongs to the clip attributes and 14033 to the
    // FTP account, so a step for a control the dialog lacks must not end the run.
    auto lines = Tool({"ui", "shot", dialog, P("b.png"), "--settings", file, "type:14098=Changed", "type:14033=other",
                       "cancel"});
    // 2 is the Win32 value IDCANCEL, as 1 is IDOK.
    EXPECT_TRUE(Has(lines, "result 2")) << dialog << "\n" << Joined(lines);
    // cmp compares bytes, so even rewriting the same values in another form would fail here.
    EXPECT_EQ(0, plvtest::RunProgram({"cmp", "-s", file, file + ".before"})) << dialog;
  }
}

TEST_F(PublishDialogsTest, FtpPasswordIsStoredOnlyProtected) {
  // A plain password of an older settings file shows until OK replaces it.
  auto lines = Tool({"ui", "shot", "ftp-account", P("f.png"), "--settings", P("f.xml"), "--set", "Password%S",
                     "oldplain", "control:14032", "type:14033=ftp.example.org", "type:14031=ann",
                     "type:14032=Sesame-4711", "ok"});
  EXPECT_TRUE(Has(lines, "result 1")) << Joined(lines);
  // The box is printed before anything is typed, so this is the old plain password, not the new
  // one.
  EXPECT_TRUE(Has(lines, "control 14032 class Edit visible 1 enabled 1 checked - pos - range - count - sel - text "
                         "\"oldplain\""))
      << Joined(lines);
  EXPECT_EQ("WCSTRING \"ftp.example.org\"", Dumped(P("f.xml"), "HOST"));
  EXPECT_EQ("WCSTRING \"ann\"", Dumped(P("f.xml"), "LOGIN"));
  // Nothing was typed for the remote path; OK stores it as an empty string and does not leave the
  // key out.
  EXPECT_EQ("WCSTRING \"\"", Dumped(P("f.xml"), "REMOTEPATH"));
  // rfind with position 0 tests for a prefix: the value must be of the binary type DATA, not a
  // WCSTRING. Its bytes are not compared here.
  EXPECT_EQ(0u, Dumped(P("f.xml"), "PASSWORD").rfind("DATA ", 0));
  const std::string bytes = Get("f.xml");
  // The old password is searched for as well, since OK must replace it and not leave it beside the
  // new one.
  for (const char* secret : {"Sesame-4711", "oldplain"}) {
    std::string wide;
    // Builds the UTF-16LE form by putting a zero byte after each character, so "ann" becomes six
    // bytes. The zero is added as a one-character string because appending the literal "\0" would
    // add nothing.
    for (const char* c = secret; *c; ++c) wide += std::string(1, *c) + std::string(1, '\0');
    EXPECT_EQ(std::string::npos, bytes.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, bytes.find(wide)) << secret;
  }
  // The protected value reads back into the box.
  lines = Tool({"ui", "shot", "ftp-account", P("g.png"), "--settings", P("f.xml"), "control:14032", "cancel"});
  // Shows that the DATA value holds the whole new password and can be recovered in a separate run
  // of the program.
  EXPECT_TRUE(Has(lines, "control 14032 class Edit visible 1 enabled 1 checked - pos - range - count - sel - text "
                         "\"Sesame-4711\""))
      << Joined(lines);
}

TEST_F(PublishDialogsTest, RtmpSettingsRememberThePasswordOnlyProtected) {
  const std::string file = P("live.xml");
  // Box 10069 is printed before the typing, so it must be empty: no password has been stored yet.
  // The click on 10071 ticks the box that remembers the password.
  auto lines = Tool({"ui", "shot", "rtmp-settings", P("r.png"), "--settings", file, "--set", "ZelmarURL%S",
                     "rtmp://127.0.0.1/live", "control:10069", "type:10094=show1", "type:10067=bob",
                     "type:10069=Pw-Remembered-9", "click:10071", "ok"});
  EXPECT_TRUE(Has(lines, "control 10069 class Edit visible 1 enabled 1 checked - pos - range - count - sel - text \"\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "call UseCredentials 0x00000000")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "call EditProfile 0x00000000")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "result 1")) << Joined(lines);
  EXPECT_EQ("WCSTRING \"show1\"", Dumped(file, "STREAMNAME"));
  EXPECT_EQ("WCSTRING \"bob\"", Dumped(file, "USERNAME"));
  EXPECT_EQ("INT32 1", Dumped(file, "REMEMBERPASS"));
  EXPECT_EQ(0u, Dumped(file, "PASSWORD").rfind("DATA ", 0));
  // The default profile path lies under the Bin folder's "Profiles".
  EXPECT_NE(std::string::npos, Dumped(file, "STREAMINGPROFILEPATH").find("/Profiles/Live Streaming.xml"));
  const std::string bytes = Get("live.xml");
  EXPECT_EQ(std::string::npos, bytes.find("Pw-Remembered-9"));
  // The length 8 has to be given, because the constructor would otherwise stop at the first zero
  // byte. The eight bytes are "Pw-R" in UTF-16LE, enough to find the password stored as wide text.
  EXPECT_EQ(std::string::npos, bytes.find(std::string("P\0w\0-\0R\0", 8)));
  // Remembered: the box shows it again; unticked, OK removes it.
  lines = Tool({"ui", "shot", "rtmp-settings", P("r.png"), "--settings", file, "control:10069", "click:10071", "ok"});
  EXPECT_TRUE(Has(lines, "control 10069 class Edit visible 1 enabled 1 checked - pos - range - count - sel - text "
                         "\"Pw-Remembered-9\""))
      << Joined(lines);
  // The bare "" means the key itself is gone; a password stored as empty text would read WCSTRING
  // "".
  EXPECT_EQ("", Dumped(file, "PASSWORD"));
  EXPECT_EQ("INT32 0", Dumped(file, "REMEMBERPASS"));
  // Cancel after edits leaves the file as it was.
  fs::copy_file(file, file + ".before");
  // Types into two boxes, so that there are changes Cancel has to drop.
  lines = Tool({"ui", "shot", "rtmp-settings", P("r.png"), "--settings", file, "type:10096=rtmp://other/x",
                "type:19814=999", "cancel"});
  EXPECT_TRUE(Has(lines, "result 2")) << Joined(lines);
  EXPECT_FALSE(Has(lines, "call ApplyProfile 0x00000000"));
  EXPECT_EQ(0, plvtest::RunProgram({"cmp", "-s", file, file + ".before"}));
}

TEST_F(PublishDialogsTest, PlayerMissingDialogsStayUntilTheirCloseButton) {
  // The control numbers are kept as text because they are pasted into the steps and into the
  // expected result line.
  struct Case {
    const char* name;
    const char* link;
    const char* close;
    const char* opened;
  };
  for (const Case& c : {Case{"no-player-flv", "19805", "14775", "open https://www.videolan.org/vlc/"},
                        Case{"no-player-real", "19807", "14776", "open which%20you%20can%20get%20free%20at%20www.real.com."}}) {
    // The link opens the page (percent-encoded, one argument) and the dialog stays for the next step.
    auto lines = Tool({"ui", "shot", c.name, P("n.png"), std::string("click:") + c.link,
                       std::string("control:") + c.close, std::string("click:") + c.close});
    EXPECT_TRUE(Has(lines, c.opened)) << c.name << "\n" << Joined(lines);
    // These dialogs end with the number of their close button as the result, 14775 or 14776, and
    // not with 1 as the dialogs with an OK button do.
    EXPECT_TRUE(Has(lines, std::string("result ") + c.close)) << c.name << "\n" << Joined(lines);
    EXPECT_TRUE(fs::exists(P("n.png")));
    // Escape takes the other way out and gives IDCANCEL, so the two ways of closing can be told
    // apart.
    lines = Tool({"ui", "shot", c.name, P("n.png"), "key:Escape"});
    EXPECT_TRUE(Has(lines, "result 2")) << c.name << "\n" << Joined(lines);
  }
}

TEST_F(PublishDialogsTest, CustomWindowsMediaProfileReconfiguresTheStreams) {
  // Opening the dialog puts the custom profile into the user's folder even when it is cancelled;
  // that copy is the starting point for the comparisons below.
  Tool({"ui", "shot", "custom-wm", P("0.png"), "cancel"});
  const std::string prx = Profiles() + "/QBCustomWM9.prx";
  ASSERT_TRUE(fs::exists(prx));
  fs::copy_file(prx, P("before.prx"));
  // OK without a change: -1 and the file stays as it was.
  auto lines = Tool({"ui", "shot", "custom-wm", P("w.png"), "control:14048", "control:14046", "ok"});
  // -1 tells an OK that changed nothing from a saving OK (1) and from Cancel (2).
  EXPECT_TRUE(Has(lines, "result -1")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14046 class ComboBox visible 1 enabled 1 checked - pos - range - count 10 sel 7 "
                         "text \"64 Kbps,  44 kHz,  stereo\""))
      << Joined(lines);
  EXPECT_EQ(0, plvtest::RunProgram({"cmp", "-s", prx, P("before.prx")}));
  // A total of 40 keeps only the formats below 32 kbit/s.
  lines = Tool({"ui", "shot", "custom-wm", P("w.png"), "type:14048=40", "control:14046", "cancel"});
  // The list shrinks from ten formats to four, so the old choice at index 7 no longer exists and
  // the selection moves to index 1.
  EXPECT_TRUE(Has(lines, "control 14046 class ComboBox visible 1 enabled 1 checked - pos - range - count 4 sel 1 "
                         "text \"10 Kbps,  11 kHz,  mono\""))
      << Joined(lines);
  // Frame rates outside 1 to 100 are refused with the box; the dialog stays.
  for (const char* fps : {"type:14049=0", "type:14049=101"}) {
    lines = Tool({"ui", "shot", "custom-wm", P("w.png"), fps, "ok"});
    EXPECT_NE(std::string::npos, Joined(lines).find("message caption=14225")) << fps << Joined(lines);
    // The refused OK was the last step and the dialog was still open, so the run ends as a cancel.
    // A result of 1 would mean that the rate had been accepted.
    EXPECT_TRUE(Has(lines, "result 2")) << fps << Joined(lines);
  }
  // Covers the cancelled run with a total of 40 as well as the two refused rates.
  EXPECT_EQ(0, plvtest::RunProgram({"cmp", "-s", prx, P("before.prx")}));
  // Total 300 with the 64 kbit/s format (8,000 bytes a second) at 15 frames a second.
  lines = Tool({"ui", "shot", "custom-wm", P("w.png"), "type:14048=300", "type:14049=15", "ok"});
  EXPECT_TRUE(Has(lines, "call SaveWMCustomProfile 0x00000000")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "written " + prx)) << Joined(lines);
  EXPECT_TRUE(Has(lines, "result 1")) << Joined(lines);
  // The profile is UTF-16LE, so it is converted first; the narrow searches below would find
  // nothing in the raw file.
  ASSERT_EQ(0, plvtest::RunProgram({"sh", "-c", "iconv -f utf-16le -t utf-8 '" + prx + "' > '" + P("prx.xml") + "'"}));
  EXPECT_EQ(0, plvtest::RunProgram({"xmllint", "--noout", P("prx.xml")}));
  const std::string text = Get("prx.xml");
  // The video gets what the audio leaves: 300 x 1,000 - 8,000 x 8 = 236,000 bits a second.
  EXPECT_NE(std::string::npos, text.find("dwbitrate=\"236000\"")) << text;
  // The time per frame is in units of 100 ns: 10,000,000 / 15 = 666,666.67, cut to 666,666.
  EXPECT_NE(std::string::npos, text.find("avgtimeperframe=\"666666\"")) << text;
}

// A program folder whose Bin folder is the build's, with a CodecList.xml of its own (or none).
std::string ProgramWithCodecList(const std::string& folder, const std::vector<std::string>& video,
                                 const std::vector<std::string>& audio) {
  // FOLDER must not have been used before, because create_symlink throws when a link of that name
  // exists. The test gives each case a folder name of its own.
  fs::create_directories(folder + "/Bin");
  // Links whatever lies beside the program except CodecList.xml. If that were linked too, the
  // "props set" below would write through the link into the build's own list.
  for (const auto& entry : fs::directory_iterator(fs::path(kTool).parent_path()))
    if (entry.path().filename() != "CodecList.xml")
      fs::create_symlink(entry.path(), folder + "/Bin/" + entry.path().filename().string());
  std::vector<std::string> args = {kTool, "props", "set", folder + "/Bin/CodecList.xml"};
  // Adds a key and a value for each codec, counting from 0, so two video codecs become
  // VideoCodecs[0]%S and VideoCodecs[1]%S, each followed by its name.
  for (size_t i = 0; i < video.size(); ++i) args.insert(args.end(), {"VideoCodecs[" + std::to_string(i) + "]%S", video[i]});
  for (size_t i = 0; i < audio.size(); ++i) args.insert(args.end(), {"AudioCodecs[" + std::to_string(i) + "]%S", audio[i]});
  // With both lists empty no file is written at all, which is how the "none" case gets a program
  // folder without a codec list.
  if (!video.empty() || !audio.empty()) plvtest::RunProgram(args);
  return folder;
}

TEST_F(PublishDialogsTest, CustomAviListsTheCodecListOrEverything) {
  // The part that the full names of the video compressors share; a codec's own name is added to
  // it, as in v + "MJPG". The prefix for audio below differs in one digit.
  const std::string v = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\";
  const std::string a = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\";
  // CODECS is the end of the codec box's line from "count" on, and SHOWALL the enabled and checked
  // fields of check box 14073.
  struct Case {
    std::string folder;
    std::vector<std::string> video, audio;
    std::string codecs, showAll;
  };
  const std::string box = "control 14073 class Button visible 1 ";
  const Case cases[] = {
      // One listed compressor that is installed, one that is not: only the first.
      {"one", {v + "MJPG", v + "NOPE"}, {a + "1PCM"}, "count 1 sel 0 text \"Motion JPEG\"", "enabled 1 checked 0"},
      // No list, or one of which nothing is installed: all, and the box locked on.
      {"none", {}, {}, "count 3 sel 0 text \"MPEG-4 Part 2 Video\"", "enabled 0 checked 1"},
      {"useless", {v + "NOPE"}, {a + "NOPE"}, "count 3 sel 0 text \"MPEG-4 Part 2 Video\"", "enabled 0 checked 1"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, as the codec list has to be in place before the dialog starts with
    // this program folder.
    const std::string program = ProgramWithCodecList(P(c.folder), c.video, c.audio);
    auto lines = Tool({"ui", "shot", "custom-avi", P("a.png"), "--program", program, "control:14065", "control:14073",
                       "cancel"});
    // The count separates the outcomes: 1 when the list is followed, 3 when the dialog falls back
    // to all compressors.
    EXPECT_TRUE(Has(lines, "control 14065 class ComboBox visible 1 enabled 1 checked - pos - range - " + c.codecs))
        << c.folder << "\n" << Joined(lines);
    EXPECT_TRUE(Has(lines, box + c.showAll + " pos - range - count - sel - text \"Show all installed codecs\""))
        << c.folder << "\n" << Joined(lines);
  }
}

TEST_F(PublishDialogsTest, CustomAviStoresUncompressedDvAndRefusedRates) {
  const std::string profile = Profiles() + "/QBAviCustom.xml";
  // Uncompressed 320 x 240 at 30: 24 bits a pixel, the PCM 2 channel 44 kHz 16-bit format.
  auto lines = Tool({"ui", "shot", "custom-avi", P("a.png"), "click:14069", "select:14063=1", "control:14067",
                     "control:14065", "ok"});
  // The rate in the text is 44,100 x 16 bits x 2 channels = 1,411,200 bits a second.
  EXPECT_TRUE(Has(lines, "control 14067 class ComboBox visible 1 enabled 1 checked - pos - range - count 28 sel 26 "
                         "text \"1411 Kbps,  44 kHz,  16 bit,  stereo\""))
      << Joined(lines);
  // Choosing uncompressed video empties and disables the compressor box; an index of -1 means that
  // nothing is selected.
  EXPECT_TRUE(Has(lines, "control 14065 class ComboBox visible 1 enabled 0 checked - pos - range - count 0 sel -1 "
                         "text \"\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "written " + profile)) << Joined(lines);
  // 320 x 240 pixels x 24 bits x 30 frames = 55,296,000 bits a second, so the sound is not counted
  // in.
  EXPECT_EQ("UINT32 55296000", Dumped(profile, "BITRATE"));
  EXPECT_EQ("INT32 2", Dumped(profile, "CHANNELS"));
  EXPECT_EQ("INT32 44100", Dumped(profile, "SAMPLES"));
  EXPECT_EQ("INT32 16", Dumped(profile, "WAVEFROMAT_BITSPERSAMPLE"));
  // No compressor name is stored for uncompressed video: the key is absent, not empty.
  EXPECT_EQ("", Dumped(profile, "AVIVIDCODECCLSIDNAME"));
  EXPECT_EQ(0, plvtest::RunProgram({"xmllint", "--noout", profile}));
  // The DV encoder with the PAL format: 720 x 576 at 25 and the DV bit rate.
  Tool({"props", "set", profile, "UnCompressed%i", "0", "IsDV%i", "1", "DVEncoderVideoFormat%i", "2001",
        "AviVidCodecCLSIDName%S", "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\dvsd"});
  lines = Tool({"ui", "shot", "custom-avi", P("a.png"), "control:14063", "control:14068", "ok"});
  // With DV the size follows from the format, so the size box is disabled and shows the PAL size.
  EXPECT_TRUE(Has(lines, "control 14063 class ComboBox visible 1 enabled 0 checked - pos - range - count 5 sel 4 "
                         "text \"720x576\""))
      << Joined(lines);
  // Not derived from the picture as above: 720 x 576 x 24 x 25 would give 248,832,000.
  EXPECT_EQ("UINT32 23976000", Dumped(profile, "BITRATE"));
  EXPECT_EQ("INT32 720", Dumped(profile, "WIDTH"));
  EXPECT_EQ("INT32 576", Dumped(profile, "HEIGHT"));
  EXPECT_EQ("INT32 25", Dumped(profile, "FRAMERATE"));
  EXPECT_EQ("INT32 1", Dumped(profile, "ISDV"));
  // Frame rates 0 and 101: box 14224, the dialog stays, nothing is written.
  fs::copy_file(profile, P("before.xml"));
  for (const char* fps : {"0", "101"}) {
    // The profile holds DV by now, so the click on 14069 chooses uncompressed, as in the first
    // run, before the rate is typed.
    lines = Tool({"ui", "shot", "custom-avi", P("a.png"), "click:14069", std::string("type:14068=") + fps, "ok"});
    // Only the start of the message is matched, so the rest of its wording may change.
    EXPECT_NE(std::string::npos, Joined(lines).find("message caption=14225 flags=0x0 text=\"Enter a frame rate"))
        << fps << Joined(lines);
    EXPECT_TRUE(Has(lines, "result 2")) << fps << Joined(lines);
    EXPECT_EQ(0, plvtest::RunProgram({"cmp", "-s", profile, P("before.xml")})) << fps;
  }
}

TEST_F(PublishDialogsTest, CustomAviProfilePublishesWithItsCodecSizeAndRate) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(MakeShow()) << Get("tool.txt");
  int status = -1;
  // Entry 1 of the codec box and entry 0 of the size box are Motion JPEG and 160x120, as the probe
  // below confirms. The indexes depend on the order of those lists.
  auto lines = Tool({"ui", "shot", "custom-avi", P("a.png"), "select:14065=1", "select:14063=0", "type:14068=15",
                     "ok"});
  EXPECT_TRUE(Has(lines, "call SaveAviCustomProfile 0x00000000")) << Joined(lines);
  fs::create_directories(P("out"));
  // The two indexes choose AVI output and, within it, the custom profile just saved. Publishing
  // runs as a new process, so it gets the values from the profile file.
  Tool({"studio", "publish", P("show.tsh"), "--out", P("out"), "--set", "WhatIndex%i", "2", "--set",
        "AviProfileIndex%i", "3"},
       &status);
  ASSERT_EQ(0, status) << Get("tool.txt");
  std::string avi;
  // The file's name is not fixed here, so it is found by its extension; the out folder was created
  // for this test.
  for (const auto& entry : fs::directory_iterator(P("out")))
    if (entry.path().extension() == ".avi") avi = entry.path().string();
  ASSERT_FALSE(avi.empty()) << Get("tool.txt");
  plvtest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                       "stream=codec_name,width,height,r_frame_rate", "-of", "csv=p=0", avi},
                      P("probe.txt"));
  // 15 frames a second as 666,666 x 100 ns per frame.
  const std::string probe = Get("probe.txt");
  // ffprobe prints one line such as mjpeg,160,120,N/D, with the frame rate as a fraction.
  EXPECT_EQ(0u, probe.rfind("mjpeg,160,120,", 0)) << probe;
  const size_t slash = probe.find('/');
  ASSERT_NE(std::string::npos, slash) << probe;
  // The prefix "mjpeg,160,120," is 14 characters long, so the numerator starts at 14 and runs to
  // the slash. The 14 has to follow if codec or size change.
  const double rate = std::stod(probe.substr(14, slash - 14)) / std::stod(probe.substr(slash + 1));
  // 10,000,000 / 666,666 gives about 15.000015, so the rate is compared with a tolerance and not
  // exactly.
  EXPECT_NEAR(15.0, rate, 0.01) << probe;
}

TEST_F(PublishDialogsTest, WindowsMediaStreamingSettings) {
  const std::string file = P("wm.xml");
  // Stops before the enabled flag, so that each check can add 0 or 1: the push group is disabled
  // until push is switched on.
  const std::string edit = " class Edit visible 1 enabled ";
  // Push off: its group is disabled; OK at once writes every shown value, the placeholder as an empty template.
  auto lines = Tool({"ui", "shot", "wm-streaming", P("w.png"), "--settings", file, "control:10037", "control:10023",
                     "control:1", "ok"});
  EXPECT_TRUE(Has(lines, "control 10037" + edit + "0 checked - pos - range - count - sel - text \"\"")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 10023" + edit + "0 checked - pos - range - count - sel - text \"(none)\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 1 class Button visible 1 enabled 1 checked - pos - range - count - sel - text \"OK\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "result 1")) << Joined(lines);
  // The port was never typed, so this is the default shown in the dialog.
  EXPECT_EQ("INT32 8080", Dumped(file, "PORTNUMBER"));
  EXPECT_EQ("WCSTRING \"\"", Dumped(file, "PUBPOINTTEMPLATE"));
  EXPECT_EQ("INT32 0", Dumped(file, "ENABLEPUSHSTREAMING"));
  // Push on: focusing the template clears the placeholder; the remembered password is kept protected.
  lines = Tool({"ui", "shot", "wm-streaming", P("w.png"), "--settings", file, "click:10027", "focus:10023",
                "control:10023", "type:10037=media.example.test", "type:10026=ann", "type:10024=Wm-Secret-5",
                "click:10041", "click:10028", "type:10038=9090", "ok"});
  // Enabled is now 1, because the click on 10027 came before the focus and control steps; later
  // steps fill other boxes of the group.
  EXPECT_TRUE(Has(lines, "control 10023" + edit + "1 checked - pos - range - count - sel - text \"\"")) << Joined(lines);
  // The dialog runs as the Windows Media streamer's EditProfile.
  EXPECT_TRUE(Has(lines, "call EditProfile 0x00000000")) << Joined(lines);
  EXPECT_EQ("INT32 1", Dumped(file, "ENABLEPUSHSTREAMING"));
  EXPECT_EQ("WCSTRING \"media.example.test\"", Dumped(file, "SERVERNAME"));
  EXPECT_EQ("INT32 9090", Dumped(file, "PORTNUMBER"));
  EXPECT_EQ("INT32 1", Dumped(file, "REMEMBERPASS"));
  EXPECT_EQ(0u, Dumped(file, "PASSWORD").rfind("DATA ", 0));
  EXPECT_EQ(std::string::npos, Get("wm.xml").find("Wm-Secret-5"));
  // "Wm-S" as UTF-16LE, with the length given because of the zero bytes.
  EXPECT_EQ(std::string::npos, Get("wm.xml").find(std::string("W\0m\0-\0S\0", 8)));
  // Cancel writes nothing.
  fs::copy_file(file, file + ".before");
  lines = Tool({"ui", "shot", "wm-streaming", P("w.png"), "--settings", file, "type:10037=other", "cancel"});
  EXPECT_TRUE(Has(lines, "result 2")) << Joined(lines);
  // EditProfile returns S_FALSE (1) after Cancel and S_OK (0) after OK; S_FALSE is still a success
  // code in COM, so a test for failure alone would not notice a cancel.
  EXPECT_TRUE(Has(lines, "call EditProfile 0x00000001")) << Joined(lines);
  EXPECT_EQ(0, plvtest::RunProgram({"cmp", "-s", file, file + ".before"}));
}

TEST_F(PublishDialogsTest, CustomRealMediaProfileRates) {
  const std::string rpjf = Profiles() + "/QBRealCustom.rpjf";
  // The profile file is a RealMedia job: the shipped custom job with the rates, size and frame rate given.
  Tool({"ui", "shot", "custom-rm", P("r.png"), "cancel"});
  ASSERT_TRUE(fs::exists(rpjf));
  rp::Bag shipped;
  // Kept in memory as the base for the presets, since the profile file itself is changed by each
  // OK.
  ASSERT_EQ(S_OK, rp::ReadJobFile(rpjf, &shipped));
  // Stream 0 of the audience is the video and stream 1, read further down, the sound. The lambda
  // follows the pointers unchecked, so JOB needs an output with an audience and a stream.
  auto video = [](rp::Bag& job) { return job.First("output")->First("audience")->Children("stream")[0]; };
  // Rewrites the profile from the shipped job with the given values, so a case does not depend on
  // what the dialog saved before. Rates are in bits a second here, while the dialog shows kbit/s.
  auto preset = [&](const char* encoding, uint32_t avg, uint32_t max, uint32_t w = 320, uint32_t h = 240,
                    double fps = 30) {
    rp::Bag job = shipped;
    job.First("output")->SetUInt("outputWidth", w);
    job.First("output")->SetUInt("outputHeight", h);
    job.First("output")->First("audience")->SetUInt("avgBitrate", avg);
    job.First("output")->First("audience")->SetUInt("maxBitrate", max);
    video(job)->SetString("encodingType", encoding);
    video(job)->SetDouble("maxFrameRate", fps);
    // ASSERT_EQ returns from the function it stands in, so a failed write ends this lambda, which
    // therefore returns nothing, and not the whole test.
    ASSERT_EQ(S_OK, rp::WriteJobFile(rpjf, job));
  };
  // Reads the profile anew for each key and looks in the output, the audience and the video
  // stream, in that order; the first that has the key wins. A missing key gives "none".
  auto stored = [&](const char* key) {
    rp::Bag job;
    EXPECT_EQ(S_OK, rp::ReadJobFile(rpjf, &job));
    uint32_t n = 0;
    double d = 0;
    if (!job.First("output") || !job.First("output")->First("audience")) return std::string("none");
    const rp::Bag* bags[] = {job.First("output"), job.First("output")->First("audience"), video(job)};
    for (const rp::Bag* bag : bags) {
      if (bag->GetUInt(key, &n)) return std::to_string(n);
      if (bag->GetDouble(key, &d)) {
        char text[40];
        // Seventeen digits identify a double exactly: 29.97 prints as 29.969999999999999, while 15
        // stays "15".
        std::snprintf(text, sizeof text, "%.17g", d);
        return std::string(text);
      }
    }
    return std::string("none");
  };
  const std::string edit = " class Edit visible 1 enabled ";
  preset("vbrBitrate", 225000, 450000, 720, 576, 15);
  auto lines = Tool({"ui", "shot", "custom-rm", P("r.png"), "control:14282", "control:14269", "control:14268",
                     "control:14278", "control:14271", "type:14269=500", "ok"});
  // With a variable rate the box for the constant rate, 14282, is disabled but still shows the
  // average. The boxes for average and maximum are enabled.
  EXPECT_TRUE(Has(lines, "control 14282" + edit + "0 checked - pos - range - count - sel - text \"225\"")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14269" + edit + "1 checked - pos - range - count - sel - text \"225\"")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14268" + edit + "1 checked - pos - range - count - sel - text \"450\"")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14278 class ComboBox visible 1 enabled 1 checked - pos - range - count 5 sel 4 "
                         "text \"720x576\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "call SaveRealCustomProfile 0x00000000")) << Joined(lines);
  // The typed average of 500 lies above the maximum of 450, so it is brought down to 1 kbit/s
  // below it: 450,000 - 1,000.
  EXPECT_EQ("449000", stored("avgBitrate"));
  EXPECT_EQ("450000", stored("maxBitrate"));
  EXPECT_EQ("720", stored("outputWidth"));
  EXPECT_EQ("576", stored("outputHeight"));
  EXPECT_EQ(0, plvtest::RunProgram({"xmllint", "--noout", rpjf}));
  // Constant 20 kbit/s with a 32,000 bit/s codec: raised to 34 and 35 with a beep; the second OK saves.
  preset("cbr", 20000, 30000);
  // Box 14277 is printed before the new codec is selected, so the expected line further down shows
  // entry 4, not 5. The first OK only corrects the rates, and the boxes printed after it show the
  // correction.
  lines = Tool({"ui", "shot", "custom-rm", P("r.png"), "control:14277", "select:14277=5", "ok", "control:14282",
                "control:14268", "ok"});
  EXPECT_TRUE(Has(lines, "beep")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14282" + edit + "1 checked - pos - range - count - sel - text \"34\"")) << Joined(lines);
  // For a constant rate the maximum is disabled and follows the rate, 1 kbit/s above it.
  EXPECT_TRUE(Has(lines, "control 14268" + edit + "0 checked - pos - range - count - sel - text \"35\"")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "result 1")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 14277 class ComboBox visible 1 enabled 1 checked - pos - range - count 6 sel 4 "
                         "text \"RealAudio 1.0 (14.4) - 8 Kbps Mono\""))
      << Joined(lines);
  EXPECT_EQ("34000", stored("avgBitrate"));
  EXPECT_EQ("35000", stored("maxBitrate"));
  rp::Bag saved;
  ASSERT_EQ(S_OK, rp::ReadJobFile(rpjf, &saved));
  std::string codec;
  EXPECT_TRUE(saved.First("output")->First("audience")->Children("stream")[1]->GetString("codecName", &codec));
  // Read from the sound stream directly, because the "stored" lambda looks only at the output, the
  // audience and the video.
  EXPECT_EQ("cook", codec);
  // Frame-rate texts: decimals and blanks are taken, a trailing word keeps the old value, 0 is refused.
  struct Fps {
    const char* typed;
    const char* stored;
    bool beep;
  };
  for (const Fps& f : {Fps{"29.97", "29.969999999999999", false}, Fps{" 15 ", "15", false},
                       Fps{"15 fps", "12.5", true}}) {
    // 12.5 is a rate that none of the typed texts gives, so finding it afterwards means that the
    // text was rejected and the old value kept.
    preset("cbr", 300000, 400000, 320, 240, 12.5);
    lines = Tool({"ui", "shot", "custom-rm", P("r.png"), std::string("type:14271=") + f.typed, "ok"});
    // Compares in both directions, so a beep after a good text fails as well.
    EXPECT_EQ(f.beep, Has(lines, "beep")) << f.typed << Joined(lines);
    EXPECT_EQ(f.stored, stored("maxFrameRate")) << f.typed;
  }
  lines = Tool({"ui", "shot", "custom-rm", P("r.png"), "type:14271=0", "ok"});
  // 0 is a readable number outside the range, so it brings up the message box and keeps the dialog
  // open, while "15 fps" above beeps and the dialog still saves.
  EXPECT_NE(std::string::npos, Joined(lines).find("message caption=14225 flags=0x0 text=\"Enter a frame rate"))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "result 2")) << Joined(lines);
}

TEST_F(PublishDialogsTest, CustomFlvPaneShowsAndStoresTheProfile) {
  // The first run copies the shipped profiles into the user's folder.
  Tool({"ui", "shot", "custom-flv", P("0.png"), "cancel"});
  const std::string profile = Profiles() + "/QBFlvCustom.xml";
  ASSERT_TRUE(fs::exists(profile));
  // One run of the dialog: PRESET goes into the profile, STEPS drive the dialog, and SHOWN and
  // STORED say what to find afterwards.
  struct Case {
    std::vector<std::string> preset;  // props set KEY VALUE...
    std::vector<std::string> steps;
    std::string shown;                   // a control line the dialog shows
    std::vector<std::string> stored;     // KEY=dump value after the run
  };
  const std::string edit = " class Edit visible 1 enabled 1 checked - pos - range - count - sel - text ";
  const std::string combo = " class ComboBox visible 1 enabled 1 checked - pos - range - count ";
  // The cases share one profile and run in order, so keys that a preset leaves out keep their
  // earlier values. A value the dialog does not offer falls back to the first entry, and OK stores
  // that: 64 kbit/s at 22 kHz mono becomes 8,000 at 11,025, and a window of 7,000 becomes 500. In
  // the size case the menu's answer is given before the click that opens the menu; the width box
  // changes from 320 to 240, and Cancel keeps 320 in the file.
  const Case cases[] = {
      {{"videoBitrate%i", "300000"}, {"control:19814", "type:19814=450", "ok"}, "control 19814" + edit + "\"300\"",
       {"VIDEOBITRATE=INT32 450000"}},
      {{"audioBitrate%i", "64000", "audioSamplesPerSec%i", "44100", "audioChannels%uw", "1"},
       {"control:19800", "ok"}, "control 19800" + combo + "23 sel 11 text \" 64 kbit/s,  44 kHz,  mono\"",
       {"AUDIOBITRATE=INT32 64000", "AUDIOSAMPLESPERSEC=INT32 44100", "AUDIOCHANNELS=UINT16 1"}},
      {{"audioBitrate%i", "64000", "audioSamplesPerSec%i", "22050", "audioChannels%uw", "1"},
       {"control:19800", "ok"}, "control 19800" + combo + "23 sel 0 text \" 8 kbit/s,  11 kHz,  mono\"",
       {"AUDIOBITRATE=INT32 8000", "AUDIOSAMPLESPERSEC=INT32 11025"}},
      {{"videoFramerate%i", "30", "videoKeyframes%i", "360"}, {"control:19816", "ok"},
       "control 19816" + combo + "10 sel 0 text \"1, seconds\"", {"VIDEOKEYFRAMES=INT32 30"}},
      {{"videoWidth%i", "320", "videoHeight%i", "240"}, {"answer-menu:2", "click:19803", "control:19801", "cancel"},
       "control 19801" + edit + "\"240\"", {"VIDEOWIDTH=INT32 320", "VIDEOHEIGHT=INT32 240"}},
      {{"videoFramerate%i", "30"}, {"type:19804=15", "select:19816=1", "ok"}, "",
       {"VIDEOFRAMERATE=INT32 15", "VIDEOKEYFRAMES=INT32 30"}},
      {{"videoDatarateWindow%i", "7000"}, {"control:19817", "ok"},
       "control 19817" + combo + "5 sel 0 text \"Very short (0.5 s)\"", {"VIDEODATARATEWINDOW=INT32 500"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> set = {"props", "set", profile};
    set.insert(set.end(), c.preset.begin(), c.preset.end());
    int status = -1;
    Tool(set, &status);
    ASSERT_EQ(0, status) << Get("tool.txt");
    std::vector<std::string> args = {"ui", "shot", "custom-flv", P("flv.png")};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    auto lines = Tool(args);
    const std::string what = c.steps.front();
    // An empty SHOWN marks a case that checks only what is stored.
    if (!c.shown.empty()) {
      EXPECT_TRUE(Has(lines, c.shown)) << what << "\n" << Joined(lines);
    }
    // Key frames are stored as a number of frames, seconds times frame rate: "1, seconds" at 30
    // frames a second gives 30, and entry 1 at 15 frames a second also gives 30, which is two
    // seconds.
    for (const std::string& kv : c.stored) {
      // Splits at the first equals sign: "VIDEOBITRATE=INT32 450000" gives the key and the dump
      // text "INT32 450000".
      const size_t eq = kv.find('=');
      EXPECT_EQ(kv.substr(eq + 1), Dumped(profile, kv.substr(0, eq))) << what;
    }
    EXPECT_EQ(0, plvtest::RunProgram({"xmllint", "--noout", profile})) << what;
  }
}

TEST_F(PublishDialogsTest, CustomFlvRefusesValuesTheEncoderCannotTake) {
  Tool({"ui", "shot", "custom-flv", P("0.png"), "cancel"});
  const std::string profile = Profiles() + "/QBFlvCustom.xml";
  ASSERT_TRUE(fs::exists(profile));
  fs::copy_file(profile, P("before.xml"));
  // The steps try the frame rate just below and just above its range of 1 to 100, then a width of
  // 8 and a video rate of 0. Each gets a run of its own, so one refusal cannot hide another.
  for (const char* step : {"type:19804=0", "type:19804=101", "type:19801=8", "type:19814=0"}) {
    auto lines = Tool({"ui", "shot", "custom-flv", P("flv.png"), step, "ok"});
    EXPECT_TRUE(Has(lines, "beep")) << step << "\n" << Joined(lines);
    EXPECT_TRUE(Has(lines, "result 2")) << step << "\n" << Joined(lines);  // stayed open, then cancelled
    EXPECT_FALSE(Has(lines, "call SaveFlvCustomProfile 0x00000000")) << step;
    // Compared inside the loop, so a failure names the step that changed the file.
    EXPECT_EQ(0, plvtest::RunProgram({"cmp", "-s", profile, P("before.xml")})) << step;
  }
}

TEST_F(PublishDialogsTest, CustomFlvProfilePublishesWithItsValues) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(MakeShow()) << Get("tool.txt");
  int status = -1;
  // Width and height are typed into their own boxes, 19801 and 19802, while the sound format is
  // chosen by its index in the list.
  auto lines = Tool({"ui", "shot", "custom-flv", P("flv.png"), "type:19801=160", "type:19802=120",
                     "type:19804=15", "select:19800=13", "ok"});
  EXPECT_TRUE(Has(lines, "call SaveFlvCustomProfile 0x00000000")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "written " + Profiles() + "/QBFlvCustom.xml")) << Joined(lines);
  fs::create_directories(P("out"));
  // WhatIndex is 3 here where the AVI test has 2, and the profile index again points at the custom
  // profile.
  Tool({"studio", "publish", P("show.tsh"), "--out", P("out"), "--set", "WhatIndex%i", "3", "--set",
        "FlvProfileIndex%i", "3", "--set", "TargetName%S", "custom"},
       &status);
  ASSERT_EQ(0, status) << Get("tool.txt");
  std::string flv;
  for (const auto& entry : fs::directory_iterator(P("out")))
    if (entry.path().extension() == ".flv") flv = entry.path().string();
  ASSERT_FALSE(flv.empty()) << Get("tool.txt");
  plvtest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                       "stream=width,height,r_frame_rate", "-of", "csv=p=0", flv},
                      P("probe.txt"));
  // The whole output is compared, line end included, so the file must have a single video stream.
  // The rate is expected as exactly 15/1, without the tolerance of the AVI test.
  EXPECT_EQ("160,120,15/1\n", Get("probe.txt"));
}

}  // namespace
