// OLE contents without OLE servers: a stored object stays byte for byte
// through open and save, the layer shows the stored picture (its "-small"
// copy when present), nothing is rendered or deleted, a duplicate copies
// both pictures to new names (checked by md5sum and ImageMagick), and new
// objects are refused without leaving a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "studio/engine/FileStreams.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/EffectSet.h"
#include "studio/show/OleContent.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/BinaryFormReader.h"
#include "tests/studio/show/EditorWorld.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;
namespace fs = std::filesystem;

namespace {

// Puts a stored OLE object into a property set, lets the factory make a content from it, and takes
// that content through save, open and duplicate. The results are judged from outside: by the names
// in the media folder, by checksums, and by the blocks of the saved show file. One table of stored
// values serves both to fill the set and to compare afterwards. Pictures have to lie in the media
// folder before a content is made over them, and a show has to be saved by one world before the
// next can open it.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Writes the low byte first and closes with two zero bytes, so "C" becomes 43 00 00 00 in hex.
// Callers that need the bare text cut the last two bytes off.
std::vector<uint8_t> Wide(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Holds names only, in sorted order, so two listings compare equal whatever order the folder is
// read in. Changed file contents do not show up here.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Keeps the 32 hex digits and drops the file name that md5sum prints after them, which would make
// two equal files differ. The text is empty when md5sum fails.
std::string Md5(const fs::path& file, const fs::path& scratch) {
  const fs::path out = scratch / "md5.txt";
  if (plvtest::RunProgram({"md5sum", file.string()}, out.string()) != 0) return {};
  return plvtest::ReadWholeFile(out).substr(0, 32);
}

class OleContentTest : public plvtest::TempFolderTest {
 protected:
  // The stored set of an OLE object whose picture lies in the media folder.
  void Store(IQBPropertySet* set, int32_t code, const fs::path& picture) {
    Write(set, "ContentType", QBATOM_INT32, code);
    Write(set, "UseResCopyInt", QBATOM_INT32, int32_t{1});
    const std::u16string path = Utf8ToUtf16(picture.string());
    // Lengths are given in bytes, two for each UTF-16 unit, and leave out the closing zero. The
    // ASSERT macros need a function returning void, and a failure leaves Store only, not the test
    // that called it.
    ASSERT_EQ(set->SetProp(QBATOM_WCSTRING, 0, A("Path"), path.data(), static_cast<uint32_t>(path.size() * 2)), 0);
    for (const auto& [name, bytes] : stored_) {
      const int32_t type = name == "OLEFILE" || name == "KEYWORDS" ? QBATOM_WCSTRING : QBATOM_DATA;
      // "quarterly figures" has 17 characters, so its stored value is 36 bytes long and 34 are
      // passed; the closing zero lies just behind them. Data values go in at full length.
      const uint32_t length = static_cast<uint32_t>(type == QBATOM_WCSTRING ? bytes.size() - 2 : bytes.size());
      // The storage is written under its lower-case name; names ignore case.
      const char* key = name == "DATA_STORAGE" ? "data_storage" : name.c_str();
      ASSERT_EQ(set->SetProp(type, 0, A(key), bytes.data(), length), 0) << name;
    }
  }

  // The binary values contain zero bytes, so each literal states its length; without it
  // DATA_STREAM, which starts with a zero, would be empty. The order counts too: the duplicate
  // test takes DATA_STREAM as stored_[1].
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> stored_ = {
      {"DATA_LINK", Bytes(std::string("\x01moniker\x00\xff link", 15))},
      {"DATA_STREAM", Bytes(std::string("\x00\x01\x02\x03stream bytes\xfe", 17))},
      {"DATA_STORAGE", Bytes(std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 storage", 16))},
      {"OLEFILE", Wide(u"C:\\Reports\\Report.doc")},
      {"KEYWORDS", Wide(u"quarterly figures")},
  };
};

TEST_F(OleContentTest, AStoredObjectStaysInertAndByteForByte) {
  fs::path files;
  {
    // This world ends with its block, so the next one can get the object only from the saved file.
    EditorWorld w(dir_);
    files = Utf16ToUtf8(w.show->GetFilesFolder());
    ASSERT_TRUE(MakePicture(files / "ole-clipboard.png", "800x600", "gradient:red-blue"));
    // The two pictures differ in size, so the length of the opened stream later tells which of
    // them is shown.
    ASSERT_TRUE(MakePicture(files / "ole-clipboard-small.png", "320x240", "gradient:red-blue"));
    Set set;
    Store(set.get(), 27, files / "ole-clipboard.png");
    auto action = std::make_unique<CQBAction>(&w.host);
    ASSERT_NE(w.editor->CreateDefaultEffect(5, action.get()), nullptr);
    CQBContent* made = nullptr;
    ASSERT_EQ(ContentFactory::CreateContent(&w.host, set.get(), 0, &made), 0);
    ASSERT_NE(dynamic_cast<CQBContentOLE*>(made), nullptr);
    // The entry takes the content over; the test does not delete it.
    action->Effect()->FindEffectSet(2, 1)->SetContent(made);
    w.Actions().Add(std::move(action));
    ASSERT_EQ(w.show->Save(), 0);
  }
  // Taken once the first world is gone, so that anything its closing does to the folder is already
  // counted.
  const std::set<std::string> before = Listing(files);
  {
    EditorWorld w(dir_);
    ASSERT_EQ(w.show->Open(Utf8ToUtf16((dir_ / "show.tsh").string())), 0);
    ASSERT_EQ(w.Actions().Count(), 1);
    auto* ole = dynamic_cast<CQBContentOLE*>(w.At(0)->MainContent());
    ASSERT_NE(ole, nullptr);
    EXPECT_TRUE(ole->FileExists());
    // False for either first argument: no working copy is written.
    EXPECT_FALSE(ole->UpdateResourceCopy(true, false));
    EXPECT_FALSE(ole->UpdateResourceCopy(false, false));
    // A null path is accepted with 0, while a real path would need a new object and is refused
    // because no class is registered for it.
    EXPECT_EQ(ole->SetPath(nullptr, false), 0);
    const std::u16string other = u"/tmp/Report.doc";
    EXPECT_EQ(ole->SetPath(&other, false), REGDB_E_CLASSNOTREG);
    // These calls report success although no server runs; the folder listing after the block shows
    // that they left no file behind.
    EXPECT_EQ(ole->StartProducer(), 0);
    EXPECT_EQ(ole->UpdateIfDirty(), 0);
    EXPECT_EQ(ole->RunCommand(CQBContentOLE::kFirstVerbCommand, 0), 0);
    std::vector<QBContentCommand> commands;
    ole->FillCommands(&commands);
    // Type 27 offers a single command; type 31, used in the duplicate test, offers none.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, 11107);
    EXPECT_EQ(commands[0].kind, 5);
    // The layer shows the working copy.
    IStream* stream = nullptr;
    ASSERT_EQ(ole->OpenImageStream(&stream), 0);
    ASSERT_NE(stream, nullptr);
    STATSTG stat{};
    // Flag 1 is STATFLAG_NONAME: no name is allocated, so there is none to free.
    stream->Stat(&stat, 1);
    EXPECT_EQ(stat.cbSize.QuadPart, fs::file_size(files / "ole-clipboard-small.png"));
    stream->Release();
    // Saves over the file that was opened, after all the calls above, so the bytes compared below
    // have passed through a full open and save.
    ASSERT_EQ(w.show->Save(), 0);
  }
  // The second world is closed by now, so this also covers what its destruction might delete.
  EXPECT_EQ(Listing(files), before) << "nothing rendered, nothing deleted";
  const std::string bytes = plvtest::ReadWholeFile(dir_ / "show.tsh");
  size_t at = 0;
  auto root = ReadFormBlock(bytes, at);
  ASSERT_NE(root, nullptr);
  const FormBlock* action = root->Child("ACTION");
  // A missing level gives null and the chain carries it on, so the one ASSERT below catches a gap
  // at any depth.
  const FormBlock* effect = action ? action->Child("EFFECT") : nullptr;
  const FormBlock* entry = effect ? effect->Child("EFFECTSET") : nullptr;
  const FormBlock* content = entry ? entry->Child("CONTENT") : nullptr;
  ASSERT_NE(content, nullptr);
  for (const auto& [name, expected] : stored_) {
    const FormEntry* e = content->Find(name);
    ASSERT_NE(e, nullptr) << name;
    std::vector<uint8_t> want = expected;
    if (name == "OLEFILE" || name == "KEYWORDS") want.resize(want.size() - 2);
    std::vector<uint8_t> got = e->value;
    // Closing zeros are cut from the two texts only, so the comparison holds whether or not the
    // file keeps them. Data values must match to the last byte.
    while ((name == "OLEFILE" || name == "KEYWORDS") && got.size() >= 2 && got[got.size() - 1] == 0 &&
           got[got.size() - 2] == 0) {
      got.resize(got.size() - 2);
    }
    EXPECT_EQ(got, want) << name;
  }
  EXPECT_EQ(content->Find("DATA_STORAGE") != nullptr, true);
}

TEST_F(OleContentTest, DuplicateCopiesBothPicturesToNewNames) {
  EditorWorld w(dir_);
  const fs::path files = Utf16ToUtf8(w.show->GetFilesFolder());
  ASSERT_TRUE(MakePicture(files / "ole-object.png", "800x600", "plasma:fractal"));
  ASSERT_TRUE(MakePicture(files / "ole-object-small.png", "320x240", "gradient:white-green"));
  // A name that is taken by another content's working copy is skipped.
  ASSERT_TRUE(MakePicture(files / "ole-object1-small.png", "32x24", "xc:black"));
  // ole-object1.png itself does not exist; only its small picture does. That alone must rule out
  // number 1, so the copy is expected at ole-object2.png, and this checksum later shows that the
  // black picture was not overwritten.
  const std::string takenMd5 = Md5(files / "ole-object1-small.png", dir_);
  Set set;
  Store(set.get(), 31, files / "ole-object.png");
  CQBContent* made = nullptr;
  ASSERT_EQ(ContentFactory::CreateContent(&w.host, set.get(), 0, &made), 0);
  // Owned from here on, so a failing ASSERT further down does not leak it. The world is declared
  // first and so outlives both contents, which use its host.
  std::unique_ptr<CQBContent> original(made);
  std::vector<QBContentCommand> commands;
  dynamic_cast<CQBContentOLE*>(made)->FillCommands(&commands);
  EXPECT_TRUE(commands.empty()) << "codes 30-33 have no application entry";
  CQBContent* copy = nullptr;
  ASSERT_EQ(original->Duplicate(&copy), 0);
  std::unique_ptr<CQBContent> duplicate(copy);
  ASSERT_NE(dynamic_cast<CQBContentOLE*>(copy), nullptr);
  const fs::path picture = Utf16ToUtf8(copy->GetFullPath());
  EXPECT_EQ(picture, files / "ole-object2.png");
  const fs::path small = files / "ole-object2-small.png";
  for (const auto& [from, to] : {std::pair{files / "ole-object.png", picture}, {files / "ole-object-small.png", small}}) {
    SCOPED_TRACE(to.string());
    ASSERT_TRUE(fs::exists(to));
    // Equal checksums prove a byte copy; compare then exits with 0 only if ImageMagick finds no
    // differing pixel.
    EXPECT_EQ(Md5(from, dir_), Md5(to, dir_));
    EXPECT_EQ(plvtest::RunProgram({"compare", "-metric", "AE", from.string(), to.string(), "null:"}), 0);
  }
  EXPECT_EQ(Md5(files / "ole-object1-small.png", dir_), takenMd5);
  // The stored object went along; the original keeps its picture.
  IQBPropertySet* copySet = copy->GetPropertySet();
  EXPECT_EQ(Read(copySet, "DATA_STREAM").bytes, stored_[1].second);
  copySet->Release();
  EXPECT_EQ(Utf16ToUtf8(original->GetFullPath()), (files / "ole-object.png").string());
  // Both contents are destroyed before the files are looked for, since a deletion would happen in
  // their destructors.
  duplicate.reset();
  original.reset();
  EXPECT_TRUE(fs::exists(picture)) << "an OLE content never deletes a picture it cannot render again";
  EXPECT_TRUE(fs::exists(files / "ole-object.png"));
}

TEST_F(OleContentTest, NewObjectsAreRefusedAndLeaveNoFile) {
  EditorWorld w(dir_);
  const fs::path files = Utf16ToUtf8(w.show->GetFilesFolder());
  struct Row {
    int32_t code;
    HRESULT result;
  };
  // The world is shared by all rows, so an action or file left by one code would also show in the
  // checks that follow.
  const Row rows[] = {{26, REGDB_E_CLASSNOTREG}, {27, E_FAIL}, {28, REGDB_E_CLASSNOTREG},
                      // 29 hands over an existing object, which an added action has none of.
                      {29, E_FAIL},
                      {30, REGDB_E_CLASSNOTREG}, {31, E_FAIL}, {32, REGDB_E_CLASSNOTREG}, {33, REGDB_E_CLASSNOTREG}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(w.ops->AddMediaAction(r.code, 3.0f, 0), r.result);
    EXPECT_EQ(w.Actions().Count(), 0);
  }
  EXPECT_TRUE(fs::is_empty(files));
  // Codes 26 and 29 are stored as 27, and 33 as 31, while 28 keeps its own code.
  EXPECT_EQ(CQBContentOLE::StoredCode(26), 27);
  EXPECT_EQ(CQBContentOLE::StoredCode(29), 27);
  EXPECT_EQ(CQBContentOLE::StoredCode(33), 31);
  EXPECT_EQ(CQBContentOLE::StoredCode(28), 28);
}

}  // namespace
