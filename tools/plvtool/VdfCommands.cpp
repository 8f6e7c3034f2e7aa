// plvtool vdf demo OUT.xml: a VDF store with a filled standard part, a named
// child set and a small thumbnail, saved in the form its name chooses.
#include <cstdio>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/VDF.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// A 64 x 48 picture of four flat quarters.
HRESULT DemoPicture(ImageBuffer& picture) {
  picture.width = 64;
  picture.height = 48;
  picture.format = PixelFormat::R8G8B8;
  picture.bytesPerPixel = 3;
  // Rows of 64 x 3 = 192 bytes are already a multiple of 4.
  picture.SetStrideAlignment(4);
  if (HRESULT hr = picture.AllocatePixels()) return hr;
  for (uint32_t y = 0; y < picture.height; ++y) {
    // The row start comes from the stride, not from width x 3, so the loop holds even if rows are
    // padded.
    uint8_t* row = picture.plane[0] + static_cast<size_t>(y) * static_cast<uint32_t>(picture.stride[0]);
    for (uint32_t x = 0; x < picture.width; ++x) {
      const bool right = x >= 32, low = y >= 24;
      row[x * 3 + 0] = right ? 200 : 40;   // B
      row[x * 3 + 1] = low ? 180 : 60;     // G
      // Red is high where both tests agree, top left and bottom right, so the quarters differ: in
      // B, G, R order top left is 40, 60, 220 and top right is 200, 60, 30.
      row[x * 3 + 2] = right == low ? 220 : 30;  // R
    }
  }
  return 0;
}

// Each stage runs only while hr is a success, and a failure falls through to the releases at the
// end, so the message is printed after the interfaces are let go.
int VdfDemo(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool vdf demo OUT.xml");
  IQBVDF* vdf = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&vdf));
  if (FAILED(hr) || !vdf) return Fail("cannot create the VDF store: " + Hex(hr));
  IQBVDFStandard* part = nullptr;
  hr = vdf->CreateStandard();
  // The standard part has to be created before the store is asked for its interface. The reference
  // gained here is released after the save.
  if (SUCCEEDED(hr)) hr = vdf->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&part));
  if (SUCCEEDED(hr)) {
    const std::u16string title = u"Plovora demo", author = u"Plovora", copyright = u"(c) Plovora";
    const std::u16string description = u"A demo of the VDF store", format = u"FLV", video = u"VP6",
                         audio = u"MP3", keywords = u"demo;vdf", application = u"plvtool";
    const uint64_t size = 1048576, duration = 900000000;  // 90 s in 100-ns units
    const uint16_t width = 640, height = 480, frameRate = 30, audioRate = 44100;
    const uint32_t videoBitrate = 800000, audioBitrate = 128000;
    const uint16_t ax = 4, ay = 3;
    part->SetTitle(&title);
    part->SetAuthor(&author);
    part->SetCopyright(&copyright);
    part->SetDescription(&description);
    part->SetVideoFormat(&format);
    part->SetVideoCodec(&video);
    part->SetAudioCodec(&audio);
    part->SetKeywords(&keywords);
    part->SetApplication(&application);
    part->SetSize(&size);
    part->SetDuration(&duration);
    part->SetWidth(&width);
    part->SetHeight(&height);
    part->SetVideoFrameRate(&frameRate);
    part->SetAudioFrameRate(&audioRate);
    part->SetVideoBitrate(&videoBitrate);
    part->SetAudioBitrate(&audioBitrate);
    part->SetAspectRatio(&ax, &ay);
    ImageBuffer picture;
    hr = DemoPicture(picture);
    if (SUCCEEDED(hr)) hr = part->SetThumbnail(&picture);
  }
  IQBPropertySet* named = nullptr;
  if (SUCCEEDED(hr)) hr = vdf->CreateNamedSet("Plovora", &named);
  // The pointer stays null when an earlier failure skipped the call, and hr then keeps that
  // failure.
  if (named) {
    const std::u16string show = u"demo show";
    // The length is in bytes without a terminator: 9 characters of "demo show" give 18.
    hr = named->SetProp(QBATOM_WCSTRING, 0, AtomFromName("ShowName"), show.data(),
                        static_cast<uint32_t>(show.size() * 2));
    named->Release();
  }
  const std::u16string out = Utf8ToUtf16(args[0]);
  if (SUCCEEDED(hr)) hr = vdf->Save(out.c_str());
  // Null when creating or querying the standard part failed.
  if (part) part->Release();
  vdf->Release();
  if (FAILED(hr)) return Fail("cannot write " + args[0] + ": " + Hex(hr));
  std::printf("wrote %s\n", args[0].c_str());
  return 0;
}

PLV_COMMAND("vdf demo", "OUT.xml", VdfDemo);

}  // namespace
}  // namespace plvtool
