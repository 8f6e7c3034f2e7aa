// Feeding an ".m2t" file to the HDV decoder and converting its slices.
#include "studio/authoring/IconMpeg2Grabber.h"

#include <cstdio>

#include "studio/imaging/HdvVideoDecoder.h"
#include "studio/imaging/ImageResults.h"

IconMPEG2Grabber::IconMPEG2Grabber() = default;
IconMPEG2Grabber::~IconMPEG2Grabber() = default;

// Runs the whole decode on the calling thread: the decoder calls back into this object while
// packets are fed, and those callbacks fill the slots and finally set done_.
HRESULT IconMPEG2Grabber::Grab(const std::string& path, ImageBuffer* picture, int32_t index) {
  if (picture == nullptr || index < 0) return QBIMG_E_INVALID;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return QBIMG_E_UNKNOWN;
  // The callbacks read these fields, so they are reset before the first packet goes in; this also
  // lets one object serve several calls.
  wanted_ = index;
  shown_ = 0;
  done_ = false;
  result_ = picture;
  {
    auto decoder = std::make_unique<HDVVideoDecoder>();
    decoder->callback = this;
    uint8_t packet[HDVVideoDecoder::kPacketSize];
    // A short read ends the loop, so a trailing piece smaller than one packet is never fed.
    while (!done_ && std::fread(packet, 1, sizeof packet, file) == sizeof packet)
      decoder->FeedTransportPackets(packet, 1);
    decoder->callback = nullptr;
  }
  std::fclose(file);
  // The decoder is already destroyed by the end of its scope, so nothing can still write into the
  // slots when their pixels go.
  for (Slot& s : slots_) {
    s.used = false;
    s.picture.FreePixels();
  }
  result_ = nullptr;
  return done_ ? S_OK : QBIMG_W_NOTFORMAT;
}

void IconMPEG2Grabber::SequenceInfo(int32_t width, int32_t height, int32_t chromaFormat, int32_t, float aspect,
                                    int32_t, int32_t) {
  width_ = width;
  height_ = height;
  chroma_ = chromaFormat;
  // Square samples show at the picture's own proportions; 0 is not known.
  if (aspect == 1.0f && height > 0)
    aspect_ = static_cast<float>(width) / static_cast<float>(height);
  else
    aspect_ = aspect > 0.0f ? aspect : 1.0f;
}

// Handles are the slot index plus one, which leaves 0 free to mean that no slot or no memory was
// available.
uint32_t IconMPEG2Grabber::BeginPicture(int64_t) {
  for (uint32_t i = 0; i < 4; ++i) {
    Slot& s = slots_[i];
    if (s.used) continue;
    ImageBuffer& p = s.picture;
    // A released slot keeps its pixels, so a new allocation happens only on first use or when the
    // sequence size changes.
    if (p.plane[0] == nullptr || p.width != static_cast<uint32_t>(width_) || p.height != static_cast<uint32_t>(height_)) {
      p.FreePixels();
      p.width = static_cast<uint32_t>(width_);
      p.height = static_cast<uint32_t>(height_);
      p.format = PixelFormat::YUY2;
      p.bytesPerPixel = 2;
      p.SetStrideAlignment(4);
      if (p.AllocatePixels() != S_OK) return 0;
    }
    p.aspect = aspect_;
    s.used = true;
    return i + 1;
  }
  return 0;
}

void IconMPEG2Grabber::ReleasePicture(uint32_t handle) {
  if (handle >= 1 && handle <= 4) slots_[handle - 1].used = false;
}

void IconMPEG2Grabber::SliceDecoded(uint32_t handle, int32_t pictureRow, int32_t bufferRow, int32_t rowCount,
                                    uint8_t* const planes[3], const int32_t strides[3]) {
  if (handle < 1 || handle > 4) return;
  ImageBuffer& p = slots_[handle - 1].picture;
  if (p.plane[0] == nullptr) return;
  const int32_t w = static_cast<int32_t>(p.width);
  for (int32_t k = 0; k < rowCount; ++k) {
    int32_t row = pictureRow + k;
    int32_t src = bufferRow + k;
    // Decoded rows can run past the picture: with a height of 1080 and 1088 decoded rows, rows
    // 1080 to 1087 are dropped.
    if (row < 0 || row >= static_cast<int32_t>(p.height)) continue;
    // With chroma_ 1, two luma rows share one chroma row, so source rows 4 and 5 both read chroma
    // row 2.
    int32_t chromaRow = chroma_ == 1 ? src / 2 : src;
    const uint8_t* y = planes[0] + static_cast<ptrdiff_t>(src) * strides[0];
    const uint8_t* cb = planes[1] + static_cast<ptrdiff_t>(chromaRow) * strides[1];
    const uint8_t* cr = planes[2] + static_cast<ptrdiff_t>(chromaRow) * strides[2];
    uint8_t* d = p.plane[0] + static_cast<ptrdiff_t>(row) * p.stride[0];
    // With chroma_ 3 there is a chroma sample for every pixel, and every second one is taken.
    int32_t step = chroma_ == 3 ? 2 : 1;
    for (int32_t x = 0; x + 1 < w; x += 2) {
      // Two pixels become four bytes: x = 4 fills bytes 8 to 11 from y[4], cb[2], y[5] and cr[2].
      d[2 * x] = y[x];
      d[2 * x + 1] = cb[x / 2 * step];
      d[2 * x + 2] = y[x + 1];
      d[2 * x + 3] = cr[x / 2 * step];
    }
  }
}

void IconMPEG2Grabber::PictureReady(int64_t, uint8_t* const[3], const int32_t[3], uint32_t handle, int32_t,
                                    uint32_t) {
  if (done_) return;
  // Every picture shown advances the count, wanted or not; with wanted_ 2 the third call gets past
  // this test.
  if (shown_++ != wanted_) return;
  // The pixels are copied out because Grab frees all slots before it returns.
  if (handle >= 1 && handle <= 4 && result_ != nullptr && result_->CopyFrom(slots_[handle - 1].picture) == S_OK) {
    result_->aspect = slots_[handle - 1].picture.aspect;
    done_ = true;
  }
}
