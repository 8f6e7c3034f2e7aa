// plvtool mpa decode | hdv info | hdv thumb: the MPEG audio decoder and the
// HDV transport-stream decoder from the shell.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/authoring/IconMpeg2Grabber.h"
#include "studio/imaging/HdvVideoDecoder.h"
#include "studio/imaging/ImageBuffer.h"
#include "platform/win32/InputFile.h"
#include "platform/win32/ResultCodes.h"
#include "studio/imaging/MpegAudioDecoder.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {
namespace {

// Appends the low `bytes` bytes of v, lowest first: 0x1234 with 2 gives 34 12. More than 4 bytes
// would shift a 32-bit value out of range.
void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes through a temporary file that replaces `path` once complete.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& data) {
  // The temporary file sits beside the target, so the rename stays within one directory.
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed write leaves the stream in its error state, so this one test covers both the write
    // and the flush. The block then closes the file before the rename.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

// The WAV data size field is 32 bits: decoding stops short of it.
constexpr size_t kMaxWavSamples = (0xFFFFFFFFu - 36) / 2;

// Decodes an MPEG audio (Layer I or II) file into a 16-bit stereo WAV file.
// The input is read a piece at a time under the open rule.
int MpaDecode(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool mpa decode IN OUT.wav");
  const int fd = plv::win32::OpenInputFile(args[0]);
  if (fd < 0) return Fail("cannot read " + args[0] + ": " + plv::win32::InputFileError(errno));
  CMP3File* decoder = new CMP3File();
  constexpr int32_t kCapacity = 4608 * 4;
  std::vector<int16_t> pcm(2 * kCapacity);
  std::vector<int16_t> all;
  uint8_t piece[4096];
  bool ended = false, failed = false, tooLong = false;
  int32_t crcErrors = 0;
  while (!tooLong) {
    if (!ended) {
      const ssize_t n = ::read(fd, piece, sizeof piece);
      // An interrupted read took no data, so it is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      // A read error also ends the input; the loop still drains the decoder before the failure is
      // reported below.
      if (n < 0) failed = true;
      if (n <= 0) {
        ended = true;
      } else {
        decoder->Feed(piece, static_cast<int32_t>(n));
      }
    }
    bool any = false;
    // One piece can complete several frames or none, so the decoder is drained before the next
    // read. A CRC error (rc 1) may come with no samples and must not end the draining; only an
    // empty result without one does.
    for (;;) {
      int32_t count = 0;
      int32_t rc = decoder->DecodePCM(pcm.data(), kCapacity, &count);
      if (rc == 1) ++crcErrors;
      // Tested before the append, so the collected samples never pass the limit.
      if (all.size() + static_cast<size_t>(count) > kMaxWavSamples) {
        tooLong = true;
        break;
      }
      all.insert(all.end(), pcm.begin(), pcm.begin() + count);
      if (count == 0 && rc != 1) break;
      any = true;
    }
    // After the end of input the loop stops only once a whole draining pass has brought neither
    // samples nor a CRC error.
    if (ended && !any) break;
  }
  ::close(fd);
  if (failed || tooLong) {
    decoder->Release();
    return Fail(failed ? "cannot read " + args[0] : args[0] + ": the sound is longer than a WAV file holds");
  }
  // The rate and layer have to be fetched before the decoder is released.
  int32_t rate = decoder->GetSampleRate();
  int32_t layer = decoder->GetLayer();
  decoder->Release();
  // The layer counts from zero, hence the + 1 when it is printed; a negative value means no frame
  // was found.
  if (layer < 0) return Fail("no Layer I or II frame in " + args[0]);
  uint32_t bytes = static_cast<uint32_t>(all.size() * 2);
  std::vector<uint8_t> wav;
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8 bytes: the 44-byte header less 8 is 36, plus the samples.
  PutLe(wav, 36 + bytes, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // The format chunk: 16 bytes long, PCM (1), 2 channels, the rate, bytes per second, 4 bytes per
  // stereo frame, 16 bits per value. A rate of 48000 gives 192000 bytes per second.
  PutLe(wav, 16, 4);
  PutLe(wav, 1, 2);
  PutLe(wav, 2, 2);
  PutLe(wav, static_cast<uint32_t>(rate), 4);
  PutLe(wav, static_cast<uint32_t>(rate) * 4, 4);
  PutLe(wav, 4, 2);
  PutLe(wav, 16, 2);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  PutLe(wav, bytes, 4);
  for (int16_t s : all) PutLe(wav, static_cast<uint16_t>(s), 2);
  if (!WriteWhole(args[1], wav)) return Fail("cannot write " + args[1]);
  std::printf("layer: %d\nsample rate: %d\nsample frames: %zu\ncrc errors: %d\n", layer + 1, rate, all.size() / 2,
              crcErrors);
  return 0;
}

const char* TypeName(int32_t type) { return type == 1 ? "I" : (type == 2 ? "P" : (type == 3 ? "B" : "?")); }

// Prints what the decoder reports: sequences, pictures in display order, audio.
class InfoClient : public HDVCallbackBase {
 public:
  void SequenceInfo(int32_t width, int32_t height, int32_t chroma, int32_t period, float aspect, int32_t,
                    int32_t primaries) override {
    std::printf("sequence %dx%d chroma %d period %d aspect %.4f primaries %d\n", width, height, chroma, period,
                static_cast<double>(aspect), primaries);
  }
  void PictureReady(int64_t time, uint8_t* const[3], const int32_t[3], uint32_t, int32_t type,
                    uint32_t) override {
    // Time is in units of 100 ns, so 10000000 prints as 1.000000 seconds.
    std::printf("picture %d %s %lld %.6f\n", pictures++, TypeName(type), static_cast<long long>(time),
                static_cast<double>(time) / 1e7);
  }
  void AudioSamples(int64_t, const int16_t*, int32_t count) override {
    // Counts the values of both channels; HdvInfo halves the sum to get sample frames.
    audioValues += count;
    ++audioPackets;
  }
  int32_t pictures = 0;
  int64_t audioValues = 0;
  int32_t audioPackets = 0;
};

int HdvInfo(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool hdv info IN.m2t");
  const int fd = plv::win32::OpenInputFile(args[0]);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (file == nullptr) {
    // Saved first, because close may overwrite errno. The descriptor is still ours to close when
    // fdopen fails; after success fclose closes it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return Fail("cannot read " + args[0] + ": " + plv::win32::InputFileError(error));
  }
  InfoClient client;
  {
    HDVVideoDecoder decoder;
    decoder.callback = &client;
    // Packets are fed one at a time, and a shorter piece at the end of the file is dropped.
    uint8_t packet[HDVVideoDecoder::kPacketSize];
    while (std::fread(packet, 1, sizeof packet, file) == sizeof packet) decoder.FeedTransportPackets(packet, 1);
    // The decoder is destroyed at the end of this block and by then has no client to report to.
    decoder.callback = nullptr;
  }
  std::fclose(file);
  std::printf("pictures: %d\naudio: %d packets, %lld sample frames\n", client.pictures, client.audioPackets,
              static_cast<long long>(client.audioValues / 2));
  return 0;
}

int HdvThumb(const Args& args) {
  if (args.size() != 2 && args.size() != 4) return Fail("usage: plvtool hdv thumb IN.m2t OUT.png [--picture N]");
  int32_t index = 0;
  if (args.size() == 4) {
    const std::string& n = args[3];
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), index);
    // The whole argument must be a number: "12x" stops early at the x, and "-1" parses but is
    // refused as negative.
    if (args[2] != "--picture" || ec != std::errc() || end != n.data() + n.size() || index < 0)
      return Fail("bad --picture " + n);
  }
  std::string refused;
  if (!plv::win32::IsInputFile(args[0], &refused)) return Fail("cannot read " + refused);
  ImageBuffer yuv;
  IconMPEG2Grabber grabber;
  HRESULT hr = grabber.Grab(args[0], &yuv, index);
  // Success codes other than S_OK count as no picture too.
  if (hr != S_OK) return Fail("no picture " + std::to_string(index) + " in " + args[0] + ": " + Hex(hr));
  ImageBuffer rgb;
  rgb.width = yuv.width;
  rgb.height = yuv.height;
  rgb.format = PixelFormat::X8R8G8B8;
  rgb.bytesPerPixel = 4;
  rgb.SetStrideAlignment(4);
  // The format is checked again after the conversion, since the PNG writer is given a single plane
  // and stride.
  if (rgb.AllocatePixels() != S_OK || rgb.AssignConverted(yuv) != S_OK || rgb.format != PixelFormat::X8R8G8B8)
    return Fail("cannot convert the picture");
  if (!WritePngPicture(args[1], rgb.plane[0], rgb.width, rgb.height, rgb.stride[0], rgb.format))
    return Fail("cannot write " + args[1]);
  std::printf("picture: %u x %u aspect %.4f\n", yuv.width, yuv.height, static_cast<double>(yuv.aspect));
  return 0;
}

}  // namespace

PLV_COMMAND("mpa decode", "IN OUT.wav", MpaDecode);
PLV_COMMAND("hdv info", "IN.m2t", HdvInfo);
PLV_COMMAND("hdv thumb", "IN.m2t OUT.png [--picture N]", HdvThumb);

}  // namespace plvtool
