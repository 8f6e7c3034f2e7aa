// The MPEG-2 video decoder on a 1440 x 1080 HDV-like clip against FFmpeg's
// mpeg2video decoder (one thread), and the MPEG audio decoder on a Layer II
// clip against libmpg123; both sides decode the same elementary stream in
// memory, from start-code scanning to the last sample. The clips are made
// by the ffmpeg tool before the timed loops.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <mpg123.h>

#include "studio/imaging/MpegAudioDecoder.h"
#include "studio/imaging/Mpeg2VideoDecoder.h"

namespace {

// Runs the tool through the shell, reads the file it wrote and deletes it. If the command fails
// the result is empty, which the benchmarks test before they start. The process id in the name
// keeps runs at the same time from sharing a file.
std::vector<uint8_t> MakeClip(const std::string& name, const std::string& args) {
  std::string path = "/tmp/plv-bench-" + std::to_string(getpid()) + "-" + name;
  std::string command = "/usr/bin/ffmpeg -v error -y " + args + " " + path;
  std::vector<uint8_t> data;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Done after a failure too, as the tool may have left part of a file behind.
  std::remove(path.c_str());
  return data;
}

const std::vector<uint8_t>& VideoClip() {
  // The tool runs once, on the first call. An empty result is kept as well, so a failure is not
  // tried again. The clip lasts 1 s at 25 pictures per second, with two B pictures between the
  // others and interlaced coding.
  static const std::vector<uint8_t> clip = MakeClip(
      "hd.m2v",
      "-f lavfi -i testsrc2=size=1440x1080:rate=25:duration=1 -c:v mpeg2video -b:v 25M -maxrate 25M -bufsize 8M "
      "-bf 2 -g 12 -flags +ilme+ildct -top 1 -f mpeg2video");
  return clip;
}

const std::vector<uint8_t>& AudioClip() {
  // Ten seconds at 384 kbit/s come to about 480,000 bytes.
  static const std::vector<uint8_t> clip =
      MakeClip("audio.mp2", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=10 -ac 2 -c:a mp2 -b:a 384k -f mp2");
  return clip;
}

// Takes each finished picture through the decoder's hook and only counts it, so no copying or
// display is added to the decoding time. The count is also the result handed to DoNotOptimize.
class CountingDecoder : public MPEG2VideoDecoder {
 public:
  int pictures = 0;

 protected:
  void OnPictureReady(Picture&) override { ++pictures; }
};

void HdvPictures_Ours(benchmark::State& state) {
  const std::vector<uint8_t>& es = VideoClip();
  if (es.empty()) return state.SkipWithError("no clip");
  int64_t pictures = 0;
  for (auto _ : state) {
    // A new decoder for every pass, so no reference pictures or sequence state carry over from the
    // last one. The clip goes in whole, as a pointer to its start and one past its end.
    CountingDecoder decoder;
    decoder.Decode(es.data(), es.data() + es.size(), 0);
    benchmark::DoNotOptimize(decoder.pictures);
    // One pass counts as 25 items, the clip's rate times its length, so the reported items per
    // second are pictures per second.
    pictures += 25;
  }
  state.SetItemsProcessed(pictures);
}

void HdvPictures_Peer(benchmark::State& state) {
  const std::vector<uint8_t>& es = VideoClip();
  if (es.empty()) return state.SkipWithError("no clip");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  int64_t pictures = 0;
  // The packet and the frame are only carriers and serve every pass. The context and parser hold
  // decoding state and are made anew in each.
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Has to be set before avcodec_open2, which is where the decoder sets up its threads.
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    // The decoder wants one whole picture per packet, while the clip is a plain run of bytes; the
    // parser finds the borders.
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    const uint8_t* at = es.data();
    int left = static_cast<int>(es.size());
    int count = 0;
    while (left >= 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      // The parser may take in bytes and give nothing back, with outSize 0, while it is still
      // gathering a picture. The position therefore moves on by what was used, whether or not a
      // packet came out.
      int used = av_parser_parse2(parser, context, &out, &outSize, at, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      at += used;
      left -= used;
      if (outSize > 0) {
        packet->data = out;
        packet->size = outSize;
        // One packet can yield no frame or several, because B pictures make the decoder hold
        // frames back for reordering; hence the loop.
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) == 0) ++count;
      }
      if (left == 0 && outSize == 0) break;
    }
    // A null packet tells the decoder that the input is over, and it then hands out the frames it
    // was still holding.
    avcodec_send_packet(context, nullptr);
    while (avcodec_receive_frame(context, frame) == 0) ++count;
    benchmark::DoNotOptimize(count);
    av_parser_close(parser);
    avcodec_free_context(&context);
    pictures += 25;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  state.SetItemsProcessed(pictures);
}

void Mp2_Ours(benchmark::State& state) {
  const std::vector<uint8_t>& clip = AudioClip();
  if (clip.empty()) return state.SkipWithError("no clip");
  std::vector<int16_t> pcm(2 * 4608 * 4);
  for (auto _ : state) {
    CMP3File* decoder = new CMP3File();
    size_t at = 0;
    int64_t values = 0;
    for (;;) {
      // Input goes in by pieces of at most 8192 bytes: 20,000 bytes would be fed as 8192, 8192 and
      // 3616.
      if (at < clip.size()) {
        size_t n = std::min<size_t>(8192, clip.size() - at);
        decoder->Feed(clip.data() + at, static_cast<int32_t>(n));
        at += n;
      }
      int32_t count = 0;
      bool any = false;
      // Takes out everything the decoder can give before the next piece is fed. A negative result
      // or a count of 0 ends this round.
      while (decoder->DecodePCM(pcm.data(), 4608 * 4, &count) >= 0 && count > 0) {
        values += count;
        any = true;
      }
      // Stops only when the clip is used up and a whole round gave nothing, so samples still
      // inside after the last piece are collected.
      if (at >= clip.size() && !any) break;
    }
    benchmark::DoNotOptimize(values);
    decoder->Release();
  }
  // The rate is in compressed bytes, the same clip on both sides, so it does not depend on how
  // either side counts its output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(clip.size()));
}

void Mp2_Peer(benchmark::State& state) {
  const std::vector<uint8_t>& clip = AudioClip();
  if (clip.empty()) return state.SkipWithError("no clip");
  std::vector<uint8_t> pcm(4 * 4608 * 4);
  for (auto _ : state) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    // Clears the list of accepted formats, so that the next call leaves 48 kHz stereo with 16-bit
    // samples as the only one.
    mpg123_format_none(h);
    mpg123_format(h, 48000, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    size_t at = 0;
    int64_t bytes = 0;
    for (;;) {
      size_t n = std::min<size_t>(8192, clip.size() - at);
      size_t done = 0;
      int rc = mpg123_decode(h, n ? clip.data() + at : nullptr, n, pcm.data(), pcm.size(), &done);
      at += n;
      bytes += static_cast<int64_t>(done);
      // MPG123_NEW_FORMAT comes back without samples when the stream's format is first known, so
      // it must not end the loop. The calls without input empty the decoder until it asks for
      // more.
      while (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
        rc = mpg123_decode(h, nullptr, 0, pcm.data(), pcm.size(), &done);
        bytes += static_cast<int64_t>(done);
        if (done == 0 && rc != MPG123_NEW_FORMAT) break;
      }
      if (at >= clip.size()) break;
    }
    benchmark::DoNotOptimize(bytes);
    mpg123_delete(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(clip.size()));
}

}  // namespace

BENCHMARK(HdvPictures_Ours)->Name("hdv_1440x1080/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(HdvPictures_Peer)->Name("hdv_1440x1080/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(Mp2_Ours)->Name("mp2_48k_stereo/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Mp2_Peer)->Name("mp2_48k_stereo/peer")->Unit(benchmark::kMillisecond);
