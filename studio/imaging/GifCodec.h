// GIF files: one scan at attach time records every frame (place, size,
// colour table, timing, disposal); each render decodes the frames a position
// needs with our own LZW decoder and composes them into A8R8G8B8. Writing
// makes a single-image GIF with giflib.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

// A read cursor over a stream. Failures are thrown as QBStreamPtr::Error;
// copies share one read-ahead window of the stream.
class QBStreamPtr {
 public:
  struct Error {
    HRESULT code;
  };

  QBStreamPtr(IStream* stream, uint64_t start);
  uint64_t Seek(int64_t offset, int origin);  // 0 start, 1 position, 2 size; returns the previous position
  bool AtEnd() const;
  uint8_t ReadByte() const { return PeekAt(0); }
  void ReadAt(void* destination, uint32_t n) const;
  QBStreamPtr PostIncrement();
  void Skip(uint64_t n);
  uint8_t PeekAt(int64_t offset) const;
  uint64_t Position() const { return m_position; }

  // Reads one byte and advances (ReadByte of PostIncrement, without the copy).
  uint8_t Next();

 private:
  struct Source;
  std::shared_ptr<Source> m_source;
  uint64_t m_position;
};

struct GifGraphicControl {
  uint8_t packed;  // bit 0 transparency, bit 1 user input, bits 2-4 disposal
  uint16_t delay;  // hundredths of a second
  uint8_t transparentIndex;
  bool HasTransparency() const { return packed & 1; }
  uint32_t Disposal() const { return (packed >> 2) & 7; }
};

class GifAnimation {
 public:
  struct QBGIFImage {
    uint64_t dataOffset;  // at the LZW minimum-code-size byte
    uint16_t left, top, width, height;
    uint8_t packed;  // bit 7 local table, bit 6 interlaced, bits 0-2 table size
    uint8_t localTable[768];
    bool usesLocalTable;
    GifGraphicControl control;
    bool disposalAbsent;
  };

  // Scans the file from position 0. A cut animation with at least two frames
  // keeps its complete frames.
  HRESULT Parse(IStream* stream);

  uint32_t FrameCount() const { return static_cast<uint32_t>(m_frames.size()); }
  // The positions of the animation on the grid of the shortest delay.
  uint32_t PositionCount() const;
  // Frames per second on that grid, 0 without frames.
  float Rate() const { return m_shortestDelay ? 100.0f / static_cast<float>(m_shortestDelay) : 0.0f; }
  // (aspect byte + 15) / 64 when the byte is above 1, else 1.
  float PixelAspect() const;
  uint32_t ScreenWidth() const { return m_screenWidth; }
  uint32_t ScreenHeight() const { return m_screenHeight; }
  bool HasComment() const { return m_hasComment; }
  const std::string& Comment() const { return m_comment; }
  uint32_t LoopCount() const { return m_loopCount; }
  const QBGIFImage& Frame(uint32_t i) const { return *m_frames[i]; }
  // The frame shown at a position (0 to PositionCount() - 1).
  uint32_t FrameAtPosition(uint32_t position) const;

  // Composes the picture of `frame` into a new A8R8G8B8 buffer of the output
  // size (at least the screen's; the rest is transparent black).
  HRESULT Render(IStream* stream, uint32_t frame, uint64_t outputWidth, uint64_t outputHeight,
                 ImageBuffer* buffer) const;

 private:
  void DrawFrame(QBStreamPtr& cursor, uint32_t index, ImageBuffer* buffer, uint8_t* plane) const;
  void DisposeArea(uint32_t index, ImageBuffer* buffer) const;
  uint32_t LzwDecode(QBStreamPtr& cursor, uint8_t* plane, uint32_t size) const;
  bool CoversScreen(const QBGIFImage& f) const;

  uint8_t m_header[13] = {};
  uint32_t m_screenWidth = 0, m_screenHeight = 0;
  uint8_t m_globalTable[768] = {};
  bool m_hasGlobalTable = false;
  uint32_t m_shortestDelay = 0;
  uint64_t m_totalDelay = 0;
  uint32_t m_loopCount = 0;
  bool m_hasComment = false;
  std::string m_comment;
  std::vector<std::unique_ptr<QBGIFImage>> m_frames;
};

// A single-image GIF of the buffer (any format with a converter to
// A8R8G8B8). The colours are kept exactly when there are at most 256 (one of
// them transparent when any pixel's alpha is below 128), else reduced by
// median cut.
HRESULT GifWrite(IStream* stream, const ImageBuffer& buffer);
