// plvtool qbv ...: write movies of the program's own format from pictures,
// read one frame back, and describe a movie. Reading never changes the file.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/core/FileSave.h"
#include "studio/core/MyStream.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/PngCodec.h"
#include "studio/imaging/QbvMovie.h"
#include "studio/properties/PropertySet.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Holds one reference.
template <typename T>
struct Held {
  // Null means nothing is held. Calls that hand out a pointer write straight into p, so pass its
  // address only while it is null; a pointer already there would be overwritten without its
  // Release.
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

// The text is 38 characters with its braces and dashes, so 40 bytes leave room for the closing
// zero.
std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Opens an existing movie for reading only: a file that is no movie (too
// short for one, or without the signature) is refused before the module sees it.
int AttachForReading(const std::string& path, IQBImageIO** module, IQBPropertySet** set) {
  std::u16string wide = Utf8ToUtf16(path);
  Held<IStream> stream;
  // This reference lasts until the function returns, on the failing paths as well as the good one.
  if (FAILED(OpenStreamOnFile(wide.c_str(), STGM_READ | STGM_OVERLAPPED, &stream.p))) return Fail("cannot open " + path);
  STATSTG stat{};
  uint8_t head[17] = {};
  ULONG got = 0;
  // A read that meets the end of the file may still count as a success, so the byte count is
  // compared too. STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed
  // here.
  if (FAILED(stream.p->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart < kQbvFirstChunkOffset ||
      FAILED(stream.p->Read(head, sizeof(head), &got)) || got != sizeof(head))
    return Fail(path + " is not a movie");
  LARGE_INTEGER zero{};
  // The check above moved the position past the first 17 bytes; Attach gets the stream at its
  // start again.
  stream.p->Seek(zero, STREAM_SEEK_SET, nullptr);
  auto* qbv = new CQBImageIO_QBV;
  // Compared with S_OK itself, because S_FALSE would pass a FAILED test. From the line above on,
  // every failing path has to release qbv by hand, since no holder owns it yet.
  if (qbv->Probe(head, sizeof(head)) != S_OK) {
    qbv->Release();
    return Fail(path + " is not a movie");
  }
  if (FAILED(CreatePropertySet(set))) {
    qbv->Release();
    return Fail("no property set");
  }
  HRESULT hr = qbv->Attach(stream.p, nullptr);
  // The caller's holder points at *set, so it is nulled after the Release; otherwise the holder's
  // destructor would release it a second time. *module is written only on success, so the caller
  // never sees a module that failed to attach.
  if (FAILED(hr)) {
    qbv->Release();
    (*set)->Release();
    *set = nullptr;
    return Fail("cannot read " + path + ": " + Hex(hr));
  }
  *module = qbv;
  return 0;
}

// qbv write OUT.qbv FRAME.png...: a JPEG YUV movie (quality 0.9) of the pictures, in order.
int QbvWrite(const Args& args) {
  if (args.size() < 2) return Fail("usage: plvtool qbv write OUT.qbv FRAME.png...");
  // All pictures are decoded before the output is begun, so an unreadable one ends the command
  // with no save started. With OUT and three pictures there are four arguments and three frames,
  // args[1] going to frames[0].
  std::vector<ImageBuffer> frames(args.size() - 1);
  for (size_t i = 1; i < args.size(); ++i) {
    Held<IStream> in;
    if (FAILED(OpenStreamOnFile(Utf8ToUtf16(args[i]).c_str(), STGM_READ, &in.p))) return Fail("cannot open " + args[i]);
    if (HRESULT hr = PngRead(in.p, &frames[i - 1], nullptr); FAILED(hr)) return Fail("cannot read " + args[i] + ": " + Hex(hr));
  }
  const std::u16string out = Utf8ToUtf16(args[0]);
  FileSaveTransaction save;
  if (FAILED(save.Begin(out.c_str()))) return Fail("cannot write " + args[0]);
  Held<IQBPropertySet> header, options;
  if (FAILED(CreatePropertySet(&header.p)) || FAILED(CreatePropertySet(&options.p))) return Fail("no property set");
  const QbvAtoms& atoms = GetQbvAtoms();
  // The header set is filled first and then stored inside the options, which Attach receives.
  header.p->SetProp(QBATOM_GUID, 0, atoms.codecCompressor, &CLSID_QBCodec_JPEG_YUV, sizeof(GUID));
  header.p->SetProp(QBATOM_GUID, 0, atoms.codecDecompressor, &CLSID_QBCodec_JPEG_YUV, sizeof(GUID));
  // A property set is stored as a pointer value: SetProp gets the address of a pointer and the
  // size of one, hence the local h.
  IQBPropertySet* h = header.p;
  options.p->SetProp(QBATOM_PROPERTYSET, 0, atoms.header, &h, sizeof(h));
  HRESULT hr = S_OK;
  {
    Held<IQBImageIO> module;
    module.p = new CQBImageIO_QBV;
    hr = module.p->Attach(save.Stream(), options.p);
    // The first failing call ends the loop, and its code is the one reported below.
    for (size_t i = 0; SUCCEEDED(hr) && i < frames.size(); ++i) hr = module.p->Write(&frames[i], nullptr);
  }  // the module writes its header back when it goes
  // Commit has to stay outside the block above: the module must be gone first, or its header would
  // come too late for the committed file. After a failure Commit is not called.
  if (SUCCEEDED(hr)) hr = save.Commit();
  if (FAILED(hr)) return Fail("cannot write " + args[0] + ": " + Hex(hr));
  std::printf("%zu frames\n", frames.size());
  return 0;
}

// qbv read IN.qbv N OUT.png: frame N (negative counts from the end) as a PNG file.
int QbvRead(const Args& args) {
  if (args.size() != 3) return Fail("usage: plvtool qbv read IN.qbv N OUT.png");
  int32_t n = 0;
  auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), n);
  // The whole word must be the number. "-1" is accepted, while "12x" stops at the x and is
  // refused, as is an empty word.
  if (ec != std::errc() || end != args[1].data() + args[1].size()) return Fail("bad frame number " + args[1]);
  Held<IQBImageIO> module;
  Held<IQBPropertySet> set;
  // Zero means attached; any other value is already the command's result and is passed on.
  if (int rc = AttachForReading(args[0], &module.p, &set.p)) return rc;
  const QbvAtoms& atoms = GetQbvAtoms();
  const int32_t step = 0;
  // The frame is chosen through the set handed to Read, not through an argument; both values are
  // four bytes wide, as the length says.
  set.p->SetProp(QBATOM_INT32, 0, atoms.currentFrame, &n, 4);
  set.p->SetProp(QBATOM_INT32, 0, atoms.autoIncrement, &step, 4);
  ImageBuffer picture;
  // The frame is decoded before the save begins, so a bad frame number does not touch OUT.png.
  if (HRESULT hr = module.p->Read(&picture, set.p); FAILED(hr)) return Fail("cannot read frame " + args[1] + ": " + Hex(hr));
  FileSaveTransaction save;
  HRESULT hr = save.Begin(Utf8ToUtf16(args[2]).c_str());
  // Each step runs only if the one before succeeded, so the single check below reports whichever
  // failed first.
  if (SUCCEEDED(hr)) hr = PngWrite(save.Stream(), picture, {PixelFormat::R8G8B8, false, {}});
  if (SUCCEEDED(hr)) hr = save.Commit();
  if (FAILED(hr)) return Fail("cannot write " + args[2] + ": " + Hex(hr));
  return 0;
}

// qbv info IN.qbv: the header's settings and every stored frame's slot.
int QbvInfo(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool qbv info IN.qbv");
  Held<IQBImageIO> module;
  Held<IQBPropertySet> set;
  if (int rc = AttachForReading(args[0], &module.p, &set.p)) return rc;
  const QbvAtoms& atoms = GetQbvAtoms();
  const uint32_t want = 1;
  // Must be set before ReadInfo: the same set carries the request in and the header and index out.
  set.p->SetProp(QBATOM_UINT32, 0, atoms.wantIndex, &want, 4);
  ImageBuffer info;
  if (HRESULT hr = module.p->ReadInfo(&info, set.p); FAILED(hr)) return Fail("cannot describe " + args[0] + ": " + Hex(hr));
  Held<IQBPropertySet> header;
  int32_t type = 0;
  uint32_t length = sizeof(header.p);
  // The header arrives in a holder, which releases it at the end; the null test covers a call that
  // succeeds without giving a set.
  if (FAILED(set.p->GetProp(&type, 0, atoms.header, &header.p, &length)) || !header.p) return Fail("no header");
  // The result of GetProp is not looked at: a setting it does not fill prints as 0, and in the
  // lambda below as a GUID of zeros.
  auto u32 = [&](QBAtom atom) {
    uint32_t v = 0, n = 4;
    int32_t t = 0;
    header.p->GetProp(&t, 0, atom, &v, &n);
    return v;
  };
  auto guid = [&](QBAtom atom) {
    GUID g{};
    uint32_t n = sizeof(g);
    int32_t t = 0;
    header.p->GetProp(&t, 0, atom, &g, &n);
    return GuidText(g);
  };
  float rate = 0;
  uint32_t n = 4;
  header.p->GetProp(&type, 0, atoms.rate, &rate, &n);
  std::printf("frames: %u\n", u32(atoms.frames));
  std::printf("size: %u x %u\n", u32(atoms.width), u32(atoms.height));
  std::printf("rate: %.5f\n", static_cast<double>(rate));
  std::printf("interlace: %u\n", u32(atoms.interlace));
  std::printf("index length: %u\n", u32(atoms.indexLength));
  std::printf("alignment: %u\n", u32(atoms.alignment));
  std::printf("compressor: %s\n", guid(atoms.codecCompressor).c_str());
  std::printf("decompressor: %s\n", guid(atoms.codecDecompressor).c_str());
  length = 0;
  std::vector<uint8_t> index;
  // Asked twice: the call with a null buffer yields the length, the second one fills the buffer.
  // With no index the vector stays empty and no frame lines are printed.
  if (SUCCEEDED(set.p->GetProp(&type, 0, atoms.index, nullptr, &length)) && length) {
    index.resize(length);
    set.p->GetProp(&type, 0, atoms.index, index.data(), &length);
  }
  // A slot is three 32-bit numbers, 12 bytes. A cut slot at the end is left out: 30 bytes give the
  // slots at 0 and 12, since 24 + 12 is past the end.
  for (size_t i = 0; i + 12 <= index.size(); i += 12) {
    uint32_t v[3];
    std::memcpy(v, index.data() + i, 12);
    // A zero offset marks a slot without a frame. It is skipped, but the numbers printed still
    // count it.
    if (v[0]) std::printf("frame %zu: offset %u size %u reserved %u\n", i / 12, v[0], v[1], v[2]);
  }
  return 0;
}

}  // namespace

// The argument text repeats the usage line inside the function, so change both together.
PLV_COMMAND("qbv write", "OUT.qbv FRAME.png...", QbvWrite);
PLV_COMMAND("qbv read", "IN.qbv N OUT.png", QbvRead);
PLV_COMMAND("qbv info", "IN.qbv", QbvInfo);

}  // namespace plvtool
