/*
 * Turns profile and target data into table cells and writes two such tables out as one HTML page.
 * The builder functions append cells to a caller's InfoTable; a cell carries its own column and
 * row number, so the order of appending differs from the order on the page. Column 0 holds labels
 * and the columns from 1 on hold values. Texts pass through small helpers that read a setting,
 * escape it and wrap it in a styled paragraph. WriteInfoPage then takes the finished target and
 * stored tables and sends page head, heading and tables to a stream, stopping at the first step
 * that fails.
 */
#include "studio/publishing/LiveProfileInfo.h"

#include <algorithm>
#include <cstdio>

#include "platform/win32/WideChar.h"
#include "studio/core/HtmlGen.h"
#include "studio/core/HtmlTableGen.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/RealWrapper.h"

namespace {

// Shared by both tables of the page, so the target and the stored table get the same width and
// borders.
const std::u16string kTableAttributes =
    u"cellpadding=\"3\" cellspacing=\"0\" style=\"border-collapse: collapse\" bordercolor=\"#111111\" width=\"100%\"";

// One rule of the page's style sheet. A null weight leaves the font-weight line out; the other
// members are appended unchecked and must not be null.
struct StyleClass {
  const char16_t* name;
  const char16_t* colour;
  const char16_t* size;
  const char16_t* weight;
  const char16_t* align;
};
// The names must match the class names handed to Paragraph and ParagraphId; a paragraph with a
// name missing here would get no styling from this sheet.
constexpr StyleClass kClasses[] = {
    {u"tbl_header", u"white", u"12pt", u"bold", u"center"},  {u"tbl_title", u"black", u"10pt", u"bold", u"center"},
    {u"tbl_subtitle", u"black", u"10pt", nullptr, u"left"},  {u"tbl_rinfo", u"black", u"9pt", nullptr, u"right"},
    {u"tbl_cinfo", u"black", u"9pt", nullptr, u"center"},    {u"tbl_linfo", u"black", u"9pt", nullptr, u"left"},
};

std::u16string StyleSheet() {
  std::u16string s;
  for (const StyleClass& c : kClasses) {
    s += u".";
    s += c.name;
    s += u" {\r\n\tcolor: ";
    s += c.colour;
    s += u";\r\n\tfont-family: Arial, Helvetica, sans-serif;\r\n\tfont-size: ";
    s += c.size;
    s += u";\r\n";
    if (c.weight) {
      s += u"\tfont-weight: ";
      s += c.weight;
      s += u";\r\n";
    }
    s += u"\ttext-align: ";
    s += c.align;
    s += u";\r\n}\r\n";
  }
  return s;
}

// Formats one or two integers. With a single %d in the format the second argument is ignored, as
// the C standard allows. The buffer holds 63 characters and a longer result would be cut; the
// longest format used here, colspan plus bgcolor, takes 29 characters with a one-digit number.
std::u16string Format(const char* format, int a, int b = 0) {
  char text[64];
  std::snprintf(text, sizeof(text), format, a, b);
  return Utf8ToUtf16(text);
}

// The content goes in as markup, so plain text has to be escaped by the caller first. The result
// is a copy, because Build returns a reference into the local p.
std::u16string Paragraph(const char16_t* cls, const std::u16string& content) {
  QBHtmlPGen p;
  p.SetAttributes(std::u16string(u"class=\"") + cls + u"\"");
  p.SetContent(content);
  return p.Build();
}
// The same paragraph with a message text as content. Blanks stay ordinary blanks, so a long label
// can still wrap in its narrow column.
std::u16string ParagraphId(const char16_t* cls, unsigned id) {
  QBHtmlPGen p;
  p.SetAttributes(std::u16string(u"class=\"") + cls + u"\"");
  p.SetTextFromId(id, false);
  return p.Build();
}

// A null set, a missing key or a failed read all give an empty text, so the row still appears with
// an empty value cell. The clear also drops whatever a failed read may have left behind.
std::u16string ReadSetting(IQBPropertySet* set, const char* key) {
  std::u16string value;
  if (!set || FAILED(pgetf(set, key, &value))) value.clear();
  return value;
}

// Names, addresses and codec texts come from settings or profiles and may hold characters such as
// "<" or "&", which would otherwise be taken as markup. Message texts from PubString are inserted
// without this step.
std::u16string Escaped(const std::u16string& text) { return HtmlEscape(text.c_str(), false); }

}  // namespace

QBHtmlPGen::QBHtmlPGen(const char* tag) : tag_(Utf8ToUtf16(tag ? tag : "p")) {}

// Build puts the attributes directly behind the tag name, so without the blank "p" and class="x"
// would run together as one tag name. A text that already starts with a blank is not given a
// second one, and an empty text removes earlier attributes.
void QBHtmlPGen::SetAttributes(const std::u16string& text) {
  attributes_.clear();
  if (text.empty()) return;
  attributes_ = text[0] == u' ' ? text : u" " + text;
}

void QBHtmlPGen::SetTextFromId(unsigned id, bool nbsp) {
  content_ = PubString(id);
  if (!nbsp) return;
  // Built in a second string because one blank grows to six characters; "a b" becomes "a&nbsp;b".
  std::u16string out;
  for (char16_t c : content_) {
    if (c == u' ') {
      out += u"&nbsp;";
    } else {
      out += c;
    }
  }
  content_ = out;
}

// The returned reference points at a member: it changes with the next Build and ends with the
// object, so keep a copy if it must last longer.
const std::u16string& QBHtmlPGen::Build() {
  built_ = u"<" + tag_ + attributes_ + u">" + content_ + u"</" + tag_ + u">";
  return built_;
}

// The builders only append, so a table that is filled again has to be cleared first or the old
// cells stay beside the new ones.
void ClearInfoRows(InfoTable* table) {
  if (table) table->clear();
}

void BuildRtmpInfoRows(IQBPropertySet* settings, const rtmplive::Encoding& e, const std::u16string& audioCodec,
                       InfoTable* table) {
  if (!table) return;
  // An RTMP stream has a single value column, so headings span n + 1 = 2 columns, label and value,
  // while name and description span n = 1.
  const int n = 1;
  const std::u16string header = Format("colspan=\"%d\" bgcolor=\"#556FAA\"", n + 1);
  const std::u16string title = Format("colspan=\"%d\" bgcolor=\"#C0C0C0\"", n + 1);
  const std::u16string subtitle = u"bgcolor=\"#C0C0C0\" width=\"30%\"";
  const std::u16string span = Format("colspan=\"%d\"", n);
  auto add = [&](int column, int row, const std::u16string& text, const std::u16string& attributes) {
    table->push_back({column, row, text, attributes});
  };
  // Rows are numbered in blocks: 10 to 12 for the general part, 90 to 94 for video and 110 to 114
  // for audio. A label and its value must use the same row number, here and in the add(1, ...)
  // calls below.
  add(0, 10, ParagraphId(u"tbl_header", 10080), header);
  add(0, 90, ParagraphId(u"tbl_title", 10064), title);
  add(0, 110, ParagraphId(u"tbl_title", 10063), title);
  add(0, 11, ParagraphId(u"tbl_subtitle", 10078), subtitle);
  add(0, 12, ParagraphId(u"tbl_subtitle", 10079), subtitle);
  // Message ids in row order: entry i labels row 91 + i, so a changed order must be matched by the
  // value cells of rows 91 to 94.
  const unsigned videoRows[] = {10090, 10056, 10065, 10066};
  for (int i = 0; i < 4; ++i) add(0, 91 + i, ParagraphId(u"tbl_subtitle", videoRows[i]), subtitle);
  const unsigned audioRows[] = {10090, 10056, 10057, 10058};
  for (int i = 0; i < 4; ++i) add(0, 111 + i, ParagraphId(u"tbl_subtitle", audioRows[i]), subtitle);
  add(1, 11, Paragraph(u"tbl_linfo", Escaped(ReadSetting(settings, "ProfileName%S"))), span);
  add(1, 12, Paragraph(u"tbl_linfo", Escaped(ReadSetting(settings, "ProfileDescription%S"))), span);
  // Number and unit text are joined without a blank. Rates are divided by 1000 first with the
  // remainder dropped, so a video bitrate of 2500500 shows as 2500.
  auto unit = [](uint32_t value, unsigned id) { return Format("%d", int(value)) + PubString(id); };
  add(1, 91, Paragraph(u"tbl_linfo", Escaped(e.videoCodecName)), {});
  add(1, 92, Paragraph(u"tbl_linfo", unit(e.videoBitrate / 1000, 10068)), {});
  add(1, 93, Paragraph(u"tbl_linfo", unit(uint32_t(e.frameRate), 10069)), {});
  add(1, 94, Paragraph(u"tbl_linfo", Format("%dx%d", e.width, e.height)), {});
  add(1, 111, Paragraph(u"tbl_linfo", Escaped(audioCodec)), {});
  add(1, 112, Paragraph(u"tbl_linfo", unit(e.audioBitrate / 1000, 10068)), {});
  add(1, 113, Paragraph(u"tbl_linfo", unit(e.samplesPerSec / 1000, 10070)), {});
  // One and two channels have message texts of their own; another count, such as 6, is written as
  // the number followed by a message text in brackets.
  std::u16string channels;
  if (e.channels == 1) {
    channels = PubString(10059);
  } else if (e.channels == 2) {
    channels = PubString(10060);
  } else {
    channels = Format("%d", int(e.channels)) + u" (" + PubString(10061) + u")";
  }
  add(1, 114, Paragraph(u"tbl_linfo", channels), {});
}

// Reads the address and stream name from the settings at each call, so the rows show the values
// stored at that moment. With null settings the labels still appear, with empty value cells.
void BuildRtmpTargetRows(IQBPropertySet* settings, bool profileOk, InfoTable* table) {
  if (!table) return;
  const std::u16string subtitle = u"bgcolor=\"#C0C0C0\" valign=\"top\" width=\"30%\"";
  if (profileOk) table->push_back({0, 30, ParagraphId(u"tbl_header", 10083), u"colspan=\"2\" bgcolor=\"#556FAA\""});
  table->push_back({0, 31, ParagraphId(u"tbl_subtitle", 10031), subtitle});
  table->push_back({0, 32, ParagraphId(u"tbl_subtitle", 10032), subtitle});
  table->push_back({1, 31, Paragraph(u"tbl_linfo", Escaped(ReadSetting(settings, "ZelmarURL%S"))), {}});
  table->push_back({1, 32, Paragraph(u"tbl_linfo", Escaped(ReadSetting(settings, "StreamName%S"))), {}});
}

namespace {

std::u16string ChannelsText(uint32_t channels) {
  if (channels == 1) return PubString(10059);
  if (channels == 2) return PubString(10060);
  return Format("%d", int(channels)) + u" (" + PubString(10061) + u")";
}

// Bitrates and sample rates arrive already divided by 1000, so even the largest 32-bit value,
// 4294967 after division, fits the int that Format takes.
std::u16string Unit(uint32_t value, unsigned id) { return Format("%d", int(value)) + PubString(id); }

}  // namespace

void BuildWmInfoRows(const std::u16string& name, const std::u16string& description,
                     const std::vector<WmInfoStream>& streams, InfoTable* table) {
  if (!table) return;
  // The first pass counts the streams of each sort and notes the first of each. The pointers refer
  // to elements of streams, which stays unchanged during the call.
  int videos = 0, audios = 0;
  const WmInfoStream* firstVideo = nullptr;
  const WmInfoStream* firstAudio = nullptr;
  for (const WmInfoStream& s : streams) {
    if (s.video && !firstVideo) firstVideo = &s;
    if (!s.video && !firstAudio) firstAudio = &s;
    (s.video ? videos : audios)++;
  }
  // Video and audio columns are counted separately and share the same columns, so the wider sort
  // sets the width. One video and two audio streams give n = 2: headings span 3 columns, name and
  // description span 2.
  const int n = std::max(videos, audios);
  if (n == 0) return;
  const std::u16string header = Format("colspan=\"%d\" bgcolor=\"#556FAA\"", n + 1);
  const std::u16string title = Format("colspan=\"%d\" bgcolor=\"#C0C0C0\"", n + 1);
  const std::u16string subtitle = u"bgcolor=\"#C0C0C0\" width=\"30%\"";
  const std::u16string span = Format("colspan=\"%d\"", n);
  auto add = [&](int column, int row, const std::u16string& text, const std::u16string& attributes) {
    table->push_back({column, row, text, attributes});
  };
  add(0, 10, ParagraphId(u"tbl_header", 10080), header);
  add(0, 90, ParagraphId(u"tbl_title", 10064), title);
  add(0, 110, ParagraphId(u"tbl_title", 10063), title);
  add(0, 11, ParagraphId(u"tbl_subtitle", 10078), subtitle);
  add(0, 12, ParagraphId(u"tbl_subtitle", 10079), subtitle);
  const unsigned videoRows[] = {10090, 10056, 10065, 10066};
  for (int i = 0; i < 4; ++i) add(0, 91 + i, ParagraphId(u"tbl_subtitle", videoRows[i]), subtitle);
  // The quality label depends on the first video stream alone, since a label row exists once for
  // all columns. Row 116 follows the first audio stream in the same way.
  if (firstVideo && firstVideo->vbrMode == 2) add(0, 95, ParagraphId(u"tbl_subtitle", 10067), subtitle);
  // Audio has five labels here against four in the RTMP table: the bits per sample take row 114
  // and the channels move to row 115.
  const unsigned audioRows[] = {10090, 10056, 10057, 10062, 10058};
  for (int i = 0; i < 5; ++i) add(0, 111 + i, ParagraphId(u"tbl_subtitle", audioRows[i]), subtitle);
  if (firstAudio && firstAudio->vbrMode == 2) add(0, 116, ParagraphId(u"tbl_subtitle", 10067), subtitle);
  add(1, 11, Paragraph(u"tbl_linfo", Escaped(name)), span);
  add(1, 12, Paragraph(u"tbl_linfo", Escaped(description)), span);
  int video = 0, audio = 0;
  for (const WmInfoStream& s : streams) {
    // Each sort has its own counter, so the first video and the first audio stream both land in
    // column 1, one above the other. Counting starts at 1 because column 0 holds the labels.
    const int c = s.video ? ++video : ++audio;
    if (s.video) {
      add(c, 91, Paragraph(u"tbl_linfo", Escaped(s.codec)), {});
      add(c, 92, Paragraph(u"tbl_linfo", Unit(s.bitrate / 1000, 10068)), {});
      add(c, 93, Paragraph(u"tbl_linfo", Unit(uint32_t(s.frameRate), 10069)), {});
      add(c, 94, Paragraph(u"tbl_linfo", Format("%dx%d", s.width, s.height)), {});
      // The doubled percent sign prints one, so a quality of 90 shows as "90%".
      if (s.vbrMode == 2) add(c, 95, Paragraph(u"tbl_linfo", Format("%d%%", int(s.quality))), {});
    } else {
      add(c, 111, Paragraph(u"tbl_linfo", Escaped(s.codec)), {});
      add(c, 112, Paragraph(u"tbl_linfo", Unit(s.bitrate / 1000, 10068)), {});
      add(c, 113, Paragraph(u"tbl_linfo", Unit(s.sampleRate / 1000, 10070)), {});
      add(c, 114, Paragraph(u"tbl_linfo", Format("%d", int(s.bitsPerSample))), {});
      add(c, 115, Paragraph(u"tbl_linfo", ChannelsText(s.channels)), {});
      if (s.vbrMode == 2) add(c, 116, Paragraph(u"tbl_linfo", Format("%d%%", int(s.quality))), {});
    }
  }
}

void BuildWmTargetRows(IQBPropertySet* settings, bool profileOk, InfoTable* table) {
  if (!table) return;
  const std::u16string subtitle = u"bgcolor=\"#C0C0C0\" valign=\"top\" width=\"30%\"";
  // These starting values apply when settings is null: neither push nor pull rows are added then,
  // only the header if profileOk is set.
  int32_t push = 0, pull = 0, autoRemove = 0, port = 8080;
  if (settings) {
    pgetf(settings, "EnablePushStreaming%i", &push);
    pgetf(settings, "EnablePullStreaming%i", &pull);
    pgetf(settings, "PubPointAutoRemove%i", &autoRemove);
    pgetf(settings, "PortNumber%i", &port);
  }
  if (profileOk) table->push_back({0, 30, ParagraphId(u"tbl_header", 10083), u"colspan=\"2\" bgcolor=\"#556FAA\""});
  if (push) {
    table->push_back({0, 31, ParagraphId(u"tbl_subtitle", 10018), subtitle});
    table->push_back({0, 32, ParagraphId(u"tbl_subtitle", 10084), subtitle});
    table->push_back({0, 33, ParagraphId(u"tbl_subtitle", 10085), subtitle});
  }
  if (pull) table->push_back({0, 33, ParagraphId(u"tbl_subtitle", 10086), subtitle});
  if (push) {
    table->push_back({1, 31, Paragraph(u"tbl_linfo", Escaped(ReadSetting(settings, "ServerName%S"))), {}});
    // The name is escaped before the line break and italic note are added; escaping the joined
    // text would show the tags as text.
    std::u16string point = Escaped(ReadSetting(settings, "PublishingPoint%S"));
    if (autoRemove) point += u"<br><i>" + PubString(10087) + u"</i>";
    table->push_back({1, 32, Paragraph(u"tbl_linfo", point), {}});
    std::u16string templateName = ReadSetting(settings, "PubPointTemplate%S");
    // Cut before escaping, so the cut cannot fall inside an entity such as "&amp;". The escaped
    // text may therefore be longer than 256 characters.
    if (templateName.size() > 256) templateName.resize(256);
    table->push_back(
        {1, 33, Paragraph(u"tbl_linfo", templateName.empty() ? PubString(10011) : Escaped(templateName)), {}});
  }
  if (pull) table->push_back({1, 33, Paragraph(u"tbl_linfo", Format("%d", port)), {}});
}

void BuildRealInfoRows(const std::vector<QBRMEncodingInfo>& audiences, InfoTable* table) {
  if (!table) return;
  const int n = static_cast<int>(audiences.size());
  // Also protects the call of back() below, which is undefined on an empty vector.
  if (n == 0) return;
  const QBRMEncodingInfo& last = audiences.back();
  // An empty codec name stands for "no sound". The last audience decides on the audio title and
  // labels, while the value cells further down test each audience's own record.
  const bool sound = last.audioCodecLongName[0] != 0;
  const std::u16string header = Format("colspan=\"%d\" bgcolor=\"#556FAA\"", n + 1);
  const std::u16string title = Format("colspan=\"%d\" bgcolor=\"#C0C0C0\"", n + 1);
  const std::u16string subtitle = u"bgcolor=\"#C0C0C0\" width=\"25%\"";
  auto add = [&](int column, int row, const std::u16string& text, const std::u16string& attributes) {
    table->push_back({column, row, text, attributes});
  };
  add(0, 10, ParagraphId(u"tbl_header", 10080), header);
  add(0, 90, ParagraphId(u"tbl_title", 10064), title);
  if (sound) add(0, 110, ParagraphId(u"tbl_title", 10063), title);
  add(0, 11, ParagraphId(u"tbl_subtitle", 10078), subtitle);
  const unsigned videoRows[] = {10090, 10056, 10065, 10066};
  for (int i = 0; i < 4; ++i) add(0, 91 + i, ParagraphId(u"tbl_subtitle", videoRows[i]), subtitle);
  if (last.encodingType == 2) add(0, 95, ParagraphId(u"tbl_subtitle", 10067), subtitle);
  if (sound) {
    const unsigned audioRows[] = {10090, 10056, 10057, 10062, 10058};
    for (int i = 0; i < 5; ++i) add(0, 111 + i, ParagraphId(u"tbl_subtitle", audioRows[i]), subtitle);
  }
  for (int i = 0; i < n; ++i) {
    const QBRMEncodingInfo& r = audiences[static_cast<size_t>(i)];
    const int c = i + 1;
    add(c, 11, Paragraph(u"tbl_linfo", Escaped(r.audienceName)), {});
    add(c, 91, Paragraph(u"tbl_linfo", Escaped(r.videoCodecLongName)), {});
    // The audience maximum covers sound and picture, so the audio share is taken off: 350000 less
    // 64000 leaves 286000, shown as 286. The comparison keeps the unsigned subtraction from
    // wrapping when audio is the larger or equal part; the result is then 0.
    const uint32_t video = r.audienceMaxBitrate > r.audioBitrate ? r.audienceMaxBitrate - r.audioBitrate : 0;
    add(c, 92, Paragraph(u"tbl_linfo", Unit(video / 1000, 10068)), {});
    add(c, 93, Paragraph(u"tbl_linfo", Unit(uint32_t(r.maxFrameRate), 10069)), {});
    add(c, 94, Paragraph(u"tbl_linfo", Format("%dx%d", r.outputWidth, r.outputHeight)), {});
    if (r.encodingType == 2) add(c, 95, Paragraph(u"tbl_linfo", Format("%d%%", r.quality)), {});
    // An audience without sound leaves rows 111 to 115 of its column empty; the later audiences
    // are still handled.
    if (r.audioCodecLongName[0] == 0) continue;
    add(c, 111, Paragraph(u"tbl_linfo", Escaped(r.audioCodecLongName)), {});
    add(c, 112, Paragraph(u"tbl_linfo", Unit(r.audioBitrate / 1000, 10068)), {});
    add(c, 113, Paragraph(u"tbl_linfo", Unit(r.sampleRate / 1000, 10070)), {});
    add(c, 114, Paragraph(u"tbl_linfo", Format("%d", int(r.bitsPerSample))), {});
    add(c, 115, Paragraph(u"tbl_linfo", ChannelsText(r.channels)), {});
  }
}

void BuildRealTargetRows(IQBRealWrapper* wrapper, InfoTable* table) {
  if (!table) return;
  const std::u16string subtitle = u"bgcolor=\"#C0C0C0\" valign=\"top\" width=\"25%\"";
  table->push_back({0, 30, ParagraphId(u"tbl_header", 10083), u"colspan=\"2\" bgcolor=\"#556FAA\""});
  // The number of destinations is not asked for: the index runs until GetDestinationInfo answers
  // something other than S_OK. A null wrapper leaves just the header row.
  for (uint32_t i = 0; wrapper; ++i) {
    QBRMEncodingInfo d;
    if (wrapper->GetDestinationInfo(&d, i) != S_OK) break;
    const int k = static_cast<int>(i) + 1;
    // Gives each destination a block of four rows: i = 0 gives k = 1 and r = 34, i = 1 gives r =
    // 38. The offsets r + 1 to r + 3 used below just fill the block, so a fifth row would run into
    // the next destination.
    const int r = 32 + 4 * k - 2;
    table->push_back({0, r, ParagraphId(u"tbl_subtitle", 10078), subtitle});
    // Types 1 and 2 are shown with stream name, server address and port, and differ only in the
    // label of the address. Other types fill just the first row of their block.
    if (d.destinationType == 1 || d.destinationType == 2) {
      table->push_back({1, r, Paragraph(u"tbl_linfo", Escaped(d.destinationName)), u"bgcolor=\"#B5BDD1\""});
      table->push_back({0, r + 1, ParagraphId(u"tbl_subtitle", 10016), subtitle});
      table->push_back({1, r + 1, Paragraph(u"tbl_linfo", Escaped(d.streamName)), {}});
      table->push_back({0, r + 2, ParagraphId(u"tbl_subtitle", d.destinationType == 1 ? 10091 : 10092), subtitle});
      table->push_back({1, r + 2, Paragraph(u"tbl_linfo", Escaped(d.serverAddress)), {}});
      table->push_back({0, r + 3, ParagraphId(u"tbl_subtitle", 10086), subtitle});
      table->push_back({1, r + 3, Paragraph(u"tbl_linfo", Format("%d", int(d.serverPort))), {}});
    } else {
      table->push_back({1, r,
                        Paragraph(u"tbl_linfo", Escaped(d.destinationName) + u"<br><i><font color=\"red\">" +
                                                    PubString(10093) + u"</font></i>"),
                        {}});
    }
  }
}

// Needs a stream that can seek and be resized. From the page start on, hr is carried from step to
// step, so the first failure skips the remaining output and is the value returned.
HRESULT WriteInfoPage(IStream* stream, unsigned titleId, const InfoTable& target, const InfoTable& stored) {
  if (!stream) return E_POINTER;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER none{};
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  // A size of zero removes the old page; otherwise a shorter new page would leave the end of the
  // old one behind it.
  if (SUCCEEDED(hr)) hr = stream->SetSize(none);
  if (FAILED(hr)) return hr;
  QBHtmlGen html;
  if (FAILED(hr = html.Initialize(stream, TRUE))) return hr;
  const std::u16string title = PubString(titleId);
  const std::u16string style = StyleSheet();
  // Writes one table through the shared html object. An empty attribute text is passed as a null
  // pointer, not as an empty string.
  auto write = [&](const InfoTable& cells) -> HRESULT {
    QBHtmlTableGen table;
    table.SetTableAttributes(kTableAttributes.c_str());
    for (const InfoCell& c : cells)
      table.AddCell(c.column, c.row, c.text.c_str(), c.attributes.empty() ? nullptr : c.attributes.c_str(),
                    QBHtmlTableGen::kBody);
    return table.Write(html);
  };
  if (SUCCEEDED(hr)) hr = html.HtmlStart();
  if (SUCCEEDED(hr)) hr = html.HeadStart();
  if (SUCCEEDED(hr)) hr = html.Title(title.c_str());
  if (SUCCEEDED(hr)) hr = html.Style(style.c_str());
  if (SUCCEEDED(hr)) hr = html.HeadEnd();
  // The oncontextmenu handler cancels the event, which keeps the browser's own context menu from
  // opening on the page.
  if (SUCCEEDED(hr))
    hr = html.BodyStart(u"#E5E5E5", nullptr, nullptr, nullptr,
                        u"topMargin=\"0\" oncontextmenu=\"window.event.returnValue = 0;\"");
  if (SUCCEEDED(hr)) hr = html.CenterStart();
  if (SUCCEEDED(hr)) {
    // The title paragraph holds markup: written as it stands.
    const std::string heading = "\r\n<p style=\"margin-bottom: 5;\"><font size=\"+1\"><b>" +
                                Utf16ToUtf8(Escaped(title)) + "</b></font></p>\r\n";
    // Goes straight to the stream and not through html, so it must stay between CenterStart and
    // the first table to appear in that place.
    ULONG written = 0;
    hr = stream->Write(heading.data(), ULONG(heading.size()), &written);
  }
  if (SUCCEEDED(hr)) hr = write(target);
  // The target table is written even when it has no cells; the stored one is left out when no
  // profile rows were built.
  if (SUCCEEDED(hr) && !stored.empty()) hr = write(stored);
  if (SUCCEEDED(hr)) hr = html.CenterEnd();
  if (SUCCEEDED(hr)) hr = html.BodyEnd();
  if (SUCCEEDED(hr)) hr = html.HtmlEnd();
  // Also runs when a page step failed, so the position is put back then too; its own result does
  // not change hr.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return hr;
}
