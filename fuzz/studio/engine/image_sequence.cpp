// The image-sequence server from module data: any "header" values of any
// type, frames of any size and format, settings and run operations, every
// frame handed to a video source drawn in a scene.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/studio/engine/EngineFuzz.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/ImageIOMediaServer.h"
#include "tests/studio/engine/ScriptedImageModule.h"

namespace {

using scriptedimage::ScriptedManager;
using scriptedimage::VirtualClock;

// Scripts a module manager and a virtual clock from the input, builds a server on them and drives
// it with up to twelve operations. The server's frames go to the source of a scene that lives for
// the whole process, while manager, clock and server are new for each input. The input's first
// bytes fix the picture, the header and the settings before the stream is assigned; the operations
// then read what is left.
const uint32_t kFormats[] = {PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8, PixelFormat::R5G6B5,
                             PixelFormat::L8,       MakeFourCC('Y', 'U', 'Y', '2'), MakeFourCC('A', 'Y', '6', '4'),
                             0x12345678u};

// The file is created on the first call and its path reused by later inputs, so a run leaves one
// temporary file rather than one an input.
const std::u16string& FilePath() {
  static const std::u16string path = [] {
    char name[] = "/tmp/plv_image_sequence_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) __builtin_trap();
    if (write(fd, "frames", 6) != 6) __builtin_trap();
    close(fd);
    return Utf8ToUtf16(name);
  }();
  return path;
}

// One header value of the type the input picks.
void PutValue(IQBPropertySet* header, const char* name, FuzzReader& in) {
  const QBAtom atom = AtomFromName(name);
  switch (in.Get<uint8_t>() % 5) {
    case 0: {
      uint32_t v = in.Get<uint32_t>();
      header->SetProp(QBATOM_UINT32, 0, atom, &v, 4);
      break;
    }
    case 1: {
      int32_t v = in.Get<int32_t>();
      header->SetProp(QBATOM_INT32, 0, atom, &v, 4);
      break;
    }
    case 2: {
      float v = in.Get<float>();
      header->SetProp(QBATOM_FLOAT32, 0, atom, &v, 4);
      break;
    }
    case 3: {
      double v = in.Get<double>();
      header->SetProp(QBATOM_FLOAT64, 0, atom, &v, 8);
      break;
    }
    default: break;  // absent
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScene& scene = *new FuzzScene;
  FuzzReader in(data, size);
  ScriptedManager manager;
  VirtualClock clock;
  manager.script.width = in.Get<uint8_t>() % 80;
  manager.script.height = in.Get<uint8_t>() % 60;
  manager.script.format = kFormats[in.Get<uint8_t>() % (sizeof(kFormats) / sizeof(kFormats[0]))];
  manager.script.failFrame = in.Get<uint8_t>() % 8;
  // Kept apart from the main reader so that the header's cost is always 20 bytes. Two doubles with
  // their type bytes use 18, which leaves the third name its type byte and one byte of value.
  uint8_t header[20];
  for (uint8_t& b : header) b = in.Get<uint8_t>();
  // A new reader starts at the first header byte on each call, so repeated calls write the same
  // values. The array is captured by reference and must outlive the server.
  manager.script.writeHeader = [&header](IQBPropertySet* set) {
    IQBPropertySet* child = nullptr;
    if (CreatePropertySet(&child) < 0) return;
    FuzzReader values(header, sizeof(header));
    for (const char* name : {"frames", "rate", "aspect_ratio", "interlace"}) PutValue(child, name, values);
    set->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("header"), &child, sizeof(child));
    child->Release();
  };

  IQBAVS1_MediaServer* server = NewImageIOMediaServer(&manager);
  if (server->Initialize() < 0) __builtin_trap();
  IQBPropertySet* set = nullptr;
  server->GetPropertySet(&set);
  QBMediaServerSetting setting = DefaultImageServerSetting();
  // Other settings keep their defaults. The frame rate is any 32-bit value, zero and negative
  // included.
  setting.loop = in.Get<uint8_t>() & 1;
  setting.frameRate = in.Get<int32_t>();
  set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &setting, sizeof(setting));
  // Registered ahead of the assignment, so the scene's source is already listening when the stream
  // opens.
  server->AddVideoNotification(scene.source->GetVideoNotification(), 0);
  server->SetReferenceClock(&clock);
  if (server->AssignAVStream(FilePath().c_str(), FALSE) >= 0) {
    for (int i = 0; i < 12 && !in.Empty(); ++i) {
      const uint8_t op = in.Get<uint8_t>();
      // The step is signed, so the clock can jump backwards as well as forwards between
      // operations.
      clock.now += in.Get<int32_t>();
      switch (op % 6) {
        case 0: server->Run(); break;
        case 1: server->RunAt(in.Get<int64_t>()); break;
        case 2: server->Freeze(); break;
        case 3: server->Seek(in.Get<int64_t>()); break;
        case 4: server->Stop(); break;
        default: server->Update(); break;
      }
      // The top bit adds a drawn frame to the operation: 0x80 is 128, and 128 % 6 = 2, so it
      // freezes and then draws.
      if (op & 0x80) scene.Frame();
    }
  }
  // The scene's source outlives this server, so the link is undone before the server goes, and the
  // server goes before the manager and clock on the stack.
  server->RemoveVideoNotification(scene.source->GetVideoNotification());
  set->Release();
  server->Release();
  return 0;
}
