// The chained frame index of a ".qbv" movie: chunks of INDEX_LENGTH entries
// (data offset, data size, reserved size; 12 bytes each) behind a 4-byte
// offset of the next chunk. The first chunk lives at 32768; later ones are
// appended at the aligned end of the stream. A chunk owns the chunks after it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/Stream.h"

constexpr uint64_t kQbvFirstChunkOffset = 32768;
constexpr uint64_t kQbvOffsetLimit = uint64_t{1} << 32;  // offsets are 32 bits wide

struct QbvEntry {
  uint32_t offset;    // 0: not stored
  uint32_t size;      // bytes of compressed data
  uint32_t reserved;  // bytes the slot may hold
  bool Stored() const { return offset && size && reserved; }
};

// Stream steps with the module's results: a short transfer is 0xC671000A.
HRESULT QbvSeek(IStream* stream, uint64_t position);
HRESULT QbvRead(IStream* stream, void* buffer, uint32_t count);
HRESULT QbvWrite(IStream* stream, const void* buffer, uint32_t count);
// The stream's end, and the end moved up to a multiple of `alignment` for
// `bytes` to follow; a place whose end 32-bit offsets cannot reach is
// 0xC671000A before the stream changes.
HRESULT QbvStreamEnd(IStream* stream, uint64_t* end);
HRESULT QbvAlignEnd(IStream* stream, uint32_t alignment, uint64_t bytes, uint64_t* aligned);

class QBVIndexChunk {
 public:
  // The first chunk (offset 32768) or one behind `previous`. The stream is held.
  QBVIndexChunk(uint32_t entries, IStream* stream, uint32_t alignment, QBVIndexChunk* previous, uint64_t offset);
  ~QBVIndexChunk();
  QBVIndexChunk(const QBVIndexChunk&) = delete;
  QBVIndexChunk& operator=(const QBVIndexChunk&) = delete;

  // Zeroed entries; 0xC6710005 when they cannot be allocated.
  HRESULT Create();
  HRESULT Load();
  HRESULT Save();

  // Entry n of the movie, this chunk being the first: loads the chunks on the
  // way; with `grow` appends a chunk when n lies in the one after the last.
  HRESULT GetEntry(uint32_t n, bool grow, QbvEntry** entry, QBVIndexChunk** owner);
  // Every entry of every chunk, chunk after chunk.
  HRESULT CollectAll(std::vector<uint8_t>* bytes);

  uint64_t Offset() const { return m_offset; }
  uint64_t Bytes() const { return 4 + uint64_t{12} * m_count; }

 private:
  HRESULT LoadNext();
  HRESULT AppendNext();

  uint32_t m_count;
  QBVIndexChunk* m_previous;
  std::unique_ptr<QBVIndexChunk> m_next;
  uint32_t m_nextOffset = 0;
  std::vector<QbvEntry> m_entries;
  IStream* m_stream;
  uint32_t m_alignment;
  uint64_t m_offset;
};
