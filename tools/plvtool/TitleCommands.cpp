// plvtool title ...: the title engine's graphics core from the shell.
//   title tables DIR                 offsets.u16 (little-endian), noise.bin, bytes.bin, product.bin, screen.bin
//   title halve IN.png N OUT.png     HalveRepeatedly(N)
//   title composite SRC.png DST.png OUT.png [--accumulate]   AlphaBlitTo or AccumulateOver at 0, 0
//   title bevel W H VALUE SIZE OUT.png [--aspect A]         grey VALUE, alpha 255, channels 2, 1, 0 bevelled
//   title wbdib IN.png OUT.bmp [--alpha-mode N] [--raw] [--planes A,B] [--top-down] [--rect X,Y,W,H]
//   title project W H [--rotate X,Y,Z] [--location X,Y,Z] [--eye E] [--size S] [--fit] X,Y ...
//   title files engine-folder | split PATH | ext PATH | replace-ext PATH EXT | copy SRC DST
//               | list FOLDER PATTERN | clear FOLDER
//   title ticks N
// The engine's debug log goes to stderr; its "Vorsel CG" boxes are printed
// to stderr and answered OK. Failures exit 1.
#include <QImage>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/ChannelBevel.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/FileSystem.h"
#include "titleengine/graphics/FrameProjection.h"
#include "titleengine/graphics/ProfileTimers.h"
#include "titleengine/graphics/ResolutionMgr.h"
#include "titleengine/graphics/StartupTables.h"
#include "titleengine/graphics/WorkChannels.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// Prints every question to stderr and answers OK (or cancel).
class PrintingDialogService : public plvui::IDialogService {
 public:
  // Installing this object hands back the service that was in place, which the destructor
  // restores. Objects of this class must therefore end in the reverse order of their creation.
  PrintingDialogService() : previous_(plvui::SetDialogServiceForTesting(this)) {}
  ~PrintingDialogService() override { plvui::SetDialogServiceForTesting(previous_); }
  // The button flags are ignored: the answer is IDOK even if the box offers no OK button, so a
  // command never waits for a user.
  int MessageBox(HWND, const std::u16string& text, const std::u16string& caption, UINT) override {
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
    return IDOK;
  }
  // The choosers below report a cancel without printing anything and leave their output arguments
  // untouched.
  bool ChooseFile(const plvui::FileRequest&, std::u16string*, int*) override { return false; }
  bool ChooseFolder(HWND, const std::u16string&, const std::u16string&, std::u16string*) override { return false; }
  bool ChooseColor(HWND, COLORREF, COLORREF*, COLORREF*) override { return false; }
  bool ChooseFont(HWND, const plvui::FontChoice&, plvui::FontChoice*) override { return false; }
  UINT ChooseMenuItem(HMENU, HWND, POINT) override { return 0; }

 private:
  // Kept only to be put back; it isn't deleted here.
  plvui::IDialogService* previous_;
};

// The engine as the commands run it: log on stderr, boxes printed.
struct TitleSession {
  // Members are built in the order of their declaration, so the dialog service is in place before
  // the log is switched to stderr.
  TitleSession() : previousLog(Engine_SetDebugLog(stderr)) {}
  // The log goes back first; the dialogs member is destroyed after this body and then restores the
  // earlier service.
  ~TitleSession() { Engine_SetDebugLog(previousLog); }
  PrintingDialogService dialogs;
  FILE* previousLog;
};

// Decimal digits with an optional minus, and nothing before or after them. Overflow is an error as
// well. With trailing text, as in "12x", *out already holds 12 although the result is false, so
// use it only on success.
bool ParseInt(const std::string& s, long long* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Parses into 64 bits first, so that a value such as 3000000000 is seen as out of range and not
// cut down. *out is written only on success.
bool ParseInt32(const std::string& s, int32_t* out) {
  long long v = 0;
  if (!ParseInt(s, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Unlike ParseInt it takes fractions and exponents, and from_chars also accepts "inf" and "nan"
// here, so a caller that needs a range has to test for it.
bool ParseDouble(const std::string& s, double* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "A,B,..." of exactly `count` numbers.
template <typename T, typename Parse>
bool ParseList(const std::string& s, size_t count, std::vector<T>* out, Parse parse) {
  // The default value of the caller is dropped at once, so after a failure the list may be short
  // or empty. The callers in this file return an error then and don't use it.
  out->clear();
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    T v{};
    // An empty piece goes to the parser and fails there, so "", "1,,3" and "1," are all refused.
    // For "4,5" the pieces are "4" (start 0, comma 1) and "5" (start 2, to the end).
    if (!parse(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &v)) return false;
    out->push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The length is compared only after all pieces are parsed, so both too few and too many numbers
  // are refused.
  return out->size() == count;
}

// Gives the shortest text that reads back as the same double, so 0.1 prints as "0.1". to_chars
// adds no terminating zero, which is why the string is built from the end pointer.
std::string Decimal(double v) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// If the file can't be opened the stream is already in a failed state, the write does nothing and
// the result is false. An existing file is replaced.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

int TitleTables(const Args& args) {
  if (args.size() != 1) return Fail("usage: title tables DIR");
  TitleSession session;
  if (!Tables_Init(0)) return Fail("the tables could not be built");
  const std::string dir = args[0] + "/";
  // Two bytes for each 16-bit offset. They are split by hand, low byte first, so the file is the
  // same on any machine: 0x1234 is stored as 34 12.
  std::vector<uint8_t> offsets(kRandomTableSize * 2);
  for (int i = 0; i < kRandomTableSize; ++i) {
    offsets[2 * i] = static_cast<uint8_t>(Tables_RandomOffsets()[i]);
    offsets[2 * i + 1] = static_cast<uint8_t>(Tables_RandomOffsets()[i] >> 8);
  }
  // The chain stops at the first file that fails, so the ones after it aren't written and those
  // before it stay on disk.
  const bool ok = WriteFile(dir + "offsets.u16", offsets.data(), offsets.size()) &&
                  WriteFile(dir + "noise.bin", Tables_DitherNoise(), kRandomTableSize) &&
                  WriteFile(dir + "bytes.bin", Tables_RandomBytes(), kRandomTableSize) &&
                  WriteFile(dir + "product.bin", Tables_Product(), 65536) &&
                  WriteFile(dir + "screen.bin", Tables_Screen(), 65536);
  // The writes above read straight from the engine's tables, so these are freed only after the
  // last one.
  Tables_Free();
  return ok ? 0 : Fail("cannot write the tables into " + args[0]);
}

int TitleHalve(const Args& args) {
  int32_t n = 0;
  // N is limited to 0 to 30 before the picture is loaded.
  if (args.size() != 3 || !ParseInt32(args[1], &n) || n < 0 || n > 30) return Fail("usage: title halve IN.png N OUT.png");
  TitleSession session;
  CGBitmap* in = LoadPng(args[0]);
  if (!in) return Fail("cannot read " + args[0]);
  CGBitmap* out = in->HalveRepeatedly(n);
  // A missing result or one with no width or height is never passed to SavePng; it is reported
  // with the same message as a failed write.
  const bool ok = out && out->width > 0 && out->height > 0 && SavePng(out, args[2]);
  if (out) out->Delete();
  in->Delete();
  return ok ? 0 : Fail("cannot write " + args[2]);
}

// Blends the whole source onto the destination at its top left corner. The destination bitmap
// itself is changed and saved, so OUT.png has the size of DST.png.
int TitleComposite(const Args& args) {
  std::vector<std::string> plain;
  bool accumulate = false;
  for (const std::string& a : args) {
    if (a == "--accumulate") accumulate = true;
    else plain.push_back(a);
  }
  if (plain.size() != 3) return Fail("usage: title composite SRC.png DST.png OUT.png [--accumulate]");
  TitleSession session;
  CGBitmap* src = LoadPng(plain[0]);
  CGBitmap* dst = LoadPng(plain[1]);
  int status = 0;
  // A status is set here and not returned at once because one of the two pictures may have loaded
  // and must still be deleted below.
  if (!src || !dst) {
    status = Fail("cannot read the pictures");
  } else {
    if (accumulate) src->AccumulateOver(0, 0, src->width, src->height, dst, 0, 0);
    else src->AlphaBlitTo(0, 0, src->width, src->height, dst, 0, 0);
    if (!SavePng(dst, plain[2])) status = Fail("cannot write " + plain[2]);
  }
  if (src) src->Delete();
  if (dst) dst->Delete();
  return status;
}

int TitleBevel(const Args& args) {
  std::vector<std::string> plain;
  double aspect = 1.0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--aspect" && i + 1 < args.size()) {
      // Written as !(aspect > 0) so that "nan" is refused along with zero and negative values; a
      // test for aspect <= 0 would let it through.
      if (!ParseDouble(args[++i], &aspect) || !(aspect > 0)) return Fail("bad --aspect " + args[i]);
    } else {
      plain.push_back(args[i]);
    }
  }
  int32_t w = 0, h = 0, value = 0, size = 0;
  if (plain.size() != 5 || !ParseInt32(plain[0], &w) || !ParseInt32(plain[1], &h) || !ParseInt32(plain[2], &value) ||
      !ParseInt32(plain[3], &size) || w <= 0 || h <= 0 || value < 0 || value > 255)
    return Fail("usage: title bevel W H VALUE SIZE OUT.png [--aspect A]");
  TitleSession session;
  CGResolutionMgr& res = Engine_Resolution();
  // The pixel aspect belongs to the engine's shared resolution object, so it is remembered here
  // and put back at the end. There is no return between the two; an added one would leave the
  // changed aspect behind.
  const float previous = res.pixelAspect;
  res.pixelAspect = static_cast<float>(aspect);
  CGBitmap* b = CGBitmap::Create(w, h, 32, "bevel");
  int status = 0;
  // Create can hand back a bitmap object without pixels, so the pixels are tested and not the
  // pointer. The object still has to be deleted.
  if (!b->pixels) {
    status = Fail("no pixels for " + plain[0] + " x " + plain[1]);
  } else {
    // The multiplication repeats the grey in the three colour bytes: 128 is 0x80 and gives
    // 0x808080, or 0xFF808080 with the alpha. The 0 to 255 check keeps it out of the alpha byte.
    b->FillAll(0xFF000000u | static_cast<uint32_t>(value) * 0x010101u);
    // The alpha channel isn't bevelled and SIZE is passed on without a range check.
    for (int channel : {2, 1, 0}) Bevel_ApplyToChannel(b, channel, 0, 0, w, h, size);
    if (!SavePng(b, plain[4])) status = Fail("cannot write " + plain[4]);
  }
  b->Delete();
  res.pixelAspect = previous;
  return status;
}

int TitleWbDib(const Args& args) {
  std::vector<std::string> plain;
  int32_t alphaMode = 0, raw = 0, topDown = 0;
  // If --rect is absent the width and height go to the conversion as -1, and the planes as 0 and
  // 1.
  std::vector<int32_t> planes{0, 1}, rect{0, 0, -1, -1};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--alpha-mode" && more) {
      if (!ParseInt32(args[++i], &alphaMode)) return Fail("bad --alpha-mode");
    } else if (a == "--raw") {
      raw = 1;
    } else if (a == "--top-down") {
      topDown = 1;
    } else if (a == "--planes" && more) {
      // ParseList has already made sure of exactly two entries when the comparisons index them,
      // since || stops at the first true test.
      if (!ParseList<int32_t>(args[++i], 2, &planes, ParseInt32) || planes[0] < 0 || planes[0] > 3 || planes[1] < 0 ||
          planes[1] > 3)
        return Fail("bad --planes (A,B of 0 to 3)");
    } else if (a == "--rect" && more) {
      if (!ParseList<int32_t>(args[++i], 4, &rect, ParseInt32)) return Fail("bad --rect (X,Y,W,H)");
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) return Fail("usage: title wbdib IN.png OUT.bmp [options]");
  TitleSession session;
  CGBitmap* in = LoadPng(plain[0]);
  if (!in) return Fail("cannot read " + plain[0]);
  // Started only after the picture has loaded, so the return above has no work channels to shut
  // down. From here on failures set status and run through to the clean-up.
  Chan_Init();
  int32_t number = -1;
  int status = 0;
  if (!Chan_Alloc(in->width, in->height, 0, &number, 0, "wbdib")) {
    status = Fail("no work channel");
  } else {
    const WorkChannel* c = Chan_Get(number);
    // Copied row by row because the two sides step differently: the bitmap by its pitch, the
    // channel by four bytes per pixel. The 64-bit casts keep the row offset from overflowing on
    // large pictures.
    for (int32_t y = 0; y < in->height; ++y)
      std::memcpy(c->pixels + static_cast<int64_t>(y) * c->width * 4, in->pixels + static_cast<int64_t>(y) * in->pitch,
                  static_cast<size_t>(in->pitch));
    if (!Chan_ConvertToDib(number, planes[0], planes[1], 0, rect[0], rect[1], rect[2], rect[3], raw, topDown,
                           alphaMode)) {
      status = Fail("the conversion failed");
    } else {
      // The size, header and pixels all belong to the converted DIB, which has to stay alive until
      // they are written; Chan_FreeDib comes after that.
      const int64_t bytes = Chan_DibBytes();
      BITMAPFILEHEADER file{};
      // The BMP signature; stored low byte first it reads "BM".
      file.bfType = 0x4D42;
      // The pixels follow both headers directly: 14 + 40 = 54 bytes into the file. With 32 bytes
      // of pixels the file size below comes to 86.
      file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
      file.bfSize = static_cast<DWORD>(file.bfOffBits + bytes);
      std::ofstream out(plain[1], std::ios::binary);
      out.write(reinterpret_cast<const char*>(&file), sizeof file);
      out.write(reinterpret_cast<const char*>(Chan_DibHeader()), sizeof(BITMAPINFOHEADER));
      out.write(reinterpret_cast<const char*>(Chan_DibPixels()), static_cast<std::streamsize>(bytes));
      // One test covers the opening and all three writes, because a stream that has failed stays
      // failed.
      if (!out) status = Fail("cannot write " + plain[1]);
    }
  }
  // Reached after a failed allocation or conversion as well as after success, so the DIB is
  // released and the channels shut down in every case.
  Chan_FreeDib();
  Chan_Shutdown();
  in->Delete();
  return status;
}

int TitleProject(const Args& args) {
  std::vector<std::string> plain;
  std::vector<double> rotate{0, 0, 0}, location{0, 0, 0};
  double eye = 1000, size = 1;
  bool fit = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--rotate" && more) {
      if (!ParseList<double>(args[++i], 3, &rotate, ParseDouble)) return Fail("bad --rotate (X,Y,Z)");
    } else if (a == "--location" && more) {
      if (!ParseList<double>(args[++i], 3, &location, ParseDouble)) return Fail("bad --location (X,Y,Z)");
    } else if (a == "--eye" && more) {
      if (!ParseDouble(args[++i], &eye)) return Fail("bad --eye");
    } else if (a == "--size" && more) {
      if (!ParseDouble(args[++i], &size)) return Fail("bad --size");
    } else if (a == "--fit") {
      fit = true;
    } else {
      // Negative coordinates such as "-5,3" match no option and arrive here like other points. A
      // misspelt option does too and is then refused as a bad point or a bad size.
      plain.push_back(a);
    }
  }
  double w = 0, h = 0;
  if (plain.size() < 2 || !ParseDouble(plain[0], &w) || !ParseDouble(plain[1], &h))
    return Fail("usage: title project W H [options] X,Y ...");
  std::vector<std::vector<double>> points;
  // All points are parsed before any is mapped, so a bad one ends the command without partial
  // output.
  for (size_t i = 2; i < plain.size(); ++i) {
    std::vector<double> p;
    if (!ParseList<double>(plain[i], 2, &p, ParseDouble)) return Fail("bad point " + plain[i]);
    points.push_back(p);
  }
  TitleSession session;
  // Either call leaves the projection in the engine, and Proj_MapPoint relies on it since it is
  // given only the point. With --fit the values of --eye and --size aren't used.
  if (fit) {
    // Proj_Setup needs somewhere to put eight results; the command doesn't print them.
    double c[8];
    Proj_Setup(w, h, rotate[0], rotate[1], rotate[2], location[0], location[1], location[2], &c[0], &c[1], &c[2],
               &c[3], &c[4], &c[5], &c[6], &c[7]);
  } else {
    Proj_Build(0, 0, 0, 0, w, h, rotate[0], rotate[1], rotate[2], location[0], location[1], location[2], eye, size);
  }
  for (const auto& p : points) {
    double x, y;
    Proj_MapPoint(p[0], p[1], &x, &y);
    // One line for each point, in the order given, with the shortest exact decimals.
    std::printf("%s %s\n", Decimal(x).c_str(), Decimal(y).c_str());
  }
  return 0;
}

int FilesEngineFolder(const Args& args) {
  if (!args.empty()) return Fail("usage: title files engine-folder");
  // Cleared first, so that an empty string afterwards means no folder was found.
  char folder[kCGPathMax] = {};
  CGFileSys::FindEngineFolder(folder);
  if (!folder[0]) return Fail("no engine folder");
  std::printf("%s\n", folder);
  return 0;
}

int FilesSplit(const Args& args) {
  // The path has to be shorter than the buffers so that any part of it, even the whole, fits with
  // its terminating zero.
  if (args.size() != 1 || args[0].size() >= kCGPathMax) return Fail("usage: title files split PATH");
  char folder[kCGPathMax], name[kCGPathMax], extension[kCGPathMax];
  CGFileSys::SplitPath(args[0].c_str(), folder, name, extension);
  std::printf("folder %s\nname %s\nextension %s\n", folder, name, extension);
  return 0;
}

int FilesExt(const Args& args) {
  // The same length limit as for split, since the extension is cut from the path into a buffer of
  // that size.
  if (args.size() != 1 || args[0].size() >= kCGPathMax) return Fail("usage: title files ext PATH");
  char extension[kCGPathMax];
  CGFileSys::GetExtension(args[0].c_str(), extension);
  std::printf("%s\n", extension);
  return 0;
}

int FilesReplaceExt(const Args& args) {
  if (args.size() != 2 || args[0].size() >= kCGPathMax) return Fail("usage: title files replace-ext PATH EXT");
  char path[kCGPathMax];
  // ReplaceExtension works in place, so it gets a local copy of the argument. The + 1 brings the
  // terminating zero along; the size check above makes sure that it fits.
  std::memcpy(path, args[0].c_str(), args[0].size() + 1);
  if (!CGFileSys::ReplaceExtension(path, args[1].c_str())) return Fail("the result is over 260 bytes");
  std::printf("%s\n", path);
  return 0;
}

int FilesCopy(const Args& args) {
  if (args.size() != 2) return Fail("usage: title files copy SRC DST");
  // The message names only the source, even if the destination is what failed.
  return CGFileSys::CopyFile(args[0].c_str(), args[1].c_str()) ? 0 : Fail("cannot copy " + args[0]);
}

int FilesList(const Args& args) {
  if (args.size() != 2) return Fail("usage: title files list FOLDER PATTERN");
  // Tested separately so that a missing folder gives an error, while a folder without matches
  // prints nothing and succeeds.
  if (!CGFileSys::FolderExists(args[0].c_str())) return Fail("no folder " + args[0]);
  // ListFiles fills in this pointer, and the list is then deleted here once it has been printed.
  CGList<CGString>* list = nullptr;
  CGFileSys::ListFiles(args[0].c_str(), args[1].c_str(), &list);
  // Next continues from the list's own cursor, so it is set back to the start before the walk. An
  // entry without text prints as an empty line.
  list->ResetCursor();
  CGString* s = nullptr;
  while (list->Next(&s)) std::printf("%s\n", s->text ? s->text : "");
  list->Delete();
  return 0;
}

// The folder is cleared without asking first; the command has no option to confirm or to try it
// out.
int FilesClear(const Args& args) {
  if (args.size() != 1) return Fail("usage: title files clear FOLDER");
  return CGFileSys::DeleteFolderFiles(args[0].c_str()) ? 0 : Fail("cannot clear " + args[0]);
}

int TitleTicks(const Args& args) {
  long long v = 0;
  // The full 64-bit range is accepted, negative values included, so this uses ParseInt and not
  // ParseInt32.
  if (args.size() != 1 || !ParseInt(args[0], &v)) return Fail("usage: title ticks N");
  char text[32];
  Prof_FormatTicks(v, text);
  std::printf("%s\n", text);
  return 0;
}

}  // namespace

// Each entry joins the command words, their argument help and a handler from the unnamed namespace
// above. The file and tick commands run without a TitleSession, so they leave the log and the
// dialog service as they are.
PLV_COMMAND("title tables", "DIR", TitleTables);
PLV_COMMAND("title halve", "IN.png N OUT.png", TitleHalve);
PLV_COMMAND("title composite", "SRC.png DST.png OUT.png [--accumulate]", TitleComposite);
PLV_COMMAND("title bevel", "W H VALUE SIZE OUT.png [--aspect A]", TitleBevel);
PLV_COMMAND("title wbdib",
            "IN.png OUT.bmp [--alpha-mode N] [--raw] [--planes A,B] [--top-down] [--rect X,Y,W,H]", TitleWbDib);
PLV_COMMAND("title project", "W H [--rotate X,Y,Z] [--location X,Y,Z] [--eye E] [--size S] [--fit] X,Y ...",
            TitleProject);
PLV_COMMAND("title files engine-folder", "", FilesEngineFolder);
PLV_COMMAND("title files split", "PATH", FilesSplit);
PLV_COMMAND("title files ext", "PATH", FilesExt);
PLV_COMMAND("title files replace-ext", "PATH EXT", FilesReplaceExt);
PLV_COMMAND("title files copy", "SRC DST", FilesCopy);
PLV_COMMAND("title files list", "FOLDER PATTERN", FilesList);
PLV_COMMAND("title files clear", "FOLDER", FilesClear);
PLV_COMMAND("title ticks", "N", TitleTicks);

}  // namespace plvtool
