// Arbitrary bytes as a ".qbv" movie. To keep inputs small the movie's empty
// gap is left out: bytes 0-1 give the length k of the part that starts the
// file (signature and header); the rest of the input lies from offset 32768
// on, where the index begins. The movie is attached, described with its
// index, and three frames are read with a read-ahead asked for.
#include <algorithm>
#include <mutex>
#include <vector>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/QbvMovie.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/imaging/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAllStatics();
    RegisterImagingStatics();
    SetImageSizeLimits(uint64_t{1} << 20, uint64_t{16} << 20);
  });
  if (size < 2) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(data[0] | data[1] << 8), std::min<size_t>(size - 2, 32768));
  std::vector<uint8_t> file(32768, 0);
  std::copy(data + 2, data + 2 + k, file.begin());
  file.insert(file.end(), data + 2 + k, data + size);
  imgtest::MemoryStream* stream = imgtest::MemoryStream::Create(std::move(file));
  IQBImageIO* module = nullptr;
  if (FAILED(QBCreateInstance(CLSID_QBImageIO_QBV, IID_IQBImageIO, reinterpret_cast<void**>(&module)))) __builtin_trap();
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  const QbvAtoms& atoms = GetQbvAtoms();
  if (SUCCEEDED(module->Attach(stream, set))) {
    const uint32_t want = 1;
    set->SetProp(QBATOM_UINT32, 0, atoms.wantIndex, &want, 4);
    ImageBuffer info;
    module->ReadInfo(&info, set);
    set->Clear();
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t next = i + 1;
      set->SetProp(QBATOM_INT32, 0, atoms.preload, &next, 4);
      ImageBuffer picture;
      module->Read(&picture, set);
    }
  }
  set->Release();
  module->Release();  // an existing movie is not written back: nothing in it changed
  stream->Release();
  return 0;
}
