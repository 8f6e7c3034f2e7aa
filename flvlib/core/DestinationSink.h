// DestinationSink: the writer core's byte sink over a host's Destination, so
// that every write goes through the destination's own operations.
#pragma once

#include "flvlib/core/api/FLVCore.h"
#include "platform/flv/ByteSink.h"

namespace FLVCore {

class DestinationSink final : public plv::flv::ByteSink {
 public:
  explicit DestinationSink(Destination& d) : d_(d) {}
  uint32_t Write8(uint8_t v) override { return d_.Write8(v); }
  uint32_t Write16(uint16_t v) override { return d_.Write16(v); }
  uint32_t Write24(uint32_t v) override { return d_.Write24(v); }
  uint32_t Write32(uint32_t v) override { return d_.Write32(v); }
  uint32_t WriteString(const char* text) override { return d_.WriteString(text); }
  uint32_t WriteBytes(uint32_t size, const void* data) override { return d_.WriteBytes(size, data); }
  bool CanSeek() override { return d_.CanSeek(); }
  uint32_t Seek(uint64_t position) override { return d_.Seek(position); }
  uint64_t GetPos() override { return d_.GetPos(); }

 private:
  Destination& d_;
};

// Maps a C library error number: EPERM, EACCES, EROFS 0xDEAD0010; ENOENT
// 0xDEAD0019; EBUSY 0xDEAD000F; ENOSPC 0xDEAD0013; 0 -> 0; else `fallback`.
uint32_t CodeFromErrno(int err, uint32_t fallback);

}  // namespace FLVCore
