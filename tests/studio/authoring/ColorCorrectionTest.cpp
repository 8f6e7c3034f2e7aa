// The colour-correction editor and its number boxes over a real property
// set, offscreen: typed values and slider positions against the stored
// "BCCS" bytes (decoded here from their little-endian form), the undo steps,
// Cancel, reset and the close message; and the video page's crop binding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "studio/authoring/pages/VideoPage.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/authoring/propedit/GeometryEditors.h"
#include "studio/core/Undo.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

using namespace authoring;

// Indexes into the ten-float block, so the order is that of the stored data: kHue is 1 and lies at
// byte 4. kDefaults uses the same order.
enum Field { kLuma, kHue, kSaturation, kContrast, kRed, kGreen, kBlue, kRedOffset, kGreenOffset, kBlueOffset };

// The stored block as ten little-endian float32 values; empty when the entry
// is not a 40-byte data value.
std::vector<float> StoredBlock(IQBPropertySet* set) {
  // The buffer is larger than a block, so an entry somewhat longer than 40 bytes is turned away by
  // its length and not cut to fit.
  uint8_t bytes[64] = {};
  uint32_t length = sizeof bytes;
  int32_t type = 0;
  if (set->GetProp(&type, 0, AtomFromName("BCCS"), bytes, &length) != 0 || type != QBATOM_DATA || length != 40)
    return {};
  std::vector<float> out;
  for (int i = 0; i < 10; ++i) {
    // Putting the bytes together by shifts gives the same result on any host byte order: 00 00 80
    // 3F becomes 0x3F800000, which is 1.0f.
    const uint32_t bits = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                          static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    float v;
    std::memcpy(&v, &bits, 4);
    out.push_back(v);
  }
  return out;
}

// Luma, saturation and the three colour gains are neutral at 1; hue, contrast and the offsets at
// 0.
const std::vector<float> kDefaults = {1, 0, 1, 0, 1, 1, 1, 0, 0, 0};

// Global because the beep recorder is a plain function pointer and cannot carry state.
UINT gBeeps = 0;
void CountBeep(UINT) { ++gBeeps; }

// Gives each test its own property set, owner window and empty undo history, while the application
// and resource pack are set up once for the suite. The helpers drive the editor through its
// controls and messages and read results back from the stored block, the undo manager and the
// message queue.
class ColorCorrection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The hooks go in before RegisterAllStatics, and both come before any property set is created.
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    ASSERT_TRUE(InitUiApplication());
    HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
    ASSERT_NE(pack, nullptr);
    SetResourceModule(pack);
    AppModule().SetResourceInstance(pack);
  }
  void SetUp() override {
    ASSERT_EQ(CreateRegisteredPropertySet(&set), 0);
    owner = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // The undo manager is shared by the whole process; without the reset, the step counts would
    // include those of earlier tests.
    TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  }
  void TearDown() override {
    // The editor goes first, while its owner and property set still exist. The queue is then
    // drained so that no close message is left for the next test to count.
    editor.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (owner) DestroyWindow(owner);
    if (set) set->Release();
  }
  // The window must exist before SetObject, which fills the controls from the set. Calling it
  // again replaces the previous editor object.
  HWND Open() {
    editor = std::make_unique<CEditorPropColorCorr>();
    HWND w = editor->CreateEditor(owner);
    EXPECT_NE(w, nullptr);
    editor->SetObject(set);
    return w;
  }
  // Writes past the editor and adds no undo step. The length follows the vector, so nine values
  // make a 36-byte block.
  void StoreBlock(const std::vector<float>& values) {
    ASSERT_EQ(set->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), values.data(),
                           static_cast<uint32_t>(values.size() * 4)),
              0);
  }
  // Sets the text, then sends the notification that would follow it; a focus loss is the default.
  // The Enter code goes straight to the handler instead of through WM_COMMAND.
  void Type(int box, const char16_t* text, int code = EN_KILLFOCUS) {
    HWND edit = GetDlgItem(editor->Window(), box);
    SetWindowTextW(edit, text);
    if (code == kBoxEnterCode) {
      bool handled = false;
      editor->OnEditNotify(kBoxEnterCode, box, edit, &handled);
    } else {
      SendMessageW(editor->Window(), WM_COMMAND, MAKEWPARAM(box, code), reinterpret_cast<LPARAM>(edit));
    }
  }
  // Moves the thumb before notifying, as a real slider does, so the position agrees whether the
  // editor reads it from the control or from the message.
  void Scroll(int slider, int position, WORD code) {
    HWND s = GetDlgItem(editor->Window(), slider);
    SendMessageW(s, TBM_SETPOS, TRUE, position);
    SendMessageW(editor->Window(), WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(position)),
                 reinterpret_cast<LPARAM>(s));
  }
  std::u16string Text(int id) const {
    WCHAR text[64] = {};
    GetWindowTextW(GetDlgItem(editor->Window(), id), text, 64);
    return text;
  }
  int Position(int slider) const {
    return static_cast<int>(SendMessageW(GetDlgItem(editor->Window(), slider), TBM_GETPOS, 0, 0));
  }
  static size_t Undos() { return TAVISHUTILS::UndoRedoMgr::Get()->GetUndoCount(); }
  static std::u16string UndoName() {
    const Quelbrook::String name = TAVISHUTILS::UndoRedoMgr::Get()->GetUndoName();
    return name.GetString() ? std::u16string(name.GetString()) : std::u16string();
  }
  static std::u16string PackString(UINT id) {
    WCHAR text[256] = {};
    LoadStringW(AppModule().GetResourceInstance(), id, text, 256);
    return text;
  }
  // Takes the messages out of the queue as it counts, so a second call sees only newer ones. The
  // filter is the owner window, where the editor posts them.
  int ClosedMessages() {
    int n = 0;
    MSG m;
    while (PeekMessageW(&m, owner, kMsgColorCorrectionClosed, kMsgColorCorrectionClosed, PM_REMOVE)) ++n;
    return n;
  }

  // Holds a reference that TearDown releases after the editor is gone.
  IQBPropertySet* set = nullptr;
  HWND owner = nullptr;
  std::unique_ptr<CEditorPropColorCorr> editor;
};

TEST_F(ColorCorrection, TypedValuesAreClampedByTheirBoxAndStoredAsOneStepEach) {
  Open();
  struct Case {
    Field field;
    int box;
    const char16_t* typed;
    float stored;
    const char16_t* shown;
  };
  // Cases run in order on one editor. The blue pair shows the step rule at the upper limit: 4.003
  // x 256 is 1024.8, step 1024, the same as 4, so it is kept; 4.004 x 256 is 1025.02, step 1025,
  // so it is clamped to 4.
  const Case cases[] = {
      {kLuma, 12196, u"5", 4.0f, u"4.00"},            {kHue, 12197, u"-200", -179.0f, u"-179"},
      {kContrast, 12199, u"abc", 0.0f, u"0.00"},      {kContrast, 12199, u"-1.5", -1.0f, u"-1.00"},
      {kContrast, 12199, u"3.5", 3.0f, u"3.00"},      {kHue, 12197, u"181", 180.0f, u"180"},
      {kHue, 12197, u"45.9", 45.9f, u"45"},           {kSaturation, 12198, u"-0.001", -0.001f, u"-0.00"},
      {kRedOffset, 12203, u"0.5", 0.5f, u"0.50"},     {kGreenOffset, 12205, u"2", 1.0f, u"1.00"},
      {kBlueOffset, 12204, u"0.25", 0.25f, u"0.25"},  {kRed, 12200, u"  1.5e0x", 1.5f, u"1.50"},
      {kGreen, 12201, u".5", 0.5f, u"0.50"},          {kBlue, 12202, u"4.003", 4.003f, u"4.00"},
      {kBlue, 12202, u"4.004", 4.0f, u"4.00"},
      // What _wtof reads as NaN or infinity counts as 0 before the clamp.
      {kLuma, 12196, u"nan", 0.0f, u"0.00"},          {kHue, 12197, u"inf", 0.0f, u"0"},
      {kSaturation, 12198, u"-infinity", 0.0f, u"0.00"}, {kContrast, 12199, u"1e999", 0.0f, u"0.00"},
  };
  // The limits are compared in whole 1/256 steps toward zero: -0.001 is step 0, inside [0, 4].
  size_t steps = 0;
  // Carried from case to case, so each comparison also proves that the other nine fields were left
  // alone.
  std::vector<float> expected = kDefaults;
  for (const Case& c : cases) {
    Type(c.box, c.typed);
    expected[c.field] = c.stored;
    EXPECT_EQ(StoredBlock(set), expected) << std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed));
    EXPECT_EQ(Text(c.box), c.shown);
    // A step is added even when the value stays the same: "abc" stores 0 in a contrast that is
    // already 0.
    EXPECT_EQ(Undos(), ++steps);
  }
  EXPECT_EQ(UndoName(), PackString(15000));
  // Other notifications of the boxes write nothing.
  Type(12196, u"2", EN_CHANGE);
  Type(12196, u"2", EN_UPDATE);
  // Still the 0 that "nan" stored, not the 2 now in the box.
  EXPECT_EQ(StoredBlock(set)[kLuma], 0.0f);
  EXPECT_EQ(Undos(), steps);
  // Enter applies as a focus loss does.
  Type(12196, u"2", kBoxEnterCode);
  EXPECT_EQ(StoredBlock(set)[kLuma], 2.0f);
  EXPECT_EQ(Undos(), steps + 1);
}

TEST_F(ColorCorrection, SlidersMapTheirPositionsBothWays) {
  StoreBlock({0.5f, -90, 2, -0.5f, 1, 1, 1, 0.25f, 0.5f, 1});
  Open();
  // Shown from the block by the table.
  struct Shown {
    int slider, box, position;
    const char16_t* text;
  };
  // Hue sits at value + 180, so -90 is at 90. Contrast sits at (value + 1) x 256, so -0.5 is at
  // 128. The others sit at value x 256, so 0.25 is at 64.
  for (const Shown& s : {Shown{12223, 12196, 128, u"0.50"}, Shown{12224, 12197, 90, u"-90"},
                         Shown{12225, 12198, 512, u"2.00"}, Shown{12226, 12199, 128, u"-0.50"},
                         Shown{12230, 12203, 64, u"0.25"}, Shown{12232, 12205, 128, u"0.50"},
                         Shown{12231, 12204, 256, u"1.00"}}) {
    EXPECT_EQ(Position(s.slider), s.position) << s.slider;
    EXPECT_EQ(Text(s.box), s.text) << s.box;
  }
  // Moved: one step each (a key press ends with SB_ENDSCROLL).
  struct Moved {
    Field field;
    int slider, position;
    float value;
  };
  // The same mapping backwards: contrast 1 is 1/256 - 1 = -255/256, and 512 is 512/256 - 1 = 1,
  // although its box accepts up to 3.
  for (const Moved& m : {Moved{kHue, 12224, 1, -179}, Moved{kHue, 12224, 360, 180}, Moved{kContrast, 12226, 512, 1},
                         Moved{kContrast, 12226, 1, -255.0f / 256}, Moved{kLuma, 12223, 1024, 4},
                         Moved{kBlueOffset, 12231, 1, 1.0f / 256}, Moved{kGreenOffset, 12232, 200, 200.0f / 256}}) {
    const size_t before = Undos();
    Scroll(m.slider, m.position, SB_THUMBPOSITION);
    // The end of the scroll closes the step begun by the move; together they must count as one.
    Scroll(m.slider, m.position, SB_ENDSCROLL);
    EXPECT_EQ(StoredBlock(set)[m.field], m.value) << m.slider << " at " << m.position;
    EXPECT_EQ(Undos(), before + 1);
    EXPECT_FALSE(editor->DragOpen());
  }
}

TEST_F(ColorCorrection, ADragIsOneStepThatUndoesToTheBlockBeforeIt) {
  Open();
  // The first track message opens the drag, later ones change the value within it, and
  // SB_ENDSCROLL turns the whole into one undo step.
  Scroll(12223, 300, SB_THUMBTRACK);
  EXPECT_TRUE(editor->DragOpen());
  Scroll(12223, 400, SB_THUMBTRACK);
  Scroll(12223, 512, SB_THUMBTRACK);
  EXPECT_EQ(StoredBlock(set)[kLuma], 2.0f);
  Scroll(12223, 512, SB_ENDSCROLL);
  EXPECT_EQ(Undos(), 1u);
  EXPECT_EQ(UndoName(), PackString(15000));
  // An undo elsewhere shows in the editor: there was no block before, the defaults are shown.
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  // The undo removes the entry itself; it does not store a block of defaults.
  EXPECT_TRUE(StoredBlock(set).empty());
  EXPECT_EQ(Position(12223), 256);
  EXPECT_EQ(Text(12196), u"1.00");
  // Over a stored block the undo brings that block back.
  const std::vector<float> start = {0.5f, 30, 1, 0, 1, 1, 1, 0, 0, 0};
  StoreBlock(start);
  Scroll(12224, 10, SB_THUMBTRACK);
  Scroll(12224, 20, SB_THUMBTRACK);
  Scroll(12224, 20, SB_ENDSCROLL);
  // 20 - 180 = -160.
  EXPECT_EQ(StoredBlock(set)[kHue], -160.0f);
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_EQ(StoredBlock(set), start);
  EXPECT_EQ(Text(12197), u"30");
  // 30 + 180 = 210: the editor follows an undo made outside it.
  EXPECT_EQ(Position(12224), 210);
}

TEST_F(ColorCorrection, CancelRestoresTheBoundBlockWithoutAStepAndOkKeeps) {
  const std::vector<float> start = {1.5f, 10, 1, 0, 1, 1, 1, 0, 0, 0};
  StoreBlock(start);
  HWND w = Open();
  Type(12196, u"3");
  Type(12197, u"-20");
  // A key press on the slider, closed by SB_ENDSCROLL, is the third step after the two typed
  // values.
  Scroll(12225, 100, SB_LINEDOWN);
  Scroll(12225, 100, SB_ENDSCROLL);
  EXPECT_EQ(Undos(), 3u);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_EQ(StoredBlock(set), start);
  // Cancel puts the bound block back directly: the three steps stay in the history and no fourth
  // is added.
  EXPECT_EQ(Undos(), 3u);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(ClosedMessages(), 1);
  // A second editor after the first one has gone; OK keeps its change.
  w = Open();
  Type(12196, u"0.5");
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(StoredBlock(set)[kLuma], 0.5f);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(ClosedMessages(), 1);
}

TEST_F(ColorCorrection, ClosingAfterTheOpenerWentPostsNothing) {
  HWND w = Open();
  DestroyWindow(owner);
  // Cleared so that TearDown does not destroy the window a second time.
  owner = nullptr;
  // The editor's window went with its owner; the object is still safe to close and free.
  if (IsWindow(w)) SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  editor.reset();
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, kMsgColorCorrectionClosed, kMsgColorCorrectionClosed, PM_REMOVE));
}

TEST_F(ColorCorrection, ResetIsOneStepAndABlockOfAnotherLengthCountsAsNone) {
  // 36 bytes: not a colour block; the editor shows the defaults.
  const std::vector<float> shortBlock = {3, 3, 3, 3, 3, 3, 3, 3, 3};
  // Nine floats are 36 bytes, and values of 3 would show at once if the editor read them.
  StoreBlock(shortBlock);
  Open();
  EXPECT_EQ(Text(12196), u"1.00");
  // Hue 0 is at 0 + 180 and, below, contrast 0 is at (0 + 1) x 256.
  EXPECT_EQ(Position(12224), 180);
  EXPECT_EQ(Position(12226), 256);
  // The first edit writes a full 40-byte block: the defaults with the new saturation, and nothing
  // from the short one.
  Type(12198, u"2");
  std::vector<float> expected = kDefaults;
  expected[kSaturation] = 2;
  EXPECT_EQ(StoredBlock(set), expected);
  Type(12196, u"3");
  SendMessageW(editor->Window(), WM_COMMAND, MAKEWPARAM(12147, BN_CLICKED), 0);
  EXPECT_EQ(StoredBlock(set), kDefaults);
  EXPECT_EQ(Undos(), 3u);
  EXPECT_EQ(UndoName(), PackString(15026));
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  // Undoing the reset brings back both earlier edits, saturation 2 and luma 3.
  expected[kLuma] = 3;
  EXPECT_EQ(StoredBlock(set), expected);
  EXPECT_EQ(Text(12196), u"3.00");
}

TEST_F(ColorCorrection, BoxesLetNumbersThroughAndBeepAtOtherCharacters) {
  CMessageLoop threadLoop;
  // The loop has to be registered before the editor opens, because the editor adds its key filter
  // to the thread's loop.
  ASSERT_TRUE(AppModule().AddMessageLoop(&threadLoop));
  Open();
  HWND box = GetDlgItem(editor->Window(), 12199);
  const MessageBeepRecorder old = SetMessageBeepRecorder(&CountBeep);
  gBeeps = 0;
  struct Key {
    char16_t c;
    bool passes;
  };
  CMessageLoop* loop = AppModule().GetMessageLoop();
  // A typed 'e' or '+' is refused although BoxNumber can read both; such text can still reach a
  // box by other means than typing.
  for (const Key& k : {Key{u'7', true}, Key{u'-', true}, Key{u'.', true}, Key{u'\b', true}, Key{u'a', false},
                       Key{u'e', false}, Key{u'+', false}, Key{u' ', false}}) {
    MSG m{box, WM_CHAR, k.c, 1, 0, {0, 0}, 0};
    // FALSE means the filter left the message alone, so the character goes on to the box.
    EXPECT_EQ(loop->PreTranslateMessage(&m) == FALSE, k.passes) << static_cast<int>(k.c);
  }
  // One beep for each of the four refused characters.
  EXPECT_EQ(gBeeps, 4u);
  // Enter in a box applies it.
  SetWindowTextW(box, u"2.5");
  MSG enter{box, WM_KEYDOWN, VK_RETURN, 1, 0, {0, 0}, 0};
  EXPECT_NE(loop->PreTranslateMessage(&enter), FALSE);
  EXPECT_EQ(StoredBlock(set)[kContrast], 2.5f);
  // Characters for other windows are none of the filter's business.
  MSG other{owner, WM_CHAR, u'a', 1, 0, {0, 0}, 0};
  EXPECT_EQ(loop->PreTranslateMessage(&other), FALSE);
  // The earlier recorder is put back before the remaining checks, so the count must stay at 4 from
  // here.
  SetMessageBeepRecorder(old);
  EXPECT_EQ(gBeeps, 4u);
  // The filter leaves the loop with the window.
  DestroyWindow(editor->Window());
  // The box is gone by now; its old handle would still match if the filter had stayed in the loop.
  MSG late{box, WM_CHAR, u'a', 1, 0, {0, 0}, 0};
  EXPECT_EQ(loop->PreTranslateMessage(&late), FALSE);
  EXPECT_EQ(gBeeps, 4u);
  AppModule().RemoveMessageLoop();
}

TEST(ColorCorrectionMapping, BoxNumbersReadLikeWtof) {
  struct Case {
    const char16_t* text;
    float value;
  };
  // Reading stops at the first character that does not fit: "0x10" gives 0 and "1,5" gives 1.
  // "1e39" is beyond the range of a float, so it counts as infinite and gives 0.
  for (const Case& c : {Case{u"12", 12}, Case{u"-3.5", -3.5f}, Case{u"+2", 2}, Case{u"\t 1e2", 100},
                        Case{u"0x10", 0}, Case{u"1,5", 1}, Case{u"--1", 0}, Case{u"", 0}, Case{u"NaN", 0},
                        Case{u"INF", 0}, Case{u"1e39", 0}, Case{u"-", 0}, Case{u".", 0}, Case{u"5.", 5}})
    EXPECT_EQ(BoxNumber(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  // Whole-number boxes cut toward zero, while the others round to two decimals.
  EXPECT_EQ(BoxText(-179.9f, true), u"-179");
  EXPECT_EQ(BoxText(0.126f, false), u"0.13");
  EXPECT_EQ(BoxText(std::nanf(""), false), u"0.00");
}

TEST_F(ColorCorrection, CropEditorTakesThePicturesReferenceSize) {
  PropEditBounds crop;
  ASSERT_NE(crop.Create(owner, nullptr), nullptr);
  struct Case {
    int32_t width, height, rotation;
    bool stored;
    float w, h;
  };
  // Odd rotations swap the sides, so 640x480 at 1 gives 480x640. Both sides must be above the
  // 16x12 minimum, or the pair is replaced as a whole: 17x12 becomes 16x12, while 17x13 is kept.
  const Case cases[] = {{0, 0, 0, false, 16, 12},       {640, 480, 0, true, 640, 480},   {640, 480, 1, true, 480, 640},
                        {640, 480, 2, true, 640, 480},   {1920, 1080, 3, true, 1080, 1920},
                        {10, 10, 1, true, 16, 12},       {17, 12, 0, true, 16, 12},
                        {17, 13, 0, true, 17, 13},
                        {-5, 2000, 1, true, 16, 12},     {2000, 1500, 7, true, 2000, 1500}};
  for (const Case& c : cases) {
    // The first case runs before any size is stored, so it tests absent entries; the later ones
    // overwrite the same three values.
    if (c.stored) {
      ASSERT_EQ(set->SetProp(QBATOM_INT32, 0, AtomFromName("OriginalWidth"), &c.width, 4), 0);
      ASSERT_EQ(set->SetProp(QBATOM_INT32, 0, AtomFromName("OriginalHeight"), &c.height, 4), 0);
      ASSERT_EQ(set->SetProp(QBATOM_INT32, 0, AtomFromName("Rotation"), &c.rotation, 4), 0);
    }
    BindCropEditor(crop, set);
    ASSERT_NE(crop.Property(), nullptr);
    float extent[4];
    // The maximum holds four floats: two zeros, then the width and height.
    std::memcpy(extent, crop.Property()->Definition().maximum, sizeof extent);
    EXPECT_EQ(extent[0], 0);
    EXPECT_EQ(extent[1], 0);
    EXPECT_EQ(extent[2], c.w) << c.width << "x" << c.height << " r" << c.rotation;
    EXPECT_EQ(extent[3], c.h) << c.width << "x" << c.height << " r" << c.rotation;
    EXPECT_EQ(crop.Property()->Definition().typeCode, 36);
    EXPECT_EQ(crop.Property()->Definition().hint, 2);
  }
  // Lock aspect: 1 when absent, else as stored.
  EXPECT_TRUE(crop.Bounds().LockAspect());
  const int32_t off = 0;
  ASSERT_EQ(set->SetProp(QBATOM_INT32, 0, AtomFromName("LockAspect"), &off, 4), 0);
  BindCropEditor(crop, set);
  EXPECT_FALSE(crop.Bounds().LockAspect());
  // Binding no set drops the property that the editor held.
  BindCropEditor(crop, nullptr);
  EXPECT_EQ(crop.Property(), nullptr);
}

TEST(VideoPageText, LengthLineAndMediaKinds) {
  EXPECT_EQ(VideoLengthText(120, 0, 120, 30), u"00:04.00");
  // Frames 15 to 120 are 105 frames, which at 30 a second is 3 seconds and 15 frames.
  EXPECT_EQ(VideoLengthText(120, 15, 120, 30), u"00:03.15 (Trimmed)");
  // 29.97 is counted as 30 whole frames a second: 119 = 3 x 30 + 29.
  EXPECT_EQ(VideoLengthText(119, 0, 119, 29.97), u"00:03.29");
  for (int32_t kind : {4, 5, 6, 7, 12, 19, 20, 41}) EXPECT_FALSE(IsMovingMediaKind(kind)) << kind;
  for (int32_t kind : {1, 2, 3, 23}) EXPECT_TRUE(IsMovingMediaKind(kind)) << kind;
}

}  // namespace
