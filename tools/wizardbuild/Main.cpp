// wizardbuild BIN_FOLDER DEFINITION [BACKGROUNDS]: the show wizard's shipped
// files in BIN_FOLDER/Wizard: the definition document, the 900 x 640
// backdrop and the preview pictures it names (plain flat colours with a
// label), and the show templates its styles, topic shows and Quandrel show
// name. Each style gets its media in the program's Content folder (beside
// BIN_FOLDER): opening slates, lower thirds and closing slates as
// animated-title programs (a title page with two text fields and a short
// movie in their "Elements" folder), TV ("_tv") and plain forms; the
// background movies copied from BACKGROUNDS/<style>; a music folder of
// shortcuts to tones written here; the content-folder manifest listing them.
// A style's template holds one action of each type (1 to 6) over that media,
// its titles' lines labelled for the wizard's texts. Topic and Quandrel
// templates are new empty shows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/KnownFolders.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/core/FileSave.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/QbvMovie.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/Editor.h"
#include "studio/show/Effect.h"
#include "studio/show/EditorHost.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGStyleAttrs.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/ColorBox.h"
#include "titleengine/graphics/StartupTables.h"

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

// Saves the show as a template at its path.
bool SaveTemplate(CQBShow* show, const fs::path& path) {
  const std::u16string wide = Utf8ToUtf16(path.string());
  show->RecalculateTimes(0, -1);
  show->SetModified();
  if (FAILED(show->Save(&wide))) return false;
  // The save's lock file and the empty media folder are no part of a template.
  std::error_code ec;
  fs::remove(path.string() + ".lock", ec);
  const fs::path media = path.parent_path() / (path.stem().string() + "_files");
  if (fs::is_directory(media, ec) && fs::is_empty(media, ec)) fs::remove(media, ec);
  return true;
}

bool WriteShow(const fs::path& path) {
  HeadlessShowHost host;
  CQBShow show(&host);
  if (FAILED(show.Load(Utf8ToUtf16(path.string())))) return false;
  return SaveTemplate(&show, path);
}

// The styles' media: each kind of title in a TV and a plain form.
struct Style {
  const char* name;
  uint32_t colour;  // RGB of its titles' ground
  double tone;      // Hz of its theme
};
constexpr Style kStyles[] = {{"Studio", 0x2F5D8C, 440.0}, {"Sunrise", 0xD9822B, 523.25}};

// A title's two fields are named with the wizard's labels of its lines
// (strings 12919-12924), which a show's title contents keep as "CGLabel".
struct TitleKind {
  const char* folder;  // below Content/Graphics
  const char* stem;    // file names: <style>_<stem>[_tv]
  const char* fields[2];
  const char16_t* lines[2];
  bool band;           // a lower third: a band at the foot of a clear page
};
constexpr TitleKind kTitleKinds[] = {
    {"Opening Slates", "Open", {"Opening Line 1", "Opening Line 2"}, {u"My Show", u"Welcome"}, false},
    {"Lower Thirds", "Name", {"Your Name", "Your Title"}, {u"Your Name", u"Your Title"}, true},
    {"Closing Slates", "End", {"Closing Line 1", "Closing Line 2"}, {u"Thank You", u"For Watching"}, false},
};

// The title engine's start-up and shutdown around the pages written.
struct TitleEngine {
  TitleEngine() {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    TitlePictureIO::Install();
  }
  ~TitleEngine() {
    PageRenderCache()->Flush();
    FontCache()->Clear();
    GlyphCache()->Shutdown();
    Tables_Free();
  }
};

// A title page of two text fields (line 1 above line 2) in white over
// the style's colour: the whole page for a slate, a band for a lower third.
bool WriteTitlePage(const fs::path& path, int32_t width, int32_t height, const TitleKind& kind, uint32_t colour) {
  CGEditor editor(0, width, height, static_cast<double>(width) / height, 1.0, 1.0);
  editor.NewPage(width, height, static_cast<double>(width) / height, 1.0);
  editor.SetPageType(0);
  editor.documentFolder = path.parent_path().string();
  const double top[2] = {kind.band ? 730.0 : 330.0, kind.band ? 840.0 : 520.0};
  const double size[2] = {kind.band ? 70.0 : 100.0, kind.band ? 50.0 : 64.0};
  for (int line = 0; line < 2; ++line) {
    editor.AddLayer();
    editor.SetCurrentLayer(editor.LayerCount() - 1, 0, 0, 0);
    CGLayer* layer = editor.CurrentLayer();
    std::memset(layer->fieldIdName, 0, sizeof layer->fieldIdName);
    const std::string field = kind.fields[line];
    std::memcpy(layer->fieldIdName, field.data(), field.size());
    layer->margins[0] = top[line];
    layer->margins[1] = top[line] + size[line] * 1.6;
    layer->margins[2] = 100;
    layer->margins[3] = 1233;
    TitleStyle* text = editor.DefaultStyle(0);
    CGStyleAttrs& a = text->attrs;
    a.SizeCur[0] = a.SizeAssigned[0] = a.SizeCur[1] = a.SizeAssigned[1] = size[line];
    CGColorBoxRenderer::SetPoint(&a.surface[0].TextureColor, 0, 255, 255, 255, 0.0f);
    Style_LinkSurfaceChain(&a);
    editor.RegisterDefaultStyle(text, 0);
    for (const char16_t* c = kind.lines[line]; *c; ++c) editor.InsertCharAtCursor(static_cast<uint16_t>(*c));
  }
  // The ground goes in last, so the lines are drawn over it.
  editor.AddLayer();
  editor.SetCurrentLayer(editor.LayerCount() - 1, 0, 0, 0);
  CGSurfaceAttrs& face = editor.DefaultStyle(1)->attrs.surface[0];
  CGColorBoxRenderer::SetPoint(&face.TextureColor, 0, static_cast<uint8_t>(colour >> 16),
                               static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour), 0.0f);
  const double boxHeight = kind.band ? 300.0 : 1040.0, boxTop = kind.band ? 1010.0 : 1020.0, boxWidth = 2000.0;
  CGLayer* ground = editor.CurrentLayer();
  const int32_t priority = ground->PriorityForNewObject(boxWidth, boxHeight);
  editor.AddBoxObject(boxWidth, boxHeight, -20, boxTop, 0, priority, true);
  editor.Relayout();
  editor.RefreshLayerContentFlags();
  editor.Relayout();
  editor.SetCurrentView(0);
  editor.RenderPage(true);
  editor.ClearDirtyRegion();
  editor.SavePage(path.string().c_str());
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A short movie of the program's own format: a light bar sweeping across
// the style's colour, 12 frames of 160 x 120.
bool WriteMovie(const fs::path& path, uint32_t colour) {
  constexpr uint32_t kWidth = 160, kHeight = 120;
  constexpr int kFrames = 12;
  FileSaveTransaction save;
  const std::u16string out = Utf8ToUtf16(path.string());
  if (FAILED(save.Begin(out.c_str()))) return false;
  IQBPropertySet* header = nullptr;
  IQBPropertySet* options = nullptr;
  if (FAILED(CreatePropertySet(&header)) || FAILED(CreatePropertySet(&options))) {
    if (header) header->Release();
    return false;
  }
  const QbvAtoms& atoms = GetQbvAtoms();
  header->SetProp(QBATOM_GUID, 0, atoms.codecCompressor, &CLSID_QBCodec_JPEG_YUV, sizeof(GUID));
  header->SetProp(QBATOM_GUID, 0, atoms.codecDecompressor, &CLSID_QBCodec_JPEG_YUV, sizeof(GUID));
  options->SetProp(QBATOM_PROPERTYSET, 0, atoms.header, &header, sizeof(header));
  HRESULT hr = S_OK;
  {
    IQBImageIO* module = new CQBImageIO_QBV;
    hr = module->Attach(save.Stream(), options);
    for (int f = 0; SUCCEEDED(hr) && f < kFrames; ++f) {
      ImageBuffer frame;
      frame.width = kWidth;
      frame.height = kHeight;
      frame.format = PixelFormat::R8G8B8;
      frame.bytesPerPixel = 3;
      frame.stride[0] = static_cast<int32_t>(kWidth * 3);
      hr = frame.AllocatePixels();
      const uint32_t bar = static_cast<uint32_t>(f) * kWidth / kFrames;
      for (uint32_t y = 0; SUCCEEDED(hr) && y < kHeight; ++y) {
        uint8_t* row = frame.PictureRow(y);
        for (uint32_t x = 0; x < kWidth; ++x) {
          const bool light = x >= bar && x < bar + kWidth / 8;
          row[3 * x] = light ? 0xF0 : static_cast<uint8_t>(colour);
          row[3 * x + 1] = light ? 0xF0 : static_cast<uint8_t>(colour >> 8);
          row[3 * x + 2] = light ? 0xF0 : static_cast<uint8_t>(colour >> 16);
        }
      }
      if (SUCCEEDED(hr)) hr = module->Write(&frame, nullptr);
    }
    module->Release();  // writes the header back
  }
  header->Release();
  options->Release();
  if (SUCCEEDED(hr)) hr = save.Commit();
  if (FAILED(hr)) std::fprintf(stderr, "wizardbuild: movie %s: 0x%08X\n", path.string().c_str(), static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

// An animated-title program naming its page and movie in the Content folder.
bool WriteProgram(const fs::path& path, const std::u16string& title, const std::u16string& movie) {
  IQBPropertySet* program = nullptr;
  if (FAILED(CreatePropertySet(&program))) return false;
  psetf(program, "PGX_TITLE_PATH%S PGX_VIDEO_PATH%S FULLSCREEN%i", title.c_str(), movie.c_str(), 0);
  const std::u16string wide = Utf8ToUtf16(path.string());
  const bool ok = SUCCEEDED(SavePropertySetFile(wide.c_str(), program));
  program->Release();
  return ok;
}

// A mono 16-bit 22050 Hz tone of `seconds`, faded in and out.
bool WriteTone(const fs::path& path, double hz, double seconds) {
  constexpr uint32_t kRate = 22050;
  const uint32_t samples = static_cast<uint32_t>(seconds * kRate);
  std::string bytes;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    bytes.push_back(static_cast<char>(v));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  bytes += "RIFF";
  u32(36 + samples * 2);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  bytes += "data";
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double fade = std::min({1.0, t / 0.2, (seconds - t) / 0.2});
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(9000.0 * fade * std::sin(2 * M_PI * hz * t)))));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// The caption a file is listed under: "Studio_Open_tv.pgx" -> "Studio Open_TV.pgx".
std::string LocaleName(std::string name) {
  for (const char* marker : {"_tv.", "_ntsc."}) {
    const size_t at = name.find(marker);
    if (at != std::string::npos)
      name.replace(at, std::strlen(marker), marker[1] == 't' ? "_TV." : "_NTSC.");
  }
  std::replace(name.begin(), name.end(), '_', ' ');
  for (const char* marker : {" TV.", " NTSC."}) {
    const size_t at = name.find(marker);
    if (at != std::string::npos) name[at] = '_';
  }
  return name;
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// The manifest's folders and files, below the Content folder.
struct ManifestFolder {
  std::string name;
  std::vector<std::string> files;
  std::vector<ManifestFolder> folders;
  ManifestFolder& Folder(const std::string& child) {
    for (ManifestFolder& f : folders)
      if (f.name == child) return f;
    folders.push_back({child, {}, {}});
    return folders.back();
  }
  void Write(std::string* out, int depth) const {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    *out += indent + "<DIRECTORY NAME=\"" + XmlText(name) + "\" LOCALE=\"" + XmlText(name) + "\">\n";
    for (const ManifestFolder& f : folders) f.Write(out, depth + 1);
    for (const std::string& file : files)
      *out += indent + "  <FILE NAME=\"" + XmlText(file) + "\" LOCALE=\"" + XmlText(LocaleName(file)) + "\"/>\n";
    *out += indent + "</DIRECTORY>\n";
  }
};

bool WriteText(const fs::path& path, const std::string& text) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  return !ec;
}

// A style's files: titles, backgrounds, music and the manifest's entries;
// false with a message on the first failure.
bool WriteStyleMedia(const Style& style, const fs::path& bin, const fs::path& backgrounds, ManifestFolder* content) {
  const fs::path graphics = bin.parent_path() / "Content" / "Graphics";
  const std::string name = style.name;
  std::error_code ec;
  for (const TitleKind& kind : kTitleKinds) {
    const fs::path folder = graphics / kind.folder / name;
    fs::create_directories(folder / "Elements", ec);
    ManifestFolder& listed = content->Folder("Graphics").Folder(kind.folder).Folder(name);
    for (const bool tv : {true, false}) {
      const std::string stem = name + "_" + kind.stem + (tv ? "_tv" : "");
      const std::u16string elements =
          Utf8ToUtf16("\\Graphics\\" + std::string(kind.folder) + "\\" + name + "\\Elements\\" + stem);
      if (!WriteTitlePage(folder / "Elements" / (stem + ".pg"), tv ? 720 : 640, 480, kind, style.colour) ||
          !WriteMovie(folder / "Elements" / (stem + ".qbv"), style.colour) ||
          !WriteProgram(folder / (stem + ".pgx"), elements + u".pg", elements + u".qbv")) {
        std::fprintf(stderr, "wizardbuild: cannot write the title %s\n", stem.c_str());
        return false;
      }
      listed.files.push_back(stem + ".pgx");
    }
  }
  const fs::path movies = graphics / "Backgrounds" / name;
  fs::create_directories(movies, ec);
  ManifestFolder& listedMovies = content->Folder("Graphics").Folder("Backgrounds").Folder(name);
  for (const char* suffix : {"_ntsc", ""}) {
    const std::string file = name + "_Loop" + suffix + ".mpg";
    fs::copy_file(backgrounds / name / file, movies / file, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "wizardbuild: cannot copy the background %s\n", file.c_str());
      return false;
    }
    listedMovies.files.push_back(file);
  }
  // Music: the tone in the Content folder, a shortcut (a relative link) to it in the style's music folder.
  const fs::path audio = bin.parent_path() / "Content" / "Audio" / "Music";
  fs::create_directories(audio, ec);
  const std::string tone = name + "_Theme.wav";
  const fs::path music = bin / "Wizard" / "Custom Video" / ("Custom_" + name) / "Music";
  fs::create_directories(music, ec);
  const fs::path shortcut = music / (name + " Theme.lnk");
  fs::remove(shortcut, ec);
  if (!WriteTone(audio / tone, style.tone, 3.0) ||
      (fs::create_symlink(fs::path("../../../../../Content/Audio/Music") / tone, shortcut, ec), ec)) {
    std::fprintf(stderr, "wizardbuild: cannot write the music of %s\n", style.name);
    return false;
  }
  content->Folder("Audio").Folder("Music").files.push_back(tone);
  return true;
}

// The action of a file, its type and (for a title) its lines' labels.
struct TemplateAction {
  std::string file;  // below the Content folder, or the Bin folder with a leading "Bin/"
  int32_t actType;
  int firstLabel;    // index of the first of its two labels (strings 12919...), -1 none
};

// A style's template: one action of each type over its TV media, the
// titles' lines labelled so that the wizard's texts find them.
bool WriteStyleTemplate(const Style& style, const fs::path& bin, const fs::path& path) {
  static const char16_t* const kLabels[] = {u"Opening Line 1", u"Opening Line 2", u"Your Name",
                                            u"Your Title",     u"Closing Line 1", u"Closing Line 2"};
  static const char16_t* const kLines[] = {u"My Show", u"Welcome", u"Your Name", u"Your Title", u"Thank You",
                                           u"For Watching"};
  const std::string n = style.name;
  const TemplateAction actions[] = {
      {"Graphics/Opening Slates/" + n + "/" + n + "_Open_tv.pgx", 1, 0},
      {"Audio/Music/" + n + "_Theme.wav", 1, -1},
      {"Bin/Wizard/Images/" + n + ".png", 2, -1},
      {"Graphics/Backgrounds/" + n + "/" + n + "_Loop_ntsc.mpg", 5, -1},
      {"Graphics/Lower Thirds/" + n + "/" + n + "_Name_tv.pgx", 3, 2},
      {"Audio/Music/" + n + "_Theme.wav", 6, -1},
      {"Graphics/Closing Slates/" + n + "/" + n + "_End_tv.pgx", 4, 4},
  };
  const fs::path content = bin.parent_path() / "Content";
  HeadlessShowHost host(Utf8ToUtf16(bin.string()));
  host.SetContentFolder(Utf8ToUtf16(content.string()));
  CQBShow show(&host);
  const std::u16string wide = Utf8ToUtf16(path.string());
  if (FAILED(show.Load(wide))) return false;
  HeadlessEditorHost editorHost(&host, &show);
  editorHost.defaultEffect = u"\\Effects\\Cut.tfx";
  CQBEditor editor(&editorHost);
  float offset = 0;
  for (const TemplateAction& a : actions) {
    const bool inBin = a.file.rfind("Bin/", 0) == 0;
    const fs::path full = inBin ? bin / a.file.substr(4) : content / a.file;
    std::unique_ptr<CQBAction> action;
    if (FAILED(editor.CreateActionFromFile(Utf8ToUtf16(full.string()), offset, -1, &action)) || !action) {
      std::fprintf(stderr, "wizardbuild: cannot place %s\n", a.file.c_str());
      return false;
    }
    offset += 1;
    IQBPropertySet* set = action->GetPropertySet();
    if (set) psetf(set, "ActType%i", a.actType);
    CQBContent* main = action->MainContent();
    if (!main && action->Effect()) main = action->Effect()->FindContent(2, 0);
    if (main) {
      // Media of the Content folder is stored below it ("/Graphics/..."), as the wizard stores its choices.
      if (!inBin) {
        const std::u16string stored = Utf8ToUtf16("/" + a.file);
        main->SetPath(&stored, false);
      }
      if (a.firstLabel >= 0) {
        IQBPropertySet* own = main->GetPropertySet();
        for (int i = 0; own && i < 2; ++i)
          psetf(own, "CGLabel[*]%S CGText[*]%S", i, kLabels[a.firstLabel + i], i, kLines[a.firstLabel + i]);
        if (own) own->Release();
      }
    }
    show.Actions().Add(std::move(action));
  }
  return SaveTemplate(&show, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wizardbuild BIN_FOLDER DEFINITION BACKGROUNDS\n");
    return 2;
  }
  // The labels are drawn with the window layer's fonts: its application, offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InitUiApplication();
  RegisterAllStatics();
  RegisterImagingStatics();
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
  const fs::path bin = argv[1];
  ManifestFolder content{"Content", {}, {}};
  {
    TitleEngine titles;
    for (const Style& style : kStyles)
      if (!WriteStyleMedia(style, bin, argv[3], &content)) return 1;
  }
  std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONTENT NAME=\"Content\" LOCALE=\"Content\">\n";
  for (const ManifestFolder& f : content.folders) f.Write(&manifest, 1);
  manifest += "</CONTENT>\n";
  if (!WriteText(bin / "ContentFolders_en_US.xml", manifest)) {
    std::fprintf(stderr, "wizardbuild: cannot write the content manifest\n");
    return 1;
  }
  for (const Style& style : kStyles) {
    const std::string name = std::string("Style_") + style.name + ".tsh";
    fs::remove(wizard / "Shows" / name, ec);
    if (!WriteStyleTemplate(style, bin, wizard / "Shows" / name)) {
      std::fprintf(stderr, "wizardbuild: cannot write %s\n", name.c_str());
      return 1;
    }
  }
  for (const char* name : kShows) {
    if (std::string_view(name).rfind("Style_", 0) == 0) continue;
    if (!WriteShow(wizard / "Shows" / name)) {
      std::fprintf(stderr, "wizardbuild: cannot write %s\n", name);
      return 1;
    }
  }
  return 0;
}
