// The engine manager of a program without a window: a 720 x 480 device of
// the Direct3D stand-in with a scene of five effect layers, drawn on demand
// from the layer grid; the sound ring played by a render device on the
// simulated card (selected for the process when the road is made), its
// packets kept while a caller records them.
//
// Lifecycle: made by the headless host on first use, with the host's grid;
// the device and the sound road are made on first request and live until
// the engine is destroyed (after the contents that use them).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "studio/imaging/ImageBuffer.h"
#include "studio/show/ShowEngine.h"

struct IQBAVS1;
struct IQBAVS1_VideoFX;
struct IQBAVS1_VideoObject;
struct IQBAudioDevice;
struct IQBAudioBuffer;
struct IQBSystemClock;

class QBHeadlessEngine : public IQBShowEngine {
 public:
  static constexpr uint32_t kWidth = 720;
  static constexpr uint32_t kHeight = 480;

  explicit QBHeadlessEngine(QBLayerGrid* grid);
  ~QBHeadlessEngine() override;
  QBHeadlessEngine(const QBHeadlessEngine&) = delete;
  QBHeadlessEngine& operator=(const QBHeadlessEngine&) = delete;

  IQBGraphicDevice* GraphicDevice() override;
  IUnknown* ReferenceClock() override;
  HRESULT CreateAudioSource(IQBAVS1_AudioSource** out) override;
  uint32_t RenderWidth() override { return kWidth; }
  uint32_t RenderHeight() override { return kHeight; }
  int32_t DirectorMode() override { return mode_; }
  void SetDirectorMode(int32_t mode) { mode_ = mode; }
  QBLayerGrid* Grid() override { return grid_; }
  int32_t RegisterContent(CQBContent* content) override;
  uint32_t KeptSlotMask(int32_t layer) override {
    return layer >= 0 && layer < 5 ? keptSlots_[layer] : 0;
  }
  void SetKeptSlotMask(int32_t layer, uint32_t mask) override {
    if (layer >= 0 && layer < 5) keptSlots_[layer] = mask;
  }
  // Running effects: listed once each in the order they started; a restart
  // makes the effect's next progress apply in full; a finish takes it off.
  HRESULT AddRunningEffect(CQBEffect* effect) override;
  HRESULT RestartEffect(CQBEffect* effect) override;
  void RemoveRunningEffect(CQBEffect* effect);
  const std::vector<CQBEffect*>& RunningEffects() const { return running_; }

  // Draws the grid's video objects, layer 0 at the back, and reads the
  // frame back (R8G8B8, bottom-up, as the device gives it).
  HRESULT RenderFrame(ImageBuffer* frame);
  // Starts keeping the played packets (16-bit stereo at 48 kHz), cleared.
  void RecordSound(bool on);
  std::vector<int16_t> TakeSound();
  // Frames the render device has played since the sound road started.
  int64_t SoundPosition();

 private:
  class PacketListener;
  HRESULT MakeDevice();
  HRESULT MakeSoundRoad();
  void PlaceObjects();

  QBLayerGrid* grid_;
  int32_t mode_ = kDirectorIdle;
  std::mutex lock_;
  IQBGraphicDevice* device_ = nullptr;
  bool deviceTried_ = false;
  IQBAVS1* scene_ = nullptr;
  IQBAVS1_VideoFX* layers_[5] = {};
  std::vector<IQBAVS1_VideoObject*> placed_[5];
  uint32_t keptSlots_[5] = {};
  std::vector<CQBEffect*> running_;
  IUnknown* clock_ = nullptr;
  IQBSystemClock* systemClock_ = nullptr;
  IQBAudioDevice* audio_ = nullptr;
  IQBAudioBuffer* ring_ = nullptr;
  bool soundTried_ = false;
  PacketListener* listener_ = nullptr;
};
