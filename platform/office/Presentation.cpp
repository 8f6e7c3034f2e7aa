// The .pptx reader: package, relationships, presentation and slide parts.
#include "platform/office/Presentation.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/InputFile.h"
#include "platform/win32/WideChar.h"

namespace plvoffice {
namespace {

using Element = XmlDocument::Element;

// zip_discard closes the archive without writing anything back, which suits a read-only one.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Gives bounded access to the parts of a zip held in memory. Open must succeed before any read,
// and the limits it stores apply to each later Read.
class Package {
 public:
  bool Open(const void* bytes, size_t size, const PackageLimits& limits) {
    limits_ = limits;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 means libzip neither copies nor frees the bytes, so the caller's buffer must outlive
    // this Package.
    zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
    if (!source) return false;
    zip_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!zip_) {
      // A successful open takes over the source; after a failed one it is still ours to free.
      zip_source_free(source);
      return false;
    }
    const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
    return n >= 0 && static_cast<size_t>(n) <= limits_.maxEntries;
  }

  // The part's bytes; false when absent or over a bound.
  bool Read(const std::string& name, std::string* out) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Part names in an Office package are compared without regard to case.
    const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0 || zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) return false;
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) return false;
    // The remaining allowance is computed with min so that it cannot wrap below zero. With a total
    // limit of 100 and 90 already read, a part of 20 is refused.
    if (st.size > limits_.maxPartBytes || st.size > limits_.maxTotalBytes - std::min(total_, limits_.maxTotalBytes))
      return false;
    // Refuses a part that unpacks to far more than its packed size: 1,000,000 bytes from 5,000 is
    // a ratio of 200. Parts up to 4096 bytes are exempt, and max avoids a division by zero.
    if (st.size > 4096 && st.size / std::max<zip_uint64_t>(1, st.comp_size) > limits_.maxRatio) return false;
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) return false;
    out->assign(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = 0;
    while (static_cast<zip_uint64_t>(got) < st.size) {
      const zip_int64_t r = zip_fread(file.get(), out->data() + got, st.size - static_cast<zip_uint64_t>(got));
      // An end or error before the stated size makes the part unreadable, never a shortened one.
      if (r <= 0) return false;
      got += r;
    }
    // One byte more would mean the stated size lies.
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0) return false;
    total_ += st.size;
    return true;
  }

  // Success includes a non-null root, so callers may dereference Root() without a check.
  bool ReadXml(const std::string& name, XmlDocument* doc) {
    std::string bytes;
    return Read(name, &bytes) && doc->LoadBytes(bytes.data(), bytes.size()) == S_OK && doc->Root();
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  PackageLimits limits_;
  // Sum of the sizes of the parts read so far; a part read twice counts twice.
  uint64_t total_ = 0;
};

// Returns the first match as a pointer into the parent's children, so it is valid only while the
// document lives.
const Element* Child(const Element& e, const char* name) {
  for (const Element& c : e.children)
    if (c.name == name) return &c;
  return nullptr;
}

// For example, "ppt/slides/slide1.xml" gives "ppt/slides/_rels/slide1.xml.rels".
std::string RelsPartOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + name + ".rels";
}

// Relationship id -> target part name, internal targets only.
std::map<std::u16string, std::string> ReadRelationships(Package& package, const std::string& part) {
  // A missing or unreadable relationship part gives an empty map, not an error. If an id occurs
  // twice, the first usable entry stays.
  std::map<std::u16string, std::string> out;
  XmlDocument doc;
  if (!package.ReadXml(RelsPartOf(part), &doc)) return out;
  for (const Element& r : doc.Root()->children) {
    if (r.name != "Relationship") continue;
    const std::u16string* id = r.Attribute("Id");
    const std::u16string* target = r.Attribute("Target");
    const std::u16string* mode = r.Attribute("TargetMode");
    if (!id || !target || (mode && *mode == u"External")) continue;
    const std::string resolved = ResolvePartName(part, *target);
    if (!resolved.empty()) out.emplace(*id, resolved);
  }
  return out;
}

// A relationship id is an XML ID (an NCName), a slide id a number: of the
// two "id" attributes of sldId the relationship is the one not starting with a digit.
const std::u16string* RelationshipIdOf(const Element& e) {
  // With id="256" and r:id="rId2", this skips 256 and returns rId2.
  for (const auto& [name, value] : e.attributes)
    if (name == "id" && !value.empty() && !(value[0] >= u'0' && value[0] <= u'9')) return &value;
  return nullptr;
}

// A missing or unknown speed counts as fast.
int32_t Speed(const std::u16string* spd) {
  if (!spd || *spd == u"fast") return 3;
  if (*spd == u"med") return 2;
  if (*spd == u"slow") return 1;
  return 3;
}

// Looks for a direct child first, then in each wrapper's fallback, and takes a transition from a
// choice only when that fallback has none. The result points into the slide's document.
const Element* TransitionOf(const Element& slide) {
  if (const Element* t = Child(slide, "transition")) return t;
  // Newer writers wrap it: the fallback holds the plain form.
  for (const Element& c : slide.children) {
    if (c.name != "AlternateContent") continue;
    if (const Element* fallback = Child(c, "Fallback"))
      if (const Element* t = Child(*fallback, "transition")) return t;
    for (const Element& choice : c.children)
      if (const Element* t = Child(choice, "transition")) return t;
  }
  return nullptr;
}

// Collects text in document order, descending into runs and fields only. A line break becomes a
// vertical tab, which keeps it distinct from the CR that TextBodyText puts between paragraphs.
void AppendRunText(const Element& e, std::u16string* out) {
  for (const Element& c : e.children) {
    if (c.name == "t") out->append(c.WholeText(1u << 20));
    else if (c.name == "br") out->push_back(u'\v');
    else if (c.name == "r" || c.name == "fld") AppendRunText(c, out);
  }
}

// Paragraphs "A" and "B", break, "C" give "A\rB\vC". An empty paragraph still adds its separator.
std::u16string TextBodyText(const Element& body) {
  std::u16string text;
  bool first = true;
  for (const Element& p : body.children) {
    if (p.name != "p") continue;
    if (!first) text.push_back(u'\r');
    first = false;
    AppendRunText(p, &text);
    // Checked after a whole paragraph, so the text may pass this size by the last one; the rest is
    // dropped without an error.
    if (text.size() > (1u << 20)) break;
  }
  return text;
}

// Reads the transition and the top-level shapes of one slide part. It returns false before
// touching slide when the part cannot be read or is not a slide; missing inner elements are no
// error.
bool ReadSlide(Package& package, const std::string& part, Slide* slide) {
  XmlDocument doc;
  if (!package.ReadXml(part, &doc) || doc.Root()->name != "sld") return false;
  const Element& root = *doc.Root();
  if (const Element* t = TransitionOf(root)) {
    SlideTransition& tr = slide->transition;
    tr.present = true;
    tr.speed = Speed(t->Attribute("spd"));
    const Element* effect = nullptr;
    // The effect is the first child that is neither the sound action nor the extension list. With
    // none, effect stays null and the code becomes 0.
    for (const Element& c : t->children)
      if (c.name != "sndAc" && c.name != "extLst") {
        effect = &c;
        break;
      }
    tr.entryEffect = EntryEffectOfElement(effect);
    if (const Element* snd = Child(*t, "sndAc"))
      if (const Element* st = Child(*snd, "stSnd"))
        if (const Element* s = Child(*st, "snd"))
          if (const std::u16string* name = s->Attribute("name")) tr.soundName = name->substr(0, 260);
  }
  if (const Element* cSld = Child(root, "cSld"))
    if (const Element* tree = Child(*cSld, "spTree"))
      for (const Element& shape : tree->children) {
        // Other children of the tree, such as its own properties, are not shapes. A group counts
        // as one shape, and its members are not visited.
        if (shape.name != "sp" && shape.name != "grpSp" && shape.name != "pic" && shape.name != "graphicFrame" &&
            shape.name != "cxnSp")
          continue;
        SlideShape s;
        if (shape.name == "sp")
          if (const Element* body = Child(shape, "txBody")) {
            s.hasTextFrame = true;
            s.text = TextBodyText(*body);
          }
        slide->shapes.push_back(std::move(s));
      }
  slide->readable = true;
  return true;
}

// Goes from the package's root relationships to the main part, and from there through the slide
// list to each slide, in list order. A presentation without a slide list succeeds with no slides.
HRESULT ReadPackage(Package& package, Presentation* out) {
  std::string main;
  {
    XmlDocument doc;
    if (!package.ReadXml("_rels/.rels", &doc)) return E_FAIL;
    for (const Element& r : doc.Root()->children) {
      const std::u16string* type = r.Attribute("Type");
      const std::u16string* target = r.Attribute("Target");
      // Matching only the 15-character ending accepts the type under different schema prefixes.
      // The size test keeps the start position from wrapping; the last match wins.
      if (r.name == "Relationship" && type && target && type->size() >= 15 &&
          type->compare(type->size() - 15, 15, u"/officeDocument") == 0)
        main = ResolvePartName("", *target);
    }
  }
  if (main.empty()) return E_FAIL;
  XmlDocument presentation;
  if (!package.ReadXml(main, &presentation) || presentation.Root()->name != "presentation") return E_FAIL;
  const auto rels = ReadRelationships(package, main);
  if (const Element* list = Child(*presentation.Root(), "sldIdLst")) {
    for (const Element& id : list->children) {
      if (id.name != "sldId") continue;
      // Slides beyond 10,000 are left out and the call still succeeds.
      if (out->slides.size() >= 10000) break;
      Slide slide;
      const std::u16string* rid = RelationshipIdOf(id);
      auto it = rid ? rels.find(*rid) : rels.end();
      // A slide that cannot be found or read keeps its place as an empty entry, so later slides
      // keep their numbers.
      if (it == rels.end() || !ReadSlide(package, it->second, &slide)) slide = Slide{};
      out->slides.push_back(std::move(slide));
    }
  }
  return S_OK;
}

}  // namespace

// Turns a relationship target into a part name without a leading slash, or an empty string if it
// is refused. From "ppt/slides/slide1.xml", "../media/a.png" first stacks ppt and slides, then
// drops slides and gives "ppt/media/a.png".
std::string ResolvePartName(const std::string& sourcePart, const std::u16string& target16) {
  const std::string target = Utf16ToUtf8(target16);
  // A colon would mark a scheme or drive. A NUL would cut the name short where it is later passed
  // as a C string.
  if (target.empty() || target.find('\\') != std::string::npos || target.find(':') != std::string::npos ||
      target.find('\0') != std::string::npos)
    return {};
  std::vector<std::string> parts;
  // Segments of a path onto the stack; false when one climbs above the root.
  auto push = [&parts](const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = path.find('/', start);
      const std::string seg = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (seg == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.push_back(seg);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return true;
  };
  // A relative target starts in the source part's folder; one with a leading slash starts at the
  // package root with an empty stack.
  if (target[0] != '/') {
    const size_t slash = sourcePart.rfind('/');
    if (slash != std::string::npos && !push(sourcePart.substr(0, slash))) return {};
  }
  // A target such as "/" or "." names no part and leaves the stack empty.
  if (!push(target) || parts.empty()) return {};
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Maps a transition element and its attributes to a numeric effect code. A null element gives 0;
// an unknown name gives 1537, the same code as dissolve.
int32_t EntryEffectOfElement(const XmlDocument::Element* e) {
  if (!e) return 0;
  const std::string& n = e->name;
  const std::u16string* dirAttr = e->Attribute("dir");
  const std::u16string dir = dirAttr ? *dirAttr : u"";
  auto on = [&](const char* attribute) {
    const std::u16string* v = e->Attribute(attribute);
    return v && (*v == u"1" || *v == u"true");
  };
  // Returns first plus the position of dir in the list, so the order of the list must follow the
  // codes. For cover, "r" is at position 2 and gives 1283; a missing or unknown direction gives
  // defaultCode.
  auto pick = [&](std::initializer_list<const char16_t*> dirs, int32_t first, int32_t defaultCode) {
    int32_t code = first;
    for (const char16_t* d : dirs) {
      if (dir == d) return code;
      ++code;
    }
    return defaultCode;
  };
  if (n == "cut") return on("thruBlk") ? 258 : 257;
  if (n == "random") return 513;
  if (n == "blinds") return dir == u"vert" ? 770 : 769;
  if (n == "checker") return dir == u"vert" ? 1026 : 1025;
  if (n == "dissolve") return 1537;
  if (n == "fade") return 1793;
  if (n == "randomBar") return dir == u"vert" ? 2306 : 2305;
  if (n == "cover") return pick({u"l", u"u", u"r", u"d", u"lu", u"ru", u"ld", u"rd"}, 1281, 1281);
  if (n == "pull") return pick({u"l", u"u", u"r", u"d", u"lu", u"ru", u"ld", u"rd"}, 2049, 2049);
  if (n == "strips") return pick({u"lu", u"ru", u"ld", u"rd"}, 2561, 2561);
  if (n == "wipe") return pick({u"l", u"u", u"r", u"d"}, 2817, 2817);
  if (n == "zoom") return dir == u"in" ? 3345 : 3347;
  if (n == "split") {
    const std::u16string* orient = e->Attribute("orient");
    const bool vert = orient && *orient == u"vert";
    const bool in = dir == u"in";
    // Horizontal out is 3585, horizontal in 3586, vertical out 3587 and vertical in 3588; any
    // direction but "in" counts as out.
    return 3585 + (vert ? 2 : 0) + (in ? 1 : 0);
  }
  if (n == "circle") return 3845;
  if (n == "diamond") return 3846;
  if (n == "comb") return dir == u"vert" ? 3848 : 3847;
  if (n == "newsflash") return 3850;
  if (n == "plus") return 3851;
  // Here the default differs from the first code: without a direction the result is 3853, the same
  // as "l".
  if (n == "push") return pick({u"d", u"l", u"r", u"u"}, 3852, 3853);
  if (n == "wedge") return 3856;
  if (n == "wheel") {
    const std::u16string* spokes = e->Attribute("spokes");
    // A missing count means 4 and gives 3860; a count not listed below falls back to 1537.
    const std::u16string s = spokes ? *spokes : u"4";
    if (s == u"1") return 3857;
    if (s == u"2") return 3858;
    if (s == u"3") return 3859;
    if (s == u"4") return 3860;
    if (s == u"8") return 3861;
    return 1537;
  }
  return 1537;
}

HRESULT ReadPptxBytes(const void* bytes, size_t size, Presentation* out, const PackageLimits& limits) {
  *out = Presentation{};
  Package package;
  // The package borrows bytes, which therefore must stay valid until this call returns.
  if (!bytes || size == 0 || !package.Open(bytes, size, limits)) return E_FAIL;
  return ReadPackage(package, out);
}

HRESULT ReadPptx(const std::string& path, Presentation* out, const PackageLimits& limits) {
  std::vector<uint8_t> bytes;
  // The file may be at most maxTotalBytes and never above 1 GiB. Any failure of this read gives
  // the file-not-found code and leaves out as it was, whereas a broken package gives E_FAIL.
  if (!plv::win32::ReadInputFile(path, static_cast<size_t>(std::min<uint64_t>(limits.maxTotalBytes, 1ull << 30)),
                                 &bytes))
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return ReadPptxBytes(bytes.data(), bytes.size(), out, limits);
}

}  // namespace plvoffice
