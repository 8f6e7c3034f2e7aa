/*
 * Saves property sets to files and loads them back, in a binary form or, when the name ends in
 * .xml, as UTF-16 XML. Each test works in a folder of its own, which the fixture creates and
 * deletes. Counting the entries in that folder shows whether a save left a temporary file beside
 * its result. Failures are checked for side effects: a failed load must leave the target set as it
 * was, and a failed save must leave the old file's bytes alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySetFile.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The folder name includes the name of the running test, which keeps the tests' files apart.
// TearDown also runs after a failed ASSERT, so the folder goes away then too.
class PropertySetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = plvtest::MakeTempFolder(std::string("plv_props_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::u16string Path(const std::string& name) const { return Utf8ToUtf16((dir_ / name).string()); }
  // Opened in binary mode so that the bytes compare exactly. A file that cannot be opened reads as
  // an empty string.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(PropertySetFile, BinaryFilesRoundTripByName) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "Count", 3), 0);
  SetRef child;
  ASSERT_EQ(SetInt(child.get(), "Level", 2), 0);
  ASSERT_EQ(SetChild(s.get(), "Sub", child.get()), 0);
  ASSERT_EQ(SavePropertySetFile(Path("show.tsh").c_str(), s.get()), 0);
  // The file begins with a signature of eight letters padded with spaces to 16 bytes.
  EXPECT_EQ(Read("show.tsh").substr(0, 16), "QBPROPST        ");
  EXPECT_EQ(Entries(), 1u);  // no temporary file left behind

  SetRef back;
  ASSERT_EQ(LoadPropertySetFile(Path("show.tsh").c_str(), back.get(), QBPS_LOAD_CHILDREN), 0);
  EXPECT_TRUE(SetsEqual(back.get(), s.get()));

  // Stored Windows-style paths still reach the file.
  std::string windows = dir_.string() + "\\show.tsh";
  SetRef again;
  ASSERT_EQ(LoadPropertySetFileA(windows.c_str(), again.get(), QBPS_LOAD_CHILDREN), 0);
  EXPECT_EQ(GetInt(again.get(), "Count"), 3);
}

TEST_F(PropertySetFile, ChoosesTheFormByExtension) {
  EXPECT_TRUE(IsXmlPropertySetName(u"Settings.XML"));
  EXPECT_TRUE(IsXmlPropertySetName(u"a.b.xml"));
  EXPECT_FALSE(IsXmlPropertySetName(u"show.tsh"));
  // Without a dot the name has no extension, so "xml" alone does not count. The extension must
  // match as a whole, which rules out .xmlx, but its case is ignored.
  EXPECT_FALSE(IsXmlPropertySetName(u"xml"));
  EXPECT_FALSE(IsXmlPropertySetName(u"notes.xmlx"));
  SetRef s;
  EXPECT_EQ(LoadPropertySetFile(Path("Settings.XML").c_str(), s.get(), 0), E_FAIL);  // no such file
  ASSERT_EQ(SetInt(s.get(), "Count", 3), 0);
  ASSERT_EQ(SavePropertySetFile(Path("Settings.XML").c_str(), s.get()), 0);
  EXPECT_EQ(Entries(), 1u);  // the saved file, no temporary one
  {
    std::ifstream xml(dir_ / "Settings.XML", std::ios::binary);
    // The form is chosen from the name alone, so these two bytes prove that the save really wrote
    // XML and not the binary signature.
    EXPECT_EQ(xml.get(), 0xFF);  // UTF-16LE with a byte-order mark
    EXPECT_EQ(xml.get(), 0xFE);
  }
  SetRef back;
  ASSERT_EQ(LoadPropertySetFile(Path("Settings.XML").c_str(), back.get(), 0), 0);
  EXPECT_TRUE(SetsEqual(s.get(), back.get()));
  // The unnamed stream is destroyed at the end of the statement, so the file is complete and
  // closed before the load below.
  std::ofstream(dir_ / "Narrow.xml", std::ios::binary) << "<PROPERTYSET/>";  // not UTF-16
  EXPECT_NE(LoadPropertySetFile(Path("Narrow.xml").c_str(), back.get(), 0), 0);
  EXPECT_EQ(GetInt(back.get(), "Count"), 3);  // a document that fails changes nothing
  EXPECT_EQ(SavePropertySetFile(Path("x.tsh").c_str(), nullptr), E_FAIL);
}

TEST_F(PropertySetFile, ShortOrForeignFilesLoadNothing) {
  // These 8 bytes are only half of the 16-byte signature, so matching letters alone are not
  // enough.
  std::ofstream(dir_ / "short.qbp", std::ios::binary) << "QBPROPST";
  std::ofstream(dir_ / "foreign.qbp", std::ios::binary) << "<?xml version=\"1.0\"?><PROPERTYSET/>";
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "Marker", 1), 0);
  // QBPS_LOAD_CLEAR asks for the set to be emptied first, but the signature is checked before
  // that. The Marker value therefore survives all three failures.
  EXPECT_EQ(LoadPropertySetFile(Path("short.qbp").c_str(), s.get(), QBPS_LOAD_CLEAR), QBPS_E_SIGNATURE);
  EXPECT_EQ(LoadPropertySetFile(Path("foreign.qbp").c_str(), s.get(), QBPS_LOAD_CLEAR), QBPS_E_SIGNATURE);
  EXPECT_EQ(LoadPropertySetFile(Path("missing.qbp").c_str(), s.get(), QBPS_LOAD_CLEAR), E_FAIL);
  EXPECT_EQ(GetInt(s.get(), "Marker"), 1);
}

TEST_F(PropertySetFile, AFailedSaveKeepsTheOldFile) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "Version", 1), 0);
  ASSERT_EQ(SavePropertySetFile(Path("keep.qbp").c_str(), s.get()), 0);
  ::chmod((dir_ / "keep.qbp").c_str(), 0600);
  std::string before = Read("keep.qbp");

  SetRef bad;
  // The set accepts a name of 128 letters and only the save refuses it, which makes the save fail
  // after it was asked to replace an existing file.
  ASSERT_EQ(SetInt(bad.get(), std::string(128, 'N').c_str(), 1), 0);  // a name the form cannot hold
  EXPECT_EQ(SavePropertySetFile(Path("keep.qbp").c_str(), bad.get()), QBPS_E_NAME_TOO_LONG);
  EXPECT_EQ(Read("keep.qbp"), before);
  // One entry means that the failed save also removed anything it had begun to write.
  EXPECT_EQ(Entries(), 1u);

  ASSERT_EQ(SetInt(s.get(), "Version", 2), 0);
  ASSERT_EQ(SavePropertySetFile(Path("keep.qbp").c_str(), s.get()), 0);
  struct stat st = {};
  ASSERT_EQ(::stat((dir_ / "keep.qbp").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replaced file's mode is kept
  SetRef back;
  ASSERT_EQ(LoadPropertySetFile(Path("keep.qbp").c_str(), back.get(), 0), 0);
  EXPECT_EQ(GetInt(back.get(), "Version"), 2);
  // Missing folders are not created on the way; the save fails.
  EXPECT_EQ(SavePropertySetFile(Path("no/such/folder/x.qbp").c_str(), s.get()), E_FAIL);
}

}  // namespace
