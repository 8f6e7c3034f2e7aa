// What a publication writes beside its movie, through plvtool: the SAMI
// caption file (its bytes, read back by ffprobe's and ffmpeg's SAMI
// demuxer), the media description and its feed item (xmllint, inside an RSS
// document with the Media RSS namespace), the three thumbnails (identify,
// and an ImageMagick composite of the same overlay within 3 % RMSE), and a
// whole web publication through studio publish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
// The file name carries no extension, so ImageMagick has to tell the picture's format from its
// content when the thumbnail test composites it.
const std::string kOverlay = std::string(PLV_SOURCE_DIR) + "/resources/en_US/files/Images/THUMBPLAYOVERLAY";

// The shell's own lookup gives the answer: exit status 0 means the program is on PATH. The name
// goes into the command unquoted, so pass plain program names only.
bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

// Splits at "\n" only. A final line break adds no empty last element, so counts match the printed
// lines, but a "\r" before the break stays at the end of its element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The 37 header lines of every caption file, with the title, copyright and
// file name given.
std::string Header(const std::string& title, const std::string& copyright, const std::string& file) {
  const std::vector<std::string> lines = {
      "<SAMI>", "<HEAD>", "<TITLE>" + title + "</TITLE>", "<SAMIParam>", "   Copyright {" + copyright + "}",
      "   Media { " + file + "}", "   Metrics { time:ms; duration 10000; }", "   Spec { MSFT:1.0; }", "</SAMIParam>",
      "<STYLE TYPE=\"text/css\"><!--", "   P {margin-left; 10pt; margin-right: 10pt; font-size: 14pt;",
      "      text-align: left; font-family: tahoma, arial, sans-setif;",
      "      font-weight: normal; color: white; background-color: black;}", "", "   TABLE {Width: \"248pt\" ;}", "",
      ".ENCC {Name:English; lang: en-US; SAMI_Type: CC;}", "",
      "\t#STDPrn { Name: Standard; margin-left: 14pt; margin-right: 14pt; font-size: 14pt; }", "",
      "\t#SmallPrn { Name:Small Print; margin-left: 15pt; margin-right: 15pt;",
      "\t\t\t\tfont-size: 12pt;  font-weight: bold; vertical-align: super; }", "",
      "\t#MedPrn { Name: Medium Print; margin-left: 4pt; margin-right: 4pt;", "\t\t\t  font-size: 18pt; }", "",
      "\t#BigPrn { Name: Big Print; color: yellow; margin-left: 4pt; margin-right: 4pt;", "\t\t\t  font-size: 24pt; }",
      "", "\t#BlackPrn { Name:Black Print; color: #000000; }", "",
      "\t#Source { margin-left: 4pt; margin-bottom: 10pt; margin-top:0pt; margin-right:0pt;",
      "\t\t\t  font-weight: bold; color: teal; font-size: 12pt;", "\t\t\t  vertical-align: super; text-align:left;}",
      "   --> </Style>", "</HEAD>", "<BODY>"};
  // Empty entries get their CR LF too, and the last line ends with one, so a test can append the
  // expected body directly.
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class PublicationOutputsTest : public plvtest::TempFolderTest {
 protected:
  // A skip here returns from this function only. GoogleTest then leaves out the test body, but a
  // derived SetUp carries on and has to ask IsSkipped() itself.
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Makes the parent folders first, so a name may contain subfolders. Binary mode keeps the line
  // ends and non-ASCII bytes as given.
  void Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories(fs::path(P(name)).parent_path());
    std::ofstream(P(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const { return plvtest::ReadWholeFile(P(name)); }
  // Returns the program's exit status. Standard output goes to the file named by the caller, while
  // standard error goes to the same stderr.txt for every call, so read that file before the next
  // Run.
  int Run(const std::vector<std::string>& args, const std::string& out) const {
    return plvtest::RunProgram(args, P(out), P("stderr.txt"));
  }
  // Drops the exit status: a failing tool shows up only as text that differs from what the test
  // expects.
  std::string Output(const std::vector<std::string>& args) const {
    Run(args, "tool.txt");
    return Get("tool.txt");
  }
  // Starts from a fresh file each time, so a loop over cases carries no value from one case into
  // the next. Pairs alternate between a name with its type suffix and a value. The ASSERT leaves
  // only this helper, so the calling test runs on after a failure.
  void Settings(const std::string& name, std::vector<std::string> pairs) const {
    fs::remove(P(name));
    // An empty list becomes one placeholder pair, so the command line always holds at least one
    // name and value.
    if (pairs.empty()) pairs = {"PlvUnused%i", "0"};
    std::vector<std::string> args = {kTool, "props", "set", P(name)};
    args.insert(args.end(), pairs.begin(), pairs.end());
    ASSERT_EQ(0, plvtest::RunProgram(args, P("props.txt"))) << Get("props.txt");
  }
  // publish captions from a script of (seconds, text) lines.
  std::string Captions(const std::vector<std::pair<std::string, std::string>>& script,
                       std::vector<std::string> sets = {}) {
    // One row per line: seconds, a tab, the text. Line breaks inside the text are written by the
    // tests as a backslash and an "n", two characters, because a real newline would end the row
    // early. The expected captions show them turned into real line feeds.
    std::string tsv;
    for (const auto& [seconds, text] : script) tsv += seconds + "\t" + text + "\n";
    Write("lines.tsv", tsv);
    std::vector<std::string> args = {kTool, "publish", "captions", P("out.smi"), "--script", P("lines.tsv")};
    // The extra --set arguments come last. The output name is the same in every call, so a later
    // call in one test replaces the earlier caption file.
    args.insert(args.end(), sets.begin(), sets.end());
    EXPECT_EQ(0, Run(args, "captions.txt")) << Get("stderr.txt");
    EXPECT_EQ("result 0\n", Get("captions.txt"));
    return Get("out.smi");
  }
  // Returns the start times in milliseconds as digit strings, in file order, so a comparison
  // checks the number of blocks and their order as well as the times.
  static std::vector<std::string> Syncs(const std::string& smi) {
    std::vector<std::string> out;
    const std::regex sync("<Sync Start=(\\d+)>");
    for (auto it = std::sregex_iterator(smi.begin(), smi.end(), sync); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1].str());
    return out;
  }
};

// ---- Captions ----

TEST_F(PublicationOutputsTest, CaptionFileBytesAndTheDemuxersReading) {
  // The script covers the grouping rules in one pass. Empty lines before the first text give no
  // block, the bracketed speaker takes a block of its own, the lines at 3.5 and 4.0 merge, the
  // empty line at 5 blanks the caption, and a speaker name is split over the lines at 6 and 7.
  const std::string smi =
      Captions({{"0.5", "\\n"}, {"1.0", "\\n"}, {"2.0", "[Anna] Hello\\n"}, {"3.5", "First\\n"},
                {"4.0", "second & <b>\\n"}, {"5", "\\n"}, {"6", "[Bo\\n"}, {"7", "b]\\n"}},
               {"--set", "Title%S", "Talks <1> & more", "--set", "Copyright%S", "(c) A&B", "--set", "TargetFilename%S",
                "/x/Talk.flv"});
  // Blocks end in CR LF while breaks inside a caption stay bare LF, which is why "First" and
  // "second" are parted by "\n" alone. "Hello" follows the bracket on the speaker's line and is
  // not written. The closing block starts 4 s after the last line but one: 6 s + 4 s gives 10000.
  const std::string body =
      "   <Sync Start=2000>\r\n   <P Class=ENCC ID=Source>Anna\r\n   <P Class=ENCC>&nbsp;\r\n\r\n"
      "   <Sync Start=3500>\r\n   <P Class=ENCC>First\nsecond &amp; &lt;b&gt;\n\r\n\r\n"
      "   <Sync Start=5000>\r\n   <P Class=ENCC>&nbsp;\r\n\r\n"
      "   <Sync Start=6000>\r\n   <P Class=ENCC ID=Source>Bo\nb\r\n   <P Class=ENCC>&nbsp;\r\n\r\n"
      "   <Sync Start=10000>\r\n   <P Class=ENCC ID=Source>&nbsp;\r\n   <P Class=ENCC>&nbsp;\r\n\r\n"
      "</BODY></SAMI>\r\n";
  EXPECT_EQ(Header("Talks &lt;1&gt; &amp; more", "(c) A&amp;B", "Talk.flv") + body, smi);
  // Placed after the byte comparison, so that check runs even on a machine without the two
  // programs.
  for (const char* tool : {"ffprobe", "ffmpeg"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
  // ffprobe: one packet per sync block, at its time.
  const std::vector<std::string> packets = Lines(Output(
      {"ffprobe", "-v", "error", "-f", "sami", "-show_entries", "packet=pts_time", "-of", "csv=p=0", P("out.smi")}));
  // The demuxer reports seconds: Start=3500 has to come back as 3.500000. The merged line at 4.0
  // has no packet of its own.
  EXPECT_EQ((std::vector<std::string>{"2.000000", "3.500000", "5.000000", "6.000000", "10.000000"}), packets);
  // ffmpeg: the speaker and the caption text.
  Run({"ffmpeg", "-v", "quiet", "-f", "sami", "-i", P("out.smi"), "-f", "srt", "-"}, "srt.txt");
  // A caption lasts until the next block, so the merged one runs from 3.5 s to the blank block at
  // 5 s. The test looks for pieces of text, so styling added by the conversion does not matter.
  const std::string srt = Get("srt.txt");
  EXPECT_NE(std::string::npos, srt.find("00:00:03,500 --> 00:00:05,000")) << srt;
  EXPECT_NE(std::string::npos, srt.find("Anna")) << srt;
  EXPECT_NE(std::string::npos, srt.find("First")) << srt;
  EXPECT_NE(std::string::npos, srt.find("second")) << srt;
}

TEST_F(PublicationOutputsTest, CaptionEdgesStayInsideTheScript) {
  // The syncs must match as a whole list; present and absent hold pieces of text that the file
  // must or must not contain.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> script;
    std::vector<std::string> syncs;
    std::vector<std::string> present, absent;
  };
  // The last sync in each row is the closing block. It comes 4 s after the last line but one,
  // after the only line if there is just one, and at 4 s for an empty script. Lines at 1, 2, 3 and
  // 4 s therefore close at 3 + 4 = 7 s, and lines at 1 and 2 s close at 5 s even when both are
  // empty. A speaker whose bracket never closes still gets its block at 2 s, but its name is not
  // written.
  const std::vector<Case> cases = {
      {"no lines: only the closing block at 4 s", {}, {"4000"}, {}, {"ID=Source>&nbsp;\r\n   <P Class=ENCC>&nbsp;\r\n\r\n   <Sync"}},
      {"one line", {{"1.5", "Hi\\n"}}, {"1500", "5500"}, {"<P Class=ENCC>Hi\n"}, {}},
      {"an open speaker at the end", {{"1", "Hi\\n"}, {"2", "[Open\\n"}}, {"1000", "2000", "5000"}, {}, {"ID=Source>Open"}},
      {"a merge at the end", {{"1", "A\\n"}, {"2", "B\\n"}}, {"1000", "5000"}, {"<P Class=ENCC>A\nB\n"}, {}},
      {"only empty lines", {{"1", "\\n"}, {"2", "\\n"}}, {"5000"}, {}, {}},
      {"empty speaker", {{"1", "[] x\\n"}}, {"1000", "5000"}, {"ID=Source>&nbsp;\r\n   <P Class=ENCC>&nbsp;"}, {}},
      {"a speaker over three lines",
       {{"1", "[An\\n"}, {"2", "na\\n"}, {"3", "Lee] Hi\\n"}, {"4", "Next\\n"}},
       {"1000", "4000", "7000"},
       {"ID=Source>An\nna\nLee\r\n", "<P Class=ENCC>Next\n"},
       {"Hi"}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the assertions below.
    SCOPED_TRACE(c.name);
    const std::string smi = Captions(c.script);
    EXPECT_EQ(c.syncs, Syncs(smi));
    for (const std::string& p : c.present) EXPECT_NE(std::string::npos, smi.find(p)) << smi;
    for (const std::string& a : c.absent) EXPECT_EQ(std::string::npos, smi.find(a)) << smi;
    // The closing tags with their CR LF are 16 bytes long, so the position found plus 16 equals
    // the file size only if nothing follows them. If they are absent, npos + 16 wraps to 15 and
    // the difference is not zero.
    EXPECT_EQ(0u, smi.rfind("</BODY></SAMI>\r\n") + 16 - smi.size());
  }
}

TEST_F(PublicationOutputsTest, CaptionFilesInWindows1252OrUtf8) {
  // Every character in Windows-1252: single bytes, no mark.
  std::string smi = Captions({{"1", "Caf\xC3\xA9 \xE2\x82\xAC\\n"}}, {"--set", "Title%S", std::string(300, 't')});
  // Comparing unequal means that no byte-order mark was written.
  EXPECT_NE(0, smi.compare(0, 3, "\xEF\xBB\xBF"));
  // The two UTF-8 sequences become one byte each: C3 A9 (é) turns into E9 and E2 82 AC (the euro
  // sign) into 80.
  EXPECT_NE(std::string::npos, smi.find("<P Class=ENCC>Caf\xE9 \x80\n"));
  // Title and copyright cut at 259 characters.
  EXPECT_NE(std::string::npos, smi.find("<TITLE>" + std::string(259, 't') + "</TITLE>"));
  // One character outside it: UTF-8 after a byte-order mark.
  smi = Captions({{"1", "\xCE\xA9mega \xC3\xA9\\n"}}, {"--set", "Title%S", "T"});
  // An ASSERT, because the byte checks below make sense only once the file is known to be UTF-8.
  ASSERT_EQ(0, smi.compare(0, 3, "\xEF\xBB\xBF"));
  // The Greek capital omega has no place in Windows-1252, so the whole file changes encoding and é
  // keeps its two bytes as well. In the literal, the hex escape ends at the "m" because that is
  // not a hex digit; a letter from a to f there would be read as part of the escape.
  EXPECT_NE(std::string::npos, smi.find("<P Class=ENCC>\xCE\xA9mega \xC3\xA9\n"));
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  Run({"ffmpeg", "-v", "quiet", "-f", "sami", "-i", P("out.smi"), "-f", "srt", "-"}, "srt.txt");
  EXPECT_NE(std::string::npos, Get("srt.txt").find("\xCE\xA9mega \xC3\xA9")) << Get("srt.txt");
}

TEST_F(PublicationOutputsTest, NoScriptTimingNoCaptionFile) {
  // The settings hold a title but no TPSCRIPTOFFSET entry, which is the case under test.
  Settings("s.xml", {"Title%S", "T"});
  EXPECT_EQ(1, Run({kTool, "publish", "captions", P("out.smi"), "--settings", P("s.xml")}, "captions.txt"));
  // rfind with position 0 tests for a prefix: the printed result has to be a negative number.
  EXPECT_EQ(0u, Get("captions.txt").rfind("result -", 0)) << Get("captions.txt");
  EXPECT_FALSE(fs::exists(P("out.smi")));
}

// ---- The media description ----

TEST_F(PublicationOutputsTest, DescriptionRecordAndFeedItemReadByXmllint) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  // A sparse published file past 4 GiB: the size keeps all 64 bits.
  {
    // The inner scope closes the stream, so the empty file exists before resize_file stretches it.
    std::ofstream f(P("Talk.flv"), std::ios::binary);
  }
  // A size kept in 32 bits would come out as 5000000123 - 4294967296 = 705032827.
  fs::resize_file(P("Talk.flv"), 5000000123ULL);
  // The ampersands, quotes, apostrophe and angle brackets are there to test escaping. The single
  // timed script line gives the description a caption text to hold.
  Settings("s.xml", {"ShowName%S", "Tom & Jerry's <show>", "ClipDescription%S", "About \"this\"", "Author%S", "Ann",
                     "WhatIndex%i", "3", "FrameCount%L", "900", "FrameRate%i", "30", "Width%i", "320", "Height%i",
                     "240", "BitRate%i", "500000", "AudBitRate%i", "64000", "WebURL%S", "http://example.com/",
                     "RSSGen.Keywords%S", "cats & dogs", "TPSCRIPTOFFSET.TEXTLINE[0]%S", "Hello",
                     "TPSCRIPTOFFSET.TIMEOFFSET[0]%f", "1.5"});
  ASSERT_EQ(0, Run({kTool, "publish", "describe", P("Talk.flv"), "--settings", P("s.xml")}, "out.txt"))
      << Get("stderr.txt");
  const std::string out = Get("out.txt");
  const std::vector<std::string> lines = Lines(out);
  // Compares whole lines, so "Width 320" cannot be satisfied by a longer line that merely contains
  // it.
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("Application Plovora"));
  EXPECT_TRUE(has("URL file://" + P("Talk.flv")));
  // The printed record shows the plain text; the feed item below must hold the same title escaped.
  EXPECT_TRUE(has("Title Tom & Jerry's <show>"));
  EXPECT_TRUE(has("Author Ann"));
  EXPECT_TRUE(has("WEBURL http://example.com/"));
  EXPECT_TRUE(has("Size 5000000123"));
  // The value is the frame count, not seconds: 900 frames at 30 per second would be 30 s.
  EXPECT_TRUE(has("Duration 900"));
  EXPECT_TRUE(has("VideoFrameRate 30"));
  EXPECT_TRUE(has("VideoBitrate 500000"));
  EXPECT_TRUE(has("AudioBitrate 64000"));
  EXPECT_TRUE(has("Width 320"));
  EXPECT_TRUE(has("VideoFormat Glintra Video"));
  // Two spaces separate date and time. Only the shape is checked, as the time changes with each
  // run.
  EXPECT_TRUE(std::regex_search(out, std::regex("\nCreationTime \\d\\d/\\d\\d/\\d{4}  \\d\\d:\\d\\d\n"))) << out;
  // The description file, its caption text and its item.
  EXPECT_EQ(0, Run({"xmllint", "--noout", P("Talk.flv.xml")}, "xmllint.txt")) << Get("stderr.txt");
  // Cuts from the opening tag through the closing one; the 7 is the length of "</item>".
  const std::string item = out.substr(out.find("<item>"), out.find("</item>") + 7 - out.find("<item>"));
  // The link and the thumbnail name come from the movie's name with the extension exchanged, while
  // the url keeps "Talk.flv" whole.
  const std::string expected =
      "<item>\n   <title>Tom &amp; Jerry&#39;s &lt;show&gt;</title>\n   <description>About &quot;this&quot;</description>"
      "\n   <link>Talk.htm</link>\n   <media:content url=\"Talk.flv\" fileSize=\"12216320\" type=\"video/x-flv\" "
      "playerHeight=\"240\" playerWidth=\"320\"></media:content>\n   <media:category>documentary</media:category>\n"
      "   <media:text>cats &amp; dogs</media:text>\n   <media:thumbnail height=\"120\" width=\"160\">Talk.jpg"
      "</media:thumbnail>\n</item>";
  // Carriage returns are taken out of a copy, so the comparison covers the text and not the style
  // of line end. The item itself stays unchanged for the feed.
  std::string lf = item;
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  EXPECT_EQ(expected, lf);
  // The item uses the media prefix without declaring it, so it is well-formed with namespaces only
  // inside a document whose root declares it, as here.
  Write("feed.xml", "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
                    "<channel><title>t</title><link>http://example.com/</link><description>d</description>" +
                        item + "</channel></rss>\n");
  EXPECT_EQ(0, Run({"xmllint", "--noout", P("feed.xml")}, "xmllint.txt")) << Get("stderr.txt");
  // The expression matches on local name and namespace because xmllint's --xpath option offers no
  // way to bind a prefix.
  EXPECT_EQ("Talk.flv\n", Output({"xmllint", "--xpath",
                                "string(//*[local-name()='content' and namespace-uri()='http://search.yahoo.com/mrss/']/@url)",
                                P("feed.xml")}));
  // Reads the written file back through the tool, so the values are compared after XML unescaping
  // and the tags appear in plain form.
  ASSERT_EQ(0, Run({kTool, "props", "dump", P("Talk.flv.xml")}, "dump.txt"));
  const std::string dump = Get("dump.txt");
  EXPECT_NE(std::string::npos, dump.find("CLOSEDCAPTION[0] WCSTRING \"<SAMI>")) << dump;
  EXPECT_NE(std::string::npos, dump.find("RSSFEEDINFO[0] WCSTRING \"<item>")) << dump;
}

TEST_F(PublicationOutputsTest, VideoFormatAndMimeType) {
  struct Case {
    std::string target;
    std::vector<std::string> settings;
    std::string format, mime;
  };
  // Each format with variants has two rows that differ in the deciding setting, such as WMVersion
  // 1 against 0. The upper-case extensions must give the same MIME type as the lower-case ones.
  const std::vector<Case> cases = {
      {"Talk.wmv", {"WhatIndex%i", "0", "WMVersion%i", "1"}, "Windows Media 9", "video/x-ms-wmv"},
      {"Talk.WMV", {"WhatIndex%i", "0", "WMVersion%i", "0"}, "Windows Media 8", "video/x-ms-wmv"},
      {"Talk.rm", {"WhatIndex%i", "1"}, "Real Video", "video/vnd.rn-realvideo"},
      {"Talk.rmvb", {"WhatIndex%i", "1"}, "Real Video", "video/vnd.rn-realvideo"},
      {"Talk.avi", {"WhatIndex%i", "2", "DVType%i", "2"}, "AVI DV Type 2", "video/x-msvideo"},
      {"Talk.AVI", {"WhatIndex%i", "2", "DVType%i", "0"}, "AVI", "video/x-msvideo"},
      {"Talk.flv", {"WhatIndex%i", "3"}, "Glintra Video", "video/x-flv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Settings("s.xml", c.settings);
    // No movie is created at the target, so describe has to succeed from the settings and the name
    // alone.
    ASSERT_EQ(0, Run({kTool, "publish", "describe", P(c.target), "--settings", P("s.xml")}, "out.txt"));
    const std::string out = Get("out.txt");
    // The line break on both sides makes this a whole-line match; otherwise "AVI" would also
    // accept "AVI DV Type 2".
    EXPECT_NE(std::string::npos, out.find("\nVideoFormat " + c.format + "\n")) << out;
    EXPECT_NE(std::string::npos, out.find("type=\"" + c.mime + "\"")) << out;
    // Cutting at the first dot is enough because the targets in the table are bare names with one
    // dot.
    const std::string stem = c.target.substr(0, c.target.find('.'));
    EXPECT_NE(std::string::npos, out.find("<link>" + stem + ".htm</link>"));
    EXPECT_NE(std::string::npos, out.find("url=\"" + c.target + "\""));
    EXPECT_TRUE(fs::exists(P(c.target + ".xml")));
  }
}

// ---- Thumbnails ----

TEST_F(PublicationOutputsTest, ThumbnailsWithTheOverlayMatchImageMagick) {
  for (const char* tool : {"convert", "identify", "compare"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
  // One source is 3:2 and the other 4:3, so one of them has to change its proportions to fill the
  // 4:3 thumbnails.
  for (const std::string size : {"720x480", "320x240"}) {
    SCOPED_TRACE(size);
    // The swirled gradient varies across the whole picture, so a shifted or flipped thumbnail
    // would differ from the reference.
    ASSERT_EQ(0, Run({"convert", "-size", size, "gradient:#D04020-#2040C0", "-swirl", "90", P("pic.png")}, "c.txt"));
    // Clears the first size's thumbnails, so that they cannot stand in for files the second pass
    // failed to write.
    fs::remove_all(P("site"));
    fs::create_directories(P("site"));
    ASSERT_EQ(0, Run({kTool, "publish", "thumbs", P("site/Talk.flv"), "--picture", P("pic.png")}, "out.txt"))
        << Get("stderr.txt");
    const std::vector<std::string> out = Lines(Get("out.txt"));
    const std::vector<std::pair<std::string, std::string>> sizes = {
        {"_320x240", "320 240"}, {"_240x180", "240 180"}, {"_160x120", "160 120"}};
    // Three "wrote" lines and one more. The loop checks the first three in order, largest first;
    // the fourth is only counted.
    ASSERT_EQ(4u, out.size()) << Get("out.txt");
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string file = P("site/Talk" + sizes[i].first + ".jpg");
      EXPECT_EQ("wrote " + file, out[i]);
      EXPECT_EQ(sizes[i].second + " JPEG", Output({"identify", "-format", "%w %h %m", file}));
      // Turns "320 240" into the "320x240" that convert expects.
      const std::string wh = sizes[i].second.substr(0, sizes[i].second.find(' ')) + "x" +
                             sizes[i].second.substr(sizes[i].second.find(' ') + 1);
      // The reference scales picture and overlay separately to the target size and then lays one
      // over the other. The "!" forces the exact size and ignores the proportions.
      ASSERT_EQ(0, Run({"convert", P("pic.png"), "-resize", wh + "!", "(", kOverlay, "-resize", wh + "!", ")",
                        "-composite", P("ref.png")},
                       "c.txt"));
      // The exit status is ignored on purpose: compare returns nonzero for images that differ at
      // all, and a JPEG will hardly equal its PNG reference. The metric is printed on standard
      // error.
      Run({"compare", "-metric", "RMSE", file, P("ref.png"), "null:"}, "rmse.txt");
      const std::string rmse = Get("stderr.txt");
      const size_t open = rmse.find('(');
      ASSERT_NE(std::string::npos, open) << rmse;
      // The figure in parentheses is the error scaled to 0..1, so 0.03 means 3 %. The + 1 steps
      // over the bracket, and stod stops at the closing one.
      EXPECT_LT(std::stod(rmse.substr(open + 1)), 0.03) << rmse;
    }
  }
}

TEST_F(PublicationOutputsTest, AThumbnailThatCannotBeWrittenStopsTheRest) {
  ASSERT_EQ(0, Run({"convert", "-size", "64x48", "xc:#336699", P("pic.png")}, "c.txt"));
  // The target folder does not exist, so the first thumbnail already fails.
  EXPECT_NE(0, Run({kTool, "publish", "thumbs", P("missing/Talk.flv"), "--picture", P("pic.png")}, "out.txt"));
  EXPECT_EQ(std::string::npos, Get("out.txt").find("wrote")) << Get("out.txt");
  // The tool must not create the folder to get round the failure.
  EXPECT_FALSE(fs::exists(P("missing")));
}

// ---- A whole web publication ----

class WebPublicationTest : public PublicationOutputsTest {
 protected:
  void SetUp() override {
    PublicationOutputsTest::SetUp();
    // Needed because a skip in the base SetUp returns only from there; without this line the setup
    // below would still run.
    if (IsSkipped()) return;
    for (const char* tool : {"ffmpeg", "ffprobe", "xmllint"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    // The tool inherits these variables, so what it looks up or stores under the user's folders
    // stays inside the temporary one.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3070C0:s=640x480", "-frames:v",
                      "1", P("pic.png")},
                     "ff.txt"));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "10", P("pic.png") + "@5"}, "make.txt"));
  }
  // Publishes the show made in SetUp into "pub" and returns the printed lines. It does not empty
  // the folder, so a test that publishes again removes it first, or older files would blur the
  // checks.
  std::vector<std::string> Publish(const std::vector<std::string>& sets) {
    std::vector<std::string> args = {kTool, "studio", "publish", P("show.tsh"), "--out", P("pub")};
    for (const std::string& s : sets) args.push_back(s);
    std::vector<std::string> lines;
    EXPECT_EQ(0, plvtest::RunProgramLines(args, P("publish.txt"), &lines)) << Get("publish.txt");
    return lines;
  }
};

TEST_F(WebPublicationTest, WebPagesCaptionsAndDescriptionBesideTheMovie) {
  // Here "\n" is a real line feed, since the value goes straight into a setting and not through a
  // tab-separated script file. The third publication below uses the same lines.
  const std::vector<std::string> script = {"--set", "TPSCRIPTOFFSET.TEXTLINE[0]%S", "Hello there\n", "--set",
                                           "TPSCRIPTOFFSET.TIMEOFFSET[0]%f", "0.5"};
  // PublishType 5 is the web form with pages; the later calls use 1, which writes the movie
  // without them.
  std::vector<std::string> sets = {"--set", "PublishType%i", "5", "--set", "WhatIndex%i", "3", "--set", "Caption%i",
                                   "1", "--set", "WebTemplate%i", "0", "--set", "WebResolution%i", "1"};
  sets.insert(sets.end(), script.begin(), script.end());
  const std::vector<std::string> lines = Publish(sets);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "status 14022"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "result 0x00000000"));
  for (const char* file : {"pub/show.flv", "pub/index.htm", "pub/content.htm", "pub/show.smi", "pub/show.flv.xml",
                           "pub/plovora.css", "pub/plovora.js"})
    EXPECT_TRUE(fs::exists(P(file))) << file;
  // No file with the extension .htx may be left among the published ones.
  for (const auto& entry : fs::directory_iterator(P("pub"))) EXPECT_NE(".htx", entry.path().extension());
  const std::string page = Get("pub/index.htm");
  // Movie and captions are named without a folder, so the links hold wherever the folder is moved
  // as a whole.
  EXPECT_NE(std::string::npos, page.find("data=\"show.flv\""));
  EXPECT_NE(std::string::npos, page.find("<a href=\"show.smi\">"));
  // The pages have to parse as XML too, which is stricter than HTML requires.
  EXPECT_EQ(0, Run({"xmllint", "--noout", P("pub/index.htm"), P("pub/content.htm"), P("pub/show.flv.xml")}, "x.txt"))
      << Get("stderr.txt");
  // The closing block 4 s after the first line: the script has one.
  EXPECT_EQ("0.500000\n4.500000\n",
            Output({"ffprobe", "-v", "error", "-f", "sami", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                    P("pub/show.smi")}));
  EXPECT_NE(std::string::npos, Get("pub/show.smi").find("<P Class=ENCC>Hello there\n"));
  // The description holds the captions written before it and the item.
  ASSERT_EQ(0, Run({kTool, "props", "dump", P("pub/show.flv.xml")}, "dump.txt"));
  const std::string dump = Get("dump.txt");
  // Finding the script's text here shows that the captions were ready when the description was
  // written.
  EXPECT_NE(std::string::npos, dump.find("Hello there")) << dump;
  EXPECT_NE(std::string::npos, dump.find("<link>show.htm</link>")) << dump;
  EXPECT_NE(std::string::npos, dump.find("\"Glintra Video\"")) << dump;

  // Without captions: no caption file; a file-only publication writes no pages.
  fs::remove_all(P("pub"));
  Publish({"--set", "PublishType%i", "1", "--set", "WhatIndex%i", "3", "--set", "Caption%i", "0", "--set",
           "TPSCRIPTOFFSET.TEXTLINE[0]%S", "Hi", "--set", "TPSCRIPTOFFSET.TIMEOFFSET[0]%f", "1"});
  // The script still has its timed line in this call, so it is Caption 0 that suppresses the
  // caption file, while the description is written all the same.
  EXPECT_TRUE(fs::exists(P("pub/show.flv.xml")));
  EXPECT_FALSE(fs::exists(P("pub/show.smi")));
  EXPECT_FALSE(fs::exists(P("pub/index.htm")));
  fs::remove_all(P("pub"));
  // Captions switched on with the file-only type: the caption file depends on its own setting and
  // not on the pages.
  sets = {"--set", "PublishType%i", "1", "--set", "WhatIndex%i", "3", "--set", "Caption%i", "1"};
  sets.insert(sets.end(), script.begin(), script.end());
  Publish(sets);
  EXPECT_TRUE(fs::exists(P("pub/show.smi")));
  EXPECT_FALSE(fs::exists(P("pub/index.htm")));
}

}  // namespace
