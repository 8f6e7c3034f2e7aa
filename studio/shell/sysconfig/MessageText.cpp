/*
 * Copies a message text one character at a time and puts the next argument in for each "%s";
 * inserted texts are not scanned again.
 */
#include "studio/shell/sysconfig/MessageText.h"

#include <vector>

namespace sysconfig {

std::u16string FormatMessageText(const std::u16string& format, std::initializer_list<std::u16string> texts,
                                 size_t limit) {
  std::vector<std::u16string> args(texts);
  size_t next = 0;
  std::u16string out;
  // One inserted text may overshoot limit here; the resize after the loop cuts it.
  for (size_t i = 0; i < format.size() && out.size() < limit; ++i) {
    if (format[i] == u'%' && i + 1 < format.size()) {
      if (format[i + 1] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      if (format[i + 1] == u's' && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace sysconfig
