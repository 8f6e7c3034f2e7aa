/*
 * Drives the QBV movie module through IQBImageIO and checks what it stores as well as what it
 * reads back. Most tests create a module, attach it to a stream with a property-set header, write
 * generated pictures, then read them again through the module or parse the raw bytes without it.
 * The bytes are complete once the module has been released, because its last header save happens
 * then. RAW movies are compared exactly, while JPEG ones are held to a PSNR bound or to a second
 * decode of the same data. Other tests patch index or header bytes and expect an error code, with
 * undamaged frames still readable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/MyStream.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/QbvMovie.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

// Assembles the value byte by byte, so the result is little-endian on any host: 00 10 00 00 gives
// 4096. The casts come before the shifts so that a top byte of 0x80 or more does not overflow a
// signed int. The caller must make sure that at + 4 lies within the vector.
uint32_t U32(const std::vector<uint8_t>& b, uint64_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
// The inverse of U32, used to patch single fields. It overwrites four bytes in place and never
// grows the vector.
void PutU32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// One index entry in file order: three little-endian UINT32s, 12 bytes. An offset of 0 marks an
// entry without a frame. `size` is the length of the stored data and `reserved` the room set aside
// for it, which a later rewrite may fill.
struct Slot {
  uint32_t offset, size, reserved;
};

// An independent reading of a movie's index from the format description: the
// signature, chunks of `indexLength` 12-byte entries chained from 32768 on,
// chunks and slots on multiples of `alignment`, each slot behind the first
// chunk, inside the file and clear of every other slot and chunk.
std::vector<Slot> ReadIndex(const std::vector<uint8_t>& file, uint32_t indexLength, uint32_t alignment) {
  static const uint8_t signature[16] = {0x3D, 0x0A, 0x0F, 0x47, 0x86, 0x43, 0xBE, 0x4E,
                                        0x9C, 0x58, 0x38, 0x5F, 0xD8, 0xC1, 0x39, 0x61};
  EXPECT_GE(file.size(), 32768u);
  EXPECT_EQ(0, std::memcmp(file.data(), signature, 16));
  // Four bytes for the link to the next chunk, then the entries: an index length of 25 gives 304
  // bytes. It is computed in 64 bits so that the bounds check below cannot wrap.
  const uint64_t chunkBytes = 4 + uint64_t{12} * indexLength;
  std::vector<Slot> slots;
  std::map<uint64_t, uint64_t> used;  // start -> end of every chunk and slot
  for (uint64_t chunk = 32768; chunk;) {
    EXPECT_TRUE(chunk == 32768 || chunk % alignment == 0) << "chunk at " << chunk;
    // This has to come before the U32 calls, which do no bounds checking. The loop stops here
    // instead of reading past the buffer.
    if (chunk + chunkBytes > file.size()) {
      ADD_FAILURE() << "chunk beyond the file";
      break;
    }
    used[chunk] = chunk + chunkBytes;
    for (uint32_t i = 0; i < indexLength; ++i) {
      const uint64_t at = chunk + 4 + uint64_t{12} * i;
      slots.push_back({U32(file, at), U32(file, at + 4), U32(file, at + 8)});
    }
    // The link is followed only when it points forward, so the position grows with each pass and a
    // damaged chain cannot loop for ever. A link of 0 ends the chain.
    const uint64_t next = U32(file, chunk);
    EXPECT_TRUE(next == 0 || next > chunk);
    chunk = next > chunk ? next : 0;
  }
  for (const Slot& s : slots) {
    if (!s.offset) continue;
    EXPECT_EQ(s.offset % alignment, 0u);
    EXPECT_EQ(s.reserved % alignment, 0u);
    EXPECT_GE(s.reserved, s.size);
    // Measured with `size`, not `reserved`: the file may end before the unused tail of the last
    // slot's reserve.
    EXPECT_LE(uint64_t{s.offset} + s.size, file.size());
    EXPECT_GE(s.offset, 32768 + chunkBytes);
    used[s.offset] = uint64_t{s.offset} + s.reserved;
  }
  // The map iterates in ascending order of start, so comparing each region with the end of the one
  // before it is enough. Regions that merely touch are accepted.
  uint64_t end = 0;
  for (const auto& [start, stop] : used) {
    EXPECT_GE(start, end) << "overlapping regions at " << start;
    end = stop;
  }
  return slots;
}

class QbvMovie : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so both registrations run again before every
  // test body and have to tolerate repetition.
  void SetUp() override {
    RegisterAllStatics();
    RegisterImagingStatics();
  }
  const QbvAtoms& atoms = GetQbvAtoms();

  // Returns a raw pointer whose one reference passes to the caller, normally straight into a Ref.
  // The check is an EXPECT because ASSERT macros cannot be used in a function that returns a
  // value.
  static IQBPropertySet* NewSet() {
    IQBPropertySet* set = nullptr;
    EXPECT_EQ(CreatePropertySet(&set), S_OK);
    return set;
  }
  static IQBImageIO* NewModule() {
    IQBImageIO* module = nullptr;
    EXPECT_EQ(QBCreateInstance(CLSID_QBImageIO_QBV, IID_IQBImageIO, reinterpret_cast<void**>(&module)), S_OK);
    return module;
  }
  // A header naming the codecs, with the extra UINT32 settings given.
  IQBPropertySet* Header(const CLSID& codec, std::initializer_list<std::pair<QBAtom, uint32_t>> settings = {}) {
    IQBPropertySet* header = NewSet();
    header->SetProp(QBATOM_GUID, 0, atoms.codecCompressor, &codec, sizeof(GUID));
    header->SetProp(QBATOM_GUID, 0, atoms.codecDecompressor, &codec, sizeof(GUID));
    for (const auto& [atom, value] : settings) header->SetProp(QBATOM_UINT32, 0, atom, &value, 4);
    return header;
  }
  // Without a header the module has to rely on the one stored in the stream, which is how existing
  // movies are opened. When no options are given, a temporary set carries the header and is
  // released on return.
  HRESULT Attach(IQBImageIO* module, IStream* stream, IQBPropertySet* header, IQBPropertySet* options = nullptr) {
    Ref<IQBPropertySet> own(options ? nullptr : NewSet());
    IQBPropertySet* set = options ? options : own.get();
    // The property's value is the interface pointer itself, hence the address and size of
    // `header`. The module works on this same object: tests read the normalised settings and the
    // frame count back from their own header after Attach.
    if (header) set->SetProp(QBATOM_PROPERTYSET, 0, atoms.header, &header, sizeof(header));
    return module->Attach(stream, set);
  }
  // The picture depends on position and seed, so a mixed-up frame or row shows. At x = 0 the first
  // byte is seed * 20, which lets a test recover the seed by dividing by 20: seed 3 gives 60, then
  // 3. That holds up to seed 12, as 13 * 20 = 260 no longer fits a byte. The third byte is a
  // checkerboard of 8-pixel squares that inverts from one seed to the next.
  static ImageBuffer Frame(uint32_t w, uint32_t h, int seed) {
    ImageBuffer b = NewBuffer(w, h, A8R8G8B8);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = b.MemoryRow(y) + 4 * x;
        p[0] = static_cast<uint8_t>(x * 3 + seed * 20);
        p[1] = static_cast<uint8_t>(y * 4 + seed * 7);
        p[2] = static_cast<uint8_t>(((x / 8 + y / 8 + seed) & 1) ? 200 : 60);
        p[3] = 255;
      }
    return b;
  }
  // Reads frame n (CURRENT_FRAME n, AUTO_INCREMENT 0).
  HRESULT ReadFrame(IQBImageIO* module, int32_t n, ImageBuffer* out, int32_t preload = -1) {
    Ref<IQBPropertySet> set(NewSet());
    const int32_t zero = 0;
    set->SetProp(QBATOM_INT32, 0, atoms.currentFrame, &n, 4);
    set->SetProp(QBATOM_INT32, 0, atoms.autoIncrement, &zero, 4);
    // A negative preload leaves the property out altogether, so the read asks for no read-ahead.
    if (preload >= 0) set->SetProp(QBATOM_INT32, 0, atoms.preload, &preload, 4);
    return module->Read(out, set.get());
  }
  HRESULT WriteFrame(IQBImageIO* module, const ImageBuffer& picture, int32_t n) {
    Ref<IQBPropertySet> set(NewSet());
    set->SetProp(QBATOM_INT32, 0, atoms.currentFrame, &n, 4);
    return module->Write(&picture, set.get());
  }
  // The lookup's result is dropped. The odd starting value makes a failed lookup stand out in the
  // comparison that follows, where 0 might pass for a real setting.
  static uint32_t HeaderU32(IQBPropertySet* header, QBAtom atom) {
    uint32_t v = 0xDEADBEEF;
    GetTypedProp(header, atom, QBATOM_UINT32, &v, 4);
    return v;
  }
  // Writes `count` frames of w x h and releases the module: the movie's bytes.
  std::vector<uint8_t> WriteMovie(uint32_t count, uint32_t w, uint32_t h, const CLSID& codec, uint32_t indexLength) {
    Ref<MemoryStream> stream(MemoryStream::Create());
    {
      // The inner block releases the module before the bytes are copied. Releasing it saves the
      // header with the final frame count; a copy taken earlier could still carry the count saved
      // at Attach.
      Ref<IQBImageIO> module(NewModule());
      Ref<IQBPropertySet> header(Header(codec, {{atoms.indexLength, indexLength}}));
      EXPECT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
      for (uint32_t i = 0; i < count; ++i) {
        const ImageBuffer picture = Frame(w, h, static_cast<int>(i));
        // With no property set, successive writes append: picture i becomes frame i.
        EXPECT_EQ(module->Write(&picture, nullptr), S_OK);
      }
    }
    return stream->Data();
  }
};

// Checks the file from two sides: first by parsing the index and decoding each slot with a
// separate codec, then through a fresh module. A mistake made alike in the module's writer and
// reader would therefore still show.
TEST_F(QbvMovie, WrittenFramesReadBackAndTheFileMatchesTheFormat) {
  for (const CLSID* codec : {&CLSID_QBCodec_JPEG_YUV, &CLSID_QBCodec_RAW}) {
    std::vector<uint8_t> file = WriteMovie(30, 48, 32, *codec, 25);  // two index chunks
    std::vector<Slot> slots = ReadIndex(file, 25, 4096);
    ASSERT_EQ(slots.size(), 50u);
    // Thirty frames at 25 entries a chunk need two chunks, so 50 entries exist and the last 20
    // must be empty.
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(slots[i].offset != 0, i < 30) << i;
    // Each slot holds the codec's form of its frame, decoded here by a codec of our own.
    Ref<IQBCodec> decoder;
    ASSERT_EQ(CreateFrameCodec(*codec, decoder.out()), S_OK);
    ASSERT_EQ(decoder->Init(nullptr), S_OK);
    for (uint32_t i = 0; i < 30; ++i) {
      ImageBuffer out = NewBuffer(48, 32, A8R8G8B8);
      // The decoder gets the exact stored size rather than the reserve, so the size field in the
      // index is tested too.
      ASSERT_EQ(decoder->Decompress(&out, file.data() + slots[i].offset, slots[i].size, nullptr), S_OK);
      const ImageBuffer source = Frame(48, 32, static_cast<int>(i));
      std::vector<uint8_t> a = ToRgba(source), b = ToRgba(out);
      const double psnr = Psnr(a.data(), b.data(), a.size());
      // RAW must return the very same pixels. JPEG is lossy, so 25 dB serves as the lower bound
      // for it.
      if (*codec == CLSID_QBCodec_RAW) {
        EXPECT_EQ(a, b);
      } else {
        EXPECT_GE(psnr, 25) << i;
      }
    }
    // And the module reads them back the same.
    Ref<MemoryStream> stream(MemoryStream::Create(file));
    Ref<IQBImageIO> module(NewModule());
    ASSERT_EQ(Attach(module.get(), stream.get(), nullptr), S_OK);
    Ref<IQBPropertySet> info(NewSet());
    ImageBuffer described;
    ASSERT_EQ(module->ReadInfo(&described, info.get()), S_OK);
    // The description gives AY64 for both codecs, although the pictures were handed over as
    // A8R8G8B8.
    EXPECT_EQ(described.format, AY64);
    EXPECT_EQ(described.width, 48u);
    IQBPropertySet* header = nullptr;
    // GetChildSet hands out a reference that has to be given back, hence the explicit Release
    // below.
    ASSERT_EQ(GetChildSet(info.get(), atoms.header, &header), S_OK);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(HeaderU32(header, atoms.frames), 30u);
    EXPECT_EQ(HeaderU32(header, atoms.height), 32u);
    header->Release();
    // These frames sit at the chunk boundaries: the first and last entries of chunk one, the first
    // entry of chunk two, and the last frame written.
    for (int32_t i : {0, 24, 25, 29}) {
      ImageBuffer out;
      ASSERT_EQ(ReadFrame(module.get(), i, &out), S_OK) << i;
      std::vector<uint8_t> a = ToRgba(Frame(48, 32, i)), b = ToRgba(out);
      EXPECT_GE(Psnr(a.data(), b.data(), a.size()), 25) << i;
    }
    ImageBuffer out;
    // Entry 30 exists in the second chunk, but the frame count is 30, so the last valid frame is
    // 29. The count sets the limit, not the size of the index.
    EXPECT_EQ(ReadFrame(module.get(), 30, &out), QBIMG_E_RANGE);
  }
}

TEST_F(QbvMovie, IndexGrowsOneChunkAtATimeAndSlotsAreReused) {
  Ref<MemoryStream> stream(MemoryStream::Create());
  Ref<IQBImageIO> module(NewModule());
  Ref<IQBPropertySet> header(Header(CLSID_QBCodec_RAW, {{atoms.indexLength, 25}, {atoms.alignment, 1000}}));
  ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
  // The alignment of 1000 was rounded up to a power of two in the caller's own header. The checks
  // below must therefore use 1024.
  EXPECT_EQ(HeaderU32(header.get(), atoms.alignment), 1024u);
  // Frames 0 to 24 exactly fill the first chunk. Its link must stay 0 until frame 25 needs an
  // entry.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(WriteFrame(module.get(), Frame(16, 8, i), i), S_OK);
  EXPECT_EQ(U32(stream->Data(), 32768), 0u);  // one chunk so far
  ASSERT_EQ(WriteFrame(module.get(), Frame(16, 8, 25), 25), S_OK);
  const uint32_t second = U32(stream->Data(), 32768);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(second % 1024, 0u);
  // More than one chunk ahead, or past FRAMES + 1, is out of range.
  EXPECT_EQ(WriteFrame(module.get(), Frame(16, 8, 0), 60), QBIMG_E_RANGE);
  // With 26 frames stored, FRAMES + 1 is 27. Frame 28 is refused even though the second chunk
  // already has an entry for it.
  EXPECT_EQ(WriteFrame(module.get(), Frame(16, 8, 0), 28), QBIMG_E_RANGE);
  // A rewrite that fits reuses its slot; RAW frames keep their size, so frame 3 stays where it was.
  std::vector<Slot> before = ReadIndex(stream->Data(), 25, 1024);
  ASSERT_EQ(WriteFrame(module.get(), Frame(16, 8, 9), 3), S_OK);
  std::vector<Slot> after = ReadIndex(stream->Data(), 25, 1024);
  EXPECT_EQ(after[3].offset, before[3].offset);
  ImageBuffer out;
  ASSERT_EQ(ReadFrame(module.get(), 3, &out), S_OK);
  EXPECT_EQ(ToRgba(out), ToRgba(Frame(16, 8, 9)));
}

TEST_F(QbvMovie, LargerRewritesMoveToANewSlot) {
  Ref<MemoryStream> stream(MemoryStream::Create());
  Ref<IQBImageIO> module(NewModule());
  Ref<IQBPropertySet> header(Header(CLSID_QBCodec_JPEG_YUV, {{atoms.alignment, 512}}));
  ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
  ImageBuffer flat = NewBuffer(64, 64, A8R8G8B8);
  // Identical bytes compress to very little, which keeps the first slot's reserve small enough for
  // the next picture to outgrow.
  std::memset(flat.plane[0], 128, static_cast<size_t>(flat.stride[0]) * 64);
  ASSERT_EQ(module->Write(&flat, nullptr), S_OK);
  // The header sets no index length, so the movie has the default of 1000 entries a chunk.
  // ReadIndex has to be told this, as it does not read the header's settings.
  std::vector<Slot> small = ReadIndex(stream->Data(), 1000, 512);
  ImageBuffer busy = Frame(64, 64, 1);
  // Covers 256 bytes a row, that is 64 pixels of 4 bytes, with values that jump about and so
  // compress badly: row 0 starts 0, 221, 187.
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 256; ++x) busy.MemoryRow(y)[x] = static_cast<uint8_t>((x * 7919 + y * 104729) >> 3);
  ASSERT_EQ(WriteFrame(module.get(), busy, 0), S_OK);
  std::vector<Slot> big = ReadIndex(stream->Data(), 1000, 512);
  // Confirms that the new data really did not fit the old reserve. Without that, the move checked
  // next would prove nothing.
  EXPECT_GT(big[0].size, small[0].reserved);
  EXPECT_GT(big[0].offset, small[0].offset);
  ASSERT_EQ(WriteFrame(module.get(), flat, 0), S_OK);  // smaller again: the new slot, its reserve kept
  std::vector<Slot> again = ReadIndex(stream->Data(), 1000, 512);
  EXPECT_EQ(again[0].offset, big[0].offset);
  EXPECT_EQ(again[0].reserved, big[0].reserved);
}

// Out-of-range settings are adjusted in the header rather than refused. Alignment becomes a power
// of two from 512 to 1048576: 1000 rises to 1024, while 2000000 is held at the maximum. The index
// length is held between 25 and 2500.
TEST_F(QbvMovie, HeaderSettingsAreNormalised) {
  struct Case {
    QBAtom atom;
    uint32_t given, expected;
  } cases[] = {
      {atoms.alignment, 1000, 1024}, {atoms.alignment, 0, 512},     {atoms.alignment, 2000000, 1048576},
      {atoms.alignment, 8192, 8192}, {atoms.indexLength, 3, 25},    {atoms.indexLength, 9000, 2500},
  };
  for (const Case& c : cases) {
    // Each case needs an empty stream and a new module, because these settings are taken up when a
    // movie is created.
    Ref<MemoryStream> stream(MemoryStream::Create());
    Ref<IQBImageIO> module(NewModule());
    Ref<IQBPropertySet> header(Header(CLSID_QBCodec_RAW, {{c.atom, c.given}}));
    ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
    EXPECT_EQ(HeaderU32(header.get(), c.atom), c.expected) << c.given;
  }
  Ref<MemoryStream> stream(MemoryStream::Create());
  Ref<IQBImageIO> module(NewModule());
  Ref<IQBPropertySet> header(Header(CLSID_QBCodec_RAW, {{atoms.interlace, 7}}));
  const float slow = 0.5f;
  header->SetProp(QBATOM_FLOAT32, 0, atoms.rate, &slow, 4);
  ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
  float rate = 0;
  ASSERT_EQ(GetTypedProp(header.get(), atoms.rate, QBATOM_FLOAT32, &rate, 4), S_OK);
  EXPECT_EQ(rate, 1.0f);
  ImageBuffer described;
  ASSERT_EQ(module->ReadInfo(&described, nullptr), S_OK);
  EXPECT_EQ(described.flags & (ImageBuffer::kEvenField | ImageBuffer::kOddField), 0);  // INTERLACE 7 reads as 0

  // An empty header names no codec; a class id of anything but a frame codec is never created.
  Ref<MemoryStream> s2(MemoryStream::Create());
  // The same module serves all three refusals. A failed Attach must leave it unattached, or the
  // second call would report QBIMG_E_ATTACHED instead of its own error.
  Ref<IQBImageIO> m2(NewModule());
  Ref<IQBPropertySet> empty(NewSet());
  EXPECT_EQ(Attach(m2.get(), s2.get(), empty.get()), QBPS_E_NO_PROPERTY);
  Ref<IQBPropertySet> foreign(Header(CLSID_QBImageIO_PNG));
  EXPECT_EQ(Attach(m2.get(), s2.get(), foreign.get()), REGDB_E_CLASSNOTREG);
  Ref<IQBPropertySet> wrongType(NewSet());
  const uint32_t notAGuid = 5;
  wrongType->SetProp(QBATOM_UINT32, 0, atoms.codecCompressor, &notAGuid, 4);
  // A codec property of the wrong type gives a different error from a missing one, so the two
  // causes can be told apart.
  EXPECT_EQ(Attach(m2.get(), s2.get(), wrongType.get()), QBPS_E_SIGNATURE);
}

// One property set is reused for all the reads because Read stores the next CURRENT_FRAME back
// into it. Starting at -1, the last of four frames, with a step of -1, the value goes to -2, -3
// and -4 and then stays there. Six reads therefore see frames 3, 2, 1, 0, 0, 0.
TEST_F(QbvMovie, FrameSelectionWalksAndStopsAtTheEnds) {
  std::vector<uint8_t> file = WriteMovie(4, 16, 8, CLSID_QBCodec_RAW, 1000);
  Ref<MemoryStream> stream(MemoryStream::Create(file));
  Ref<IQBImageIO> module(NewModule());
  ASSERT_EQ(Attach(module.get(), stream.get(), nullptr), S_OK);
  Ref<IQBPropertySet> set(NewSet());
  const int32_t last = -1, back = -1;
  set->SetProp(QBATOM_INT32, 0, atoms.currentFrame, &last, 4);
  set->SetProp(QBATOM_INT32, 0, atoms.autoIncrement, &back, 4);
  std::vector<uint8_t> seen;
  for (int i = 0; i < 6; ++i) {
    ImageBuffer out;
    ASSERT_EQ(module->Read(&out, set.get()), S_OK);
    // Works because RAW keeps the bytes exact and Frame puts seed * 20 in the first one.
    seen.push_back(static_cast<uint8_t>(out.MemoryRow(0)[0] / 20));  // the frame's seed
  }
  EXPECT_EQ(seen, (std::vector<uint8_t>{3, 2, 1, 0, 0, 0}));
  int32_t current = 0;
  ASSERT_EQ(GetTypedProp(set.get(), atoms.currentFrame, QBATOM_INT32, &current, 4), S_OK);
  // The position keeps its form counted from the end: -4 is frame 0 of a four-frame movie.
  EXPECT_EQ(current, -4);
  // The default step stops on the last frame.
  Ref<IQBPropertySet> forward(NewSet());
  const int32_t three = 3;
  // No AUTO_INCREMENT is set here. Frame 3 is the last, so the default step leaves the value at 3
  // instead of moving it to 4.
  forward->SetProp(QBATOM_INT32, 0, atoms.currentFrame, &three, 4);
  ImageBuffer out;
  ASSERT_EQ(module->Read(&out, forward.get()), S_OK);
  ASSERT_EQ(GetTypedProp(forward.get(), atoms.currentFrame, QBATOM_INT32, &current, 4), S_OK);
  EXPECT_EQ(current, 3);
}

TEST_F(QbvMovie, FieldBasedMoviesStoreAlternateRows) {
  Ref<MemoryStream> stream(MemoryStream::Create());
  Ref<IQBImageIO> module(NewModule());
  Ref<IQBPropertySet> header(Header(CLSID_QBCodec_RAW, {{atoms.interlace, 1}}));
  ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
  ImageBuffer picture = NewBuffer(8, 6, A8R8G8B8);
  // Fills row y with 10 * y + 1, so the rows hold 1, 11, 21, 31, 41 and 51 and a single byte tells
  // which source row was stored.
  for (uint32_t y = 0; y < 6; ++y) std::memset(picture.MemoryRow(y), static_cast<int>(10 * y + 1), 32);
  ImageBuffer evenField = NewBuffer(8, 3, A8R8G8B8, 4, ImageBuffer::kEvenField);
  EXPECT_EQ(module->Write(&evenField, nullptr), QBIMG_E_OTHERFIELD);  // frame 0 takes the odd rows
  // The refused field used up no frame number, so this is still frame 0 and takes the odd rows.
  // The second write of the same whole picture becomes frame 1 and takes the even rows.
  ASSERT_EQ(module->Write(&picture, nullptr), S_OK);
  ASSERT_EQ(module->Write(&picture, nullptr), S_OK);
  // The stored height is that of a field: 3 of the picture's 6 rows.
  EXPECT_EQ(HeaderU32(header.get(), atoms.height), 3u);
  ImageBuffer out;
  ASSERT_EQ(ReadFrame(module.get(), 0, &out), S_OK);
  EXPECT_EQ(out.flags & 12, ImageBuffer::kOddField);
  // Frame 0 holds source rows 1, 3 and 5, so its rows 0 and 2 read 11 and 51. Frame 1 holds rows
  // 0, 2 and 4, so its row 1 reads 21.
  EXPECT_EQ(out.MemoryRow(0)[0], 11);
  EXPECT_EQ(out.MemoryRow(2)[0], 51);
  ASSERT_EQ(ReadFrame(module.get(), 1, &out), S_OK);
  EXPECT_EQ(out.flags & 12, ImageBuffer::kEvenField);
  EXPECT_EQ(out.MemoryRow(1)[0], 21);
  // A whole frame of exactly the field size is refused; a field picture in a frame movie too.
  ImageBuffer small = NewBuffer(8, 3, A8R8G8B8);
  EXPECT_EQ(module->Write(&small, nullptr), QBIMG_E_SIZE);
  Ref<MemoryStream> s2(MemoryStream::Create());
  Ref<IQBImageIO> m2(NewModule());
  Ref<IQBPropertySet> h2(Header(CLSID_QBCodec_RAW));
  ASSERT_EQ(Attach(m2.get(), s2.get(), h2.get()), S_OK);
  EXPECT_EQ(m2->Write(&evenField, nullptr), MakeHResult(0xC6710011));
}

// The icon is read through a second module, so it must have come from the stream and not from the
// writer's memory. Its size keeps the picture's proportions: 720 becomes 128, and 576 * 128 / 720
// = 102.4 becomes 102.
TEST_F(QbvMovie, TheIconIsScaledStoredAndReadBack) {
  Ref<MemoryStream> stream(MemoryStream::Create());
  {
    Ref<IQBImageIO> module(NewModule());
    Ref<IQBPropertySet> header(Header(CLSID_QBCodec_JPEG_YUV));
    ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
    ImageBuffer picture = NewBuffer(720, 576, A8R8G8B8);
    // A single colour throughout means that scaling cannot change it, wherever the icon is
    // sampled.
    for (uint32_t y = 0; y < 576; ++y)
      for (uint32_t x = 0; x < 720; ++x) std::memcpy(picture.MemoryRow(y) + 4 * x, "\x1e\x8c\xdc\xff", 4);
    ASSERT_EQ(module->Write(&picture, nullptr), S_OK);
  }
  Ref<IQBImageIO> module(NewModule());
  ASSERT_EQ(Attach(module.get(), stream.get(), nullptr), S_OK);
  Ref<IQBPropertySet> info(NewSet());
  ASSERT_EQ(module->ReadInfo(nullptr, info.get()), S_OK);
  ImageBuffer* icon = nullptr;
  // The property carries the address of a picture, not a copy. The test reads it while both `info`
  // and the module are still in scope.
  ASSERT_EQ(GetTypedProp(info.get(), atoms.icon, QBATOM_POINTER, &icon, sizeof(icon)), S_OK);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 102u);
  EXPECT_EQ(icon->format, X8R8G8B8);
  ASSERT_NE(icon->plane[0], nullptr);
  // The colour of the picture it was made from.
  const uint8_t expected[3] = {0x1e, 0x8c, 0xdc};
  // Samples rows 0, 17, 34, 51, 68 and 85 at pixel 60, so that a partly filled icon shows. The
  // tolerance of 4 leaves room for small losses in conversion.
  for (uint32_t y = 0; y < icon->height; y += 17)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(icon->MemoryRow(y)[4 * 60 + c], expected[c], 4) << c;
}

TEST_F(QbvMovie, DamagedIndexesAndHeadersAreRefused) {
  const std::vector<uint8_t> good = WriteMovie(3, 16, 8, CLSID_QBCodec_RAW, 25);
  // Skips the header, the chunk's 4-byte link and the 12 bytes of entry 0, which gives 32784. The
  // size follows at + 4 and the reserve at + 8.
  const uint64_t entry1 = 32768 + 4 + 12;
  // Damage to one entry is found when that frame is read, so Attach still succeeds. A broken chain
  // or an incomplete chunk makes Attach itself fail, and `read1` is then not looked at. A size of
  // 0 counts as a frame that was not stored, which has its own error code.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool attachFails;
    HRESULT read1;
  } cases[] = {
      {"data larger than its slot", [&](std::vector<uint8_t>& f) { PutU32(f, entry1 + 4, U32(f, entry1 + 8) + 1); },
       false, QBIMG_E_RANGE},
      {"data beyond the file", [&](std::vector<uint8_t>& f) { PutU32(f, entry1, 0xFFFFF000u); }, false, QBIMG_E_RANGE},
      {"data inside the header", [&](std::vector<uint8_t>& f) { PutU32(f, entry1, 16); }, false, QBIMG_E_RANGE},
      {"a frame not stored", [&](std::vector<uint8_t>& f) { PutU32(f, entry1 + 4, 0); }, false, QBIMG_E_INVALID},
      {"a chain pointing back", [&](std::vector<uint8_t>& f) { PutU32(f, 32768, 32768); }, true, S_OK},
      {"a short file", [&](std::vector<uint8_t>& f) { f.resize(32768 + 100); }, true, S_OK},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.damage(file);
    Ref<MemoryStream> stream(MemoryStream::Create(file));
    Ref<IQBImageIO> module(NewModule());
    const HRESULT attached = Attach(module.get(), stream.get(), nullptr);
    if (c.attachFails) {
      EXPECT_TRUE(FAILED(attached)) << c.what;
      continue;
    }
    ASSERT_EQ(attached, S_OK) << c.what;
    ImageBuffer out;
    // Frame 0 must stay readable: a bad entry costs its own frame and no other.
    EXPECT_EQ(ReadFrame(module.get(), 0, &out), S_OK) << c.what;
    EXPECT_EQ(ReadFrame(module.get(), 1, &out), c.read1) << c.what;
  }
}


TEST_F(QbvMovie, AHeaderThatOutgrowsItsPlaceIsNotWrittenOverTheIndex) {
  Ref<MemoryStream> stream(MemoryStream::Create());
  {
    Ref<IQBImageIO> module(NewModule());
    Ref<IQBPropertySet> header(Header(CLSID_QBCodec_RAW, {{atoms.indexLength, 25}}));
    ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
    const ImageBuffer picture = Frame(16, 8, 1);
    ASSERT_EQ(module->Write(&picture, nullptr), S_OK);
    // At 40000 bytes this property alone exceeds the 32768 bytes in front of the index, so the
    // header can no longer fit there.
    std::vector<uint8_t> big(40000, 7);
    // Changes the header through the test's own reference after Attach. The module meets the
    // larger set when its release at the end of the block saves the header.
    header->SetProp(QBATOM_DATA, 0, AtomFromName("NOTES"), big.data(), static_cast<uint32_t>(big.size()));
  }
  ReadIndex(stream->Data(), 25, 4096);  // the index and the frame are whole
  Ref<IQBImageIO> module(NewModule());
  ASSERT_EQ(Attach(module.get(), stream.get(), nullptr), S_OK);
  Ref<IQBPropertySet> info(NewSet());
  ASSERT_EQ(module->ReadInfo(nullptr, info.get()), S_OK);
  IQBPropertySet* header = nullptr;
  ASSERT_EQ(GetChildSet(info.get(), atoms.header, &header), S_OK);
  // The count is 0 although a frame was written, since the header still in the file dates from
  // Attach. Writing a frame updates the index but does not save the header.
  EXPECT_EQ(HeaderU32(header, atoms.frames), 0u);  // the header of the last save that fitted
  header->Release();
}

// An overlapped stream over memory whose asynchronous reads deliver only half of what was asked.
class HalfReadStream final : public IQBOverlappedStream {
 public:
  // Takes a reference of its own on the inner stream, given back in the destructor, so the wrapper
  // stays usable whatever the caller does with its reference.
  explicit HalfReadStream(MemoryStream* inner) : m_inner(inner) { inner->AddRef(); }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream || iid == IID_IQBOverlappedStream) {
      *object = static_cast<IQBOverlappedStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  // The count is copied first because m_refs no longer exists after the delete.
  ULONG Release() override {
    const ULONG n = --m_refs;
    if (!n) delete this;
    return n;
  }
  // Synchronous calls pass straight through, so an ordinary read can deliver in full what the
  // asynchronous one cut short.
  HRESULT Read(void* b, ULONG n, ULONG* r) override { return m_inner->Read(b, n, r); }
  HRESULT Write(const void* b, ULONG n, ULONG* w) override { return m_inner->Write(b, n, w); }
  HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return m_inner->Seek(m, o, p); }
  HRESULT SetSize(ULARGE_INTEGER s) override { return m_inner->SetSize(s); }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* s, DWORD f) override { return m_inner->Stat(s, f); }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
  // Does its work at once, at the inner stream's current position, and returns S_OK. The shortfall
  // shows only in the count kept in the request, which GetAsyncResult passes on: asked for 2048
  // bytes, it reports at most 1024.
  HRESULT ReadAsync(void* buffer, ULONG count, OverlappedRequest* request) override {
    ULONG got = 0;
    m_inner->Read(buffer, count / 2, &got);
    request->count = static_cast<int32_t>(got);
    ++asyncReads;
    return S_OK;
  }
  HRESULT WriteAsync(const void*, ULONG, OverlappedRequest*) override { return E_NOTIMPL; }
  HRESULT GetAsyncResult(OverlappedRequest* request, LONGLONG* count, BOOL) override {
    if (count) *count = request->count;
    return S_OK;
  }
  HRESULT WaitAsync(OverlappedRequest*) override { return S_OK; }
  int asyncReads = 0;

 private:
  // Private, so the object cannot live on the stack or be deleted directly; Release is the way to
  // end it.
  ~HalfReadStream() { m_inner->Release(); }
  MemoryStream* m_inner;
  // Starts at 1 for the creator, whose reference is taken over by the Ref in the test.
  ULONG m_refs = 1;
};

TEST_F(QbvMovie, ReadAheadIsUsedOnlyWhenItCompleted) {
  const std::vector<uint8_t> file = WriteMovie(3, 32, 16, CLSID_QBCodec_RAW, 25);
  Ref<MemoryStream> memory(MemoryStream::Create(file));
  Ref<HalfReadStream> stream(new HalfReadStream(memory.get()));
  Ref<IQBImageIO> module(NewModule());
  ASSERT_EQ(Attach(module.get(), stream.get(), nullptr), S_OK);
  ImageBuffer out;
  // Reads frame 0 and asks for frame 1 ahead. The counter then proves that the asynchronous path
  // was really taken, without which the next check would say nothing.
  ASSERT_EQ(ReadFrame(module.get(), 0, &out, 1), S_OK);
  EXPECT_EQ(stream->asyncReads, 1);
  ASSERT_EQ(ReadFrame(module.get(), 1, &out), S_OK);  // the short read-ahead is read again
  // Exact equality is possible because the movie is RAW. Using the half-filled buffer would leave
  // part of the picture wrong.
  EXPECT_EQ(ToRgba(out), ToRgba(Frame(32, 16, 1)));
}

// Decodes the same movie twice, through an overlapped file with read-ahead and through plain
// memory without it. Both decode the same JPEG data, so the pixels must be identical and no PSNR
// bound is needed.
TEST_F(QbvMovie, ReadAheadThroughAnOverlappedFileGivesTheSameFrames) {
  TempDir dir;
  const std::string path = dir.Path("m.qbv");
  WriteFile(path, WriteMovie(6, 48, 32, CLSID_QBCodec_JPEG_YUV, 25));
  IStream* stream = nullptr;
  ASSERT_EQ(OpenStreamOnFile(Utf8ToUtf16(path).c_str(), STGM_READ | STGM_OVERLAPPED, &stream), S_OK);
  Ref<IStream> held(stream);
  Ref<IQBImageIO> module(NewModule());
  ASSERT_EQ(Attach(module.get(), stream, nullptr), S_OK);
  Ref<MemoryStream> plain(MemoryStream::Create(ReadFile(path)));
  Ref<IQBImageIO> reference(NewModule());
  ASSERT_EQ(Attach(reference.get(), plain.get(), nullptr), S_OK);
  for (int32_t i = 0; i < 6; ++i) {
    ImageBuffer a, b;
    // On the last pass the preload names frame 6, which does not exist. The read of frame 5 must
    // succeed all the same.
    ASSERT_EQ(ReadFrame(module.get(), i, &a, i + 1), S_OK) << i;
    ASSERT_EQ(ReadFrame(reference.get(), i, &b), S_OK) << i;
    EXPECT_EQ(ToRgba(a), ToRgba(b)) << i;
  }
}

TEST_F(QbvMovie, PlvtoolWritesReadsAndDescribesWithoutChangingItsInput) {
  namespace fs = std::filesystem;
  const fs::path tool = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
  if (!fs::exists(tool) || !HaveTool("/usr/bin/convert") || !HaveTool("/usr/bin/compare"))
    GTEST_SKIP() << "plvtool or ImageMagick missing";
  TempDir dir;
  // Names are appended piece by piece: the optimised build misreads "f" + temporary.
  auto numbered = [&](const char* stem, int i) {
    return dir.Path(std::string(stem).append(std::to_string(i)).append(".png"));
  };
  // Swirls of 0, 40 and 80 degrees make three distinct pictures, so frames in the wrong order
  // would miss the PSNR bound below.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "96x64", "gradient:orange-navy", "-swirl", std::to_string(40 * i),
                       numbered("f", i)}),
              0);
  const std::string movie = dir.Path("m.qbv");
  ASSERT_EQ(RunTool({tool, "qbv", "write", movie, dir.Path("f0.png"), dir.Path("f1.png"), dir.Path("f2.png")}), 0);
  const std::vector<uint8_t> written = ReadFile(movie);
  std::string info;
  ASSERT_EQ(RunTool({tool, "qbv", "info", movie}, &info), 0);
  EXPECT_NE(info.find("frames: 3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("size: 96 x 64\n"), std::string::npos) << info;
  EXPECT_NE(info.find("frame 2: offset "), std::string::npos) << info;
  for (int i = 0; i < 3; ++i) {
    const std::string out = numbered("out", i);
    // With three frames, i - 3 runs through -3, -2 and -1, which select frames 0, 1 and 2.
    ASSERT_EQ(RunTool({tool, "qbv", "read", movie, std::to_string(i - 3), out}), 0);  // negative: from the end
    std::string psnr;
    // The exit status is ignored because compare also returns non-zero for images that merely
    // differ. The printed figure decides, and output without a number becomes 0 and fails.
    RunTool({"/usr/bin/compare", "-metric", "PSNR", numbered("f", i), out, "null:"}, &psnr);
    EXPECT_GE(std::atof(psnr.c_str()), 30) << psnr;
  }
  EXPECT_EQ(ReadFile(movie), written);
  // A file too short for a movie is refused and left as it was.
  const std::string small = dir.Path("small.qbv");
  WriteFile(small, std::vector<uint8_t>(100, 1));
  EXPECT_NE(RunTool({tool, "qbv", "read", small, "0", dir.Path("x.png")}), 0);
  EXPECT_NE(RunTool({tool, "qbv", "info", small}), 0);
  EXPECT_EQ(ReadFile(small), std::vector<uint8_t>(100, 1));
}


TEST_F(QbvMovie, AnExistingMoviesIndexLengthMustBeSane) {
  const std::vector<uint8_t> good = WriteMovie(2, 16, 8, CLSID_QBCodec_RAW, 1234);
  // The header's INDEX_LENGTH value: the one place before the index holding 1234.
  std::vector<size_t> at;
  // Searches at every byte offset after the signature, since the test assumes nothing about how
  // the header is laid out. The unusual value 1234 makes a chance match unlikely, and the ASSERT
  // below requires exactly one match before anything is patched.
  for (size_t i = 16; i + 4 <= 32768; ++i)
    if (U32(good, i) == 1234) at.push_back(i);
  ASSERT_EQ(at.size(), 1u);
  // A new movie has such values adjusted, but here the index already exists with 1234 entries a
  // chunk. Another length would misplace its entries, so Attach has to refuse.
  for (uint32_t bad : {0u, 70000u}) {
    std::vector<uint8_t> file = good;
    PutU32(file, at[0], bad);
    Ref<MemoryStream> stream(MemoryStream::Create(file));
    Ref<IQBImageIO> module(NewModule());
    EXPECT_EQ(Attach(module.get(), stream.get(), nullptr), QBIMG_E_RANGE) << bad;
  }
  // The unpatched bytes attach, which ties the refusals above to the changed value.
  Ref<MemoryStream> stream(MemoryStream::Create(good));
  Ref<IQBImageIO> module(NewModule());
  EXPECT_EQ(Attach(module.get(), stream.get(), nullptr), S_OK);
}

TEST_F(QbvMovie, SlotsBeyondThirtyTwoBitOffsetsAreRefused) {
  TempDir dir;
  const std::string path = dir.Path("big.qbv");
  WriteFile(path, WriteMovie(1, 16, 8, CLSID_QBCodec_RAW, 25));
  std::error_code ec;
  // The length is 4095 bytes short of 4 GiB. Rounded up to a multiple of 4096 it gives
  // 0x100000000, one more than a 32-bit offset can hold.
  std::filesystem::resize_file(path, 0xFFFFF001ull, ec);  // a sparse end: the next aligned slot starts at 4 GiB
  if (ec) GTEST_SKIP() << "no sparse file of 4 GiB here";
  IStream* stream = nullptr;
  ASSERT_EQ(OpenStreamOnFile(Utf8ToUtf16(path).c_str(), STGM_READWRITE, &stream), S_OK);
  Ref<IStream> held(stream);
  {
    Ref<IQBImageIO> module(NewModule());
    ASSERT_EQ(Attach(module.get(), stream, nullptr), S_OK);
    const ImageBuffer picture = Frame(16, 8, 3);
    EXPECT_EQ(module->Write(&picture, nullptr), QBIMG_E_RANGE);
    // The failed write must leave the module usable and the earlier frame intact.
    ImageBuffer out;
    ASSERT_EQ(ReadFrame(module.get(), 0, &out), S_OK);
    EXPECT_EQ(ToRgba(out), ToRgba(Frame(16, 8, 0)));
  }
  // Cut back to 40960 bytes before loading, so that ReadFile does not pull 4 GiB into memory.
  // ReadIndex then checks that frame 0 still lies inside the shortened file.
  std::filesystem::resize_file(path, 32768 + 4096 * 2, ec);
  const std::vector<uint8_t> file = ReadFile(path);
  std::vector<Slot> slots = ReadIndex(file, 25, 4096);
  EXPECT_EQ(slots[1].offset, 0u);  // the refused frame left no entry
}


TEST_F(QbvMovie, ShortStreamsBecomeNewMoviesAndTheModuleDescribesItsFormat) {
  // 32767 bytes of anything: truncated and written from scratch.
  Ref<MemoryStream> stream(MemoryStream::Create(std::vector<uint8_t>(32767, 0xAA)));
  Ref<IQBImageIO> module(NewModule());
  Ref<IQBPropertySet> header(Header(CLSID_QBCodec_RAW, {{atoms.indexLength, 25}}));
  ASSERT_EQ(Attach(module.get(), stream.get(), header.get()), S_OK);
  // The old bytes are gone. What remains is the header area and one chunk of 4 + 300 bytes, 33072
  // in all, before any frame is written.
  EXPECT_EQ(stream->Data().size(), 32768u + 4 + 12 * 25);
  EXPECT_EQ(module->Probe(stream->Data().data(), 17), S_OK);
  EXPECT_EQ(module->Probe(stream->Data().data(), 16), QBIMG_W_NOTFORMAT);  // more than the signature is needed
  EXPECT_EQ(module->Attach(stream.get(), nullptr), QBIMG_E_ATTACHED);
  char mime[64] = {};
  module->GetMimeType(mime, 0);
  EXPECT_STREQ(mime, "movie/x-quelbrook-video");
  EXPECT_STREQ(module->GetExtension(0), "qbv");
  EXPECT_EQ(module->GetExtension(1), nullptr);
  EXPECT_EQ(module->CanWrite(A8R8G8B8), S_OK);
  // S_FALSE is a success code, so callers must compare with S_OK; a SUCCEEDED test would take
  // R8G8B8 for writable.
  EXPECT_EQ(module->CanWrite(R8G8B8), S_FALSE);
  // 32768 bytes or more must carry the signature.
  Ref<MemoryStream> junk(MemoryStream::Create(std::vector<uint8_t>(32768, 0xAA)));
  Ref<IQBImageIO> other(NewModule());
  EXPECT_EQ(Attach(other.get(), junk.get(), nullptr), QBIMG_E_UNKNOWN);
  // A refused stream must keep its content. Unlike the stream one byte shorter, it is neither
  // truncated nor given a new header.
  EXPECT_EQ(junk->Data(), std::vector<uint8_t>(32768, 0xAA));
}

}  // namespace
