// The two chroma-key editors over a real property set, offscreen: the
// "CKS2" and "CKS" mappings of boxes and sliders against the stored bytes
// (decoded here from their little-endian form), the "off" text, refused
// values, the undo steps of drags, Cancel and reset, and the close messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "studio/authoring/propedit/KeyerEditors.h"
#include "studio/core/Undo.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

using namespace authoring;

// The stored block's 32-bit words as floats (word 0 too, as raw bits in `first`).
struct Stored {
  // Stays empty when the property is missing or is not raw data, so tests check the size before
  // they call At, which does no bounds check of its own.
  std::vector<uint8_t> bytes;
  // Assembles the word byte by byte, lowest byte first, so the result does not depend on the
  // host's byte order. The bytes 00 00 80 3E give 0x3E800000, which is 0.25. All four bytes from
  // offset on must exist.
  float At(size_t offset) const {
    const uint32_t bits = static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                          static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                          static_cast<uint32_t>(bytes[offset + 3]) << 24;
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
};

// The length goes in as the buffer's capacity and comes back as the stored size. A failed read and
// a property of another type both give an empty result.
Stored Read(IQBPropertySet* set, const char* name) {
  Stored s;
  uint8_t bytes[256] = {};
  uint32_t length = sizeof bytes;
  int32_t type = 0;
  if (set->GetProp(&type, 0, AtomFromName(name), bytes, &length) == 0 && type == QBATOM_DATA)
    s.bytes.assign(bytes, bytes + length);
  return s;
}

class KeyerEditors : public ::testing::Test {
 protected:
  // The platform must be chosen before InitUiApplication; the final 0 lets a value already in the
  // environment win. The pack is also set as the module's resource instance because PackString
  // loads its expected texts from there.
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    ASSERT_TRUE(InitUiApplication());
    HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
    ASSERT_NE(pack, nullptr);
    SetResourceModule(pack);
    AppModule().SetResourceInstance(pack);
  }
  // The undo manager is shared by the whole process, so it is reset here. That lets the tests
  // compare absolute step counts starting from zero.
  void SetUp() override {
    ASSERT_EQ(CreateRegisteredPropertySet(&set), 0);
    owner = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  }
  // Runs even when SetUp stopped early, hence the null checks. Draining the queue keeps a close
  // message from one test out of the next one's count.
  void TearDown() override {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (owner) DestroyWindow(owner);
    if (set) set->Release();
  }
  // The kill-focus notice is what commits the box. It is sent, not posted, so the stored block can
  // be read as soon as this returns.
  static void Type(HWND dialog, int box, const char16_t* text) {
    HWND edit = GetDlgItem(dialog, box);
    SetWindowTextW(edit, text);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(box, EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
  }
  // The slider is moved first, so its own position and the one in the message's high word agree
  // whichever the editor reads.
  static void Scroll(HWND dialog, int slider, int position, WORD code) {
    HWND s = GetDlgItem(dialog, slider);
    SendMessageW(s, TBM_SETPOS, TRUE, position);
    SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(position)), reinterpret_cast<LPARAM>(s));
  }
  static std::u16string Text(HWND dialog, int id) {
    WCHAR text[64] = {};
    GetWindowTextW(GetDlgItem(dialog, id), text, 64);
    return text;
  }
  static int Position(HWND dialog, int slider) {
    return static_cast<int>(SendMessageW(GetDlgItem(dialog, slider), TBM_GETPOS, 0, 0));
  }
  static size_t Undos() { return TAVISHUTILS::UndoRedoMgr::Get()->GetUndoCount(); }
  // A null string pointer becomes an empty name, since a u16string cannot be built from null.
  static std::u16string UndoName() {
    const Quelbrook::String name = TAVISHUTILS::UndoRedoMgr::Get()->GetUndoName();
    return name.GetString() ? std::u16string(name.GetString()) : std::u16string();
  }
  // Expected texts come from the loaded pack by id, so a change of wording there does not break
  // the tests. An id that is not found leaves the text empty.
  static std::u16string PackString(UINT id) {
    WCHAR text[256] = {};
    LoadStringW(AppModule().GetResourceInstance(), id, text, 256);
    return text;
  }
  // Counting removes the messages, so a second call for the same message sees only newer ones.
  // Other messages stay queued.
  int Posted(UINT message) {
    int n = 0;
    MSG m;
    while (PeekMessageW(&m, owner, message, message, PM_REMOVE)) ++n;
    return n;
  }

  IQBPropertySet* set = nullptr;
  HWND owner = nullptr;
};

TEST_F(KeyerEditors, SecondGenerationBoxesMapAndStoreByTheTable) {
  CEditorPropChromaKey2 editor;
  HWND w = editor.CreateEditor(owner);
  ASSERT_NE(w, nullptr);
  editor.SetObject(set);
  const std::u16string off = PackString(12717);
  ASSERT_FALSE(off.empty());
  // The defaults as shown: 100 and 104 show numbers until they change.
  EXPECT_EQ(Text(w, 13928), u"0.000");
  EXPECT_EQ(Text(w, 13931), u"0.500");
  EXPECT_EQ(Text(w, 13937), off);
  EXPECT_EQ(Text(w, 13940), u"0.000");
  struct Case {
    int box, slider;
    const char16_t* typed;
    uint32_t offset;
    float stored;
    int position;
    std::u16string shown;
  };
  // Offsets 12 and 16 hold half the box value: 0.5 stores 0.25, while the slider stands at 0.5 *
  // 256 = 128. Offset 36 does not start from zero: a box of 0 stores 0.4. A value of 0.0005 is
  // stored as typed, but box 13932 then shows the off text and box 13929 shows 0.001. Typing nan
  // is accepted as 0, and a leading space is skipped.
  const Case cases[] = {
      {13928, 12221, u"0.5", 12, 0.25f, 128, u"0.500"},     {13935, 13947, u"1", 16, 0.5f, 256, u"1.000"},
      {13931, 13942, u"0.5", 32, 0.5f, 128, u"0.500"},      {13936, 13948, u"0", 36, 0.4f, 0, u"0.000"},
      {13932, 13943, off.c_str(), 40, 0.0f, 0, off},        {13932, 13943, u"0.0005", 40, 0.0005f, 0, off},
      {13932, 13943, u"OFF", 40, 0.0f, 0, off},             {13929, 12263, u"0.0005", 20, 0.0005f, 0, u"0.001"},
      {13940, 13951, u"0", 100, 0.0f, 0, off},              {13941, 13952, u"0.75", 104, 0.75f, 192, u"0.750"},
      {13938, 13949, u"nan", 92, 0.0f, 0, off},             {13939, 13950, u" 0.25", 96, 0.25f, 64, u"0.250"},
  };
  // The rows share one editor and one set, so the undo count grows by exactly one for each row.
  size_t steps = 0;
  for (const Case& c : cases) {
    Type(w, c.box, c.typed);
    const Stored s = Read(set, "CKS2");
    // The highest offset in the table is 104, whose word ends at byte 108, so this size makes the
    // At calls below valid.
    ASSERT_EQ(s.bytes.size(), 108u);
    EXPECT_FLOAT_EQ(s.At(c.offset), c.stored) << c.box;
    EXPECT_EQ(Position(w, c.slider), c.position) << c.box;
    EXPECT_EQ(Text(w, c.box), c.shown) << c.box;
    EXPECT_EQ(Undos(), ++steps);
  }
  EXPECT_EQ(UndoName(), PackString(15001));
}

TEST_F(KeyerEditors, SecondGenerationRefusesValuesOutsideZeroToOne) {
  CEditorPropChromaKey2 editor;
  HWND w = editor.CreateEditor(owner);
  editor.SetObject(set);
  const std::u16string text = PackString(12715), caption = PackString(12716);
  for (const char16_t* bad : {u"1.5", u"-0.1", u"abc", u"0.5x", u"", u"1e999"}) {
    // A new script for each value, so the count of one below belongs to that value alone.
    plvui::ScriptedDialogService answers;
    answers.AnswerMessageBox(IDOK);
    Type(w, 13928, bad);
    const std::vector<plvui::ScriptedDialogService::Question> asked = answers.Asked();
    ASSERT_EQ(asked.size(), 1u) << std::u16string(bad).size();
    EXPECT_EQ(asked[0].text, text);
    EXPECT_EQ(asked[0].caption, caption);
    EXPECT_EQ(asked[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Undos(), 0u);
  }
  // The set began without the property, so an empty read shows that neither binding the editor nor
  // a refused value wrote a block.
  EXPECT_TRUE(Read(set, "CKS2").bytes.empty());
}

TEST_F(KeyerEditors, SecondGenerationDragResetAndCancel) {
  std::vector<uint8_t> start(108, 0);
  start[0] = 7;  // the enabled byte
  const float level = 0.125f;
  std::memcpy(start.data() + 12, &level, 4);
  // Stored before SetObject, because Cancel goes back to the block found when the editor was
  // bound.
  ASSERT_EQ(set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS2"), start.data(), 108), 0);
  CEditorPropChromaKey2 editor;
  HWND w = editor.CreateEditor(owner);
  editor.SetObject(set);
  EXPECT_EQ(Text(w, 13928), u"0.250");
  // Spill at 2 of 256 and transparency ... one step per drag.
  Scroll(w, 13943, 2, SB_THUMBTRACK);
  Scroll(w, 13943, 2, SB_ENDSCROLL);
  EXPECT_FLOAT_EQ(Read(set, "CKS2").At(40), 2.0f / 256);
  Scroll(w, 12221, 64, SB_THUMBTRACK);
  Scroll(w, 12221, 256, SB_THUMBTRACK);
  Scroll(w, 12221, 256, SB_ENDSCROLL);
  // The full position is 256 / 256 = 1.0, halved for this field; the box still shows 1.000.
  EXPECT_FLOAT_EQ(Read(set, "CKS2").At(12), 0.5f);
  EXPECT_EQ(Text(w, 13928), u"1.000");
  // The second drag sent two track messages yet counts as one step, closed by its end-scroll.
  EXPECT_EQ(Undos(), 2u);
  // Reset keeps the first byte.
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(614, BN_CLICKED), 0);
  Stored s = Read(set, "CKS2");
  EXPECT_EQ(s.bytes[0], 7);
  EXPECT_FLOAT_EQ(s.At(12), 0.0f);
  EXPECT_FLOAT_EQ(s.At(24), 0.5f);
  EXPECT_EQ(UndoName(), PackString(15025));
  // Cancel restores the block as bound, as one more step.
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_EQ(Read(set, "CKS2").bytes, start);
  // Two drags, the reset and the cancel.
  EXPECT_EQ(Undos(), 4u);
  EXPECT_EQ(UndoName(), PackString(12718));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(Posted(kMsgChromaKey2Closed), 1);
}

TEST_F(KeyerEditors, FirstGenerationClampsKeepsTheFirstWordAndPostsItsMessage) {
  std::vector<uint8_t> start(36, 0);
  start[0] = 1;
  // A nonzero second byte shows that reset keeps more of the first word than its lowest byte.
  start[1] = 0xAB;
  ASSERT_EQ(set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS"), start.data(), 36), 0);
  CEditorPropChromaKey editor;
  HWND w = editor.CreateEditor(owner);
  ASSERT_NE(w, nullptr);
  editor.SetObject(set);
  struct Case {
    int box;
    const char16_t* typed;
    uint32_t offset;
    float stored;
  };
  // Values out of range are clamped here, not refused: 9 becomes 8 at offset 16, 2 becomes 1 at
  // offset 8 and -3 becomes 0. Text that is no finite number stores 0. The 1.5 at offset 32 is in
  // range and stays.
  for (const Case& c : {Case{12198, u"9", 16, 8.0f}, Case{12196, u"2", 8, 1.0f}, Case{12197, u"abc", 12, 0.0f},
                        Case{12199, u"inf", 24, 0.0f}, Case{12200, u"1.5", 32, 1.5f}, Case{12201, u"-3", 28, 0.0f}}) {
    Type(w, c.box, c.typed);
    const Stored s = Read(set, "CKS");
    ASSERT_EQ(s.bytes.size(), 36u);
    EXPECT_FLOAT_EQ(s.At(c.offset), c.stored) << c.box;
  }
  EXPECT_EQ(Text(w, 12198), u"8.00");
  // This slider also has 256 positions to the unit: 8.0 * 256 = 2048.
  EXPECT_EQ(Position(w, 12264), 2048);
  Scroll(w, 12221, 128, SB_LINEDOWN);
  Scroll(w, 12221, 128, SB_ENDSCROLL);
  // Position 128 stores 0.5 unhalved, unlike the slider of the same id in the second-generation
  // editor.
  EXPECT_FLOAT_EQ(Read(set, "CKS").At(8), 0.5f);
  // Six typed boxes, the clamped and unreadable ones included, plus one drag.
  EXPECT_EQ(Undos(), 7u);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(12433, BN_CLICKED), 0);
  Stored s = Read(set, "CKS");
  EXPECT_EQ(s.bytes[0], 1);
  EXPECT_EQ(s.bytes[1], 0xAB);
  EXPECT_FLOAT_EQ(s.At(8), 0.1f);
  EXPECT_FLOAT_EQ(s.At(16), 2.0f);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_EQ(Read(set, "CKS").bytes, start);
  EXPECT_EQ(UndoName(), PackString(12718));
  EXPECT_EQ(Posted(kMsgChromaKeyClosed), 1);
  // The owner tells the two editors apart by message, so the other one must not arrive as well.
  EXPECT_EQ(Posted(kMsgChromaKey2Closed), 0);
}

TEST(KeyerMapping, SecondGenerationBoxText) {
  // Starts outside the valid range, so a parse that succeeds without writing its result would
  // show.
  float v = -1;
  EXPECT_TRUE(ParseChromaKey2Box(u"Off", u"off", &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(ParseChromaKey2Box(u"1", u"off", &v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(ParseChromaKey2Box(u"inf", u"off", &v));
  EXPECT_EQ(v, 0);
  // Trailing characters are refused, even a single space, and so are hexadecimal forms.
  for (const char16_t* bad : {u"1.0001", u"0.5 ", u"off2", u"--0", u"0x1"})
    EXPECT_FALSE(ParseChromaKey2Box(bad, u"off", &v)) << std::u16string(bad).size();
  // Each field must give back the value it was shown, through its stored form: at offset 12, 0.5
  // is stored as 0.25 and read back as 0.5. The tolerance allows for float rounding in the
  // scaling.
  for (const ChromaKey2Field& f : kChromaKey2Fields)
    for (float shown : {0.0f, 0.5f, 1.0f}) EXPECT_NEAR(ChromaKey2Shown(f, ChromaKey2Stored(f, shown)), shown, 1e-6f);
}

}  // namespace
