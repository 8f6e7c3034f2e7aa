// Transport packets, program tables and PES assembly of the HDV decoder.
#include "studio/imaging/HdvVideoDecoder.h"

#include <new>

#include "studio/imaging/MpegAudioDecoder.h"

namespace {

// Limit of one DecodePCM call in stereo frames; pcm_ holds two 16-bit values for each.
constexpr int32_t kAudioFrames = 4608;

// Joins the low five bits of the first byte with the second into a 13-bit PID and drops the three
// bits above. For example 0x41 0x00 gives 0x100.
uint16_t Pid(const uint8_t* p) { return static_cast<uint16_t>(((p[0] & 0x1F) << 8) | p[1]); }

}  // namespace

HDVVideoDecoder::HDVVideoDecoder() : audio_(new CMP3File()), pcm_(2 * kAudioFrames) {}

HDVVideoDecoder::~HDVVideoDecoder() {
  for (Stream& s : streams_) std::vector<uint8_t>().swap(s.buffer);
  audio_->Release();
  // This must run before callback is cleared, and in this destructor rather than the base's, where
  // virtual calls would no longer reach the overrides below. The client must therefore outlive the
  // decoder.
  Flush();  // the client hears of every picture it still holds
  callback = nullptr;
}

// The data must start on a packet boundary, since byte 0 of a packet is not looked at. A null
// pointer or a count of zero does nothing.
int32_t HDVVideoDecoder::FeedTransportPackets(const uint8_t* packets, int32_t count) {
  if (packets == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) Packet(packets + static_cast<size_t>(i) * kPacketSize);
  return 0;
}

void HDVVideoDecoder::Packet(const uint8_t* packet) {
  int control = (packet[3] >> 4) & 3;
  // Values 0 and 2 mean that the packet carries no payload.
  if (control == 0 || control == 2) return;
  uint16_t pid = Pid(packet + 1);
  size_t start = 4;
  if (control == 3) {
    size_t adaptation = packet[4];
    // At 183 the payload starts at 5 + 183 = 188 and is empty; anything larger would make the
    // length below wrap around.
    if (adaptation > 183) return;  // longer than the packet: dropped
    start = 5 + adaptation;
  }
  const uint8_t* payload = packet + start;
  size_t length = kPacketSize - start;
  // The association table is read until one names a program; later ones are ignored.
  if (pid == 0) {
    if (!patSeen_) ProgramAssociation(payload, length);
    return;
  }
  if (patSeen_ && pid == pmtPid_ && pid != ignoredPid_) {
    // The map is likewise read only until it has yielded streams, so the stream list stays fixed
    // from then on.
    if (streamCount_ == 0) ProgramMap(payload, length);
    return;
  }
  for (int32_t i = 0; i < streamCount_; ++i) {
    Stream& s = streams_[i];
    if (s.pid != pid) continue;
    if (s.type == 2 || s.type == 3) StreamPayload(s, payload, length);
    return;
  }
}

// A section's body after the pointer field, bounded by section_length and the packet.
static bool Section(const uint8_t* payload, size_t length, const uint8_t** body, size_t* bodyLength) {
  if (length < 1) return false;
  size_t pointer = payload[0];
  // The pointer byte, the bytes it skips and the three bytes up to section_length must fit before
  // they are read.
  if (1 + pointer + 3 > length) return false;
  const uint8_t* s = payload + 1 + pointer;
  size_t available = length - 1 - pointer;
  size_t sectionLength = static_cast<size_t>(((s[1] & 0x0F) << 8) | s[2]);
  // Nine is the smallest length: five header bytes after the length field plus four CRC bytes. The
  // section must also end inside this one packet, as sections are not joined across packets.
  if (sectionLength < 9 || 3 + sectionLength > available) return false;
  *body = s;
  *bodyLength = 3 + sectionLength;
  return true;
}

// The program loop: every entry whose program number is 0 names the network
// PID and is passed over; the first other entry gives the program map PID.
void HDVVideoDecoder::ProgramAssociation(const uint8_t* payload, size_t length) {
  const uint8_t* s;
  size_t n;
  if (!Section(payload, length, &s, &n) || s[0] != 0x00) return;
  size_t sectionLength = n - 3;
  // Removes the same nine bytes and divides by the four bytes of an entry: a section_length of 13
  // gives one entry, at s + 8.
  size_t entries = (sectionLength - 9) / 4;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = s + 8 + 4 * i;
    uint16_t program = static_cast<uint16_t>((e[0] << 8) | e[1]);
    uint16_t pid = Pid(e + 2);
    if (program == 0) {
      ignoredPid_ = pid;
      continue;
    }
    pmtPid_ = pid;
    // Set only once a real program is found, so a table with none leaves the next one to be tried.
    patSeen_ = true;
    return;
  }
}

void HDVVideoDecoder::ProgramMap(const uint8_t* payload, size_t length) {
  const uint8_t* s;
  size_t n;
  if (!Section(payload, length, &s, &n) || s[0] != 0x02 || n < 12) return;
  size_t infoLength = static_cast<size_t>(((s[10] & 0x0F) << 8) | s[11]);
  size_t at = 12 + infoLength;
  size_t end = n - 4;  // before the CRC
  int32_t count = 0;
  // The bound of 8 is the size of streams_. An info length that points past the end simply yields
  // no streams.
  while (at + 5 <= end && count < 8) {
    Stream& st = streams_[count];
    st.type = s[at];
    st.pid = Pid(s + at + 1);
    st.fill = 0;
    // Starts as lost so that payload from the middle of a PES packet is skipped until the next
    // start code.
    st.lost = true;
    size_t esInfo = static_cast<size_t>(((s[at + 3] & 0x0F) << 8) | s[at + 4]);
    at += 5 + esInfo;
    ++count;
  }
  streamCount_ = count;
}

void HDVVideoDecoder::StreamPayload(Stream& stream, const uint8_t* payload, size_t length) {
  // A new PES packet is recognised by its start code and this stream id, 0xE0 for video and 0xC0
  // for audio.
  const uint8_t code = stream.type == 2 ? 0xE0 : 0xC0;
  if (length >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] == code) {
    // The previous packet is handed on when the next one starts, and before its buffer is reused
    // below. More than six bytes are needed because CompletePes reads p[6] at once.
    if (stream.fill > 6 && !stream.lost) CompletePes(stream);
    size_t pesLength = length >= 6 ? static_cast<size_t>((payload[4] << 8) | payload[5]) : 0;
    // A length of 0 means unbounded, so the fixed maximum is used. Otherwise there is room for the
    // six header bytes and some excess: a length of 1000 reserves 1128.
    size_t want = pesLength == 0 ? kUnboundedPes : pesLength + 128;
    if (want > stream.capacity) {
      try {
        stream.buffer.resize(want);
        stream.capacity = want;
      } catch (const std::bad_alloc&) {
        stream.fill = 0;
        stream.lost = true;  // no room: the packet is lost
        if (stream.type == 2) Flush();
        return;
      }
    }
    stream.fill = 0;
    stream.lost = false;
  }
  // After a loss everything is dropped until the next start code clears the flag.
  if (stream.capacity == 0 || stream.lost) return;
  if (stream.fill + length > stream.capacity) {
    stream.lost = true;
    if (stream.type == 2) Flush();  // the audio path ignores a loss
    return;
  }
  std::copy(payload, payload + length, stream.buffer.begin() + static_cast<ptrdiff_t>(stream.fill));
  stream.fill += length;
}

void HDVVideoDecoder::CompletePes(Stream& stream) {
  const uint8_t* p = stream.buffer.data();
  size_t n = stream.fill;
  size_t dataStart = 6;
  int64_t pts = 0;
  // The top bit marks an MPEG-2 PES header, whose p[8] gives the length of the optional fields
  // after byte 8. Without it the data are taken from byte 6.
  if (p[6] & 0x80) {
    if (n < 9) return;
    dataStart = 9 + p[8];
    // The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits, with marker bits shifted out. For
    // example 21 00 05 BF 21 (hex) gives 65536 + 24448 + 16 = 90000, one second. Without a
    // timestamp pts stays 0.
    if ((p[7] & 0x80) && n >= 14)
      pts = (static_cast<int64_t>((p[9] >> 1) & 7) << 30) | (static_cast<int64_t>(p[10]) << 22) |
            (static_cast<int64_t>(p[11] >> 1) << 15) | (static_cast<int64_t>(p[12]) << 7) | (p[13] >> 1);
  }
  // The data end at PES_packet_length when it is given, else at the last payload byte.
  size_t pesLength = static_cast<size_t>((p[4] << 8) | p[5]);
  size_t end = pesLength != 0 && 6 + pesLength < n ? 6 + pesLength : n;
  if (dataStart >= end) return;
  if (stream.type == 2)
    HandleVideo(p + dataStart, end - dataStart, pts);
  else
    HandleAudio(p + dataStart, end - dataStart, pts);
}

void HDVVideoDecoder::HandleVideo(const uint8_t* data, size_t length, int64_t pts) { Decode(data, data + length, pts); }

void HDVVideoDecoder::HandleAudio(const uint8_t* data, size_t length, int64_t pts) {
  // The data are fed and decoded even without a client, so the audio decoder keeps pace with the
  // stream.
  audio_->Feed(data, static_cast<int32_t>(length));
  int32_t count = 0;
  audio_->DecodePCM(pcm_.data(), kAudioFrames, &count);
  // Multiplying first keeps the precision: 90000 x 1000 / 9 is 10,000,000 units of 100 ns.
  if (count > 0 && callback != nullptr) callback->AudioSamples(pts * 1000 / 9, pcm_.data(), count);
}

void HDVVideoDecoder::OnPictureReady(Picture& p) {
  if (callback == nullptr) return;
  callback->PictureReady(p.pts * 1000 / 9, p.planes, p.strides, p.handle, p.codingType, p.decodeNumber);
}

// Without a client each picture gets handle 0.
uint32_t HDVVideoDecoder::OnBeginPicture(int64_t time) { return callback ? callback->BeginPicture(time) : 0; }

void HDVVideoDecoder::OnSliceDecoded(Picture& p, int32_t pictureRow, int32_t bufferRow, int32_t rowCount) {
  if (callback != nullptr) callback->SliceDecoded(p.handle, pictureRow, bufferRow, rowCount, p.planes, p.strides);
}

void HDVVideoDecoder::OnSequenceInfo(int32_t width, int32_t height, int32_t chromaFormat, int32_t framePeriod,
                                     float aspect, int32_t colourPrimaries) {
  if (callback != nullptr) callback->SequenceInfo(width, height, chromaFormat, framePeriod, aspect, 0, colourPrimaries);
}

void HDVVideoDecoder::OnReleasePicture(Picture& p) {
  if (callback != nullptr) callback->ReleasePicture(p.handle);
}
