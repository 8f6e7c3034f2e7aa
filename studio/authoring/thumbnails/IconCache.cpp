/*
 * Answers a path with a small picture by trying sources in a fixed order: the prebuilt record, the
 * store, extraction, then the default icon of the file's kind. Resolve first turns the path into
 * lookup keys, attributes and the file to extract from, and Request walks the sources with that
 * result. RequestIcon and GetThumbnail are wrappers that convert Request's bitmap to an HBITMAP
 * and then to an ImageBuffer. When a sink is given, a miss is queued for the worker instance under
 * the shared lock and the caller gets a default icon meanwhile. The end of the code holds the
 * class factory and two functions that answer the controller's show host through a cache object.
 */
#include "studio/authoring/thumbnails/IconCache.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconContentFile.h"
#include "studio/authoring/thumbnails/ThumbnailKinds.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/Atom.h"
#include "studio/shell/standins/ThumbnailCache.h"

namespace {

namespace fs = std::filesystem;

// {FAF4FF36-F1AD-496D-B52C-63BD05163BE4}
constexpr GUID kIconDataTag = {0xFAF4FF36, 0xF1AD, 0x496D, {0xB5, 0x2C, 0x63, 0xBD, 0x05, 0x16, 0x3B, 0xE4}};

// The result points into the encoder list itself, so callers do not own it; it is null when no
// encoder has that MIME type.
const CLSID* EncoderFor(const char16_t* mime) {
  unsigned count = 0;
  const Gdiplus::ImageCodecInfo* encoders = nullptr;
  Gdiplus::GetImageEncoders(&count, &encoders);
  for (unsigned i = 0; i < count; ++i)
    if (std::u16string_view(encoders[i].MimeType) == mime) return &encoders[i].Clsid;
  return nullptr;
}

// Keeps the trailing separator, so "C:/a/b.png" gives "C:/a/", and a bare name gives an empty
// folder.
std::u16string FolderOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}
std::u16string NameOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}
// ".ext;" lower-cased, or empty.
std::u16string FilterOf(const std::u16string& path) {
  // Searching the name alone keeps a dot in a folder from counting: "a.b/readme" has no filter,
  // while "a.b/Clip.MP4" gives ".mp4;". A name ending in a dot has none either.
  const std::u16string name = NameOf(path);
  const size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string::npos || dot + 1 >= name.size()) return {};
  return LowerKey(name.substr(dot)) + u";";
}

bool ReadAttributes(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  *data = {};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, data) != 0;
}

// Returns a new bitmap that the caller owns, or null at the first step that fails. The resource
// memory belongs to the loaded module and needs no release.
Gdiplus::Bitmap* PackBitmap(const WCHAR* type, const WCHAR* name) {
  HMODULE pack = GetResourcePackModule();
  if (!pack) return nullptr;
  HRSRC found = FindResourceW(pack, name, type);
  if (!found) return nullptr;
  HGLOBAL data = LoadResource(pack, found);
  const void* bytes = data ? LockResource(data) : nullptr;
  return bytes ? Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)) : nullptr;
}

}  // namespace

// The keys and exactName name the file that was asked for, after links. For a .qbp file whose
// media exists, a, attributes, filter and inPoint then move on to the media, so keys and
// attributes can describe different files. An inPoint of -1.0 means none was given.
struct CQBIconCache::Resolved {
  std::u16string a, b;  // A (links followed, content resolved) and B (as given)
  std::u16string filter, folderKey, nameKey, exactName, prebuiltKey;
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  bool haveAttributes = false;
  bool folderWithoutPicture = false;
  double inPoint = -1.0;
};

CQBIconCache::CQBIconCache() {
  const shell::ThumbnailCacheStart& start = shell::GetThumbnailCacheStart();
  programFolder_ = start.programFolder;
  executableFolder_ = start.executableFolder;
  jpegEncoder_ = EncoderFor(u"image/jpeg");
  // Leaving early keeps constructed_ at E_FAIL, which the factory reads through ConstructResult to
  // discard the instance. All three encoders are required, although only the JPEG one is kept in a
  // member.
  if (!jpegEncoder_ || !EncoderFor(u"image/png") || !EncoderFor(u"image/bmp")) return;
  extractors_ = MakeIconExtractors(start.imageIO, &stop_);
  // Without the shared database the instance answers from extraction and default icons alone.
  if (start.database) store_ = std::make_unique<IconDatabasePropertySet>(start.database);
  LoadDefaultIcons();
  constructed_ = S_OK;
}

CQBIconCache::~CQBIconCache() {
  // The threads are joined before anything is detached, because they work with the queue, the lock
  // and the link between the two instances.
  StopThread(true);
  if (worker_) worker_->AttachFront(nullptr);
  if (front_) {
    // A worker released while still attached (its front's reference is gone).
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    front_->worker_ = nullptr;
  }
}

void CQBIconCache::LoadDefaultIcons() {
  const shell::ThumbnailCacheStart& start = shell::GetThumbnailCacheStart();
  const COLORREF bg = start.background;
  // A COLORREF holds red in its lowest byte: 0x00804020 becomes red 0x20, green 0x40, blue 0x80.
  const Gdiplus::Color fill(255, static_cast<uint8_t>(bg & 0xFF), static_cast<uint8_t>((bg >> 8) & 0xFF),
                            static_cast<uint8_t>((bg >> 16) & 0xFF));
  for (const shell::ThumbnailKindImage& row : start.images) {
    if (!row.image) continue;
    const std::u16string text(row.image);
    // An image row reads "type/name", split at the first slash into the two resource identifiers.
    // A row that is malformed or cannot be loaded is skipped without an error, which leaves its
    // kind without this icon.
    const size_t slash = text.find(u'/');
    if (slash == std::u16string::npos) continue;
    const std::u16string type = text.substr(0, slash), name = text.substr(slash + 1);
    std::unique_ptr<Gdiplus::Bitmap> picture(PackBitmap(type.c_str(), name.c_str()));
    if (!picture || picture->GetLastStatus() != Gdiplus::Ok) continue;
    Gdiplus::Bitmap icon(64, 48, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics g(&icon);
    g.Clear(fill);
    // Stretches the picture to the full 64 by 48 without keeping its proportions; the fill shows
    // through where it is transparent. DefaultIconBitmap asks for exactly this size.
    g.DrawImage(picture.get(), 0, 0, 64, 48);
    const std::u16string key = ThumbnailKindKey(row.kind);
    // The kind's key serves as both folder and name, and no attributes are passed because no file
    // stands behind a default icon.
    memory_.Put(key, key, nullptr, {}, 64, 48, &icon, nullptr);
  }
  for (const shell::ThumbnailKindBitmap& row : start.bitmaps) {
    std::unique_ptr<Gdiplus::Bitmap> picture(PackBitmap(RT_BITMAP, MAKEINTRESOURCEW(row.bitmap)));
    if (!picture || picture->GetLastStatus() != Gdiplus::Ok) continue;
    const std::u16string key = ThumbnailKindKey(row.kind);
    memory_.Put(key, key, nullptr, {}, picture->GetWidth(), picture->GetHeight(), picture.get(), nullptr);
  }
}

HRESULT CQBIconCache::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IQBIconCache) return E_NOINTERFACE;
  *object = static_cast<IQBIconCache*>(this);
  AddRef();
  return S_OK;
}

ULONG CQBIconCache::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CQBIconCache::Release() {
  // The count is kept in a local because the object may be gone after the delete, so refs_ cannot
  // be read again.
  const LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CQBIconCache::Extract(const std::u16string& path, const std::u16string& filter, ThumbSize size,
                              double seconds, Gdiplus::Bitmap** out) {
  return ExtractThumbnail(extractors_, path, filter, size, seconds, out);
}

// Returns S_OK only when the file can be looked up and extracted. S_FALSE marks a folder without a
// picture, a missing file or a name without an extension; since S_FALSE also passes SUCCEEDED,
// callers must compare with S_OK. Whatever was filled in up to then still serves to choose a
// default icon.
HRESULT CQBIconCache::Resolve(const WCHAR* path, Resolved* r) {
  r->b = path;
  for (char16_t& c : r->b)
    if (c == u'\\') c = u'/';
  r->a = r->b;
  // A symbolic link (the shortcut here) stands for its target.
  std::error_code error;
  const fs::path given(Utf16ToUtf8(r->b));
  if (fs::is_symlink(given, error)) {
    // A link that cannot be followed leaves a as the given path, and the attribute read below then
    // decides.
    const fs::path target = fs::canonical(given, error);
    if (!error) r->a = Utf8ToUtf16(target.string());
  }
  r->haveAttributes = ReadAttributes(r->a, &r->attributes);
  if (r->haveAttributes && (r->attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::u16string folder = r->a;
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    const std::u16string picture = folder + u"/folder.qbft";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (ReadAttributes(picture, &data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // Setting b as well makes the prebuilt key below come from the folder itself; with the old b
      // it would come from the folder's parent.
      r->a = r->b = picture;
      r->attributes = data;
    } else {
      r->folderWithoutPicture = true;
    }
  }
  r->filter = r->folderWithoutPicture ? std::u16string() : FilterOf(r->a);
  if (r->filter.empty() || !r->haveAttributes || r->folderWithoutPicture) return S_FALSE;
  // Taken before the .qbp step below, so the record belongs to the .qbp file: two of them that use
  // the same media keep separate records.
  r->folderKey = NormalFolderKey(FolderOf(r->a));
  r->nameKey = LowerKey(NameOf(r->a));
  r->exactName = r->a;
  if (r->filter == u".qbp;") {
    std::u16string media;
    double inPoint = -1;
    // "<program folder>Content": the program folder ends in its separator.
    const std::u16string content = programFolder_ + u"Content";
    // If the content cannot be resolved, the .qbp file's own path, attributes and filter stay in
    // use. On success the in point found here replaces the one the caller passed.
    if (SUCCEEDED(ResolveContentFile(r->a, content, &media, &inPoint))) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (ReadAttributes(media, &data)) {
        r->a = media;
        r->attributes = data;
        r->filter = FilterOf(media);
        r->inPoint = inPoint;
      } else {
        // The media is named but absent. Keeping its filter lets Request show the icon of the
        // media's kind, while S_FALSE keeps it away from the store and extraction.
        r->a = media;
        r->filter = FilterOf(media);
        r->haveAttributes = false;
        return S_FALSE;
      }
    }
  }
  // Tests b, the path as given, so a link inside the program folder is matched by its own place
  // and not its target's. The empty check matters because every path starts with an empty prefix.
  if (!programFolder_.empty() && r->b.compare(0, programFolder_.size(), programFolder_) == 0)
    r->prebuiltKey = PrebuiltFolderKey(FolderOf(r->b), programFolder_);
  return S_OK;
}

// On success the caller owns *out; on failure it is null once the first argument check has passed.
// A sink does not delay the answer: the call returns what it has now, and the worker's picture
// follows through the sink.
HRESULT CQBIconCache::Request(const WCHAR* path, Gdiplus::Bitmap** out, IQBIconCacheSink* sink, uint32_t cookie,
                              int32_t width, int32_t height, bool noExtract, bool extractIfMissing,
                              bool forceExtract, double inPoint, Outcome* outcome) {
  if (!path || !out) return E_FAIL;
  *out = nullptr;
  Outcome local;
  Outcome& result = outcome ? *outcome : local;
  result = Outcome{};
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return E_INVALIDARG;
  // Allocation, path conversion and the filesystem calls can throw; the handlers turn that into an
  // HRESULT so that no exception crosses the interface.
  try {
    Resolved r;
    r.inPoint = inPoint;
    const bool usable = Resolve(path, &r) == S_OK;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    if (usable) {
      const ThumbSize size{width, height};
      if (!forceExtract && store_) {
        Gdiplus::Bitmap* found = nullptr;
        // A prebuilt record is used only when no in point is set, because a request for a
        // particular moment needs its own frame.
        if (!r.prebuiltKey.empty() && r.inPoint == -1.0 &&
            SUCCEEDED(store_->Get(r.prebuiltKey, r.nameKey, &r.attributes, {}, width, height, &found)) && found) {
          bitmap.reset(found);
          result.source = Source::kPrebuilt;
        }
        // Cleared because a hit above has already handed this pointer to bitmap, and a second
        // owner would free it twice.
        found = nullptr;
        if (!bitmap &&
            SUCCEEDED(store_->Get(r.folderKey, r.nameKey, &r.attributes, r.exactName, width, height, &found)) &&
            found) {
          bitmap.reset(found);
          result.source = Source::kStore;
        }
      }
      // Runs on a miss, and also with forceExtract, which skips the store and so leaves bitmap
      // empty here.
      if (!bitmap && extractIfMissing && sink && worker_) {
        auto request = std::make_unique<IconRequest>();
        request->sink = sink;
        request->cookie = cookie;
        request->path = r.a;
        request->folderKey = r.folderKey;
        request->nameKey = r.nameKey;
        request->exactName = r.exactName;
        request->filter = r.filter;
        request->attributes = r.attributes;
        request->width = width;
        request->height = height;
        request->inPoint = r.inPoint;
        // The request is filled in before the lock is taken, so the worker's threads are held up
        // only for the push.
        std::lock_guard<std::recursive_mutex> hold(*lock_);
        worker_->queue_.push_back(std::move(request));
      }
      // Without a sink a miss is extracted here if extractIfMissing is set; with a sink that work
      // is left to the queue. forceExtract extracts in this call either way, yet noExtract in the
      // next test overrules both.
      const bool now = (!sink && !bitmap && extractIfMissing) || forceExtract;
      if (now && !noExtract && !r.filter.empty() && IsRegularFile(r.a)) {
        Gdiplus::Bitmap* made = nullptr;
        if (SUCCEEDED(Extract(r.a, r.filter, size, r.inPoint, &made)) && made) {
          bitmap.reset(made);
          result.source = Source::kExtract;
          if (store_) {
            bool tooLarge = false;
            const HRESULT hr = store_->PutRecord(r.folderKey, r.nameKey, &r.attributes, r.exactName, made, &tooLarge);
            // A thumbnail too large for a record is handed out unstored.
            if (FAILED(hr) && !tooLarge) return hr;
          }
        }
      }
    }
    // Folders without a picture and names without an extension get their icon at once. Other files
    // get one only with extractIfMissing, so a caller that clears it can tell a miss by E_FAIL.
    if (!bitmap && (r.filter.empty() || extractIfMissing)) {
      const DWORD attributes = r.haveAttributes ? r.attributes.dwFileAttributes : FILE_ATTRIBUTE_NORMAL;
      const int32_t kind = ThumbnailKindOfFilter(r.filter, attributes);
      Gdiplus::Bitmap* icon = nullptr;
      if (SUCCEEDED(DefaultIconBitmap(kind, &icon)) && icon) {
        bitmap.reset(icon);
        result.source = Source::kDefault;
        result.kind = kind;
      }
    }
    if (!bitmap) return E_FAIL;
    *out = bitmap.release();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CQBIconCache::RequestIcon(const WCHAR* path, HBITMAP* out, IQBIconCacheSink* sink, uint32_t cookie,
                                  int32_t width, int32_t height, uint8_t noExtract, uint8_t extractIfMissing,
                                  uint8_t forceExtract, double inPoint) {
  if (!path || !out) return E_FAIL;
  *out = nullptr;
  Gdiplus::Bitmap* bitmap = nullptr;
  const HRESULT hr = Request(path, &bitmap, sink, cookie, width, height, noExtract != 0, extractIfMissing != 0,
                             forceExtract != 0, inPoint, nullptr);
  if (FAILED(hr)) return hr;
  std::unique_ptr<Gdiplus::Bitmap> own(bitmap);
  // GetHBITMAP makes a separate GDI bitmap over opaque black, so own can be freed here while the
  // caller must release *out with DeleteObject.
  if (own->GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), out) != Gdiplus::Ok || !*out) return E_FAIL;
  return S_OK;
}

HRESULT CQBIconCache::GetThumbnail(const WCHAR* path, ImageBuffer** out, IQBIconCacheSink* sink, uint32_t cookie,
                                   int32_t width, int32_t height, uint8_t noExtract, uint8_t extractIfMissing,
                                   uint8_t forceExtract, double inPoint) {
  if (!out) return E_FAIL;
  *out = nullptr;
  HBITMAP handle = nullptr;
  HRESULT hr = RequestIcon(path, &handle, sink, cookie, width, height, noExtract, extractIfMissing, forceExtract,
                           inPoint);
  if (FAILED(hr)) return hr;
  hr = BitmapToImageBuffer(handle, out);
  DeleteObject(handle);
  // BitmapToImageBuffer reports 0 even when it decoded nothing, so success has to be judged by the
  // buffer and its first plane.
  if (FAILED(hr) || !*out || !(*out)->plane[0]) {
    delete *out;
    *out = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CQBIconCache::DefaultIconBitmap(int32_t kind, Gdiplus::Bitmap** out) {
  if (!out) return E_FAIL;
  const std::u16string key = ThumbnailKindKey(kind);
  // The lookup is for 64 by 48 whatever size was asked of Request, because the image icons are
  // loaded at that size.
  return memory_.Get(key, key, nullptr, {}, 64, 48, out);
}

HRESULT CQBIconCache::GetDefaultIcon(int32_t kind, HBITMAP* out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  Gdiplus::Bitmap* bitmap = nullptr;
  const HRESULT hr = DefaultIconBitmap(kind, &bitmap);
  if (FAILED(hr)) return hr;
  std::unique_ptr<Gdiplus::Bitmap> own(bitmap);
  return own->GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), out) == Gdiplus::Ok && *out ? S_OK : E_FAIL;
}

HRESULT CQBIconCache::GetDefaultIconForPath(const WCHAR* path, HBITMAP* out) {
  if (!path || !out) return E_FAIL;
  // Only the extension is used and the disk is not touched, so the file need not exist; a folder
  // path is treated like a file name.
  return GetDefaultIcon(ThumbnailKindOfFilter(FilterOf(path), FILE_ATTRIBUTE_NORMAL), out);
}

// Writes one property value: a 16-byte tag, a 4-byte pixel byte count, then the rows as 24-bit
// pixels without padding. A 64 by 48 picture has rows of 192 bytes, a count of 9216 and a value of
// 9236 bytes. Width and height are not written, so a reader has to know them.
HRESULT CQBIconCache::StoreIconData(const WCHAR* path, IQBPropertySet* set, int32_t width, int32_t height) {
  if (!path || !set || width <= 0 || height <= 0 || width > 4096 || height > 4096) return E_FAIL;
  try {
    const std::u16string file(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!ReadAttributes(file, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return E_FAIL;
    Gdiplus::Bitmap* made = nullptr;
    HRESULT hr = Extract(file, FilterOf(file), ThumbSize{width, height}, -1.0, &made);
    if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_FAIL;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(made);
    Gdiplus::BitmapData bits;
    if (bitmap->LockBits(nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &bits) != Gdiplus::Ok)
      return E_FAIL;
    // At the 4096 by 4096 limit the count is 50,331,648, well inside 32 bits.
    const uint32_t row = bits.Width * 3;
    const uint32_t n = row * bits.Height;
    std::vector<uint8_t> value(20 + static_cast<size_t>(n));
    std::memcpy(value.data(), &kIconDataTag, 16);
    std::memcpy(value.data() + 16, &n, 4);
    // Rows are copied one by one because GDI+ pads them to 4 bytes (65 pixels take 195 bytes but a
    // stride of 196) and the stride may be negative. The signed cast keeps the offset right in
    // that case.
    for (unsigned y = 0; y < bits.Height; ++y)
      std::memcpy(value.data() + 20 + static_cast<size_t>(row) * y,
                  static_cast<const uint8_t*>(bits.Scan0) + static_cast<ptrdiff_t>(y) * bits.Stride, row);
    bitmap->UnlockBits(&bits);
    return set->SetProp(QBATOM_DATA, 0, AtomFromName("ICONDATA"), value.data(), static_cast<uint32_t>(value.size()));
  } catch (...) {
    return E_FAIL;
  }
}

// Converts by saving the bitmap as BMP into memory and reading it back through the image manager.
// Apart from a null out, failures return 0 with *out null, so callers must test *out. The handle
// stays the caller's to delete, and so does the buffer.
HRESULT CQBIconCache::BitmapToImageBuffer(HBITMAP handle, ImageBuffer** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  IQBImageIOManager* imageIO = shell::GetThumbnailCacheStart().imageIO;
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromHBITMAP(handle));
  const CLSID* bmp = EncoderFor(u"image/bmp");
  if (!bitmap || !imageIO || !bmp) return 0;
  IStream* stream = nullptr;
  // TRUE ties the memory block to the stream, so the Release at the end frees both.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return 0;
  if (bitmap->Save(stream, bmp) == Gdiplus::Ok) {
    LARGE_INTEGER zero{};
    zero.QuadPart = 0;
    // Save leaves the stream position behind the written data; without the rewind the reader would
    // start at the end.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    auto* buffer = new (std::nothrow) ImageBuffer();
    if (buffer && SUCCEEDED(imageIO->ReadImage(stream, buffer, nullptr, nullptr))) {
      *out = buffer;
    } else {
      delete buffer;
    }
  }
  stream->Release();
  return 0;
}

IQBIconCacheSink* CQBIconCache::GetSink() {
  // The lock covers only the read; the pointer is returned without an added reference.
  std::lock_guard<std::recursive_mutex> hold(*lock_);
  return sink_;
}

size_t CQBIconCache::QueuedCount() {
  std::lock_guard<std::recursive_mutex> hold(*lock_);
  return queue_.size();
}

// ---------------------------------------------------------------------------

namespace {

// The single instance is a static object, so AddRef and Release return fixed numbers and nothing
// deletes it.
class IconCacheFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    if (iid != IID_IQBIconCache && iid != IID_IUnknown) return E_NOINTERFACE;
    // A new cache starts with one reference, which passes to the caller without another AddRef. On
    // a failed construction the Release below drops that same reference and destroys the object.
    auto* cache = new (std::nothrow) CQBIconCache();
    if (!cache) return E_OUTOFMEMORY;
    const HRESULT made = cache->ConstructResult();
    if (FAILED(made)) {
      cache->Release();
      return made;
    }
    *object = static_cast<IQBIconCache*>(cache);
    return S_OK;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
};

IconCacheFactory g_factory;

}  // namespace

void RegisterIconCacheShowHostAnswers();

HRESULT RegisterIconCacheFactory() {
  RegisterIconCacheShowHostAnswers();
  // Makes repeated calls harmless: if this factory is already registered it stays, and any other
  // entry for the class id goes on to the registration below.
  if (GetClassRegistry().Find(CLSID_CQBIconCache) == &g_factory) return S_OK;
  return QBRegisterClassFactory(CLSID_CQBIconCache, &g_factory);
}

// ---------------------------------------------------------------------------
// The controller's show-host answers.

namespace {

// Takes over the handle and deletes it whatever the outcome, so callers must not use it
// afterwards. The picture is copied into the caller's own buffer and the temporary one deleted.
HRESULT CopyOut(IQBIconCache* cache, HBITMAP handle, ImageBuffer* out) {
  ImageBuffer* picture = nullptr;
  HRESULT hr = cache->BitmapToImageBuffer(handle, &picture);
  DeleteObject(handle);
  if (SUCCEEDED(hr) && (!picture || !picture->plane[0])) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = out->CopyFrom(*picture);
  delete picture;
  return hr;
}

HRESULT FileAnswer(IUnknown* object, const std::u16string& path, double seconds, ImageBuffer* out) {
  if (!out) return E_POINTER;
  if (path.empty()) return E_INVALIDARG;
  IQBIconCache* cache = nullptr;
  if (FAILED(object->QueryInterface(IID_IQBIconCache, reinterpret_cast<void**>(&cache))) || !cache) return E_NOTIMPL;
  HBITMAP handle = nullptr;
  // With no sink and extractIfMissing set, a miss is extracted within this call, and a file that
  // yields nothing falls back to its kind's default icon.
  HRESULT hr = cache->RequestIcon(path.c_str(), &handle, nullptr, 0, 64, 48, 0, 1, 0, seconds);
  if (SUCCEEDED(hr)) hr = CopyOut(cache, handle, out);
  cache->Release();
  return hr;
}

HRESULT StockAnswer(IUnknown* object, int32_t index, ImageBuffer* out) {
  if (!out) return E_POINTER;
  IQBIconCache* cache = nullptr;
  // An object that is not an icon cache gives E_NOTIMPL. The reference gained here is released
  // before returning, after CopyOut has finished with the cache.
  if (FAILED(object->QueryInterface(IID_IQBIconCache, reinterpret_cast<void**>(&cache))) || !cache) return E_NOTIMPL;
  HBITMAP handle = nullptr;
  HRESULT hr = cache->GetDefaultIcon(index, &handle);
  if (SUCCEEDED(hr)) hr = CopyOut(cache, handle, out);
  cache->Release();
  return hr;
}

}  // namespace

void RegisterIconCacheShowHostAnswers() { RegisterIconCacheAnswers(&FileAnswer, &StockAnswer); }
