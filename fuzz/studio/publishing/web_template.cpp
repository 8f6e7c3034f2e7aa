// Random bytes as a web page template: read in every byte order, tokenized
// and expanded against settings with markers; "include" of any name opens the
// same bytes again, so self-inclusion and marker blocks are exercised.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/publishing/WebTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IQBPropertySet* settings = [] {
    RegisterAllStatics();
    IQBPropertySet* set = nullptr;
    CreatePropertySet(&set);
    psetf(set, "WebTitle1%S TargetFullname%S Caption%i WebVolume%i", u"A & B <1>", u"/tmp/Talk.flv", 1, 75);
    for (uint32_t i = 0; i < 5; ++i) {
      IQBPropertySet* marker = nullptr;
      CreatePropertySet(&marker);
      psetf(marker, "TimeMarkerInt%i Time%L TimeMarkerName%S", static_cast<int32_t>(i & 1), int64_t{10000000} * i,
            u"Marker");
      set->SetProp(QBATOM_PROPERTYSET, i, AtomFromName("SyncMedia"), &marker, sizeof(marker));
      marker->Release();
    }
    return set;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CWebTemplates templates;
  templates.SetSettings(settings);
  templates.openTemplate = [bytes](const std::u16string&, std::string* out) {
    out->assign(bytes);
    return true;
  };
  templates.SetNumber(u"marker-count", 2);
  templates.SetVariable(u"startup-url", u"content.htm", kWebText);
  std::string page;
  WebPageState state;
  state.layout = data && size ? data[0] % 5 : 0;
  state.out = &page;
  templates.ExpandTemplate(state, bytes);
  // The page never holds an empty line.
  if (page.find("\n\n") != std::string::npos || page.find("\r\r") != std::string::npos) __builtin_trap();
  return 0;
}
