// The property editors in-process over real property sets: records written
// by the test from the stored layout (offsets, not the code's struct), the
// editors' choice, their values and undo steps, the trackball and bounds
// mathematics against numbers computed here with plain float arithmetic, and
// the effect descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/ui/WindowLib.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/pages/EffectDescriptions.h"
#include "studio/authoring/pages/EffectPage.h"
#include "studio/authoring/propedit/GeometryEditors.h"
#include "studio/authoring/propedit/PropEditorPage.h"
#include "studio/authoring/propedit/TypedEditors.h"
#include "studio/core/Undo.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

using namespace authoring;

// The float constant is used where the test builds matrices and sines in float; the double one
// below goes into FromEulerAngles, so rounding to float is not added before the call.
constexpr float kPi = 3.14159265358979f;
constexpr double kPiD = 3.14159265358979;

// A definition record by the stored layout: name 0, description 128, hint
// 640, default 648, minimum 776, maximum 904, type 1040, size 1044, flags
// 1048, text 1052; 1568 bytes, little-endian, UTF-16.
struct Record {
  // Zero filled, so a field that a test does not set reads as 0 and a text shorter than its field
  // is terminated by the bytes already there.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1568, 0);
  // Writes each UTF-16 unit low byte first and adds no terminator. Nothing checks the end of the
  // record, so offset plus twice the length must stay within 1568; a text that fills its field
  // exactly leaves it unterminated, which the parsing test uses on purpose.
  Record& Wide(size_t offset, const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      bytes[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
      bytes[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return *this;
  }
  // Shifts the value out byte by byte, so the record is little-endian whatever the host: 1040 with
  // type 20 becomes the bytes 20, 0, 0, 0.
  Record& Int(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  // Copies the bytes in host order, for defaults, limits, masks and extents whose meaning depends
  // on the type. The caller keeps offset plus n inside the 1568 bytes.
  Record& Raw(size_t offset, const void* data, size_t n) {
    std::memcpy(bytes.data() + offset, data, n);
    return *this;
  }
  Record& Float(size_t offset, float v) { return Raw(offset, &v, 4); }
  // Sets name, hint, type, size and flags; description, default, limits and text stay zero until
  // the caller chains further writes. The arguments run type, size, hint, which is not their order
  // in the record. In the flags, 1 goes with a default, 2 with the maximum and 4 with the minimum.
  static Record Of(const std::u16string& name, int32_t type, int32_t size, int32_t hint, uint32_t flags = 0) {
    Record r;
    r.Wide(0, name).Int(640, static_cast<uint32_t>(hint)).Int(1040, static_cast<uint32_t>(type));
    r.Int(1044, static_cast<uint32_t>(size)).Int(1048, flags);
    return r;
  }
  // Goes through the byte parser instead of filling the definition's members, so every test that
  // binds a record also depends on the offsets being read correctly.
  QBPropertyDefinition Definition() const { return QBPropertyDefinition::FromBytes(bytes.data(), bytes.size()); }
};

// Shares one UI application and one resource pack among the tests, while the property set, the
// parent window and the undo history start fresh for each test. The helpers drive an editor
// through window messages and then read the result back from the set, not from the editor.
class PropertyEditors : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The last argument 0 of setenv leaves a platform
  // already chosen in the environment alone, and the variable has to be set before the UI
  // application starts.
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    ASSERT_TRUE(InitUiApplication());
    // PLV_BINARY_DIR must be defined by the build as a string literal, since it is joined to the
    // rest of the path at compile time. The same module is then handed to both the resource
    // functions and AppModule, and PackString reads from the latter.
    HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
    ASSERT_NE(pack, nullptr);
    SetResourceModule(pack);
    AppModule().SetResourceInstance(pack);
  }
  // The parent has no WS_VISIBLE style, so it stays hidden and only hosts the editors. The undo
  // manager is one shared object, so without the reset the step counts would include those of
  // earlier tests.
  void SetUp() override {
    ASSERT_EQ(CreateRegisteredPropertySet(&set), 0);
    parent = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  }
  // Google Test calls this even after a failed assertion in SetUp, so either member may still be
  // null here.
  void TearDown() override {
    if (parent) DestroyWindow(parent);
    if (set) set->Release();
  }
  // A property "Value" of the set bound to the record.
  QBEditableProperty* Bind(const Record& r, const char* path = "Value") {
    // The caller ends the property with Release. Tests that attach it to an editor first attach
    // nullptr or another property, so the editor does not outlive what it is attached to.
    return new QBEditableProperty(r.Definition(), set, path, 0);
  }
  template <class T>
  T Stored(int32_t type, const char* name = "Value") {
    // The length goes in as the capacity of v. The checks are EXPECT, as ASSERT needs a function
    // returning void; after a failure the caller gets whatever v holds, which is zero if nothing
    // was written.
    T v{};
    uint32_t length = sizeof v;
    int32_t t = 0;
    EXPECT_EQ(set->GetProp(&t, 0, AtomFromName(name), &v, &length), 0) << name;
    EXPECT_EQ(t, type);
    return v;
  }
  // Writes straight into the set, past any editor, so it serves both for start values and for
  // changes made elsewhere while an editor is attached. T must have the size of the type code's
  // value. A failed ASSERT leaves this helper only, not the calling test.
  template <class T>
  void Store(int32_t type, T v, const char* name = "Value") {
    ASSERT_EQ(set->SetProp(type, 0, AtomFromName(name), &v, sizeof v), 0);
  }
  void Create(WndPropEditBase& editor) { ASSERT_NE(editor.Create(parent, nullptr), nullptr); }
  // Imitates typing followed by leaving the box. The modified flag is set after the text, because
  // setting a text from the program does not count as typing and an edit control clears the flag
  // then; the editors apply a text on the focus loss when it was modified.
  static void Type(HWND editor, int box, const char16_t* text) {
    SetWindowTextW(GetDlgItem(editor, box), text);
    SendMessageW(GetDlgItem(editor, box), EM_SETMODIFY, TRUE, 0);
    SendMessageW(editor, WM_COMMAND, MAKEWPARAM(box, EN_KILLFOCUS), reinterpret_cast<LPARAM>(GetDlgItem(editor, box)));
  }
  static std::u16string Text(HWND editor, int id) {
    WCHAR text[256] = {};
    GetWindowTextW(GetDlgItem(editor, id), text, 256);
    return text;
  }
  // Moves the slider first and sends the notification afterwards, as the real control does, so the
  // position is right whichever of the two the editor reads. The position must fit the 16 bits of
  // the message's high word.
  static void Scroll(HWND editor, int position, WORD code) {
    HWND slider = GetDlgItem(editor, 12341);
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(editor, WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(position)), reinterpret_cast<LPARAM>(slider));
  }
  static size_t Undos() { return TAVISHUTILS::UndoRedoMgr::Get()->GetUndoCount(); }
  // The name's pointer is tested because building a string from a null pointer is undefined; no
  // name comes back as an empty string.
  static std::u16string UndoName() {
    const Quelbrook::String name = TAVISHUTILS::UndoRedoMgr::Get()->GetUndoName();
    return name.GetString() ? std::u16string(name.GetString()) : std::u16string();
  }
  // Undo names are compared with the pack's own text, so a change of wording in the pack does not
  // break the tests. Texts longer than 255 characters would come back cut.
  static std::u16string PackString(UINT id) {
    WCHAR text[256] = {};
    LoadStringW(AppModule().GetResourceInstance(), id, text, 256);
    return text;
  }

  // The test holds one reference, released in TearDown. Properties made by Bind point at this set,
  // so tests release them before they end.
  IQBPropertySet* set = nullptr;
  HWND parent = nullptr;
};

// Checks that each field is read from its own offset, and then that texts and record lengths which
// do not fit are cut at the field's or the record's end.
TEST_F(PropertyEditors, RecordsFromStoredBytesStayInsideTheirFields) {
  Record r = Record::Of(u"Blend", 20, 4, 1, 7);
  r.Wide(128, u"How far").Wide(1052, u"a|b").Float(648, 0.5f);
  QBPropertyDefinition d = r.Definition();
  EXPECT_EQ(d.Name(), u"Blend");
  EXPECT_EQ(d.Description(), u"How far");
  EXPECT_EQ(d.hint, 1);
  EXPECT_EQ(d.typeCode, 20);
  EXPECT_EQ(d.valueSize, 4);
  EXPECT_EQ(d.flags, 7u);
  // The text field holds several labels separated by bars; the check box and two-choice editors
  // take their captions from these parts.
  EXPECT_EQ(d.TextParts(), (std::vector<std::u16string>{u"a", u"b"}));
  float def = 0;
  // The default is kept as raw bytes and gets its meaning from the type code, so it is copied out
  // as a float instead of being read through a cast pointer.
  std::memcpy(&def, d.defaultValue, 4);
  EXPECT_EQ(def, 0.5f);
  // Hostile: every text unterminated to its field's end, the record cut short or too long.
  Record full;
  // The lengths fill the fields exactly: 64 units are the 128 bytes of the name, 256 the 512 of
  // the description, and 258 the 516 from 1052 to the end at 1568. Each text is expected one unit
  // shorter, so a name cannot run on into the description.
  full.Wide(0, std::u16string(64, u'N')).Wide(128, std::u16string(256, u'D')).Wide(1052, std::u16string(258, u'T'));
  d = full.Definition();
  EXPECT_EQ(d.Name(), std::u16string(63, u'N'));
  EXPECT_EQ(d.Description(), std::u16string(255, u'D'));
  EXPECT_EQ(d.Text(), std::u16string(257, u'T'));
  // The first 100 bytes cover the short name, but the type at 1040 lies beyond them and has to
  // read as 0.
  d = QBPropertyDefinition::FromBytes(r.bytes.data(), 100);
  EXPECT_EQ(d.Name(), u"Blend");
  EXPECT_EQ(d.typeCode, 0);
  std::vector<uint8_t> longer = r.bytes;
  // The added bytes are 0xFF, so a parser that took anything from beyond 1568 would show it in the
  // values.
  longer.resize(4000, 0xFF);
  EXPECT_EQ(QBPropertyDefinition::FromBytes(longer.data(), longer.size()).valueSize, 4);
  // A null pointer with a length other than zero has to give an empty definition without being
  // read.
  EXPECT_EQ(QBPropertyDefinition::FromBytes(nullptr, 50).Name(), u"");
}

TEST_F(PropertyEditors, PropertiesReadTheirValueAndRefuseWhatTheBuffersCannotHold) {
  // A wide string of 10 characters in a 522-byte path value ends after them.
  const std::u16string ten = u"0123456789";
  // The 20 bytes are the ten characters without a terminator, so the one found after reading must
  // come from GetValue.
  ASSERT_EQ(set->SetProp(43, 0, AtomFromName("Value"), ten.data(), 20), 0);
  QBEditableProperty* p = Bind(Record::Of(u"Path", 43, 522, 1));
  // The filling of 0xAB is neither zero nor text, so a missing terminator or a write past the
  // value's end becomes visible.
  std::vector<uint8_t> buffer(1024, 0xAB);
  ASSERT_EQ(p->GetValue(buffer.data()), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data())), ten);
  // A stored text longer than the value ends two bytes before the value's end.
  const std::u16string long_(400, u'x');
  ASSERT_EQ(set->SetProp(43, 0, AtomFromName("Value"), long_.data(), 800), 0);
  std::fill(buffer.begin(), buffer.end(), 0xAB);
  ASSERT_EQ(p->GetValue(buffer.data()), 0);
  // The value has 522 bytes, or 261 units. The last one is kept for the terminator, which leaves
  // 260 characters of the stored 400.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data())).size(), 260u);
  // Byte 522 is the first one after the value and must still hold the filling.
  EXPECT_EQ(buffer[522], 0xAB);
  p->Release();
  // Sizes 0 and over 1022 and a type without a descriptor attach no editor.
  for (const Record& r : {Record::Of(u"A", 16, 0, 1), Record::Of(u"B", 16, 1023, 1), Record::Of(u"C", 4242, 4, 1)}) {
    QBEditableProperty* bad = Bind(r);
    EXPECT_FALSE(bad->Editable()) << Utf16ToUtf8(r.Definition().Name());
    EXPECT_TRUE(FAILED(bad->GetValue(buffer.data())));
    bad->Release();
  }
  // A dotted path reaches a child set; a missing step leaves no holder.
  IQBPropertySet* child = nullptr;
  ASSERT_EQ(CreateRegisteredPropertySet(&child), 0);
  const int32_t seven = 7;
  child->SetProp(16, 0, AtomFromName("Inner"), &seven, 4);
  // The value stored is the pointer itself, hence its address and the size of a pointer. The test
  // drops its own reference right after, so the later read through the path works only because the
  // set keeps one.
  set->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Group"), &child, sizeof child);
  child->Release();
  QBEditableProperty* inner = Bind(Record::Of(u"Inner", 16, 4, 1), "Group.Inner");
  int32_t read = 0;
  ASSERT_EQ(inner->GetValue(&read), 0);
  EXPECT_EQ(read, 7);
  inner->Release();
  QBEditableProperty* missing = Bind(Record::Of(u"Inner", 16, 4, 1), "Nothing.Inner");
  // The object exists even when the path breaks off at a missing step; a null holder and a failing
  // read are how that shows.
  EXPECT_EQ(missing->Holder(), nullptr);
  EXPECT_TRUE(FAILED(missing->GetValue(&read)));
  missing->Release();
}

// Runs a table of type and hint pairs through the page's choice, which returns an index into the
// list from MakeEditors. No window is created for it.
TEST_F(PropertyEditors, PageChoosesTheEditorByTypeThenHint) {
  const auto editors = CTabDlgPropEditor::MakeEditors();
  struct Case {
    int32_t type, hint, dialog;
    // The float and the integer slider share dialog 12113, so the dialog number cannot tell them
    // apart and the class is checked as well. Type 20 with hint 1 needs the float slider, type 16
    // with hint 1 the integer one.
    bool floatSlider;
  } cases[] = {
      {20, 0, 12111, false}, {20, 1, 12113, true},  {20, 2, 12111, false}, {16, 2, 12119, false},
      {16, 3, 12120, false}, {16, 1, 12113, false}, {36, 2, 12111, false}, {43, 1, 12114, false},
      {39, 1, 12115, false}, {35, 1, 12118, false}, {37, 1, 12121, false}, {22, 1, 12119, false},
      {13, 1, 12113, false}, {21, 1, 12113, true},  {43, 0, 12111, false}, {99, 7, 12111, false},
  };
  for (const Case& c : cases) {
    const int i = CTabDlgPropEditor::ChooseEditor(editors, c.type, c.hint);
    // An index below zero would mean that no editor was found. Even the unknown type 99 must give
    // one, dialog 12111, as must a known type with a hint that has no editor of its own.
    ASSERT_GE(i, 0) << c.type << "/" << c.hint;
    const WndPropEditBase* e = editors[static_cast<size_t>(i)].get();
    EXPECT_EQ(e->DialogId(), c.dialog) << c.type << "/" << c.hint;
    EXPECT_EQ(dynamic_cast<const PropEditFloatSlider*>(e) != nullptr, c.floatSlider) << c.type << "/" << c.hint;
  }
  PropEditBounds bounds;
  // The bounds editor takes type 36 with hint 2 when asked directly, although the page's choice
  // for the same pair in the table above is dialog 12111.
  EXPECT_TRUE(bounds.Accepts(36, 2));
  EXPECT_FALSE(bounds.Accepts(36, 1));
}

// Typed text is evaluated as an expression; text that is no number and a result that is not finite
// both give 0. The shown form has two decimals and a leading blank in place of a minus sign, so
// -12.345 becomes -12.35 and 0.25 gets the blank.
TEST_F(PropertyEditors, TypedNumbersAreExpressionsShownInTheFixedForm) {
  struct Case {
    const char16_t* text;
    float value;
    const char16_t* shown;
  } cases[] = {{u"1/4", 0.25f, u" 0.25"}, {u"no number", 0.0f, u" 0.00"}, {u"1/0", 0.0f, u" 0.00"},
               {u"2*3+1", 7.0f, u" 7.00"}, {u"-12.345", -12.345f, u"-12.35"}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ParseTypedNumber(c.text), c.value) << Utf16ToUtf8(c.text);
    EXPECT_EQ(FormatFixed(ParseTypedNumber(c.text)), c.shown) << Utf16ToUtf8(c.text);
  }
}

// Follows one slider through dragging, undo and redo, the wheel, typing and a second property with
// a range of its own. The step counts build on each other, so the order of the blocks matters.
TEST_F(PropertyEditors, FloatSliderMapsItsRangeAndMakesOneStepPerDrag) {
  Store<float>(20, 0.5f);
  PropEditFloatSlider editor;
  Create(editor);
  QBEditableProperty* p = Bind(Record::Of(u"Blend", 20, 4, 1));
  editor.Attach(p);
  HWND w = editor.Window();
  // No minimum or maximum flags: 0 to 1; 0.5 sits at 128 of 0..256.
  EXPECT_EQ(SendMessageW(GetDlgItem(w, 12341), TBM_GETPOS, 0, 0), 128);
  EXPECT_EQ(Text(w, 12563), u" 0.50");
  EXPECT_EQ(Text(w, 12559), u" 0.00");
  EXPECT_EQ(Text(w, 12561), u" 1.00");
  // A drag over three positions is one step; its undo restores 0.5.
  for (int pos : {100, 80, 64}) Scroll(w, pos, TB_THUMBTRACK);
  // The end of tracking closes the step. Position 64 of 256 in a range of 0 to 1 gives 0.25, and
  // the two positions before it leave no trace in the history.
  Scroll(w, 64, TB_ENDTRACK);
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.25f);
  EXPECT_EQ(Undos(), 1u);
  EXPECT_EQ(UndoName(), PackString(15011));
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.5f);
  TAVISHUTILS::UndoRedoMgr::Get()->Redo();
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.25f);
  // Each wheel notch is a step of its own.
  for (int pos : {70, 76}) {
    MSG wheel{};
    wheel.hwnd = GetDlgItem(w, 12341);
    wheel.message = WM_MOUSEWHEEL;
    // The editor has to see the wheel message before the slider's notification arrives. No end of
    // tracking follows, and yet the two notches must add two steps to the one from the drag, which
    // makes 3.
    editor.PreTranslateMessage(&wheel);
    Scroll(w, pos, TB_LINEDOWN);
  }
  EXPECT_EQ(Undos(), 3u);
  // A typed value is clamped into the range and stored as shown, two decimals.
  Type(w, 12563, u"7");
  EXPECT_FLOAT_EQ(Stored<float>(20), 1.0f);
  Type(w, 12563, u"1/3");
  EXPECT_EQ(Text(w, 12563), u" 0.33");
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.33f);
  // Flags 2 and 4 take the record's maximum and minimum.
  Record ranged = Record::Of(u"Wide", 20, 4, 1, 6);
  ranged.Float(776, -2.0f).Float(904, 6.0f);
  QBEditableProperty* q = Bind(ranged);
  Store<float>(20, 2.0f);
  // Moves the editor from one property to the other without detaching in between. The value 2 lies
  // 4 above the minimum in a span of 8, so the slider stands at 128.
  editor.Attach(q);
  EXPECT_EQ(SendMessageW(GetDlgItem(w, 12341), TBM_GETPOS, 0, 0), static_cast<LRESULT>(std::trunc((2.0f + 2.0f) / 8.0f * 256.0f)));
  // The editor lives until the end of the test, so it is detached before the properties are
  // released.
  editor.Attach(nullptr);
  p->Release();
  q->Release();
}

TEST_F(PropertyEditors, IntegerSliderKeepsTypedValuesInsideItsType) {
  // All eight bits are set, so the reading depends on the type: 255 for the unsigned 13 here, -1
  // for the signed 12 further down.
  Store<uint8_t>(13, 0xFF);
  PropEditIntSlider editor;
  Create(editor);
  QBEditableProperty* p = Bind(Record::Of(u"Level", 13, 1, 1));
  editor.Attach(p);
  HWND w = editor.Window();
  EXPECT_EQ(editor.Minimum(), 0);
  EXPECT_EQ(editor.Maximum(), 255);
  EXPECT_EQ(Text(w, 12563), u"255");
  EXPECT_EQ(editor.GetIntValue(editor.Current()), 255);
  struct Case {
    const char16_t* typed;
    uint8_t stored;
    const char16_t* shown;
  } cases[] = {{u"300", 255, u"255"}, {u"2.9", 2, u"2"}, {u"-5", 0, u"0"}, {u"40+2", 42, u"42"}};
  for (const Case& c : cases) {
    Type(w, 12563, c.typed);
    EXPECT_EQ(Stored<uint8_t>(13), c.stored) << Utf16ToUtf8(c.typed);
    EXPECT_EQ(Text(w, 12563), c.shown) << Utf16ToUtf8(c.typed);
  }
  // The same byte bound to a signed type reads as -1.
  Store<uint8_t>(12, 0xFF);
  QBEditableProperty* s = Bind(Record::Of(u"Signed", 12, 1, 1));
  editor.Attach(s);
  EXPECT_EQ(editor.GetIntValue(editor.Current()), -1);
  EXPECT_EQ(editor.Minimum(), -128);
  // An unsigned 32-bit value's slider ends at the trackbar's highest position.
  QBEditableProperty* u = Bind(Record::Of(u"Big", 17, 4, 1));
  Store<uint32_t>(17, 5);
  editor.Attach(u);
  // The type reaches 4294967295, but trackbar positions are signed 32-bit numbers, so the range
  // ends at 2 to the power of 31 minus 1.
  EXPECT_EQ(editor.Maximum(), 2147483647);
  editor.Attach(nullptr);
  for (QBEditableProperty* x : {p, s, u}) x->Release();
}

// Uses the plain text editor with hint 0. Leaving the box is what applies the text, and the same
// editor then serves a second property of an integer type.
TEST_F(PropertyEditors, TextEditorAppliesOnFocusLossAsOneStep) {
  Store<float>(20, 1.5f);
  PropEditText editor;
  Create(editor);
  QBEditableProperty* p = Bind(Record::Of(u"Scale", 20, 4, 0));
  editor.Attach(p);
  EXPECT_TRUE(editor.Ready());
  Type(editor.Window(), 12548, u"1/4");
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.25f);
  EXPECT_EQ(Undos(), 1u);
  EXPECT_EQ(UndoName(), PackString(15011));
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_FLOAT_EQ(Stored<float>(20), 1.5f);
  // Focus passing through without a change writes nothing.
  SendMessageW(editor.Window(), WM_COMMAND, MAKEWPARAM(12548, EN_KILLFOCUS), 0);
  // The undo just before left one step to redo. A newly recorded step would have discarded it, so
  // the unchanged count shows that leaving an unmodified box recorded nothing.
  EXPECT_EQ(TAVISHUTILS::UndoRedoMgr::Get()->GetRedoCount(), 1u);
  // Typed text that is no finite number stores 0; an integer type truncates.
  Type(editor.Window(), 12548, u"1/0");
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.0f);
  Store<int16_t>(14, 3, "Count");
  QBEditableProperty* q = Bind(Record::Of(u"Count", 14, 2, 0), "Count");
  editor.Attach(q);
  Type(editor.Window(), 12548, u"-7.8");
  // Cutting goes toward zero, so -7.8 becomes -7; rounding down or to the nearest would give -8.
  EXPECT_EQ(Stored<int16_t>(14, "Count"), -7);
  editor.Attach(nullptr);
  p->Release();
  q->Release();
}

TEST_F(PropertyEditors, CheckBoxesEditTheMaskBitsAndKeepTheRest) {
  Store<uint16_t>(15, 0x8);
  PropEditBool editor;
  Create(editor);
  Record r = Record::Of(u"Options", 15, 2, 2);
  const uint16_t mask = 5;
  // For check boxes the minimum field carries the bit mask. The mask 5 has bits 0 and 2, and the
  // labels go to the set bits in order: First to bit 0, Second to bit 2. The stored 8 is bit 3,
  // outside the mask.
  r.Raw(776, &mask, 2).Wide(1052, u"First|Second");
  QBEditableProperty* p = Bind(r);
  editor.Attach(p);
  HWND w = editor.Window();
  EXPECT_EQ(Text(w, 12242), u"First");
  EXPECT_EQ(Text(w, 12245), u"Second");
  EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(w, 12245), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(GetWindowLongPtrW(GetDlgItem(w, 12248), GWL_STYLE) & WS_VISIBLE);
  // Only the second box (bit 2): 4, with the unboxed bit 3 kept.
  SendMessageW(GetDlgItem(w, 12245), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(12245, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 12245)));
  // The result is 12: bit 2 from the box and bit 3 from before. Writing just the boxes' state
  // would have lost the 8.
  EXPECT_EQ(Stored<uint16_t>(15), 0x8 | 4);
  EXPECT_EQ(Undos(), 1u);
  // Eight mask bits: six boxes for the lowest six; the two highest keep their stored state.
  Store<uint8_t>(13, 0xC0, "Eight");
  Record e = Record::Of(u"Eight", 13, 1, 2);
  const uint8_t eight = 0xFF;
  e.Raw(776, &eight, 1).Wide(1052, u"a|b|c|d|e|f|g|h");
  QBEditableProperty* q = Bind(e, "Eight");
  editor.Attach(q);
  // Eight labels meet six boxes. All six must be visible, and bits 6 and 7 have no box through
  // which they could be changed.
  for (int id : PropEditBool::kBoxes) EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(w, id), GWL_STYLE) & WS_VISIBLE) << id;
  SendMessageW(GetDlgItem(w, 12242), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(12242, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 12242)));
  // The start value 0xC0 is bits 6 and 7; ticking the first box adds bit 0 and gives 0xC1.
  EXPECT_EQ(Stored<uint8_t>(13, "Eight"), 0xC1);
  // A boolean: the first box with the text, TRUE or FALSE atoms.
  Store<int32_t>(22, QBATOM_FALSE, "Flag");
  Record b = Record::Of(u"Flag", 22, 4, 1);
  b.Wide(1052, u"On");
  QBEditableProperty* f = Bind(b, "Flag");
  editor.Attach(f);
  EXPECT_EQ(Text(w, 12242), u"On");
  SendMessageW(GetDlgItem(w, 12242), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(12242, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 12242)));
  EXPECT_EQ(Stored<int32_t>(22, "Flag"), QBATOM_TRUE);
  editor.Attach(nullptr);
  for (QBEditableProperty* x : {p, q, f}) x->Release();
}

TEST_F(PropertyEditors, MinOrMaxChoosesBetweenTheTwoFields) {
  Store<float>(20, 0.7f);
  PropEditMinOrMax editor;
  Create(editor);
  Record r = Record::Of(u"Side", 20, 4, 3);
  // The record's minimum and maximum are the two values to choose from, with the first label for
  // the minimum and the second for the maximum.
  r.Float(776, 0.0f).Float(904, 1.0f).Wide(1052, u"Left|Right");
  QBEditableProperty* p = Bind(r);
  editor.Attach(p);
  HWND w = editor.Window();
  EXPECT_EQ(Text(w, 12591), u"Left");
  EXPECT_EQ(Text(w, 12592), u"Right");
  // The stored 0.7 equals neither 0 nor 1, so neither button may claim it. The editor must not
  // move the value to the nearer one just by showing it.
  EXPECT_EQ(SendMessageW(GetDlgItem(w, 12591), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(GetDlgItem(w, 12592), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(12592, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 12592)));
  EXPECT_FLOAT_EQ(Stored<float>(20), 1.0f);
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(12591, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 12591)));
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.0f);
  // Choosing the minimum must also clear the other button, as the check state follows the stored
  // value.
  EXPECT_EQ(SendMessageW(GetDlgItem(w, 12592), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  editor.Attach(nullptr);
  p->Release();
}

TEST_F(PropertyEditors, FileNameEditorKeepsTheFolderOfABareName) {
  const std::u16string old = u"/media/clips/old.avi";
  // The length is in bytes and leaves out the terminator, so the editor has to cope with a stored
  // path that does not carry one.
  ASSERT_EQ(set->SetProp(43, 0, AtomFromName("Clip"), old.data(), static_cast<uint32_t>(old.size() * 2)), 0);
  PropEditFileName editor;
  Create(editor);
  QBEditableProperty* p = Bind(Record::Of(u"Clip", 43, 522, 1), "Clip");
  editor.Attach(p);
  EXPECT_TRUE(editor.ChangeNeedsRestart());
  EXPECT_EQ(Text(editor.Window(), 12565), old);
  // Reads at most 522 bytes, or 261 units, into 300 zeroed ones, so the text is terminated even if
  // the set stores none.
  auto stored = [&] {
    std::vector<char16_t> text(300, 0);
    uint32_t length = 522;
    int32_t type = 0;
    EXPECT_EQ(set->GetProp(&type, 0, AtomFromName("Clip"), text.data(), &length), 0);
    EXPECT_EQ(type, 43);
    return std::u16string(text.data());
  };
  struct Case {
    const char16_t* typed;
    const char16_t* path;
  } cases[] = {{u"new.avi", u"/media/clips/new.avi"}, {u"/other/place/c.avi", u"/other/place/c.avi"},
               {u"d.avi", u"/other/place/d.avi"}};
  for (const Case& c : cases) {
    Type(editor.Window(), 12565, c.typed);
    EXPECT_EQ(stored(), c.path) << Utf16ToUtf8(c.typed);
  }
  // A drop is one undo step with the full path.
  editor.DropFile(u"/drops/e.avi");
  EXPECT_EQ(stored(), u"/drops/e.avi");
  // The count covers the whole test, so it also shows that the three typed names before the drop
  // were written without undo steps.
  EXPECT_EQ(Undos(), 1u);
  editor.Attach(nullptr);
  p->Release();
}

// Counts the notifications an editor sends, so the test can tell whether a change was reported and
// how often.
struct CountingListener : CEditBaseListener {
  int calls = 0;
  void OnEditorChanged(CEditBase*) override { ++calls; }
};

TEST_F(PropertyEditors, RevertResetAndOutsideChanges) {
  Store<float>(20, 0.5f);
  PropEditFloatSlider editor;
  Create(editor);
  CountingListener listener;
  editor.SetListener(&listener);
  // The last argument sets flag 1, which goes with the default 0.75 written at 648 on the next
  // line.
  Record r = Record::Of(u"Blend", 20, 4, 1, 1);
  r.Float(648, 0.75f);
  QBEditableProperty* p = Bind(r);
  editor.Attach(p);
  HWND w = editor.Window();
  for (int pos : {64, 32}) {
    Scroll(w, pos, TB_THUMBTRACK);
    Scroll(w, pos, TB_ENDTRACK);
  }
  // Position 32 of 256 is 0.125, but the value is stored as it is shown, with two decimals, which
  // makes it 0.12.
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.12f);
  const int afterDrags = listener.calls;
  // Revert writes the value from attaching as one step; its undo brings back the edit.
  editor.Revert();
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.5f);
  EXPECT_EQ(UndoName(), PackString(15012));
  // Two drags and the revert make 3. Reverting goes back to the 0.5 found when the property was
  // attached, past both drags, not just past the last one.
  EXPECT_EQ(Undos(), 3u);
  EXPECT_EQ(Text(w, 12563), u" 0.50");
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.12f);
  // The default is written without an undo step.
  editor.ResetToDefault();
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.75f);
  // The undo before the reset left two steps, and the reset must not add a third.
  EXPECT_EQ(Undos(), 2u);
  // A change made elsewhere is shown and reported; the editor's own writes come back once.
  const int before = listener.calls;
  Store<float>(20, 0.25f);
  // Written straight to the set, 0.25 has to reach the slider without any call to the editor: 0.25
  // of 256 is 64.
  EXPECT_EQ(SendMessageW(GetDlgItem(w, 12341), TBM_GETPOS, 0, 0), 64);
  EXPECT_EQ(listener.calls, before + 1);
  EXPECT_GT(afterDrags, 0);
  editor.Attach(nullptr);
  // Detached: revert and reset do nothing.
  editor.Revert();
  editor.ResetToDefault();
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.25f);
  p->Release();
}

TEST_F(PropertyEditors, ResetOnAnEditorThatIsNotReadyOnlyShowsTheDefault) {
  Store<float>(20, 0.5f);
  PropEditText editor;  // no window: not ready
  Record r = Record::Of(u"Blend", 20, 4, 0, 1);
  r.Float(648, 0.75f);
  QBEditableProperty* p = Bind(r);
  editor.Attach(p);
  // Without a window the default goes into the editor's own copy only; the set keeps 0.5, and
  // Current gives 0.75.
  editor.ResetToDefault();
  EXPECT_FLOAT_EQ(Stored<float>(20), 0.5f);
  float current = 0;
  std::memcpy(&current, editor.Current(), 4);
  EXPECT_FLOAT_EQ(current, 0.75f);
  editor.Attach(nullptr);
  p->Release();
}

// Kept outside the test because the recorder is a lambda without captures, which can reach only a
// variable of static storage.
int gBeeps = 0;

TEST_F(PropertyEditors, BoundsEditorBoxesKeysAndDrawing) {
  // The order is left, top, right, bottom, as the boxes show: 5451 holds the top margin 30 and
  // 5452 the left margin 40.
  const float start[4] = {40, 30, 40, 30};
  ASSERT_EQ(set->SetProp(36, 0, AtomFromName("Edges"), start, sizeof start), 0);
  PropEditBounds editor;
  RECT r{0, 0, 380, 120};
  ASSERT_NE(editor.Create(parent, &r), nullptr);
  Record rec = Record::Of(u"Edges", 36, 16, 2);
  const float extent[4] = {0, 0, 640, 480};
  // For margins the maximum field carries the extent they are measured in, here 640 by 480. With
  // 40 taken off on both sides the width is 560, which at 4 to 3 needs a height of 420.
  rec.Raw(904, extent, sizeof extent);
  QBEditableProperty* p = Bind(rec, "Edges");
  editor.Attach(p);
  HWND w = editor.Window();
  EXPECT_EQ(Text(w, 5451), u"30.00");
  EXPECT_EQ(Text(w, 5452), u"40.00");
  // A typed top margin: the locked aspect re-fits the bottom (480 - 50 - 560 / (4/3) = 10).
  Type(w, 5451, u"50");
  float stored[4] = {};
  uint32_t length = sizeof stored;
  int32_t type = 0;
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("Edges"), stored, &length), 0);
  EXPECT_FLOAT_EQ(stored[1], 50.0f);
  EXPECT_FLOAT_EQ(stored[3], 480.0f - 50.0f - 560.0f / (4.0f / 3.0f));
  EXPECT_EQ(Undos(), 0u);  // margins are written without undo steps
  // Escape drops typed text; Space beeps and is swallowed; Tab goes top, left, bottom, right.
  SetWindowTextW(GetDlgItem(w, 5452), u"99");
  MSG key{};
  key.hwnd = GetDlgItem(w, 5452);
  key.message = WM_KEYDOWN;
  key.wParam = VK_ESCAPE;
  EXPECT_TRUE(editor.PreTranslateMessage(&key));
  EXPECT_EQ(Text(w, 5452), u"40.00");
  gBeeps = 0;
  // Replaces the beep by a counter and keeps the previous recorder, which is put back below so
  // that later tests are not affected.
  MessageBeepRecorder old = SetMessageBeepRecorder([](UINT) { ++gBeeps; });
  key.wParam = VK_SPACE;
  EXPECT_TRUE(editor.PreTranslateMessage(&key));
  EXPECT_EQ(gBeeps, 1);
  SetMessageBeepRecorder(old);
  // The first box is repeated at the end, so the last Tab is checked to go from right back to top.
  const int order[] = {5451, 5452, 5453, 5454, 5451};
  for (int i = 0; i < 4; ++i) {
    key.hwnd = GetDlgItem(w, order[i]);
    key.wParam = VK_TAB;
    EXPECT_TRUE(editor.PreTranslateMessage(&key));
    EXPECT_EQ(GetFocus(), GetDlgItem(w, order[i + 1])) << order[i];
  }
  key.wParam = 'A';
  // False hands the key on to normal handling; a true here would make it impossible to type into
  // the boxes.
  EXPECT_FALSE(editor.PreTranslateMessage(&key));
  // The picture: the green frame on the margins' edges, the red reference at 80 %.
  CBounds& bounds = editor.Bounds();
  bounds.SetClientSize(200, 151);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 200;
  // A negative height makes the bitmap top-down, so the first pixel in memory is the upper left
  // one and y * 200 + x finds a point without flipping. At 32 bits a row needs no padding.
  info.bmiHeader.biHeight = -151;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bits, nullptr);
  HGDIOBJ before = SelectObject(dc, bitmap);
  bounds.Paint(dc);
  // The mask drops the unused top byte, whose content is not defined by the drawing.
  auto pixel = [&](int x, int y) { return static_cast<const uint32_t*>(bits)[y * 200 + x] & 0xFFFFFF; };
  const CBounds::Margins m = bounds.GetBounds();
  // Works out the edges anew for an area of 200 by 150 with a tenth left free on each side.
  // Margins of 40 give left 20 + 160 * 40 / 640 = 30 and right 170, and the top margin 50 gives 15
  // + 120 * 50 / 480 = 27.5.
  const double a = 200, b = 150, left = 0.1 * a + 0.8 * a * m.left / 640, right = 0.1 * a + 0.8 * a * (1 - m.right / 640);
  const double top = 0.1 * b + 0.8 * b * m.top / 480;
  const int midX = static_cast<int>(std::lround((left + right) / 2)), topY = static_cast<int>(std::lround(top));
  // The halftone copy blends a little: green and red by their dominant channel (BGRX bytes).
  auto isGreen = [&](int x, int y) {
    const uint32_t c = pixel(x, y);
    return ((c >> 8) & 0xFF) > 0xC0 && (c & 0xFF) < 0x40 && ((c >> 16) & 0xFF) < 0x40;
  };
  auto isRed = [&](int x, int y) {
    const uint32_t c = pixel(x, y);
    return ((c >> 16) & 0xFF) > 0xC0 && (c & 0xFF) < 0x40 && ((c >> 8) & 0xFF) < 0x40;
  };
  bool green = false;
  // Tries the rows above and below too, because the edge falls at 27.5 and the blending may put
  // the line on either side of the rounded one.
  for (int dy = -1; dy <= 1; ++dy) green = green || isGreen(midX + 10, topY + dy);
  EXPECT_TRUE(green);
  // Four fifths of the half width 100 leave 20, so x = 20 is the left side of the reference frame;
  // y = 45 is a point on it above the middle.
  EXPECT_TRUE(isRed(static_cast<int>(std::lround(0.2 * 100)), 75 - 30));
  EXPECT_TRUE(isRed(100, 75));  // the centre cross
  EXPECT_EQ(pixel(3, 3), 0u);
  // The old bitmap goes back first, as GDI does not delete a bitmap that is still selected into a
  // device context.
  SelectObject(dc, before);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  editor.Attach(nullptr);
  p->Release();
}

TEST_F(PropertyEditors, RotationAndMatrixEditorsShowTheirValuesInBoxes) {
  // A quarter turn about Z: the box of Z holds its negated angle.
  QBQuaternion q;
  // The first angle is the turn about Z, and the second, used below, the one about Y; both are in
  // radians, while the boxes show degrees with the sign reversed.
  q.FromEulerAngles(kPiD / 2, 0, 0);
  ASSERT_EQ(set->SetProp(37, 0, AtomFromName("Turn"), &q, sizeof q), 0);
  PropEditQuaternion rotation;
  Create(rotation);
  QBEditableProperty* p = Bind(Record::Of(u"Turn", 37, 16, 1), "Turn");
  rotation.Attach(p);
  EXPECT_EQ(Text(rotation.Window(), 12594), u"-90.00");
  // Typing 45 into the Y box stores a turn of -45 degrees about Y.
  Type(rotation.Window(), 12596, u"45");
  QBQuaternion stored{};
  uint32_t length = sizeof stored;
  int32_t type = 0;
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("Turn"), &stored, &length), 0);
  QBQuaternion expected;
  // The Z turn must survive the edit of Y, so the expected value has both. The tolerance allows
  // for the way through degrees and the text of the boxes.
  expected.FromEulerAngles(kPiD / 2, -kPiD / 4, 0);
  EXPECT_NEAR(stored.x, expected.x, 1e-4);
  EXPECT_NEAR(stored.y, expected.y, 1e-4);
  EXPECT_NEAR(stored.z, expected.z, 1e-4);
  EXPECT_NEAR(stored.w, expected.w, 1e-4);
  rotation.Attach(nullptr);
  p->Release();
  // A transform of scale 2 at 90 degrees: the boxes show 1 / s and the negated turn.
  QBMatrix m;
  m.SetDiagonal(1);
  m(0, 0) = 0;
  // The upper left block is the scale times cosine and sine: at 90 degrees and scale 2 the cosines
  // vanish and the sines give 2 and -2.
  m(0, 1) = 2;
  m(1, 0) = -2;
  m(1, 1) = 0;
  ASSERT_EQ(set->SetProp(39, 0, AtomFromName("Move"), m.m, sizeof m.m), 0);
  PropEditMatrix44 matrix;
  Create(matrix);
  QBEditableProperty* mp = Bind(Record::Of(u"Move", 39, 64, 1), "Move");
  matrix.Attach(mp);
  EXPECT_EQ(Text(matrix.Window(), 12188), u" 0.50");
  EXPECT_EQ(Text(matrix.Window(), 12569), u"-90.00");
  // Showing the transform leaves the stored one as it was.
  float kept[16] = {};
  length = sizeof kept;
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("Move"), kept, &length), 0);
  // Compared bit for bit, because taking the matrix apart and putting it together again would
  // already change the last digits.
  EXPECT_EQ(std::memcmp(kept, m.m, sizeof kept), 0);
  // The rotation editor's own changes wrote; attaching it wrote nothing before them.
  EXPECT_EQ(Undos(), 0u);
  // The menu's "scale x 2" on a held inverse doubles the picture's scale box.
  matrix.Trackball().RunMenuCommand(12747);
  // The box shows 1 / s, so doubling s from 2 to 4 takes it from 0.50 to 0.25.
  EXPECT_EQ(Text(matrix.Window(), 12188), u" 0.25");
  matrix.Attach(nullptr);
  mp->Release();
}

// ---- trackball and bounds


TEST(Trackball, DragsMoveTurnAndScaleByTheTable) {
  struct Case {
    const char* name;
    double z;
    bool alt;
    double dx;
  } cases[] = {{"plain", 0, false, 1.0}, {"alt", 0, true, 0.1}, {"far", 3, false, 4.0}};
  // The drag covers 100 pixels, half of the width 200, and moves by 1.0 at z = 0. With Alt it
  // moves a tenth of that, and at z = 3 four times as far. As y stays at 50, the vertical
  // operation must add nothing.
  for (const Case& c : cases) {
    CQuaternion ball;
    ball.SetOperation(false, false, 0, CQuaternion::kMoveX);
    ball.SetOperation(false, false, 1, CQuaternion::kMoveY);
    ball.SetOperation(true, false, 1, CQuaternion::kMoveZ);
    ball.SetClientSize(200, 150);
    ball.SetPosition(0.5, 0, c.z);
    ball.BeginDrag(50, 50, false, false, c.alt);
    ball.DragTo(150, 50, false, false, c.alt);
    double x = 0, y = 0, z = 0;
    ball.GetPosition(&x, &y, &z);
    EXPECT_NEAR(x, 0.5 + c.dx, 1e-9) << c.name;
    EXPECT_NEAR(y, 0.0, 1e-9) << c.name;
    EXPECT_NEAR(z, c.z, 1e-9) << c.name;
  }
  // Shift moves z by the vertical drag (upwards positive); switching Shift restarts the drag.
  CQuaternion ball;
  ball.SetOperation(false, false, 0, CQuaternion::kMoveX);
  // The first flag of SetOperation is Shift and the third argument the direction of the drag, 0
  // for horizontal and 1 for vertical. With Shift held only the vertical direction has an
  // operation here.
  ball.SetOperation(true, false, 1, CQuaternion::kMoveZ);
  ball.SetClientSize(200, 150);
  ball.BeginDrag(100, 100, false, false, false);
  ball.DragTo(150, 100, false, false, false);
  ball.DragTo(150, 60, true, false, false);  // restart here
  ball.DragTo(150, 10, true, false, false);
  double x = 0, y = 0, z = 0;
  ball.GetPosition(&x, &y, &z);
  EXPECT_NEAR(x, 0.5, 1e-9);
  // From 60 up to 10 are 50 pixels, which count 0.5. The 40 pixels travelled before the restart
  // are left out, and the vertical drag uses the same 100 pixels per unit as the horizontal one,
  // not half the height of 75.
  EXPECT_NEAR(z, 0.5, 1e-9);
  // A turn across the full width is a quarter turn about Y.
  CQuaternion turn;
  turn.SetOperation(false, false, 0, CQuaternion::kTurnY);
  turn.SetClientSize(200, 150);
  turn.BeginDrag(0, 70, false, false, false);
  turn.DragTo(200, 70, false, false, false);
  const QBQuaternion q = turn.Rotation();
  // A quaternion holds the sine and cosine of half the angle, so a turn of 90 degrees shows as
  // those of 45.
  EXPECT_NEAR(q.y, std::sin(kPi / 4), 1e-6);
  EXPECT_NEAR(q.w, std::cos(kPi / 4), 1e-6);
  EXPECT_NEAR(q.x, 0, 1e-6);
  EXPECT_NEAR(q.z, 0, 1e-6);
}

// Position and scale stop at their limits when set: z at -4 for -7, the scale at 10 for 20. The
// menu offers entries according to the operations assigned, here just scaling.
TEST(Trackball, SettersClampAndTheMenuScales) {
  CQuaternion ball;
  ball.SetPosition(1, 2, -7);
  EXPECT_EQ(ball.HeldZ(), -4.0);
  ball.SetValues(0, 0, 0, 20, QBQuaternion{}, false, false);
  EXPECT_EQ(ball.HeldScale(), 10.0);
  ball.SetScale(8);
  ball.SetOperation(true, false, 1, CQuaternion::kScale);
  const std::vector<UINT> items = ball.EnabledMenuItems();
  EXPECT_EQ(items, (std::vector<UINT>{12744, 12747, 12748}));
  ball.RunMenuCommand(12747);
  // The menu doubles 8 to 16, beyond the 10 at which SetValues stops, and the command after it
  // halves it again.
  EXPECT_EQ(ball.GetScale(), 16.0);
  ball.RunMenuCommand(12748);
  EXPECT_EQ(ball.GetScale(), 8.0);
  // Inverse mode holds the inverse and hands back what was set.
  CQuaternion inverse;
  // The mode is chosen before the values, since it decides in which form they are held.
  inverse.SetInverse(true);
  inverse.SetValues(0.25, -0.5, 0, 2, QuatFromAxisAngle(0.3, 0, 0, 1), false, false);
  double x = 0, y = 0, z = 0, s = 0;
  QBQuaternion q;
  inverse.GetValues(&x, &y, &z, &s, &q);
  EXPECT_DOUBLE_EQ(x, 0.25);
  EXPECT_DOUBLE_EQ(y, -0.5);
  EXPECT_DOUBLE_EQ(s, 2);
  // The turn of 0.3 about Z comes back as the sine of 0.15; the held x, in contrast, is the
  // negated 0.25.
  EXPECT_NEAR(q.z, std::sin(0.15f), 1e-6);
  EXPECT_EQ(inverse.HeldX(), -0.25);
}

TEST(Trackball, QuaternionProductFollowsItsFormula) {
  const QBQuaternion a{0.1f, 0.2f, 0.3f, 0.9f}, b{-0.4f, 0.5f, 0.1f, 0.7f};
  // The order of the factors matters. The signs of the mixed terms below are those of the usual
  // product with b on the left, so exchanging a and b gives another result. For these numbers w is
  // 0.54 and x is -0.16.
  const QBQuaternion r = QuatMultiply(a, b);
  EXPECT_FLOAT_EQ(r.w, 0.9f * 0.7f - 0.1f * -0.4f - 0.2f * 0.5f - 0.3f * 0.1f);
  EXPECT_FLOAT_EQ(r.x, 0.1f * 0.7f + 0.9f * -0.4f + 0.3f * 0.5f - 0.2f * 0.1f);
  EXPECT_FLOAT_EQ(r.y, 0.2f * 0.7f - 0.3f * -0.4f + 0.9f * 0.5f + 0.1f * 0.1f);
  EXPECT_FLOAT_EQ(r.z, 0.3f * 0.7f + 0.2f * -0.4f - 0.1f * 0.5f + 0.9f * 0.1f);
}

TEST(MatrixEditor, DecompositionKeepsTheScaleAtEveryAngle) {
  // At 90 degrees m(0, 0) is practically 0 and at 180 it is negative, so a scale read from that
  // element alone would fail; the angles are chosen to show that.
  for (float degrees : {0.0f, 30.0f, 90.0f, 180.0f, -90.0f}) {
    const float a = degrees * kPi / 180.0f, s = 2.0f;
    QBMatrix m;
    m.SetDiagonal(1);
    m(0, 0) = s * std::cos(a);
    m(0, 1) = s * std::sin(a);
    m(1, 0) = -s * std::sin(a);
    m(1, 1) = s * std::cos(a);
    m(3, 0) = 0.1f;
    m(3, 1) = 0.2f;
    const MatrixParts p = DecomposeMatrix(m);
    EXPECT_NEAR(p.s, 2.0, 1e-5) << degrees;
    // Taken from the matrix and not from the degrees: at 180 the rounded sine may be slightly
    // negative, the angle then comes out as -180, and the sine of its half changes sign.
    const float angle = std::atan2(m(0, 1), m(0, 0));
    // The position is measured about the centre at 0.5. At 0 degrees it gives 0.1 - 0.5 + 1 = 0.6,
    // at 90 degrees 0.1 - 0.5 - 1 = -1.4.
    EXPECT_NEAR(p.x, 0.1 - 0.5 + 0.5 * 2.0 * (std::cos(angle) - std::sin(angle)), 1e-5) << degrees;
    EXPECT_NEAR(p.q.z, std::sin(angle / 2), 1e-6) << degrees;
  }
}

TEST(BoundsControl, LockedAspectRefitsAndEdgesDragAboutTheCentre) {
  CBounds bounds;
  bounds.SetExtent(0, 0, 720, 480);
  bounds.SetBounds(0, 0, 0, 0);
  // 480 - 720 / (4/3) = -60, clamped to 0.
  EXPECT_EQ(bounds.GetBounds().bottom, 0.0f);
  // Dragging the right edge out by 10 units moves left and right by 10, top and bottom by 7.5.
  bounds.SetExtent(0, 0, 640, 480);
  bounds.SetClientSize(400, 300);
  bounds.SetBounds(40, 30, 40, 30);
  const CBounds::Edges e = bounds.Layout(400, 300);
  // The edges are fractions of pixels while the mouse has whole ones, so the test rounds them. The
  // right edge lies at 40 + 320 * 600 / 640 = 340.
  const int x1 = static_cast<int>(std::lround(e.x1)), ym = static_cast<int>(std::lround((e.y0 + e.y1) / 2));
  EXPECT_EQ(bounds.HitTest(x1, ym), 4);
  // Ten units of the extent are 10 * 320 / 640 = 5 pixels, a whole number, so the margins can be
  // compared without a rounding error.
  const int move = static_cast<int>(std::lround(10.0 * 0.8 * 400 / 640));
  bounds.BeginDrag(x1, ym, false);
  bounds.DragTo(x1 + move, ym, false);
  bounds.EndDrag();
  const CBounds::Margins m = bounds.GetBounds();
  EXPECT_FLOAT_EQ(m.left, 30.0f);
  EXPECT_FLOAT_EQ(m.right, 30.0f);
  // The width grows from 560 to 580, which at 4 to 3 needs a height of 435; the remaining 45 of
  // 480 are shared equally between top and bottom.
  EXPECT_FLOAT_EQ(m.top, 22.5f);
  EXPECT_FLOAT_EQ(m.bottom, 22.5f);
  EXPECT_EQ(bounds.Cursor(), 32649);  // IDC_HAND after the drag
  // Inside the rectangle the whole frame moves.
  EXPECT_EQ(bounds.HitTest(200, 150), CBounds::kInside);
}

TEST(BoundsControl, CursorsFollowTheHitCode) {
  CBounds bounds;
  // With the aspect locked the margins would be fitted again; unlocked they stay as set, which the
  // narrow frame further down needs.
  bounds.SetLockAspect(false);
  bounds.SetExtent(0, 0, 640, 480);
  bounds.SetClientSize(400, 300);
  bounds.SetBounds(40, 30, 40, 30);
  const CBounds::Edges e = bounds.Layout(400, 300);
  // The codes add up like bits, 1 for left, 2 for top, 4 for right and 8 for bottom, so the lower
  // left corner is 9 and the upper left one 3.
  struct Case {
    double x, y;
    int code, cursor;
  } cases[] = {{e.x0, e.y1, 9, 32643},                       // lower left: IDC_SIZENESW
               {e.x0, e.y0, 3, 32642},                       // upper left: IDC_SIZENWSE
               {e.x1, (e.y0 + e.y1) / 2, 4, 32644},          // right: IDC_SIZEWE
               {(e.x0 + e.x1) / 2, e.y0, 2, 32645},          // top: IDC_SIZENS
               {(e.x0 + e.x1) / 2, (e.y0 + e.y1) / 2, CBounds::kInside, 32646}};
  for (const Case& c : cases) {
    const int x = static_cast<int>(std::lround(c.x)), y = static_cast<int>(std::lround(c.y));
    EXPECT_EQ(bounds.HitTest(x, y), c.code) << c.x << "," << c.y;
    EXPECT_EQ(bounds.CursorAt(x, y), c.cursor) << c.code;
  }
  // Left and right edges within 5 pixels of each other: code 5, IDC_SIZEWE.
  bounds.SetBounds(315, 30, 315, 30);
  const CBounds::Edges n = bounds.Layout(400, 300);
  const int mid = static_cast<int>(std::lround((n.x0 + n.x1) / 2));
  EXPECT_EQ(bounds.HitTest(mid, 150), 5);
  EXPECT_EQ(bounds.CursorAt(mid, 150), 32644);
  // A zero extent counts as 1 and clamps the margins into it.
  bounds.SetExtent(0, 0, 0, -5);
  bounds.SetBounds(3, 3, 3, 3);
  EXPECT_EQ(bounds.GetBounds().left, 1.0f);
  // Layout relates the margins to the extent, and with an extent of 0 taken as it is the result
  // would not be finite.
  EXPECT_TRUE(std::isfinite(bounds.Layout(400, 300).x1));
}

// ---- effect page rules and descriptions

TEST(EffectPage, SoftnessColourAndSecondsConvert) {
  // The slider is logarithmic and runs backwards: the softness is 255 to the power of (255 -
  // position) / 255. Position 0 gives 255, position 255 gives 1, and 128 about 15.8.
  struct Soft {
    int position;
    float softness;
  } soft[] = {{0, 255.0f}, {255, 1.0f}, {128, static_cast<float>(std::exp(std::log(255.0) * 127 / 255))}};
  for (const Soft& s : soft) EXPECT_NEAR(CTabDlgActionsVfx::SoftnessFromPosition(s.position), s.softness, 1e-3) << s.position;
  EXPECT_EQ(CTabDlgActionsVfx::SoftnessPosition(255.0f), 0);
  EXPECT_EQ(CTabDlgActionsVfx::SoftnessPosition(1.0f), 255);
  // Zero and negative values have no logarithm and a value far beyond 255 would leave the slider,
  // so all of them go to position 0.
  EXPECT_EQ(CTabDlgActionsVfx::SoftnessPosition(0.0f), 0);
  EXPECT_EQ(CTabDlgActionsVfx::SoftnessPosition(-3.0f), 0);
  EXPECT_EQ(CTabDlgActionsVfx::SoftnessPosition(1e9f), 0);
  EXPECT_EQ(CTabDlgActionsVfx::SoftnessFromPosition(-40), CTabDlgActionsVfx::SoftnessFromPosition(0));
  EXPECT_EQ(CTabDlgActionsVfx::SwapRedBlue(0x00112233u), 0x00332211u);
  EXPECT_EQ(CTabDlgActionsVfx::SwapRedBlue(0x00332211u), 0x00112233u);
  struct Seconds {
    const char16_t* text;
    bool ok;
    double value;
  } seconds[] = {{u"2.5", true, 2.5}, {u" 3", true, 3},   {u"0", true, 0},      {u"2.5s", false, 0},
                 {u"inf", false, 0},  {u"nan", false, 0}, {u"", false, 0},      {u"1e400", false, 0}};
  for (const Seconds& s : seconds) {
    double v = -1;
    EXPECT_EQ(CTabDlgActionsVfx::ParseSeconds(s.text, &v), s.ok) << Utf16ToUtf8(s.text);
    // For refused text only the result is checked; what the output then holds is left open.
    if (s.ok) {
      EXPECT_EQ(v, s.value);
    }
  }
}

TEST(EffectDescriptions, AttributesByPositionAndUnknownKeysEntered) {
  // The map is shared by the whole process, so it is emptied at both ends of the test.
  ClearEffectNameMap();
  // An outside entity is never read into a description.
  const std::string secret = ::testing::TempDir() + "/effect_secret.txt";
  FILE* f = std::fopen(secret.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("EXPANDED", f);
  std::fclose(f);
  // The first attribute is the key and the second the description, whatever their names: b and a
  // serve as well as k and t. Cut.tfx comes twice to show that the later entry wins.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<EFFECTS><E b=\"Dissolve.tfx\" a=\"Blends\"/><E k=\"Cut.tfx\" t=\"First\"/><E k=\"Cut.tfx\" t=\"Second\"/>"
      "<E k=\"" + std::string(260, 'k') + "\" t=\"too long\"/>"
      "<E only=\"one\"/><E k=\"After.tfx\" t=\"never\"/></EFFECTS>";
  const std::string outside = "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY big SYSTEM \"file://" + secret +
                              "\">]>\n<EFFECTS><E k=\"Ent.tfx\" t=\"&big;\"/></EFFECTS>";
  // The result of this load is not checked, as both refusing the document and loading it without
  // the entity's text would do. What counts is the lookup below.
  LoadEffectNameMapBytes(outside.data(), outside.size());
  EXPECT_TRUE(LoadEffectNameMapBytes(xml.data(), xml.size()));
  EXPECT_EQ(LookupEffectDescription(u"Dissolve.tfx"), u"Blends");
  EXPECT_EQ(LookupEffectDescription(u"Cut.tfx"), u"Second");
  EXPECT_EQ(LookupEffectDescription(u"Ent.tfx").find(u"EXPANDED"), std::u16string::npos);
  // The walk stopped at the child with one attribute; the long key was skipped.
  EXPECT_EQ(LookupEffectDescription(u"After.tfx"), u"");
  EXPECT_EQ(LookupEffectDescription(std::u16string(260, u'k')), u"");
  const size_t size = EffectNameMapSize();
  EXPECT_EQ(LookupEffectDescription(u"Unknown.tfx"), u"");
  // Asking for an unknown key enters it with an empty text, so a lookup changes the map; the size
  // is taken just before for that reason.
  EXPECT_EQ(EffectNameMapSize(), size + 1);
  const std::string broken = "<EFFECTS><E k=\"x\"";
  // The document breaks off inside a tag. Loading must report the failure and leave the entries
  // already in the map as they were, which the next lookup checks.
  EXPECT_FALSE(LoadEffectNameMapBytes(broken.data(), broken.size()));
  EXPECT_EQ(LookupEffectDescription(u"Cut.tfx"), u"Second");
  ClearEffectNameMap();
  EXPECT_EQ(EffectNameMapSize(), 0u);
}

}  // namespace
