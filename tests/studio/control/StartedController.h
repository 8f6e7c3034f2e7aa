// A controller started on a recording view in a fresh folder, for tests of
// its operations: the settings a test gives, the built-in contents and the
// engine running, and an empty show "show.tsh" of that folder loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Undo.h"
#include "studio/show/Show.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/ControllerStatics.h"

class StartedControllerTest : public plvtest::TempFolderTest {
 protected:
  static void SetUpTestSuite() { RegisterControllerTestStatics(); }
  // The program's folder and the content folder.
  static std::u16string BinFolder() { return PLV_BINARY_DIR u"/bin"; }

  // A child group of the settings root (one reference for the caller).
  static IQBPropertySet* Child(IQBPropertySet* root, const char* name) {
    IQBPropertySet* child = nullptr;
    CreateRegisteredPropertySet(&child);
    root->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName(name), &child, sizeof(child));
    return child;
  }
  // The test's own settings, written into the root before the controller binds it.
  virtual void FillSettings(IQBPropertySet* root) = 0;

  void StartController() {
    TAVISHUTILS::UndoRedoMgr::Get()->Reset();
    IQBTavCtrl* made = nullptr;
    ASSERT_EQ(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)), S_OK);
    c = static_cast<CQBTavCtrl*>(made);
    c->SetFolders({BinFolder(), Utf8ToUtf16(dir_.string()), BinFolder()});
    IQBPropertySet* settings = nullptr;  // the controller takes it over
    CreateRegisteredPropertySet(&settings);
    FillSettings(settings);
    ASSERT_EQ(c->Initialize(&view, settings, nullptr, nullptr, GetResourcePackModule(), nullptr, nullptr), 0);
    c->SetReady(true);
    auto show = std::make_unique<CQBShow>(c);
    ASSERT_EQ(show->Load(W("show.tsh")), 0);
    c->ReplaceShow(std::move(show));
  }
  void TearDown() override {
    if (c) c->Release();
    c = nullptr;
    TempFolderTest::TearDown();
  }
  // Two small pictures made by ImageMagick in the test's folder: a.png and b.jpg.
  void MakePictures() {
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "gradient:red-blue", (dir_ / "a.png").string()}), 0);
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:green", (dir_ / "b.jpg").string()}), 0);
  }
  CQBActions& Actions() { return c->Show()->Actions(); }
  CQBAction* At(int32_t i) { return Actions().GetAction(i); }
  // A drop on the script; the action it made (or null).
  CQBAction* Drop(const std::string& file, float offset) {
    CQBAction* made = nullptr;
    EXPECT_EQ(c->AddFileAtPosition(W(file).c_str(), &made, 0, offset, 1, -1), 0);
    return made;
  }

  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* c = nullptr;
};
