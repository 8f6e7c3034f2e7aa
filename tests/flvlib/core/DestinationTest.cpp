// The file, stream and data-reference destinations.
#include <gtest/gtest.h>

#include <filesystem>

#include "flvlib/core/api/FLVCore.h"
#include "platform/media/DataReference.h"
#include "tests/common/TempFolder.h"

namespace {

using FLVCore::Destination;

// Drives Destination through its three factories, which take a path, a caller's FILE* or a data
// reference, and checks positions, names and error codes. Tests that compare contents delete the
// destination first, so buffered bytes have reached the file before it is read back. The stream
// and the references passed in stay the test's to release, after the destination is gone.
class DestinationTest : public plvtest::TempFolderTest {};

TEST_F(DestinationTest, FileWritesAreBigEndianAndKeepThePosition) {
  const std::string path = (dir_ / "out.bin").string();
  Destination* d = nullptr;
  ASSERT_EQ(Destination::Factory(&d, path.c_str()), 0u);
  // Only the low 24 bits go out, so 0x12345678 becomes 34 56 78.
  EXPECT_EQ(d->Write24(0x12345678), 0u);
  EXPECT_EQ(d->Write16(0x0102), 0u);
  EXPECT_EQ(d->Write32(1), 0u);
  EXPECT_EQ(d->WriteString(""), 0u);
  EXPECT_EQ(d->WriteString("ab"), 0u);
  EXPECT_EQ(d->GetPos(), 0u);
  EXPECT_EQ(d->GetName(), Utf8ToUtf16(path));
  EXPECT_TRUE(d->CanSeek());
  EXPECT_EQ(d->Close(), 0u);
  delete d;
  // The sizes are 3 + 2 + 4 + 0 + 2 = 11, as strings carry no length or terminator. The explicit
  // 11 keeps the zero bytes, and the split literal stops the \x01 escape from taking in a and b as
  // hex digits.
  EXPECT_EQ(plvtest::ReadWholeFile(path), std::string("\x34\x56\x78\x01\x02\x00\x00\x00\x01"
                                                      "ab",
                                                      11));
}

TEST_F(DestinationTest, DataReferenceWritesMoveThePositionAndSeekOverwrites) {
  const std::string path = (dir_ / "ref.flv").string();
  char** ref = plv::media::NewPathDataRef(path);
  Destination* d = nullptr;
  ASSERT_EQ(Destination::Factory(&d, ref, plv::media::kPathDataRefType), 0u);
  EXPECT_EQ(d->GetName(), u"ref.flv");
  const std::string ten(10, 'a'), twenty(20, 'b');
  d->WriteBytes(10, ten.data());
  d->WriteBytes(20, twenty.data());
  EXPECT_EQ(d->GetPos(), 30u);
  d->Seek(4);
  // Replaces offsets 4 and 5 with ZZ and leaves the other 28 bytes.
  d->Write16(0x5A5A);
  EXPECT_EQ(d->GetPos(), 6u);
  delete d;
  plv::media::DisposeDataRef(ref);
  EXPECT_EQ(plvtest::ReadWholeFile(path), "aaaaZZaaaa" + twenty);
}

TEST_F(DestinationTest, FactoriesMapOpeningErrors) {
  // A non-null start proves that a failing factory clears the pointer itself.
  Destination* d = reinterpret_cast<Destination*>(1);
  const std::string missing = (dir_ / "no/such/x.flv").string();
  EXPECT_EQ(Destination::Factory(&d, missing.c_str()), FLVCore::kErrPathNotFound);
  EXPECT_EQ(d, nullptr);
  char** ref = plv::media::NewPathDataRef(missing);
  EXPECT_EQ(Destination::Factory(&d, ref, plv::media::kPathDataRefType), uint32_t(int32_t(plv::media::kDirNFErr)));
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(Destination::Factory(&d, ref, 0x616C6973), uint32_t(int32_t(plv::media::kBadComponentType)));
  plv::media::DisposeDataRef(ref);
}

TEST_F(DestinationTest, ACallersStreamStaysOpen) {
  FILE* f = std::fopen((dir_ / "s.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  Destination* d = nullptr;
  ASSERT_EQ(Destination::Factory(&d, f, false), 0u);
  EXPECT_FALSE(d->CanSeek());
  EXPECT_TRUE(d->GetName().empty());
  d->Seek(100);
  EXPECT_EQ(d->GetPos(), 100u);
  delete d;
  EXPECT_EQ(std::fputc('x', f), 'x');
  EXPECT_EQ(std::fclose(f), 0);
}

TEST_F(DestinationTest, AFullDiskIsReportedByClose) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Destination* d = nullptr;
  ASSERT_EQ(Destination::Factory(&d, "/dev/full"), 0u);
  const std::string bytes(100, 'x');
  EXPECT_EQ(d->WriteBytes(100, bytes.data()), 0u);  // buffered
  // The 100 bytes fit in the stream's buffer, so the device first refuses them at the flush.
  EXPECT_EQ(d->Close(), FLVCore::kErrOutputFull);
  delete d;
}

}  // namespace
