// The AMF0 values of the live streamer's remote calls and metadata: seven
// writers that append one value to a growable, bounds-checked AMF buffer.
// Each takes the position the value goes to (the buffer's end) and returns
// the position after it, so calls chain; a position that is not the
// buffer's end, or a value the buffer refused, gives -1 and writes nothing.
// Bytes are big-endian whatever the host's order.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/flv/AmfBuffer.h"

int32_t AmfWriteU32(uint32_t value, plv::flv::AmfBuffer* buffer, int32_t position);
// The double whose IEEE 754 bits are high:low.
int32_t AmfWriteDouble(uint32_t low, uint32_t high, plv::flv::AmfBuffer* buffer, int32_t position);
// A 16-bit length below 65,536, else a 32-bit one, then the bytes.
int32_t AmfWriteLength(const void* bytes, uint32_t length, plv::flv::AmfBuffer* buffer, int32_t position);
// Marker 2 (12 from 65,536 bytes on) and the length-prefixed bytes.
int32_t AmfWriteString(std::string_view text, plv::flv::AmfBuffer* buffer, int32_t position);
// Marker 0 and the integer as a double.
int32_t AmfWriteNumber(int32_t value, plv::flv::AmfBuffer* buffer, int32_t position);
int32_t AmfWriteObjectStart(plv::flv::AmfBuffer* buffer, int32_t position);
// The empty name and marker 9.
int32_t AmfWriteObjectEnd(plv::flv::AmfBuffer* buffer, int32_t position);
