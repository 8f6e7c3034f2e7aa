// The video source (IQBAVS1_VideoSource): pictures made into the textures a
// video object draws, either delivered frame by frame (QBVideoNotification)
// or loaded once as a still picture (AssignImage).
#pragma once

#include "studio/engine/GraphicDevice.h"
#include "studio/imaging/ImageBuffer.h"

// Frame listener of a media server; the server calls it with its cookie on
// its streaming thread.
struct QBVideoNotification {
  virtual HRESULT OnFormatChange(uint32_t cookie, const ImageBuffer* format) = 0;
  virtual HRESULT OnNewFrame(uint32_t cookie, const ImageBuffer* frame, int64_t start, int64_t stop) = 0;
  virtual HRESULT OnStart(uint32_t cookie) = 0;
  virtual HRESULT OnEnd(uint32_t cookie) = 0;
  // A frame handed before it is due, while the server waits for its time:
  // S_OK when the listener made it ready and holds it until OnFrameDue,
  // S_FALSE when it takes the frame only from OnNewFrame (the default).
  virtual HRESULT OnFrameAhead(uint32_t /*cookie*/, const ImageBuffer* /*frame*/) { return S_FALSE; }
  // The held frame is due: S_OK when it is shown now, S_FALSE when none is
  // held any more (the server then hands the frame with OnNewFrame).
  virtual HRESULT OnFrameDue(uint32_t /*cookie*/) { return S_FALSE; }

 protected:
  ~QBVideoNotification() = default;
};

struct IQBAVS1_VideoSource : IUnknown {
  virtual HRESULT Initialize(IUnknown* imageIOManager, IQBGraphicDevice* device) = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT Snapshot(IUnknown* destination, IQBPropertySet* writeOptions) = 0;
  virtual HRESULT SetMediaServer(IUnknown* server) = 0;
  // flags: 0x02 ignore the picture's alpha, 0x40 alpha picture, 0x80 mip levels.
  virtual HRESULT AssignImage(IUnknown* source, uint32_t flags) = 0;
  virtual HRESULT SetKeyer(IUnknown* keyer) = 0;
  virtual HRESULT GetTexture(IDirect3DTexture9** texture) = 0;
  virtual HRESULT GetMediaServer(IUnknown** server) = 0;
  virtual HRESULT GetKeyer(IUnknown** keyer) = 0;
  // The source's frame listener (the part a media server calls).
  virtual QBVideoNotification* GetVideoNotification() = 0;

 protected:
  ~IQBAVS1_VideoSource() = default;
};

constexpr uint32_t kAssignIgnoreAlpha = 0x02;
constexpr uint32_t kAssignAlphaPicture = 0x40;
constexpr uint32_t kAssignMipLevels = 0x80;

#pragma pack(push, 1)
struct QBAVS1_TextureDimension {
  uint32_t textureWidth, textureHeight, pictureWidth, pictureHeight;
  float uScale, vScale;
};
static_assert(sizeof(QBAVS1_TextureDimension) == 24);

struct QBAVS1_TexturePreference {
  uint32_t maxWidth, maxHeight;
  uint8_t formatChanged, dither, halfWidth, padding;
};
static_assert(sizeof(QBAVS1_TexturePreference) == 12);

struct QBAVS1_BCCS {
  float luma, hue, saturation, contrast;
  float redScale, greenScale, blueScale;
  float redOffset, greenOffset, blueOffset;
};
static_assert(sizeof(QBAVS1_BCCS) == 40);

struct QBAVS1_AlphaClip {
  int32_t left, top, right, bottom;
};
static_assert(sizeof(QBAVS1_AlphaClip) == 16);
#pragma pack(pop)

IQBAVS1_VideoSource* NewVideoSource();
