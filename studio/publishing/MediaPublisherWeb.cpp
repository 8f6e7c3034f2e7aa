// The publisher's outputs beside the published file: web pages from the
// template set, the SAMI caption file, the three thumbnails and the media
// description.
#include <fstream>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/Splash.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/MediaDescription.h"
#include "studio/publishing/MediaPublisher.h"
#include "studio/publishing/ProgressDlg.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/SamiCaptions.h"
#include "studio/publishing/WebPages.h"

namespace {

// The program folder: the application environment's, else the running
// program's folder above its "bin".
std::u16string ProgramFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  if (env && env->folders) {
    const Quelbrook::String& f = env->folders->Get(AppFolders::kProgram);
    if (!f.IsEmpty()) return std::u16string(f.GetString());
  }
  WCHAR path[4096] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  // A result that fills the buffer may be cut short, so it counts as no path and the folder ends
  // up empty.
  std::u16string folder(path, n < 4096 ? n : 0);
  size_t cut = folder.find_last_of(u"/\\");
  folder = cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
  cut = folder.find_last_of(u"/\\");
  // "C:/App/bin/studio.exe" first becomes "C:/App/bin" and then "C:/App"; a folder not called
  // "bin" is kept whole. No separator is left at the end, so the caller adds one.
  if (cut != std::u16string::npos && WcsICmp(folder.c_str() + cut + 1, u"bin") == 0) folder.resize(cut);
  return folder;
}

std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// Logging is best effort: without a splash object the line is dropped and the caller is not told.
void LogLine(const std::u16string& line) {
  IQBPMSplash* splash = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash))) || !splash)
    return;
  splash->AddStatus(line.c_str(), u"Publisher", kStatusToLog);
  splash->Release();
}

}  // namespace

bool CQBMediaPublisher::SetProgress(int percent) {
  psetf(current_, "Progress%i", percent);
  // What is queued is dispatched; nothing waits for more.
  PumpStep();
  // Read after the pump, so an abort clicked among the messages just dispatched already counts for
  // this step.
  return abortRequested_ || ReadPubFlag(abortSet_, "AbortGraph", false);
}

// The build reports back through three callbacks. The progress one returns true for an abort, so
// it must keep going through SetProgress, which also keeps the windows alive.
HRESULT CQBMediaPublisher::BuildWebPages() {
  CWebPageBuild build(current_, ProgramFolder() + u"/WebPages", FolderOf(target_));
  build.box = [this](UINT id, const std::u16string& text) { Box(id, text, kMsgProfileCaption2, kBoxOk | kBoxIconStop); };
  build.progress = [this](int percent) { return SetProgress(percent); };
  build.statusLine = LogLine;
  return build.Run();
}

HRESULT CQBMediaPublisher::GetCaptionText(std::u16string* text) { return BuildCaptionText(current_, text); }

HRESULT CQBMediaPublisher::WriteCaptionFile() {
  int32_t captions = 0;
  if (FAILED(pgetf(current_, "Caption%i", &captions)) || captions == 0) return 1;
  std::u16string text;
  const HRESULT hr = BuildCaptionText(current_, &text);
  if (FAILED(hr)) return hr;
  // Kept for WriteMediaDescription, which runs after this method has removed "TPSCRIPTOFFSET".
  captionText_ = text;
  // The folder is taken off first, so only a dot in the file name can be cut. "out/my.show.wmv"
  // gives "my.show" and the file "out/my.show.smi".
  std::u16string stem = target_.substr(FolderOf(target_).size());
  const size_t dot = stem.find_last_of(u'.');
  if (dot != std::u16string::npos) stem.resize(dot);
  const std::u16string path = FolderOf(target_) + stem + u".smi";
  std::ofstream file(Utf16ToUtf8(path), std::ios::binary | std::ios::trunc);
  if (file) {
    const std::string bytes = EncodeCaptionFile(text);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // Tested after closing, because the last buffered bytes may fail only then. A file that was
    // not fully written is left off the delivery list, yet the method's result does not change.
    if (file) deliveryList_.push_back(path);
  }
  current_->RemoveProp(AtomFromName("TPSCRIPTOFFSET"), 0, QBPS_DEFAULT_INDEX, true);
  return hr;
}

// The images are loaded once and scaled per entry. Thumbnails written before a failure stay on the
// delivery list and are still delivered.
HRESULT CQBMediaPublisher::WriteThumbnails() {
  ImageBuffer thumbnail, overlay;
  LoadThumbnailImages(&thumbnail, &overlay, nullptr);
  for (const ThumbnailSize& size : kThumbnailSizes) {
    const std::u16string path = ThumbnailPath(target_, size.suffix);
    const HRESULT hr = WriteThumbnail(thumbnail, overlay, path, size.width, size.height);
    if (FAILED(hr)) return hr;
    deliveryList_.push_back(path);
  }
  return 0;
}

HRESULT CQBMediaPublisher::WriteMediaDescription() {
  // The caption text of this publication: the timing is gone once the
  // caption file was written.
  std::u16string captions;
  // The text saved by WriteCaptionFile is the fallback; it is empty when captions were off, since
  // Publish clears it before each delivery.
  if (FAILED(BuildCaptionText(current_, &captions))) captions = captionText_;
  // The leading "::" is needed: without it the name would find this method instead of the free
  // function.
  return ::WriteMediaDescription(current_, target_, captions, nullptr);
}
