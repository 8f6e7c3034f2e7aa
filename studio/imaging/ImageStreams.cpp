/*
 * Turns IStream calls into all-or-error operations: a read or write that moves fewer bytes than
 * asked becomes a failure code, where the raw call may report success. ImageByteReader adds a
 * block buffer that is refilled only once it is used up.
 */
#include "studio/imaging/ImageStreams.h"

#include <algorithm>
#include <cstring>

#include "studio/imaging/ImageResults.h"

HRESULT ImageStreamRead(IStream* stream, void* buffer, uint32_t count) {
  if (count == 0) return S_OK;
  ULONG got = 0;
  HRESULT hr = stream->Read(buffer, count, &got);
  if (FAILED(hr)) return hr;
  return got == count ? S_OK : QBIMG_E_RANGE;
}

HRESULT ImageStreamWrite(IStream* stream, const void* buffer, uint32_t count) {
  if (count == 0) return S_OK;
  ULONG written = 0;
  HRESULT hr = stream->Write(buffer, count, &written);
  if (FAILED(hr)) return hr;
  return written == count ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ImageStreamSeek(IStream* stream, int64_t offset, DWORD origin, uint64_t* position) {
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER now;
  now.QuadPart = 0;
  HRESULT hr = stream->Seek(move, origin, &now);
  if (SUCCEEDED(hr) && position) *position = now.QuadPart;
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ImageByteReader::Take(uint8_t* out, uint32_t n) {
  while (n > 0) {
    if (m_pos == m_end) {
      ULONG got = 0;
      HRESULT hr = m_stream->Read(m_block, sizeof(m_block), &got);
      if (FAILED(hr)) return hr;
      if (got == 0) return QBIMG_E_RANGE;
      m_pos = 0;
      m_end = got;
    }
    // A request may span blocks: with 2 bytes left and 6 wanted, 2 are copied, the block is
    // refilled, then 4 follow.
    uint32_t k = std::min(n, m_end - m_pos);
    std::memcpy(out, m_block + m_pos, k);
    m_pos += k;
    out += k;
    n -= k;
  }
  return S_OK;
}
