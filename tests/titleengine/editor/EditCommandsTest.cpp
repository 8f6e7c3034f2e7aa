// plvtool title edit: every change through posted commands, checked by the
// probes' text and, where pictures come out, against title compose through
// ImageMagick.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/titleengine/editor/ComposeTool.h"

namespace {

struct Case {
  const char* steps;
  const char* expected;
};

class TitleEditTest : public composetest::ComposeTest {
 protected:
  std::string Edit(const std::string& args, int* status = nullptr) {
    const std::string cmd = "cd '" + dir_.string() + "' && LC_ALL=de_DE.UTF-8 '" + tool_.string() + "' title edit " +
                            args + " > edit.txt 2> editerr.txt";
    const int s = std::system(cmd.c_str());
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return Get("edit.txt");
  }
};

TEST_F(TitleEditTest, StepsGiveTheProbedPage) {
  const Case cases[] = {
      // Backspace deletes the character before the cursor (kind 9).
      {"type:ab key:backspace type:c text cursor history",
       "layer 1 visible 1\npara 1 0 \"ac\"\ncursor layer 1 list 0 para 0 offset 2\n"
       "history position 4 total 4\nrecord 0 kind 0\nrecord 1 kind 0\nrecord 2 kind 9\nrecord 3 kind 0\n"},
      // Backspace at the text's start and delete at its end change nothing and record nothing.
      {"key:backspace key:delete type:x key:home key:backspace key:end key:delete history",
       "history position 3 total 3\nrecord 0 kind 0\nrecord 1 kind 16\nrecord 2 kind 16\n"},
      // Control codes other than tab do nothing and ask for no relayout; unused codes do nothing.
      {"--trace cmd:0:i:7 cmd:14 cmd:0:i:9 text",
       "command 0\ndone 0 relayout 0 render 0 scroll 1\ncommand 14\ndone 14 relayout 0 render 0 scroll 1\n"
       "command 0\ndone 0 relayout 1 render 1 scroll 1\nlayer 1 visible 1\npara 1 0 \"\\t\"\n"},
      // Extending back and forth again toggles the selection off.
      {"type:abc key:left+shift key:left+shift key:left+shift key:right+shift key:right+shift key:right+shift "
       "selected",
       "selected 0\n"},
      {"type:abc key:left+shift key:left+shift selected", "selected 2\nrun 0 1 2\n"},
      // Typing over a selection: a layer snapshot, then the character.
      {"type:abc select-all type:Z history text undo text undo text redo redo text",
       "history position 6 total 6\nrecord 0 kind 0\nrecord 1 kind 0\nrecord 2 kind 0\nrecord 3 kind 16\n"
       "record 4 kind 7\nrecord 5 kind 0\nlayer 1 visible 1\npara 1 0 \"Z\"\nlayer 1 visible 1\npara 1 0 \"\"\n"
       "layer 1 visible 1\npara 1 0 \"abc\"\nlayer 1 visible 1\npara 1 0 \"Z\"\n"},
      // Backspace at a paragraph's start joins it; its undo splits it again.
      {"type:ab key:enter type:cd key:home key:backspace text undo text",
       "layer 1 visible 1\npara 1 0 \"abcd\"\nlayer 1 visible 1\npara 1 0 \"ab\"\npara 1 1 \"cd\"\n"},
      // The undo of an added object removes it; redo adds it again.
      {"box:50,40,100,100 text undo text redo text history",
       "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 140\nlayer 1 visible 1\npara 1 0 \"\"\n"
       "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 140\nhistory position 1 total 1\n"
       "record 0 kind 1\n"},
      // The eleventh push is ignored and so is its pop.
      {"type:a cmd:68 cmd:68 cmd:68 cmd:68 cmd:68 cmd:68 cmd:68 cmd:68 cmd:68 cmd:68 cmd:68 key:home cmd:69 cursor",
       "cursor layer 1 list 0 para 0 offset 0\n"},
      {"type:ab cmd:68 key:home cmd:69 cursor", "cursor layer 1 list 0 para 0 offset 2\n"},
      // A new layer takes the current index.
      {"type:ab layer-new type:L text cursor undo text",
       "layer 1 visible 1\npara 1 0 \"L\"\nlayer 2 visible 1\npara 2 0 \"ab\"\n"
       "cursor layer 1 list 0 para 0 offset 1\nlayer 1 visible 1\npara 1 0 \"\"\nlayer 2 visible 1\npara 2 0 \"ab\"\n"},
      // Undo acts in the record's own layer wherever inserted layers moved it; a record whose
      // layer was deleted does nothing.
      {"type:ab key:left layer-new cursor undo cursor",
       "cursor layer 1 list 0 para 0 offset 0\ncursor layer 2 list 0 para 0 offset 2\n"},
      {"type:a layer-new type:b key:left cmd:47 cursor undo cursor",
       "cursor layer 1 list 0 para 0 offset 0\ncursor layer 1 list 0 para 0 offset 0\n"},
      // Deleting a layer needs more than two.
      {"type:ab cmd:47 text", "layer 1 visible 1\npara 1 0 \"ab\"\n"},
      // Spacing of the selection with undo; escapes in typed text.
      {"'type:a\\u00e9' select-all spacing:4 chars undo chars",
       "char 1 0 0 0 code 97 style 2 priority 64 spacing 4.000000 selected 1\n"
       "char 1 0 0 1 code 233 style 2 priority 64 spacing 4.000000 selected 1\n"
       "char 1 0 0 0 code 97 style 9 priority 64 spacing 0.000000 selected 1\n"
       "char 1 0 0 1 code 233 style 9 priority 64 spacing 0.000000 selected 1\n"},
      // Undo past the start and redo past the end do nothing.
      {"undo redo type:q undo undo redo redo text history",
       "layer 1 visible 1\npara 1 0 \"q\"\nhistory position 1 total 1\nrecord 0 kind 0\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(Edit(c.steps, &status), c.expected) << c.steps;
    EXPECT_EQ(status, 0) << c.steps << Get("editerr.txt");
  }
  int status = 0;
  Edit("type:a bogus", &status);
  EXPECT_EQ(status, 1);
  Edit("'type:\\q'", &status);
  EXPECT_EQ(status, 1);
}

TEST_F(TitleEditTest, ClipboardCommandsCopyCutAndPaste) {
  const Case cases[] = {
      // Nothing put yet, and copy without a selection puts nothing.
      {"type:ab clip copy clip", "clip none\nclip none\n"},
      // A selection inside layer 1's paragraph, layer 2 holding another: one CR LF follows.
      {"type:xy layer-new type:abc key:left+shift key:left+shift copy clip", "clip \"bc\\u000D\\n\"\n"},
      // Text beyond ASCII and a surrogate pair come back whole.
      {"'type:\\u00e9\\u4e2d\\ud83d\\ude00' select-all copy clip key:end paste text",
       "clip \"\\u00E9\\u4E2D\\uD83D\\uDE00\"\nlayer 1 visible 1\n"
       "para 1 0 \"\\u00E9\\u4E2D\\uD83D\\uDE00\\u00E9\\u4E2D\\uD83D\\uDE00\"\n"},
      // CR LF splits once, a tab is a space, a bar stays text on a one-page project.
      {"'clip-set:a\\u000d\\nb\\tc|\\nd' paste text cursor",
       "layer 1 visible 1\npara 1 0 \"a\"\npara 1 1 \"b c|\"\npara 1 2 \"d\"\n"
       "cursor layer 1 list 0 para 2 offset 1\n"},
      // On a crawl page the break is a space.
      {"--type crawl 'clip-set:a\\nb' paste text", "layer 1 visible 1\npara 1 0 \"a b\"\n"},
      // Paste is one step to undo; redo puts it back.
      {"type:x clip-set:yz paste history undo text redo text",
       "history position 2 total 2\nrecord 0 kind 0\nrecord 1 kind 7\nlayer 1 visible 1\npara 1 0 \"x\"\n"
       "layer 1 visible 1\npara 1 0 \"xyz\"\n"},
      // Cut copies, then deletes in one undo step.
      {"type:ab key:enter type:cd select-all cut clip text history undo text",
       "clip \"ab\\u000D\\ncd\"\nlayer 1 visible 1\npara 1 0 \"\"\nhistory position 7 total 7\n"
       "record 0 kind 0\nrecord 1 kind 0\nrecord 2 kind 10\nrecord 3 kind 0\nrecord 4 kind 0\nrecord 5 kind 16\n"
       "record 6 kind 7\nlayer 1 visible 1\npara 1 0 \"ab\"\npara 1 1 \"cd\"\n"},
      // Paste and cut ask for the whole view.
      {"--trace clip-set:q paste", "command 81\ndone 81 relayout 1 render 3 scroll 1\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(Edit(c.steps, &status), c.expected) << c.steps;
    EXPECT_EQ(status, 0) << c.steps << Get("editerr.txt");
  }
}

TEST_F(TitleEditTest, SamplesPrioritiesLayersAndViewCommands) {
  const Case cases[] = {
      // A sample character takes a 36-unit style of its own and records nothing; control codes do nothing.
      {"type:a cmd:1:i:66 cmd:1:i:7 chars history",
       "char 1 0 0 0 code 97 style 2 priority 64 spacing 0.000000 selected 0\n"
       "char 1 0 0 1 code 66 style 11 priority 64 spacing 0.000000 selected 0\n"
       "history position 1 total 1\nrecord 0 kind 0\n"},
      // A sample object lies at the back without undo.
      {"cmd:2:i:1 text history", "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 0\n"
                                 "history position 0 total 0\n"},
      // Lower and raise by one; shifts jump to the nearest unselected priority (one past
      // the selection when there is none that side); 0 stays 0.
      {"box:50,40,100,100 cmd:41 text cmd:42 cmd:42 text",
       "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 139\n"
       "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 141\n"},
      {"cmd:2:i:1 box:50,40,100,100 cmd:43 text cmd:41 text cmd:44 text",
       "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 0\nobject 1 2 0 kind 1 priority 0\n"
       "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 0\nobject 1 2 0 kind 1 priority 0\n"
       "layer 1 visible 1\npara 1 0 \"\"\nobject 1 1 0 kind 1 priority 0\nobject 1 2 0 kind 1 priority 1\n"},
      {"--trace cmd:41", "command 41\ndone 41 relayout 1 render 3 scroll 1\n"},
      // Layers move forward and back with the cursor; never below layer 1.
      {"type:a layer-new type:b cmd:89 text cursor cmd:88 cmd:88 text cursor",
       "layer 1 visible 1\npara 1 0 \"a\"\nlayer 2 visible 1\npara 2 0 \"b\"\n"
       "cursor layer 2 list 0 para 0 offset 1\n"
       "layer 1 visible 1\npara 1 0 \"b\"\nlayer 2 visible 1\npara 2 0 \"a\"\n"
       "cursor layer 1 list 0 para 0 offset 1\n"},
      // Scrolling scrolls itself: no scroll check; the default style goes to the selection as an attribute change.
      {"--trace cmd:79:d:0.5 cmd:78:d:0.5 cmd:21",
       "command 79\ndone 79 relayout 1 render 1 scroll 0\ncommand 78\ndone 78 relayout 1 render 1 scroll 0\n"
       "command 21\ncommand 18\ndone 18 relayout 0 render 0 scroll 1\ndone 21 relayout 0 render 0 scroll 1\n"},
      // Offsets of the selection with undo; none without a character to take them.
      {"type:ab cmd:20:d:5 history select-all cmd:20:d:5 history",
       "history position 2 total 2\nrecord 0 kind 0\nrecord 1 kind 0\n"
       "history position 4 total 4\nrecord 0 kind 0\nrecord 1 kind 0\nrecord 2 kind 16\nrecord 3 kind 15\n"},
      // Short blocks do nothing.
      {"--trace cmd:57:d:5 cmd:63:d:1 cmd:67:i:1 cmd:34:d:1",
       "command 57\ndone 57 relayout 0 render 0 scroll 1\ncommand 63\ndone 63 relayout 0 render 0 scroll 1\n"
       "command 67\ndone 67 relayout 0 render 0 scroll 1\ncommand 34\ndone 34 relayout 0 render 0 scroll 1\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(Edit(c.steps, &status), c.expected) << c.steps;
    EXPECT_EQ(status, 0) << c.steps << Get("editerr.txt");
  }
  // Zoom 0.5 doubles view 0 over the same scale: its top-left is the page at zoom 1; zoom 0 is refused.
  Edit("cmd:76:d:0.5 type:Ab render:z.png cmd:76:d:0 render:z0.png cmd:76:d:1 render:z1.png");
  EXPECT_EQ(Magick("identify -format '%wx%h ' z.png z0.png z1.png"), "1280x960 1280x960 640x480");
  EXPECT_EQ(Magick("convert z.png -crop 640x480+0+0 +repage zc.png && compare -metric AE zc.png z1.png null: 2>&1"),
            "0");
}

TEST_F(TitleEditTest, KeyboardModesRemapTyping) {
  const Case cases[] = {
      // Arabic: letters of the key's place, Arabic-Indic digits, the shifted levels.
      {"--keyboard 1 'type:qwQ1 ~' text", "layer 1 visible 1\npara 1 0 \"\\u0636\\u0635\\u064E\\u0661 \\u0651\"\n"},
      // 2049: Persian digits, peh on both tilde keys.
      {"--keyboard 3 'type:Q~`1' text", "layer 1 visible 1\npara 1 0 \"\\uFEBD\\u067E\\u067E\\u06F1\"\n"},
      // 9217: the Arabic semicolon on the dollar key; digits stay.
      {"--keyboard 4 'type:$1' text", "layer 1 visible 1\npara 1 0 \"\\u061B1\"\n"},
      // Any other mode types the keys as they are; pasted text is never remapped.
      {"--keyboard 2 type:q text", "layer 1 visible 1\npara 1 0 \"q\"\n"},
      {"--keyboard 1 clip-set:q paste text", "layer 1 visible 1\npara 1 0 \"q\"\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(Edit(c.steps, &status), c.expected) << c.steps;
    EXPECT_EQ(status, 0) << c.steps << Get("editerr.txt");
  }
  // The remapped line stands at the right margin.
  Edit("--keyboard 1 type:qqq render:k.png");
  int ink[4];
  ASSERT_TRUE(InkBox("k.png", ink));
  EXPECT_GT(ink[0], 320);
}

TEST_F(TitleEditTest, PicturesMatchTheComposedPage) {
  ASSERT_EQ(Compose("c.png 300 200 --text 'Ab'").status, 0);
  EXPECT_EQ(Edit("--size 300x200 type:Ab render:r.png export:e.png export:e.tga"),
            "export e.png width 300 height 200\nexport e.tga width 300 height 200\n");
  EXPECT_EQ(Magick("compare -metric AE r.png c.png null: 2>&1"), "0");
  EXPECT_EQ(Magick("compare -metric AE e.png c.png null: 2>&1"), "0");
  EXPECT_EQ(Magick("convert e.tga -auto-orient t.png && compare -metric AE t.png c.png null: 2>&1"), "0");
  EXPECT_NE(Magick("pngcheck e.png").find("OK"), std::string::npos);
  // Typed, deleted and undone: the same picture again.
  Edit("--size 300x200 type:Ab key:backspace key:backspace undo undo render:u.png");
  EXPECT_EQ(Magick("compare -metric AE u.png c.png null: 2>&1"), "0");
  // A saved page reads back with the same text.
  Edit("type:Hi key:enter type:there save:s.pg");
  EXPECT_EQ(Edit("s.pg text"), "layer 1 visible 1\npara 1 0 \"Hi\"\npara 1 1 \"there\"\n");
}

}  // namespace
