/*
 * Plays a movie with a title picture over it, building on the image content for the picture and
 * its placing. SetPath reads the program file once and stores the title and movie paths; from then
 * on the stored paths are used. Prepare opens the movie through a media server and a video source
 * of its own, Execute and ExecuteAt prepare on demand and place it on the grid, and the last Reset
 * takes it down. An exported copy of a file is preferred to the stored path when one exists.
 */
#include "studio/show/AnimatedTitleContent.h"

#include "studio/core/ClassRegistry.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/show/BindChecks.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

const GUID kAnimatedTitleFileType = {0x54CA274A, 0xC0B9, 0x48C8, {0xB9, 0x9C, 0xF1, 0xE2, 0xB9, 0xE5, 0x34, 0x19}};

namespace {

// The separator stays on the result: "a/b.pgx" gives "a/", and a bare file name gives an empty
// folder.
std::u16string FolderOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

bool EndsWithQbv(const std::u16string& path) {
  if (path.size() < 4) return false;
  std::u16string ext = path.substr(path.size() - 4);
  // Only ASCII capitals are folded, so ".QBV" matches whatever the locale.
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return ext == u".qbv";
}

}  // namespace

CQBContentAnimTitle::CQBContentAnimTitle(IQBShowHost* host, int32_t type)
    : CQBContentImg(host, type), pgxPath_(ShowAtom<"PGXPath">()), animationPath_(ShowAtom<"AnimationPath">()) {
  // A virtual call made while the base is being constructed cannot reach this class, so its two
  // paths are bound here.
  BindOwn();
  fileType_ = kAnimatedTitleFileType;
  if (type != contenttype::kAnimatedTitle || !host_ || !host_->WizardShowSettings()) return;
  ApplyShowWizardPath();
  // The wizard's lines are used unless it keeps the template; then the texts held in the content's
  // set are applied, but only if the working copy could be updated.
  if (!WizardKeepsTemplate()) {
    ApplyWizardTitleTexts();
  } else if (UpdateResourceCopy(false, false)) {
    ApplyTitleTexts(contentSet_.Value());
  }
}

CQBContentAnimTitle::CQBContentAnimTitle(IQBShowHost* host, IQBPropertySet* set)
    : CQBContentImg(host, set), pgxPath_(ShowAtom<"PGXPath">()), animationPath_(ShowAtom<"AnimationPath">()) {
  BindOwn();
  // A wizard-built show's animated title (a template's) takes the wizard's
  // program and lines, as a new one does; otherwise a working copy made again
  // takes the texts the show stored.
  const bool wizard = contentType_.Value() == contenttype::kAnimatedTitle && host_ && host_->WizardShowSettings();
  if (wizard) ApplyShowWizardPath();
  // The second branch serves both shows without wizard settings and wizard shows that keep their
  // template.
  if (wizard && !WizardKeepsTemplate()) {
    ApplyWizardTitleTexts();
  } else if (UpdateResourceCopy(false, false)) {
    ApplyTitleTexts(contentSet_.Value());
  }
  UpdateThumbnail();
}

// The movie goes first, while the video object held by the base still exists to be detached from
// it.
CQBContentAnimTitle::~CQBContentAnimTitle() {
  ReleaseMovie();
}

// The two paths are bound even when the base reports a failure, and the caller gets the base's
// result.
HRESULT CQBContentAnimTitle::BindProperties() {
  HRESULT hr = CQBContentImg::BindProperties();
  BindOwn();
  return hr;
}

void CQBContentAnimTitle::BindOwn() {
  IQBPropertySet* set = contentSet_.Value();
  if (!set) return;
  // Listening is off because binding may remove or write entries in the set, which are not edits
  // to react to.
  Listen(false);
  showbind::BindChecked(pgxPath_, set, QBATOM_WCSTRING, 0);
  showbind::BindChecked(animationPath_, set, QBATOM_WCSTRING, 0);
  Listen(true);
}

// Only the file name of the value counts for the exported copy: "Elements/a.qbv" is looked for as
// "Export_files/a.qbv" in the show files folder. The choice is also kept in playPath_.
std::u16string CQBContentAnimTitle::GetPlayPath(const std::u16string& value) {
  playPath_ = value;
  const std::u16string files = host_ ? host_->ShowFilesFolder() : std::u16string();
  if (!files.empty() && !value.empty()) {
    const std::u16string exported =
        showpaths::JoinName(showpaths::JoinName(files, u"Export_files"), showpaths::FileNameOf(value));
    if (showpaths::FileExists(exported)) playPath_ = exported;
  }
  return playPath_;
}

std::u16string CQBContentAnimTitle::GetTitleFileFullPath() {
  return ResolveStoredPath(host_, GetPlayPath(pgxPath_.Value()));
}

HRESULT CQBContentAnimTitle::UpdateThumbnail() {
  // The old picture is dropped before the check, so a content without a program file shows none
  // instead of a stale one.
  DropThumbnail();
  if (pgxPath_.Value().empty()) return E_FAIL;
  return RequestThumbnail(GetTitleFileFullPath(), -1.0);
}

std::u16string CQBContentAnimTitle::GetAnimationFullPath() {
  return ResolveStoredPath(host_, GetPlayPath(animationPath_.Value()));
}

// The program path is stored before the file is loaded. If loading fails, that path stays while
// the title and the movie keep their former values.
HRESULT CQBContentAnimTitle::SetPath(const std::u16string* programFile, bool updateThumbnail) {
  if (!programFile) return E_POINTER;
  const std::u16string appFolder = host_ ? host_->ApplicationFolder() : std::u16string();
  // The application folder is cut off for storing, and ResolveStoredPath makes the full path again
  // for loading.
  pgxPath_ = showpaths::CutFolderPrefix(*programFile, appFolder);
  const std::u16string full = ResolveStoredPath(host_, pgxPath_.Value());
  IQBPropertySet* program = nullptr;
  HRESULT hr = CreatePropertySet(&program);
  if (hr != 0) return hr;
  hr = LoadPropertySetFile(full.c_str(), program, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  if (hr != 0) {
    program->Release();
    return hr;
  }
  std::u16string titlePath, videoPath;
  showbind::ReadWide(program, AtomFromName("PGX_TITLE_PATH"), &titlePath);
  showbind::ReadWide(program, AtomFromName("PGX_VIDEO_PATH"), &videoPath);
  int32_t fullscreen = 0;
  // A FULLSCREEN entry that is missing or not 4 bytes long leaves the current setting alone.
  if (showbind::ReadInt32(program, AtomFromName("FULLSCREEN"), 0, &fullscreen)) fullscreenAnimatedTitle_ = fullscreen;
  program->Release();

  const std::u16string folder = FolderOf(full);
  const std::u16string wizard = host_ ? host_->WizardTempFolder() : std::u16string();
  // rfind from position 0 tests whether the path starts with the wizard folder; the comparison is
  // case-sensitive.
  const bool inWizard = !wizard.empty() && full.rfind(showpaths::JoinName(wizard, u""), 0) == 0;
  const std::u16string elements = showpaths::JoinName(folder, u"Elements");
  // Only the file name of the stored title path is used. For "C:/T/a.pgx" and title "x/t.dat" this
  // gives "C:/T/Elements/t.dat", or "C:/T/t.dat" inside the wizard folder.
  const std::u16string title =
      showpaths::JoinName(inWizard ? folder : elements, showpaths::FileNameOf(titlePath));
  hr = CQBContentImg::SetPath(&title, false);

  std::u16string movie = showpaths::JoinName(elements, showpaths::FileNameOf(videoPath));
  // The movie is looked for in Elements, then under the application folder, then where the stored
  // path resolves. If none exists, the application folder path is kept.
  if (!showpaths::FileExists(movie)) {
    movie = showpaths::JoinName(appFolder, videoPath);
    const std::u16string content = ResolveStoredPath(host_, videoPath);
    if (!showpaths::FileExists(movie) && showpaths::FileExists(content)) movie = content;
  }
  animationPath_ = movie;
  if (updateThumbnail && hr >= 0) UpdateThumbnail();
  return hr;
}

// Also cleans up after an OpenMovie that stopped halfway, so each object may be missing. The video
// object lets go of the source, and the source of the server, before either is released.
void CQBContentAnimTitle::ReleaseMovie() {
  if (videoObject_) videoObject_->SetVideoSource(nullptr);
  if (movieSourceSet_) movieSourceSet_->Release();
  movieSourceSet_ = nullptr;
  if (movieSource_) {
    movieSource_->SetMediaServer(nullptr);
    movieSource_->Release();
  }
  movieSource_ = nullptr;
  ReleaseServer();
}

// Returns at the first failure and leaves what it has made so far; Prepare then calls
// ReleaseMovie.
HRESULT CQBContentAnimTitle::OpenMovie() {
  const std::u16string path = GetPlayPath(animationPath_.Value());
  IQBAVS1_MediaServer* server = nullptr;
  HRESULT hr = 0;
  // Only ".qbv" files get a server made here. For other files a null server is handed to
  // OpenServer.
  if (EndsWithQbv(path)) {
    hr = QBCreateInstance(CLSID_QBImageIOMediaServerFactory, IID_IQBAVS1_MediaServer, reinterpret_cast<void**>(&server));
    if (hr < 0 || !server) return hr < 0 ? hr : E_FAIL;
  }
  hr = OpenServer(server);
  if (hr < 0) return hr;
  IQBShowEngine* engine = Engine();
  IQBGraphicDevice* device = engine ? engine->GraphicDevice() : nullptr;
  // Without a graphic device no source is made, and the opening fails.
  movieSource_ = device ? NewVideoSource() : nullptr;
  if (!movieSource_) return E_FAIL;
  hr = movieSource_->Initialize(nullptr, device);
  if (hr < 0) return hr;
  ApplyTexturePreference(movieSource_);
  movieSource_->GetPropertySet(&movieSourceSet_);
  movieSource_->SetMediaServer(mediaServer_);
  const std::u16string full =
      PlayablePath(ResolveStoredPath(host_, path));
  hr = AssignMedia(full);
  if (hr < 0) return hr;
  hr = MakeVideoObject();
  return hr < 0 ? hr : videoObject_->SetVideoSource(movieSource_);
}

HRESULT CQBContentAnimTitle::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The title picture is the overlay; without the title engine it may be
  // missing, and the movie still plays.
  CQBContentImg::Prepare(layer, slot);
  // On layer 0 the movie is silenced. Listening is off so that the content does not react to its
  // own change of volume.
  if (layer == 0) {
    Listen(false);
    SetMediaSettingsFlag(1);
    volume_ = 0.0f;
    Listen(true);
  }
  // An open movie is reused by later calls. After a failure everything is released, so that a
  // later Prepare starts afresh.
  if (!mediaServer_) {
    HRESULT hr = OpenMovie();
    if (hr < 0) {
      ReleaseMovie();
      return hr;
    }
  }
  HRESULT hr = 0;
  // Only the first preparation sets the colours and moves to the in point; a further one must not
  // rewind a movie that is already in use.
  if (prepareCount_ == 1) {
    if (movieSourceSet_) {
      const BCCS& colour = ccs_->Get();
      movieSourceSet_->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), &colour, sizeof(colour));
    }
    hr = PauseAtInPoint();
  }
  runState_ = kContentPrepared;
  return hr;
}

HRESULT CQBContentAnimTitle::Execute(int32_t layer, int32_t slot, int32_t mode) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  HRESULT hr = 0;
  if (!mediaServer_) hr = Prepare(layer, slot);
  if (hr >= 0 && mediaServer_ && videoObject_) {
    AssignToGrid(layer, slot);
    runState_ = kContentExecuting;
    // The movie is left frozen where CanPreload says so, and also when mode is 0. It is still on
    // the grid and counted as executing.
    if (!CanPreload(layer, slot) && mode) hr = mediaServer_->Run();
  }
  // The place is recorded even when preparing or running failed.
  layer_ = layer;
  slot_ = slot;
  return hr;
}

HRESULT CQBContentAnimTitle::ExecuteAt(int64_t time, int32_t layer, int32_t slot) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  return ExecuteMovieAt(time, layer, slot);
}

HRESULT CQBContentAnimTitle::Pause() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return mediaServer_ ? mediaServer_->Freeze() : E_FAIL;
}

HRESULT CQBContentAnimTitle::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The count is read before the base Reset, which may change it. From 2, the movie is frozen and
  // stays open; from 1, it is frozen and then released.
  const int32_t count = prepareCount_;
  CQBContentImg::Reset();
  if (count > 0) {
    Pause();
    if (count == 1) ReleaseMovie();
    runState_ = kContentReset;
  }
  return 0;
}
