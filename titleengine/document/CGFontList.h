// CGFontList: the typefaces installed on the system, one global instance
// (FontList()). Built on first use from the enumeration (one entry per face
// and character set), sorted by name the way the system's string compare
// sorts (case-insensitive, then case), merged into faces of up to 16 sets.
// Free drops everything; the next use builds it again. Also opens fonts at
// the engine's sizes (a size is the ascent height, not the em height).
// Engine caller's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fonts/FontEnumeration.h"

struct CGFaceEntry {
  char name[128];
  int32_t fontType;
  int32_t trueTypeFlags;
  uint8_t charset;
  uint8_t pitchAndFamily;
  CGFaceEntry* next;
};

struct CGFaceRecord {
  int32_t charsetCount;
  CGFaceEntry* first;
  int32_t fontType;
  uint8_t charsets[16];
};

class CGFontList {
 public:
  ~CGFontList();

  int EnsureBuilt();
  int Build();
  // 1 when the face exists; faceIndex, charset and fontType as found.
  int Find(const char* name, int32_t wantedCharset, int32_t* faceIndex, int32_t* charset, int32_t* fontType);
  int HasCharset(const char* name, int32_t charset);
  // The first face in sorted order with the set (and no leading '@' unless
  // allowVertical), in a static buffer; null when none.
  const char* FindFaceForCharset(int32_t charset, int32_t allowVertical);
  void CopyFirstFace(char* dest);
  // A font whose ascent is `size` logical units; the em height it was made
  // at in *emHeight.
  HFONT CreateFont(const char* face, double size, double widthNumerator, int32_t weight, int32_t italic,
                   double widthDenominator, int32_t* vertical, int32_t* emHeight);
  void Free();

  int32_t FaceCount() const { return static_cast<int32_t>(faces_.size()); }
  const char* FaceName(int32_t i) const { return names_[static_cast<size_t>(i)]; }
  const CGFaceRecord& Face(int32_t i) const { return faces_[static_cast<size_t>(i)]; }
  int32_t EntryCount() const { return count_; }
  // Probes the last Find made (0 for an empty list).
  int32_t LastProbes() const { return lastProbes_; }

  static int Enumerated(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD fontType, LPARAM self);

 private:
  HDC MeasuringDC();

  CGFaceEntry* first_ = nullptr;
  CGFaceEntry* last_ = nullptr;
  int32_t count_ = 0;
  std::vector<CGFaceEntry*> sorted_;
  std::vector<const char*> names_;
  std::vector<CGFaceRecord> faces_;
  HDC dc_ = nullptr;
  int32_t lastProbes_ = 0;
};

CGFontList* FontList();

// The system's narrow string compares as the font list uses them:
// case-insensitive first with case as the tie-break (lower case first), and
// case-insensitive only.
int FontName_Compare(const char* a, const char* b);
int FontName_CompareNoCase(const char* a, const char* b);
// Copies a name into a 128-byte field, cut at 127 bytes on a UTF-8 boundary.
void FontName_Copy(char* dest, const char* source);
