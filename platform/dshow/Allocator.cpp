/*
 * Hands out reference-counted media samples from a fixed pool of aligned memory blocks and takes
 * them back when their last reference goes. Sizes are set first, Commit builds the pool, GetBuffer
 * lends a sample, and the sample's final Release returns it through ReleaseBuffer. Decommit stops
 * lending at once, but the memory stays until the last lent sample is back. Pool state is guarded
 * by one mutex, and threads waiting for a sample sleep on a condition that returns and Decommit
 * signal. A sample's own fields are not locked, so they belong to whoever holds it.
 */
#include "platform/dshow/Allocator.h"

#include <cstdlib>
#include <cstring>

#include "platform/dshow/MediaType.h"

namespace {
// The largest single buffer an allocator hands out.
constexpr LONGLONG kMaxBufferBytes = 1LL << 30;
}  // namespace

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : m_allocator(allocator), m_buffer(buffer), m_size(size) {}

CMediaSample::~CMediaSample() { DeleteMediaType(m_type); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2)
    return GetInterface(static_cast<IMediaSample2*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return ++m_refs; }

ULONG CMediaSample::Release() {
  // The new count is kept in a local because ReleaseBuffer may delete this sample, when the
  // allocator is decommitted and this was the last one out. No member may be touched after that
  // call.
  const ULONG left = --m_refs;
  if (left == 0) m_allocator->ReleaseBuffer(this);
  return left;
}

// GetBuffer calls this before lending, so times, flags and a media type left by the previous
// holder don't leak into the next use. The data length starts as the whole buffer, not zero.
void CMediaSample::ResetForReuse() {
  m_actual = m_size;
  m_flags = 0;
  m_typeFlags = 0;
  m_streamId = AM_STREAM_MEDIA;
  m_start = m_stop = 0;
  m_mediaStart = m_mediaStop = 0;
  m_mediaTimeValid = false;
  DeleteMediaType(m_type);
  m_type = nullptr;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_buffer;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (!(m_flags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_start;
  if (m_flags & AM_SAMPLE_STOPVALID) {
    *stop = m_stop;
    return S_OK;
  }
  *stop = m_start + 1;
  // Without a stop time the caller still gets a usable range one unit long: a start of 1000 gives
  // a stop of 1001, and the success code tells the two cases apart.
  return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // A null start clears both times, whatever stop holds. A start alone is valid and drops any
  // earlier stop.
  if (!start) {
    m_flags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  m_start = *start;
  m_flags |= AM_SAMPLE_TIMEVALID;
  if (stop) {
    m_stop = *stop;
    m_flags |= AM_SAMPLE_STOPVALID;
  } else {
    m_flags &= ~AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  m_flags = sync ? (m_flags | AM_SAMPLE_SPLICEPOINT) : (m_flags & ~AM_SAMPLE_SPLICEPOINT);
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  m_flags = preroll ? (m_flags | AM_SAMPLE_PREROLL) : (m_flags & ~AM_SAMPLE_PREROLL);
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  m_flags = discontinuity ? (m_flags | AM_SAMPLE_DATADISCONTINUITY) : (m_flags & ~AM_SAMPLE_DATADISCONTINUITY);
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
  m_actual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  *mt = nullptr;
  // The flag alone is not enough, since a failed copy in SetMediaType can leave no stored type
  // behind it. On success the caller owns the copy and must free it.
  if (!(m_flags & AM_SAMPLE_TYPECHANGED) || !m_type) return S_FALSE;
  *mt = CreateMediaType(m_type);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
  DeleteMediaType(m_type);
  m_type = nullptr;
  if (!mt) {
    m_flags &= ~AM_SAMPLE_TYPECHANGED;
    return S_OK;
  }
  m_type = CreateMediaType(mt);
  if (!m_type) return E_OUTOFMEMORY;
  m_flags |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  if (!m_mediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = m_mediaStart;
  *stop = m_mediaStop;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start) {
    m_mediaTimeValid = false;
    return S_OK;
  }
  // Unlike SetTime, media times come only as a pair.
  if (!stop) return E_POINTER;
  m_mediaStart = *start;
  m_mediaStop = *stop;
  m_mediaTimeValid = true;
  return S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD size, BYTE* properties) {
  if (!properties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES p{};
  p.cbData = sizeof(p);
  p.dwTypeSpecificFlags = m_typeFlags;
  p.dwSampleFlags = m_flags;
  p.lActual = m_actual;
  p.tStart = m_start;
  p.tStop = m_stop;
  p.dwStreamId = m_streamId;
  // This is the sample's own pointer, not a copy as in GetMediaType: the caller must not free it,
  // and it dies when the type is replaced or the sample is reused.
  p.pMediaType = (m_flags & AM_SAMPLE_TYPECHANGED) ? m_type : nullptr;
  p.pbBuffer = m_buffer;
  p.cbBuffer = m_size;
  // A short buffer gets just the leading fields, while cbData still reports the full structure
  // size.
  std::memcpy(properties, &p, size < sizeof(p) ? size : sizeof(p));
  return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES p{};
  std::memcpy(&p, properties, size < sizeof(p) ? size : sizeof(p));
  // Fields beyond `size` keep their values.
  if (size >= offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags) + sizeof(DWORD)) m_typeFlags = p.dwTypeSpecificFlags;
  if (size >= offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD)) {
    const DWORD typeChanged = m_flags & AM_SAMPLE_TYPECHANGED;
    // The type-changed bit keeps its old value here because it has to agree with m_type;
    // SetMediaType below changes the two together.
    m_flags = (p.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | typeChanged;
  }
  if (size >= offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG)) {
    if (p.lActual < 0 || p.lActual > m_size) return VFW_E_BUFFER_OVERFLOW;
    m_actual = p.lActual;
  }
  if (size >= offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof(REFERENCE_TIME)) {
    m_start = p.tStart;
    m_stop = p.tStop;
  }
  if (size >= offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + sizeof(DWORD)) m_streamId = p.dwStreamId;
  if (size >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(void*)) {
    if (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
      HRESULT hr = SetMediaType(p.pMediaType);
      if (FAILED(hr)) return hr;
    } else {
      SetMediaType(nullptr);
    }
  }
  return S_OK;
}

// ------------------------------------------------------------ allocator --

CMemAllocator::CMemAllocator() = default;

CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_committed = false;
  FreeBuffersLocked();
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

LONG CMemAllocator::Outstanding() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return static_cast<LONG>(m_all.size() - m_free.size());
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_committed) return VFW_E_ALREADY_COMMITTED;
  // Samples can still be out after Decommit, and their buffers have the old size, so the
  // properties stay fixed until they return.
  if (m_all.size() != m_free.size()) return VFW_E_BUFFERS_OUTSTANDING;
  const LONG align = request->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8 and is
  // refused.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0) return E_INVALIDARG;
  // The cast makes the whole sum 64-bit, so large requests can't wrap past the limit.
  if (static_cast<LONGLONG>(request->cbBuffer) + request->cbPrefix + align > kMaxBufferBytes) return E_OUTOFMEMORY;
  if (request->cBuffers > 4096) return E_INVALIDARG;
  m_props = *request;
  m_propsSet = true;
  *actual = m_props;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  *props = m_props;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_committed) return S_OK;
  if (!m_propsSet) return VFW_E_SIZENOTSET;
  // The pool still exists if Commit follows a Decommit while samples were out; it is then used
  // again as it stands.
  if (m_all.empty()) {
    // The block starts aligned and the buffer after the prefix keeps the
    // alignment asked for; aligned_alloc wants a size in whole alignments.
    size_t align = static_cast<size_t>(m_props.cbAlign);
    if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
    // Rounds the prefix up to the requested alignment. With alignment 16, prefix 10 and buffer
    // 100, the prefix takes 16 bytes, and the total of 116 becomes 128 if the block alignment is
    // also 16.
    const size_t prefix = (static_cast<size_t>(m_props.cbPrefix) + static_cast<size_t>(m_props.cbAlign) - 1) /
                          static_cast<size_t>(m_props.cbAlign) * static_cast<size_t>(m_props.cbAlign);
    size_t bytes = prefix + static_cast<size_t>(m_props.cbBuffer);
    bytes = (bytes + align - 1) / align * align;
    try {
      for (LONG i = 0; i < m_props.cBuffers; ++i) {
        auto* block = static_cast<BYTE*>(std::aligned_alloc(align, bytes));
        if (!block) {
          FreeBuffersLocked();
          return E_OUTOFMEMORY;
        }
        m_blocks.push_back(block);
        // The prefix sits before the buffer; the buffer itself is aligned.
        auto* sample = new CMediaSample(this, block + prefix, m_props.cbBuffer);
        m_all.push_back(sample);
        m_free.push_back(sample);
      }
    } catch (const std::bad_alloc&) {
      FreeBuffersLocked();
      return E_OUTOFMEMORY;
    }
  }
  m_committed = true;
  return S_OK;
}

HRESULT CMemAllocator::Decommit() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_committed) return S_OK;
  m_committed = false;
  if (m_free.size() == m_all.size()) FreeBuffersLocked();
  // Wakes threads blocked in GetBuffer, which then see the cleared flag and return
  // VFW_E_NOT_COMMITTED.
  m_freed.notify_all();
  return S_OK;
}

// The caller holds the lock and no sample may be out, since its holder would be left with a
// dangling pointer.
void CMemAllocator::FreeBuffersLocked() {
  for (CMediaSample* s : m_all) delete s;
  for (BYTE* b : m_blocks) std::free(b);
  m_all.clear();
  m_free.clear();
  m_blocks.clear();
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* s = nullptr;
  {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    for (;;) {
      if (!m_committed) return VFW_E_NOT_COMMITTED;
      if (!m_free.empty()) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      // The wait gives up the lock so that ReleaseBuffer can get in. Both conditions are tested
      // again after waking, as another thread may have taken the sample.
      m_freed.wait(lock);
    }
    s = m_free.back();
    m_free.pop_back();
    s->ResetForReuse();
  }
  // Each sample out keeps the allocator alive.
  NonDelegatingAddRef();
  s->AddRef();
  if (start) s->SetTime(start, stop);
  *sample = s;
  return S_OK;
}

// Reached from the sample's Release at count zero. The sample must come from this allocator, as
// the cast is unchecked.
HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto* s = static_cast<CMediaSample*>(sample);
    m_free.push_back(s);
    if (!m_committed && m_free.size() == m_all.size()) FreeBuffersLocked();
    m_freed.notify_all();
  }
  // Drops the reference taken in GetBuffer. It may destroy the allocator, mutex included, so the
  // lock has to be released first.
  NonDelegatingRelease();
  return S_OK;
}
