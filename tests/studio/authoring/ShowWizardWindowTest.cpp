// The show wizard's window in the studio, opened as the file page's New show
// with wizard opens it (plvtool ui shot show-wizard) over a program folder
// made at test time: the shipped definition file, an ImageMagick backdrop and
// preview pictures, show templates made by plvtool. The pictures are checked
// with ImageMagick, the stored choices in AppSettings3.xml with xmllint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class ShowWizardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = plvtest::MakeTempFolder("showwizard").string();
    ASSERT_FALSE(dir.empty());
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/home/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/home/data").c_str(), 1);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::create_directories(dir + "/home");
    const fs::path bin = fs::path(dir) / "program/Bin";
    fs::create_directories(bin / "Wizard/Images");
    fs::create_directories(bin / "Wizard/Shows");
    // The program's own files beside the wizard's.
    for (const char* name : {"imgdef.xml", "TfxDescen_US.xml", "TipsOfTheDay.xml", "Plovora.pack",
                             "Plovora30en_US.pack", "FlvHost.pack", "Effects"}) {
      const fs::path from = fs::path(PLV_BINARY_DIR) / "bin" / name;
      std::error_code ec;
      if (fs::exists(from)) fs::create_symlink(from, bin / name, ec);
    }
    fs::copy_file(fs::path(PLV_SOURCE_DIR) / "resources/program/Wizard/ShowWizard.xml", bin / "Wizard/ShowWizard.xml");
    backdrop = (bin / "Wizard/Images/Backdrop.png").string();
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "900x640", "gradient:#c8d8f0-#f0f4fa", "-fill", "#203060",
                                   "-draw", "rectangle 0,0 899,110", "PNG24:" + backdrop}),
              0);
    for (const char* name : {"Style", "Topic", "Quandrel", "Blank", "Quick", "Studio"})
      ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "320x240", "xc:#33aa55",
                                     "PNG24:" + (bin / "Wizard/Images" / name).string() + ".png"}),
                0);
    const std::string first = (bin / "Wizard/Shows/Style_Studio.tsh").string();
    ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", first}, Path("make.txt")), 0);
    for (const char* name : {"Topic_Sales_Pitch", "Topic_Video_Letter", "Topic_Book_Report", "Topic_How_To",
                             "Quandrel_News_Desk"})
      fs::copy_file(first, bin / "Wizard/Shows" / (std::string(name) + ".tsh"));
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }

  // The wizard shot with the steps; the output lines. The start-up wizard is
  // cancelled first, then the save question of its blank show answered No.
  std::vector<std::string> Shot(const std::string& out, const std::vector<std::string>& steps, int* status) {
    std::vector<std::string> args = {tool, "ui", "shot", "show-wizard", out, "--program", Path("program"), "--answer",
                                     "7"};
    args.insert(args.end(), steps.begin(), steps.end());
    *status = plvtest::RunProgram(args, Path("out.txt"), Path("err.txt"));
    std::vector<std::string> lines;
    std::ifstream in(Path("out.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }

  // ImageMagick's count of pixels that differ (beyond 3 %) between two crops.
  long Differing(const std::string& a, const std::string& cropA, const std::string& b, const std::string& cropB) {
    const std::string left = Path("left.png"), right = Path("right.png"), metric = Path("metric.txt");
    EXPECT_EQ(plvtest::RunProgram({"convert", a, "-crop", cropA, "+repage", "PNG24:" + left}), 0);
    EXPECT_EQ(plvtest::RunProgram({"convert", b, "-crop", cropB, "+repage", "PNG24:" + right}), 0);
    plvtest::RunProgram({"compare", "-metric", "AE", "-fuzz", "3%", left, right, "null:"}, Path("null.txt"), metric);
    return std::strtol(plvtest::ReadWholeFile(metric).c_str(), nullptr, 10);
  }

  // A value of the "ShowWizard" group in the saved application settings
  // (entry `index` of an indexed one; -1 its only entry).
  std::string Stored(const std::string& key, const std::string& type, int index = -1) {
    std::string settings;
    for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
      if (entry.path().filename() == "AppSettings3.xml") settings = entry.path().string();
    EXPECT_FALSE(settings.empty());
    const std::string value = Path("xpath.txt");
    plvtest::RunProgram({"xmllint", "--xpath",
                         "string(//PROPERTY[@NAME=\"SHOWWIZARD\"]//PROPERTY[@NAME=\"" + key + "\"]/ENTRY" +
                             (index < 0 ? std::string() : "[@ITEM=\"" + std::to_string(index) + "\"]") + "/" + type +
                             ")",
                         settings},
                        value, Path("xpath-err.txt"));
    std::string text = plvtest::ReadWholeFile(value);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // A style's media in the content folder and its manifest entries, TV and
  // plain forms; music shortcuts (one dangling, one looping) to a WAV file.
  void MakeStyleMedia() {
    const fs::path content = fs::path(dir) / "program/Content";
    const fs::path graphics = content / "Graphics";
    const std::vector<std::pair<std::string, std::vector<std::string>>> folders = {
        {"Opening Slates", {"Studio_Open_tv.pgx", "Studio_Open.pgx", "Studio_Bold_tv.pgx"}},
        {"Lower Thirds", {"Studio_Name_tv.pgx", "Studio_Name.pgx"}},
        {"Closing Slates", {"Studio_End_tv.pgx"}},
        {"Backgrounds", {"Studio_Loop_ntsc.qbv", "Studio_Loop.qbv", "Studio_Gone_ntsc.qbv"}}};
    std::string manifest = "<?xml version=\"1.0\"?>\n<CONTENT NAME=\"Content\" LOCALE=\"Content\">\n"
                           "<DIRECTORY NAME=\"Graphics\" LOCALE=\"Graphics\">\n";
    for (const auto& [folder, files] : folders) {
      fs::create_directories(graphics / folder / "Studio");
      manifest += "<DIRECTORY NAME=\"" + folder + "\" LOCALE=\"" + folder +
                  "\"><DIRECTORY NAME=\"Studio\" LOCALE=\"Studio\">\n";
      for (const std::string& file : files) {
        // The listed background that is not there is left out of the page.
        if (file != "Studio_Gone_ntsc.qbv") std::ofstream(graphics / folder / "Studio" / file) << "media";
        std::string locale = file;
        for (const char* marker : {"_tv", "_ntsc"}) {
          const size_t at = locale.find(marker);
          if (at != std::string::npos) locale.replace(at, std::strlen(marker), marker[1] == 't' ? "_TV" : "_NTSC");
        }
        std::replace(locale.begin(), locale.end(), '_', ' ');
        const size_t space = locale.rfind(' ');
        if (space != std::string::npos && (locale.compare(space, 3, " TV") == 0 || locale.compare(space, 5, " NTSC") == 0))
          locale[space] = '_';
        manifest += "<FILE NAME=\"" + file + "\" LOCALE=\"" + locale + "\"/>\n";
      }
      manifest += "</DIRECTORY></DIRECTORY>\n";
    }
    manifest += "</DIRECTORY>\n</CONTENT>\n";
    std::ofstream(fs::path(dir) / "program/Bin/ContentFolders_en_US.xml") << manifest;
    fs::create_directories(content / "Audio");
    ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1", (content / "Audio/Theme.wav").string()}),
              0);
    const fs::path music = fs::path(dir) / "program/Bin/Wizard/Custom Video/Custom_Studio/Music";
    fs::create_directories(music);
    fs::create_symlink(content / "Audio/Theme.wav", music / "Theme.wav.lnk");
    fs::create_symlink(music / "Nowhere.wav", music / "Gone.wav.lnk");
    fs::create_symlink(music / "Loop.wav.lnk", music / "Loop.wav.lnk");
  }

  // The build's Wizard and Content folders and manifest in the program
  // folder, in place of the fixture's; false when they are not built.
  bool UseShippedFiles() {
    const fs::path built = fs::path(PLV_BINARY_DIR);
    if (!fs::exists(built / "bin/ContentFolders_en_US.xml")) return false;
    const fs::path program = Path("program");
    fs::remove_all(program / "Bin/Wizard");
    fs::create_directory_symlink(built / "bin/Wizard", program / "Bin/Wizard");
    fs::create_directory_symlink(built / "Content", program / "Content");
    fs::create_symlink(built / "bin/ContentFolders_en_US.xml", program / "Bin/ContentFolders_en_US.xml");
    return true;
  }

  std::string tool, dir, backdrop;
};

TEST_F(ShowWizardWindow, ShippedDefinitionIsWellFormed) {
  EXPECT_EQ(plvtest::RunProgram({"xmllint", "--noout", "--nonet",
                                 std::string(PLV_SOURCE_DIR) + "/resources/program/Wizard/ShowWizard.xml"}),
            0);
}

// The files the build writes into the program's Bin folder: the definition
// (xmllint), the backdrop and previews at their sizes (ImageMagick), and the
// show templates every enabled choice names, each a show plvtool reads.
TEST_F(ShowWizardWindow, ShippedFilesAreWrittenIntoTheBinFolder) {
  const fs::path wizard = fs::path(PLV_BINARY_DIR) / "bin/Wizard";
  if (!fs::exists(wizard / "ShowWizard.xml")) GTEST_SKIP() << "the wizard's files are not built";
  EXPECT_EQ(plvtest::RunProgram({"xmllint", "--noout", "--nonet", (wizard / "ShowWizard.xml").string()}), 0);
  const std::string size = Path("size.txt");
  ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%wx%h", (wizard / "Images/Backdrop.png").string()}, size), 0);
  EXPECT_EQ(plvtest::ReadWholeFile(size), "900x640");
  for (const char* name : {"Style", "Topic", "Quandrel", "Blank", "Quick", "Studio", "Sunrise"}) {
    ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%wx%h",
                                   (wizard / "Images" / (std::string(name) + ".png")).string()},
                                  size),
              0)
        << name;
    EXPECT_EQ(plvtest::ReadWholeFile(size), "320x240") << name;
  }
  const std::string definition = plvtest::ReadWholeFile((wizard / "ShowWizard.xml").string());
  for (size_t at = definition.find("\\Wizard\\Shows\\"); at != std::string::npos;
       at = definition.find("\\Wizard\\Shows\\", at + 1)) {
    const std::string name = definition.substr(at + 14, definition.find('<', at) - at - 14);
    SCOPED_TRACE(name);
    EXPECT_EQ(plvtest::RunProgram({tool, "show", "dump", (wizard / "Shows" / name).string()}, Path("dump.txt")), 0);
  }
}

// The styles' media the build ships in the Content folder, each read by a
// tool that is not ours where one exists: the manifest (xmllint) lists only
// files that are there; the backgrounds are movies ffprobe reads; every music
// shortcut leads to a WAV file ffprobe reads; every title program names a
// title page with two fields named by the wizard's labels and a movie; each
// style template holds one action of each type 1 to 6, and its titles' lines
// carry the wizard's labels (strings 12919-12924).
TEST_F(ShowWizardWindow, ShippedStyleMediaIsListedAndReadable) {
  const fs::path bin = fs::path(PLV_BINARY_DIR) / "bin";
  const fs::path content = fs::path(PLV_BINARY_DIR) / "Content";
  const fs::path manifest = bin / "ContentFolders_en_US.xml";
  if (!fs::exists(manifest)) GTEST_SKIP() << "the wizard's files are not built";
  ASSERT_EQ(plvtest::RunProgram({"xmllint", "--noout", "--nonet", manifest.string()}), 0);
  // Every listed file by its folders' names, through Python's XML reader.
  const std::string listed = Path("listed.txt");
  ASSERT_EQ(plvtest::RunProgram({"python3", "-c",
                                 "import sys, xml.etree.ElementTree as E\n"
                                 "def walk(node, path):\n"
                                 "    for child in node:\n"
                                 "        name = path + [child.get('NAME')]\n"
                                 "        if child.tag == 'FILE': print('/'.join(name))\n"
                                 "        else: walk(child, name)\n"
                                 "walk(E.parse(sys.argv[1]).getroot(), [])\n",
                                 manifest.string()},
                                listed),
            0);
  std::vector<std::string> files;
  std::ifstream in(listed);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) files.push_back(line);
  int counts[5] = {};  // opening slates, lower thirds, closing slates, backgrounds, audio
  const char* const kinds[] = {"Graphics/Opening Slates/", "Graphics/Lower Thirds/", "Graphics/Closing Slates/",
                               "Graphics/Backgrounds/", "Audio/Music/"};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::is_regular_file(content / file));
    for (int k = 0; k < 5; ++k) counts[k] += file.rfind(kinds[k], 0) == 0;
    const std::string out = Path("probe.txt");
    if (file.find("Backgrounds/") != std::string::npos) {
      ASSERT_EQ(plvtest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=width,height:format=duration", "-of", "csv=p=0",
                                     (content / file).string()},
                                    out),
                0);
      EXPECT_EQ(plvtest::ReadWholeFile(out).substr(0, 7), "320,240");
    } else if (file.size() > 4 && file.compare(file.size() - 4, 4, ".pgx") == 0) {
      ASSERT_EQ(plvtest::RunProgram({tool, "props", "dump", (content / file).string()}, out), 0);
      const std::string program = plvtest::ReadWholeFile(out);
      const std::string tv = file.find("_tv.") != std::string::npos ? "_tv" : "";
      for (const char* key : {"PGX_TITLE_PATH", "PGX_VIDEO_PATH"}) {
        const size_t at = program.find(std::string(key) + "[0] WCSTRING \"");
        ASSERT_NE(at, std::string::npos) << program;
        std::string stored = program.substr(at + std::strlen(key) + 14);
        stored = stored.substr(0, stored.find('"'));
        std::replace(stored.begin(), stored.end(), '\\', '/');
        ASSERT_FALSE(stored.empty());
        EXPECT_TRUE(fs::is_regular_file(content / stored.substr(1))) << stored;
        if (std::string(key) == "PGX_TITLE_PATH") {
          ASSERT_EQ(plvtest::RunProgram({tool, "title", "doc", "read", (content / stored.substr(1)).string()}, out),
                    0);
          const std::string page = plvtest::ReadWholeFile(out);
          // The fields are named with the wizard's labels of the lines: "Opening Line 1" ...
          const char* const fields[][2] = {{"Opening Line 1", "Opening Line 2"}, {"Your Name", "Your Title"},
                                           {"Closing Line 1", "Closing Line 2"}};
          const int k = file.find("Opening") != std::string::npos ? 0 : file.find("Lower") != std::string::npos ? 1 : 2;
          for (const char* field : fields[k])
            EXPECT_NE(page.find(std::string("field ") + field + " isfield 1"), std::string::npos) << page;
          EXPECT_NE(page.find(tv.empty() ? "page 640 480" : "page 720 480"), std::string::npos) << page;
        } else {
          ASSERT_EQ(plvtest::RunProgram({tool, "qbv", "info", (content / stored.substr(1)).string()}, out), 0);
          EXPECT_NE(plvtest::ReadWholeFile(out).find("frames: 12"), std::string::npos);
        }
      }
    }
  }
  // Two styles, the titles and backgrounds in TV and plain forms, a theme each.
  for (int k = 0; k < 5; ++k) EXPECT_GE(counts[k], k == 4 ? 2 : 4) << kinds[k];

  for (const char* style : {"Studio", "Sunrise"}) {
    SCOPED_TRACE(style);
    int shortcuts = 0;
    for (const auto& entry : fs::directory_iterator(bin / "Wizard/Custom Video" / (std::string("Custom_") + style) /
                                                    "Music")) {
      ASSERT_TRUE(entry.is_symlink());
      const std::string out = Path("probe.txt");
      ASSERT_EQ(plvtest::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of",
                                     "csv=p=0", fs::canonical(entry.path()).string()},
                                    out),
                0);
      EXPECT_EQ(plvtest::ReadWholeFile(out), "pcm_s16le,22050\n");
      ++shortcuts;
    }
    EXPECT_GE(shortcuts, 1);
    const std::string out = Path("template.txt");
    ASSERT_EQ(plvtest::RunProgram({tool, "props", "dump", (bin / "Wizard/Shows" / (std::string("Style_") + style + ".tsh")).string()},
                                  out),
              0);
    const std::string dump = plvtest::ReadWholeFile(out);
    for (int type = 1; type <= 6; ++type)
      EXPECT_NE(dump.find("ACTTYPE[0] INT32 " + std::to_string(type)), std::string::npos) << type;
    int index = 0;
    for (const char* label : {"Opening Line 1", "Opening Line 2", "Your Name", "Your Title", "Closing Line 1",
                              "Closing Line 2"}) {
      EXPECT_NE(dump.find("CGLABEL[" + std::to_string(index++ % 2) + "] WCSTRING \"" + label + "\""),
                std::string::npos)
          << label;
    }
  }
}

// A style show from the shipped files as they are: the build's Wizard and
// Content folders under the program folder, in a project that is not for
// TV, so the plain media is offered where the template holds the TV forms.
// The new show's contents take the chosen media (stored below the Content
// folder) by their actions' types, its animated titles the chosen programs
// and the typed line; the picture of type 2 and the background music of
// type 6 keep the template's.
TEST_F(ShowWizardWindow, StyleShowFromTheShippedMedia) {
  if (!UseShippedFiles()) GTEST_SKIP() << "the wizard's files are not built";
  const fs::path program = Path("program");
  const std::string script = Path("script.txt");
  std::ofstream(script) << "set:Application.InitialWizard%i=0\nset:Application.ContentType%i=0\nclick:12189\n"
                           "click:1001\nclick:1001\ntype:7770=Evening News\nclick:1001\nclick:1001\nclick:12184\nshow\n";
  const int status = plvtest::RunProgram({tool, "ui", "drive", script, "--program", program.string(), "--answer", "7"},
                                         Path("out.txt"), Path("err.txt"));
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  std::string show;
  for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
    if (entry.path().filename() == "Show1.tsh") show = entry.path().string();
  ASSERT_FALSE(show.empty()) << plvtest::ReadWholeFile(Path("out.txt"));
  ASSERT_EQ(plvtest::RunProgram({tool, "show", "dump", show}, Path("dump.txt")), 0);
  const std::string dump = plvtest::ReadWholeFile(Path("dump.txt"));
  for (const char* line : {"content 3 path /Graphics/Backgrounds/Studio/Studio_Loop.mpg",
                           "content 8 path /Audio/Music/Studio_Theme.wav", "Wizard/Images/Studio.png\n"})
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  ASSERT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, Path("props.txt")), 0);
  const std::string props = plvtest::ReadWholeFile(Path("props.txt"));
  for (const char* line : {"PGXPATH[0] WCSTRING \"/Graphics/Opening Slates/Studio/Studio_Open.pgx\"",
                           "PGXPATH[0] WCSTRING \"/Graphics/Lower Thirds/Studio/Studio_Name.pgx\"",
                           "PGXPATH[0] WCSTRING \"/Graphics/Closing Slates/Studio/Studio_End.pgx\"",
                           "CGTEXT[0] WCSTRING \"Evening News\"", "CGTEXT[1] WCSTRING \"Welcome\"",
                           "CGTEXT[0] WCSTRING \"Thank You\""})
    EXPECT_NE(props.find(line), std::string::npos) << line;
}

// The slate page previews the chosen opening slate's title page rendered
// with the lines: on the page's arrival with the stored lines, then with a
// typed line (the preview area changes where the text is, keeps the style's
// blue ground); at the end the working copy of the page holds the line.
TEST_F(ShowWizardWindow, SlatePreviewShowsTheTitleWithTheTypedLine) {
  if (!UseShippedFiles()) GTEST_SKIP() << "the wizard's files are not built";
  int status = -1;
  const std::string before = Path("before.png"), after = Path("after.png");
  Shot(Path("slate.png"), {"click:1001", "click:1001", "shot:" + before, "type:7770=Evening News", "shot:" + after,
                           "cancel"},
       &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  const std::string preview = "320x240+527+322";
  // The style's ground (0x2F5D8C) fills most of the preview, on both shots.
  for (const std::string& shot : {before, after}) {
    const std::string fraction = Path("fraction.txt");
    ASSERT_EQ(plvtest::RunProgram({"convert", shot, "-crop", preview, "+repage", "-fuzz", "6%", "-fill", "white",
                                   "-opaque", "#2F5D8C", "-fill", "black", "+opaque", "white", "-format",
                                   "%[fx:mean]", "info:"},
                                  fraction),
              0);
    EXPECT_GT(std::strtod(plvtest::ReadWholeFile(fraction).c_str(), nullptr), 0.6) << shot;
  }
  // "My Show" became "Evening News": the line's pixels differ, the area below the lines does not.
  EXPECT_GT(Differing(before, preview, after, preview), 500);
  EXPECT_LT(Differing(before, "320x60+527+500", after, "320x60+527+500"), 20);
  std::string copy;
  for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
    if (entry.path().filename() == "Studio_Open_tv.pg" && entry.path().parent_path().filename() == "Temp")
      copy = entry.path().string();
  ASSERT_FALSE(copy.empty());
  ASSERT_EQ(plvtest::RunProgram({tool, "title", "doc", "read", copy, "--items"}, Path("page.txt")), 0);
  std::string text;
  std::ifstream page(Path("page.txt"));
  for (std::string line; std::getline(page, line);) {
    const size_t at = line.find(" code U+");
    if (line.rfind("item ", 0) == 0 && at != std::string::npos)
      text += static_cast<char>(std::strtol(line.c_str() + at + 8, nullptr, 16));
  }
  EXPECT_NE(text.find("Evening News"), std::string::npos) << text;
}

// A slate whose first field lies below its second: line 1 still goes into
// the upper field, line 2 into the lower, as the working copy shows.
TEST_F(ShowWizardWindow, LineOneGoesIntoTheUpperField) {
  MakeStyleMedia();
  const fs::path folder = fs::path(dir) / "program/Content/Graphics/Opening Slates/Studio";
  fs::create_directories(folder / "Elements");
  const std::string page = (folder / "Elements/Studio_Open_tv.pg").string();
  ASSERT_EQ(plvtest::RunProgram({tool, "title", "doc", "new", page, "720", "480", "--layer", "Opening Line 1",
                                 "--size", "60", "--margins", "650,760,100,1300", "--text", "first", "--layer",
                                 "Opening Line 2", "--size", "60", "--margins", "150,260,100,1300", "--text",
                                 "second"},
                                Path("page.txt")),
            0);
  const std::string program = (folder / "Studio_Open_tv.pgx").string();
  fs::remove(program);
  ASSERT_EQ(plvtest::RunProgram({tool, "props", "set", program, "PGX_TITLE_PATH%S",
                                 "\\Graphics\\Opening Slates\\Studio\\Elements\\Studio_Open_tv.pg"}),
            0);
  int status = -1;
  Shot(Path("flip.png"), {"click:1001", "click:1001", "type:7770=Upper", "type:7771=Lower", "cancel"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  std::string copy;
  for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
    if (entry.path().filename() == "Studio_Open_tv.pg" && entry.path().parent_path().filename() == "Temp")
      copy = entry.path().string();
  ASSERT_FALSE(copy.empty());
  ASSERT_EQ(plvtest::RunProgram({tool, "title", "doc", "read", copy, "--items"}, Path("read.txt")), 0);
  // The text of each field by its name: "layer N field NAME isfield 1", then "item N ... code U+XXXX".
  std::map<int, std::string> names, texts;
  std::ifstream read(Path("read.txt"));
  for (std::string line; std::getline(read, line);) {
    int layer = 0;
    if (line.rfind("layer ", 0) == 0) {
      layer = std::atoi(line.c_str() + 6);
      const size_t at = line.find(" field "), end = line.find(" isfield ");
      if (at != std::string::npos && end != std::string::npos) names[layer] = line.substr(at + 7, end - at - 7);
    } else if (line.rfind("item ", 0) == 0) {
      layer = std::atoi(line.c_str() + 5);
      const size_t at = line.find(" code U+");
      if (at != std::string::npos) texts[layer] += static_cast<char>(std::strtol(line.c_str() + at + 8, nullptr, 16));
    }
  }
  std::map<std::string, std::string> byName;
  for (const auto& [layer, name] : names) byName[name] = texts[layer];
  EXPECT_EQ(byName["Opening Line 2"], "Upper") << plvtest::ReadWholeFile(Path("read.txt"));
  EXPECT_EQ(byName["Opening Line 1"], "Lower");
}

// A definition that does not parse: the error box names the file and the
// wizard does not open (the shot says so); no page is built.
TEST_F(ShowWizardWindow, ADefinitionThatDoesNotParseShowsTheErrorAndOpensNothing) {
  const std::string definition = Path("program/Bin/Wizard/ShowWizard.xml");
  std::ofstream(definition, std::ios::trunc) << "<ShowWizard><Show_Page>";
  int status = -1;
  const std::vector<std::string> lines = Shot(Path("bad.png"), {"wizard"}, &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(Has(lines, "message caption=-1 flags=0x10 text=\"Error opening file:\\n" + definition +
                             "\\n\\nWizard cannot continue.\""));
  for (const std::string& l : lines) EXPECT_NE(l.rfind("wizard page", 0), 0u) << l;
  EXPECT_FALSE(fs::exists(Path("bad.png")));
}

// The first page over the backdrop: its size, the backdrop where no item
// is, the chosen kind's preview in the preview area and its description.
TEST_F(ShowWizardWindow, FirstPageShowsBackdropPreviewAndDescription) {
  int status = -1;
  const std::string shot = Path("page0.png");
  const std::vector<std::string> lines = Shot(shot, {"wizard"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  EXPECT_TRUE(Has(lines, "wizard page 0x0"));
  EXPECT_TRUE(Has(lines, "item 256 kind 2 checked 1 enabled 1 \"A show in a style\""));
  EXPECT_TRUE(Has(lines, "item 1002 kind 1 checked 1 enabled 1 \"Show this wizard when the program starts\""));
  EXPECT_TRUE(Has(lines, "item 1001 kind 0 checked 0 enabled 1 \"Next >\""));
  const std::string size = Path("size.txt");
  ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%wx%h", shot}, size), 0);
  EXPECT_EQ(plvtest::ReadWholeFile(size), "900x640");
  // Away from the items the window is the backdrop.
  EXPECT_EQ(Differing(shot, "300x150+20+340", backdrop, "300x150+20+340"), 0);
  EXPECT_EQ(Differing(shot, "40x500+860+120", backdrop, "40x500+860+120"), 0);
  // The preview picture, one flat colour, fills the preview area exactly.
  const std::string flat = Path("flat.png");
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "320x240", "xc:#33aa55", "PNG24:" + flat}), 0);
  EXPECT_EQ(Differing(shot, "320x240+527+322", flat, "320x240+0+0"), 0);
  EXPECT_GT(Differing(shot, "322x242+526+321", flat, "322x242+0+0"), 0);
  // The description's three sections: title band, body, footer band, each drawn over the backdrop.
  EXPECT_GT(Differing(shot, "291x20+547+108", backdrop, "291x20+547+108"), 20);
  EXPECT_GT(Differing(shot, "291x60+547+128", backdrop, "291x60+547+128"), 20);
  EXPECT_GT(Differing(shot, "291x20+547+235", backdrop, "291x20+547+235"), 20);
  EXPECT_EQ(Differing(shot, "291x40+547+190", backdrop, "291x40+547+190"), 0);
}

// Each kind's path through the window and the settings its finish stores.
TEST_F(ShowWizardWindow, FinishStoresTheChoicesOfEachKind) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* result;
    const char* showKey;
    const char* field;
    const char* value;
    const char* built;  // the show made in the projects folder, or ""
  } cases[] = {
      {"blank", {"choose:A blank show", "click:1001"}, "result 1", "4", "SWSHOW", "A blank show", ""},
      {"topic", {"click:257", "click:1001", "choose:Book report", "click:1001"}, "result 1", "1", "SWTOPIC",
       "Book report", "Book_Report1.tsh"},
      {"quandrel", {"click:258", "click:1001", "click:1001"}, "result 1", "3", "SWQUANDREL", "News desk",
       "News_Desk1.tsh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(Path("home"), ec);
    fs::create_directories(Path("home"));
    int status = -1;
    std::vector<std::string> steps = c.steps;
    steps.push_back("setting:ShowWizard.ShowKey");
    const std::vector<std::string> lines = Shot(Path(std::string(c.name) + ".png"), steps, &status);
    ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
    EXPECT_TRUE(Has(lines, c.result));
    EXPECT_TRUE(Has(lines, std::string("setting ShowWizard.ShowKey ") + c.showKey));
    EXPECT_EQ(Stored("SHOWKEY", "INT32"), c.showKey);
    EXPECT_EQ(Stored(c.field, "WCSTRING"), c.value);
    if (*c.built) {
      bool found = false;
      for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
        found = found || entry.path().filename() == c.built;
      EXPECT_TRUE(found) << c.built;
    }
  }
}

// Cancel ends with 2 and stores nothing of the pages' choices; the
// start-up box writes InitialWizard at once, even when cancelled after.
TEST_F(ShowWizardWindow, CancelKeepsTheChoicesAndTheBoxWritesAtOnce) {
  int status = -1;
  const std::vector<std::string> lines =
      Shot(Path("cancel.png"), {"click:258", "click:1000", "click:1002", "wizard", "cancel"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  EXPECT_TRUE(Has(lines, "result 2"));
  EXPECT_TRUE(Has(lines, "item 1002 kind 1 checked 0 enabled 1 \"Show this wizard when the program starts\""));
  EXPECT_EQ(Stored("SWQUANDREL", "WCSTRING"), "");
  EXPECT_EQ(Stored("SWSHOW", "WCSTRING"), "");
  std::string settings;
  for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
    if (entry.path().filename() == "AppSettings3.xml") settings = entry.path().string();
  const std::string value = Path("initial.txt");
  plvtest::RunProgram({"xmllint", "--xpath",
                       "string(//PROPERTY[@NAME=\"APPLICATION\"]//PROPERTY[@NAME=\"INITIALWIZARD\"]/ENTRY/INT32)",
                       settings},
                      value);
  EXPECT_EQ(plvtest::ReadWholeFile(value).substr(0, 1), "0");
}

// Back and Next keep the pages built; a choice reached by focus is checked.
TEST_F(ShowWizardWindow, BackAndNextKeepThePagesChoices) {
  int status = -1;
  const std::vector<std::string> lines = Shot(
      Path("back.png"), {"click:257", "click:1001", "choose:How-to", "click:1000", "click:1001", "wizard"}, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  EXPECT_TRUE(Has(lines, "wizard page 0x4"));
  EXPECT_TRUE(Has(lines, "item 0 kind 2 checked 1 enabled 1 \"How-to\""));
  EXPECT_TRUE(Has(lines, "item 0 kind 2 checked 0 enabled 1 \"Sales pitch\""));
}

// A style show through its three pages in TV mode (the default project
// type): only "_tv" slates and "_ntsc" backgrounds are offered, their
// captions without the marker; a listed background that is missing and music
// shortcuts that dangle or loop are left out. Finish stores the media paths
// below the Content folder and the typed lines, and the show is built.
TEST_F(ShowWizardWindow, StyleShowStoresItsMediaAndLines) {
  MakeStyleMedia();
  int status = -1;
  const std::vector<std::string> lines =
      Shot(Path("style.png"),
           {"click:1001", "click:1001", "wizard", "choose:Studio Bold", "type:7770=Evening News",
            "type:7772=Ada Lovelace", "click:1001", "wizard", "type:7775=Good night", "click:1001"},
           &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  EXPECT_TRUE(Has(lines, "wizard page 0x10000002"));
  EXPECT_TRUE(Has(lines, "item 0 kind 2 checked 1 enabled 1 \"Studio Open\""));
  EXPECT_TRUE(Has(lines, "item 1 kind 2 checked 0 enabled 1 \"Studio Bold\""));
  EXPECT_TRUE(Has(lines, "item 7770 kind 4 checked 0 enabled 1 \"My Show\""));
  EXPECT_TRUE(Has(lines, "wizard page 0x10000003"));
  EXPECT_TRUE(Has(lines, "item 0 kind 2 checked 1 enabled 1 \"Studio Loop\""));
  EXPECT_TRUE(Has(lines, "item 0 kind 2 checked 1 enabled 1 \"Theme\""));
  int slates = 0, music = 0;
  for (const std::string& l : lines) {
    slates += l.find("\"Studio Open") != std::string::npos || l.find("\"Studio Bold") != std::string::npos;
    music += l.find("\"Gone\"") != std::string::npos || l.find("\"Loop\"") != std::string::npos;
  }
  EXPECT_EQ(slates, 2);  // the plain "Studio Open" is not offered in TV mode
  EXPECT_EQ(music, 0);
  EXPECT_TRUE(Has(lines, "result 1"));
  const struct {
    const char* key;
    const char* value;
  } stored[] = {
      {"SHOWKEY", "2"},
      {"SWCUSTOMSTYLE", "Studio"},
      {"SWSTYLENAME", "Studio"},
      {"SWSHOW", "A show in a style"},
      {"SHOWTEMPLATE", "\\Wizard\\Shows\\Style_Studio.tsh"},
      {"OPENSLATE", "/Graphics/Opening Slates/Studio/Studio_Bold_tv.pgx"},
      {"LOWERTHIRD", "/Graphics/Lower Thirds/Studio/Studio_Name_tv.pgx"},
      {"BKGDVIDEO", "/Graphics/Backgrounds/Studio/Studio_Loop_ntsc.qbv"},
      {"INTROAUDIO", "/Audio/Theme.wav"},
      {"CLOSESLATE", "/Graphics/Closing Slates/Studio/Studio_End_tv.pgx"},
  };
  for (const auto& [key, value] : stored) EXPECT_EQ(Stored(key, key == std::string("SHOWKEY") ? "INT32" : "WCSTRING"), value) << key;
  const char* texts[] = {"Evening News", "Welcome", "Ada Lovelace", "Your Title", "Thank You", "Good night"};
  const char* labels[] = {"Opening Line 1", "Opening Line 2", "Your Name", "Your Title", "Closing Line 1",
                          "Closing Line 2"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Stored("CGTEXT", "WCSTRING", i), texts[i]) << i;
    EXPECT_EQ(Stored("CGLABEL", "WCSTRING", i), labels[i]) << i;
  }
  bool built = false;
  for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
    built = built || entry.path().filename() == "Show1.tsh";
  EXPECT_TRUE(built);
}

// The chosen background plays in the preview area and starts again at its
// end: an ffmpeg-made clip, one second red then one second blue, shot every
// 300 ms for 6 s. The shots go red, then blue, then red again; a clip that
// did not loop would stay on its last, blue, frame. (The order, not the
// times, is checked: the machine may be busy.)
TEST_F(ShowWizardWindow, BackgroundLoopsInThePreviewArea) {
  MakeStyleMedia();
  const std::string clip = Path("program/Content/Graphics/Backgrounds/Studio/Studio_Loop_ntsc.qbv");
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-filter_complex",
                                 "color=c=red:s=320x240:r=30:d=1[a];color=c=blue:s=320x240:r=30:d=1[b];"
                                 "[a][b]concat=n=2:v=1:a=0",
                                 "-pix_fmt", "yuv420p", "-c:v", "mpeg2video", "-q:v", "3", "-f", "mpeg", clip}),
            0);
  std::vector<std::string> steps = {"click:1001", "click:1001", "click:1001"};
  constexpr int kShots = 20;
  for (int i = 0; i < kShots; ++i) {
    steps.push_back("wait:300");
    steps.push_back("shot:" + Path("v" + std::to_string(i) + ".png"));
  }
  int status = -1;
  Shot(Path("scene.png"), steps, &status);
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  std::string colours;  // one letter a shot: r red, b blue, - neither
  for (int i = 0; i < kShots; ++i) {
    const std::string out = Path("mean.txt");
    ASSERT_EQ(plvtest::RunProgram({"convert", Path("v" + std::to_string(i) + ".png"), "-crop", "320x240+527+322",
                                   "+repage", "-format", "%[fx:mean.r>0.8?1:0]%[fx:mean.b>0.8?1:0]", "info:"},
                                  out),
              0);
    const std::string m = plvtest::ReadWholeFile(out);
    colours += m == "10" ? 'r' : m == "01" ? 'b' : '-';
  }
  const size_t red = colours.find('r'), blue = colours.find('b', red == std::string::npos ? 0 : red);
  ASSERT_NE(red, std::string::npos) << colours;
  ASSERT_NE(blue, std::string::npos) << colours;
  EXPECT_NE(colours.find('r', blue), std::string::npos) << colours;
}

// The new style show: the template's copy, its actions' contents on the
// chosen media by their stored "ActType" (5 the background, 1 an audio
// content the music), read back after the file page's Save.
TEST_F(ShowWizardWindow, StyleShowContentsTakeTheChosenMediaByActionType) {
  MakeStyleMedia();
  const std::string clip = Path("clip.mpg"), tone = Path("tone.wav"), picture = Path("still.png");
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "color=c=green:s=160x120:d=1", "-c:v", "mpeg2video", "-f", "mpeg", clip}),
            0);
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=300:duration=1", tone}),
            0);
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:red", "PNG24:" + picture}), 0);
  const std::string templ = Path("program/Bin/Wizard/Shows/Style_Studio.tsh");
  fs::remove(templ);
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", templ, clip + "@0", tone + "@1", picture + "@2"},
                                Path("make.txt")),
            0);
  // The picture's type 0 takes nothing from the wizard.
  ASSERT_EQ(plvtest::RunProgram({tool, "props", "set", templ, "Action[0].ActType%i", "5", "Action[1].ActType%i", "1"}),
            0);
  const std::string script = Path("script.txt");
  std::ofstream(script) << "set:Application.InitialWizard%i=0\nclick:12189\nclick:1001\nclick:1001\nclick:1001\n"
                           "click:1001\nclick:12184\nshow\n";
  const int status = plvtest::RunProgram({tool, "ui", "drive", script, "--program", Path("program"), "--answer", "7"},
                                         Path("out.txt"), Path("err.txt"));
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  std::string built;
  for (const auto& entry : fs::recursive_directory_iterator(Path("home")))
    if (entry.path().filename() == "Show1.tsh") built = entry.path().string();
  ASSERT_FALSE(built.empty());
  ASSERT_EQ(plvtest::RunProgram({tool, "show", "dump", built}, Path("dump.txt")), 0);
  const std::string dump = plvtest::ReadWholeFile(Path("dump.txt"));
  EXPECT_NE(dump.find("content 3 path /Graphics/Backgrounds/Studio/Studio_Loop_ntsc.qbv"), std::string::npos) << dump;
  EXPECT_NE(dump.find("content 8 path /Audio/Theme.wav"), std::string::npos) << dump;
  EXPECT_NE(dump.find("path " + picture), std::string::npos) << dump;
}

// A ui drive script opens the wizard from the file page; the steps after
// that run in the wizard until it ends, the next ones in the main window.
TEST_F(ShowWizardWindow, DriveScriptRunsItsStepsInTheWizard) {
  const std::string script = Path("script.txt");
  std::ofstream(script) << "set:Application.InitialWizard%i=0\nclick:12189\nchoose:A Quandrel show\nclick:1001\n"
                           "wizard\nclick:1001\nsetting:ShowWizard.ShowKey\nshow\n";
  const int status = plvtest::RunProgram({tool, "ui", "drive", script, "--program", Path("program"), "--answer", "7"},
                                         Path("out.txt"), Path("err.txt"));
  ASSERT_EQ(status, 0) << plvtest::ReadWholeFile(Path("err.txt"));
  std::vector<std::string> lines;
  std::ifstream in(Path("out.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_TRUE(Has(lines, "wizard page 0x5"));
  EXPECT_TRUE(Has(lines, "item 8000 kind 2 checked 1 enabled 1 \"News desk\""));
  EXPECT_TRUE(Has(lines, "wizard result 1"));
  EXPECT_TRUE(Has(lines, "setting ShowWizard.ShowKey 3"));
  EXPECT_TRUE(Has(lines, "show \"News_Desk1\""));
}

}  // namespace
