// The AVI multiplexer over libavformat: one input pin per stream (a new
// free pin appears as each one connects), one output pin that writes the
// file through the downstream writer's IStream. Takes uncompressed video,
// MJPEG, MPEG-4 part 2 and DV video, interleaved DV, PCM and MPEG Layer-3
// audio.
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaDemuxer.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MuxFilter.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"

using dshow::ComPtr;

namespace {

// Writes the samples of several input pins into one AVI file through the IStream of the pin
// connected downstream. OpenFile makes one output stream per connected input and writes the
// header. WriteSample then stamps each sample in its stream's own time base and hands it to
// libavformat, whose bytes come back through WritePacket and SeekFile. FinishFile writes the
// trailer once, and CloseFile frees the context without finishing the file, so the order is open,
// write, finish, close.
class CAviMux;

// Decides by major type. Interleaved DV is settled before VideoDimensions is asked, as its type
// describes no picture; other video must have readable dimensions and be either a known raw pixel
// format or one of three compressed ones.
bool MuxAccepts(const AM_MEDIA_TYPE* mt) {
  if (mt->majortype == MEDIATYPE_Interleaved) return mt->subtype == MEDIASUBTYPE_dvsd;
  if (mt->majortype == MEDIATYPE_Audio) {
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    // The rate must not be zero, since it becomes the denominator of the stream's time base in
    // OpenFile.
    return IsPcmType(mt) || (wf && wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3 && wf->nSamplesPerSec > 0);
  }
  if (mt->majortype != MEDIATYPE_Video || !VideoDimensions(mt, nullptr, nullptr, nullptr)) return false;
  return PixelFormatOfSubtype(mt->subtype) != AV_PIX_FMT_NONE || mt->subtype == MEDIASUBTYPE_MJPG ||
         mt->subtype == MEDIASUBTYPE_dvsd || mt->subtype == MEDIASUBTYPE_FMP4;
}

// Carries the write state of one stream, which OpenFile sets up for each file. WriteSample tells
// the kinds apart by two fields: m_block is above 0 for PCM, m_audioFrame for Layer-3, and both
// are 0 for video.
class CAviMuxInput final : public CMuxInputPin {
 public:
  CAviMuxInput(CAviMux* mux, CCritSec* lock, const std::u16string& name, int index);
  HRESULT CheckMediaType(const CMediaType* mt) override { return MuxAccepts(mt) ? S_OK : S_FALSE; }
  HRESULT CompleteConnect(IPin* receive) override;
  // Sets just the alignment; the other fields stay as the caller passed them.
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    props->cbAlign = 16;
    return S_OK;
  }

  // Not owned: the mux owns its pins and so outlives them.
  CAviMux* m_avi;
  int m_index;
  // Stays -1 for an input that has no stream in the current file, and WriteSample then turns its
  // samples away.
  int m_stream = -1;   // stream of the output file
  int64_t m_next = 0;  // next timestamp in the stream's time base
  int m_block = 0;     // PCM bytes per sample frame
  int m_audioFrame = 0;  // samples per compressed audio frame
  // Length of one tick of a video stream in 100 ns units, used to turn sample times into frame
  // numbers.
  REFERENCE_TIME m_frameTime = 0;
};

// Delivers no media samples. The connection serves to find the peer's IStream, which the file is
// written through, and to pass on the end of the stream.
class CAviMuxOutput final : public CBasePin {
 public:
  CAviMuxOutput(CBaseFilter* mux, CCritSec* lock) : CBasePin(mux, lock, u"AVI Out", PINDIR_OUTPUT) {}
  // A peer that offers no IStream is refused, as there would be nothing to write to. The stream is
  // kept from here until BreakConnect.
  HRESULT CheckConnect(IPin* pin) override {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    if (FAILED(QueryAs(pin, stream.Out()))) return E_NOINTERFACE;
    m_stream = stream;
    return S_OK;
  }
  HRESULT BreakConnect() override {
    m_stream.Reset();
    return S_OK;
  }
  // A null subtype is taken as unspecified and accepted too.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Stream && (mt->subtype == MEDIASUBTYPE_Avi || mt->subtype == GUID_NULL) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = CMediaType(MEDIATYPE_Stream);
    mt->subtype = MEDIASUBTYPE_Avi;
    mt->formattype = FORMAT_None;
    return S_OK;
  }
  // These three calls travel downstream into input pins, so an output pin refuses them.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  ComPtr<IStream> m_stream;
};

class CAviMux final : public CMuxFilter, public IConfigAviMux, public IConfigInterleaving {
 public:
  // Starts with one free input, so that there is a pin to connect to.
  CAviMux() : CMuxFilter(u"AVI Mux", CLSID_AviDest), m_output(this, &m_lock) { AddInput(); }
  ~CAviMux() override { CloseFile(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IConfigAviMux) return GetInterface(static_cast<IConfigAviMux*>(this), object);
    if (riid == IID_IConfigInterleaving) return GetInterface(static_cast<IConfigInterleaving*>(this), object);
    return CMuxFilter::NonDelegatingQueryInterface(riid, object);
  }
  // The output pin comes after the inputs, so its index moves as inputs are added: it is 1 with
  // one input and 2 with two.
  int GetPinCount() override {
    CAutoLock lock(&m_lock);
    return static_cast<int>(m_inputs.size()) + 1;
  }
  CBasePin* GetPin(int index) override {
    CAutoLock lock(&m_lock);
    if (index >= 0 && index < static_cast<int>(m_inputs.size())) return m_inputs[static_cast<size_t>(index)].get();
    if (index == static_cast<int>(m_inputs.size())) return &m_output;
    return nullptr;
  }

  HRESULT SetMasterStream(LONG stream) override { m_master = stream; return S_OK; }
  HRESULT GetMasterStream(LONG* stream) override { if (!stream) return E_POINTER; *stream = m_master; return S_OK; }
  HRESULT SetOutputCompatibilityIndex(BOOL old) override { m_oldIndex = old; return S_OK; }
  HRESULT GetOutputCompatibilityIndex(BOOL* old) override { if (!old) return E_POINTER; *old = m_oldIndex; return S_OK; }
  HRESULT put_Mode(InterleavingMode mode) override {
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
    m_mode = mode;
    return S_OK;
  }
  HRESULT get_Mode(InterleavingMode* mode) override { if (!mode) return E_POINTER; *mode = m_mode; return S_OK; }
  // A null pointer leaves that value unchanged, so either one can be set alone.
  HRESULT put_Interleaving(const REFERENCE_TIME* leaving, const REFERENCE_TIME* preroll) override {
    if (leaving) m_leaving = *leaving;
    if (preroll) m_preroll = *preroll;
    return S_OK;
  }
  HRESULT get_Interleaving(REFERENCE_TIME* leaving, REFERENCE_TIME* preroll) override {
    if (leaving) *leaving = m_leaving;
    if (preroll) *preroll = m_preroll;
    return S_OK;
  }

  // Names run "Input 00", "Input 01" and from ten on "Input 10". Inputs are not removed again, so
  // a pin keeps its index and name.
  void AddInput() {
    const int n = static_cast<int>(m_inputs.size());
    std::string name = "Input " + std::string(n < 10 ? "0" : "") + std::to_string(n);
    m_inputs.push_back(std::make_unique<CAviMuxInput>(this, &m_lock, Utf8ToUtf16(name), n));
  }
  // Keeps at least one input free. When "Input 01" connects as the last free pin, "Input 02" is
  // added; when an earlier pin reconnects while another is free, nothing is added.
  void InputConnected() {
    CAutoLock lock(&m_lock);
    int free = 0;
    for (auto& in : m_inputs)
      if (!in->IsConnected()) ++free;
    // The pin completing its connection counts as connected already.
    if (free == 0) AddInput();
  }

  HRESULT OpenOutput() override { return OpenFile(); }
  // Stopping and the end of the inputs both finish the file. Whichever comes second does nothing.
  void StopOutput() override { FinishFile(); }
  void EndOutput() override { FinishFile(); }
  HRESULT DeliverEndOfOutput() override {
    if (IPin* peer = m_output.GetConnected()) peer->EndOfStream();
    return S_OK;
  }

  HRESULT WriteSample(CMuxInputPin* input, IMediaSample* sample) override {
    auto* pin = static_cast<CAviMuxInput*>(input);
    // No file is open, its trailer is already written, or this input was not connected when the
    // file was opened.
    if (!m_ctx || m_finished || pin->m_stream < 0) return S_FALSE;
    const LONG length = sample->GetActualDataLength();
    AVPacket* packet = nullptr;
    HRESULT hr = PacketOfSample(sample, &packet);
    // A success code other than S_OK brings no packet to write, so the sample is skipped without
    // an error.
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    packet->stream_index = pin->m_stream;
    if (pin->m_block > 0) {
      // PCM time is a running count of sample frames, and the sample's own times are not used:
      // 4096 bytes with a block of 4 advance it by 1024.
      packet->pts = pin->m_next;
      packet->duration = length / pin->m_block;
      pin->m_next += packet->duration;
    } else if (pin->m_audioFrame > 0) {
      // One compressed audio frame per sample.
      packet->pts = pin->m_next;
      packet->duration = pin->m_audioFrame;
      pin->m_next += packet->duration;
      packet->flags |= AV_PKT_FLAG_KEY;
    } else {
      REFERENCE_TIME start = 0, stop = 0;
      int64_t pts = pin->m_next;
      if (SUCCEEDED(sample->GetTime(&start, &stop)) && pin->m_frameTime > 0) {
        // Rounds the start time to the nearest frame. With 400000 units per frame, a start of
        // 810000 gives frame 2 and 1010000 gives 3. A number above m_next leaves a gap for missing
        // frames; a lower one is ignored, since timestamps in a stream must keep rising.
        const int64_t frame = (start + pin->m_frameTime / 2) / pin->m_frameTime;
        if (frame > pts) pts = frame;
      }
      packet->pts = pts;
      packet->duration = 1;
      pin->m_next = pts + 1;
      if (sample->IsSyncPoint() == S_OK) packet->flags |= AV_PKT_FLAG_KEY;
    }
    // The two are equal because packets are stamped in arrival order, without reordering.
    packet->dts = packet->pts;
    // libavformat may queue the packet until it can order the streams, so an error here can stem
    // from an earlier packet. It takes over the packet's data, which leaves just the empty packet
    // to free.
    const int r = av_interleaved_write_frame(m_ctx, packet);
    av_packet_free(&packet);
    if (r < 0) {
      // Sends one abort event per file, while each failing sample still returns the error.
      if (!m_errorReported) {
        m_errorReported = true;
        NotifyEvent(EC_ERRORABORT, STG_E_WRITEFAULT, 0);
      }
      return STG_E_WRITEFAULT;
    }
    return S_OK;
  }

 private:
  static int WritePacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<CAviMux*>(opaque);
    // An interleaved DV stream is a type-1 DV file's one stream: its header
    // names the stream type "iavs" (the writer knows only "vids").
    for (int i = 0; self->m_iavsPending && i + 16 <= size; ++i) {
      // In the stream header chunk a 4-byte length follows the tag, so the type sits at offset 8.
      // The buffer is changed before it is written, and the search stops after the first match.
      if (std::memcmp(buffer + i, "strh", 4) == 0 && std::memcmp(buffer + i + 8, "vids", 4) == 0) {
        std::memcpy(buffer + i + 8, "iavs", 4);
        self->m_iavsPending = false;
      }
    }
    ULONG written = 0;
    // A short write counts as a failure even when the call itself succeeds.
    if (FAILED(self->m_file->Write(buffer, static_cast<ULONG>(size), &written)) || written != static_cast<ULONG>(size))
      return AVERROR(EIO);
    return size;
  }
  // Returns the new absolute position, or -1 on failure. The muxer needs it to go back and fill in
  // sizes it did not know when it wrote the header.
  static int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<CAviMux*>(opaque);
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER at{};
    DWORD origin;
    // AVSEEK_FORCE is a flag added to the mode, so it is masked off before the comparison.
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: origin = STREAM_SEEK_SET; break;
      case SEEK_CUR: origin = STREAM_SEEK_CUR; break;
      case SEEK_END: origin = STREAM_SEEK_END; break;
      // Asks for the file size and must not move the position. STATFLAG_NONAME avoids a name
      // string that would have to be freed.
      case AVSEEK_SIZE: {
        STATSTG st{};
        if (FAILED(self->m_file->Stat(&st, STATFLAG_NONAME))) return -1;
        return static_cast<int64_t>(st.cbSize.QuadPart);
      }
      default: return -1;
    }
    if (FAILED(self->m_file->Seek(move, origin, &at))) return -1;
    return static_cast<int64_t>(at.QuadPart);
  }

  // Describes the connected inputs as streams, attaches the I/O callbacks, writes the header, and
  // then reads back the time bases the muxer settled on. The order matters: streams and I/O must
  // be in place before the header.
  HRESULT OpenFile() {
    CloseFile();
    if (!m_output.IsConnected() || !m_output.m_stream) return VFW_E_NOT_CONNECTED;
    // Holds its own reference, so the stream stays alive until CloseFile even if the output pin
    // lets go of it.
    m_file = m_output.m_stream;
    if (avformat_alloc_output_context2(&m_ctx, nullptr, "avi", nullptr) < 0 || !m_ctx) return E_OUTOFMEMORY;
    bool bottomUpRgb = false;
    m_iavsPending = false;
    for (auto& in : m_inputs) {
      in->m_stream = -1;
      in->m_ended = false;
      in->m_next = 0;
      in->m_block = 0;
      in->m_audioFrame = 0;
      if (!in->IsConnected()) continue;
      const CMediaType& mt = in->CurrentMediaType();
      AVStream* st = avformat_new_stream(m_ctx, nullptr);
      if (!st) return E_OUTOFMEMORY;
      AVCodecParameters* par = st->codecpar;
      if (const WAVEFORMATEX* wf = WaveFormatOf(&mt); wf && wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_MP3;
        par->codec_tag = WAVE_FORMAT_MPEGLAYER3;
        av_channel_layout_default(&par->ch_layout, wf->nChannels);
        par->sample_rate = static_cast<int>(wf->nSamplesPerSec);
        par->bit_rate = static_cast<int64_t>(wf->nAvgBytesPerSec) * 8;
        par->block_align = 1;
        // Samples in one Layer-3 frame: 1152 at 44100 Hz, 576 at the lower rates such as 22050 Hz.
        // WriteSample advances the timestamp by this much per sample, so an input sample must hold
        // exactly one frame.
        par->frame_size = wf->nSamplesPerSec >= 32000 ? 1152 : 576;
        st->time_base = AVRational{1, par->sample_rate};
        in->m_audioFrame = par->frame_size;
      } else if (wf) {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = wf->wBitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : wf->wBitsPerSample == 16 ? AV_CODEC_ID_PCM_S16LE
                        : wf->wBitsPerSample == 24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S32LE;
        av_channel_layout_default(&par->ch_layout, wf->nChannels);
        par->sample_rate = static_cast<int>(wf->nSamplesPerSec);
        par->block_align = wf->nBlockAlign;
        par->bits_per_coded_sample = wf->wBitsPerSample;
        par->bit_rate = static_cast<int64_t>(wf->nAvgBytesPerSec) * 8;
        // One tick per sample frame, which lets WriteSample use m_next as a plain count.
        st->time_base = AVRational{1, par->sample_rate};
        in->m_block = wf->nBlockAlign;
      } else {
        LONG w = 0, h = 0;
        REFERENCE_TIME frameTime = 0;
        VideoDimensions(&mt, &w, &h, &frameTime);
        if (mt.majortype == MEDIATYPE_Interleaved) {
          m_iavsPending = true;
          // Interleaved DV names no picture: its frame size gives the system.
          const bool pal = mt.lSampleSize == 144000;
          // Replaces whatever VideoDimensions left. Any sample size other than 144000 is taken as
          // 720x480 at about 29.97 frames a second.
          w = 720;
          h = pal ? 576 : 480;
          frameTime = pal ? 400000 : 333667;
        }
        // A type without a frame time gets about 29.97 frames a second, since zero would make the
        // time base invalid.
        if (frameTime <= 0) frameTime = 333667;
        in->m_frameTime = frameTime;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->width = w;
        par->height = h;
        if (mt.subtype == MEDIASUBTYPE_MJPG) {
          par->codec_id = AV_CODEC_ID_MJPEG;
          par->codec_tag = DShowFourCC('M', 'J', 'P', 'G');
        } else if (mt.subtype == MEDIASUBTYPE_FMP4) {
          par->codec_id = AV_CODEC_ID_MPEG4;
          par->codec_tag = DShowFourCC('F', 'M', 'P', '4');
        } else if (mt.subtype == MEDIASUBTYPE_dvsd) {
          par->codec_id = AV_CODEC_ID_DVVIDEO;
          par->codec_tag = DShowFourCC('d', 'v', 's', 'd');
        } else {
          par->codec_id = AV_CODEC_ID_RAWVIDEO;
          par->format = PixelFormatOfSubtype(mt.subtype);
          par->bits_per_coded_sample = BitsOfSubtype(mt.subtype);
          DWORD fourcc = 0;
          // RGB has no FourCC and uses 0, the value of BI_RGB. Other raw formats take the code
          // held in their subtype, or 0 if it holds none.
          par->codec_tag = IsRgbSubtype(mt.subtype) ? 0 : (IsFourCCGuid(mt.subtype, &fourcc) ? fourcc : 0);
          // Bottom-up RGB (positive height) is stored as it comes; RGB565
          // needs BI_BITFIELDS, which readers take as bottom-up.
          const BITMAPINFOHEADER* bmi = BitmapHeaderOf(&mt);
          if (IsRgbSubtype(mt.subtype) && bmi && bmi->biHeight > 0) {
            if (mt.subtype == MEDIASUBTYPE_RGB565) par->codec_tag = 3;
            else bottomUpRgb = true;
          }
        }
        AVRational tb;
        // One tick is one frame: 400000 units reduce to 1/25, while 333667 / 10000000 has no
        // common factor and stays as it is. The frame rate is the inverse.
        av_reduce(&tb.num, &tb.den, frameTime, kUnitsPerSecond, 1 << 30);
        st->time_base = tb;
        st->avg_frame_rate = AVRational{tb.den, tb.num};
      }
    }
    m_io = OpenCallbackIo(this, true, nullptr, WritePacket, SeekFile);
    if (!m_io) return E_OUTOFMEMORY;
    m_ctx->pb = m_io;
    // Tells libavformat that the I/O context belongs to the caller; CloseFile closes it
    // separately.
    m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Streams the time bases were set on keep them for the whole file.
    for (auto& in : m_inputs) in->m_stream = -1;
    // Numbers the inputs in the same order, and by the same connection test, as the loop that made
    // the streams, so each number matches its stream in m_ctx.
    int index = 0;
    for (auto& in : m_inputs)
      if (in->IsConnected()) in->m_stream = index++;
    AVDictionary* options = nullptr;
    // The option belongs to the muxer and not to a stream, so one bottom-up RGB input sets it for
    // the whole file.
    if (bottomUpRgb) av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    // With no input connected the header is not attempted, and the open fails.
    const bool written = index > 0 && avformat_write_header(m_ctx, &options) >= 0;
    // Needed on success and failure alike, since the muxer leaves options it did not use in the
    // dictionary.
    av_dict_free(&options);
    if (!written) {
      CloseFile();
      return VFW_E_INVALIDMEDIATYPE;
    }
    for (auto& in : m_inputs)
      if (in->m_stream >= 0 && in->m_block == 0 && in->m_audioFrame == 0) {
        // The muxer may have changed the time base; frames count in it.
        AVStream* st = m_ctx->streams[in->m_stream];
        // Turns one tick back into 100 ns units: a time base of 1/25 gives 400000. Sample times
        // divided by an outdated value would land on wrong frame numbers.
        in->m_frameTime = av_rescale(kUnitsPerSecond, st->time_base.num, st->time_base.den);
      }
    m_finished = false;
    m_errorReported = false;
    return S_OK;
  }

  // Does nothing without an open file or on a second call. The flag is set first so that
  // WriteSample takes no more samples. The trailer writes out queued packets, the flush pushes
  // buffered bytes through WritePacket, and only then can Commit cover the whole file.
  void FinishFile() {
    if (!m_ctx || m_finished) return;
    m_finished = true;
    av_write_trailer(m_ctx);
    avio_flush(m_io);
    if (m_file && FAILED(m_file->Commit(0)) && !m_errorReported) {
      m_errorReported = true;
      NotifyEvent(EC_ERRORABORT, STG_E_WRITEFAULT, 0);
    }
  }

  // Can be called with nothing open. The context goes before the I/O it points to, and m_file goes
  // last because the callbacks write through it.
  void CloseFile() {
    if (m_ctx) avformat_free_context(m_ctx);
    m_ctx = nullptr;
    CloseCallbackIo(m_io);
    m_file.Reset();
  }

  // Held by pointer so that a pin keeps its address when the vector grows; connected peers hold
  // pointers to it.
  std::vector<std::unique_ptr<CAviMuxInput>> m_inputs;
  CAviMuxOutput m_output;
  ComPtr<IStream> m_file;
  AVFormatContext* m_ctx = nullptr;
  AVIOContext* m_io = nullptr;
  bool m_finished = false;
  bool m_errorReported = false;
  // True from opening a file with interleaved DV until WritePacket has changed the stream type in
  // its header.
  bool m_iavsPending = false;
  LONG m_master = -1;
  BOOL m_oldIndex = FALSE;
  InterleavingMode m_mode = INTERLEAVE_CAPTURE;
  REFERENCE_TIME m_leaving = 10000000, m_preroll = 0;
};

CAviMuxInput::CAviMuxInput(CAviMux* mux, CCritSec* lock, const std::u16string& name, int index)
    : CMuxInputPin(mux, lock, name), m_avi(mux), m_index(index) {}

// Tells the mux only after the base class has succeeded, so a failed connection does not add a
// pin.
HRESULT CAviMuxInput::CompleteConnect(IPin* receive) {
  HRESULT hr = CMuxInputPin::CompleteConnect(receive);
  if (SUCCEEDED(hr)) m_avi->InputConnected();
  return hr;
}

}  // namespace

HRESULT CreateAviMux(IUnknown** object) {
  return NewFilter<CAviMux>(object);
}
