// plvtool mp3 encode | mp3 match | mp3 formats: the MP3 encoder from the
// shell. The WAV reader takes 16-bit PCM or 32-bit float, any channel count.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"
#include "flvlib/mp3encoder/wrappers/enc/Mp3Encoder.h"
#ifndef PLV_MP3_WAV_ONLY
#include "tools/plvtool/Command.h"
#endif

namespace plvtool {

// What ParseMp3Wav found. samples points into the buffer that was parsed and nothing is copied, so
// that buffer must stay alive and unchanged while this is in use.
struct Mp3Wav {
  int32_t channels = 0;
  int32_t rate = 0;
  bool isFloat = false;
  const uint8_t* samples = nullptr;
  size_t bytes = 0;  // whole frames only
};

// Parses a RIFF/WAVE image; every chunk length is checked against the data.
inline bool ParseMp3Wav(const uint8_t* data, size_t size, Mp3Wav* wav, std::string* why) {
  // Built byte by byte, so neither alignment nor the byte order of the machine matters. The top
  // byte is cast first, because shifting it as a signed int could run into the sign bit.
  auto le32 = [](const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; };
  auto le16 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); };
  if (size < 12 || std::memcmp(data, "RIFF", 4) || std::memcmp(data + 8, "WAVE", 4)) {
    *why = "not a WAV file";
    return false;
  }
  bool haveFormat = false;
  uint32_t tag = 0, bits = 0;
  size_t at = 12;
  // Each chunk starts with a four-byte name and a four-byte length, and the loop goes on only
  // while such a header fits.
  while (at + 8 <= size) {
    uint32_t length = le32(data + at + 4);
    size_t body = at + 8;
    size_t room = size - body;
    if (!std::memcmp(data + at, "fmt ", 4)) {
      // 16 bytes reach up to the end of the bits field at offset 14, the last one read without a
      // further length check.
      if (length < 16 || length > room) {
        *why = "bad fmt chunk";
        return false;
      }
      tag = le16(data + body);
      wav->channels = static_cast<int32_t>(le16(data + body + 2));
      wav->rate = static_cast<int32_t>(le32(data + body + 4));
      bits = le16(data + body + 14);
      // 0xFFFE marks the extensible format. The real tag is in the first two bytes of the
      // sub-format at offset 24, so 26 bytes are needed to read it.
      if (tag == 0xFFFE && length >= 26) tag = le16(data + body + 24);
      haveFormat = true;
    } else if (!std::memcmp(data + at, "data", 4)) {
      if (!haveFormat) {
        *why = "data before fmt";
        return false;
      }
      // A data chunk that claims more than the file holds is cut to what is there, so a truncated
      // recording can still be encoded.
      size_t n = std::min<size_t>(length, room);
      if (!((tag == 1 && bits == 16) || (tag == 3 && bits == 32))) {
        *why = "only 16-bit PCM or 32-bit float WAV";
        return false;
      }
      // At least one channel also keeps the frame size below from being zero, which the division
      // relies on.
      if (wav->channels < 1 || wav->channels > 64 || wav->rate < 1 || wav->rate > 1000000) {
        *why = "bad WAV format";
        return false;
      }
      wav->isFloat = tag == 3;
      size_t frame = static_cast<size_t>(wav->channels) * (bits / 8);
      wav->samples = data + body;
      // Drops an incomplete last frame: 1003 bytes of 16-bit stereo, at 4 bytes a frame, become
      // 1000.
      wav->bytes = n / frame * frame;
      return true;
    }
    // Ends the search on a chunk that runs past the file. The check also keeps the next position
    // from overflowing.
    if (length > room) break;
    // Chunks are padded to an even length, and the length field does not count the pad byte: a
    // chunk of 5 bytes moves on by 6.
    at = body + length + (length & 1);
  }
  *why = "no data chunk";
  return false;
}

}  // namespace plvtool

#ifndef PLV_MP3_WAV_ONLY
namespace plvtool {
namespace {

// Takes over the error and frees it, so the caller must not use e afterwards.
std::string Message(Mp3EncError* e) {
  char text[256];
  Mp3EncGetErrorText(e, "%e", sizeof text, text);
  Mp3EncFreeError(e);
  return text;
}

// Encoder errors go to standard output with the results, while Fail writes to standard error. The
// error is freed on the way through Message.
int Error(Mp3EncError* e) {
  std::printf("error %s\n", Message(e).c_str());
  return 1;
}

// Accepts decimal, 0x hex and leading-zero octal, and the whole text must be a number. *out is
// written only on success, so a default set by the caller survives a failure.
bool ParseInt(const std::string& text, long* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end) return false;
  *out = v;
  return true;
}

// Options of the form --name VALUE; flags listed in `flags` take none.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> named;
  // Splits the words into plain ones and options, both kept in order. A flag is stored with an
  // empty value. Any other option takes the following word whatever it looks like, and fails if
  // there is none. Repeated options are all kept, which the repeated --set of Mp3Encode needs.
  bool Parse(const Args& args, const std::vector<std::string>& flags, std::string* why) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Only a double dash starts an option, so "-5" counts as a plain word.
      if (a.rfind("--", 0) != 0) {
        positional.push_back(a);
        continue;
      }
      std::string name = a.substr(2);
      if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        named.emplace_back(name, "");
        continue;
      }
      if (i + 1 >= args.size()) {
        *why = "missing value for " + a;
        return false;
      }
      named.emplace_back(name, args[++i]);
    }
    return true;
  }
  bool Has(const std::string& name) const {
    for (const auto& n : named)
      if (n.first == name) return true;
    return false;
  }
  // Succeeds without touching *out when the option is absent, so the caller's default stands. If
  // it is given more than once, the last value wins: "--rate 1 --rate 2" leaves 2.
  bool Int(const std::string& name, long* out, std::string* why) const {
    for (const auto& n : named)
      if (n.first == name && !ParseInt(n.second, out)) {
        *why = "bad value for --" + name;
        return false;
      }
    return true;
  }
};

// Failures come back in two ways: *ok turns false when the text after --quality is not a number,
// and the returned error comes from the encoder. Callers have to check both. Without the option
// the quality is 9.
Mp3EncError* ApplyQuality(Mp3EncExtParams* p, const Options& o, std::string* why, bool* ok) {
  long q = 9;
  *ok = o.Int("quality", &q, why);
  int32_t v = static_cast<int32_t>(q);
  Mp3EncError* e = Mp3EncSetExtParam(p, 0, &v);
  if (!e && o.Has("no-intensity")) e = Mp3EncSetExtParam(p, 2, nullptr);
  return e;
}

int Mp3Match(const Args& args) {
  Options o;
  std::string why;
  if (!o.Parse(args, {"no-intensity"}, &why) || o.positional.size() != 4)
    return Fail("usage: plvtool mp3 match RATE IN_CHANNELS OUT_CHANNELS BITRATE [--quality Q] [--no-intensity]");
  long rate, in, outCh, bitRate;
  if (!ParseInt(o.positional[0], &rate) || !ParseInt(o.positional[1], &in) || !ParseInt(o.positional[2], &outCh) ||
      !ParseInt(o.positional[3], &bitRate))
    return Fail("bad number");
  Mp3EncExtParams* p = nullptr;
  if (Mp3EncError* e = Mp3EncNewExtParams(&p)) return Error(e);
  bool ok = true;
  Mp3EncError* e = ApplyQuality(p, o, &why, &ok);
  if (!ok) {
    Mp3EncFreeExtParams(p);
    return Fail(why);
  }
  // The two constants are the ones Mp3Encode passes for 16-bit input, so the match answers for
  // that kind of samples.
  Mp3EncInputFormat input{static_cast<int32_t>(in), static_cast<float>(rate), 1, 32768.0f, nullptr};
  Mp3EncFormat format{};
  format.channels = static_cast<int32_t>(outCh);
  format.bitRate = static_cast<int32_t>(bitRate);
  if (!e) e = Mp3EncMatchOutputFormat(&input, &format, p);
  // Freed before the error is looked at, so the failing path needs no clean-up of its own.
  Mp3EncFreeExtParams(p);
  if (e) return Error(e);
  std::printf("rate %d stereo %d hfs %d\n", static_cast<int>(format.sampleRate), format.stereoFlags,
              format.fullSearch);
  return 0;
}

int Mp3Formats(const Args& args) {
  Options o;
  std::string why;
  if (!o.Parse(args, {"both-modes"}, &why) || o.positional.size() != 1)
    return Fail("usage: plvtool mp3 formats RATE [--modes 1|2] [--quality Q] [--both-modes]");
  long rate, modes = 2;
  if (!ParseInt(o.positional[0], &rate) || !o.Int("modes", &modes, &why)) return Fail("bad number");
  Mp3EncExtParams* p = nullptr;
  if (Mp3EncError* e = Mp3EncNewExtParams(&p)) return Error(e);
  bool ok = true;
  Mp3EncError* e = ApplyQuality(p, o, &why, &ok);
  if (!e && o.Has("both-modes")) e = Mp3EncSetExtParam(p, 3, nullptr);
  int32_t count = 0;
  Mp3EncFormatEntry* list = nullptr;
  // Runs only if all settings before it were accepted. count stays 0 and list stays null
  // otherwise.
  if (!e && ok) e = Mp3EncEnumFormats(static_cast<float>(rate), static_cast<int32_t>(modes), p, &count, &list);
  Mp3EncFreeExtParams(p);
  if (!ok) return Fail(why);
  if (e) return Error(e);
  for (int32_t i = 0; i < count; ++i)
    std::printf("channels %d rate %d bitrate %d exact %d stereo %d hfs %d\n", list[i].channels,
                static_cast<int>(list[i].sampleRate), list[i].bitRate, list[i].exact, list[i].stereoFlags,
                list[i].fullSearch);
  std::printf("count %d\n", count);
  // The list belongs to this function after the call and was still needed by the loop above.
  std::free(list);
  return 0;
}

// Counts the frames of a Layer III stream by walking its headers.
int64_t CountFrames(const std::vector<uint8_t>& s) {
  // Bit rates in kbit/s, indexed by the four-bit field of the frame header. The first row is for
  // MPEG-1, the second serves both lower versions.
  static const int32_t kRates[3][16] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
  };
  static const int32_t kFreq[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  int64_t frames = 0;
  size_t at = 0;
  while (at + 4 <= s.size()) {
    // A frame starts with eleven set bits. The walk ends at the first place without them, so data
    // after the last frame is not counted.
    if (s[at] != 0xFF || (s[at + 1] & 0xE0) != 0xE0) break;
    int v = (s[at + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int version = v == 3 ? 0 : v == 2 ? 1 : 2;
    int index = s[at + 2] >> 4, fi = (s[at + 2] >> 2) & 3, pad = (s[at + 2] >> 1) & 1;
    // fi 3 is reserved and would index past the table. Index 0 is the free format, whose length
    // the header does not tell, and 15 is invalid. The rest give a positive length, so the walk
    // always moves on.
    if (fi > 2 || index == 0 || index == 15) break;
    int32_t rate = kRates[version == 0 ? 0 : 1][index] * 1000;
    // At 128 kbit/s and 44100 Hz this is 144 * 128000 / 44100 = 417, or 418 with the padding byte.
    // The lower versions carry half as many samples per frame, hence 72.
    int32_t bytes = (version == 0 ? 144 : 72) * rate / kFreq[version][fi] + pad;
    at += static_cast<size_t>(bytes);
    // A last frame counts as soon as its four header bytes are present, even if its body is cut
    // short.
    ++frames;
  }
  return frames;
}

// Reads the whole WAV file, sets up the encoder from the options, encodes piece by piece into
// memory, drains the encoder and writes the result in one go.
int Mp3Encode(const Args& args) {
  Options o;
  std::string why;
  const char* usage =
      "usage: plvtool mp3 encode IN.wav OUT.mp3 [--bitrate BPS] [--mono] [--rate HZ] [--quality Q] [--padding 0|1|2] "
      "[--crc] [--no-intensity] [--timestamps N] [--header-flags N] [--emphasis N] [--set NAME[=VALUE]]... "
      "[--chunk BYTES]";
  if (!o.Parse(args, {"mono", "crc", "no-intensity"}, &why) || o.positional.size() != 2) return Fail(usage);
  long bitRate = 128000, rate = 0, padding = 0, stamps = 0, flags = 0, emphasis = 0, chunk = 4096;
  if (!o.Int("bitrate", &bitRate, &why) || !o.Int("rate", &rate, &why) || !o.Int("padding", &padding, &why) ||
      !o.Int("timestamps", &stamps, &why) || !o.Int("header-flags", &flags, &why) ||
      !o.Int("emphasis", &emphasis, &why) || !o.Int("chunk", &chunk, &why))
    return Fail(why);
  // A negative size would turn into a huge one when it is cast to size_t below.
  if (chunk < 1) return Fail("bad value for --chunk");
  // Lives until the end of the function because wav.samples points into it.
  std::vector<uint8_t> file;
  {
    std::ifstream in(o.positional[0], std::ios::binary);
    if (!in) return Fail("cannot read " + o.positional[0]);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Mp3Wav wav;
  if (!ParseMp3Wav(file.data(), file.size(), &wav, &why)) return Fail(why);

  int32_t version = 0;
  if (Mp3EncError* e = Mp3EncCheckVersion(kMp3EncInterfaceVersion, &version)) return Error(e);
  Mp3EncExtParams* p = nullptr;
  if (Mp3EncError* e = Mp3EncNewExtParams(&p)) return Error(e);
  // Frees the parameters on every return from here on. The encoder instance has no such guard, so
  // the paths after the open close it by hand.
  struct ParamsScope {
    Mp3EncExtParams* p;
    ~ParamsScope() { Mp3EncFreeExtParams(p); }
  } paramsScope{p};
  bool ok = true;
  Mp3EncError* e = ApplyQuality(p, o, &why, &ok);
  if (!ok) return Fail(why);
  int32_t value = static_cast<int32_t>(padding);
  // The first error stops the settings that follow, and the check after the last one reports it.
  // Padding is set even when not given, with 0. Header flags and emphasis are set only on request,
  // which leaves the encoder's defaults in place otherwise.
  if (!e) e = Mp3EncSetExtParam(p, 4, &value);
  value = static_cast<int32_t>(flags);
  if (!e && o.Has("header-flags")) e = Mp3EncSetExtParam(p, 6, &value);
  value = static_cast<int32_t>(emphasis);
  if (!e && o.Has("emphasis")) e = Mp3EncSetExtParam(p, 7, &value);
  bool ownRegistry = o.Has("set");
  if (!e && ownRegistry) e = Mp3EncSetExtParam(p, 5, nullptr);
  if (e) return Error(e);

  Mp3EncInputFormat input{wav.channels, static_cast<float>(wav.rate), wav.isFloat ? 0 : 1,
                          wav.isFloat ? 1.0f : 32768.0f, nullptr};
  Mp3EncFormat format{};
  // Input with more than two channels is encoded as two: 6 gives 2. --mono forces one.
  format.channels = o.Has("mono") ? 1 : std::min(wav.channels, 2);
  format.bitRate = static_cast<int32_t>(bitRate);
  format.protection = o.Has("crc") ? 1 : 0;
  format.timeStampInterval = static_cast<int32_t>(stamps);
  if (Mp3EncError* m = Mp3EncMatchOutputFormat(&input, &format, p)) return Error(m);
  // Replaces the rate only after the match, so the other fields are still those chosen for the
  // matched rate. The line printed next shows the final mix.
  if (rate > 0) format.sampleRate = static_cast<float>(rate);
  std::printf("format channels %d rate %d bitrate %d stereo %d hfs %d\n", format.channels,
              static_cast<int>(format.sampleRate), format.bitRate, format.stereoFlags, format.fullSearch);

  if (ownRegistry) {
    UciInit();
    for (const auto& n : o.named) {
      if (n.first != "set") continue;
      // Splits at the first '=', so "a=b=c" sets a to "b=c". Without one, substr(0, npos) gives
      // the whole text as the name, with an empty value.
      size_t eq = n.second.find('=');
      std::string name = n.second.substr(0, eq);
      std::string val = eq == std::string::npos ? "" : n.second.substr(eq + 1);
      UciSet(name.c_str(), val.c_str());
    }
  }
  Mp3EncInstance* enc = nullptr;
  e = Mp3EncOpen(&enc, &input, &format, p);
  // The settings are needed only while the encoder opens. They are dropped before e is checked, so
  // a failed open cleans up as well.
  if (ownRegistry) UciExit();
  if (e) return Error(e);
  Mp3EncInfo info{};
  Mp3EncGetInfo(enc, &info);
  std::printf("info bandwidth %g delay %d cycle %d bytes %d\n", info.bandwidth, info.delay, info.cycleFrames,
              info.cycleBytes);

  std::vector<uint8_t> stream;
  // The size is repeated as 8192 in both encode calls below, so all three have to change together.
  std::vector<uint8_t> buffer(8192);
  // Pieces of --chunk bytes; a piece shorter than one input frame is
  // widened to one, and what the encoder leaves goes with the next piece.
  const size_t frameBytes = static_cast<size_t>(wav.channels) * (wav.isFloat ? 4 : 2);
  size_t at = 0;
  while (at < wav.bytes) {
    // With 16-bit stereo a --chunk of 1 becomes 4 bytes, and 4096 with 1000 bytes left becomes
    // 1000. wav.bytes holds whole frames, so widening stays inside the data as long as whole
    // frames are consumed.
    size_t piece = std::max(std::min<size_t>(static_cast<size_t>(chunk), wav.bytes - at), frameBytes);
    int32_t consumed = 0, written = 0;
    e = Mp3EncEncode(enc, wav.samples + at, static_cast<int32_t>(piece), buffer.data(), 8192, &consumed, &written);
    if (e) {
      Mp3EncClose(enc);
      return Error(e);
    }
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + written);
    // Moves on by what was consumed, not by what was offered, so the remainder is offered again.
    at += static_cast<size_t>(consumed);
    // With nothing taken and nothing written, the next round would repeat the same call without
    // end.
    if (consumed == 0 && written == 0) {
      Mp3EncClose(enc);
      return Fail("the encoder takes no input");
    }
  }
  // Calls without input draw out what the encoder still holds, until one of them writes nothing.
  for (;;) {
    int32_t consumed = 0, written = 0;
    e = Mp3EncEncode(enc, nullptr, 0, buffer.data(), 8192, &consumed, &written);
    if (e) {
      Mp3EncClose(enc);
      return Error(e);
    }
    if (written == 0) break;
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + written);
  }
  Mp3EncClose(enc);
  // Opened only after encoding has succeeded, so a failed run leaves an existing output file as it
  // was.
  std::ofstream out(o.positional[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  // The flush brings out write errors, such as a full disk, before success is reported.
  if (!out.flush()) return Fail("cannot write " + o.positional[1]);
  std::printf("frames %lld bytes %zu\n", static_cast<long long>(CountFrames(stream)), stream.size());
  return 0;
}

PLV_COMMAND("mp3 encode",
            "IN.wav OUT.mp3 [--bitrate BPS] [--mono] [--rate HZ] [--quality Q] [--padding 0|1|2] [--crc] "
            "[--no-intensity] [--timestamps N] [--header-flags N] [--emphasis N] [--set NAME[=VALUE]]... "
            "[--chunk BYTES]",
            Mp3Encode);
PLV_COMMAND("mp3 match", "RATE IN_CHANNELS OUT_CHANNELS BITRATE [--quality Q] [--no-intensity]", Mp3Match);
PLV_COMMAND("mp3 formats", "RATE [--modes 1|2] [--quality Q] [--both-modes]", Mp3Formats);

}  // namespace
}  // namespace plvtool
#endif
