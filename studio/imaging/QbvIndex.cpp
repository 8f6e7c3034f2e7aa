/*
 * Keeps a movie's frame index as a chain of equally long chunks, each linked to the next by a
 * stream offset. A lookup walks from the first chunk, loading later ones on first use and, if
 * asked, appending one at the aligned end of the stream. Chunks are stored little-endian and are
 * loaded and saved whole. All transfers share the stream's single position, so each load or save
 * seeks first. A chunk needs Create or Load before its entries are used.
 */
#include "studio/imaging/QbvIndex.h"

#include <cstring>
#include <new>

#include "studio/imaging/ImageResults.h"

HRESULT QbvSeek(IStream* stream, uint64_t position) {
  LARGE_INTEGER move;
  move.QuadPart = static_cast<LONGLONG>(position);
  return stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

HRESULT QbvRead(IStream* stream, void* buffer, uint32_t count) {
  ULONG got = 0;
  HRESULT hr = stream->Read(buffer, count, &got);
  if (FAILED(hr)) return hr;
  // A stream may report success for fewer bytes than asked, as at its end, so the count is checked
  // too.
  return got == count ? S_OK : QBIMG_E_RANGE;
}

HRESULT QbvWrite(IStream* stream, const void* buffer, uint32_t count) {
  ULONG put = 0;
  HRESULT hr = stream->Write(buffer, count, &put);
  if (FAILED(hr)) return hr;
  return put == count ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT QbvStreamEnd(IStream* stream, uint64_t* end) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULARGE_INTEGER position;
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, &position);
  if (FAILED(hr)) return hr;
  *end = position.QuadPart;
  return S_OK;
}

// An end at 5000 with an alignment of 4096 gives 8192. `alignment` must not be zero. On success
// the stream stands at the returned place, whether it had to grow or was aligned already.
HRESULT QbvAlignEnd(IStream* stream, uint32_t alignment, uint64_t bytes, uint64_t* aligned) {
  uint64_t end = 0;
  if (HRESULT hr = QbvStreamEnd(stream, &end); FAILED(hr)) return hr;
  const uint64_t a = (end + alignment - 1) / alignment * alignment;
  if (a + bytes > kQbvOffsetLimit) return QBIMG_E_RANGE;
  if (a > end) {
    ULARGE_INTEGER size;
    size.QuadPart = a;
    if (HRESULT hr = stream->SetSize(size); FAILED(hr)) return hr;
    if (HRESULT hr = QbvSeek(stream, a); FAILED(hr)) return hr;
  }
  *aligned = a;
  return S_OK;
}

QBVIndexChunk::QBVIndexChunk(uint32_t entries, IStream* stream, uint32_t alignment, QBVIndexChunk* previous,
                             uint64_t offset)
    : m_count(entries), m_previous(previous), m_stream(stream), m_alignment(alignment), m_offset(offset) {
  // Each chunk holds its own reference to the stream, given back in its destructor, so the chain
  // can outlive the caller's reference.
  m_stream->AddRef();
}

QBVIndexChunk::~QBVIndexChunk() {
  // The chain is deleted iteratively: a long one must not recurse deeply.
  std::unique_ptr<QBVIndexChunk> next = std::move(m_next);
  while (next) next = std::move(next->m_next);
  m_stream->Release();
}

HRESULT QBVIndexChunk::Create() {
  try {
    m_entries.assign(m_count, QbvEntry{0, 0, 0});
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  return S_OK;
}

// Bytes() is 4 for the link plus 12 an entry, so a chunk of 1000 entries reads 12004 bytes. Its
// length is not stored in the chunk: m_count must be the value the movie was written with.
HRESULT QBVIndexChunk::Load() {
  if (HRESULT hr = Create(); FAILED(hr)) return hr;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(Bytes()));
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  if (HRESULT hr = QbvSeek(m_stream, m_offset); FAILED(hr)) return hr;
  if (HRESULT hr = QbvRead(m_stream, bytes.data(), static_cast<uint32_t>(bytes.size())); FAILED(hr)) return hr;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  m_nextOffset = u32(0);
  // A later chunk lies behind this one: a chain that points back is refused.
  if (m_nextOffset && m_nextOffset < m_offset + Bytes()) return QBIMG_E_RANGE;
  for (uint32_t i = 0; i < m_count; ++i) {
    const size_t at = 4 + size_t{12} * i;
    m_entries[i] = {u32(at), u32(at + 4), u32(at + 8)};
  }
  return S_OK;
}

HRESULT QBVIndexChunk::Save() {
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(Bytes()));
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  auto put = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put(0, m_nextOffset);
  for (uint32_t i = 0; i < m_count; ++i) {
    const size_t at = 4 + size_t{12} * i;
    put(at, m_entries[i].offset);
    put(at + 4, m_entries[i].size);
    put(at + 8, m_entries[i].reserved);
  }
  if (HRESULT hr = QbvSeek(m_stream, m_offset); FAILED(hr)) return hr;
  return QbvWrite(m_stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

HRESULT QBVIndexChunk::LoadNext() {
  auto next = std::unique_ptr<QBVIndexChunk>(
      new (std::nothrow) QBVIndexChunk(m_count, m_stream, m_alignment, this, m_nextOffset));
  if (!next) return QBIMG_E_OUTOFMEMORY;
  if (HRESULT hr = next->Load(); FAILED(hr)) return hr;
  // Linked only after a successful load; after a failure m_nextOffset is still set and a later
  // lookup tries again.
  m_next = std::move(next);
  return S_OK;
}

// The new chunk is written before the link to it, so a failure in between leaves the stored chain
// ending where it did.
HRESULT QBVIndexChunk::AppendNext() {
  uint64_t at = 0;
  if (HRESULT hr = QbvAlignEnd(m_stream, m_alignment, Bytes(), &at); FAILED(hr)) return hr;
  auto next = std::unique_ptr<QBVIndexChunk>(new (std::nothrow) QBVIndexChunk(m_count, m_stream, m_alignment, this, at));
  if (!next) return QBIMG_E_OUTOFMEMORY;
  if (HRESULT hr = next->Create(); FAILED(hr)) return hr;
  if (HRESULT hr = next->Save(); FAILED(hr)) return hr;
  // Fits 32 bits, because QbvAlignEnd refuses a place that ends beyond the 4 GiB limit.
  m_nextOffset = static_cast<uint32_t>(at);
  if (HRESULT hr = Save(); FAILED(hr)) {
    m_nextOffset = 0;  // the reserved offset is taken back
    return hr;
  }
  m_next = std::move(next);
  return S_OK;
}

// With 1000 entries a chunk, n = 2500 passes two chunks and ends at entry 500 of the third.
// Growing adds at most one chunk: from the last one a remaining index of 1500 appends, 2000 is out
// of range. The returned pointer leads into the chunk's own entries, and `owner` is the chunk to
// save after changing them.
HRESULT QBVIndexChunk::GetEntry(uint32_t n, bool grow, QbvEntry** entry, QBVIndexChunk** owner) {
  QBVIndexChunk* chunk = this;
  uint64_t index = n;
  while (index >= chunk->m_count) {
    if (!chunk->m_next) {
      if (chunk->m_nextOffset) {
        if (HRESULT hr = chunk->LoadNext(); FAILED(hr)) return hr;
      } else if (grow && index < uint64_t{2} * chunk->m_count) {
        if (HRESULT hr = chunk->AppendNext(); FAILED(hr)) return hr;
      } else {
        return QBIMG_E_RANGE;
      }
    }
    index -= chunk->m_count;
    chunk = chunk->m_next.get();
  }
  *entry = &chunk->m_entries[static_cast<size_t>(index)];
  if (owner) *owner = chunk;
  return S_OK;
}

// Gives 12 little-endian bytes an entry without the links between chunks. Chunks not yet loaded
// are read on the way, so this may move the stream.
HRESULT QBVIndexChunk::CollectAll(std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (QBVIndexChunk* chunk = this; chunk; chunk = chunk->m_next.get()) {
    if (!chunk->m_next && chunk->m_nextOffset) {
      if (HRESULT hr = chunk->LoadNext(); FAILED(hr)) return hr;
    }
    for (const QbvEntry& e : chunk->m_entries) {
      const uint32_t v[3] = {e.offset, e.size, e.reserved};
      for (uint32_t x : v)
        for (int k = 0; k < 4; ++k) bytes->push_back(static_cast<uint8_t>(x >> (8 * k)));
    }
  }
  return S_OK;
}
