// The engine manager as the show model's contents see it (IQBShowEngine):
// its device, reference clock and sound ring, and the layer grid in which
// contents place themselves. The manager takes the grid's places into its
// effect layers before each frame.
//
// Lifecycle: owned by its engine manager and alive as long as it.
#pragma once

#include "studio/show/LayerGrid.h"
#include "studio/show/ShowEngine.h"

class CQBAvsMgr;

class CQBAvsShowEngine final : public IQBShowEngine {
 public:
  explicit CQBAvsShowEngine(CQBAvsMgr* manager) : manager_(manager) {}
  IQBGraphicDevice* GraphicDevice() override;
  IUnknown* ReferenceClock() override;
  HRESULT CreateAudioSource(IQBAVS1_AudioSource** out) override;
  uint32_t RenderWidth() override;
  uint32_t RenderHeight() override;
  int32_t DirectorMode() override;
  IQBSyncResource* SourceSynchroniser() override;
  QBLayerGrid* Grid() override { return &grid_; }
  // Registered contents live in the manager's table.
  int32_t RegisterContent(CQBContent* content) override;
  CQBContent* GetSlotContent(int32_t index) override;
  void SetObjectFrame(int32_t layer, int32_t slot, bool on) override;
  uint32_t KeptSlotMask(int32_t layer) override;
  void SetKeptSlotMask(int32_t layer, uint32_t mask) override;
  void LockFrame() override;
  void UnlockFrame() override;
  HRESULT AddRunningEffect(CQBEffect* effect) override;
  HRESULT RestartEffect(CQBEffect* effect) override;

 private:
  CQBAvsMgr* manager_;
  QBLayerGrid grid_;
};
