// The scene (IQBAVS1), its effect layers (IQBAVS1_VideoFX) and the overlay
// callback the scene calls after each of its two passes.
#pragma once

#include "studio/engine/GraphicDevice.h"

// Contracts for a two-level drawing tree: a scene holds an ordered list of effect layers, and a
// layer holds an ordered list of video objects. Render goes down the tree with the pass number,
// and list order is drawing order. Scenes and layers are reference counted, overlays are not.
struct IQBAVS1_VideoObject;

struct IQBAVS1_Overlay {
  // Called with pass 1 and then 2; the result is ignored.
  virtual HRESULT DrawOverlay(int32_t pass) = 0;

 protected:
  // Protected and not virtual, so an overlay cannot be deleted through this interface; whoever
  // made it destroys it.
  ~IQBAVS1_Overlay() = default;
};

struct IQBAVS1_VideoFX;

struct IQBAVS1 : IUnknown {
  // Must come before Render, which fails without a device.
  virtual HRESULT Initialize(IQBGraphicDevice* device) = 0;
  virtual HRESULT Render() = 0;
  virtual HRESULT SetOverlay(IQBAVS1_Overlay* overlay) = 0;
  virtual HRESULT ClearOverlay(IQBAVS1_Overlay* overlay) = 0;
  virtual HRESULT AddEffect(IQBAVS1_VideoFX* layer) = 0;
  virtual HRESULT RemoveEffect(IQBAVS1_VideoFX* layer) = 0;
  virtual HRESULT MoveEffectBefore(IQBAVS1_VideoFX* reference, IQBAVS1_VideoFX* item) = 0;
  virtual HRESULT MoveEffectAfter(IQBAVS1_VideoFX* reference, IQBAVS1_VideoFX* item) = 0;
  virtual HRESULT GetLastEffect(IQBAVS1_VideoFX** layer) = 0;
  virtual HRESULT GetFirstEffect(IQBAVS1_VideoFX** layer) = 0;

 protected:
  ~IQBAVS1() = default;
};

struct IQBAVS1_VideoFX : IUnknown {
  virtual HRESULT Initialize(IQBGraphicDevice* device) = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual HRESULT SetCallback(void* callback) = 0;
  virtual HRESULT SetUserValue(uint32_t value) = 0;
  // The scene calls this between its BeginScene and EndScene, once per pass, and ignores the
  // result.
  virtual HRESULT Render(int32_t pass) = 0;
  virtual HRESULT AddObject(IQBAVS1_VideoObject* object) = 0;
  virtual HRESULT RemoveObject(IQBAVS1_VideoObject* object) = 0;
  virtual HRESULT ReplaceObject(IQBAVS1_VideoObject* old, IQBAVS1_VideoObject* replacement) = 0;
  virtual HRESULT MoveObjectBefore(IQBAVS1_VideoObject* reference, IQBAVS1_VideoObject* item) = 0;
  virtual HRESULT MoveObjectAfter(IQBAVS1_VideoObject* reference, IQBAVS1_VideoObject* item) = 0;
  virtual HRESULT GetLastObject(IQBAVS1_VideoObject** object) = 0;
  virtual HRESULT GetFirstObject(IQBAVS1_VideoObject** object) = 0;

 protected:
  ~IQBAVS1_VideoFX() = default;
};

IQBAVS1* NewScene();
IQBAVS1_VideoFX* NewVideoFX();
