// The show's thumbnail and media description: the default picture, the
// 64 x 48 fit, "ICONDATA" and the media folder's picture (decoded by djpeg),
// the picture read back on opening, and the "Plovora" set of the VDF store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/win32/WideChar.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/VDF.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/ShowThumbnail.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Follows a show's picture from the full image to the bitmap fitted into 64 x 48, into the show's
// property set and file, and back into another show. The ShowIcons tests share a temporary folder
// and a headless host, and register the property names before they build a show. A usual run is
// Load with a new name, a change, StoreThumbnail or Save, then Open from a second show. Stored
// JPEG bytes are written to disk and sized by the djpeg command, so the result does not rest on
// the program's own decoder.
TEST(ShowThumbnail, FitsIntoTheBoxKeepingTheAspect) {
  // The side with the smaller scale decides: 1920 x 1080 takes 64/1920, which gives 1080/30 = 36.
  // Small pictures are enlarged too: 33 x 25 grows by 48/25 to a width of 63.36, kept as 63. A
  // side that would shrink to nothing stays at 1, as with 1 x 1000, where the width comes to
  // 0.048.
  struct Case {
    uint32_t width, height, fitWidth, fitHeight;
  } cases[] = {{320, 240, 64, 48}, {1920, 1080, 64, 36}, {100, 400, 12, 48}, {1, 1000, 1, 48},
               {1000, 1, 64, 1},   {64, 48, 64, 48},     {33, 25, 63, 48}};
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    FitIntoBox(c.width, c.height, 64, 48, &w, &h);
    EXPECT_EQ(w, c.fitWidth) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.fitHeight) << c.width << "x" << c.height;
  }
}

// A width x height picture of one colour (A8R8G8B8).
void Flat(ImageBuffer* picture, uint32_t width, uint32_t height, uint32_t colour) {
  picture->width = width;
  picture->height = height;
  picture->format = PixelFormat::A8R8G8B8;
  picture->bytesPerPixel = 4;
  picture->SetStrideAlignment(4);
  // AllocatePixels takes no arguments, so size, format and alignment are set first. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(picture->AllocatePixels(), 0);
  picture->FillRect32(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), colour);
}

class ShowIcons : public plvtest::TempFolderTest {
 protected:
  // "W H" of a JPEG file as djpeg decodes it, or "" when it cannot.
  std::string DjpegSize(const std::string& path) {
    const std::string out = path + ".pnm";
    const std::string command = "djpeg -pnm -outfile '" + out + "' '" + path + "' 2>/dev/null";
    // A missing djpeg also gives a non-zero status, so it shows up as an empty size.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    std::string magic, width, height;
    in >> magic >> width >> height;
    return width + " " + height;
  }
  HeadlessShowHost host_;
};

TEST_F(ShowIcons, TheDefaultPictureIsStoredAsJpegAndReadBackOnOpening) {
  RegisterShowPropertyNames();
  CQBShow show(&host_);
  ASSERT_NE(show.Thumbnail().Picture().plane[0], nullptr) << "the program's default show picture";
  EXPECT_EQ(show.Thumbnail().Bitmap().width, 64u);
  EXPECT_EQ(show.Thumbnail().Bitmap().height, 48u);
  EXPECT_EQ(show.Thumbnail().Bitmap().format, PixelFormat::R8G8B8);
  const uint32_t width = show.Thumbnail().Picture().width;
  const uint32_t height = show.Thumbnail().Picture().height;

  ASSERT_EQ(show.Load(W("a.tsh")), 0);
  ASSERT_EQ(show.StoreThumbnail(), 0);
  IQBPropertySet* set = show.GetPropertySet();
  // Raw holds its own copy of the bytes, so the icon stays usable after the set is released.
  const Raw icon = Read(set, "ICONDATA");
  set->Release();
  EXPECT_EQ(icon.type, QBATOM_DATA);
  {
    // The inner block closes the stream, which flushes the file before djpeg reads it.
    std::ofstream out(dir_ / "icon.jpg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(icon.bytes.data()), static_cast<std::streamsize>(icon.bytes.size()));
  }
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  // The JPEG keeps the full picture's size, not that of the fitted bitmap, both in the property
  // and in the file beside the show.
  EXPECT_EQ(DjpegSize((dir_ / "icon.jpg").string()), size);
  EXPECT_EQ(DjpegSize((dir_ / "a_files" / "a.jpg").string()), size);
  ASSERT_EQ(show.Save(), 0);

  // Another show's picture is replaced by the stored one when the file opens.
  CQBShow other(&host_);
  ImageBuffer wide;
  // 160 x 90 scales by 64/160 to a height of 36, so a height of 48 after Open shows that the
  // stored picture took its place.
  Flat(&wide, 160, 90, 0xFF2040C0);
  ASSERT_EQ(other.SetThumbnailPicture(wide), 0);
  EXPECT_EQ(other.Thumbnail().Bitmap().height, 36u);
  ASSERT_EQ(other.Open(W("a.tsh")), 0);
  EXPECT_EQ(other.Thumbnail().Picture().width, width);
  EXPECT_EQ(other.Thumbnail().Bitmap().height, 48u);
}

TEST_F(ShowIcons, AFileWithoutAPictureKeepsTheThumbnail) {
  RegisterShowPropertyNames();
  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Load(W("plain.tsh")), 0);
    IQBPropertySet* set = show.GetPropertySet();
    // A new show carries the default picture, so the entry has to come out before Save for the
    // file to have none.
    set->RemoveProp(A("ICONDATA"), 0, QBPS_DEFAULT_INDEX, true);
    set->Release();
    ASSERT_EQ(show.Save(), 0);
  }
  CQBShow show(&host_);
  ImageBuffer wide;
  Flat(&wide, 160, 90, 0xFF2040C0);
  ASSERT_EQ(show.SetThumbnailPicture(wide), 0);
  ASSERT_EQ(show.Open(W("plain.tsh")), 0);
  EXPECT_EQ(show.Thumbnail().Picture().width, 160u);
  // Open succeeds without a picture, while LoadThumbnail called directly reports the lack as a
  // non-zero result.
  EXPECT_NE(show.LoadThumbnail(), 0);
}

// A child set of a set, or null.
IQBPropertySet* ChildSet(IQBPropertySet* set, const char* name) {
  // The entry's bytes are the interface pointer itself. No AddRef is made here and callers do not
  // release the child, so they use it only while they hold the parent set.
  const Raw raw = Read(set, name);
  IQBPropertySet* child = nullptr;
  if (raw.type == QBATOM_PROPERTYSET && raw.bytes.size() == sizeof(child)) std::memcpy(&child, raw.bytes.data(), sizeof(child));
  return child;
}

std::u16string Text(const Raw& raw) {
  // Two bytes make one character, so 4 bytes give "S0"; a stored terminating zero would count as a
  // character. An absent entry reads as empty text, just like an empty one.
  std::u16string text(raw.bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), raw.bytes.data(), text.size() * 2);
  return text;
}

// A new show's file names its folder (also for a relative path), carries the
// default picture and gives the publisher the show's name; a rename follows.
TEST_F(ShowIcons, ANewShowIsWhole) {
  RegisterShowPropertyNames();
  const std::filesystem::path here = std::filesystem::current_path();
  // The relative case "S1.tsh" resolves against the current folder, so that has to be the test's
  // own.
  std::filesystem::current_path(dir_);
  struct Case {
    std::string given, name;
  } cases[] = {{(dir_ / "S0.tsh").string(), "S0"}, {"S1.tsh", "S1"}};
  for (const Case& c : cases) {
    CQBShow show(&host_);
    ASSERT_EQ(show.Load(Utf8ToUtf16(c.given)), 0);
    ASSERT_EQ(show.Save(), 0);
    // The file is loaded into a fresh set, so the checks see what Save wrote and not what the show
    // holds in memory.
    Set file;
    ASSERT_EQ(LoadPropertySetBinary(W(c.name + ".tsh").c_str(), file.get(), QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0)
        << c.given;
    EXPECT_EQ(Text(Read(file.get(), "Path")), W("")) << c.given;
    EXPECT_EQ(Text(Read(file.get(), "Filename")), Utf8ToUtf16(c.name)) << c.given;
    IQBPropertySet* publisher = ChildSet(file.get(), "Publisher");
    ASSERT_NE(publisher, nullptr) << c.given;
    EXPECT_EQ(Text(Read(publisher, "ShowName")), Utf8ToUtf16(c.name)) << c.given;
    const Raw icon = Read(file.get(), "ICONDATA");
    ASSERT_EQ(icon.type, QBATOM_DATA) << c.given;
    {
      std::ofstream out(dir_ / "new.jpg", std::ios::binary);
      out.write(reinterpret_cast<const char*>(icon.bytes.data()), static_cast<std::streamsize>(icon.bytes.size()));
    }
    EXPECT_NE(DjpegSize((dir_ / "new.jpg").string()), "") << c.given;
  }
  std::filesystem::current_path(here);

  CQBShow show(&host_);
  ASSERT_EQ(show.Load(W("named.tsh")), 0);
  IQBPropertySet* set = show.GetPropertySet();
  // Borrowed from the show's set, which is therefore released only after the last read of the
  // publisher.
  IQBPropertySet* publisher = ChildSet(set, "Publisher");
  ASSERT_NE(publisher, nullptr);
  const std::u16string target = u"old.avi";
  // The length is in bytes without a terminating zero: 7 characters make 14.
  publisher->SetProp(QBATOM_WCSTRING, 0, A("TargetFullname"), target.data(), static_cast<uint32_t>(target.size() * 2));
  show.SetFilename(u"NAMED", false);
  EXPECT_EQ(Read(publisher, "TargetFullname").type, QBATOM_WCSTRING) << "the same name ignoring case";
  // A real change of name updates ShowName and drops TargetFullname, which belonged to the old
  // name.
  show.SetFilename(u"renamed", false);
  EXPECT_EQ(Text(Read(publisher, "ShowName")), u"renamed");
  EXPECT_EQ(Read(publisher, "TargetFullname").type, 0);
  set->Release();
}

TEST_F(ShowIcons, TheMediaDescriptionHoldsTheShowItsActionsAndKeywords) {
  RegisterShowPropertyNames();
  CQBShow show(&host_);
  ASSERT_EQ(show.Load(W("pub.tsh")), 0);
  show.SetScript(u"The quick, brown fox (and I)");
  for (float offset : {10.0f, 20.0f}) {
    auto action = std::make_unique<CQBAction>(&host_);
    auto effect = std::make_unique<CQBEffect>(&host_);
    IQBPropertySet* effectSet = effect->GetPropertySet();
    Write(effectSet, "FXId", QBATOM_INT32, int32_t{1100});
    effectSet->Release();
    action->SetActOffset(offset);
    // Ownership moves inwards out, effect into action and action into show, so each is set up
    // before its move.
    action->SetEffect(std::move(effect));
    show.Actions().Add(std::move(action));
  }
  ASSERT_EQ(show.StoreThumbnail(), 0);
  show.RecalculateTimes(0, -1);
  ASSERT_EQ(show.PrepareForPublishing(), 0);
  ASSERT_NE(show.MediaDescription(), nullptr);

  IQBPropertySet* root = nullptr;
  ASSERT_EQ(show.MediaDescription()->GetRootSet(&root), 0);
  const Raw plovora = Read(root, "Plovora");
  ASSERT_EQ(plovora.type, QBATOM_PROPERTYSET);
  IQBPropertySet* description = nullptr;
  std::memcpy(&description, plovora.bytes.data(), sizeof(description));
  ASSERT_NE(description, nullptr);
  // ICONDATA must be gone although StoreThumbnail has just written it to the show; the
  // description's picture is fetched through GetThumbnail below.
  for (const char* removed : {"State", "SaveCount", "Publisher", "ICONDATA", "ReferenceCount", "ContentType"}) {
    EXPECT_EQ(Read(description, removed).type, 0) << removed;
  }
  const Raw filename = Read(description, "Filename");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(filename.bytes.data()), filename.bytes.size() / 2),
            u"pub");
  // "The", "and" and "I" are left out and punctuation is dropped. Each kept word is followed by a
  // space, the last one too.
  const Raw keywords = Read(description, "Keywords");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(keywords.bytes.data()), keywords.bytes.size() / 2),
            u"quick brown fox ");
  // Entries keep the order in which the actions were added: index 0 has offset 10, index 1 has 20.
  // Their effects are left out of the description.
  for (uint32_t i = 0; i < 2; ++i) {
    const Raw entry = Read(description, "Action", i);
    ASSERT_EQ(entry.type, QBATOM_PROPERTYSET) << i;
    IQBPropertySet* action = nullptr;
    std::memcpy(&action, entry.bytes.data(), sizeof(action));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(Read(action, "Effect").type, 0);
    EXPECT_EQ(ReadAs<float>(action, "ActOffset"), 10.0f * (i + 1));
  }
  IQBVDFStandard* standard = nullptr;
  ASSERT_EQ(show.MediaDescription()->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&standard)), 0);
  ImageBuffer picture;
  EXPECT_EQ(standard->GetThumbnail(&picture), 0);
  EXPECT_EQ(picture.width, show.Thumbnail().Picture().width);
  standard->Release();
  root->Release();
}

TEST_F(ShowIcons, TheViewShowsTheOpenedScriptAndANewShowClearsIt) {
  RegisterShowPropertyNames();
  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Load(W("s.tsh")), 0);
    show.SetScript(u"line one\nline two");
    ASSERT_EQ(show.Save(), 0);
  }
  // A second host starts without the script, so the text found in it must have come from Open and
  // not from the earlier SetScript.
  HeadlessShowHost host;
  CQBShow show(&host);
  ASSERT_EQ(show.Open(W("s.tsh")), 0);
  EXPECT_EQ(host.GetTeleprompterText(), u"line one\nline two");
  ASSERT_EQ(show.Load(W("t.tsh")), 0);
  EXPECT_EQ(host.GetTeleprompterText(), u"");
}

}  // namespace
