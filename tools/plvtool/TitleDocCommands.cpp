// plvtool title doc|page|style: title documents written, read and exported.
//   title doc new OUT.pg W H [compose options and steps] [--edit-mode 0|1] [--export]
//   title doc read DOC [--items]        values per line as read, then the page as compose describes it,
//                                       version, embedded files, picon and export image
//   title doc write IN OUT [--edit-mode 0|1] [--export]
//   title doc dump DOC                  the document's bytes, unscrambled
//   title doc picon DOC OUT.png         the preview icon
//   title doc export-image DOC OUT      the embedded export image
//   title page DOC OUT [--format CODE]  the page exported: size W H format C alpha 0|1
//   title style write DOC OUT.ebt       the first text character's style as a style file
//   title style read FILE.ebt           the style and its picon size (no editor)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGDocIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/StartupTables.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitleComposeSteps.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// Runs the title document commands, each as one function from arguments to exit status. Handlers
// that need a page build an Engine, load or compose the page in a CGEditor, lay it out with
// LayoutComposed, and then print, save or export it. Handlers that need only part of the file,
// such as its preview icon, read the bytes with ReadAll and pass them to a CGDocIO without
// starting the engine. The two save options are taken out of the arguments first, so that what is
// left can be checked by position.
constexpr int64_t kMaxFileBytes = int64_t{1} << 30;

// Engine start-up and shutdown around one command.
struct Engine {
  Engine() {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    TitlePictureIO::Install();
  }
  // Runs after the editor is gone: each handler declares its Engine before the editor, and C++
  // destroys locals in reverse order. Keep that order, or the editor would be destroyed after its
  // caches and tables had been torn down.
  ~Engine() {
    PageRenderCache()->Flush();
    FontCache()->Clear();
    GlyphCache()->Shutdown();
    Tables_Free();
  }
};

bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
  struct stat st{};
  // The size is checked before anything is allocated. A file of exactly kMaxFileBytes is still
  // accepted, while a directory or device is refused because it is not a regular file.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->resize(static_cast<size_t>(st.st_size));
  const size_t n = std::fread(out->data(), 1, out->size(), f);
  std::fclose(f);
  // A short read is not an error; the vector shrinks to the bytes that arrived. An empty file
  // gives true and an empty vector.
  out->resize(n);
  return true;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that it runs even after a failed fwrite. Its result counts too, because
  // buffered data may reach the disk only on closing.
  return std::fclose(f) == 0 && ok;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "a/b.pg" gives "a" and "b.pg" gives ".". For "/b.pg" the slash is at 0, so one character is
  // kept and the result is "/" and not an empty string.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// --edit-mode and --export out of the arguments; false for a bad value.
bool SaveOptions(Args* args, int* editMode, int* exportOnSave) {
  *editMode = 0;
  *exportOnSave = 0;
  // Collected apart and assigned back only on success, so after a false return the caller's
  // arguments are unchanged, though the two flags may already be set.
  Args rest;
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string& a = (*args)[i];
    if (a == "--edit-mode") {
      // The value must be exactly "0" or "1"; a trailing --edit-mode with nothing after it is
      // refused as well.
      if (i + 1 >= args->size() || ((*args)[i + 1] != "0" && (*args)[i + 1] != "1")) return false;
      *editMode = (*args)[++i] == "1";
    } else if (a == "--export") {
      *exportOnSave = 1;
    } else {
      rest.push_back(a);
    }
  }
  *args = rest;
  return true;
}

// Goes through the ini parser as a one-line configuration text. The three callers do this before
// they construct their Engine.
void SetEditMode(int on) {
  const char* text = on ? "EDIT_MODE=32768\r\n" : "EDIT_MODE=0\r\n";
  Ini_ParseConfig(text, std::strlen(text));
}

int DocNew(const Args& given) {
  const char* usage = "usage: title doc new OUT.pg W H [compose steps] [--edit-mode 0|1] [--export]";
  Args args = given;
  int editMode = 0, exportOnSave = 0;
  if (!SaveOptions(&args, &editMode, &exportOnSave) || args.size() < 3) return Fail(usage);
  bool ok = false;
  // Index 0 is the output path, so the width and height start at 1. The returned firstStep tells
  // where the options end and the compose steps begin.
  ComposeOptions o = ParseComposeOptions(args, 1, &ok);
  if (!ok) return Fail(usage);
  SetEditMode(editMode);
  Engine engine;
  CGEditor editor(0, o.width, o.height, o.aspect, o.pixelAspect, 1.0);
  editor.NewPage(o.width, o.height, o.aspect, o.pixelAspect);
  editor.SetPageType(o.type);
  // Set before the steps run, so that they already see the folder the document will be saved in.
  editor.documentFolder = Folder(args[0]);
  // RunComposeSteps gives 0 on success, so only a failure enters the branch, and nothing has been
  // saved by then. It may also change o.items, which Describe uses below.
  if (const int status = RunComposeSteps(&editor, args, o.firstStep, &o.items)) return status;
  LayoutComposed(&editor);
  // Must be set before SavePage, which is given nothing but the path.
  editor.exportOnSave = exportOnSave;
  editor.SavePage(args[0].c_str());
  struct stat st{};
  if (stat(args[0].c_str(), &st) != 0) return Fail("cannot write " + args[0]);
  Describe(&editor, o.items);
  return 0;
}

// A 640 x 480 editor as the program opens it, with the document loaded and
// laid out; `loaded` false (and "cannot open" printed) when it could not be.
struct LoadedPage {
  explicit LoadedPage(const std::string& path) {
    loaded = editor.LoadPage(path.c_str()) != 0;
    if (!loaded) std::printf("cannot open\n");
  }
  // Members are initialised before the constructor body runs, so the editor is complete when
  // LoadPage is called, and the initial false of loaded is then overwritten with the result.
  CGEditor editor{0, 640, 480, 640.0 / 480.0, 1.0, 1.0};
  bool loaded = false;
};

int DocRead(const Args& args) {
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--items"))
    return Fail("usage: title doc read DOC [--items]");
  Engine engine;
  LoadedPage page(args[0]);
  if (!page.loaded) return 1;
  CGEditor& e = page.editor;
  // Printed before LayoutComposed, so these are the values as the load left them.
  for (const CGDocIO::ReadLine& l : e.lastRead) {
    std::printf("values %d %d %d %d", l.layer, l.list, l.paragraph, l.line);
    for (int i = 0; i < 13; ++i) {
      // Values 2, 8 and 11 are printed as whole numbers, the other ten with six decimals.
      if (i == 2 || i == 8 || i == 11) std::printf(" %d", static_cast<int32_t>(l.v[i]));
      else std::printf(" %s", F(l.v[i]).c_str());
    }
    std::printf("\n");
  }
  LayoutComposed(&e);
  // The check at the top lets a second argument through only if it is --items, so the count alone
  // decides.
  Describe(&e, args.size() == 2);
  std::printf("version %d\n", e.lastVersion);
  for (const auto& f : e.EmbeddedFiles())
    std::printf("embedded \"%s\" %zu 0x%llx\n", f->name.c_str(), f->bytes.size(),
                static_cast<unsigned long long>(f->fileTime));
  std::vector<uint8_t> bytes;
  if (ReadAll(args[0], &bytes)) {
    // ReadPicon takes a writable buffer. It gets a copy so that ReadExportFile below starts from
    // the bytes as they were on disk, whatever the first reader did to its own.
    std::vector<uint8_t> copy = bytes;
    CGDocIO reader(nullptr, 0, 0);
    CGBitmap* picon = nullptr;
    if (reader.ReadPicon(copy.data(), static_cast<int64_t>(copy.size()), &picon) && picon) {
      std::printf("picon %d %d\n", picon->width, picon->height);
      picon->Delete();
    }
    CGDocIO exports(nullptr, 0, 0);
    if (exports.ReadExportFile(bytes.data(), static_cast<int64_t>(bytes.size())))
      std::printf("export \"%s\" %zu\n", exports.exportName.c_str(), exports.exportBytes.size());
  }
  return 0;
}

int DocWrite(const Args& given) {
  Args args = given;
  int editMode = 0, exportOnSave = 0;
  if (!SaveOptions(&args, &editMode, &exportOnSave) || args.size() != 2)
    return Fail("usage: title doc write IN OUT [--edit-mode 0|1] [--export]");
  SetEditMode(editMode);
  Engine engine;
  LoadedPage page(args[0]);
  if (!page.loaded) return 1;
  LayoutComposed(&page.editor);
  page.editor.exportOnSave = exportOnSave;
  page.editor.SavePage(args[1].c_str());
  return 0;
}

int DocDump(const Args& args) {
  if (args.size() != 1) return Fail("usage: title doc dump DOC");
  std::vector<uint8_t> bytes;
  if (!ReadAll(args[0], &bytes)) {
    std::printf("cannot open\n");
    return 1;
  }
  // Works in place, and the result goes to stdout as raw bytes. Nothing else may be printed on the
  // success path, or it would end up in the dump.
  CGDocIO::Unscramble(bytes.data(), bytes.size());
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return 0;
}

int DocPicon(const Args& args) {
  if (args.size() != 2) return Fail("usage: title doc picon DOC OUT.png");
  std::vector<uint8_t> bytes;
  if (!ReadAll(args[0], &bytes)) return Fail("cannot open " + args[0]);
  CGDocIO reader(nullptr, 0, 0);
  CGBitmap* picon = nullptr;
  // Success with a null bitmap also counts as no icon, so picon can be used freely below. The
  // caller has to release it with Delete.
  if (!reader.ReadPicon(bytes.data(), static_cast<int64_t>(bytes.size()), &picon) || !picon)
    return Fail("no picon");
  // The result is kept so that the bitmap is released on both outcomes before the status is
  // chosen.
  const bool saved = SavePng(picon, args[1]);
  picon->Delete();
  return saved ? 0 : Fail("cannot write " + args[1]);
}

int DocExportImage(const Args& args) {
  if (args.size() != 2) return Fail("usage: title doc export-image DOC OUT");
  std::vector<uint8_t> bytes;
  if (!ReadAll(args[0], &bytes)) return Fail("cannot open " + args[0]);
  CGDocIO reader(nullptr, 0, 0);
  if (!reader.ReadExportFile(bytes.data(), static_cast<int64_t>(bytes.size()))) return Fail("no export image");
  return WriteAll(args[1], reader.exportBytes) ? 0 : Fail("cannot write " + args[1]);
}

int Page(const Args& args) {
  const char* usage = "usage: title page DOC OUT [--format CODE]";
  int32_t format = 0;
  if (args.size() != 2 && args.size() != 4) return Fail(usage);
  if (args.size() == 4) {
    double v = 0;
    // The range is tested before the cast, which keeps the conversion to int32_t defined. The last
    // test refuses fractions: 2.5 becomes 2, and the two differ.
    if (args[2] != "--format" || !Numbers(args[3], 1, &v) || v < 0 || v > 99 || v != static_cast<int32_t>(v))
      return Fail(usage);
    format = static_cast<int32_t>(v);
  }
  Engine engine;
  LoadedPage page(args[0]);
  if (!page.loaded) return 1;
  CGEditor& e = page.editor;
  LayoutComposed(&e);
  // Asked after the layout and passed on to ExportPage, so the alpha printed below is the one used
  // for the export.
  const int alpha = e.PageHasTransparency();
  e.ExportPage(args[1].c_str(), format, alpha);
  std::printf("size %d %d format %d alpha %d\n", e.exportSize[0], e.exportSize[1], format, alpha);
  return 0;
}

int StyleWrite(const Args& args) {
  if (args.size() != 2) return Fail("usage: title style write DOC OUT.ebt");
  SetEditMode(0);
  Engine engine;
  LoadedPage page(args[0]);
  if (!page.loaded) return 1;
  CGEditor& e = page.editor;
  LayoutComposed(&e);
  TitleStyle* style = nullptr;
  // Each loop also tests style, so the whole search ends at the first match: lowest layer from 1
  // up, then first paragraph, then first character of kind 0.
  for (int32_t l = 1; l < e.LayerCount() && !style; ++l)
    for (auto* p = e.Layer(l)->lists[0].First(); p && !style; p = p->next)
      for (auto* c = p->item->chars.First(); c && !style; c = c->next)
        if (c->item->objectKind == 0) style = static_cast<TitleStyle*>(c->item->style);
  if (!style) return Fail("no text character");
  e.currentKind = 0;
  // SaveStyleFile receives only a path, so the style has to be in the editor's state beforehand.
  // The attributes found are assigned to default style 0, which is then registered again.
  e.DefaultStyle(0)->attrs = style->attrs;
  e.RegisterDefaultStyle(e.DefaultStyle(0), 0);
  e.SaveStyleFile(args[1].c_str());
  return 0;
}

int StyleRead(const Args& args) {
  if (args.size() != 1) return Fail("usage: title style read FILE.ebt");
  std::vector<uint8_t> bytes;
  if (!ReadAll(args[0], &bytes)) {
    std::printf("cannot open\n");
    return 1;
  }
  // Taken before ReadDocument gets the writable original, so that the icon reader further down
  // parses unchanged bytes.
  std::vector<uint8_t> copy = bytes;
  CGDocIO reader(nullptr, 0, 1);
  reader.ReadDocument(bytes.data(), static_cast<int64_t>(bytes.size()));
  const CGStyleAttrs& a = reader.attrs;
  const ALPHA_COLOR_BOX& face = a.surface[0].TextureColor;
  // SizeCur is printed with index 1 first: {30, 40} appears as "size 40.000000 30.000000". The
  // list at the end has one Enabled value for each surface, in array order.
  std::printf("style type %d face \"%s\" size %s %s weight %s italic %s colour %d,%d,%d surfaces", a.ObjectType,
              a.FontGraphicName, F(a.SizeCur[1]).c_str(), F(a.SizeCur[0]).c_str(), F(a.Boldness).c_str(),
              F(a.ItalicAngle).c_str(), face.points[0][0], face.points[0][1], face.points[0][2]);
  for (const CGSurfaceAttrs& s : a.surface) std::printf(" %d", s.Enabled);
  std::printf("\n");
  CGDocIO piconReader(nullptr, 0, 0);
  CGBitmap* picon = nullptr;
  if (piconReader.ReadPicon(copy.data(), static_cast<int64_t>(copy.size()), &picon) && picon) {
    std::printf("picon %d %d\n", picon->width, picon->height);
    picon->Delete();
  }
  return 0;
}

}  // namespace

// A handler's arguments start after the command's own words, so DocNew finds OUT.pg at index 0.
// The usage text is repeated in each handler's Fail message; change both together.
PLV_COMMAND("title doc new", "OUT.pg W H [compose steps] [--edit-mode 0|1] [--export]", DocNew);
PLV_COMMAND("title doc read", "DOC [--items]", DocRead);
PLV_COMMAND("title doc write", "IN OUT [--edit-mode 0|1] [--export]", DocWrite);
PLV_COMMAND("title doc dump", "DOC", DocDump);
PLV_COMMAND("title doc picon", "DOC OUT.png", DocPicon);
PLV_COMMAND("title doc export-image", "DOC OUT", DocExportImage);
PLV_COMMAND("title page", "DOC OUT [--format CODE]", Page);
PLV_COMMAND("title style write", "DOC OUT.ebt", StyleWrite);
PLV_COMMAND("title style read", "FILE.ebt", StyleRead);

}  // namespace plvtool
