// Clips made by ffmpeg at test time, and what ffprobe says of them.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"
#include "tests/common/RunProgram.h"

extern char** environ;

namespace clips {

// Runs a program with its arguments (no shell); stdout goes to `out` when
// given. Returns the exit status.
inline int Run(const std::vector<std::string>& args, const std::string& out = "") {
  return plvtest::RunProgram(args, out);
}

// A file that cannot be opened gives an empty string, not an error, so the parsers below then see
// no lines and return an empty list or a zero total.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One file to encode. The name is also the output path's last part, so its extension picks the
// container unless the arguments name one with -f.
struct Clip {
  std::string name;
  std::vector<std::string> ffmpegArgs;  // between the inputs and the output
};

// Two seconds of test pattern and tone in each container the engine meets.
inline std::vector<Clip> StandardClips() {
  // DV allows only fixed frame sizes and rates, so that entry overrides the 320x240, 25 fps input.
  // The ultrafast preset turns B-frames off; -bf 2 brings them back for the .mov, so that its
  // decode order differs from its presentation order.
  return {
      {"mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le"}},
      {"mpeg1.mpg", {"-c:v", "mpeg1video", "-b:v", "800k", "-c:a", "mp2", "-f", "mpeg"}},
      {"wmv2.asf", {"-c:v", "wmv2", "-c:a", "wmav2"}},
      {"dv.dv", {"-s", "720x480", "-r", "30000/1001", "-pix_fmt", "yuv411p", "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2", "-f", "dv"}},
      {"h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
      {"h264.mov", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
      {"flv1.flv", {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"}},
  };
}

// Encodes a generated picture and a 440 Hz tone into dir, replacing a file of the same name. True
// means that ffmpeg exited with 0. At 25 frames a second the default two seconds hold 50 frames,
// unless the clip sets its own rate.
inline bool Make(const std::filesystem::path& dir, const Clip& clip, const std::string& size = "320x240",
                 double seconds = 2.0) {
  std::vector<std::string> args = {"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds)};
  // ffmpeg applies options to the next file named, so the clip's arguments must stand after both
  // inputs and before the output path.
  args.insert(args.end(), clip.ffmpegArgs.begin(), clip.ffmpegArgs.end());
  args.push_back((dir / clip.name).string());
  return Run(args) == 0;
}

// Presentation times of the first video stream's frames, in 100-ns units
// relative to the container's start, as ffprobe decodes them.
inline std::vector<int64_t> ProbeVideoTimes(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  // The name is fixed, so a later probe with the same scratch folder overwrites this one.
  const std::string out = (scratch / "probe.txt").string();
  // The flat writer puts one key=value pair on a line, with strings in quotes. Stamps are kept raw
  // until the loop is done, so it does not matter whether the time base comes before or after the
  // frames.
  Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=time_base:format=start_time:frame=best_effort_timestamp", "-of", "flat", file.string()}, out);
  std::istringstream in(ReadText(out));
  std::string line;
  int64_t num = 1, den = 1;
  double start = 0;
  std::vector<int64_t> stamps;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Drops the quotes at both ends: "1/25" with its quotes is 6 characters, and the 4 from index
    // 1 are kept.
    if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (key.find("time_base") != std::string::npos) std::sscanf(value.c_str(), "%ld/%ld", &num, &den);
    else if (key == "format.start_time") start = std::strtod(value.c_str(), nullptr);
    else if (key.find("best_effort_timestamp") != std::string::npos && value != "N/A") stamps.push_back(std::stoll(value));
  }
  // start_time is in seconds. It is rounded to whole microseconds, half away from zero, and then
  // scaled to 100-ns units: 0.043 s becomes 43000 and then 430000. Text that is not a number
  // counts as 0.
  const int64_t origin = static_cast<int64_t>(start * 1e6 + (start >= 0 ? 0.5 : -0.5)) * 10;
  std::vector<int64_t> units;
  for (int64_t ts : stamps) {
    // ts * num / den seconds, rounded as libavutil rounds.
    __int128 n = static_cast<__int128>(ts) * num * 10000000;
    // With a time base of 1001/30000, stamp 1 gives 10010000000 / 30000 = 333666, remainder 20000.
    // Twice the remainder reaches the denominator, so the result is 333667. The product is formed
    // in 128 bits because stamp times numerator times ten million can pass 64.
    __int128 q = n / den, r = n % den;
    // The remainder takes the sign of n, so it is made positive before the comparison with half
    // the denominator.
    if (r < 0) r = -r;
    if (2 * r >= den) q += n >= 0 ? 1 : -1;
    units.push_back(static_cast<int64_t>(q) - origin);
  }
  return units;
}

// The frame hashes ffmpeg's framemd5 gives for the first video stream.
inline std::vector<std::string> FrameMd5(const std::filesystem::path& file, const std::filesystem::path& scratch,
                                         const std::string& pixfmt = "") {
  const std::string out = (scratch / "framemd5.txt").string();
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0"};
  // Without a pixel format the hashes cover the decoder's own layout. They match a sink's hashes
  // only if the sink gets the same layout, packed without padding.
  if (!pixfmt.empty()) {
    args.push_back("-pix_fmt");
    args.push_back(pixfmt);
  }
  args.insert(args.end(), {"-f", "framemd5", "-"});
  Run(args, out);
  std::istringstream in(ReadText(out));
  std::string line;
  std::vector<std::string> hashes;
  while (std::getline(in, line)) {
    // The lines starting with # are the header of the framemd5 output, not frames.
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last field of a row, after the stream index, times, duration and size.
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string h = line.substr(comma + 1);
    while (!h.empty() && h.front() == ' ') h.erase(h.begin());
    hashes.push_back(h);
  }
  return hashes;
}

// Gives lower-case hex, the form framemd5 prints, so the two can be compared as strings.
inline std::string Md5(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  // Room for 32 digits and the terminator. Each snprintf writes two digits and a null that the
  // next pair overwrites; the last null lands at index 32.
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

inline std::u16string Wide(const std::filesystem::path& p) { return Utf8ToUtf16(p.string()); }

}  // namespace clips

namespace clips {

// Decoded audio sample frames of the first audio stream.
inline int64_t ProbeAudioSamples(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  const std::string out = (scratch / "samples.txt").string();
  // csv=p=0 leaves out the section name, so a line starts with the sample count itself.
  Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "frame=nb_samples", "-of", "csv=p=0",
       file.string()},
      out);
  std::istringstream in(ReadText(out));
  int64_t total = 0;
  std::string line;
  // stoll throws on an empty line, hence the test. Counts are per channel: a stereo frame of 1024
  // samples adds 1024.
  while (std::getline(in, line))
    if (!line.empty()) total += std::stoll(line);
  return total;
}

}  // namespace clips
