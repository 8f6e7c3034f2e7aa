// Small GIF files made with giflib for the tests.
#pragma once

#include <gif_lib.h>

#include <string>
#include <vector>

namespace imgtest {

// GIF files written with giflib, frame by frame.
class GifBuilder {
 public:
  // The screen descriptor is written at once, so the version must be chosen before it and frames
  // can follow directly. The 1 passed to EGifPutScreenDesc is the background colour index that the
  // disposal tests count on. Zero globalColours writes no global table.
  explicit GifBuilder(int width, int height, int globalColours = 4) {
    gif_ = EGifOpen(this, &GifBuilder::Out, nullptr);
    EGifSetGifVersion(gif_, true);
    ColorMapObject* map = globalColours ? MakeMap(globalColours, 0) : nullptr;
    EGifPutScreenDesc(gif_, width, height, 8, 1, map);
    // giflib keeps its own copy of the map, so this one is freed here; a null map is accepted.
    GifFreeMapObject(map);
  }
  // Colour i of a table with seed s: (i * 60 + s, 255 - i * 50, s).
  static ColorMapObject* MakeMap(int colours, int seed) {
    // The number of colours must be a power of two, because GifMakeMapObject returns null for
    // other counts.
    std::vector<GifColorType> c(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i)
      c[static_cast<size_t>(i)] = {static_cast<GifByteType>(i * 60 + seed), static_cast<GifByteType>(255 - i * 50),
                                   static_cast<GifByteType>(seed)};
    return GifMakeMapObject(colours, c.data());
  }
  // Applies to the next Frame, so it has to be called just before it. The delay is in hundredths
  // of a second, low byte first: disposal 3 with delay 10 gives the bytes 12, 10, 0, 0.
  void Control(int disposal, int delay, int transparent = -1, bool userInput = false) {
    uint8_t b[4] = {static_cast<uint8_t>((disposal << 2) | (userInput ? 2 : 0) | (transparent >= 0 ? 1 : 0)),
                    static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
                    static_cast<uint8_t>(transparent >= 0 ? transparent : 0)};
    EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, b);
  }
  void Comment(const std::vector<std::string>& blocks) {
    EGifPutExtensionLeader(gif_, COMMENT_EXT_FUNC_CODE);
    // Each string becomes one sub-block, whose length is a single byte in the file, so a string
    // may have at most 255 characters.
    for (const std::string& s : blocks) EGifPutExtensionBlock(gif_, static_cast<int>(s.size()), s.data());
    EGifPutExtensionTrailer(gif_);
  }
  void Loop(int count) {
    EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0");
    // The leading 1 marks the sub-block that carries the loop count, which follows low byte first.
    const uint8_t b[3] = {1, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    EGifPutExtensionBlock(gif_, 3, b);
    EGifPutExtensionTrailer(gif_);
  }
  // A frame whose pixel (x, y) has index f(x, y).
  template <typename F>
  void Frame(int left, int top, int w, int h, F index, int localColours = 0, bool interlace = false) {
    // Seed 100 sets local colours apart from global ones with the same index.
    ColorMapObject* map = localColours ? MakeMap(localColours, 100) : nullptr;
    EGifPutImageDesc(gif_, left, top, w, h, interlace, map);
    GifFreeMapObject(map);
    // All rows are built first because interlaced output does not write them from top to bottom.
    std::vector<GifPixelType> row(static_cast<size_t>(w));
    std::vector<std::vector<GifPixelType>> rows;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = static_cast<GifPixelType>(index(x, y));
      rows.push_back(row);
    }
    if (interlace) {
      // giflib expects the lines already in interlaced order. For 9 rows this gives 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < h; y += step[p]) EGifPutLine(gif_, rows[static_cast<size_t>(y)].data(), w);
    } else {
      for (auto& r : rows) EGifPutLine(gif_, r.data(), w);
    }
  }
  // Closing writes the trailer through Out and frees gif_, so data_ is complete only afterwards
  // and the builder cannot be used again.
  std::vector<uint8_t> Finish() {
    EGifCloseFile(gif_, nullptr);
    return data_;
  }

 private:
  static int Out(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* self = static_cast<GifBuilder*>(gif->UserData);
    self->data_.insert(self->data_.end(), bytes, bytes + n);
    // Returning fewer than n would count as a write error in giflib.
    return n;
  }
  GifFileType* gif_;
  std::vector<uint8_t> data_;
};


// Ready-made files.
struct GifTestFiles {
  // Pixel (0, 0) of each frame of Timed(), as A8R8G8B8.
  static constexpr uint32_t kFrame0 = 0xFF00FF00u;  // colour 0 of the table: (0, 255, 0)
  // These values follow from MakeMap with seed 0 and must change along with its formula.
  static constexpr uint32_t kFrame1 = 0xFF3CCD00u;  // colour 1: (60, 205, 0)
  static constexpr uint32_t kFrame2 = 0xFF789B00u;  // colour 2: (120, 155, 0)

  // One 4 x 4 frame without graphic control.
  static std::vector<uint8_t> Still() {
    GifBuilder b(4, 4);
    b.Frame(0, 0, 4, 4, [](int x, int) { return x & 1; });
    return b.Finish();
  }
  // Three 8 x 8 frames of delays 10, 20 and 10 and the comment "frames".
  static std::vector<uint8_t> Timed() {
    GifBuilder b(8, 8);
    b.Comment({"frames"});
    const int delays[3] = {10, 20, 10};
    for (int i = 0; i < 3; ++i) {
      b.Control(1, delays[i]);
      b.Frame(0, 0, 8, 8, [i](int, int) { return i; });
    }
    return b.Finish();
  }
  static std::vector<uint8_t> Sized(int width, int height) {
    GifBuilder b(width, height);
    // The mask keeps the indices within the default table of 4 colours.
    b.Frame(0, 0, width, height, [](int x, int y) { return (x + y) & 3; });
    return b.Finish();
  }
};

}  // namespace imgtest
