// wizardbuild BIN_FOLDER DEFINITION: the show wizard's shipped files in
// BIN_FOLDER/Wizard: the definition document, the 900 x 640 backdrop and
// the preview pictures it names (plain flat colours with a label), and the
// show templates its styles, topic shows and Quandrel show name, each a new
// empty show.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  const char* name;  // below Wizard/Images
  uint32_t colour;   // RGB
  const char16_t* label;
};

constexpr Picture kPreviews[] = {
    {"Style.png", 0x3A6EA5, u"Style show"},     {"Topic.png", 0x4E9A52, u"Topic show"},
    {"Quandrel.png", 0x9A5A3A, u"Quandrel show"}, {"Blank.png", 0x808890, u"Blank show"},
    {"Quick.png", 0x6A4E9A, u"Quick setup"},     {"Studio.png", 0x2F5D8C, u"Studio"},
    {"Sunrise.png", 0xD9822B, u"Sunrise"},
};

constexpr const char* kShows[] = {"Style_Studio.tsh",       "Style_Sunrise.tsh",     "Topic_Sales_Pitch.tsh",
                                  "Topic_Video_Letter.tsh", "Topic_Book_Report.tsh", "Topic_How_To.tsh",
                                  "Quandrel_News_Desk.tsh"};

Gdiplus::Color Rgb(uint32_t rgb) {
  return Gdiplus::Color(255, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                        static_cast<uint8_t>(rgb));
}

bool SavePng(const Gdiplus::Bitmap& picture, const fs::path& path) {
  unsigned count = 0;
  const Gdiplus::ImageCodecInfo* encoders = nullptr;
  Gdiplus::GetImageEncoders(&count, &encoders);
  const CLSID* png = nullptr;
  for (unsigned i = 0; i < count; ++i)
    if (std::u16string(encoders[i].MimeType) == u"image/png") png = &encoders[i].Clsid;
  IStream* stream = nullptr;
  if (!png || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return false;
  bool ok = picture.Save(stream, png) == Gdiplus::Ok;
  STATSTG stat{};
  ok = ok && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
  std::string bytes(ok ? static_cast<size_t>(stat.cbSize.QuadPart) : 0, '\0');
  LARGE_INTEGER zero{};
  ULONG read = 0;
  ok = ok && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) &&
       SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) && read == bytes.size();
  stream->Release();
  if (!ok) return false;
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << bytes;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  return !ec;
}

void Label(Gdiplus::Bitmap* picture, const char16_t* text, int size, const Gdiplus::RectF& box) {
  Gdiplus::Graphics g(picture);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  Gdiplus::FontFamily family(u"Verdana");
  Gdiplus::Font font(&family, static_cast<float>(size), Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
  Gdiplus::StringFormat format;
  format.SetAlignment(Gdiplus::StringAlignmentCenter);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
  g.DrawString(text, -1, &font, box, &format, &white);
}

// The backdrop: a light page under a mid-blue heading band (the first
// page's white heading and the other pages' black prompts both read on it),
// the description and preview areas on a slightly darker ground.
bool WriteBackdrop(const fs::path& path) {
  Gdiplus::Bitmap backdrop(900, 640, Gdiplus::PixelFormat24bppRGB);
  Gdiplus::Graphics g(&backdrop);
  g.Clear(Rgb(0xE9EEF5));
  g.FillRectangle(Rgb(0x8AA4CC), Gdiplus::Rect{0, 0, 900, 110});
  g.FillRectangle(Rgb(0xC9A227), Gdiplus::Rect{0, 110, 900, 4});
  g.FillRectangle(Rgb(0xDCE3EE), Gdiplus::Rect{537, 100, 311, 163});
  g.FillRectangle(Rgb(0xDCE3EE), Gdiplus::Rect{517, 312, 340, 260});
  return SavePng(backdrop, path);
}

bool WritePreview(const Picture& p, const fs::path& path) {
  Gdiplus::Bitmap picture(320, 240, Gdiplus::PixelFormat24bppRGB);
  Gdiplus::Graphics(&picture).Clear(Rgb(p.colour));
  Label(&picture, p.label, 28, Gdiplus::RectF(0, 0, 320, 240));
  return SavePng(picture, path);
}

bool WriteShow(const fs::path& path) {
  HeadlessShowHost host;
  CQBShow show(&host);
  const std::u16string wide = Utf8ToUtf16(path.string());
  if (FAILED(show.Load(wide))) return false;
  show.RecalculateTimes(0, -1);
  show.SetModified();
  if (FAILED(show.Save(&wide))) return false;
  // The save's lock file and the empty media folder are no part of a template.
  std::error_code ec;
  fs::remove(path.string() + ".lock", ec);
  const fs::path media = path.parent_path() / (path.stem().string() + "_files");
  if (fs::is_directory(media, ec) && fs::is_empty(media, ec)) fs::remove(media, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wizardbuild BIN_FOLDER DEFINITION\n");
    return 2;
  }
  // The labels are drawn with the window layer's fonts: its application, offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InitUiApplication();
  RegisterAllStatics();
  RegisterShowPropertyNames();
  RegisterContentKinds();
  const fs::path wizard = fs::path(argv[1]) / "Wizard";
  std::error_code ec;
  fs::create_directories(wizard / "Images", ec);
  fs::create_directories(wizard / "Shows", ec);
  fs::copy_file(argv[2], wizard / "ShowWizard.xml", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "wizardbuild: cannot copy %s\n", argv[2]);
    return 1;
  }
  if (!WriteBackdrop(wizard / "Images/Backdrop.png")) {
    std::fprintf(stderr, "wizardbuild: cannot write the backdrop\n");
    return 1;
  }
  for (const Picture& p : kPreviews) {
    if (!WritePreview(p, wizard / "Images" / p.name)) {
      std::fprintf(stderr, "wizardbuild: cannot write %s\n", p.name);
      return 1;
    }
  }
  for (const char* name : kShows) {
    if (!WriteShow(wizard / "Shows" / name)) {
      std::fprintf(stderr, "wizardbuild: cannot write %s\n", name);
      return 1;
    }
  }
  return 0;
}
