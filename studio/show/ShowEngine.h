// The engine manager as contents see it: the graphic device and reference
// clock their engine objects use, audio sources on its sound ring, the
// render surface, the director's mode, and the layer grid that places each
// content's video object in the picture.
//
// Lifecycle: owned by the host (IQBShowHost::Engine) and alive while any
// content of the host is; the objects it hands out are not referenced.
#pragma once

#include <cstdint>

#include "platform/com/Unknown.h"

class CQBContent;
class CQBEffect;
class QBLayerGrid;
struct IQBGraphicDevice;
struct IQBAVS1_AudioSource;
struct IQBSyncResource;

// Director modes.
enum QBDirectorMode : int32_t {
  kDirectorIdle = 1,
  kDirectorRehearse = 2,
  kDirectorRecord = 4,
  kDirectorReview = 8,
  kDirectorPublish = 16,
};

class IQBShowEngine {
 public:
  virtual ~IQBShowEngine() = default;
  // The device engine objects are initialised for; null when none could be made.
  virtual IQBGraphicDevice* GraphicDevice() = 0;
  // An object answering IReferenceClock for media servers, or null.
  virtual IUnknown* ReferenceClock() = 0;
  // A new audio source initialised on the sound ring (one reference).
  virtual HRESULT CreateAudioSource(IQBAVS1_AudioSource** out) = 0;
  virtual uint32_t RenderWidth() = 0;
  virtual uint32_t RenderHeight() = 0;
  virtual int32_t DirectorMode() { return kDirectorIdle; }
  bool Publishing() { return DirectorMode() == kDirectorPublish; }
  // The synchroniser with which media file contents register their servers
  // when the engine's frames wait for their sources (on a stepped clock);
  // null when frames do not wait.
  virtual IQBSyncResource* SourceSynchroniser() { return nullptr; }
  // Places of the contents whose video objects are drawn.
  virtual QBLayerGrid* Grid() = 0;
  // Registers a content whose sound plays without a place; its index in the
  // active list (1-based), or -1 when the list is full.
  virtual int32_t RegisterContent(CQBContent* content) = 0;
  // The registered content at an index of the active list, null outside it.
  virtual CQBContent* GetSlotContent(int32_t index);
  // Marks (layer, slot) as the frame source (or takes the mark off).
  virtual void SetObjectFrame(int32_t /*layer*/, int32_t /*slot*/, bool /*on*/) {}
  // A layer's kept-slot mask: bit n keeps slot n's object on the layer when
  // the layer's objects are reset for the next effect.
  virtual uint32_t KeptSlotMask(int32_t /*layer*/) { return 0; }
  virtual void SetKeptSlotMask(int32_t /*layer*/, uint32_t /*mask*/) {}

  // The engine's frame lock (recursive), when it has one: held while a
  // frame is made and while its tables change. A content takes it before
  // its own lock, never after.
  virtual void LockFrame() {}
  virtual void UnlockFrame() {}
  // Running effects: an effect's start adds it to the list and restarts it
  // (RestartEffect makes its next progress apply in full).
  virtual HRESULT AddRunningEffect(CQBEffect* /*effect*/) { return 0; }
  virtual HRESULT RestartEffect(CQBEffect* /*effect*/) { return 0; }
  // The place of the placed content that stands for input `id` (a camera
  // input or the input's content); false when none (ShowEngineGrid.cpp).
  virtual bool FindObjectById(int32_t id, int32_t* layer, int32_t* slot);
};
