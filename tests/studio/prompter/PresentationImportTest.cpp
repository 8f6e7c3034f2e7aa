// plvtool prompter import, run as a user runs it: decks written at test
// time by the Python writer of the minimal ECMA-376 package, the show saved
// and read back by plvtool show dump and the XML form of show save; with
// LibreOffice installed, slide pictures (checked by pngcheck) and the same
// deck saved by LibreOffice as .ppt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/PptxDeck.h"
#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Plvtool() { return (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string(); }

// `command -v` is built into the shell, so it runs through sh; status 0 means the name was found.
bool HaveProgram(const char* name) { return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name}) == 0; }

// The environment variable set for the scope (the programs started in it see it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // had_ tells a variable that was set but empty from one that was not set.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  // Restores the earlier state, which for a variable that did not exist means removing it.
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Each test gets a fresh show file and a temporary folder of its own, and drives plvtool as a
// separate process.
class PresentationImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Slide pictures and work folders go to the test's own temporary folder.
    fs::create_directories(folder_.path() / "tmp");
    // Set before the first plvtool run, because a child process takes its environment when it
    // starts. The folder has to exist by then.
    temp_ = std::make_unique<ScopedEnv>("TMPDIR", (folder_.path() / "tmp").string());
    show_ = (folder_.path() / "show.tsh").string();
    ASSERT_EQ(plvtest::RunProgram({Plvtool(), "show", "new", show_, "--script", "The presenter's script"}), 0);
  }

  std::string Deck(const std::vector<std::string>& slides, const std::string& name = "deck.pptx") {
    return plvtest::MakePptxDeck(folder_.path() / name, slides);
  }

  // The command's lines that concern the import.
  std::vector<std::string> Import(const std::vector<std::string>& extra, int* status = nullptr) {
    std::vector<std::string> argv = {Plvtool(), "prompter", "import"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> lines, out;
    const int s = plvtest::RunProgramLines(argv, (folder_.path() / "import.txt").string(), &lines);
    // Without a status pointer the run has to succeed; a test that expects failure passes one and
    // judges the status itself.
    if (status) *status = s;
    else EXPECT_EQ(s, 0);
    // rfind with position 0 matches only at the start of the line. Other output is dropped, so the
    // last line kept is the summary or the error, which the tests read with back().
    for (const std::string& l : lines)
      if (l.rfind("slide ", 0) == 0 || l.rfind("action ", 0) == 0 || l.rfind("imported ", 0) == 0 ||
          l.rfind("note ", 0) == 0 || l.rfind("import ", 0) == 0)
        out.push_back(l);
    return out;
  }

  // The whole output, unfiltered, of a command that has to succeed.
  std::vector<std::string> Lines(const std::vector<std::string>& argv) {
    std::vector<std::string> lines;
    EXPECT_EQ(plvtest::RunProgramLines(argv, (folder_.path() / "lines.txt").string(), &lines), 0);
    return lines;
  }

  // Declared before temp_, so it is destroyed after it: TMPDIR is restored before the folder goes
  // away.
  plvtest::TempFolder folder_{"ppt-import"};
  std::unique_ptr<ScopedEnv> temp_;
  std::string show_;
};

// The values of one "slide N effect ..." line of the import's output.
struct SlideLine {
  int index;
  std::string effect;
  int code, speed;
  double y;
};

std::vector<SlideLine> SlideLines(const std::vector<std::string>& lines) {
  std::vector<SlideLine> out;
  // The whole line has to match, so "slide 4 no action" yields no entry. The code may be negative,
  // as -123456 is.
  const std::regex pattern(R"(slide (\d+) effect (\w+) code (-?\d+) speed (\d+) y (-?[\d.]+))");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, pattern))
      out.push_back({std::stoi(m[1]), m[2], std::stoi(m[3]), std::stoi(m[4]), std::stod(m[5])});
  }
  return out;
}

// Gives one entry for each slide the import dealt with, whether it became an action or was
// reported as having none. That keeps entry i in step with slide i + 1.
std::vector<std::string> ActionLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind("action ", 0) == 0 || (l.rfind("slide ", 0) == 0 && l.find(" no action") != std::string::npos))
      out.push_back(l);
  return out;
}

// The UTF-16 strings of the XML form's KEYWORDS entries.
std::vector<std::string> SavedKeywords(const std::string& xml16) {
  std::string xml;
  // Takes the low byte of each little-endian pair whose high byte is zero. Characters beyond that
  // range are dropped, and so is a byte order mark FF FE.
  for (size_t i = 0; i + 1 < xml16.size(); i += 2)
    if (xml16[i + 1] == 0) xml.push_back(xml16[i]);
  std::vector<std::string> out;
  const std::regex entry(R"(<PROPERTY NAME="KEYWORDS"><ENTRY RAWDATA="true"><WCSTRING>([0-9A-F ]*)</WCSTRING>)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), entry); it != std::sregex_iterator(); ++it) {
    std::istringstream hex((*it)[1].str());
    std::string text;
    std::vector<int> bytes;
    for (std::string b; hex >> b;) bytes.push_back(std::stoi(b, nullptr, 16));
    // The hex bytes are UTF-16 pairs as well. Zero pairs are skipped, so a terminator does not end
    // up in the text: 48 00 69 00 00 00 gives "Hi".
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (bytes[i] || bytes[i + 1]) text.push_back(static_cast<char>(bytes[i]));
    out.push_back(text);
  }
  return out;
}

TEST_F(PresentationImport, SlidesBecomeSpacedEffectActionsWithKeywordsAndSounds) {
  // The slides cover each way a transition can be given: with and without speed or sound, none at
  // all, and one slide that cannot be read. Two sounds carry folder paths, one with backslashes
  // and one climbing with "..".
  const std::string deck = Deck({"fade/slow@chime.wav:Hello world|Second shape", "none:No transition",
                                 "cut/fast@C:\\Old Machine\\ding.wav:Fast one", "broken:", "dissolve/med:Dis",
                                 "newsflash/fast@../../../etc/x.wav:News", "wheel4/slow:Wheel"});
  const std::string saved = (folder_.path() / "out.tsh").string();
  const std::vector<std::string> lines = Import({show_, deck, "--at", "435,100", "--save", saved});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "imported 7 cancelled 0");

  // Spacing 6 - speed (a slide without a transition, or an unreadable one: 2), in 70 px.
  struct Expect {
    // Slides 2 and 4 fall back to Dissolve with code -123456, which sets them apart from the real
    // dissolve of slide 5, code 1537.
    const char* effect;
    int code, speed;
  };
  const Expect expected[] = {{"Fade", 1793, 1},         {"Dissolve", -123456, 4}, {"Cut", 257, 3},
                             {"Dissolve", -123456, 4},  {"Dissolve", 1537, 2},    {"Newsflash", 3850, 3},
                             {"Wheel4Spokes", 3860, 1}};
  const std::vector<SlideLine> slides = SlideLines(lines);
  ASSERT_EQ(slides.size(), 7u);
  // The first slide sits 35 above the y given with --at: -35 + 100 = 65.
  double y = std::trunc(0 - 35.0) + 100;
  for (size_t i = 0; i < slides.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slides[i].effect, expected[i].effect);
    EXPECT_EQ(slides[i].code, expected[i].code);
    EXPECT_EQ(slides[i].speed, expected[i].speed);
    EXPECT_DOUBLE_EQ(slides[i].y, y);
    // A slower transition has a lower speed number and so a wider gap: speed 1 moves on by 5 * 70
    // = 350, from 65 to 415, and speed 4 by 2 * 70 = 140, to 555.
    y += (6 - expected[i].speed) * 70;
  }

  // Keywords of the text shapes, each followed by a space; sounds by file name only.
  const std::vector<std::string> actions = ActionLines(lines);
  ASSERT_EQ(actions.size(), 7u);
  // Sounds are looked up in the program's own audio folder. The folders named in the deck are cut
  // off with either kind of slash, so "../../../etc/x.wav" becomes x.wav in here.
  const std::string audio = (fs::path(PLV_BINARY_DIR) / "bin" / "Audio" / "PowerPoint").string() + "/";
  const std::vector<std::string> begins = {
      "action 1 keywords \"Hello world Second shape \" sound \"" + audio + "chime.wav\"",
      "action 2 keywords \"No transition \" sound none",
      "action 3 keywords \"Fast one \" sound \"" + audio + "ding.wav\"",
      "slide 4 no action",
      "action 5 keywords \"Dis \" sound none",
      "action 6 keywords \"News \" sound \"" + audio + "x.wav\"",
      "action 7 keywords \"Wheel \" sound none",
  };
  // Only the start is compared, because the picture part that follows depends on whether
  // LibreOffice is installed.
  for (size_t i = 0; i < begins.size(); ++i) EXPECT_EQ(actions[i].rfind(begins[i], 0), 0u) << actions[i];

  // The saved show: one action per readable slide at its script y, with its
  // effect file and keywords.
  std::vector<double> offsets;
  const std::regex action(R"(action \d+ offset (-?[\d.]+) .*)");
  for (const std::string& l : Lines({Plvtool(), "show", "dump", saved})) {
    std::smatch m;
    if (std::regex_match(l, m, action)) offsets.push_back(std::stod(m[1]));
  }
  // The running sum of the gaps without 765, the place of slide 4. The unreadable slide gets no
  // action but still takes up its 140, so slide 5 stands at 905.
  const std::vector<double> expectedOffsets = {65, 415, 555, 905, 1185, 1395};
  EXPECT_EQ(offsets, expectedOffsets);
  const fs::path xml = folder_.path() / "out.xml";
  ASSERT_EQ(plvtest::RunProgram({Plvtool(), "show", "save", saved, xml.string()}), 0);
  const std::string form = plvtest::ReadWholeFile(xml);
  std::string narrow;
  // The XML is UTF-16, so it is narrowed to one byte a character before plain strings are searched
  // in it.
  for (size_t i = 0; i + 1 < form.size(); i += 2)
    if (form[i + 1] == 0) narrow.push_back(form[i]);
  for (const char* effect : {"Fade", "Dissolve", "Cut", "Newsflash", "Wheel4Spokes"})
    EXPECT_NE(narrow.find(std::string("PowerPoint\\") + effect + ".tfx"), std::string::npos) << effect;
  std::vector<std::string> keywords;
  // Entries without text are left out, since only the six keyword strings are of interest; the
  // search below ignores their order.
  for (const std::string& k : SavedKeywords(form))
    if (!k.empty()) keywords.push_back(k);
  for (const char* k : {"Hello world Second shape ", "No transition ", "Fast one ", "Dis ", "News ", "Wheel "})
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), k), keywords.end()) << k;
}

// Cancelling keeps what was imported so far. Import is called without a status pointer, so a
// cancelled run must still exit with 0, and the show must still be saved.
TEST_F(PresentationImport, CancelAfterThirdSlideKeepsThreeActions) {
  const std::string deck = Deck({"fade:One", "cut:Two", "dissolve:Three", "newsflash:Four", "wheel4:Five"});
  const std::string saved = (folder_.path() / "cancelled.tsh").string();
  const fs::path shot = folder_.path() / "progress.png";
  const std::vector<std::string> lines =
      Import({show_, deck, "--at", "435,0", "--cancel-after", "3", "--save", saved, "--progress-shot", shot.string()});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "imported 3 cancelled 1");
  EXPECT_EQ(ActionLines(lines).size(), 3u);
  int actions = 0;
  // The comparison adds 1 for a line that starts with "action " and 0 for any other.
  for (const std::string& l : Lines({Plvtool(), "show", "dump", saved})) actions += l.rfind("action ", 0) == 0;
  EXPECT_EQ(actions, 3);
  // The progress dialog as drawn during the import.
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", shot.string()}), 0);
}

TEST_F(PresentationImport, UnreadableDecksImportNothing) {
  const fs::path text = folder_.path() / "notes.pptx";
  { std::ofstream(text) << "not a presentation"; }
  int status = 0;
  // The status is passed in because this run is meant to fail.
  const std::vector<std::string> lines = Import({show_, text.string(), "--at", "435,0"}, &status);
  EXPECT_NE(status, 0);
  ASSERT_FALSE(lines.empty());
  // 0x80004005 is E_FAIL.
  EXPECT_EQ(lines.back(), "import error 0x80004005");
  EXPECT_TRUE(SlideLines(lines).empty());
}

TEST_F(PresentationImport, FailingLibreOfficeFailsLegacyDecksAndLeavesNoFolder) {
  // A converter that fails: the .ppt is not imported, a .pptx still is
  // (without pictures, said once), and no work folder stays behind.
  const fs::path bin = folder_.path() / "bin";
  const fs::path tmp = folder_.path() / "tmp";
  fs::create_directories(bin);
  for (const char* tool : {"soffice", "pdftoppm"}) {
    // The stream is a temporary, closed at the end of the statement, so the script is complete
    // before anything runs it.
    std::ofstream(bin / tool) << "#!/bin/sh\nexit 3\n";
    // Without the execute permission the search through PATH would pass over the script and could
    // reach a real tool.
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  const std::string pptx = Deck({"fade:One", "cut:Two"});
  const fs::path ppt = folder_.path() / "old.ppt";
  // Both names hold the same bytes. The .ppt fails while the .pptx imports, so the importer has to
  // choose the way by the file name.
  fs::copy_file(pptx, ppt);
  // The scripts' folder comes first so that they are found before installed tools; the old PATH
  // stays behind it because the scripts and the test still need sh.
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  int status = 0;
  const std::vector<std::string> legacy = Import({show_, ppt.string(), "--at", "435,0"}, &status);
  EXPECT_NE(status, 0);
  ASSERT_FALSE(legacy.empty());
  EXPECT_EQ(legacy.back(), "import error 0x80004005");
  EXPECT_TRUE(ActionLines(legacy).empty());
  const std::vector<std::string> modern = Import({show_, pptx, "--at", "435,0"});
  // Two slides go without a picture, yet the note has to appear once for the deck, not once a
  // slide.
  EXPECT_EQ(std::count(modern.begin(), modern.end(), "note slides get no picture without LibreOffice"), 1);
  EXPECT_EQ(ActionLines(modern).size(), 2u);
  for (const std::string& l : ActionLines(modern)) EXPECT_NE(l.find("picture none"), std::string::npos) << l;
  // SetUp made this folder the TMPDIR of the runs, so a work folder left by either import would be
  // found here.
  for (const auto& entry : fs::directory_iterator(tmp))
    EXPECT_NE(entry.path().filename().string().rfind("plovora-office-", 0), 0u) << entry.path();
}

TEST_F(PresentationImport, SlidePicturesAndLegacyDecksThroughLibreOffice) {
  // Both programs are needed: soffice alone does not give the slide pictures.
  if (!HaveProgram("soffice") || !HaveProgram("pdftoppm")) GTEST_SKIP() << "LibreOffice is not installed";
  // Transitions LibreOffice keeps through its own format (it drops a plain cut).
  const std::vector<std::string> specs = {"fade/slow:Hello world", "none:No transition", "dissolve/med:Dis",
                                          "newsflash/fast:News", "wheel4/slow:Wheel"};
  const std::string pptx = Deck(specs);
  const std::vector<std::string> direct = Import({show_, pptx, "--at", "435,0"});
  const fs::path pptFolder = folder_.path() / "ppt";
  // A profile of its own keeps the conversion apart from the user's settings and from a
  // LibreOffice already running.
  ASSERT_EQ(plvtest::RunProgram({"soffice", "-env:UserInstallation=file://" + (folder_.path() / "profile").string(),
                                 "--headless", "--convert-to", "ppt", "--outdir", pptFolder.string(), pptx}),
            0);
  const std::vector<std::string> legacy = Import({show_, (pptFolder / "deck.ppt").string(), "--at", "435,0"});

  // Every slide gets its page as a picture; none is left without.
  const std::regex picture(R"re(action \d+ keywords ".*" sound .* picture "(.*)")re");
  // Both decks have to pass the same checks, so a loss of pictures on the way through .ppt would
  // show.
  for (const auto* run : {&direct, &legacy}) {
    int pictures = 0;
    for (const std::string& l : ActionLines(*run)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, picture)) << l;
      EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", m[1].str()}), 0) << m[1];
      // Removed once checked; the comparison at the end works on the printed lines alone.
      fs::remove(m[1].str());
      ++pictures;
    }
    EXPECT_EQ(pictures, 5);
    // A note would mean that the import had to do without something, such as the pictures.
    for (const std::string& l : *run) EXPECT_EQ(l.rfind("note ", 0), std::string::npos) << l;
  }
  // The .ppt imports alike: the same effects, spacing and keywords.
  std::vector<std::string> a, b;
  // Picture paths differ from run to run, so that part is cut out of the lines before they are
  // compared.
  for (const std::string& l : direct) a.push_back(std::regex_replace(l, std::regex(R"( picture ".*")"), ""));
  for (const std::string& l : legacy) b.push_back(std::regex_replace(l, std::regex(R"( picture ".*")"), ""));
  // Whole lines are compared in order, so y, speed, code, sound and the closing count have to
  // agree too.
  EXPECT_EQ(a, b);
}

}  // namespace
