// QBQueueIO: file requests performed in order on one thread of its own
// ("take file I/O", above normal priority). A ring of 256 request slots;
// every finished, failed or cancelled request is reported to the
// notifications registered for its file. Created with one reference,
// Initialize starts the thread; the last Release ends it after the request
// under way.
#pragma once

#include "platform/win32/Types.h"
#include "studio/engine/EngineIds.h"

struct QBAVS1_QueueIO_Request {
  int32_t operation;  // non-zero write, 0 read
  HANDLE file;        // used at its current position
  int32_t length;
  void* buffer;
  int32_t state;      // QBQueueIOState
  int32_t reserved;
};

enum QBQueueIOState : int32_t { kQueueIOQueued, kQueueIOUnderWay, kQueueIODone, kQueueIOFailed, kQueueIOCancelled };

constexpr uint32_t kQueueIOSlots = 256;

struct QBAVS1_QueueIO_Notification {
  // On the queue thread (or the caller of a cancelling Flush).
  virtual void OnComplete(const QBAVS1_QueueIO_Request& request) = 0;

 protected:
  ~QBAVS1_QueueIO_Notification() = default;
};

struct IQBAVS1_QueueIO : IUnknown {
  // 0 when the thread runs (also when it ran already); E_FAIL when it cannot be made.
  virtual HRESULT Initialize() = 0;
  // Copies the request; E_FAIL when 256 are queued.
  virtual HRESULT Enqueue(const QBAVS1_QueueIO_Request& request) = 0;
  // cancel: the file's queued requests become cancelled and are reported;
  // otherwise waits until none of the file's requests is queued or under way.
  virtual HRESULT Flush(HANDLE file, BOOL cancel) = 0;
  // Registers for the file's requests; holds a reference to the queue until Detach.
  virtual HRESULT Attach(QBAVS1_QueueIO_Notification* notification, HANDLE file) = 0;
  virtual HRESULT Detach(QBAVS1_QueueIO_Notification* notification) = 0;

 protected:
  ~IQBAVS1_QueueIO() = default;
};

enum IQBAVS1_QueueIOOperation : int32_t {
  kQioQueryInterface, kQioAddRef, kQioRelease, kQioInitialize, kQioEnqueue, kQioFlush, kQioAttach, kQioDetach,
};

IQBAVS1_QueueIO* NewQueueIO();
