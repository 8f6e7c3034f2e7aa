/*
 * Checks how CQBPathCString splits a path, derives a file type from it, edits its video standard
 * suffix, makes its name unique and follows shortcuts, and then the free helper functions beside
 * it. The plain tests work on text alone and need no files. Those on PathFiles create real files,
 * folders and symbolic links in a temporary folder, since their results depend on what exists.
 * Paths are turned into UTF-8 by U8 so that they compare with ordinary literals.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string U8(const WCHAR* s) { return Utf16ToUtf8(s ? s : u""); }

class PathFiles : public plvtest::TempFolderTest {
 protected:
  void Touch(const std::string& relative) const { Put(relative, "x"); }
};

TEST(PathString, SplitsIntoItsParts) {
  // The 0 keeps a shortcut path as it is; with 1 the constructor follows it, as
  // FollowsShortcutsWhenAsked shows.
  CQBPathCString p(u"C:\\Media\\Clip.AVI", 0);
  EXPECT_EQ(U8(p.GetDrive()), "C:");
  EXPECT_EQ(U8(p.GetDirectory()), "\\Media\\");
  EXPECT_EQ(U8(p.GetFolder()), "C:\\Media\\");
  EXPECT_EQ(U8(p.GetNamePart()), "Clip");
  EXPECT_EQ(U8(p.GetExtension()), ".AVI");
  EXPECT_EQ(U8(p.GetExtensionFilter()), ".avi;");
  EXPECT_EQ(U8(p.GetFileName()), "Clip.AVI");
  EXPECT_EQ(p.GetFileType(), 1);

  // The dot in the folder a.b must not be taken for the start of the extension.
  CQBPathCString unix(u"/home/me/shows/a.b/Take.tsh", 0);
  EXPECT_EQ(U8(unix.GetFolder()), "/home/me/shows/a.b/");
  EXPECT_EQ(U8(unix.GetNamePart()), "Take");
  EXPECT_EQ(unix.GetFileType(), 11);

  CQBPathCString copy(p);
  EXPECT_EQ(U8(copy.GetFileName()), "Clip.AVI");
  // Assignment splits again, and the type follows the new path.
  copy = u"pic.png";
  EXPECT_EQ(U8(copy.GetFolder()), "");
  EXPECT_EQ(copy.GetFileType(), 5);
  // Appending splits the path again too: "pic.png.jpg" has the extension ".jpg", and the type goes
  // from 5 to 7.
  copy += u".jpg";
  EXPECT_EQ(U8(copy.GetExtension()), ".jpg");
  EXPECT_EQ(copy.GetFileType(), 7);
  CQBPathCString empty(0);
  EXPECT_TRUE(empty.GetFolder().IsEmpty());
}

TEST(PathString, FileTypes) {
  // The extension decides the type without regard to case, but the name can override it:
  // Camera1.bmp gives 10 where photo.bmp gives 4. A name without an extension, or with nothing
  // before its dot, gives 0.
  struct Case {
    const char16_t* path;
    int32_t type;
  } cases[] = {
      {u"noext", 0},       {u"x.tif", 28},     {u"x.jpeg", 28},  {u"Camera1.bmp", 10}, {u"CAMERA2.BMP", 10},
      {u"photo.bmp", 4},   {u"a.JPG", 7},      {u"deck.Pptx", 43}, {u"link.url", 4},   {u"fx.tfx", 9},
      {u"set.qbp", 39},    {u"page.html", 35}, {u"clip.mpeg", 3},  {u".hidden", 0},
  };
  for (const Case& c : cases) {
    CQBPathCString p(c.path, 0);
    EXPECT_EQ(p.GetFileType(), c.type) << U8(c.path);
  }
  EXPECT_EQ(GetFileTypeId(u"x", u"wav"), 8);
  // The extension is expected without its dot, so ".wav" is unknown where "wav" gives 8.
  EXPECT_EQ(GetFileTypeId(nullptr, u".wav"), 0);
  EXPECT_EQ(GetFileTypeId(u"camera", u"camera"), 10);
}

TEST(PathString, VideoStandardSuffixes) {
  CQBPathCString p(u"C:\\v\\Intro_pal.wmv", 0);
  EXPECT_EQ(p.RemoveVideoStandardSuffix(), S_OK);
  EXPECT_EQ(U8(p), "C:\\v\\Intro.wmv");
  EXPECT_EQ(p.RemoveVideoStandardSuffix(), E_FAIL);
  EXPECT_EQ(U8(p), "C:\\v\\Intro.wmv");
  p.ApplyVideoStandardSuffix(true, 1);
  EXPECT_EQ(U8(p), "C:\\v\\Intro_NTSC.wmv");
  p.ApplyVideoStandardSuffix(true, -1);
  EXPECT_EQ(U8(p), "C:\\v\\Intro_NTSC.wmv");
  // Neither -1 as the standard nor false as the first argument changes a path that already carries
  // a suffix.
  p.ApplyVideoStandardSuffix(false, 2);
  EXPECT_EQ(U8(p), "C:\\v\\Intro_NTSC.wmv");

  // An unresolved shortcut: the inner extension stays, ".lnk" goes.
  CQBPathCString link(u"/m/clip_TV.avi.lnk", 0);
  EXPECT_EQ(link.RemoveVideoStandardSuffix(), S_OK);
  EXPECT_EQ(U8(link), "/m/clip.avi.lnk");
  // Applying puts the suffix before the inner extension and drops ".lnk", while removing, just
  // above, kept it.
  link.ApplyVideoStandardSuffix(true, 2);
  EXPECT_EQ(U8(link), "/m/clip_PAL.avi");
}

TEST_F(PathFiles, FindsVariantsAndMakesNamesUnique) {
  Touch("Intro_PAL.wmv");
  CQBPathCString p(W("Intro.wmv").c_str(), 0);
  EXPECT_TRUE(p.FindVideoStandardVariant(2));
  EXPECT_TRUE(p.FindVideoStandardVariant(-1));
  EXPECT_FALSE(p.FindVideoStandardVariant(0));
  EXPECT_FALSE(p.FindVideoStandardVariant(7));

  CQBPathCString take(W("Take.wav").c_str(), 0);
  // -1 means that the name was free and the path is unchanged. Otherwise the result is the number
  // used: with Take.wav and Take (1).wav present it is 2.
  EXPECT_EQ(take.MakeUnique(true), -1);
  EXPECT_EQ(U8(take), (dir_ / "Take.wav").string());
  Touch("Take.wav");
  Touch("Take (1).wav");
  EXPECT_EQ(take.MakeUnique(true), 2);
  EXPECT_EQ(U8(take), (dir_ / "Take (2).wav").string());
  CQBPathCString plain(W("Take.wav").c_str(), 0);
  // Without the bracketed form the number follows the name directly. Take (1).wav does not block
  // it, so 1 is free.
  EXPECT_EQ(plain.MakeUnique(false), 1);
  EXPECT_EQ(U8(plain.GetFileName()), "Take1.wav");
}

TEST_F(PathFiles, FollowsShortcutsWhenAsked) {
  Touch("a.wmv");
  fs::create_symlink(dir_ / "a.wmv", dir_ / "X.lnk");
  CQBPathCString resolved(W("X.lnk").c_str(), 1);
  EXPECT_EQ(U8(resolved), (dir_ / "a.wmv").string());
  EXPECT_EQ(U8(resolved.GetLinkPath()), (dir_ / "X.lnk").string());
  EXPECT_EQ(resolved.GetFileType(), 1);
  CQBPathCString kept(W("X.lnk").c_str(), 0);
  EXPECT_EQ(U8(kept), (dir_ / "X.lnk").string());
  EXPECT_TRUE(kept.GetLinkPath().IsEmpty());
  // A ".lnk" that is no link stays as it is.
  Touch("plain.lnk");
  CQBPathCString plain(W("plain.lnk").c_str(), 1);
  EXPECT_EQ(U8(plain.GetFileName()), "plain.lnk");

  WCHAR out[MAX_PATH];
  EXPECT_EQ(ResolveShortcut(W("X.lnk").c_str(), out), S_OK);
  // ResolveShortcut gives the canonical path, while GetShortcutTarget below gives the target as
  // stored in the link. They differ if the temporary folder is itself reached through a link.
  EXPECT_EQ(U8(out), fs::canonical(dir_ / "a.wmv").string());
  EXPECT_NE(ResolveShortcut(W("plain.lnk").c_str(), out), S_OK);
  EXPECT_EQ(out[0], 0);
  Quelbrook::String target(u"old");
  EXPECT_EQ(GetShortcutTarget(W("X.lnk").c_str(), target), S_OK);
  EXPECT_EQ(U8(target), (dir_ / "a.wmv").string());
}

TEST(PathHelpers, ExtensionFilters) {
  WCHAR text[16] = u"  JPG ";
  EXPECT_TRUE(NormalizeExtensionFilter(text, 16));
  EXPECT_EQ(U8(text), ".jpg;");
  WCHAR same[16] = u".png;";
  EXPECT_TRUE(NormalizeExtensionFilter(same, 16));
  EXPECT_EQ(U8(same), ".png;");
  // ".abc;" needs 6 characters with its terminator and the array has 4. On failure the text stays
  // as it was.
  WCHAR tight[4] = u"abc";
  EXPECT_FALSE(NormalizeExtensionFilter(tight, 4));  // ".abc;" does not fit
  EXPECT_EQ(U8(tight), "abc");

  WCHAR out[MAX_PATH];
  EXPECT_TRUE(GetExtensionFilter(u"C:\\dir.old\\file", out));
  EXPECT_EQ(U8(out), ".old\\file;");
  EXPECT_FALSE(GetExtensionFilter(u"C:\\dir\\file", out));
  EXPECT_EQ(out[0], 0);
  Quelbrook::String filter;
  EXPECT_TRUE(GetExtensionFilter(u"a.TGA", filter));
  EXPECT_EQ(U8(filter), ".tga;");
}

TEST(PathHelpers, PrefixesAndAbsolutePaths) {
  WCHAR buf[MAX_PATH] = u"C:\\Content\\Effects\\x.tfx";
  // Source and destination are the same buffer, so the rest moves to the front in place. The
  // prefix matches without regard to case, and the result points at the new terminator, 14
  // characters in.
  WCHAR* end = StripPathPrefix(buf, buf, u"c:\\content");
  EXPECT_EQ(U8(buf), "\\Effects\\x.tfx");
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(end - buf, 14);
  StripPathPrefix(buf, u"other", u"c:\\content");
  EXPECT_EQ(U8(buf), "other");

  // Paths with a drive, a server name or a leading slash stay unchanged. The others get the base
  // put directly in front, with no separator added.
  struct Case {
    const char16_t* path;
    const char* expected;
  } cases[] = {
      {u"C:\\x.avi", "C:\\x.avi"},
      {u"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {u"/home/me/x.avi", "/home/me/x.avi"},
      {u"\\Effects\\a.tfx", "/opt/plovora\\Effects\\a.tfx"},
      {u"rel.png", "/opt/plovorarel.png"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(MakeAbsolutePath(buf, c.path, u"/opt/plovora"));
    EXPECT_EQ(U8(buf), c.expected);
  }
  std::u16string longPath(300, u'a');
  EXPECT_FALSE(MakeAbsolutePath(buf, longPath.c_str(), u"/b"));
  // A result that does not fit leaves an empty buffer, not a cut path.
  EXPECT_EQ(buf[0], 0);
}

TEST_F(PathFiles, CreatesParentFolders) {
  // Both kinds of separator divide folders. The last part is taken as a file name and is not
  // created.
  EXPECT_TRUE(CreateParentFolder(W("a/b\\c/file.txt").c_str()));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  EXPECT_TRUE(CreateParentFolder(W("a/b/c/file.txt").c_str()));  // already there
  Touch("blocker");
  EXPECT_FALSE(CreateParentFolder(W("blocker/x/file.txt").c_str()));
  std::u16string tooLong(600, u'a');
  EXPECT_FALSE(CreateParentFolder(tooLong.c_str()));
}

TEST(PathHelpers, PathPartsRecord) {
  PathParts parts(u"D:\\Shows\\My Show.tsh");
  EXPECT_EQ(U8(parts.drive), "D:");
  EXPECT_EQ(U8(parts.directory), "\\Shows\\");
  EXPECT_EQ(U8(parts.name), "My Show");
  EXPECT_EQ(U8(parts.extension), ".tsh");
  EXPECT_EQ(U8(parts.nameWithExtension), "My Show.tsh");
  EXPECT_EQ(U8(parts.folder), "D:\\Shows\\");
  EXPECT_EQ(U8(parts.fullPath), "D:\\Shows\\My Show.tsh");
  std::u16string huge(400, u'x');
  PathParts cut(huge.c_str());
  EXPECT_EQ(WcsLen(cut.fullPath), 255u);  // rebuilt from the name cut to its array
  // A null path gives empty parts.
  PathParts none(nullptr);
  EXPECT_EQ(none.fullPath[0], 0);
}

}  // namespace
