// The HTML page a live streamer shows beside its controls: where the
// stream goes (the target table, built each time the page is asked for)
// and what the profile holds (the stored table, built by ApplyProfile).
// Every cell is a paragraph of one of the page's style classes; the texts
// are message ids of the language library.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Stream.h"
#include "platform/win32/ResultCodes.h"

struct IQBPropertySet;
namespace rtmplive {
struct Encoding;
}

struct InfoCell {
  int32_t column;
  int32_t row;
  std::u16string text;        // the cell's content (a built paragraph)
  std::u16string attributes;  // the cell's own attributes
};
using InfoTable = std::vector<InfoCell>;

// A paragraph element: "<p" + attributes + ">" + content + "</p>"; a
// non-empty attribute text gets a leading blank.
class QBHtmlPGen {
 public:
  explicit QBHtmlPGen(const char* tag = "p");
  virtual ~QBHtmlPGen() = default;
  void SetAttributes(const std::u16string& text);
  // The message's text; with nbsp every blank becomes "&nbsp;".
  void SetTextFromId(unsigned id, bool nbsp);
  void SetContent(const std::u16string& content) { content_ = content; }
  const std::u16string& Build();

 private:
  std::u16string tag_, attributes_, content_, built_;
};

void ClearInfoRows(InfoTable* table);
// The RTMP profile rows (one stream column).
void BuildRtmpInfoRows(IQBPropertySet* settings, const rtmplive::Encoding& e, const std::u16string& audioCodec,
                       InfoTable* table);
// The RTMP target rows; the header only when the profile did not fail.
void BuildRtmpTargetRows(IQBPropertySet* settings, bool profileOk, InfoTable* table);
// One stream of a Windows Media profile as its information column shows it.
struct WmInfoStream {
  bool video = false;
  std::u16string codec;
  uint32_t bitrate = 0;
  int32_t frameRate = 0, width = 0, height = 0;  // video
  uint32_t sampleRate = 0, channels = 0, bitsPerSample = 0;  // audio
  int32_t vbrMode = 0;  // 0 constant, 1 variable, 2 variable by quality
  uint32_t quality = 0;
};
// The Windows Media profile rows: one column per video stream and per audio
// stream; nothing without streams.
void BuildWmInfoRows(const std::u16string& name, const std::u16string& description,
                     const std::vector<WmInfoStream>& streams, InfoTable* table);
// The Windows Media target rows of the push and pull sinks that are on.
void BuildWmTargetRows(IQBPropertySet* settings, bool profileOk, InfoTable* table);
struct QBRMEncodingInfo;
struct IQBRealWrapper;
// The RealMedia profile rows: one column per audience record, audio rows
// when the last audience has sound.
void BuildRealInfoRows(const std::vector<QBRMEncodingInfo>& audiences, InfoTable* table);
// The RealMedia target rows: four rows per destination of the job from row
// 34 on; a file destination is named with a note that players cannot
// watch it live.
void BuildRealTargetRows(IQBRealWrapper* wrapper, InfoTable* table);
// Rewinds and truncates the stream, writes the page and rewinds it again.
HRESULT WriteInfoPage(IStream* stream, unsigned titleId, const InfoTable& target, const InfoTable& stored);
