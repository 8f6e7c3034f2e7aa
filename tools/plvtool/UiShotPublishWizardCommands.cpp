// plvtool ui shot publish-wizard OUT.png --show SHOW.tsh [--settings FILE.xml] [--set KEY VALUE]...
//   [--thumbnail PIC] [STEP...]:
// the publishing wizard over the show's "Publisher" set in the headless
// studio, driven by the steps of PublishWizardDriver.h. FILE.xml is loaded
// into the set before and the set saved back to it after; OUT.png is the
// sheet as the run ends; the end prints "result finished|cancelled".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/PropertySheet.h"
#include "platform/win32/WideChar.h"
#include "platform/com/HGlobalStream.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/VDF.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PubPropSheet.h"
#include "studio/publishing/RealWrapper.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/show/Show.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/ProgramFolder.h"
#include "tools/plvtool/PropsText.h"
#include "tools/plvtool/PublishWizardDriver.h"

namespace plvtool {
namespace {

constexpr const char* kUsage =
    "usage: plvtool ui shot publish-wizard OUT.png --show SHOW.tsh [--settings FILE.xml] [--set KEY VALUE]... "
    "[STEP...]";

// The wizard's boxes go to the driver; the rest are cancelled.
class WizardShotHost final : public IPublishHost {
 public:
  explicit WizardShotHost(PublishWizardDriver* driver) : driver_(driver) {}
  int MessageBox(HWND, UINT, const std::u16string& text, UINT captionId, UINT flags) override {
    return driver_->AnswerBox(captionId, flags, text);
  }
  int OpenDocument(const std::u16string& path) override {
    std::printf("open %s\n", Utf16ToUtf8(path).c_str());
    return 0;
  }

 private:
  PublishWizardDriver* driver_;
};

int UiShotPublishWizard(const Args& args) {
  std::string out, showPath, settingsFile, thumbnail;
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::string> steps;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--show" && more) {
      showPath = args[++i];
    } else if (a == "--settings" && more) {
      settingsFile = args[++i];
    } else if (a == "--thumbnail" && more) {
      thumbnail = args[++i];
    } else if (a == "--set" && i + 2 < args.size()) {
      sets.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
    } else if (out.empty() && a.rfind("--", 0) != 0) {
      out = a;
    } else if (a.rfind("--", 0) != 0) {
      steps.push_back(a);
    } else {
      return Fail(kUsage);
    }
  }
  if (out.empty() || showPath.empty()) return Fail(kUsage);
  PublishWizardDriver driver;
  std::string error;
  if (!driver.Load(steps, &error)) return Fail("ui shot publish-wizard: " + error);
  Studio studio;
  HRESULT hr = studio.Start(true, 0, NewSettings());
  if (hr == 0) hr = studio.controller->OpenShow(W(std::filesystem::absolute(showPath).string()));
  if (hr) return Fail("ui shot publish-wizard: " + showPath + ": " + Hex(hr));
  CQBShow* show = studio.controller->Show();
  IQBPropertySet* showSet = show->GetPropertySet();
  IQBPropertySet* publishSet = nullptr;
  if (showSet && (FAILED(pgetf(showSet, "Publisher%p", &publishSet)) || !publishSet)) {
    publishSet = NewSettings();
    psetf(showSet, "Publisher%p", publishSet);
  }
  if (showSet) showSet->Release();
  if (!publishSet) return Fail("ui shot publish-wizard: the show has no publishing settings");
  if (!settingsFile.empty() && std::filesystem::exists(settingsFile) &&
      (hr = LoadPropertySetFileA(settingsFile.c_str(), publishSet, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN))) {
    publishSet->Release();
    return Fail("ui shot publish-wizard: cannot read " + settingsFile + ": " + Hex(hr));
  }
  for (const auto& [key, value] : sets) {
    if (StoreItem(publishSet, key, value, &error)) {
      publishSet->Release();
      return Fail("ui shot publish-wizard: " + error);
    }
  }
  // What the publisher puts into the set before the wizard: the defaults it lacks and the show's length.
  IQBPropertySet* defaults = NewSettings();
  if (defaults && SUCCEEDED(SetDefaultSettings(defaults))) CopySettings(publishSet, defaults, false);
  if (defaults) defaults->Release();
  psetf(publishSet, "FrameCount%L ShowName%S", show->GetTotalLength(), show->GetFilename().c_str());
  psetf(publishSet, "NoWizard%B", false);
  // --thumbnail: the picture becomes the publication's thumbnail, as the show's preparation stores it.
  IQBVDF* store = nullptr;
  if (!thumbnail.empty()) {
    ImageBuffer image;
    IQBImageIOManager* manager = nullptr;
    std::string bytes;
    std::ifstream in(thumbnail, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.empty() || FAILED(CQBImageIOManager::GetShared(&manager)) || !manager)
      return Fail("ui shot publish-wizard: cannot read " + thumbnail);
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    hr = stream ? manager->ReadImage(stream, &image, nullptr, nullptr) : E_OUTOFMEMORY;
    if (stream) stream->Release();
    manager->Release();
    IQBVDFStandard* record = nullptr;
    if (SUCCEEDED(hr)) hr = QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&store));
    if (SUCCEEDED(hr) && store) hr = store->CreateStandard();
    if (SUCCEEDED(hr)) hr = store->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&record));
    if (SUCCEEDED(hr) && record) hr = record->SetThumbnail(&image);
    if (record) record->Release();
    if (FAILED(hr)) return Fail("ui shot publish-wizard: cannot store the thumbnail: " + Hex(hr));
  }
  WizardShotHost host(&driver);
  SetPublishHost(&host);
  driver.Install(studio.dialogs.get(), publishSet, out);
  // The profile manager describes the chosen profile into the set (the
  // summary's estimates); it follows the choices while the wizard runs.
  // RealMedia through the encoder wrapper over the program's runtime, as a publication has it.
  IQBRealWrapper* wrapper = CreateRealWrapper();
  if (wrapper) wrapper->LoadSdk(ProgramFolder() + u"/RealDLLs");
  bool clear = false;
  {
    CProfileManager profiles;
    profiles.Init(publishSet, nullptr, wrapper);
    hr = RunPublishingWizard(publishSet, &profiles, nullptr, nullptr, nullptr, &clear);
  }
  if (wrapper) wrapper->Release();
  driver.Uninstall();
  SetPublishHost(nullptr);
  if (!settingsFile.empty()) {
    const HRESULT saved = SavePropertySetFile(W(settingsFile).c_str(), publishSet);
    if (FAILED(saved)) std::printf("cannot save %s: %s\n", settingsFile.c_str(), Hex(saved).c_str());
  }
  publishSet->Release();
  if (store) store->Release();
  if (FAILED(hr)) return Fail("ui shot publish-wizard: " + Hex(hr));
  std::printf("result %s\n", hr == 0 ? "finished" : "cancelled");
  if (!driver.Ran()) return Fail("ui shot publish-wizard: the wizard was not shown");
  if (driver.ShotFailed()) return Fail("ui shot publish-wizard: cannot write " + out);
  return 0;
}

PLV_COMMAND("ui shot publish-wizard", "OUT.png --show SHOW.tsh [--settings FILE.xml] [--set KEY VALUE]... [STEP...]",
            UiShotPublishWizard);

}  // namespace
}  // namespace plvtool
