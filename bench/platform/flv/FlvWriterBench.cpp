// Writing the tags of a 10-minute 720x480 flv1 + MP3 file into memory: the
// writer core ("ours") against libavformat's FLV muxer writing the same
// packets into a memory AVIO ("peer"); and onMetaData with 500 cue points of
// three parameters. The packets are made once before timing.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <random>
#include <string>
#include <vector>

#include "platform/flv/AmfBuffer.h"
#include "platform/flv/ByteSink.h"
#include "platform/flv/FlvTags.h"
#include "platform/flv/ScriptData.h"

namespace {

// Times the writing of one prepared list of video and audio packets as an FLV stream in memory, by
// the project's writer and by libavformat, and separately the building of metadata with many cue
// points. Packets() makes the list on first use, and both writers go through it in the same order,
// so their byte and tag counters can be set side by side. Each timed pass starts with a new output
// and writes header, metadata and packets in full.
struct Packet {
  bool video;
  bool key;
  uint32_t ms;
  std::vector<uint8_t> data;
};

// 25 frames a second with a key frame every 50; MP3 frames of 1152 samples at
// 44.1 kHz, 128 kbit/s; interleaved by time.
const std::vector<Packet>& Packets() {
  static const std::vector<Packet> packets = [] {
    // The fixed seed gives the same bytes on each run.
    std::mt19937 rng(7);
    std::vector<Packet> out;
    const uint32_t minutes = 10;
    const uint32_t frames = minutes * 60 * 25;
    // 26,460,000 / 1152 is rounded down to 22,968 audio frames; with the 15,000 video frames that
    // makes 37,968 packets.
    const uint64_t mp3Frames = uint64_t(minutes) * 60 * 44100 / 1152;
    uint32_t v = 0;
    uint64_t a = 0;
    while (v < frames || a < mp3Frames) {
      const uint32_t vms = v * 40;
      // Computed from the running count, so rounding never adds up: the times go 0, 26, 52, 78.
      // The product passes 32 bits within the ten minutes, which is why a is 64 bits wide.
      const uint32_t ams = uint32_t(a * 1152 * 1000 / 44100);
      Packet p;
      // The earlier packet goes first and video wins a tie, which starts the list as video 0,
      // audio 0, audio 26, video 40, audio 52. Once one kind has run out, the other supplies the
      // rest.
      if (v < frames && (a >= mp3Frames || vms <= ams)) {
        p = {true, v % 50 == 0, vms, std::vector<uint8_t>(v % 50 == 0 ? 12000 : 2000)};
        ++v;
      } else {
        // 417 is 144 * 128000 / 44100 rounded down, the length of an unpadded MP3 frame at this
        // rate.
        p = {false, true, ams, std::vector<uint8_t>(417)};
        p.data[0] = 0xFF, p.data[1] = 0xFB, p.data[2] = 0x90;
        ++a;
      }
      // Starts at 3 to leave the audio frame's opening bytes intact; the bytes in between stay
      // zero.
      for (size_t i = 3; i < p.data.size(); i += 97) p.data[i] = uint8_t(rng());
      out.push_back(std::move(p));
    }
    return out;
  }();
  return packets;
}

void BM_WriteFlvOurs(benchmark::State& state) {
  const auto& packets = Packets();
  size_t bytes = 0;
  for (auto _ : state) {
    plv::flv::MemorySink sink;
    // The payloads come to about 42.6 million bytes, so 64 MiB holds the file without the vector
    // growing in the timed loop.
    sink.bytes().reserve(64 << 20);
    plv::flv::StreamState stream;
    stream.hasAudio = stream.hasVideo = 1;
    plv::flv::WriteFlvHeader(sink, stream);
    plv::flv::MetaData meta;
    meta.durationMs = 600000;
    meta.hasVideo = meta.hasAudio = true;
    meta.width = 720;
    meta.height = 480;
    meta.videoBitrate = 400000;
    // The frame rate is given in 16.16 fixed point: 25 becomes 1,638,400.
    meta.frameRate = 25 << 16;
    meta.videoCodecId = 2;
    meta.audioBitrate = 128000;
    plv::flv::AmfBuffer amf;
    plv::flv::BuildOnMetaData(meta, amf);
    plv::flv::WriteScriptTag(sink, amf, 0);
    for (const Packet& p : packets) {
      if (p.video) {
        plv::flv::WriteVideoFrameTag(plv::flv::kSorensonKind, sink, stream, p.key, p.data.data(),
                                     uint32_t(p.data.size()), p.ms, 720, 480, false);
      } else {
        plv::flv::TagRecord tag;
        tag.type = plv::flv::kAudioTag;
        tag.timestamp = p.ms;
        tag.headerByte = plv::flv::AudioHeaderByte(44100, false);
        tag.size = uint32_t(p.data.size());
        // Points into the static packet list, which outlives the tag.
        tag.data = p.data.data();
        plv::flv::WriteMediaTag(sink, tag);
      }
    }
    bytes = sink.bytes().size();
    benchmark::DoNotOptimize(sink.bytes().data());
  }
  state.counters["bytes"] = double(bytes);
  // Counts the media packets only, not the script tag.
  state.counters["tags"] = double(packets.size());
}
BENCHMARK(BM_WriteFlvOurs)->Unit(benchmark::kMillisecond);

void BM_WriteFlvPeer(benchmark::State& state) {
  const auto& packets = Packets();
  size_t bytes = 0;
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    avformat_alloc_output_context2(&fmt, nullptr, "flv", nullptr);
    AVStream* vs = avformat_new_stream(fmt, nullptr);
    vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    vs->codecpar->codec_id = AV_CODEC_ID_FLV1;
    vs->codecpar->width = 720;
    vs->codecpar->height = 480;
    vs->codecpar->bit_rate = 400000;
    // Only a request: avformat_write_header may choose another time base, so the timestamps are
    // rescaled below to whatever the stream has then.
    vs->time_base = {1, 1000};
    AVStream* as = avformat_new_stream(fmt, nullptr);
    as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    as->codecpar->codec_id = AV_CODEC_ID_MP3;
    as->codecpar->sample_rate = 44100;
    av_channel_layout_default(&as->codecpar->ch_layout, 2);
    as->codecpar->bit_rate = 128000;
    as->time_base = {1, 1000};
    avio_open_dyn_buf(&fmt->pb);
    if (avformat_write_header(fmt, nullptr) < 0) {
      state.SkipWithError("libavformat refused the header");
      break;
    }
    AVPacket* pkt = av_packet_alloc();
    for (const Packet& p : packets) {
      // The packet borrows the bytes without a reference-counted buffer, so av_packet_free leaves
      // them alone and one AVPacket serves the whole loop.
      pkt->data = const_cast<uint8_t*>(p.data.data());
      pkt->size = int(p.data.size());
      pkt->stream_index = p.video ? vs->index : as->index;
      pkt->pts = pkt->dts = av_rescale_q(p.ms, {1, 1000}, (p.video ? vs : as)->time_base);
      pkt->flags = p.key ? AV_PKT_FLAG_KEY : 0;
      // This call does not reorder packets between streams; the list is already in time order.
      av_write_frame(fmt, pkt);
    }
    av_packet_free(&pkt);
    av_write_trailer(fmt);
    uint8_t* buffer = nullptr;
    // Closing hands the finished buffer to the caller, who frees it, and destroys the AVIO
    // context. pb is cleared so that no dangling pointer remains when the format context is freed.
    bytes = size_t(avio_close_dyn_buf(fmt->pb, &buffer));
    av_free(buffer);
    fmt->pb = nullptr;
    avformat_free_context(fmt);
  }
  state.counters["bytes"] = double(bytes);
  state.counters["tags"] = double(packets.size());
}
BENCHMARK(BM_WriteFlvPeer)->Unit(benchmark::kMillisecond);

void BM_OnMetaData500Cues(benchmark::State& state) {
  const plv::flv::CueParameters params = {{"speaker", "Ann Example"}, {"slide", "12"}, {"url", "chapter.html"}};
  std::vector<std::string> names(500);
  std::vector<plv::flv::CueView> cues(500);
  for (size_t i = 0; i < cues.size(); ++i) {
    names[i] = "cue point " + std::to_string(i);
    // Cues lie one second apart, from 0 to 499,000 ms, inside the stated duration. Their third
    // value alternates between 0 and 1, and they all point to the same params, which must live
    // until the loop ends.
    cues[i] = {names[i], i * 1000, uint32_t(i % 2), &params};
  }
  plv::flv::MetaData meta;
  meta.durationMs = 600000;
  meta.hasVideo = meta.hasAudio = true;
  meta.cues = cues;
  size_t bytes = 0;
  for (auto _ : state) {
    // A new buffer on each pass, so its growth is part of the measured time.
    plv::flv::AmfBuffer amf;
    plv::flv::BuildOnMetaData(meta, amf);
    bytes = size_t(amf.position());
    benchmark::DoNotOptimize(amf.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_OnMetaData500Cues)->Unit(benchmark::kMicrosecond);

}  // namespace
