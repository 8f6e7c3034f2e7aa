// Random script vectors (TEXTLINE and TIMEOFFSET of any lengths, types and
// contents) through the caption builder and the file encoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/publishing/SamiCaptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterAllStatics(), true);
  (void)registered;
  IQBPropertySet* settings = nullptr;
  IQBPropertySet* timing = nullptr;
  if (CreatePropertySet(&settings) || CreatePropertySet(&timing)) return 0;
  const QBAtom text = AtomFromName("TEXTLINE"), time = AtomFromName("TIMEOFFSET");
  // Records: kind byte, index byte, length byte, bytes.
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t kind = data[at], index = data[at + 1], length = data[at + 2];
    at += 3;
    const size_t n = std::min<size_t>(length, size - at);
    const uint8_t* p = data + at;
    at += n;
    if (kind % 3 == 0) {
      // An odd length is rounded down to whole UTF-16 units, 5 bytes to 4, and no terminator is
      // added.
      timing->SetProp(QBATOM_WCSTRING, index % 64, text, p, static_cast<uint32_t>(n & ~size_t{1}));
    } else if (kind % 3 == 1 && n >= 4) {
      float seconds = 0;
      std::memcpy(&seconds, p, 4);
      timing->SetProp(QBATOM_FLOAT32, index % 64, time, &seconds, 4);
    } else {
      // Raw data goes under either name: kind 5 gives TEXTLINE, kind 2 TIMEOFFSET. Float records
      // with fewer than 4 bytes land here too.
      timing->SetProp(QBATOM_DATA, index % 64, kind & 4 ? text : time, p, static_cast<uint32_t>(n));
    }
  }
  settings->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("TPSCRIPTOFFSET"), &timing, sizeof(timing));
  psetf(settings, "Title%S Copyright%S TargetFilename%S", u"T & <C>", u"(c)", u"/tmp/Talk.flv");
  std::u16string caption;
  if (BuildCaptionText(settings, &caption) >= 0) {
    const std::string file = EncodeCaptionFile(caption);
    // Even an empty caption must encode to at least one byte.
    if (file.empty()) __builtin_trap();
  }
  timing->Release();
  settings->Release();
  return 0;
}
