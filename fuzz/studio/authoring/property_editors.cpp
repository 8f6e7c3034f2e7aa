// Arbitrary definition records (the first 1568 bytes) and property values
// (the rest) through every property editor on the offscreen window layer:
// Setup, ShowValue and ReadValue by attaching, applying and resetting.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/propedit/GeometryEditors.h"
#include "studio/authoring/propedit/PropEditorPage.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

struct Editors {
  HWND host = nullptr;
  std::vector<std::unique_ptr<authoring::WndPropEditBase>> all;
};

// The language pack beside the program's build: PLOVORA_PACK_FILE, else <build>/bin.
std::string PackPath() {
  if (const char* file = std::getenv("PLOVORA_PACK_FILE")) return file;
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  const size_t cut = path.rfind('/');
  path = cut == std::string::npos ? std::string() : path.substr(0, cut);
  return path + "/../bin/Plovora30en_US.pack";
}

Editors& Start() {
  static Editors editors = [] {
    Editors e;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    if (!InitUiApplication()) std::abort();
    if (HMODULE pack = LoadResourcePackFile(PackPath().c_str())) AppModule().SetResourceInstance(pack);
    e.host = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 420, 200, nullptr, nullptr, nullptr, nullptr);
    e.all = authoring::CTabDlgPropEditor::MakeEditors();
    e.all.push_back(std::make_unique<authoring::PropEditBounds>());
    RECT r{0, 0, 400, 120};
    for (auto& editor : e.all) editor->Create(e.host, &r);
    return e;
  }();
  return editors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Editors& e = Start();
  const size_t recordBytes = size < 1568 ? size : 1568;
  const authoring::QBPropertyDefinition d = authoring::QBPropertyDefinition::FromBytes(data, recordBytes);
  IQBPropertySet* set = nullptr;
  if (CreateRegisteredPropertySet(&set) != S_OK || !set) return 0;
  // The rest as the property's value, stored with the record's type when the set takes it.
  const uint8_t* value = data + recordBytes;
  const size_t valueBytes = size - recordBytes;
  set->SetProp(d.typeCode, 0, AtomFromName("Value"), valueBytes ? value : nullptr, static_cast<uint32_t>(valueBytes));
  auto* property = new authoring::QBEditableProperty(d, set, "Value", 0);
  for (auto& editor : e.all) {
    if (!editor->Window()) continue;
    editor->Attach(property);
    editor->Apply();
    editor->ResetToDefault();
    editor->Attach(nullptr);
  }
  property->Release();
  set->Release();
  PumpMessagesFor(0);
  return 0;
}
