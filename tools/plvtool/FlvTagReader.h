// plvtool's FLV tag reader: the audio and video tags of an FLV file in
// memory, every length bounds-checked. Tags point into the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plvtool {

struct FlvInputTag {
  uint8_t type = 0;        // 8 audio, 9 video (script tags are skipped)
  uint32_t timestamp = 0;  // milliseconds, extension byte included
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

struct FlvInput {
  uint8_t flags = 0;
  std::vector<FlvInputTag> tags;
};

// False with a reason for bytes that are not a whole FLV file.
inline bool ReadFlvInput(const uint8_t* data, size_t size, FlvInput* out, std::string* error) {
  const auto u24 = [](const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; };
  const auto u32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  if (size < 9 || data[0] != 'F' || data[1] != 'L' || data[2] != 'V') {
    *error = "not an FLV file";
    return false;
  }
  const uint32_t headerSize = u32(data + 5);
  if (headerSize < 9 || headerSize > size) {
    *error = "bad FLV header size";
    return false;
  }
  out->flags = data[4];
  out->tags.clear();
  size_t pos = headerSize;
  // The first previous-tag size; a file may end right after the header.
  if (size - pos < 4) return true;
  pos += 4;
  while (pos < size) {
    if (size - pos < 11) {
      *error = "truncated tag header at byte " + std::to_string(pos);
      return false;
    }
    const uint8_t* h = data + pos;
    const uint8_t type = h[0] & 0x1F;
    const uint32_t dataSize = u24(h + 1);
    const uint32_t timestamp = u24(h + 4) | uint32_t(h[7]) << 24;
    pos += 11;
    if (dataSize > size - pos) {
      *error = "tag data past the end at byte " + std::to_string(pos);
      return false;
    }
    if (type == 8 || type == 9) out->tags.push_back({type, timestamp, data + pos, dataSize});
    pos += dataSize;
    if (size - pos < 4) {
      if (size == pos) break;  // the last previous-tag size may be missing
      *error = "truncated previous-tag size";
      return false;
    }
    pos += 4;
  }
  return true;
}

}  // namespace plvtool
