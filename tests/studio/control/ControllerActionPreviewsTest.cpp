// Stand-alone actions of files looked at on a running controller: an effect
// file shown as a transition from picture A to picture B (its frames checked
// by ImageMagick), the refusals of effects that cannot be shown that way,
// media files on their content page, and an action's media replaced by the
// missing-input picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/ImageFile.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Undo.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/StartedController.h"

namespace {

const std::string kImages = PLV_SOURCE_DIR "/resources/en_US/files/Images/";

// The main content of the effect's entry on its incoming layer at its source index.
CQBContent* SourceOf(CQBAction* action) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  QBEffectSet* entry = effect ? effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()) : nullptr;
  return entry ? entry->MainContent() : nullptr;
}

// The content types an action's effect holds (main contents and sounds of every entry).
std::vector<int32_t> ContentTypes(CQBAction* action) {
  std::vector<int32_t> types;
  CQBEffect* effect = action ? action->Effect() : nullptr;
  for (size_t i = 0; effect && i < effect->EntryCount(); ++i) {
    for (CQBContent* content : {effect->Entry(i)->MainContent(), effect->Entry(i)->SoundEffect()})
      if (content) types.push_back(content->ContentType());
  }
  return types;
}

// The device's back buffer as 32-bit pixels, rows from the top.
bool ReadFrame(IQBGraphicDevice* device, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
  ImageBuffer picture;
  if (FAILED(device->ReadBackBuffer(&picture))) return false;
  pixels->assign(static_cast<size_t>(picture.width) * picture.height, 0);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.MemoryRow(picture.height - 1 - y);
    for (uint32_t x = 0; x < picture.width; ++x)
      (*pixels)[static_cast<size_t>(y) * picture.width + x] = 0xFF000000u | uint32_t{row[x * 3 + 2]} << 16 |
                                                              uint32_t{row[x * 3 + 1]} << 8 | row[x * 3];
  }
  *width = picture.width;
  *height = picture.height;
  return true;
}

class ControllerActionPreviews : public StartedControllerTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "gradient:red-blue", (dir_ / "a.png").string()}), 0);
    StartController();
  }
  // The frames show the preview alone, without the safe-area frame.
  void FillSettings(IQBPropertySet* settings) override {
    IQBPropertySet* app = Child(settings, "Application");
    psetf(app, "ShowSafeArea%i DefaultEffect%S", 0, u"\\Effects\\Dissolve.tfx");
    app->Release();
  }
  void TearDown() override {
    if (c) c->EngineManager()->SetFrameObserver(nullptr);
    StartedControllerTest::TearDown();
  }
  std::u16string Effect(const std::string& name) { return BinFolder() + u"/Effects/" + Utf8ToUtf16(name); }
  std::string P(const std::string& name) { return (dir_ / name).string(); }
  void MakeMedia() {
    ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=30:duration=1", "-c:v", "mjpeg", P("clip.avi")}),
              0);
    ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1", P("tone.wav")}),
              0);
  }
  std::u16string LastMessage() { return dialogs.Asked().empty() ? std::u16string() : dialogs.Asked().back().text; }
  double Psnr(const std::string& a, const std::string& b) {
    plvtest::RunProgram({"compare", "-metric", "PSNR", a, b, "null:"}, "", P("psnr.txt"));
    const std::string text = plvtest::ReadWholeFile(P("psnr.txt"));
    return text.rfind("inf", 0) == 0 ? 100.0 : std::atof(text.c_str());
  }

  // Frames the engine made (the observer runs on the draw thread).
  std::mutex mutex;
  std::vector<uint32_t> first, last;
  uint32_t width = 0, height = 0;
  int64_t frames = 0;
  uint32_t reddest = 0;
};

TEST_F(ControllerActionPreviews, AnEffectFileIsShownFromPictureAToPictureB) {
  // The first frame is kept, and the reddest one (picture B is the redder of the two).
  c->EngineManager()->SetFrameObserver([this](IQBGraphicDevice* device, const QBAvsTick&) {
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    if (!ReadFrame(device, &pixels, &w, &h) || pixels.empty()) return;
    const uint32_t red = (pixels[pixels.size() / 2] >> 16) & 255;
    std::lock_guard<std::mutex> lock(mutex);
    if (first.empty()) first = pixels;
    if (last.empty() || red > reddest) {
      last = std::move(pixels);
      reddest = red;
    }
    width = w;
    height = h;
    ++frames;
  });
  c->Show()->SetState(2);
  ASSERT_EQ(c->OpenFile(Effect("Dissolve.tfx")), 0);
  EXPECT_EQ(c->Show()->State(), 2);
  CQBAction* shown = c->CurrentAction();
  ASSERT_NE(shown, nullptr) << Utf16ToUtf8(LastMessage());
  EXPECT_EQ(shown, c->OpenedAction());
  EXPECT_EQ(shown->Effect()->FXId(), 1001);
  EXPECT_EQ(c->LoadedContent(), nullptr);
  // The effect's source is a copy of picture B, not the built-in one.
  CQBContent* source = SourceOf(shown);
  ASSERT_NE(source, nullptr);
  EXPECT_NE(source, c->BuiltIn(CQBTavCtrl::kSourceB));
  EXPECT_EQ(source->GetFullPath(), c->BuiltIn(CQBTavCtrl::kSourceB)->GetFullPath());
  // The dissolve lasts half a second; a second of frames covers it.
  int64_t after = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    after = frames;
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (frames >= after + 60) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no frames";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  c->EngineManager()->SetFrameObserver(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_TRUE(d3d9::WritePngFile(P("first.png"), first.data(), width, height, false));
  ASSERT_TRUE(d3d9::WritePngFile(P("effect.png"), last.data(), width, height, false));
  const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
  for (const char* picture : {"SRCA", "SRCB"}) {
    ASSERT_EQ(plvtest::RunProgram({"convert", kImages + picture, "-resize", size, P(std::string(picture) + ".png")}),
              0);
  }
  EXPECT_GT(Psnr(P("first.png"), P("SRCA.png")), 30.0);
  EXPECT_GT(Psnr(P("effect.png"), P("SRCB.png")), 30.0);
  EXPECT_LT(Psnr(P("effect.png"), P("SRCA.png")), 20.0);
}

TEST_F(ControllerActionPreviews, EffectsThatAreNoTransitionAreRefused) {
  // Sound, input switch and link effects: the message, no action kept.
  for (const char* name : {"Bkgd Audio.tfx", "V-Screen Bkgd.tfx", "Advanced/Web Links.tfx"}) {
    SCOPED_TRACE(name);
    const size_t asked = dialogs.Asked().size();
    EXPECT_EQ(c->OpenFile(Effect(name)), 0);
    EXPECT_EQ(dialogs.Asked().size(), asked + 1);
    EXPECT_EQ(LastMessage(), ControlString(11046));
    EXPECT_EQ(c->CurrentAction(), nullptr);
    EXPECT_EQ(c->OpenedAction(), nullptr);
  }
  // Without an action or an effect, or with a source that is missing: E_FAIL.
  CQBAction* action = Drop("a.png", 10);
  ASSERT_NE(action, nullptr);
  std::filesystem::remove(dir_ / "a.png");
  EXPECT_EQ(c->PreviewEffectOfAction(action), E_FAIL);
  EXPECT_EQ(c->PreviewEffectOfAction(nullptr), E_FAIL);
  EXPECT_EQ(LastMessage(), ControlString(11046));
  EXPECT_EQ(c->CurrentAction(), nullptr);
}

TEST_F(ControllerActionPreviews, MediaFilesStayOnTheirStandAloneAction) {
  MakeMedia();
  struct Case {
    std::string file;
    int32_t type;
  };
  for (const Case& k : {Case{"clip.avi", 1}, Case{"tone.wav", 8}}) {
    SCOPED_TRACE(k.file);
    // Opening a video or a sound leaves the loaded content empty.
    ASSERT_EQ(c->OpenFile(W(k.file)), 0);
    EXPECT_EQ(c->LoadedContent(), nullptr);
    ASSERT_NE(c->CurrentAction(), nullptr);
    EXPECT_EQ(c->CurrentAction(), c->OpenedAction());
    EXPECT_EQ(ContentTypes(c->CurrentAction()), std::vector<int32_t>{k.type});
  }
}

TEST_F(ControllerActionPreviews, APreviewedFileBecomesTheCurrentActionOnItsContentPage) {
  MakeMedia();
  struct Case {
    std::string file;
    bool previews;
    int32_t type;
  };
  const Case cases[] = {
      {"clip.avi", true, 1},
      {"tone.wav", true, 8},
      {"a.png", false, 0},                             // pictures are not among the types
      {std::string(300, 'x') + ".avi", false, 0},      // refused, never cut
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file.substr(0, 20));
    c->FinishCurrentAction(false, false);
    ASSERT_EQ(c->CurrentAction(), nullptr);
    const size_t pages = view.CountOf(kUiShowContentPage);
    const size_t deselected = view.CountOf(kUiSelectTeleprompterAction);
    EXPECT_EQ(c->PreviewFileAction(W(k.file)), 0);
    if (!k.previews) {
      EXPECT_EQ(c->CurrentAction(), nullptr);
      EXPECT_EQ(view.CountOf(kUiShowContentPage), pages);
      EXPECT_EQ(view.CountOf(kUiSelectTeleprompterAction), deselected);
      continue;
    }
    CQBAction* current = c->CurrentAction();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, c->OpenedAction());
    EXPECT_EQ(ContentTypes(current), std::vector<int32_t>{k.type});
    EXPECT_EQ(view.CountOf(kUiSelectTeleprompterAction), deselected + 1);
    ASSERT_EQ(view.CountOf(kUiShowContentPage), pages + 1);
    const RecordingTavUIMgr::ContentPage page = view.LastContentPage();
    EXPECT_TRUE(page.object);
    EXPECT_EQ(page.kind, k.type);
    EXPECT_EQ(page.trimMode, 1);
  }
  // With a current action the teleprompter keeps its selection; the new action takes its place.
  ASSERT_EQ(c->PreviewFileAction(W("clip.avi")), 0);
  ASSERT_NE(c->CurrentAction(), nullptr);
  const size_t deselected = view.CountOf(kUiSelectTeleprompterAction);
  ASSERT_EQ(c->PreviewFileAction(W("tone.wav")), 0);
  EXPECT_EQ(view.CountOf(kUiSelectTeleprompterAction), deselected);
  EXPECT_EQ(c->CurrentAction(), c->OpenedAction());
  EXPECT_EQ(ContentTypes(c->CurrentAction()), std::vector<int32_t>{8});
  // While a performance runs: the message and nothing else.
  c->FinishCurrentAction(false, false);
  c->SetDirectorMode(kDirectorRehearse);
  EXPECT_EQ(c->PreviewFileAction(W("clip.avi")), 0);
  c->SetDirectorMode(kDirectorIdle);
  EXPECT_EQ(LastMessage(), ControlString(11045));
  EXPECT_EQ(c->CurrentAction(), nullptr);
}

TEST_F(ControllerActionPreviews, RemovingMediaLeavesTheMissingInputPicture) {
  CQBAction* action = Drop("a.png", 10);
  ASSERT_NE(action, nullptr);
  ASSERT_EQ(c->SelectAction(action), 0);
  ASSERT_EQ(c->SelectedIndex(), 0);
  c->Show()->SetState(0);
  const size_t updates = view.CountOf(kUiUpdateTeleprompterAction);
  ASSERT_EQ(c->RemoveActionMedia(action), 0);
  CQBContent* missing = c->BuiltIn(CQBTavCtrl::kMissingInput);
  CQBContent* source = SourceOf(action);
  ASSERT_NE(source, nullptr);
  EXPECT_NE(source, missing);
  EXPECT_EQ(source->ContentType(), missing->ContentType());
  EXPECT_EQ(source->GetFullPath(), missing->GetFullPath());
  EXPECT_EQ(c->Show()->State(), 1);
  EXPECT_EQ(c->SelectedIndex(), -1);
  EXPECT_EQ(c->Show()->Actions().CurrentIndex(), -1);
  EXPECT_FALSE(view.LastContentPage().object);
  EXPECT_EQ(view.CountOf(kUiUpdateTeleprompterAction), updates + 1);
  // An action outside the show, or none, changes no action.
  MakeMedia();
  ASSERT_EQ(c->PreviewFileAction(W("clip.avi")), 0);
  CQBAction* outside = c->OpenedAction();
  ASSERT_NE(outside, nullptr);
  CQBContent* clip = SourceOf(outside);
  for (CQBAction* other : {outside, static_cast<CQBAction*>(nullptr)}) {
    EXPECT_EQ(c->RemoveActionMedia(other), 0);
    EXPECT_EQ(view.CountOf(kUiUpdateTeleprompterAction), updates + 1);
  }
  EXPECT_EQ(SourceOf(outside), clip);
}

}  // namespace
