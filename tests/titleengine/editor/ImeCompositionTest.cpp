// Input-method composition through commands 27-29: each update replaces the
// last composition at its remembered place, marks clauses for the underline
// runs and names the composed character; an empty update takes the old one
// away; short or unterminated records do nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "titleengine/document/CGFontCache.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

class ImeComposition : public ::testing::Test {
 protected:
  void SetUp() override {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    editor_ = std::make_unique<CGEditor>(0, 640, 480, 640.0 / 480, 1.0, 1.0);
    editor_->traceContext = &trace_;
    editor_->traceDone = [](void* context, int32_t code, int32_t r, int32_t f, int32_t) {
      *static_cast<std::string*>(context) += std::to_string(code) + ":" + std::to_string(r) + std::to_string(f) + " ";
    };
  }
  void TearDown() override {
    editor_.reset();
    PageRenderCache()->Flush();
    FontCache()->Clear();
    Tables_Free();
  }
  void Type(const std::u16string& text) {
    for (char16_t c : text) {
      int32_t v = c;
      editor_->PostCommand(0, &v, 0, 4, 0);
    }
  }
  // The composition record: text, one attribute byte a unit, cursor, attributes flag.
  void Update(const std::u16string& text, const std::vector<uint8_t>& attributes, int32_t cursor, int32_t size = 1548) {
    std::vector<uint8_t> r(1548, 0);
    std::memcpy(r.data(), text.data(), text.size() * 2);
    std::memcpy(r.data() + 1024, attributes.data(), attributes.size());
    std::memcpy(r.data() + 1540, &cursor, 4);
    const int32_t has = attributes.empty() ? 0 : 1;
    std::memcpy(r.data() + 1544, &has, 4);
    editor_->PostCommand(28, r.data(), 0, size, 0);
  }
  std::u16string Text() {
    std::u16string t;
    for (auto* c = editor_->Layer(1)->lists[0].First()->item->chars.First(); c; c = c->next)
      t.push_back(static_cast<char16_t>(c->item->code));
    return t;
  }
  std::vector<int32_t> Clauses() {
    std::vector<int32_t> v;
    for (auto* c = editor_->Layer(1)->lists[0].First()->item->chars.First(); c; c = c->next)
      v.push_back(c->item->imeClause);
    return v;
  }
  int32_t Offset() { return editor_->CurrentLayer()->offset[0]; }
  std::unique_ptr<CGEditor> editor_;
  std::string trace_;
};

TEST_F(ImeComposition, UpdatesReplaceTheCompositionInPlace) {
  Type(u"ab");
  editor_->PostCommand(8, nullptr, 0, 0, 0);  // between a and b
  editor_->PostCommand(27, nullptr, 0, 0, 0);
  Update(u"xy", {0, 1}, 1);
  EXPECT_EQ(Text(), u"axyb");
  EXPECT_EQ(Clauses(), (std::vector<int32_t>{0, 1, 2, 0}));
  EXPECT_EQ(Offset(), 2);
  // Underline runs: one a clause, in the composed characters' order.
  ASSERT_EQ(editor_->MarkedRuns().size(), 2u);
  EXPECT_EQ(editor_->MarkedRuns()[0].attribute, 0);
  EXPECT_EQ(editor_->MarkedRuns()[1].attribute, 1);
  EXPECT_LT(editor_->MarkedRuns()[0].x0, editor_->MarkedRuns()[1].x0);
  int32_t x = 0, y = 0;
  editor_->GetImeWindowPos(&x, &y, 100, 30);
  EXPECT_GE(x, 20);
  EXPECT_GT(y, 0);
  // A longer one replaces it; without attributes the marks go.
  Update(u"\u65E5\u672C\u8A9E", {}, 3);
  EXPECT_EQ(Text(), u"a\u65E5\u672C\u8A9Eb");
  EXPECT_EQ(Clauses(), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(editor_->MarkedRuns().empty());
  // An empty update takes it away and the page is drawn again.
  trace_.clear();
  Update(u"", {}, 0);
  EXPECT_EQ(Text(), u"ab");
  EXPECT_EQ(trace_, "28:11 ");
  Update(u"z", {}, 0);
  editor_->PostCommand(29, nullptr, 0, 0, 0);
  EXPECT_EQ(Text(), u"azb");
  EXPECT_EQ(Offset(), 2);
  EXPECT_EQ(editor_->ImeLength(), 0);
  // Every composed character typed is a step of its own to undo.
  editor_->PostCommand(53, nullptr, 0, 0, 0);
  EXPECT_EQ(Text(), u"ab");
  editor_->GetImeWindowPos(&x, &y, 100, 30);
  EXPECT_EQ(x, 0);
}

TEST_F(ImeComposition, ShortOrUnterminatedRecordsDoNothing) {
  Type(u"ab");
  editor_->PostCommand(27, nullptr, 0, 0, 0);
  Update(u"x", {}, 1, 1547);
  EXPECT_EQ(Text(), u"ab");
  std::vector<uint8_t> r(1548, 'A');  // no NUL among the 512 text units
  editor_->PostCommand(28, r.data(), 0, 1548, 0);
  EXPECT_EQ(Text(), u"ab");
  // An update with nothing before and nothing new changes nothing and draws nothing.
  trace_.clear();
  Update(u"", {}, 0);
  EXPECT_EQ(trace_, "28:00 ");
}

}  // namespace
