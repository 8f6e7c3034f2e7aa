// The presentation object model the teleprompter's import reads, over our
// own .pptx reader (the zip package through libzip, its parts through
// platform/xml): the slides in presentation.xml's order, each slide's
// transition (speed, entry-effect code by our element table, sound name)
// and the text of its shapes that have a text body.
// Decks are outside data: entry count, sizes and inflation are bounded,
// relationship targets stay inside the package, a damaged slide is marked
// unreadable and the others still read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/xml/XmlDocument.h"

namespace plvoffice {

// The object model's entry-effect code when a slide has no transition to read.
constexpr int32_t kNoEntryEffect = -123456;

struct SlideTransition {
  bool present = false;       // the slide has a transition element
  int32_t speed = 0;          // 1 slow, 2 medium, 3 fast
  int32_t entryEffect = 0;    // the object model's EntryEffect code
  std::u16string soundName;   // the transition sound's name, empty for none
};

struct SlideShape {
  bool hasTextFrame = false;
  std::u16string text;  // paragraphs joined by CR, line breaks as VT
};

struct Slide {
  bool readable = false;
  SlideTransition transition;
  std::vector<SlideShape> shapes;
};

struct Presentation {
  std::vector<Slide> slides;
};

struct PackageLimits {
  size_t maxEntries = 10000;
  uint64_t maxPartBytes = 32u << 20;
  uint64_t maxTotalBytes = 256u << 20;
  uint64_t maxRatio = 200;  // inflated size per compressed byte
};

// Reads a .pptx file. S_OK with every slide (an unreadable one marked so),
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the file cannot be read,
// E_FAIL when it is not a presentation package.
HRESULT ReadPptx(const std::string& path, Presentation* out, const PackageLimits& limits = {});
HRESULT ReadPptxBytes(const void* bytes, size_t size, Presentation* out, const PackageLimits& limits = {});

// Reads a legacy .ppt: LibreOffice (when installed) converts it to .pptx
// in a temporary folder of its own (with its own profile, under a time
// limit; the folder is removed), which is then read. E_FAIL when LibreOffice
// is missing, fails or runs out of time.
HRESULT ReadPptViaLibreOffice(const std::string& path, Presentation* out, int timeoutSeconds = 120);
// Each slide's picture: LibreOffice's PDF of the deck, its pages
// rasterised by pdftoppm, each kept as a new PNG file in the temporary
// folder ("<deck> slide N.png"); an entry is empty for a page that is missing.
// False (no pictures) without LibreOffice or when a step fails.
bool RenderSlidePictures(const std::string& path, int32_t count, std::vector<std::string>* pictures,
                         int timeoutSeconds = 120);
// Whether LibreOffice's soffice is on the search path.
bool HaveLibreOffice();

// The entry-effect code of a transition element's effect child (null: a
// transition without an effect, which is the object model's "none", 0).
int32_t EntryEffectOfElement(const XmlDocument::Element* effect);

// A relationship target resolved against the folder of its source part
// ("ppt/slides/slide1.xml" + "../media/a.wav" -> "ppt/media/a.wav"); empty
// when it leaves the package or is not a part name.
std::string ResolvePartName(const std::string& sourcePart, const std::u16string& target);

}  // namespace plvoffice
