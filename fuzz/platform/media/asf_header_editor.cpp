// The ASF header editor on any bytes: a header that parses must build a
// header that parses to the same attributes, markers and script commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/media/AsfHeaderEditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AsfHeaderEditor editor;
  if (editor.Parse(data, size) != 0) return 0;
  editor.AddMarker(u"m", 12345678);
  editor.AddScript(u"URL", u"x", 1000000);
  const std::vector<uint8_t> header = editor.BuildHeader();
  AsfHeaderEditor again;
  if (again.Parse(header.data(), header.size()) != 0) std::abort();
  if (again.Markers().size() != editor.Markers().size() || again.Scripts().size() != editor.Scripts().size())
    std::abort();
  for (const char16_t* name : {u"Title", u"Author", u"Copyright", u"Description", u"Rating"}) {
    std::u16string a, b;
    editor.GetAttribute(name, &a);
    again.GetAttribute(name, &b);
    if (a != b) std::abort();
  }
  return 0;
}
