// A show being edited for the editor tests: a headless host whose program
// folder is the build's (where the default effects are), a new show in a
// temporary folder, the editor over a headless editor host, the edit
// operations and a fresh undo manager. Pictures are made by ImageMagick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <memory>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/core/Undo.h"
#include "studio/show/Action.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/EditOperations.h"
#include "studio/show/Editor.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tests/common/RunProgram.h"

namespace showtest {

inline std::u16string ProgramFolder() { return Utf8ToUtf16(std::string(PLV_BINARY_DIR) + "/bin"); }
inline std::u16string ProgramEffect(const char16_t* stored) {
  std::u16string path = ProgramFolder() + stored;
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  return path;
}

// Makes a picture with ImageMagick's convert: `spec` is its canvas argument ("xc:red").
inline bool MakePicture(const std::filesystem::path& path, const std::string& size, const std::string& spec) {
  std::filesystem::create_directories(path.parent_path());
  return plvtest::RunProgram({"convert", "-size", size, spec, path.string()}) == 0;
}

class EditorWorld {
 public:
  explicit EditorWorld(const std::filesystem::path& folder) : host(ProgramFolder()) {
    RegisterShowPropertyNames();
    RegisterContentKinds();
    TAVISHUTILS::UndoRedoMgr::Destroy();
    show = std::make_unique<CQBShow>(&host);
    EXPECT_EQ(show->Load(Utf8ToUtf16((folder / "show.tsh").string())), 0);
    std::filesystem::create_directories(Utf16ToUtf8(show->GetFilesFolder()));
    host.SetShowFilesFolder(show->GetFilesFolder());
    editorHost = std::make_unique<HeadlessEditorHost>(&host, show.get());
    editor = std::make_unique<CQBEditor>(editorHost.get());
    ops = std::make_unique<QBEditOperations>(editor.get());
  }
  ~EditorWorld() {
    // The undo items hold actions and the editor: they go first.
    TAVISHUTILS::UndoRedoMgr::Destroy();
    ops.reset();
    editor.reset();
    show.reset();
  }

  CQBActions& Actions() { return show->Actions(); }
  CQBAction* At(int32_t i) { return show->Actions().GetAction(i); }
  UndoRedoable* Undo() { return editorHost->UndoManager(); }
  // A new action of `file` at `offset` through the add operation; its index, -1 on failure.
  int32_t Add(const std::filesystem::path& file, float offset, int32_t track = -1) {
    std::vector<CQBAction*> before;
    for (int32_t i = 0; i < Actions().Count(); ++i) before.push_back(At(i));
    if (FAILED(ops->DropFile(Utf8ToUtf16(file.string()), offset, track, nullptr))) return -1;
    if (Actions().Count() != static_cast<int32_t>(before.size()) + 1) return -1;
    for (int32_t i = 0; i < Actions().Count(); ++i) {
      if (std::find(before.begin(), before.end(), At(i)) == before.end()) return i;
    }
    return -1;
  }

  HeadlessShowHost host;
  std::unique_ptr<CQBShow> show;
  std::unique_ptr<HeadlessEditorHost> editorHost;
  std::unique_ptr<CQBEditor> editor;
  std::unique_ptr<QBEditOperations> ops;
};

}  // namespace showtest
