/*
 * Forwards what contents ask of the engine to the engine manager, so they work against the show
 * engine interface without knowing the manager's class. Calls go straight through with their
 * arguments and results unchanged, except the render size, which is taken from the manager's
 * render surface. The manager pointer is used without a test, so it must be set and must outlive
 * this object.
 */
#include "studio/control/AvsShowEngine.h"

#include "studio/control/AvsMgr.h"
#include "studio/engine/AudioSource.h"

IQBGraphicDevice* CQBAvsShowEngine::GraphicDevice() { return manager_->Device(); }

IUnknown* CQBAvsShowEngine::ReferenceClock() { return manager_->GetReferenceClock(); }

HRESULT CQBAvsShowEngine::CreateAudioSource(IQBAVS1_AudioSource** out) { return manager_->CreateAudioSource(out); }

uint32_t CQBAvsShowEngine::RenderWidth() {
  QBAVS1_RenderSurface surface{};
  // Without a surface the size is 320 x 240, so callers do not compute with the zeros of the empty
  // struct.
  return SUCCEEDED(manager_->GetRenderSurface(&surface)) ? surface.width : 320;
}

uint32_t CQBAvsShowEngine::RenderHeight() {
  QBAVS1_RenderSurface surface{};
  return SUCCEEDED(manager_->GetRenderSurface(&surface)) ? surface.height : 240;
}

int32_t CQBAvsShowEngine::DirectorMode() { return manager_->DirectorMode(); }

IQBSyncResource* CQBAvsShowEngine::SourceSynchroniser() { return manager_->SourceSynchroniser(); }

// The kept slots are the manager's key mask of the layer; no copy is held here.
uint32_t CQBAvsShowEngine::KeptSlotMask(int32_t layer) { return manager_->KeyMask(layer); }

void CQBAvsShowEngine::SetKeptSlotMask(int32_t layer, uint32_t mask) { manager_->SetKeyMask(layer, mask); }

int32_t CQBAvsShowEngine::RegisterContent(CQBContent* content) { return manager_->RegisterContent(content); }

CQBContent* CQBAvsShowEngine::GetSlotContent(int32_t index) { return manager_->GetSlotContent(index); }

void CQBAvsShowEngine::SetObjectFrame(int32_t layer, int32_t slot, bool on) {
  manager_->SetObjectFrame(layer, slot, on);
}

HRESULT CQBAvsShowEngine::AddRunningEffect(CQBEffect* effect) { return manager_->AddRunningEffect(effect); }

HRESULT CQBAvsShowEngine::RestartEffect(CQBEffect* effect) { return manager_->RestartEffect(effect); }

void CQBAvsShowEngine::LockFrame() { manager_->LockFrame(); }

void CQBAvsShowEngine::UnlockFrame() { manager_->UnlockFrame(); }
