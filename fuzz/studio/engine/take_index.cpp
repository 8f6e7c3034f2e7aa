// Arbitrary bytes as a take set's descriptor beside one fixed stream file (a
// header, two blocks): opening it (an old form is rebuilt and saved), then
// reading every stream's index set against its file, as the take player does.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/engine/TakeFiles.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

// Writes the input as the descriptor next to two identical stream files, opens it as a take, and
// follows each listed stream from its id to its index, its file and the blocks its seek points
// name. The stream files are made once per process and only the descriptor is replaced for each
// input. A stream whose id, index or file can't be read is passed over and the next one is tried.
void WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// The blocks start at 0 and 1000 and carry 8 bytes each, laid out right after the media type.
std::vector<uint8_t> StreamFile() {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  std::vector<uint8_t> out(kTakeMediaTypeBytes, 0);
  WriteTakeMediaType(mt, out.data());
  for (int b = 0; b < 2; ++b) {
    TakeBlockHeader h;
    h.start = 1000 * b;
    h.payloadLength = 8;
    uint8_t raw[kTakeBlockHeaderBytes];
    WriteTakeBlockHeader(h, raw);
    out.insert(out.end(), raw, raw + kTakeBlockHeaderBytes);
    out.insert(out.end(), 8, 0x11);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = [] {
    RegisterAllStatics();
    char dir[] = "/tmp/plv_fuzz_take_index_XXXXXX";
    const std::string folder = mkdtemp(dir) ? dir : "/tmp";
    const std::vector<uint8_t> stream = StreamFile();
    for (int i = 0; i < 2; ++i) WriteFile(folder + "/t.stream" + std::to_string(i), stream.data(), stream.size());
    return folder + "/t";
  }();
  // Written anew each time, because opening an old form saves its rebuilt descriptor.
  WriteFile(base + ".source", data, size);
  const std::u16string wide = Utf8ToUtf16(base);
  IQBPropertySet* descriptor = nullptr;
  if (FAILED(OpenTakeSource(wide.c_str(), &descriptor))) return 0;
  const uint32_t streams = TakeStreamCount(descriptor);
  // The count comes from the descriptor, so the cap of 64 bounds the work of one input.
  for (uint32_t i = 0; i < streams && i < 64; ++i) {
    std::u16string id;
    if (!ReadTakeStreamId(descriptor, i, &id)) continue;
    IQBPropertySet* index = TakeStreamIndexSet(descriptor, i);
    if (!index) continue;
    TakeFileBytes file;
    AM_MEDIA_TYPE mt{};
    std::vector<uint8_t> format;
    int64_t dataStart = 0;
    if (SUCCEEDED(file.Open(wide + u"." + id)) && SUCCEEDED(ReadTakeStreamHeader(file, &mt, &format, &dataStart))) {
      TakeStreamIndex idx;
      // The index is read against the file's data start and size, which is why the stream header
      // has to be read first.
      ReadTakeStreamIndex(index, &idx, dataStart, file.Size());
      for (const std::vector<TakeSeekPoint>& points : idx.seekPoints)
        for (const TakeSeekPoint& p : points) {
          TakeBlockHeader h;
          int64_t payload = 0, next = 0;
          ReadTakeBlock(file, p.offset, &h, &payload, &next);
        }
    }
    // Reached whether or not the file opened, so each index set obtained is released once.
    index->Release();
  }
  descriptor->Release();
  return 0;
}
