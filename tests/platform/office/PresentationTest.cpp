// The .pptx reader over decks written at test time by a Python writer of the
// minimal ECMA-376 package: slide order, transitions, sounds, shape texts,
// and the bounds that keep outside data in check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../common/PptxDeck.h"
#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"
#include "platform/office/Presentation.h"

namespace {

namespace fs = std::filesystem;
using namespace plvoffice;

class PptxReader : public ::testing::Test {
 protected:
  std::string Deck(const std::vector<std::string>& slides, const std::string& name = "deck.pptx") {
    return plvtest::MakePptxDeck(folder_.path() / name, slides);
  }
  plvtest::TempFolder folder_{"pptx-reader"};
};

TEST_F(PptxReader, SlidesInListOrderWithTransitionsSoundsAndTexts) {
  struct Expect {
    const char* spec;
    bool present;
    int32_t speed, code;
    std::u16string sound;
    std::vector<std::u16string> texts;
  };
  const std::vector<Expect> cases = {
      {"fade/slow@chime.wav:Hello world|Second shape", true, 1, 1793, u"chime.wav", {u"Hello world", u"Second shape"}},
      {"cut/fast:Fast", true, 3, 257, u"", {u"Fast"}},
      {"dissolve/med:Dis", true, 2, 1537, u"", {u"Dis"}},
      {"newsflash:News", true, 3, 3850, u"", {u"News"}},  // no speed: fast
      {"wheel4/slow:Wheel", true, 1, 3860, u"", {u"Wheel"}},
      {"push-u/med:Push", true, 2, 3855, u"", {u"Push"}},
      {"none:Plain\\nTwo paragraphs", false, 0, 0, u"", {u"Plain\rTwo paragraphs"}},
      {"fade@C:\\Old\\ding.wav:Drive", true, 3, 1793, u"C:\\Old\\ding.wav", {u"Drive"}},
  };
  std::vector<std::string> specs;
  for (const Expect& e : cases) specs.push_back(e.spec);
  Presentation deck;
  ASSERT_EQ(ReadPptx(Deck(specs), &deck), S_OK);
  ASSERT_EQ(deck.slides.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].spec);
    const Slide& s = deck.slides[i];
    EXPECT_TRUE(s.readable);
    EXPECT_EQ(s.transition.present, cases[i].present);
    if (cases[i].present) {
      EXPECT_EQ(s.transition.speed, cases[i].speed);
      EXPECT_EQ(s.transition.entryEffect, cases[i].code);
    }
    EXPECT_EQ(s.transition.soundName, cases[i].sound);
    std::vector<std::u16string> texts;
    for (const SlideShape& shape : s.shapes)
      if (shape.hasTextFrame) texts.push_back(shape.text);
    EXPECT_EQ(texts, cases[i].texts);
    // The picture shape is a shape without a text frame.
    EXPECT_EQ(s.shapes.size(), cases[i].texts.size() + 1);
  }
}

TEST_F(PptxReader, DamagedSlidesAreMarkedAndTheOthersStillRead) {
  // Not XML, a thousandfold inflation, and a relationship leaving the package.
  Presentation deck;
  ASSERT_EQ(ReadPptx(Deck({"fade:One", "broken:", "bomb:Bomb", "outside:Out", "cut:Last"}), &deck), S_OK);
  ASSERT_EQ(deck.slides.size(), 5u);
  const bool readable[] = {true, false, false, false, true};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(deck.slides[i].readable, readable[i]) << i;
  EXPECT_EQ(deck.slides[4].shapes.front().text, u"Last");
}

TEST_F(PptxReader, PackageBoundsAndNonPackages) {
  const std::string path = Deck({"fade:One", "cut:Two", "dissolve:Three"});
  Presentation deck;
  PackageLimits few;
  few.maxEntries = 4;  // the deck has eight entries
  EXPECT_EQ(ReadPptx(path, &deck, few), E_FAIL);
  PackageLimits small;
  small.maxTotalBytes = 3000;  // room for the package parts, not for every slide
  ASSERT_EQ(ReadPptx(path, &deck, small), S_OK);
  ASSERT_EQ(deck.slides.size(), 3u);
  EXPECT_FALSE(deck.slides[2].readable);

  EXPECT_EQ(ReadPptx((folder_.path() / "missing.pptx").string(), &deck), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  const fs::path text = folder_.path() / "text.pptx";
  std::ofstream(text) << "not a zip";
  EXPECT_EQ(ReadPptx(text.string(), &deck), E_FAIL);
  EXPECT_TRUE(deck.slides.empty());
}

TEST(PptxParts, RelationshipTargetsStayInsideThePackage) {
  struct Case {
    const char* source;
    const char16_t* target;
    const char* resolved;
  };
  const Case cases[] = {
      {"ppt/slides/slide1.xml", u"../media/a.wav", "ppt/media/a.wav"},
      {"ppt/presentation.xml", u"slides/slide2.xml", "ppt/slides/slide2.xml"},
      {"", u"ppt/presentation.xml", "ppt/presentation.xml"},
      {"ppt/slides/slide1.xml", u"/ppt/slides/./slide3.xml", "ppt/slides/slide3.xml"},
      {"ppt/presentation.xml", u"../../etc/passwd", ""},
      {"ppt/slides/slide1.xml", u"C:\\media\\a.wav", ""},
      {"ppt/slides/slide1.xml", u"http://example.invalid/a", ""},
      {"ppt/slides/slide1.xml", u"..\\..\\a", ""},
      {"ppt/presentation.xml", u"..", ""},
      {"ppt/../../slides/slide1.xml", u"slide2.xml", ""},  // a source part that climbs
      {"ppt/slides/../slides/slide1.xml", u"../media/a.wav", "ppt/media/a.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePartName(c.source, c.target), c.resolved) << c.source;
}

TEST(PptxTransitions, ElementsMapToEntryEffectCodes) {
  // Our element table, pinned.
  struct Case {
    const char* element;
    int32_t code;
  };
  const Case cases[] = {
      {"<cut/>", 257},           {"<cut thruBlk=\"1\"/>", 258},   {"<random/>", 513},
      {"<blinds/>", 769},        {"<blinds dir=\"vert\"/>", 770}, {"<checker dir=\"vert\"/>", 1026},
      {"<dissolve/>", 1537},     {"<fade/>", 1793},               {"<fade thruBlk=\"1\"/>", 1793},
      {"<cover/>", 1281},        {"<cover dir=\"rd\"/>", 1288},   {"<pull dir=\"u\"/>", 2050},
      {"<randomBar dir=\"vert\"/>", 2306}, {"<strips dir=\"rd\"/>", 2564}, {"<wipe dir=\"d\"/>", 2820},
      {"<zoom dir=\"in\"/>", 3345}, {"<zoom/>", 3347},            {"<split orient=\"vert\" dir=\"in\"/>", 3588},
      {"<circle/>", 3845},       {"<diamond/>", 3846},            {"<comb dir=\"vert\"/>", 3848},
      {"<newsflash/>", 3850},    {"<plus/>", 3851},               {"<push/>", 3853},
      {"<push dir=\"d\"/>", 3852}, {"<push dir=\"u\"/>", 3855},   {"<wedge/>", 3856},
      {"<wheel spokes=\"1\"/>", 3857}, {"<wheel/>", 3860},        {"<wheel spokes=\"8\"/>", 3861},
      {"<wheel spokes=\"5\"/>", 1537}, {"<vortex/>", 1537},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    const std::string xml = c.element;
    ASSERT_EQ(doc.LoadBytes(xml.data(), xml.size()), S_OK) << c.element;
    EXPECT_EQ(EntryEffectOfElement(doc.Root()), c.code) << c.element;
  }
  EXPECT_EQ(EntryEffectOfElement(nullptr), 0);  // a transition without an effect
}

}  // namespace
