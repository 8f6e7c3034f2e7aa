/*
 * Turns video frames or a still picture into Direct3D 9 textures that a drawer fetches with
 * GetTexture. Frames come in through OnNewFrame, or through OnFrameAhead and then OnFrameDue;
 * ConvertFrame writes them, keyed if a keyer is enabled, into a texture that is not on show, and
 * the shown index moves afterwards. A still picture goes through AssignImage, which decodes a
 * stream, fits the picture to a size, uploads it and can be repeated after a device reset.
 * Settings live in members bound to a property set; a change only raises a flag that the next
 * frame acts on. One recursive mutex guards textures, device and keyer, while settings are read
 * under the set's own lock. Initialize has to succeed first, as it makes the colour space that
 * supplies the converters.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/Stream.h"
#include "platform/ipp/CpuFeatures.h"
#include "platform/d3d9/D3dxTexture.h"
#include "platform/win32/Sync.h"
#include "studio/engine/ColorSpace.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/KeyEdgeShaping.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/imaging/RowConverters.h"

namespace {

QBAtom Atom(const char* name) { return AtomFromName(name); }

// Whether anyone besides the source holds the texture (a drawer that took
// it from GetTexture and has not let it go).
bool HeldElsewhere(IDirect3DTexture9* texture) {
  // Release returns the count that is left, so the pair reads the count without changing it. With
  // only the source's reference it goes 1, 2, 1 and the answer is false; with one drawer holding
  // on it goes 2, 3, 2 and the answer is true.
  texture->AddRef();
  return texture->Release() > 1;
}


// What a frame description says about its layout.
struct FrameShape {
  // SameAs leaves stride and flags out on purpose of use: ConvertFrame takes both from the frame
  // at hand, so a new row pitch or row order does not cost new textures.
  uint32_t width = 0, height = 0, format = 0;
  int32_t stride = 0;
  uint16_t flags = 0;
  bool SameAs(const ImageBuffer& b) const { return width == b.width && height == b.height && format == b.format; }
};

using RowOp = void (IQBAVS1_CST::*)(QBAVS_CSTParams*);

// The converter operation that writes rows of a texture format.
RowOp TextureRowOp(uint32_t textureFormat, bool half, bool dither) {
  // The 32-bit formats share one operation and ignore the dither choice. A null result means that
  // no converter operation writes the format, as with L8 or P8, so a caller has to test it before
  // calling through it.
  switch (textureFormat) {
    case PixelFormat::A8R8G8B8: case PixelFormat::X8R8G8B8:
      return half ? &IQBAVS1_CST::ToA8R8G8B8Half : &IQBAVS1_CST::ToA8R8G8B8;
    case PixelFormat::R5G6B5:
      return half ? (dither ? &IQBAVS1_CST::ToR5G6B5HalfDither : &IQBAVS1_CST::ToR5G6B5Half)
                  : (dither ? &IQBAVS1_CST::ToR5G6B5Dither : &IQBAVS1_CST::ToR5G6B5);
    case PixelFormat::A4R4G4B4:
      return half ? (dither ? &IQBAVS1_CST::ToA4R4G4B4HalfDither : &IQBAVS1_CST::ToA4R4G4B4Half)
                  : (dither ? &IQBAVS1_CST::ToA4R4G4B4Dither : &IQBAVS1_CST::ToA4R4G4B4);
    default: return nullptr;
  }
}

// Only the 16-bit formats lose colour depth on the way, so a dither preference has no effect on
// 32-bit textures.
bool Dithers(uint32_t textureFormat) {
  return textureFormat == PixelFormat::R5G6B5 || textureFormat == PixelFormat::A4R4G4B4;
}

// One object answers to the media server, the graphic device and both property sets, all on one
// reference count. The server and the device get their own base pointer by static_cast, and the
// same cast has to be used when unregistering.
class QBAVS1_VideoSource final : public IQBAVS1_VideoSource,
                                 public QBVideoNotification,
                                 public IQBGraphicDeviceCallback,
                                 public QBPropertyNotification, public EngineRefCounted<QBAVS1_VideoSource> {
 public:
  QBAVS1_VideoSource() {
    bccs_ = {1, 0, 1, 0, 1, 1, 1, 0, 0, 0};
    // Zero curves until a content writes its records: nothing is keyed away.
    const float cksFloats[7] = {0, 1, 1, 0, 1, 1, 1};
    // Copies seven floats over the fields that start at Tolerance, so it depends on those fields
    // lying next to each other in QBAVS_CKS.
    std::memcpy(&cks_.Tolerance, cksFloats, sizeof(cksFloats));
  }
  // Takes the object off the server's and the device's lists before letting go of each, so that
  // neither calls into a source that is being torn down.
  ~QBAVS1_VideoSource() {
    if (serverSet_) serverSet_->Release();
    if (server_) {
      server_->RemoveVideoNotification(static_cast<QBVideoNotification*>(this));
      server_->SetAudioNotification(nullptr);
      server_->Release();
    }
    if (device_) {
      device_->RemoveCallback(static_cast<IQBGraphicDeviceCallback*>(this));
      device_->Release();
    }
    if (imageIO_) imageIO_->Release();
    if (stream_) stream_->Release();
    DropSet(deviceSet_, this);
    DropSet(set_, this);
    // keyer_ owns the single reference; keyer1_ and keyer2_ are typed views of the same pointer
    // and must not be released as well.
    if (keyer_) keyer_->Release();
    if (argbCst_) argbCst_->Release();
    ReleaseTextures();
    if (d3d_) d3d_->Release();
    if (cst_) cst_->Release();
    if (spaceSet_) spaceSet_->Release();
    if (space_) space_->Release();
  }

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerWithCallback(iid, object, static_cast<IQBAVS1_VideoSource*>(this), IID_IQBAVS1_VideoSource,
                              static_cast<IQBGraphicDeviceCallback*>(this));
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize(IUnknown* imageIOManager, IQBGraphicDevice* device) override {
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    if (!device) return E_POINTER;
    device->AddRef();
    device_ = device;
    device_->AddCallback(static_cast<IQBGraphicDeviceCallback*>(this));
    if (device_->GetPropertySet(&deviceSet_) >= 0) {
      deviceSet_->AddNotification(this, 0, 0, 0);
      ReadCapabilities();
    }
    QBAVS1_Capabilities caps = Caps();
    // The size limits start at what the card can do and the other preferences at zero, so neither
    // half width nor dithering is on until a property write asks for it.
    preference_ = {caps.maxTextureWidth, caps.maxTextureHeight, 0, 0, 0, 0};
    HRESULT hr = CreateColorSpace(&space_);
    if (hr >= 0) hr = space_->Initialize();
    if (hr >= 0) hr = space_->GetPropertySet(&spaceSet_);
    if (hr < 0) return hr;
    hr = CreatePropertySet(&set_);
    if (hr < 0) return hr;
    // From here on a property write lands straight in these members, possibly from another thread.
    // That is why the rest of the class reads them through Read and not directly.
    set_->AssignProp(QBATOM_DATA, 0, Atom("textureDimension"), &dimension_, sizeof(dimension_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("texturePreference"), &preference_, sizeof(preference_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("BCCS"), &bccs_, sizeof(bccs_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("CKS"), &cks_, sizeof(cks_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("CKS2"), &cks2_, sizeof(cks2_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("alphaClip"), &alphaClip_, sizeof(alphaClip_));
    // Listening starts after the records are bound, so the binding itself raises none of the
    // changed flags.
    set_->AddNotification(this, 0, 0, 0);
    if (imageIOManager)
      imageIOManager->QueryInterface(IID_IQBImageIOManager, reinterpret_cast<void**>(&imageIO_));
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }

  // A playing server is left alone, since its next frame brings the picture up to date. A paused
  // one is sent to the position it already has, and without a server a still picture is read again
  // from its stream.
  HRESULT Refresh() override {
    if (server_) {
      QBMediaInfo info{};
      uint32_t length = sizeof(info);
      int32_t type = 0;
      if (serverSet_ && serverSet_->GetProp(&type, 0, Atom("mediaInfo"), &info, &length) >= 0 &&
          length == sizeof(info) && info.paused)
        return server_->Seek(info.position);
      return 0;
    }
    if (stream_) return Reload();
    return 0;
  }

  // Writes the shown texture itself, not the source frame, so the saved image has the texture's
  // format and the size after any half-width conversion.
  HRESULT Snapshot(IUnknown* destination, IQBPropertySet* writeOptions) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    IStream* stream = nullptr;
    if (!destination || destination->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)) < 0 || !stream)
      return QBAVS_E_NO_VALID_INTERFACE;
    QBAVS1_TextureDimension d = Dimension();
    IDirect3DTexture9* shown = textures_[shown_];
    D3DLOCKED_RECT locked{};
    RECT r{0, 0, static_cast<LONG>(d.pictureWidth), static_cast<LONG>(d.pictureHeight)};
    // The lock covers only the picture part: a 720 by 576 picture in a 1024 by 1024 texture is
    // saved without the unused margin. NOSYSLOCK keeps the lock from holding the system-wide
    // critical section while the image is encoded.
    if (!shown || d.pictureWidth == 0 || shown->LockRect(0, &locked, &r, D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY) < 0) {
      stream->Release();
      return QBAVS_E_LOCK_TEXTURE;
    }
    ImageBuffer picture;
    picture.width = d.pictureWidth;
    picture.height = d.pictureHeight;
    picture.format = textureFormat_;
    picture.bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(textureFormat_));
    picture.stride[0] = locked.Pitch;
    picture.plane[0] = static_cast<uint8_t*>(locked.pBits);
    // The pixels belong to the locked texture, so the buffer is marked as not their owner and must
    // not free them.
    picture.flags = ImageBuffer::kNotOwned;
    IQBImageIOManager* io = ImageIO();
    HRESULT hr = io ? io->WriteImageByMime(stream, &picture, writeOptions, nullptr) : E_FAIL;
    if (io) io->Release();
    // The pointer stops being valid at UnlockRect, so it is cleared first.
    picture.plane[0] = nullptr;
    shown->UnlockRect(0);
    stream->Release();
    return hr < 0 ? QBAVS_E_CANT_SAVE_IMAGE : 0;
  }

  // The new server is queried before the old one is let go, so a call that fails, including one
  // with null, leaves the current server in place. The reference from QueryInterface becomes the
  // one held in server_.
  HRESULT SetMediaServer(IUnknown* server) override {
    IQBAVS1_MediaServer* media = nullptr;
    if (server && server->QueryInterface(IID_IQBAVS1_MediaServer, reinterpret_cast<void**>(&media)) < 0) media = nullptr;
    if (!media) return E_NOINTERFACE;
    if (server_) {
      server_->RemoveVideoNotification(static_cast<QBVideoNotification*>(this));
      server_->Release();
    }
    if (serverSet_) serverSet_->Release();
    serverSet_ = nullptr;
    server_ = media;
    server_->AddVideoNotification(static_cast<QBVideoNotification*>(this), 0);
    server_->GetPropertySet(&serverSet_);
    return 0;
  }

  HRESULT AssignImage(IUnknown* source, uint32_t flags) override;

  // Null takes the keyer away. The second-generation interface is tried first, so an object
  // offering both is used as that one, and at most one of keyer1_ and keyer2_ is set afterwards;
  // other methods rely on that.
  HRESULT SetKeyer(IUnknown* keyer) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (keyer_) keyer_->Release();
    keyer_ = nullptr;
    keyer1_ = nullptr;
    keyer2_ = nullptr;
    if (!keyer) return 0;
    if (keyer->QueryInterface(IID_IQBAVS2_Keyer, reinterpret_cast<void**>(&keyer2_)) >= 0 && keyer2_) {
      keyer_ = keyer2_;
    } else if (keyer->QueryInterface(IID_IQBAVS1_Keyer, reinterpret_cast<void**>(&keyer1_)) >= 0 && keyer1_) {
      keyer_ = keyer1_;
    }
    return 0;
  }

  // The reference handed out is also the drawer's claim on the pixels: while it is held,
  // HeldElsewhere reports it and BackTexture will not pick that texture for a new frame. Fails as
  // long as there is no shown texture.
  HRESULT GetTexture(IDirect3DTexture9** texture) override {
    if (!texture) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *texture = textures_[shown_];
    if (!*texture) return E_FAIL;
    (*texture)->AddRef();
    return 0;
  }
  HRESULT GetMediaServer(IUnknown** server) override {
    if (!server) return E_POINTER;
    *server = server_;
    return server_ ? 0 : E_FAIL;
  }
  HRESULT GetKeyer(IUnknown** keyer) override {
    if (!keyer) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *keyer = keyer_;
    if (!keyer_) return E_FAIL;
    keyer_->AddRef();
    return 0;
  }
  QBVideoNotification* GetVideoNotification() override { return this; }

  // QBVideoNotification
  HRESULT OnFormatChange(uint32_t cookie, const ImageBuffer* format) override;
  HRESULT OnNewFrame(uint32_t cookie, const ImageBuffer* frame, int64_t start, int64_t stop) override;
  HRESULT OnFrameAhead(uint32_t cookie, const ImageBuffer* frame) override;
  HRESULT OnFrameDue(uint32_t cookie) override;
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return 0; }

  // IQBGraphicDeviceCallback
  HRESULT SetDevice(IDirect3DDevice9* device) override {
    // Null means the device is going away. The textures are released while d3d_ is still held, and
    // only then the device itself.
    if (!device) {
      if (d3d_) {
        ReleaseDeviceObjects();
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        d3d_->Release();
        d3d_ = nullptr;
      }
      return 0;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      // The new device gains its reference before the old one loses its own, so passing the same
      // device again cannot drop the last reference in between.
      device->AddRef();
      if (d3d_) d3d_->Release();
      d3d_ = device;
    }
    RestoreDeviceObjects();
    return 0;
  }
  HRESULT ReleaseDeviceObjects() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Has to come before ReleaseTextures, as it copies out of the shown texture. A picture with a
    // stream is read again instead and needs no copy.
    if (!stream_) KeepShownPicture();
    ReleaseTextures();
    return 0;
  }
  HRESULT RestoreDeviceObjects() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stream_) return Reload();
    // The remembered size and format are enough to build new textures, so the description passed
    // on carries no pixels. A width of 0 means no frame format is known and nothing is rebuilt.
    // The kept copy is dropped whether or not it could be used.
    if (format_.width != 0) {
      ImageBuffer f;
      f.width = format_.width;
      f.height = format_.height;
      f.format = format_.format;
      if (OnFormatChange(0, &f) >= 0) PutBackKeptPicture();
    }
    kept_.clear();
    return 0;
  }

  // QBPropertyNotification
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    static const QBAtom kPref = Atom("texturePreference"), kBccs = Atom("BCCS"), kCks = Atom("CKS"),
                        kCks2 = Atom("CKS2"), kCaps = Atom("capabilities");
    // Nothing is converted or rebuilt here. The flags leave that to the next frame, so a burst of
    // property writes costs one rebuild. alphaClip has no flag because it is read afresh for each
    // frame that needs it.
    if (set == deviceSet_ && atom == kCaps) {
      ReadCapabilities();
    } else if (set == set_) {
      if (atom == kPref) {
        QBAVS1_Capabilities caps = Caps();
        QBAVS1_TexturePreference p = Preference();
        p.maxWidth = std::min(p.maxWidth, caps.maxTextureWidth);
        p.maxHeight = std::min(p.maxHeight, caps.maxTextureHeight);
        // Writes the bound members directly instead of going through SetProp, which would bring
        // the same notification back here. With a card limit of 2048 by 2048, a wish for 4096 by
        // 1024 becomes 2048 by 1024.
        set_->Lock(true);
        preference_.maxWidth = p.maxWidth;
        preference_.maxHeight = p.maxHeight;
        set_->Lock(false);
        prefChanged_ = true;
      } else if (atom == kBccs) {
        bccsChanged_ = true;
      } else if (atom == kCks) {
        cksChanged_ = true;
      } else if (atom == kCks2) {
        cks2Changed_ = true;
      }
    }
    return 0;
  }

 private:
  // Bound records are written by property writes on other threads: read
  // them under the set's lock.
  template <typename T>
  T Read(const T& bound) {
    // Returns a copy so that the lock is held only for the copying and not while the settings are
    // used. The set does not exist until Initialize has made it, hence the tests.
    if (set_) set_->Lock(true);
    T copy = bound;
    if (set_) set_->Lock(false);
    return copy;
  }
  QBAVS1_TexturePreference Preference() { return Read(preference_); }
  QBAVS1_TextureDimension Dimension() { return Read(dimension_); }
  QBAVS1_AlphaClip AlphaClip() { return Read(alphaClip_); }
  QBAVS1_BCCS Bccs() { return Read(bccs_); }
  QBAVS_CKS Cks() { return Read(cks_); }
  QBAVS_CKS2 Cks2() { return Read(cks2_); }

  // The keyer steps of a frame: settings forwarded, a capture when asked.
  void ForwardKeyerSettings(const ImageBuffer& frame, uint32_t keyedWidth);
  void CaptureKey(const ImageBuffer& frame, const uint8_t* src, ptrdiff_t step);
  // Keyed rows into the locked texture; false when nothing was written.
  bool ConvertKeyed(const ImageBuffer& frame, const uint8_t* src, ptrdiff_t step, uint32_t rows, uint32_t count,
                    uint8_t* dst, int32_t pitch);

  // The "BCCS" record into the colour space, which rebuilds its matrix, then
  // the parameter block for `format`. Frames and still pictures share the
  // colour space: one at a time.
  void LoadParams(uint32_t format, QBAVS_CSTParams* block) {
    // Read before spaceMutex_ is taken, so the own set's lock is never waited for while the colour
    // space is held. The SetProp and BuildParams below must stay under one lock, or another
    // caller's record could slip in between them.
    QBAVS1_BCCS bccs = Bccs();
    std::lock_guard<std::mutex> lock(spaceMutex_);
    if (spaceSet_) spaceSet_->SetProp(QBATOM_DATA, 0, Atom("BCCS"), &bccs, sizeof(bccs));
    space_->BuildParams(format, block);
  }
  QBAVS1_Capabilities Caps() {
    std::lock_guard<std::mutex> lock(capsMutex_);
    return caps_;
  }
  void ReadCapabilities() {
    QBAVS1_Capabilities c{};
    int32_t type = QBATOM_DATA;
    uint32_t length = sizeof(c);
    // When the read fails the earlier capabilities stay in force; they are all zero if there never
    // was a good read, and a size limit of zero makes pictures and frames fail later.
    if (deviceSet_->GetProp(&type, 0, Atom("capabilities"), &c, &length) < 0) return;
    std::lock_guard<std::mutex> lock(capsMutex_);
    caps_ = c;
  }

  // Goes through the set, to which dimension_ is bound, so Dimension() returns the new values from
  // then on. ConvertFrame takes its lock rectangle from them.
  void WriteDimension(const QBAVS1_TextureDimension& d) {
    if (set_) set_->SetProp(QBATOM_DATA, 0, Atom("textureDimension"), &d, sizeof(d));
  }

  // Hands out a reference in both cases, the source's own manager or the shared one, so the caller
  // always releases it. The result can be null.
  IQBImageIOManager* ImageIO() {
    if (imageIO_) {
      imageIO_->AddRef();
      return imageIO_;
    }
    IQBImageIOManager* shared = nullptr;
    CQBImageIOManager::GetShared(&shared);
    return shared;
  }

  // A source fed frame by frame (a raw file, a device) may send no frame
  // for a while: the shown picture is kept over a device reset and put back
  // into the new texture, so the frame after a lost device is not blank.
  void KeepShownPicture() {
    kept_.clear();
    IDirect3DTexture9* shown = textures_[shown_];
    D3DLOCKED_RECT locked{};
    // Until a first frame has been converted there is no picture worth keeping.
    if (!shown || framesConverted_ == 0 || texHeight_ == 0 ||
        shown->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) < 0 || !locked.pBits || locked.Pitch <= 0)
      return;
    keptPitch_ = static_cast<uint32_t>(locked.Pitch);
    keptWidth_ = texWidth_;
    keptHeight_ = texHeight_;
    keptFormat_ = textureFormat_;
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    // Copies whole rows with their padding: a pitch of 4096 and 512 rows make 2,097,152 bytes.
    kept_.assign(bits, bits + static_cast<size_t>(keptPitch_) * texHeight_);
    shown->UnlockRect(0);
  }
  void PutBackKeptPicture() {
    // The copy goes back unscaled, so it is used only if the new texture has the same sides and
    // format as the old one.
    if (kept_.empty() || !textures_[0] || keptWidth_ != texWidth_ || keptHeight_ != texHeight_ ||
        keptFormat_ != textureFormat_)
      return;
    D3DLOCKED_RECT locked{};
    if (textures_[0]->LockRect(0, &locked, nullptr, 0) < 0 || !locked.pBits) return;
    // The new texture may have another row pitch. With 4096 bytes kept and a new pitch of 4352,
    // 4096 bytes are copied per row and each side advances by its own pitch.
    const uint32_t row = std::min<uint32_t>(keptPitch_, static_cast<uint32_t>(std::max<int32_t>(locked.Pitch, 0)));
    for (uint32_t y = 0; y < keptHeight_; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y,
                  kept_.data() + static_cast<size_t>(keptPitch_) * y, row);
    textures_[0]->UnlockRect(0);
    shown_ = 0;
  }

  // Also forgets the shown and pending indices, so that neither points at a slot just emptied. A
  // texture that a drawer still holds lives on through the drawer's reference.
  void ReleaseTextures() {
    for (IDirect3DTexture9*& t : textures_)
      if (t) {
        t->Release();
        t = nullptr;
      }
    shown_ = 0;
    pending_ = -1;
  }

  // Texture sides for a picture: powers of two unless the card takes any
  // size, then the card's aspect-ratio limit.
  void TextureSize(uint32_t w, uint32_t h, bool alwaysPow2, uint32_t* tw, uint32_t* th) {
    QBAVS1_Capabilities caps = Caps();
    *tw = w;
    *th = h;
    if (alwaysPow2 || !caps.nonPow2Conditional) {
      *tw = NextPowerOfTwo(w);
      *th = NextPowerOfTwo(h);
    }
    uint32_t ratio = caps.maxTextureAspectRatio;
    if (*tw != *th && ratio != 0) {
      uint32_t& longer = *tw > *th ? *tw : *th;
      uint32_t& shorter = *tw > *th ? *th : *tw;
      // Widens the shorter side instead of cutting the longer one: 1024 by 64 with a limit of 8
      // has a ratio of 16, so 64 becomes 1024 / 8 = 128. A limit of 0 counts as no limit.
      if (shorter && longer / shorter >= ratio) shorter = longer / ratio;
    }
  }

  HRESULT MakeFrameTexture(IDirect3DTexture9** out) {
    *out = nullptr;
    // Direct3D 9 lets a default-pool texture be locked only if it is dynamic, and it refuses the
    // dynamic flag for managed ones, so usage has to follow the pool.
    DWORD usage = pool_ == D3DPOOL_DEFAULT ? D3DUSAGE_DYNAMIC : 0;
    return d3d_->CreateTexture(texWidth_, texHeight_, 1, usage, static_cast<D3DFORMAT>(textureFormat_), pool_, out,
                               nullptr);
  }

  // A texture other than the shown one that no drawer holds; made when the
  // two are both taken. -1 when none can be had.
  int32_t BackTexture() {
    // First looks for a texture that exists and is free. With texture 0 shown and texture 1 held
    // by a drawer, this finds nothing and the loop below makes texture 2.
    for (int32_t i = 0; i < 3; ++i) {
      if (i == shown_ || i == pending_ || !textures_[i]) continue;
      if (!HeldElsewhere(textures_[i])) return i;
    }
    // Reached when the existing textures are all in use. Once the three slots are filled the
    // answer is -1 and the frame is dropped, rather than written over a picture someone may be
    // drawing.
    for (int32_t i = 0; i < 3; ++i) {
      if (textures_[i]) continue;
      if (MakeFrameTexture(&textures_[i]) < 0) return -1;
      return i;
    }
    return -1;
  }

  HRESULT Reload() {
    if (!stream_) return E_FAIL;
    if (ImageStreamSeek(stream_, static_cast<int64_t>(streamPosition_), 0) < 0) return E_FAIL;
    // AssignImage begins by releasing stream_, which may be the last reference, so the stream gets
    // one of its own for the length of the call.
    IStream* stream = stream_;
    stream->AddRef();
    HRESULT hr = AssignImage(stream, assignFlags_);
    stream->Release();
    return hr;
  }

  HRESULT ConvertPicture(const ImageBuffer& picture, uint32_t textureFormat, uint8_t* bits, int32_t pitch);
  // A frame into a texture other than the shown one: its index in
  // `converted`, -1 when the frame is dropped.
  HRESULT ConvertFrame(uint32_t cookie, const ImageBuffer* frame, int32_t* converted);

  HRESULT ImageStreamSeek(IStream* stream, int64_t offset, DWORD origin, uint64_t* position = nullptr) {
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    ULARGE_INTEGER now{};
    HRESULT hr = stream->Seek(move, origin, &now);
    if (position) *position = now.QuadPart;
    return hr;
  }

  // Recursive because locked methods call each other: RestoreDeviceObjects leads to OnFormatChange
  // or AssignImage, and ConvertFrame to OnFormatChange, each of which takes the lock again.
  std::recursive_mutex mutex_;
  IQBPropertySet* set_ = nullptr;
  IQBGraphicDevice* device_ = nullptr;
  IQBPropertySet* deviceSet_ = nullptr;
  IDirect3DDevice9* d3d_ = nullptr;
  std::mutex capsMutex_;
  QBAVS1_Capabilities caps_{};
  IQBImageIOManager* imageIO_ = nullptr;
  IQBAVS1_MediaServer* server_ = nullptr;
  IQBPropertySet* serverSet_ = nullptr;
  IUnknown* keyer_ = nullptr;  // one of the two below
  IQBAVS1_Keyer* keyer1_ = nullptr;
  IQBAVS2_Keyer* keyer2_ = nullptr;
  IQBAVS1_CST* argbCst_ = nullptr;  // A8R8G8B8 rows into 16-bit textures
  // Scratch for one row of 32-bit pixels between converter and keyer, kept as a member so that its
  // memory is reused from frame to frame.
  std::vector<uint32_t> keyedRow_;
  std::vector<int16_t> keyedErrors_;
  KeyEdgeShaper shaper_;

  // Bound to the own set.
  QBAVS1_TextureDimension dimension_{};
  QBAVS1_TexturePreference preference_{};
  QBAVS1_BCCS bccs_{};
  QBAVS_CKS cks_{};
  QBAVS_CKS2 cks2_{};
  QBAVS1_AlphaClip alphaClip_{};

  // Raised by property writes on other threads and cleared by the frame that takes the change
  // over. bccsChanged_ starts out true so that the first frame builds params_.
  std::atomic<bool> prefChanged_{false}, bccsChanged_{true}, cksChanged_{false}, cks2Changed_{false};
  FrameShape format_;
  IQBAVS1_ColorSpace* space_ = nullptr;
  IQBPropertySet* spaceSet_ = nullptr;
  std::mutex spaceMutex_;
  IQBAVS1_CST* cst_ = nullptr;  // for the current frames' format
  QBAVS_CSTParams params_{};
  std::vector<int16_t> errors_;  // dithering carry, 8 bytes a source pixel
  uint32_t textureFormat_ = PixelFormat::A8R8G8B8;
  D3DPOOL pool_ = D3DPOOL_DEFAULT;
  uint32_t texWidth_ = 0, texHeight_ = 0;
  IDirect3DTexture9* textures_[3] = {};
  int32_t shown_ = 0;
  int32_t pending_ = -1;  // the texture of a frame converted ahead, until it is due
  std::vector<uint8_t> kept_;  // the shown picture over a device reset
  uint32_t keptPitch_ = 0, keptWidth_ = 0, keptHeight_ = 0, keptFormat_ = 0;
  bool half_ = false;
  uint32_t framesReceived_ = 0, framesConverted_ = 0;

  // While set, a device reset is answered by reading the picture again with assignFlags_, not by
  // keeping a copy of the texture.
  IStream* stream_ = nullptr;
  uint64_t streamPosition_ = 0;
  uint32_t assignFlags_ = 0;
};

// Rebuilds everything that depends on the frame format: converter, texture format, the first two
// textures and the published dimension. The old textures go first, so after a failure there is
// nothing to show and frames are dropped.
HRESULT QBAVS1_VideoSource::OnFormatChange(uint32_t, const ImageBuffer* format) {
  if (!format) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  half_ = false;
  ReleaseTextures();
  if (cst_) cst_->Release();
  cst_ = nullptr;
  // Noted before the device is tested, so that a format announced without a device can still be
  // set up by RestoreDeviceObjects once there is one.
  format_.width = format->width;
  format_.height = format->height;
  format_.format = format->format;
  format_.stride = format->stride[0];
  format_.flags = format->flags;
  if (!d3d_ || !device_) return E_FAIL;
  QBAVS1_Capabilities caps = Caps();
  uint32_t w = format->width, h = format->height;
  // Width is tested halved because a picture too wide for the card can still be converted at half
  // width; height has no such way out. With a limit of 2048 by 2048, 3840 by 1080 passes as 1920
  // by 1080, while 3840 by 2160 fails on its height.
  if (w == 0 || h == 0 || (w >> 1) > caps.maxTextureWidth || h > caps.maxTextureHeight) return E_FAIL;
  if (w > caps.maxTextureWidth || Preference().halfWidth) {
    half_ = true;
    w >>= 1;
  }
  const D3DFORMAT formats[2] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
  // Starts just past the list, so an index that was never filled in is caught by the test below
  // along with a failed call.
  uint32_t chosen = 2;
  if (device_->FindTextureFormat(formats, &chosen) < 0 || chosen >= 2) return E_FAIL;
  textureFormat_ = formats[chosen];
  // A format without a converter keeps no converter: its frames are dropped.
  if (space_->CreateConverter(format->format, &cst_) < 0) cst_ = nullptr;
  TextureSize(w, h, false, &texWidth_, &texHeight_);
  pool_ = D3DPOOL_DEFAULT;
  HRESULT hr = E_FAIL;
  // Dynamic textures are tried first. The managed pool is used when the card has none or when the
  // first dynamic texture could not be made.
  if (caps.dynamicTextures) {
    hr = MakeFrameTexture(&textures_[0]);
    if (hr >= 0) hr = MakeFrameTexture(&textures_[1]);
  }
  if (!caps.dynamicTextures || !textures_[0]) {
    pool_ = D3DPOOL_MANAGED;
    hr = MakeFrameTexture(&textures_[0]);
    if (hr >= 0) hr = MakeFrameTexture(&textures_[1]);
  }
  if (hr < 0) {
    ReleaseTextures();
    return E_FAIL;
  }
  // The card may round the sides up.
  D3DSURFACE_DESC desc{};
  textures_[0]->GetLevelDesc(0, &desc);
  texWidth_ = desc.Width;
  texHeight_ = desc.Height;
  // The last two values are the share of the texture that the picture covers: 720 by 576 in 1024
  // by 1024 gives 0.703125 and 0.5625.
  QBAVS1_TextureDimension d{texWidth_, texHeight_, w, h, static_cast<float>(w) / static_cast<float>(texWidth_),
                            static_cast<float>(h) / static_cast<float>(texHeight_)};
  // params_ was built for the earlier source format, so the next frame has to build it again even
  // if the colour settings did not change.
  bccsChanged_ = true;
  WriteDimension(d);
  return 0;
}

HRESULT QBAVS1_VideoSource::OnNewFrame(uint32_t cookie, const ImageBuffer* frame, int64_t, int64_t) {
  if (!frame) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A frame shown directly overrides one converted ahead, which also frees that texture for
  // BackTexture.
  pending_ = -1;
  int32_t converted = -1;
  const HRESULT hr = ConvertFrame(cookie, frame, &converted);
  // A dropped or failed frame leaves the index at -1, and the previous picture stays on show.
  if (converted >= 0) shown_ = converted;
  return hr;
}

// Only a plain frame goes ahead: a keyed one, one of a new format or one
// after changed settings is converted when it is due, as they take effect
// on that frame.
HRESULT QBAVS1_VideoSource::OnFrameAhead(uint32_t cookie, const ImageBuffer* frame) {
  if (!frame) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pending_ = -1;
  if (keyer1_ || keyer2_ || prefChanged_ || bccsChanged_ || cksChanged_ || cks2Changed_ || !format_.SameAs(*frame) ||
      !cst_ || !textures_[0])
    return S_FALSE;
  int32_t converted = -1;
  if (ConvertFrame(cookie, frame, &converted) < 0 || converted < 0) return S_FALSE;
  // From now until it is due, BackTexture passes this texture over. Where S_FALSE was returned
  // nothing is pending, and the frame has to come through OnNewFrame to be seen.
  pending_ = converted;
  return S_OK;
}

HRESULT QBAVS1_VideoSource::OnFrameDue(uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The pending texture may be gone by now, since a format change, a device reset or a newly
  // assigned picture clears it. Otherwise only the index moves and no pixels are touched.
  if (pending_ < 0 || !textures_[pending_]) return S_FALSE;
  shown_ = pending_;
  pending_ = -1;
  return S_OK;
}

HRESULT QBAVS1_VideoSource::ConvertFrame(uint32_t cookie, const ImageBuffer* frame, int32_t* converted) {
  // Media servers copy whatever description they were handed: a frame of
  // another size or format than the current one is a format change first.
  if (prefChanged_.exchange(false) || !format_.SameAs(*frame)) OnFormatChange(cookie, frame);
  // A dropped frame is not an error: the result is 0 and `converted` stays at -1. The same holds
  // for the other early returns of 0 below.
  if (!cst_ || !textures_[0]) return 0;
  // Rows shorter than the frame's width, or no pixels: dropped.
  uint64_t rowBytes = CstSourceRowBytes(frame->format, static_cast<int32_t>(std::min<uint32_t>(frame->width, 1u << 30)));
  int32_t stride = frame->stride[0];
  // Widened to 64 bits before the sign is turned, because the most negative 32-bit stride has no
  // positive counterpart in 32 bits.
  uint64_t strideBytes = stride < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(stride)) : static_cast<uint64_t>(stride);
  if (!frame->plane[0] || rowBytes == 0 || strideBytes < rowBytes) return 0;
  ++framesReceived_;
  // The flag is cleared before the record is read, so a write that arrives meanwhile raises it
  // again and is picked up by the next frame.
  if (bccsChanged_.exchange(false)) LoadParams(frame->format, &params_);
  const uint8_t* first = frame->plane[0];
  ptrdiff_t firstStep = stride;
  if (frame->flags & ImageBuffer::kBottomUp) {
    // Starts at the last row in memory and walks back. With 480 rows of 1920 bytes the start is
    // 479 * 1920 = 919,680 bytes in and the step is -1920.
    first += static_cast<ptrdiff_t>(frame->height - 1) * stride;
    firstStep = -firstStep;
  }
  ForwardKeyerSettings(*frame, half_ ? frame->width / 2 : frame->width);
  // Done before a texture is looked for, so a requested key capture goes ahead even if the frame
  // itself is then dropped because the textures are all taken.
  CaptureKey(*frame, first, firstStep);

  int32_t back = BackTexture();
  if (back < 0) return 0;
  QBAVS1_TextureDimension d = Dimension();
  D3DLOCKED_RECT locked{};
  RECT r{0, 0, static_cast<LONG>(d.pictureWidth), static_cast<LONG>(d.pictureHeight)};
  if (d.pictureWidth == 0 || d.pictureHeight == 0 || textures_[back]->LockRect(0, &locked, &r, D3DLOCK_NOSYSLOCK) < 0)
    return E_FAIL;
  uint32_t rows = std::min(frame->height, d.pictureHeight);
  const bool keyed = (keyer1_ && Cks().Enabled) || (keyer2_ && Cks2().Enabled);
  // With a 32-bit texture, a second-generation keyer that has not been calibrated is passed by and
  // the frame is converted plainly. On other formats the keyed path is taken regardless of
  // calibration.
  if (keyed && !(keyer2_ && textureFormat_ == PixelFormat::A8R8G8B8 && !keyer2_->IsCalibrated())) {
    // Counted in source pixels. The extra 1 admits an odd source width: 721 pixels make a
    // half-width picture of 360, and min(721, 360 * 2 + 1) is 721.
    uint32_t count = std::min(frame->width, half_ ? d.pictureWidth * 2 + 1 : d.pictureWidth);
    ConvertKeyed(*frame, first, firstStep, rows, count, static_cast<uint8_t*>(locked.pBits), locked.Pitch);
    textures_[back]->UnlockRect(0);
    ++framesConverted_;
    *converted = back;
    return 0;
  }
  if (textureFormat_ == PixelFormat::A4R4G4B4) {
    int32_t bottom = AlphaClip().bottom;
    // Leaves the lowest rows unwritten: of 480 rows a bottom of 8 leaves 472, a bottom of 480 or
    // more leaves none, and zero or a negative value cuts nothing. The order of the tests keeps
    // the unsigned subtraction from wrapping.
    rows = bottom <= 0 ? rows : static_cast<uint32_t>(bottom) >= rows ? 0 : rows - static_cast<uint32_t>(bottom);
  }
  // Bottom-up frames are walked from their last row on a copy of the
  // description; the caller's stays as it was.
  const uint8_t* src = frame->plane[0];
  ptrdiff_t step = stride;
  if (frame->flags & ImageBuffer::kBottomUp) {
    src += static_cast<ptrdiff_t>(frame->height - 1) * stride;
    step = -step;
  }
  uint32_t count = std::min(frame->width, half_ ? d.pictureWidth * 2 + 1 : d.pictureWidth);
  bool dither = Preference().dither && Dithers(textureFormat_);
  RowOp op = TextureRowOp(textureFormat_, half_, dither);
  params_.errors = nullptr;
  if (dither) {
    // The carry starts at zero for each frame and then runs on from row to row. Four values a
    // pixel make 2880 values, or 5760 bytes, for a width of 720.
    errors_.assign(static_cast<size_t>(frame->width) * 4, 0);
    params_.errors = errors_.data();
  }
  params_.count = static_cast<int32_t>(count);
  size_t readBytes = CstSourceRowBytes(frame->format, params_.count);
  auto* dst = static_cast<uint8_t*>(locked.pBits);
  for (uint32_t y = 0; op && y < rows; ++y) {
    PrefetchRange(src, readBytes);
    params_.src = src;
    params_.dest = dst;
    (cst_->*op)(&params_);
    src += step;
    dst += locked.Pitch;
  }
  // params_ outlives the frame and is copied by CaptureKey and ConvertKeyed, so no pointers to
  // this frame's memory are left in it.
  params_.src = nullptr;
  params_.dest = nullptr;
  params_.errors = nullptr;
  textures_[back]->UnlockRect(0);
  ++framesConverted_;
  *converted = back;
  return 0;
}

void QBAVS1_VideoSource::ForwardKeyerSettings(const ImageBuffer& frame, uint32_t keyedWidth) {
  // This converter packs keyed 32-bit rows into a 16-bit texture. If it cannot be made now,
  // ConvertKeyed tries again when it needs it.
  if (cksChanged_ || cks2Changed_) {
    if (!argbCst_ && space_->CreateConverter(PixelFormat::A8R8G8B8, &argbCst_) < 0) argbCst_ = nullptr;
  }
  // The keyers learn the size of the rows they are handed (half width
  // included). A flag stays set until a keyer of its generation is held.
  if (keyer1_ && cksChanged_.exchange(false)) {
    QBAVS_CKS cks = Cks();
    keyer1_->SetSettings(&cks, keyedWidth, frame.height);
  }
  if (keyer2_ && cks2Changed_.exchange(false)) {
    QBAVS_CKS2 cks2 = Cks2();
    IQBPropertySet* set = nullptr;
    if (keyer2_->GetPropertySet(&set) >= 0 && set) {
      // The second-generation keyer takes its record through its own property set under the name
      // "CKS", although this source publishes the same record as "CKS2".
      set->SetProp(QBATOM_DATA, 0, Atom("CKS"), &cks2, sizeof(cks2));
      set->Release();
    }
  }
}

// Gives the keyer an unkeyed picture of the frame to learn from, in full width even when the
// texture is half width. If both generations' records ask for it, the keyer that is held decides
// which one applies.
void QBAVS1_VideoSource::CaptureKey(const ImageBuffer& frame, const uint8_t* src, ptrdiff_t step) {
  const bool first = keyer1_ && Cks().CalibrateCount != 0;
  const bool second = !first && keyer2_ && Cks2().CaptureCount != 0;
  if (!first && !second) return;
  ImageBuffer picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.format = PixelFormat::X8R8G8B8;
  picture.bytesPerPixel = 4;
  picture.SetStrideAlignment(1);
  // Without the picture the capture waits for the next frame.
  if (picture.AllocatePixels() < 0) return;
  // Rows cut off by alphaClip are not converted below, so they have to be zero already.
  std::memset(picture.plane[0], 0, static_cast<size_t>(picture.stride[0]) * picture.height);
  int32_t bottom = AlphaClip().bottom;
  uint32_t rows = bottom <= 0 ? frame.height : static_cast<uint32_t>(bottom) >= frame.height ? 0 : frame.height - static_cast<uint32_t>(bottom);
  // Works on a copy, so the count and row pointers set here do not disturb the block that the
  // frame conversion uses next.
  QBAVS_CSTParams p = params_;
  p.errors = nullptr;
  p.count = static_cast<int32_t>(frame.width);
  for (uint32_t y = 0; y < rows; ++y, src += step) {
    p.src = src;
    p.dest = picture.MemoryRow(y);
    cst_->ToA8R8G8B8(&p);
  }
  if (first) {
    keyer1_->Calibrate(picture.plane[0], picture.width, picture.height, picture.stride[0]);
    set_->Lock(true);
    // Counts down one per frame, so a count of 3 calibrates on three frames in a row, while the
    // second generation's count goes straight to 0 after one capture. Both change the bound member
    // under the set's lock and not by SetProp.
    --cks_.CalibrateCount;
    set_->Lock(false);
  } else {
    keyer2_->SetKeyMap(&picture, 0);
    set_->Lock(true);
    cks2_.CaptureCount = 0;
    set_->Lock(false);
  }
}

bool QBAVS1_VideoSource::ConvertKeyed(const ImageBuffer& frame, const uint8_t* src, ptrdiff_t step, uint32_t rows,
                                      uint32_t count, uint8_t* dst, int32_t pitch) {
  const bool sixteen = textureFormat_ == PixelFormat::A4R4G4B4;
  if (textureFormat_ != PixelFormat::A8R8G8B8 && !sixteen) return false;
  if (sixteen && !argbCst_ && space_->CreateConverter(PixelFormat::A8R8G8B8, &argbCst_) < 0) argbCst_ = nullptr;
  if (sixteen && !argbCst_) return false;
  // `count` is in source pixels and `n` in keyed ones: at half width 721 source pixels give 360.
  const uint32_t n = half_ ? count / 2 : count;
  if (n == 0) return false;
  // A keyer frame opened here is closed on every way out, on this thread.
  struct FrameScope {
    IQBAVS2_Keyer* keyer = nullptr;
    ~FrameScope() {
      if (keyer) keyer->EndFrame();
    }
  } scope;
  // Only the second-generation keyer brackets its lines in a frame. It is told the full frame
  // height, even where fewer rows are written to the texture.
  if (!keyer1_) {
    QBAVS_FrameSize size{n, frame.height};
    if (keyer2_->BeginFrame(&size) < 0) return false;
    scope.keyer = keyer2_;
  }
  auto keyLine = [&](const uint8_t* in, uint8_t* out, uint32_t y) {
    if (keyer1_)
      keyer1_->KeyLine(in, out, n, y);
    else
      keyer2_->KeyLine(in, out, n, y);
  };
  try {
    // Running out of memory is turned into a false result here, and the scope above still ends the
    // keyer's frame.
    keyedRow_.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto* row = reinterpret_cast<uint8_t*>(keyedRow_.data());
  PrefetchRange(row, static_cast<size_t>(n) * 4);
  RowOp toRow = half_ ? &IQBAVS1_CST::ToA8R8G8B8Half : &IQBAVS1_CST::ToA8R8G8B8;
  QBAVS_CSTParams p = params_;
  p.errors = nullptr;
  p.count = static_cast<int32_t>(count);
  const size_t readBytes = CstSourceRowBytes(frame.format, p.count);
  if (sixteen) {
    // Every row, keyed in place, then packed to 16 bits.
    const uint32_t all = frame.height;
    bool dither = Preference().dither != 0;
    // A second parameter block for the second step: the colour settings were already applied when
    // the row was made 32-bit, so packing starts from an empty block and needs only count,
    // pointers and dither carry.
    QBAVS_CSTParams pack{};
    pack.count = static_cast<int32_t>(n);
    if (dither) {
      keyedErrors_.assign(static_cast<size_t>(n) * 4, 0);
      pack.errors = keyedErrors_.data();
    }
    for (uint32_t y = 0; y < all; ++y, src += step) {
      PrefetchRangeNT(src, readBytes);
      p.src = src;
      p.dest = row;
      (cst_->*toRow)(&p);
      // Input and output are the same row, so the keyed pixels replace the converted ones before
      // they are packed.
      keyLine(row, row, y);
      pack.src = row;
      pack.dest = dst + static_cast<ptrdiff_t>(y) * pitch;
      if (dither)
        argbCst_->ToA4R4G4B4RawDither(&pack);
      else
        argbCst_->ToA4R4G4B4Raw(&pack);
    }
    return true;
  }
  QBAVS_CKS2 cks2 = Cks2();
  KeyEdgeShape shape{cks2.ChokeAmount, cks2.SoftenAmount, cks2.EdgeContrast, cks2.EdgePivot};
  shape = shape.Limited();
  // Edge shaping applies to 32-bit textures only. It needs the whole keyed picture first, so rows
  // are collected in the shaper and Finish writes them to the texture; with no shaping wanted, or
  // when Begin fails, the keyer writes into the texture directly.
  const bool shaping = shape.Any() && shaper_.Begin(n, rows);
  for (uint32_t y = 0; y < rows; ++y, src += step) {
    PrefetchRangeNT(src, readBytes);
    p.src = src;
    p.dest = row;
    (cst_->*toRow)(&p);
    keyLine(row, shaping ? shaper_.Row(y) : dst + static_cast<ptrdiff_t>(y) * pitch, y);
  }
  if (shaping) shaper_.Finish(shape, dst, pitch);
  return true;
}

// Works in four steps: decode the stream, scale the picture to the size limits, pad it to its
// display shape and upload it. The new texture replaces the old ones at the very end, so a failure
// along the way leaves the current textures alone.
HRESULT QBAVS1_VideoSource::AssignImage(IUnknown* source, uint32_t flags) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stream_) stream_->Release();
    stream_ = nullptr;
    assignFlags_ = flags;
    half_ = false;
  }
  IStream* stream = nullptr;
  if (!source || source->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)) < 0 || !stream)
    return QBAVS_E_NO_VALID_INTERFACE;
  uint64_t position = 0;
  ImageStreamSeek(stream, 0, 0, &position);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stream_ = stream;
    // Two references are in play: the member's, kept for Reload, and the local one from
    // QueryInterface, released once the image has been read.
    stream_->AddRef();
    streamPosition_ = position;
  }
  ImageBuffer picture;
  IQBImageIOManager* io = ImageIO();
  HRESULT hr = io ? io->ReadImage(stream, &picture, nullptr, nullptr) : E_FAIL;
  if (io) io->Release();
  stream->Release();
  if (hr < 0 || !picture.RowsFit()) return QBAVS_E_CANT_LOAD_IMAGE;

  QBAVS1_Capabilities caps = Caps();
  QBAVS1_TexturePreference pref = Preference();
  uint32_t num = 4, den = 3, mw = pref.maxWidth, mh = pref.maxHeight;
  bool square = picture.width == picture.height;
  // A square picture is taken to be shown square and may use the card's full size. Others are
  // fitted to a 4:3 shape within the preferred limits, and an alpha picture has to be square.
  if (square) {
    num = den = 1;
    mw = caps.maxTextureWidth;
    mh = caps.maxTextureHeight;
  } else if (flags & kAssignAlphaPicture) {
    return E_FAIL;
  }
  if (mw == 0 || mh == 0) return E_FAIL;
  // Wider than 4:3 means the width decides. 800 by 400 gives 2400 > 1600, so the shape to fit is
  // 800 by 600; 640 by 480 gives 1920 on both sides, is not wide, and stays 640 by 480.
  bool wide = static_cast<uint64_t>(picture.width) * 3 > static_cast<uint64_t>(picture.height) * 4;
  uint64_t fitW = wide ? picture.width : static_cast<uint64_t>(picture.height) * num / den;
  uint64_t fitH = wide ? static_cast<uint64_t>(picture.width) * den / num : picture.height;
  double sx = fitW > mw ? static_cast<double>(fitW) / mw : 1.0;
  double sy = fitH > mh ? static_cast<double>(fitH) / mh : 1.0;
  // Splits the reduction into an even whole factor and a small rest. For 3000 by 2250 and limits
  // of 1024, sx is 2.93 and sy 2.197, so both factors are 2: the bilinear step makes 2048 by 2048
  // and the shrink by 2 then gives 1024 by 1024. Below 2 the factor comes out as 0 and is set to
  // 1.
  uint32_t ix = 2 * static_cast<uint32_t>(0.5 * sx), iy = 2 * static_cast<uint32_t>(0.5 * sy);
  if (ix == 0) ix = 1;
  if (iy == 0) iy = 1;
  double fden = den, fnum = num;
  if (sx != ix || sy != iy) {
    sx /= ix;
    sy /= iy;
    uint32_t nw = static_cast<uint32_t>(picture.width / sx + 0.5), nh = static_cast<uint32_t>(picture.height / sy + 0.5);
    if (nw == 0 || nh == 0 || ImageBuffer_ScaleBilinear(&picture, nw, nh) < 0) return QBAVS_E_CANT_LOAD_IMAGE;
    fden = std::trunc(sx * 65536 * den);
    fnum = std::trunc(sy * 65536 * num);
  }
  if (ix >= 2 || iy >= 2) ImageBuffer_ShrinkByFactor(&picture, ix, iy);
  // a and b carry the 4:3 shape and the scaling applied to each axis; only their ratio counts. In
  // the example above both come to 576,000, so the 1024 by 1024 pixels fill the frame without
  // bars, although they stand for a 4:3 picture.
  double a = ix * fden, b = iy * fnum;

  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  bool alphaPicture = (flags & kAssignAlphaPicture) != 0;
  if (alphaPicture) {
    ImageBuffer_ToL8InPlace(&picture);
    // Levels used as palette indices where the device has palettes; else
    // read by the video object from a scratch copy.
    format = caps.palettes ? D3DFMT_P8 : D3DFMT_L8;
    pool = caps.palettes ? D3DPOOL_MANAGED : D3DPOOL_SCRATCH;
  } else {
    D3DFORMAT opaque[2] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}, alpha[2] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
    // The alpha formats are used only if the picture has alpha and the caller did not ask to
    // ignore it. In both lists the 32-bit format comes first.
    D3DFORMAT* list = (flags & kAssignIgnoreAlpha) || !ImageFormatHasAlpha(picture.format) ? opaque : alpha;
    uint32_t chosen = 2;
    if (device_->FindTextureFormat(list, &chosen) < 0 || chosen >= 2) return QBAVS_E_NO_COMPATIBLE_FORMAT;
    format = list[chosen];
  }
  uint32_t frameW = picture.width, frameH = picture.height;
  // Adds the missing size on one axis. An unscaled 800 by 400 picture has a = 3 and b = 4, so
  // frameH is (2400 + 2) / 4, cut to 600; a 500 by 480 one gets frameW 640.
  if (wide)
    frameH = static_cast<uint32_t>((picture.width * a + b / 2) / b);
  else
    frameW = static_cast<uint32_t>((picture.height * b + a / 2) / a);
  // Rounding must not leave the frame smaller than the picture, or the unsigned differences used
  // for centring below would wrap.
  if (frameW < picture.width) frameW = picture.width;
  if (frameH < picture.height) frameH = picture.height;
  uint32_t texW = 0, texH = 0;
  TextureSize(frameW, frameH, true, &texW, &texH);

  // Built aside; swapped in under the lock, so a draw never meets a
  // half-made texture.
  IDirect3DDevice9* d3d = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    d3d = d3d_;
    // Keeps the device alive through the upload, which runs on this local pointer even if
    // SetDevice replaces d3d_ meanwhile.
    if (d3d) d3d->AddRef();
  }
  if (!d3d) return E_FAIL;
  // Zero levels asks Direct3D for the full mip chain; the levels below the first are filled after
  // the upload.
  UINT levels = (flags & kAssignMipLevels) && !alphaPicture ? 0 : 1;
  IDirect3DTexture9* made = nullptr;
  IDirect3DTexture9* staging = nullptr;
  hr = d3d->CreateTexture(texW, texH, levels, 0, format, pool, &made, nullptr);
  // The final texture is in the default pool without dynamic usage and cannot be locked, so the
  // pixels are written to a system-memory twin and copied over with UpdateSurface.
  if (hr >= 0 && !alphaPicture) hr = d3d->CreateTexture(texW, texH, 1, 0, format, D3DPOOL_SYSTEMMEM, &staging, nullptr);
  IDirect3DTexture9* target = alphaPicture ? made : staging;
  D3DLOCKED_RECT locked{};
  if (hr >= 0) hr = target->LockRect(0, &locked, nullptr, D3DLOCK_NOSYSLOCK);
  if (hr >= 0) {
    uint32_t bpp = ImageFormatBytesPerPixel(format);
    auto* bits = static_cast<uint8_t*>(locked.pBits);
    // Neither frame side is smaller than the picture's, so the sums differ exactly when there are
    // bars to fill. The frame area is zeroed, and in 4-byte formats the top byte is set to 0xFF,
    // which makes the bars opaque black.
    if (frameW + frameH != picture.width + picture.height) {
      for (uint32_t y = 0; y < frameH; ++y) {
        uint8_t* row = bits + static_cast<ptrdiff_t>(y) * locked.Pitch;
        std::memset(row, 0, static_cast<size_t>(frameW) * bpp);
        if (bpp == 4)
          for (uint32_t x = 0; x < frameW; ++x) row[x * 4 + 3] = 0xFF;
      }
    }
    // Centres the picture: 400 rows in a frame of 600 start at row 100, and 500 columns in a frame
    // of 640 start at column 70.
    bits += static_cast<ptrdiff_t>((frameH - picture.height) / 2) * locked.Pitch +
            static_cast<ptrdiff_t>((frameW - picture.width) / 2) * bpp;
    if (alphaPicture) {
      for (uint32_t y = 0; y < picture.height; ++y)
        std::memcpy(bits + static_cast<ptrdiff_t>(y) * locked.Pitch, picture.PictureRow(y), picture.width);
    } else {
      hr = ConvertPicture(picture, format, bits, locked.Pitch);
    }
    target->UnlockRect(0);
  }
  if (hr >= 0 && staging) {
    IDirect3DSurface9 *from = nullptr, *to = nullptr;
    staging->GetSurfaceLevel(0, &from);
    made->GetSurfaceLevel(0, &to);
    hr = d3d->UpdateSurface(from, nullptr, to, nullptr);
    if (from) from->Release();
    if (to) to->Release();
  }
  if (staging) staging->Release();
  // Fills the smaller mip levels from the first one, so it has to wait until UpdateSurface has put
  // the picture there.
  if (hr >= 0 && levels == 0) D3DXFilterTexture(made, nullptr, 0, D3DX_FILTER_BOX);
  d3d->Release();
  if (hr < 0) {
    if (made) made->Release();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The stream is dropped as well, so a later refresh or device reset does not try this picture
    // again.
    if (stream_) stream_->Release();
    stream_ = nullptr;
    return E_FAIL;
  }
  QBAVS1_TextureDimension dim{texW, texH, frameW, frameH, static_cast<float>(frameW) / static_cast<float>(texW),
                              static_cast<float>(frameH) / static_cast<float>(texH)};
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ReleaseTextures();
    textures_[0] = made;
    textureFormat_ = format;
    shown_ = 0;
    pending_ = -1;
    // An empty shape matches no real frame, so the next video frame sets up its own textures and
    // converter instead of writing into the still picture's texture.
    format_ = FrameShape();
  }
  WriteDimension(dim);
  return 0;
}

// The picture's rows through a converter for its format into texture rows
// (half width off, dithered as preferred). Formats the converters do not
// read are widened to A8R8G8B8 by the imaging row converters first.
HRESULT QBAVS1_VideoSource::ConvertPicture(const ImageBuffer& picture, uint32_t textureFormat, uint8_t* bits,
                                           int32_t pitch) {
  uint32_t sourceFormat = picture.format;
  RowConverter widen = nullptr;
  // A size of 0 for one pixel means the colour converters do not read this format.
  if (CstSourceRowBytes(sourceFormat, 1) == 0) {
    widen = GetRowConverter(PixelFormat::A8R8G8B8, sourceFormat);
    if (!widen) return E_FAIL;
    sourceFormat = PixelFormat::A8R8G8B8;
  }
  IQBAVS1_CST* cst = nullptr;
  // Makes a converter of its own instead of using cst_, which belongs to the video frames' format
  // and may be replaced by them.
  if (space_->CreateConverter(sourceFormat, &cst) < 0 || !cst) return E_FAIL;
  bool dither = Preference().dither && Dithers(textureFormat);
  RowOp op = TextureRowOp(textureFormat, false, dither);
  if (!op) {
    cst->Release();
    return E_FAIL;
  }
  QBAVS_CSTParams p{};
  LoadParams(sourceFormat, &p);
  // Both buffers stay empty unless needed. The carry is not cleared between rows, so the dither
  // error passes on down the picture.
  std::vector<int16_t> errors(dither ? static_cast<size_t>(picture.width) * 4 : 0, 0);
  std::vector<uint8_t> wide(widen ? static_cast<size_t>(picture.width) * 4 : 0);
  p.errors = dither ? errors.data() : nullptr;
  p.count = static_cast<int32_t>(picture.width);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.PictureRow(y);
    if (widen) {
      widen(wide.data(), row, picture.width);
      row = wide.data();
    }
    p.src = row;
    p.dest = bits + static_cast<ptrdiff_t>(y) * pitch;
    (cst->*op)(&p);
  }
  cst->Release();
  return 0;
}

}  // namespace

IQBAVS1_VideoSource* NewVideoSource() { return new QBAVS1_VideoSource(); }
