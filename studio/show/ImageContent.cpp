/*
 * Turns a picture file, resource, stream or title page into a video source and shows it through
 * the content's video object. Prepare opens the picture by way of OpenImageStream, which chooses
 * where it comes from by content type and sends ordinary pictures through PostProcess; Execute
 * prepares if nobody has and puts the content on the grid; Reset takes back one Prepare.
 * UpdatePictureInfo stores the size, the alpha flag and the need for a working copy, which later
 * decide what is opened and how it is framed.
 */
#include "studio/show/ImageContent.h"

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/win32/DriveType.h"
#include "platform/win32/Files.h"
#include "platform/win32/KnownFolders.h"
#include "studio/engine/FileStreams.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/PictureFile.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/PictureFraming.h"
#include "studio/show/ResourcePicture.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

const GUID kImageContentFileType = {0xF0609AD7, 0x2F4D, 0x441F, {0xB2, 0x9A, 0x5B, 0x60, 0x92, 0xFB, 0x72, 0x8C}};

namespace {

// Pictures up to this size on a local drive are shown from their own file.
constexpr int32_t kLocalWidth = 320;
constexpr int32_t kLocalHeight = 256;

// Folds only the letters A to Z; accented letters must match exactly.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Null for an empty path or a file that does not open; otherwise the caller releases the stream.
IStream* OpenFileStream(const std::u16string& path) {
  IStream* stream = nullptr;
  if (path.empty() || OpenPictureFileStream(NativePath(path.c_str()).c_str(), &stream) < 0) return nullptr;
  return stream;
}

}  // namespace

CQBContentImg::CQBContentImg(IQBShowHost* host, int32_t type) : CQBContent(host) {
  contentType_ = type;
  fileType_ = kImageContentFileType;
  // Seconds to units of 100 ns: a default of 5.0 seconds gives 50,000,000. Without a host the
  // length is 0.
  const int64_t still = host ? static_cast<int64_t>(host->DefaultStillLength() * 10000000.0) : 0;
  if (still != length_.Value()) length_ = still;
  // A newly made content deletes its working copies when it goes. One built over a stored set
  // keeps the member's default, false, and leaves them.
  ownsGeneratedFiles_ = true;
  BindProperties();
}

CQBContentImg::CQBContentImg(IQBShowHost* host, IQBPropertySet* set) : CQBContentImg(host, set, true) {}

CQBContentImg::CQBContentImg(IQBShowHost* host, IQBPropertySet* set, bool refreshCopy) : CQBContent(host, set) {
  referenceCount_ = 0;
  // A stored count names the copy the show already has.
  int32_t type = 0;
  uint32_t length = 0;
  // No buffer is passed, so only the presence and the size of the entry are asked for. An entry
  // that is not 8 bytes long does not count.
  copyNamed_ = set && set->GetProp(&type, 0, ShowAtom<"ReferenceCount">(), nullptr, &length) >= 0 && length == 8;
  BindProperties();
  // Leaving here skips the thumbnail as well as the copy.
  if (!refreshCopy) return;
  if (contentType_.Value() == 6) {
    // A wizard-built show's title takes the wizard's texts; a stored title
    // whose working copy had to be made again takes its stored texts.
    const bool wizard = host_ && host_->WizardShowSettings();
    if (wizard) ApplyShowWizardPath();
    if (wizard && !WizardKeepsTemplate()) {
      // The copy is made before the texts, because the texts are written into the copy.
      UpdateResourceCopy(false, false);
      ApplyWizardTitleTexts();
    } else if (UpdateResourceCopy(false, false)) {
      ApplyTitleTexts(contentSet_.Value());
    }
  } else {
    // The animated title does its own title steps.
    if (contentType_.Value() != contenttype::kAnimatedTitle) ApplyShowWizardPath();
    if (useResCopyInt_.Value()) UpdateResourceCopy(false, false);
  }
  UpdateThumbnail();
}

CQBContentImg::~CQBContentImg() {
  // In a destructor this calls this class's own version, even when a derived class overrides it.
  if (ownsGeneratedFiles_) DeleteGeneratedFiles();
  if (objectStream_) objectStream_->Release();
}

bool CQBContentImg::IsTitle() const {
  return contentType_.Value() == 6 || contentType_.Value() == contenttype::kAnimatedTitle;
}

void CQBContentImg::SetObjectStream(IStream* stream) {
  // The new reference is taken before the old one is dropped, so setting the same stream again
  // cannot destroy it. Null just clears the member.
  if (stream) stream->AddRef();
  if (objectStream_) objectStream_->Release();
  objectStream_ = stream;
}

HRESULT CQBContentImg::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Every call counts, but the picture is opened only while there is no video source.
  ++prepareCount_;
  layer_ = layer;
  slot_ = slot;
  if (!videoSource_) {
    HRESULT hr = OpenVideoSource();
    if (hr >= 0 && videoSourceSet_) {
      const BCCS& colour = ccs_->Get();
      videoSourceSet_->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), &colour, sizeof(colour));
    }
    IStream* stream = nullptr;
    if (hr >= 0) hr = OpenImageStream(&stream);
    // A success without a stream is treated as a failure, so AssignImage does not get a null
    // stream.
    if (hr >= 0 && !stream) hr = E_FAIL;
    if (hr >= 0) {
      const bool mip = host_ && host_->EnableMipMap();
      const int32_t type = contentType_.Value();
      uint32_t flags = type == contenttype::kWipePattern ? 0x50 : type == contenttype::kEnvironment ? 0x14 : 0x10;
      // Mip levels are added when the host enables them, but not for wipe patterns.
      if (mip && type != contenttype::kWipePattern) flags |= kAssignMipLevels;
      hr = videoSource_->AssignImage(stream, flags);
    }
    if (stream) stream->Release();
    // Remembers whether this call makes the video object, so that a failure below releases only a
    // new one and leaves an object from an earlier Prepare alone.
    const bool madeObject = hr >= 0 && !videoObject_;
    if (hr >= 0) hr = MakeVideoObject();
    if (hr >= 0) {
      // An animated title goes in as the overlay source, every other type as the main video
      // source.
      hr = contentType_.Value() == contenttype::kAnimatedTitle ? videoObject_->SetOverlaySource(videoSource_)
                                                               : videoObject_->SetVideoSource(videoSource_);
    }
    if (hr < 0) {
      ReleaseVideoSource();
      if (madeObject && videoObject_) {
        videoObject_->Release();
        videoObject_ = nullptr;
      }
      return hr;
    }
  }
  // Only the first Prepare resets the object. A second one, with the count at 2, leaves a picture
  // that is already showing as it is.
  if (prepareCount_ == 1) ResetObject(nullptr, false);
  runState_ = kContentPrepared;
  return 0;
}

HRESULT CQBContentImg::Execute(int32_t layer, int32_t slot, int32_t) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  if (!videoSource_) {
    // A caller may execute without preparing first. The Prepare made here counts like any other
    // and needs its own Reset.
    HRESULT hr = Prepare(layer, slot);
    if (hr < 0 || !videoSource_) {
      // The place is noted even when the picture cannot be opened, but the content does not enter
      // the grid.
      layer_ = layer;
      slot_ = slot;
      return hr < 0 ? hr : E_FAIL;
    }
  }
  ApplyWipeSource();
  AssignToGrid(layer, slot);
  runState_ = kContentExecuting;
  layer_ = layer;
  slot_ = slot;
  return 0;
}

HRESULT CQBContentImg::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A Reset too many does nothing, so the count does not fall below 0.
  if (prepareCount_ <= 0) return 0;
  --prepareCount_;
  ResetObject(nullptr, false);
  ReleaseLentSources();
  // After two Prepares the first Reset only resets the object and gives up lent sources; the
  // second brings the count to 0 and releases the video source.
  if (prepareCount_ == 0) {
    if (videoObject_) {
      // Prepare may have filled either place, so both are emptied before the source is released.
      videoObject_->SetVideoSource(nullptr);
      videoObject_->SetOverlaySource(nullptr);
    }
    ReleaseVideoSource();
    runState_ = kContentReset;
  }
  return 0;
}

// More than a question: it also renders a title's picture or refreshes the working copy. The
// answer is taken before that work and does not reflect it.
bool CQBContentImg::FileExists() {
  // A text picture comes from the program's resources, so there is no file to look for.
  if (contentType_.Value() == contenttype::kTextPicture) return true;
  const bool exists = CQBContent::FileExists();
  if (IsTitle()) {
    if (host_ && host_->WizardShowSettings() && !ownsGeneratedFiles_) {
      ApplyWizardTitleTexts();
      RenderTitle(false);
    } else {
      RenderTitle(true);
    }
  } else if (useResCopyInt_.Value()) {
    UpdateResourceCopy(false, false);
  }
  return exists;
}

HRESULT CQBContentImg::SetPath(const std::u16string* path, bool updateThumbnail) {
  // A null path keeps the stored one and only refreshes what depends on it.
  if (path) path_ = showpaths::CutFolderPrefix(*path, host_ ? host_->ApplicationFolder() : std::u16string());
  if (IsTitle()) {
    // The order matters: the title is rendered from the working copy, and the picture information
    // is then read from the rendered PNG.
    UpdateResourceCopy(false, false);
    RenderTitle(false);
    UpdatePictureInfo(TitlePicturePath());
  } else {
    UpdatePictureInfo(GetFullPath());
  }
  if (updateThumbnail) UpdateThumbnail();
  return 0;
}

HRESULT CQBContentImg::AppendKeywordText(std::u16string* text) {
  if (!text) return E_POINTER;
  const std::u16string name = GetFileName();
  // The plain black picture adds no name to the keywords, whatever the case of its letters.
  if (!EqualNoCase(name, u"Go To Black.bmp")) {
    text->append(name);
    text->push_back(u' ');
  }
  IQBPropertySet* set = contentSet_.Value();
  if (IsTitle() && set) {
    std::u16string field;
    // Stops at the first missing index: with entries 0, 1 and 3, only 0 and 1 are added.
    for (int32_t i = 0; SUCCEEDED(pgetf(set, "CGText[*]%S", i, &field)); ++i) {
      text->append(field);
      text->push_back(u' ');
    }
  }
  return 0;
}

HRESULT CQBContentImg::UpdatePictureInfo(const std::u16string& path) {
  // Cleared first, so a picture that cannot be read counts as having no alpha. The stored size
  // keeps its old values in that case.
  hasAlphaInt_ = 0;
  if (contentType_.Value() == contenttype::kTextPicture) return E_FAIL;
  IStream* stream = OpenFileStream(path);
  if (!stream) return E_FAIL;
  uint32_t width = 0, height = 0, format = 0;
  HRESULT hr = 0;
  if (picture::ReadHeader(stream, &width, &height, &format)) {
    // Goes by the pixel format alone; the pixels are not looked at.
    if (format == PixelFormat::A8R8G8B8) hasAlphaInt_ = 1;
  } else {
    // Modules that cannot read a header alone give the decoded picture's facts.
    ImageBuffer decoded;
    hr = picture::Decode(stream, &decoded);
    width = decoded.width;
    height = decoded.height;
    if (hr >= 0 && picture::HasAlpha(decoded)) hasAlphaInt_ = 1;
  }
  if (hr >= 0) {
    originalWidth_ = static_cast<int32_t>(width);
    originalHeight_ = static_cast<int32_t>(height);
    if (!IsTitle()) {
      const UINT drive = GetDriveTypeW(path.c_str());
      const bool local = drive != DRIVE_REMOTE && drive != DRIVE_CDROM;
      const bool small = static_cast<int32_t>(width) <= kLocalWidth && static_cast<int32_t>(height) <= kLocalHeight;
      // On a local drive a 320 x 256 picture is shown from its own file and a 321 x 200 one needs
      // a working copy. On a network or optical drive even a small picture needs one.
      // markedBySourcePath_ overrides both and turns the copy off.
      useResCopyInt_ = (local && small) || markedBySourcePath_ ? 0 : 1;
    }
  }
  stream->Release();
  return hr;
}

HRESULT CQBContentImg::OpenImageStream(IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const int32_t type = contentType_.Value();
  IStream* stream = nullptr;
  if (type == contenttype::kTextPicture) {
    stream = OpenResourcePicture(path_.Value());
  } else if (type == 22) {
    if (objectStream_) {
      objectStream_->AddRef();
      LARGE_INTEGER zero{};
      // The stream is shared and may stand where its last reader stopped, so it is wound back
      // before use.
      objectStream_->Seek(zero, STREAM_SEEK_SET, nullptr);
      stream = objectStream_;
    }
  } else if (IsTitle()) {
    // Title pages show the picture rendered from their working copy.
    RenderTitle(true);
    const std::u16string png = TitlePicturePath();
    if (!png.empty()) OpenPictureFileStream(NativePath(png.c_str()).c_str(), &stream);
  } else {
    IQBShowEngine* engine = Engine();
    // Publishing and the high-resolution preview read the original file instead of the reduced
    // copy.
    const bool fullPicture = (engine && engine->Publishing()) || (host_ && host_->EnableHiResPrev());
    std::u16string path = GetFullPath();
    if (useResCopyInt_.Value() && !fullPicture) {
      UpdateResourceCopy(false, false);
      const std::u16string copy = GetWorkingCopyPath();
      // If the copy could not be made, the original is shown.
      if (!copy.empty() && showpaths::FileExists(copy)) path = copy;
    }
    stream = OpenFileStream(path);
  }
  if (!stream) return E_FAIL;
  // Titles, wipe patterns and environment pictures go on as they are, without rotation or framing.
  // The result of PostProcess is not checked, so a failure there does not fail the opening.
  if (type != 6 && type != contenttype::kWipePattern && type != contenttype::kEnvironment && !IsTitle()) {
    PostProcess(&stream);
  }
  *out = stream;
  return 0;
}

// Replaces the caller's stream only when the picture changed and was encoded; otherwise the caller
// keeps the one it passed in.
HRESULT CQBContentImg::PostProcess(IStream** stream) {
  const int32_t rotation = rotation_.Value();
  // This type is encoded again even when neither rotation nor framing changes it.
  const bool reencode = contentType_.Value() == 41;
  ImageBuffer decoded;
  HRESULT hr = picture::Decode(*stream, &decoded);
  if (hr < 0) return hr;
  bool changed = reencode;
  if (rotation != 0 && picture::RotateFlip(&decoded, rotation) >= 0) changed = true;
  picture::Framing f;
  f.crop = enableCropping_.Value() != 0;
  const QBRect4 edges = edges_.Value();
  f.left = edges.left;
  f.top = edges.top;
  f.right = edges.right;
  f.bottom = edges.bottom;
  // Clamped before the cast: a stored -1 would otherwise become 4,294,967,295.
  f.originalWidth = static_cast<uint32_t>(std::max(0, originalWidth_.Value()));
  f.originalHeight = static_cast<uint32_t>(std::max(0, originalHeight_.Value()));
  // The picture is already turned here, but the original size is that of the file before turning,
  // so the framing needs the rotation too.
  f.rotation = rotation;
  f.stretch = stretchToFit_.Value() != 0;
  f.fill = fillColor_.Value();
  ImageBuffer framed;
  if (picture::FrameToFourThree(decoded, f, &framed)) {
    decoded = framed;
    changed = true;
  }
  if (!changed) {
    // Decoding has moved the read position, and the next reader expects the start.
    LARGE_INTEGER zero{};
    (*stream)->Seek(zero, STREAM_SEEK_SET, nullptr);
    return 0;
  }
  // Re-encoded as JPEG; a picture with alpha keeps it as PNG.
  IStream* encoded = nullptr;
  hr = picture::Encode(decoded, picture::HasAlpha(decoded) ? "image/png" : "image/jpeg", &encoded);
  // The original stream is still in place, so it is wound back and left to the caller.
  if (hr < 0) {
    LARGE_INTEGER zero{};
    (*stream)->Seek(zero, STREAM_SEEK_SET, nullptr);
    return hr;
  }
  (*stream)->Release();
  *stream = encoded;
  return 0;
}
