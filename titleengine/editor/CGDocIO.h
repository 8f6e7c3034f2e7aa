// CGDocIO: the title document reader and writer for one save or load. The
// writer turns the editor's page (page settings, layers 1 and up, the styles
// their characters use, the preview icon and the pictures those styles name)
// into a document in `buffer`, scrambled unless the engine is in edit mode;
// the reader parses a document held in memory back into the editor, or
// reads only its preview icon or its embedded export image (no editor). A
// style file is a document of one style (number 0) and its sample picon.
// Lives for one operation on the editor's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "titleengine/document/CGStyleAttrs.h"
#include "titleengine/graphics/CGChar.h"

class CGBitmap;
class CGEditor;
class CGLayer;
class TitleStyle;

constexpr int kDocVersion = 24;
constexpr int kDocStyleSlots = 2000;

class CGDocIO {
 public:
  CGDocIO(CGEditor* editor, int addStyles, int freshPage);
  ~CGDocIO();
  CGDocIO(const CGDocIO&) = delete;
  CGDocIO& operator=(const CGDocIO&) = delete;

  void ResetBuffer();
  int WriteDocument(int withExport);
  int WriteStyleFile(TitleStyle* style, const CGBitmap* sample);
  // The bytes are unscrambled in place when marked.
  int ReadDocument(uint8_t* bytes, int64_t size);
  // 1 and a new bitmap (the caller's) of the first picon; 0 and null without one.
  int ReadPicon(uint8_t* bytes, int64_t size, CGBitmap** picon);
  // 1 with exportBytes/exportName of the last export block; 0 without one.
  int ReadExportFile(uint8_t* bytes, int64_t size);

  // The transform scrambled documents go through; its own inverse.
  static void Scramble(uint8_t* bytes, size_t size);
  // Unscrambles when the first byte's high bit is set.
  static void Unscramble(uint8_t* bytes, size_t size);

  // The 13 line values as read, per line of both lists: layer, list,
  // paragraph, line, then the values (for `title doc read`).
  struct ReadLine {
    int32_t layer, list, paragraph, line;
    double v[13];
  };
  std::vector<ReadLine> readLines;

  std::string buffer;
  // 0 leaves the preview icon out (the undo history's page copies).
  int32_t withPicon = 1;
  int32_t docVersion = -1;
  CGBitmap* picon = nullptr;
  CGStyleAttrs attrs{};
  std::vector<uint8_t> exportBytes;
  std::string exportName;

 private:
  // Writing.
  void Put(const std::string& line);
  void PutRaw(const uint8_t* bytes, size_t n);
  void ResetCharState();
  void WriteHeader();
  void WritePageInfo();
  void NumberStyles();
  void WriteStyle(TitleStyle* style, int32_t number);
  void WriteColorBox(const char* key, const ALPHA_COLOR_BOX& box);
  void WriteLayer(CGLayer* layer);
  void WritePicon(const CGBitmap* bitmap);
  void WriteEmbedded();
  void WriteExport();
  void AddName(const std::string& name);
  int32_t StyleNumber(const CGStyle* style);

  // Reading.
  void Begin(uint8_t* bytes, int64_t size);
  bool Token(std::string* out);
  bool Expect(const char* token);
  int64_t Integer();
  double Double();
  std::string Quoted(size_t limit);
  void ReadHeaderSection();
  void ReadPageInfo();
  void ReadStyleList();
  void ReadStyle();
  void ReadSurface(int32_t index);
  void ReadColorBox(ALPHA_COLOR_BOX* box);
  void ReadLayerList();
  void ReadPiconSection(bool keep);
  void ReadEmbeddedSection(bool forExport);
  void ReadExportSection();
  bool ReadBlock(std::string* name, std::vector<uint8_t>* bytes, uint64_t* stamp);
  CGChar* NewChar(int32_t kind, uint32_t code);

  CGEditor* editor_;
  int addStyles_, freshPage_;
  size_t pos_ = 0, tokenStart_ = 0, end_ = 0;
  const uint8_t* in_ = nullptr;
  int32_t curPriority_ = -1;
  double curCharSpacing_ = -99999.0, curObjOffset_[4] = {};
  const CGStyle* lastStyleWritten_ = nullptr;
  std::vector<TitleStyle*> index_;
  TitleStyle* styleSlots_[kDocStyleSlots] = {};
  int32_t curStyleNumber_ = 0, surfaceCounter_ = 0;
  TitleStyle* curStyle_ = nullptr;
  CGChar templateChar_{};
  int32_t planeOffsetCount_ = 0;
  std::vector<std::string> names_;
  CGLayer* readLayer_ = nullptr;
  int32_t readLayerIndex_ = 0, readList_ = 0, readParagraph_ = -1, readLine_ = 0;
  bool layerOffsetSeen_ = false;
};
