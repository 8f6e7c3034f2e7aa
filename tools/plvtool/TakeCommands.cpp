// plvtool take: what a take set holds (info).
#include <cstdio>
#include <string>

#include "platform/com/Guid.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/TakeFiles.h"
#include "tools/plvtool/Command.h"

namespace {

std::string GuidText(REFGUID g) {
  char text[40] = {};
  GuidToString(g, text);
  return text;
}

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// Prints one stream: its file, subtype and index, then one line per take.
void PrintStream(const std::u16string& base, IQBPropertySet* descriptor, uint32_t i) {
  std::u16string id;
  if (!ReadTakeStreamId(descriptor, i, &id)) {
    std::printf("stream %u (no readable StreamID)\n", i);
    return;
  }
  TakeFileBytes file;
  AM_MEDIA_TYPE type{};
  std::vector<uint8_t> format;
  int64_t dataStart = 0;
  std::string subtype = "unreadable";
  if (SUCCEEDED(file.Open(base + u"." + id)) && SUCCEEDED(ReadTakeStreamHeader(file, &type, &format, &dataStart)))
    subtype = GuidText(type.subtype);
  IQBPropertySet* index = nullptr;
  int32_t kind = 0;
  uint32_t length = sizeof(index);
  if (FAILED(descriptor->GetProp(&kind, i, AtomFromName("StreamProperty"), &index, &length)) || !index) {
    std::printf("stream %u %s subtype %s (no index set)\n", i, Narrow(id).c_str(), subtype.c_str());
    return;
  }
  TakeStreamIndex idx;
  ReadTakeStreamIndex(index, &idx);
  std::printf("stream %u %s subtype %s TakeCount %u DroppedFrames %u MaxDataBlockSize %u\n", i, Narrow(id).c_str(),
              subtype.c_str(), idx.takeCount, idx.droppedFrames, idx.maxDataBlockSize);
  for (uint32_t t = 0; t < idx.takeCount; ++t) {
    const TakeRecord& r = idx.takes[t];
    std::printf("take %u number %d start %lld %lld offset %lld %lld blocks %zu\n", t, r.number,
                static_cast<long long>(r.firstStart), static_cast<long long>(r.lastStart),
                static_cast<long long>(r.firstOffset), static_cast<long long>(r.lastOffset),
                idx.seekPoints[t].size());
  }
  index->Release();
}

int TakeInfo(const plvtool::Args& args) {
  if (args.size() != 1) return plvtool::Fail("take info: BASE");
  const std::u16string base = Utf8ToUtf16(args[0]);
  IQBPropertySet* descriptor = nullptr;
  HRESULT hr = OpenTakeSource(base.c_str(), &descriptor);
  if (FAILED(hr)) return plvtool::Fail("take info: cannot open " + args[0] + ".source: " + plvtool::Hex(hr));
  const uint32_t streams = TakeStreamCount(descriptor);
  uint32_t live = 0, length = 4;
  int32_t kind = 0;
  descriptor->GetProp(&kind, 0, AtomFromName("trustAudiotime"), &live, &length);
  std::printf("streams %u trustAudiotime %u\n", streams, live);
  for (uint32_t i = 0; i < streams; ++i) PrintStream(base, descriptor, i);
  uint32_t slots = 0;
  length = 4;
  if (FAILED(descriptor->GetProp(nullptr, 0, AtomFromName("StartTime"), &slots, &length))) slots = 0;
  for (uint32_t t = 0; t < slots; ++t) {
    int64_t start = 0;
    length = 8;
    if (FAILED(descriptor->GetProp(&kind, t, AtomFromName("StartTime"), &start, &length)) || length != 8) continue;
    std::printf("StartTime %u %lld\n", t, static_cast<long long>(start));
  }
  descriptor->Release();
  return 0;
}

}  // namespace

PLV_COMMAND("take info", "BASE", TakeInfo);
