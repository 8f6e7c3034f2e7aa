// Media samples and the memory allocator that hands them out.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/Unknown.h"

class CMemAllocator;

// A buffer from an allocator with its times and properties. When its last
// reference goes, it returns to its allocator.
class CMediaSample final : public IMediaSample2 {
 public:
  CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
  ~CMediaSample();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return m_size; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return (m_flags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override { return (m_flags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override { return m_actual; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT IsDiscontinuity() override { return (m_flags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT GetProperties(DWORD size, BYTE* properties) override;
  HRESULT SetProperties(DWORD size, const BYTE* properties) override;

  // Clears times, flags, type and length for the next use.
  void ResetForReuse();
  BYTE* Buffer() const { return m_buffer; }

 private:
  CMemAllocator* m_allocator;
  BYTE* m_buffer;
  LONG m_size;
  LONG m_actual = 0;
  DWORD m_flags = 0;
  DWORD m_typeFlags = 0;
  DWORD m_streamId = AM_STREAM_MEDIA;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = 0;
  LONGLONG m_mediaStart = 0;
  LONGLONG m_mediaStop = 0;
  bool m_mediaTimeValid = false;
  AM_MEDIA_TYPE* m_type = nullptr;
  std::atomic<ULONG> m_refs{0};
};

// Fixed-size buffers with the count, size, alignment and prefix asked for.
// GetBuffer blocks until a buffer is free or the allocator is decommitted.
class CMemAllocator final : public CUnknown, public IMemAllocator {
 public:
  CMemAllocator();
  ~CMemAllocator() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  // Buffers handed out and not yet returned.
  LONG Outstanding();

 private:
  void FreeBuffersLocked();

  std::recursive_mutex m_lock;
  std::condition_variable_any m_freed;
  ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
  bool m_propsSet = false;
  bool m_committed = false;
  std::vector<CMediaSample*> m_all;
  std::vector<CMediaSample*> m_free;
  std::vector<BYTE*> m_blocks;
};
