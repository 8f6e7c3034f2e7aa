// Start-code units, headers, picture buffers and the reference pictures.
#include "studio/imaging/Mpeg2VideoDecoder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/win32/DebugOutput.h"
#include "studio/imaging/Mpeg2Parser.h"

namespace {

constexpr size_t kAssemblySize = 1222660;
// Shared by all decoder instances, so decode numbers are unique across them; the first one handed
// out is 1.
std::atomic<uint32_t> g_decodeNumbers{0};

}  // namespace

void MPEG2VideoDecoder::Parser::DefaultMatrices() {
  for (int i = 0; i < 64; ++i) {
    intraMatrix[i] = kIppMpeg2DefaultIntraMatrix[i];
    nonIntraMatrix[i] = 16;
  }
}

MPEG2VideoDecoder::MPEG2VideoDecoder() : parser_(std::make_unique<Parser>()) {
  parser_->DefaultMatrices();
  // aligned_alloc wants a size that is a multiple of the alignment, so 1222660 is rounded up to
  // 1222672.
  unit_ = static_cast<uint8_t*>(std::aligned_alloc(16, (kAssemblySize + 15) & ~size_t{15}));
  if (unit_ == nullptr) throw std::bad_alloc();
  Reset();
}

MPEG2VideoDecoder::~MPEG2VideoDecoder() {
  // No client calls from here: the derived part is already gone.
  current_ = newer_ = older_ = nullptr;
  std::free(unit_);
  for (Picture& p : buffers_) std::free(p.block);
}

// Drops a picture from every role it holds. The argument may itself be one of the member pointers,
// so it is copied and cleared first. The free flag makes a repeated release harmless: the client
// is told once per use of the buffer.
void MPEG2VideoDecoder::Release(Picture*& p) {
  if (p == nullptr) return;
  Picture* picture = p;
  p = nullptr;
  if (picture == current_) current_ = nullptr;
  if (picture == newer_) newer_ = nullptr;
  if (picture == older_) older_ = nullptr;
  if (picture->free) return;
  picture->free = true;
  OnReleasePicture(*picture);
}

// Drops all pictures and the partly collected unit but keeps the sequence parameters, so decoding
// can go on without a new sequence header. P pictures are then refused until a new reference has
// been decoded.
void MPEG2VideoDecoder::Flush() {
  // Release() clears the members by comparing them with the picture, so a local copy is enough
  // here.
  Picture* p = current_;
  Release(p);
  p = newer_;
  Release(p);
  p = older_;
  Release(p);
  unitFill_ = 0;
  collecting_ = false;
  shift_ = 0xFFFFFF00u;
  // 0xB4 marks "no unit running": bytes are ignored until the next start code.
  unitCode_ = 0xB4;
  sliceSeen_ = false;
  picturePending_ = false;
}

// Unlike Flush(), this also forgets the sequence, so HandleUnit() ignores everything before the
// next sequence header.
void MPEG2VideoDecoder::Reset() {
  Flush();
  waitingForSequence_ = true;
  parser_->haveSequence = false;
}

// Splits the stream into units at start codes, for pieces cut at arbitrary points. A unit is
// handled only when the following start code arrives, so the last one waits for a later call.
// Units lying wholly in one piece are parsed in place; others are assembled in unit_.
int32_t MPEG2VideoDecoder::Decode(const uint8_t* begin, const uint8_t* end, int64_t pts) {
  // A pts of 0 means none given; the earlier value then stays in use for pictures that start.
  if (pts != 0) pts_ = pts;
  if (begin == nullptr || end <= begin) return 0;
  const uint8_t* unitBegin = collecting_ ? nullptr : begin;  // in-place start of the running unit
  for (const uint8_t* p = begin; p < end; ++p) {
    // The last four bytes survive between calls, so a start code split across two pieces is still
    // found.
    shift_ = (shift_ << 8) | *p;
    if ((shift_ & 0xFFFFFF00u) != 0x00000100u) continue;
    // *p is a start code value; the running unit ends three bytes before it.
    if (unitCode_ != 0xB4) {
      // Needs three bytes because the prefix 00 00 01 is cut off the end. Start codes can also
      // overlap, as when a code value of 00 is the first zero of the next prefix; such a unit
      // takes the other branch and gets length 0.
      if (!collecting_ && unitBegin != nullptr && p - unitBegin >= 3) {
        HandleUnit(unitCode_, unitBegin, static_cast<size_t>(p - unitBegin - 3));
      } else {
        const uint8_t* from = collecting_ ? begin : unitBegin;
        size_t add = static_cast<size_t>(p - from);
        // The limit allows 3 extra bytes because the copied data still includes the next unit's
        // prefix.
        if (unitFill_ + add <= kUnitLimit + 3) {
          std::memcpy(unit_ + unitFill_, from, add);
          size_t length = unitFill_ + add >= 3 ? unitFill_ + add - 3 : 0;
          // Clears the copied prefix and one byte more. A unit of kUnitLimit bytes is written up
          // to offset kUnitLimit + 3, which the buffer must have room for.
          std::memset(unit_ + length, 0, 4);
          HandleUnit(unitCode_, unit_, length);
        }
      }
    }
    unitCode_ = *p;
    unitFill_ = 0;
    collecting_ = false;
    unitBegin = p + 1;
  }
  // Keep the unfinished unit's bytes of this piece.
  if (unitCode_ != 0xB4) {
    const uint8_t* from = collecting_ ? begin : unitBegin;
    size_t add = static_cast<size_t>(end - from);
    if (unitFill_ + add > kUnitLimit + 3) {
      unitCode_ = 0xB4;  // too long: dropped up to the next start code
      unitFill_ = 0;
      collecting_ = false;
    } else {
      std::memcpy(unit_ + unitFill_, from, add);
      unitFill_ += add;
      collecting_ = true;
    }
  }
  return 0;
}

void MPEG2VideoDecoder::HandleUnit(uint32_t code, const uint8_t* data, size_t length) {
  if (waitingForSequence_ && code != 0xB3) return;
  // Nothing in the stream marks the end of a picture, so the first unit after its slices that is
  // not a slice does. This comes before the new unit is handled, since a sequence header may
  // release the references that FinishPicture() rotates.
  if (sliceSeen_ && (code == 0x00 || code > 0xAF)) {
    sliceSeen_ = false;
    FinishPicture();
  }
  if (code == 0xB3) {
    SequenceHeader(data, length);
  } else if (code == 0xB5) {
    Extension(data, length);
  } else if (code == 0xB8) {
    IppMpeg2Bits bits;
    bits.Init(data, length);
    bits.Skip(25);  // time code
    parser_->closedGop = bits.GetBit();
    parser_->brokenLink = bits.GetBit();
    // B pictures of a closed group do not use the older reference. It had its turn for display
    // when it became older_, so releasing it loses no output.
    if (parser_->closedGop) Release(older_);
  } else if (code == 0x00) {
    PictureHeader(data, length);
  } else if (code >= 0x01 && code <= 0xAF) {
    Slice(code, data, length);
  }
}

void MPEG2VideoDecoder::SequenceHeader(const uint8_t* data, size_t length) {
  // The fixed fields, with both matrix flags and no matrices, take exactly 64 bits.
  if (length < 8) return;
  IppMpeg2Bits bits;
  bits.Init(data, length);
  int32_t width = static_cast<int32_t>(bits.Get(12));
  int32_t height = static_cast<int32_t>(bits.Get(12));
  int32_t aspect = static_cast<int32_t>(bits.Get(4));
  int32_t rate = static_cast<int32_t>(bits.Get(4));
  int32_t bitRate = static_cast<int32_t>(bits.Get(18));
  bool marker = bits.GetBit();
  if (!marker || width == 0 || height == 0 || width > 1920 || height > 1152) return;
  Parser& ps = *parser_;
  ps.vbvSize = static_cast<int32_t>(bits.Get(10));
  ps.constrained = static_cast<int32_t>(bits.Get(1));
  // Each sequence header restores the default matrices first, so weights loaded earlier do not
  // carry over.
  ps.DefaultMatrices();
  if (bits.GetBit())
    for (int k = 0; k < 64; ++k) ps.intraMatrix[kIppMpeg2Scan[0][k]] = static_cast<uint8_t>(bits.Get(8));
  if (bits.GetBit())
    for (int k = 0; k < 64; ++k) ps.nonIntraMatrix[kIppMpeg2Scan[0][k]] = static_cast<uint8_t>(bits.Get(8));
  for (int i = 0; i < 64; ++i) {
    if (ps.intraMatrix[i] == 0) ps.intraMatrix[i] = 1;  // a zero weight is forbidden
    if (ps.nonIntraMatrix[i] == 0) ps.nonIntraMatrix[i] = 1;
  }
  ps.aspectCode = aspect;
  ps.frameRateCode = rate;
  ps.bitRate = bitRate;
  bool first = !ps.haveSequence;
  // Repeated headers with the same size refresh the matrices and rates but keep the reference
  // pictures, so decoding continues across them.
  if (!first && width == ps.width && height == ps.height) return;
  // References of another size cannot serve the new pictures, so both go before the new size is
  // stored.
  Release(newer_);
  Release(older_);
  ps.width = width;
  ps.height = height;
  ps.haveSequence = true;
  announce_ = true;
  waitingForSequence_ = false;
}

void MPEG2VideoDecoder::Extension(const uint8_t* data, size_t length) {
  if (length < 1) return;
  IppMpeg2Bits bits;
  bits.Init(data, length);
  Parser& ps = *parser_;
  uint32_t id = bits.Get(4);
  switch (id) {
    case 1: {  // sequence extension
      bits.Skip(8);
      int32_t progressive = static_cast<int32_t>(bits.Get(1));
      int32_t chroma = static_cast<int32_t>(bits.Get(2));
      uint32_t sizeExt = bits.Get(4);
      bits.Skip(12);
      bool marker = bits.GetBit();
      bits.Skip(8);
      int32_t lowDelay = static_cast<int32_t>(bits.Get(1));
      int32_t n = static_cast<int32_t>(bits.Get(2));
      int32_t d = static_cast<int32_t>(bits.Get(5));
      // Only 4:2:0 without size extension bits is accepted. The values sit in locals until this
      // test passes, so a refused extension leaves the parser unchanged.
      if (chroma != 1 || sizeExt != 0 || !marker || bits.overrun) return;
      ps.progressiveSequence = progressive;
      ps.chromaFormat = chroma;
      ps.lowDelay = lowDelay;
      ps.frameRateN = n;
      ps.frameRateD = d;
      break;
    }
    case 2: {  // sequence display extension
      ps.videoFormat = static_cast<int32_t>(bits.Get(3));
      if (bits.GetBit()) {
        int32_t primaries = static_cast<int32_t>(bits.Get(8));
        ps.transfer = static_cast<int32_t>(bits.Get(8));
        ps.matrixCoefficients = static_cast<int32_t>(bits.Get(8));
        // Compared with the last announced value, so a change makes the next picture header
        // announce the sequence again.
        if (primaries != lastColourPrimaries_) announce_ = true;
        ps.colourPrimaries = primaries;
      }
      break;
    }
    case 3: {  // quantiser matrix extension
      // Loaded into temporaries first, so a truncated extension leaves the matrices in force
      // untouched.
      uint8_t intra[64], inter[64];
      bool loadIntra = bits.GetBit();
      if (loadIntra)
        for (int k = 0; k < 64; ++k) intra[kIppMpeg2Scan[0][k]] = static_cast<uint8_t>(bits.Get(8));
      bool loadInter = bits.GetBit();
      if (loadInter)
        for (int k = 0; k < 64; ++k) inter[kIppMpeg2Scan[0][k]] = static_cast<uint8_t>(bits.Get(8));
      if (bits.overrun) return;
      for (int i = 0; i < 64; ++i) {
        if (loadIntra) ps.intraMatrix[i] = intra[i] ? intra[i] : 1;
        if (loadInter) ps.nonIntraMatrix[i] = inter[i] ? inter[i] : 1;
      }
      break;
    }
    case 4: OutputDebugStringA("copyright extension (6.2.3.6)\n"); break;
    case 5: OutputDebugStringA("sequence scalable extension (6.2.2.5)\n"); break;
    case 7: OutputDebugStringA("picture display extension (6.2.3.3)\n"); break;
    case 8: {  // picture coding extension
      int32_t f[2][2];
      for (auto& row : f)
        for (int32_t& v : row) v = static_cast<int32_t>(bits.Get(4));
      int32_t dc = static_cast<int32_t>(bits.Get(2));
      int32_t structure = static_cast<int32_t>(bits.Get(2));
      int32_t flags = static_cast<int32_t>(bits.Get(10));
      // Structure is 1 for a top field, 2 for a bottom field and 3 for a frame; 0 is refused
      // before anything is stored.
      if (bits.overrun || structure == 0) return;
      std::memcpy(ps.fCode, f, sizeof f);
      ps.intraDcPrecision = dc;
      ps.structure = structure;
      // The ten flags were read as one number, first flag highest. A value of 0x302 sets
      // topFieldFirst, framePredFrameDct and progressiveFrame.
      ps.topFieldFirst = (flags >> 9) & 1;
      ps.framePredFrameDct = (flags >> 8) & 1;
      ps.concealment = (flags >> 7) & 1;
      ps.qScaleType = (flags >> 6) & 1;
      ps.intraVlcFormat = (flags >> 5) & 1;
      ps.alternateScan = (flags >> 4) & 1;
      ps.repeatFirstField = (flags >> 3) & 1;
      ps.chroma420Type = (flags >> 2) & 1;
      ps.progressiveFrame = (flags >> 1) & 1;
      break;
    }
    case 9: OutputDebugStringA("picture spacial scalable extension (6.2.3.5)\n"); break;
    case 10: OutputDebugStringA("picture temporal scalable extension (6.2.3.4)\n"); break;
    default: break;
  }
}

// Frame period in 90 kHz ticks: 3600 for 25 frames per second, 3003 for 29.97. The extension
// scales the rate by (n + 1) / (d + 1), so the period takes the inverse; n = 1, d = 0 turns 3600
// into 1800. An unknown rate code gives 0.
int32_t MPEG2VideoDecoder::FramePeriod() const {
  static const int32_t kPeriods[9] = {0, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
  int32_t code = parser_->frameRateCode;
  int32_t period = code >= 1 && code <= 8 ? kPeriods[code] : 0;
  return period * (parser_->frameRateD + 1) / (parser_->frameRateN + 1);
}

namespace {

float AspectValue(int32_t code) {
  switch (code) {
    case 1: return 1.0f;
    case 2: return 4.0f / 3.0f;
    case 3: return 16.0f / 9.0f;
    case 4: return 2.21f;
    default: return 0.0f;
  }
}

}  // namespace

void MPEG2VideoDecoder::PictureHeader(const uint8_t* data, size_t length) {
  if (length < 4) return;
  IppMpeg2Bits bits;
  bits.Init(data, length);
  Parser& ps = *parser_;
  ps.temporalReference = static_cast<int32_t>(bits.Get(10));
  ps.codingType = static_cast<int32_t>(bits.Get(3));
  ps.vbvDelay = static_cast<int32_t>(bits.Get(16));
  // 15 lies outside the range ReadVector() accepts, so vectors fail cleanly unless a coding
  // extension supplies real values.
  ps.fCode[0][0] = ps.fCode[0][1] = ps.fCode[1][0] = ps.fCode[1][1] = 15;
  // Without a picture coding extension: a progressive frame picture.
  ps.structure = 3;
  ps.framePredFrameDct = 1;
  ps.progressiveFrame = 1;
  ps.repeatFirstField = 0;
  ps.concealment = 0;
  ps.intraDcPrecision = 0;
  ps.qScaleType = ps.intraVlcFormat = ps.alternateScan = 0;
  // Announced here and not in SequenceHeader(), because the extensions in between may still change
  // the frame rate and colour primaries.
  if (announce_) {
    announce_ = false;
    lastColourPrimaries_ = ps.colourPrimaries;
    OnSequenceInfo(ps.width, ps.height, ps.chromaFormat, FramePeriod(), AspectValue(ps.aspectCode),
                   ps.colourPrimaries);
  }
  // The picture is started by its first slice, once its coding extension is known.
  picturePending_ = ps.codingType >= 1 && ps.codingType <= 3;
}

// Display time of the picture in 90 kHz ticks. It shifts repeatHistory_, so it must run exactly
// once per started picture.
int32_t MPEG2VideoDecoder::Duration() {
  const Parser& ps = *parser_;
  int32_t period = FramePeriod();
  repeatHistory_ = static_cast<uint8_t>((repeatHistory_ << 1) | (ps.repeatFirstField ? 1 : 0));
  // Eight pictures with alternating repeat flags are 3:2 pulldown. Instead of switching between
  // 3003 and 4504 ticks, each picture gets 3003 + 750 = 3753, close to their average.
  if ((repeatHistory_ == 0xAA || repeatHistory_ == 0x55) && !ps.progressiveSequence && ps.progressiveFrame)
    return period + period / 4;
  if (!ps.repeatFirstField) return period;
  // In a progressive sequence the flag repeats whole frames, two or three in total; in the
  // interlaced case below it adds one field, half a period.
  if (ps.progressiveSequence) return ps.topFieldFirst ? 3 * period : 2 * period;
  return ps.progressiveFrame ? period + period / 2 : period;
}

bool MPEG2VideoDecoder::PrepareBuffer(Picture& p) {
  const Parser& ps = *parser_;
  int32_t width = ps.MbWidth() * 16;
  // Rounds up to whole macroblocks and adds 16 rows: 480 becomes 496 and 1080 becomes 1104.
  int32_t rows = (ps.height + 31) & ~15;
  if (rows < ps.MbHeight() * 16) rows = ps.MbHeight() * 16;
  // A block that is large enough is kept, so a smaller picture reuses it. A failed allocation
  // leaves block null, which forces a new attempt next time.
  if (p.block == nullptr || width > p.allocWidth || rows > p.allocHeight || ps.chromaFormat != p.allocChroma) {
    std::free(p.block);
    p.block = nullptr;
    size_t luma = static_cast<size_t>(width) * static_cast<size_t>(rows);
    size_t total = (luma + luma / 2 + 15) & ~size_t{15};
    p.block = static_cast<uint8_t*>(std::aligned_alloc(16, total));
    if (p.block == nullptr) return false;
    std::memset(p.block, 0, total);
    p.allocWidth = width;
    p.allocHeight = rows;
    p.allocChroma = ps.chromaFormat;
  }
  size_t luma = static_cast<size_t>(p.allocWidth) * static_cast<size_t>(p.allocHeight);
  // Luma, then the two chroma planes at a quarter of its size. A 720x496 allocation puts them at
  // offsets 357120 and 446400. Strides follow the allocated width, which may exceed the picture's.
  p.planes[0] = p.block;
  p.planes[1] = p.block + luma;
  p.planes[2] = p.block + luma + luma / 4;
  p.strides[0] = p.allocWidth;
  p.strides[1] = p.strides[2] = p.allocWidth / 2;
  p.rows = p.allocHeight;
  return true;
}

MPEG2VideoDecoder::Picture* MPEG2VideoDecoder::TakeBuffer() {
  for (Picture& p : buffers_)
    if (p.free) return &p;
  return nullptr;
}

// Picks a buffer and fills in the picture's data, or continues a field pair. On false the picture
// is not started, and its slices are then dropped because current_ is null.
bool MPEG2VideoDecoder::StartPicture() {
  Parser& ps = *parser_;
  bool field = ps.structure != 3;
  // The second field of a pair continues the first field's picture.
  if (current_ != nullptr) {
    // A pair needs two fields of opposite parity, with just the first one finished.
    if (field && current_->structure != 3 && current_->fieldsDecoded == 1 && current_->structure != ps.structure)
      return true;
    Release(current_);  // an unpaired field
  }
  bool skip = false;
  if (ps.codingType == 2) {
    if (newer_ == nullptr) return false;
    skip = newer_->skip;
  } else if (ps.codingType == 3) {
    if (newer_ == nullptr || newer_->skip) {
      skip = true;
    } else if (older_ != nullptr) {
      // With no older reference in a closed group, skip stays false: such B pictures can predict
      // from newer_ alone.
      skip = older_->skip;
    } else if (!ps.closedGop) {
      std::fputs("B Frame cannot be decoded because we don't have reference!!!!\n", stdout);
      return false;
    }
  }
  Picture* p = TakeBuffer();
  if (p == nullptr || !PrepareBuffer(*p)) return false;
  // Marked in use only after the buffer is prepared, so a failed allocation does not lose the
  // slot.
  p->free = false;
  p->width = ps.width;
  p->height = ps.height;
  p->aspectCode = ps.aspectCode;
  p->frameRateCode = ps.frameRateCode;
  p->decodeNumber = g_decodeNumbers.fetch_add(1) + 1;
  p->duration = Duration();
  p->pts = pts_;
  p->repeatFirstField = ps.repeatFirstField;
  p->topFieldFirst = ps.topFieldFirst;
  p->progressiveFrame = ps.progressiveFrame;
  p->structure = ps.structure;
  p->skip = skip;
  p->codingType = ps.codingType;
  p->temporalReference = ps.temporalReference;
  p->chromaFormat = ps.chromaFormat;
  p->colourPrimaries = ps.colourPrimaries;
  p->shown = false;
  p->fieldsDecoded = 0;
  current_ = p;
  // Converts 90 kHz ticks to units of 100 ns: 90000 ticks become 10000000.
  p->handle = OnBeginPicture(p->pts * 1000 / 9);
  return true;
}

// Rotates the references and turns decoding order into display order. A B picture is shown at
// once, a reference only when the next one is finished. Decoding I0 P3 B1 B2 P6 therefore shows I0
// after P3, then B1 and B2, and P3 after P6.
void MPEG2VideoDecoder::FinishPicture() {
  Picture* p = current_;
  if (p == nullptr) return;
  if (p->structure != 3 && ++p->fieldsDecoded < 2) return;  // waits for its second field
  current_ = nullptr;
  Picture* show = p;
  if (p->codingType != 3) {
    Picture* gone = older_;
    older_ = newer_;
    newer_ = p;
    if (gone != nullptr) {
      Picture* r = gone;
      Release(r);
    }
    show = older_;
  }
  if (show != nullptr && !show->skip && !show->shown) {
    show->shown = true;
    OnPictureReady(*show);
  } else if (show != nullptr) {
    // Marks a skipped picture as dealt with, so it is not offered later.
    show->shown = true;
  }
  // Nothing predicts from a B picture here, so its buffer is free again right after it is shown.
  if (p->codingType == 3) Release(p);
}

void MPEG2VideoDecoder::Slice(uint32_t code, const uint8_t* data, size_t length) {
  Parser& ps = *parser_;
  // Done at the first slice because the structure from the coding extension decides whether this
  // is a new picture or a second field.
  if (picturePending_) {
    picturePending_ = false;
    if (!StartPicture()) return;
  }
  Picture* p = current_;
  if (p == nullptr) return;
  sliceSeen_ = true;
  // Checked after sliceSeen_ is set, so a skipped picture is still finished and still takes its
  // place among the references.
  if (p->skip) return;
  bool field = ps.structure != 3;
  bool secondField = field && p->fieldsDecoded == 1;
  // B frame pictures go into a 16-row strip; B field pictures need the whole buffer.
  bool strip = p->codingType == 3 && !field;
  const Picture* forward = nullptr;
  const Picture* backward = nullptr;
  if (ps.codingType == 2) forward = newer_;
  if (ps.codingType == 3) {
    forward = older_;
    backward = newer_;
  }
  int mbX = 0, mbY = 0;
  int err = ps.DecodeSlice(static_cast<int>(code), data, length, *p, strip, forward, backward, secondField, &mbX,
                           &mbY);
  if (err != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Error %d at MB (%d %d)\n", err, mbX, mbY);
    OutputDebugStringA(text);
    // One bad slice drops the whole picture: its later slices are ignored, it is not shown, and
    // pictures predicted from it are skipped.
    p->skip = true;
    return;
  }
  // First luma row of the slice, numbered from 1: slice 3 starts at row 32. In a field picture
  // that is frame row 64, and the slice spans frame rows 64 to 95.
  int32_t row = (static_cast<int32_t>(code) - 1) * 16;
  if (field) {
    // The slice's field rows span twice as many frame rows.
    OnSliceDecoded(*p, row * 2, row * 2, 32);
    return;
  }
  // Passes the row in the picture and the row in the buffer separately; for a strip the latter is
  // 0, whatever the slice.
  OnSliceDecoded(*p, row, strip ? 0 : row, 16);
}
