// A stored-set file of arbitrary bytes dropped through the controller on the
// script and on an action, then undone and redone.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/control/Controller.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Undo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Action.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/Show.h"
#include "studio/show/ShowNames.h"

namespace {

// Runs once, through the static in the entry point. A null return from a failed registration or
// creation is kept too, so every later input then returns at once.
CQBTavCtrl* MakeController() {
  RegisterAllStatics();
  RegisterShowPropertyNames();
  RegisterContentKinds();
  if (RegisterControllerFactory() != 0) return nullptr;
  IQBTavCtrl* made = nullptr;
  if (QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)) != 0) return nullptr;
  auto* c = static_cast<CQBTavCtrl*>(made);
  IQBPropertySet* settings = nullptr;  // kept for the controller's lifetime
  CreateRegisteredPropertySet(&settings);
  IQBPropertySet* app = nullptr;
  CreateRegisteredPropertySet(&app);
  psetf(app, "DefaultEffect%S", u"\\Effects\\Dissolve.tfx");
  settings->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Application"), &app, sizeof(app));
  app->Release();
  c->BindSettingsSet(settings);
  // None of these folders should exist, so a run does not depend on files installed on the
  // machine.
  c->SetFolders({u"/nonexistent/app", u"/nonexistent/projects", u"/nonexistent/content"});
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CQBTavCtrl* const controller = MakeController();
  if (!controller) return 0;
  // The controller outlives each input, so a new show keeps one input's actions out of the next.
  controller->ReplaceShow(std::make_unique<CQBShow>(controller));
  auto action = std::make_unique<CQBAction>(controller);
  action->SetActOffset(10);
  // The list takes ownership here and `action` is null afterwards, so the code below fetches its
  // pointer from the list.
  controller->Show()->Actions().Add(std::move(action));
  const std::u16string path = WriteFuzzFile(data, size, ".qbp");
  CQBAction* made = nullptr;
  // `made` goes in null, so this drop names no action; the second passes an existing one, looked
  // up only after this call may have changed the list.
  controller->AddFileAtPosition(path.c_str(), &made, 0, 40, 1, -1);
  CQBAction* target = controller->Show()->Actions().GetAction(0);
  controller->AddFileAtPosition(path.c_str(), &target, 0, 10, 1, -1);
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  while (undo->CanUndo()) undo->Undo();
  while (undo->CanRedo()) undo->Redo();
  // The file stays on disk until undo and redo finish, in case a replayed step opens the path
  // again.
  RemoveFuzzFile(path);
  controller->ReplaceShow(nullptr);
  return 0;
}
