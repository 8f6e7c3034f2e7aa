// The title-engine adapter over libZEBT.so: its interface and factory, the
// environment's open and close hooks, the lock, and the show's title pages
// on a page plvtool makes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../common/TempFolder.h"
#include "platform/gdi/Gdi.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/prompter/TitleEngineLock.h"
#include "studio/prompter/ZebTitleEngine.h"
#include "studio/show/TitlePages.h"
#include "tests/studio/prompter/TitleEngineHome.h"

namespace {

namespace fs = std::filesystem;

// Drives the title engine in-process at three levels: the adapter's own interface under the engine
// lock, its class factory, and the show's ITitlePages, which reads, refills and exports pages by
// path. The TitleAdapter fixture opens the engine in a temporary home before a test and closes it
// afterwards, so a test that closes the engine itself opens it again before it ends. RunTool makes
// the input page in a child process with its output thrown away, and returns the child's exit
// status, or -1 when a signal ended it.
int RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    // These pointers reach into argv's strings, so argv must stay unchanged until execv, which
    // also needs the closing null.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copied stdio buffers. Status 126 means the redirection failed, 127 that the tool
    // could not be started.
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TitleAdapter : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // An ASSERT that fails inside Open returns from Open alone; GoogleTest then skips the test
    // body but still runs TearDown.
    home_.Open(dir_);
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    home_.Close();
    TempFolderTest::TearDown();
  }
  titletest::EngineHome home_;
};

TEST_F(TitleAdapter, InterfaceFactoryAndAnswers) {
  IZebTitleEngine* engine = LockZebTitleEngine();
  ASSERT_NE(engine, nullptr);
  // Starts as a non-null junk pointer, so the null check after the refused query proves that the
  // adapter cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(engine->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(engine->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(engine));
  // Gives back the reference that the successful QueryInterface added.
  engine->Release();

  const std::string png = (dir_ / "w.png").string();
  // No page has been opened yet: the export answers 1 and must leave no file behind.
  EXPECT_EQ(engine->PageExportAsPNGW(Utf8ToUtf16(png).c_str()), 1);
  EXPECT_FALSE(fs::exists(png));
  EXPECT_EQ(engine->FieldReplaceText(99, u"x"), 0);  // failures show only in the outputs
  EXPECT_EQ(engine->PageTemplateOpen((dir_ / "missing.pg").c_str()), -2);
  EXPECT_EQ(engine->PageTemplateOpen(std::string(300, 'a').c_str()), -2);  // past the 260-byte buffer
  EXPECT_EQ(engine->PageTemplateOpenW(Utf8ToUtf16((dir_ / "missing.pg").string()).c_str()), -2);
  ZebFieldInfo info;
  // Even the call refused for want of an engine leaves capacity at 260.
  EXPECT_EQ(TitleEngineFieldGetInfo(nullptr, &info), E_FAIL);
  EXPECT_EQ(info.capacity, 260u);
  EXPECT_EQ(TitleEngineFieldGetInfo(engine, &info), 0);  // no such field: the text stays empty
  EXPECT_EQ(info.text[0], u'\0');
  // The library's bitmap is a handle of the program's own GDI.
  void* bitmap = nullptr;
  EXPECT_EQ(engine->PageGetPreviewHBitmap(160, 120, &bitmap), 0);
  ASSERT_NE(bitmap, nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 160;
  // A negative height asks for rows from the top down, so pixels[0] is the top left pixel. At 32
  // bits a pixel the rows need no padding, and 160 * 120 values hold the whole picture.
  bi.bmiHeader.biHeight = -120;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> pixels(160 * 120);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, static_cast<HBITMAP>(bitmap), 0, 120, pixels.data(), &bi, DIB_RGB_COLORS), 120);
  DeleteDC(dc);
  // The low byte of a 32-bit DIB pixel is blue.
  EXPECT_TRUE((pixels[0] & 0xFF) == 103 || (pixels[0] & 0xFF) == 117);  // the empty page's checkerboard
  // The caller owns the bitmap it was given and has to delete it.
  EXPECT_TRUE(DeleteObject(static_cast<HBITMAP>(bitmap)));
  UnlockTitleEngine();

  IClassFactory* factory = ZebTitleEngineFactory();
  // From here on the engine pointer serves as a plain address: first as a non-null outer object,
  // which the factory must refuse, later to compare with the new adapter.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(engine), IID_IZebTitleEngine, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Asked for its own interface, the factory hands out itself with one more reference, not a new
  // object.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(factory));
  factory->Release();
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZebTitleEngine, &object), S_OK);
  EXPECT_NE(object, static_cast<void*>(engine));  // a new adapter object
  static_cast<IZebTitleEngine*>(object)->Release();
}

TEST_F(TitleAdapter, LockIsHeldAcrossThreadsAndGoneAfterClose) {
  ASSERT_NE(LockZebTitleEngine(), nullptr);
  // Starts true, so the first check can pass only if the thread ran and was refused the lock. The
  // joins settle the value before it is read.
  std::atomic<bool> other{true};
  std::thread([&] { other = TryLockTitleEngine() != nullptr; }).join();
  EXPECT_FALSE(other.load());
  UnlockTitleEngine();
  std::thread([&] {
    other = TryLockTitleEngine() != nullptr;
    // The thread that took the lock gives it back itself, before it ends.
    if (other) UnlockTitleEngine();
  }).join();
  EXPECT_TRUE(other.load());

  CloseTitleEngine();
  EXPECT_EQ(LockTitleEngine(), nullptr);  // no adapter: answers at once
  EXPECT_EQ(TryLockTitleEngine(), nullptr);
  // Opened again so that TearDown has an open engine to close.
  ASSERT_EQ(OpenTitleEngine(), S_OK);
}

TEST_F(TitleAdapter, ShowTitlePages) {
  const std::string page = (dir_ / "t.pg").string();
  // The layers become fields in the order given: Name is field 0 and Role is field 1.
  ASSERT_EQ(RunTool({"title", "doc", "new", page, "640", "480", "--layer", "Name", "--text", "Anna", "--layer",
                     "Role", "--text", "Host"}),
            0);
  ITitlePages* pages = GetTitlePages();
  ASSERT_NE(pages, nullptr);
  const std::u16string wide = Utf8ToUtf16(page);
  std::vector<TitleField> fields;
  ASSERT_TRUE(pages->ReadFields(wide, &fields));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].label, u"Name");
  EXPECT_EQ(fields[0].text, u"Anna");

  bool replaced = false;
  // Returning false means there is no text for this label and the field keeps its own, which is
  // why Name still reads Anna afterwards.
  auto lookup = [](const std::u16string& label, std::u16string* text) {
    if (label != u"Role") return false;
    *text = u"Guest";
    return true;
  };
  ASSERT_TRUE(pages->ReplaceTexts(wide, lookup, &fields, &replaced));
  EXPECT_TRUE(replaced);
  ASSERT_TRUE(pages->ReadFields(wide, &fields));  // saved over the page
  EXPECT_EQ(fields[1].text, u"Guest");
  EXPECT_EQ(fields[0].text, u"Anna");

  const std::u16string png = Utf8ToUtf16((dir_ / "t.png").string());
  EXPECT_TRUE(pages->ExportPicture(wide, png));
  // A PNG file starts with one non-ASCII byte, followed by these three letters.
  EXPECT_EQ(Get("t.png").substr(1, 3), "PNG");
  EXPECT_FALSE(pages->ExportPicture(Utf8ToUtf16((dir_ / "none.pg").string()), png));

  // The pages pointer was fetched while the engine was open and stays usable after the close; its
  // calls then report failure.
  CloseTitleEngine();
  EXPECT_FALSE(pages->ReadFields(wide, &fields));  // no adapter
  ASSERT_EQ(OpenTitleEngine(), S_OK);
}

}  // namespace
