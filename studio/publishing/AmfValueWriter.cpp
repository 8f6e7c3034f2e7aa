/*
 * Appends AMF values to a buffer, using the caller's position as a check that the chain of calls
 * is unbroken. Each writer asks At whether that position is still the end of a buffer without
 * failure, writes, and lets After turn the new end into the return value. Since At rejects -1, one
 * failed step makes the calls chained after it fail too.
 */
#include "studio/publishing/AmfValueWriter.h"

#include <cstring>
#include <limits>

using plv::flv::AmfBuffer;

namespace {

constexpr uint8_t kObjectMarker = 0x03;

// The buffer's end when `position` is it and nothing failed before.
bool At(const AmfBuffer* buffer, int32_t position) {
  return buffer && !buffer->failure() && position >= 0 && buffer->position() == position;
}

// The new end, or -1 when the buffer refused the value (its failure stays,
// so a payload with a refused value is never sent) or it passes 32 bits.
int32_t After(const AmfBuffer* buffer) {
  if (buffer->failure() || buffer->position() > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(buffer->position());
}

}  // namespace

int32_t AmfWriteU32(uint32_t value, AmfBuffer* buffer, int32_t position) {
  if (!At(buffer, position)) return -1;
  buffer->WriteU32(value);
  return After(buffer);
}

int32_t AmfWriteDouble(uint32_t low, uint32_t high, AmfBuffer* buffer, int32_t position) {
  if (!At(buffer, position)) return -1;
  buffer->WriteU64(low, high);
  return After(buffer);
}

int32_t AmfWriteLength(const void* bytes, uint32_t length, AmfBuffer* buffer, int32_t position) {
  if (!At(buffer, position) || (length && !bytes)) return -1;
  // Summed in 64 bits so that a huge length cannot wrap; 4 is the larger of the two prefix sizes.
  if (uint64_t(position) + 4 + length > uint64_t(std::numeric_limits<int32_t>::max())) return -1;
  if (length < 65536) {
    buffer->WriteU16(static_cast<uint16_t>(length));
  } else {
    buffer->WriteU32(length);
  }
  buffer->WriteBytes(bytes, length);
  return After(buffer);
}

int32_t AmfWriteString(std::string_view text, AmfBuffer* buffer, int32_t position) {
  if (!At(buffer, position) || text.size() > std::numeric_limits<uint32_t>::max()) return -1;
  buffer->WriteU8(text.size() >= 65536 ? plv::flv::kAmfLongString : plv::flv::kAmfString);
  // The marker moved the end by one, hence position + 1; if it was refused, At fails there.
  // "connect" written at 0 takes 1 + 2 + 7 bytes and returns 10.
  return AmfWriteLength(text.data(), static_cast<uint32_t>(text.size()), buffer, position + 1);
}

int32_t AmfWriteNumber(int32_t value, AmfBuffer* buffer, int32_t position) {
  if (!At(buffer, position)) return -1;
  const double d = value;
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof(bits));
  buffer->WriteU8(plv::flv::kAmfNumber);
  // The double's bits travel as two halves: for 1 they are 0x3FF0000000000000, so low is 0 and
  // high is 0x3FF00000.
  return AmfWriteDouble(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), buffer, position + 1);
}

int32_t AmfWriteObjectStart(AmfBuffer* buffer, int32_t position) {
  if (!At(buffer, position)) return -1;
  // Writes the marker alone; the caller adds the names and values and closes with
  // AmfWriteObjectEnd.
  buffer->WriteU8(kObjectMarker);
  return After(buffer);
}

int32_t AmfWriteObjectEnd(AmfBuffer* buffer, int32_t position) {
  if (!At(buffer, position)) return -1;
  buffer->WriteObjectEnd();
  return After(buffer);
}
