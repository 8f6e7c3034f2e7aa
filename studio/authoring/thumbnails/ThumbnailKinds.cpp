#include "studio/authoring/thumbnails/ThumbnailKinds.h"

#include "platform/win32/Files.h"

namespace {

const char16_t* const kKeys[kThumbnailKindCount] = {
    u"default.def",  u"default.dir",  u"default.dir2", u"default.vid",  u"default.still",
    u"default.wav",  u"default.cam",  u"default1.cam", u"default2.cam", u"default3.cam",
    u"default4.cam", u"default5.cam", u"default6.cam", u"default7.cam", u"default8.cam",
    u"default.tsh",  u"default.reqired", u"default.notrequired", u"default.notallowed", u"default.html",
    u"default.noContent", u"default.contentNotAllowed", u"default.csk", u"default.ccs", u"default.shw",
    u"default.qbp",
};

struct KindList {
  const char16_t* list;
  int32_t kind;
};
const KindList kLists[] = {
    {u".qbft;", 1},
    {u".jpg; .jpeg; .png; .bmp; .psd; .gif; .tga;", 4},
    {u".mpg; .mpeg; .m1v; .mpe; .avi; .asf; .wm; .wmv; .ivf; .dps; .dva; .mov; .qt; .qtl; .mxf; .m2t;", 3},
    {u".wav; .mp3; .wma; .aif; .aiff; .aifc; .au; .mpa; .mp2; .snd;", 5},
    {u".camera;", 6},
    {u".tsh; .tks;", 15},
    {u".cks;", 22},
    {u".ccs;", 23},
    {u".shw;", 24},
    {u".qbp;", 25},
};

}  // namespace

const char16_t* ThumbnailKindKey(int32_t kind) {
  return kKeys[kind >= 0 && kind < kThumbnailKindCount ? kind : 0];
}

bool FilterInList(const std::u16string& filter, const char16_t* list) {
  if (filter.empty() || !list) return false;
  const std::u16string_view text(list);
  // Entries start the list or follow a blank, so ".mpeg;" never matches inside another.
  for (size_t at = text.find(filter); at != std::u16string_view::npos; at = text.find(filter, at + 1)) {
    if (at == 0 || text[at - 1] == u' ') return true;
  }
  return false;
}

int32_t ThumbnailKindOfFilter(const std::u16string& filter, DWORD attributes) {
  if (filter.empty()) return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  for (const KindList& entry : kLists) {
    if (FilterInList(filter, entry.list)) return entry.kind;
  }
  return 0;
}
