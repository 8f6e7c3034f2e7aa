// plvtool publish web|expand|captions|describe|thumbs: what a publication
// writes beside its movie.
//   publish web --templates DIR --target FOLDER --settings FILE
//       the web build with DIR as the template base: copied <name>, page
//       <name>, progress <p>, box <id>, result 0x%08X
//   publish expand FILE.htx --settings FILE [--markers FILE.tsv]
//       one template's expansion on stdout, byte for byte (the page
//       variables defined, "include" opens the templates beside FILE);
//       FILE.tsv: one marker a line, listed (0/1) TAB time (100 ns) TAB name
//   publish captions OUT.smi (--settings FILE | --script LINES.tsv) [--set KEY VALUE]...
//       LINES.tsv: seconds TAB text with "\n" escapes; prints result N
//   publish describe TARGET --settings FILE
//       writes TARGET.xml, prints the record as KEY value and the item
//   publish thumbs TARGET --picture PIC
//       the picture as the description's thumbnail; wrote <path> per file
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/VDF.h"
#include "studio/publishing/MediaDescription.h"
#include "studio/publishing/SamiCaptions.h"
#include "studio/publishing/WebPages.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PropsText.h"

namespace plvtool {
namespace {

// A resource module that is already set is kept. If the language library cannot be loaded, nothing
// is set and nothing is reported.
void UseLanguagePack() {
  if (!GetResourcePackModule())
    if (HMODULE language = LoadLibraryW(u"Plovora30en_US.dll")) SetResourceModule(language);
}

// The result of CreatePropertySet is not passed on; a null return is the sign of failure. The
// caller owns the set and has to Release it.
IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  return set;
}

std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }
std::string N(const std::u16string& text) { return Utf16ToUtf8(text); }

// The settings of --settings (XML or binary by the name), or an empty set.
IQBPropertySet* LoadSettings(const std::string& file, std::string* error) {
  // On success the caller owns the returned set. On failure the set is released here, null is
  // returned and error holds the text, so callers must not Release anything.
  IQBPropertySet* set = NewSet();
  if (!set) {
    *error = "out of memory";
    return nullptr;
  }
  // An empty name is valid and leaves the set empty; the captions command relies on this when it
  // gets --script and no settings file.
  if (!file.empty()) {
    const HRESULT hr = LoadPropertySetFileA(file.c_str(), set, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN);
    // Any nonzero code counts as failure, even a COM success code such as S_FALSE, so a set loaded
    // with such a code is not handed out.
    if (hr) {
      set->Release();
      *error = "cannot read " + file + ": " + Hex(hr);
      return nullptr;
    }
  }
  return set;
}

// False means that the file could not be opened. An empty file gives true and an empty string, so
// a caller that needs content must test for that itself. Binary mode keeps line ends as they are
// in the file.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Empty fields between tabs are kept, but a tab at the very end adds no empty last field: "1 TAB
// 500 TAB" gives two parts. Callers must check the count before they index.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) parts.push_back(part);
  return parts;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The character after a backslash is consumed together with it, so an escaped backslash
    // followed by n yields a backslash and the letter n, not a newline. An unknown escape yields
    // the character itself, and a lone backslash at the end of the text is kept.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// SyncMedia of the markers file: one child set per line.
bool StoreMarkers(IQBPropertySet* settings, const std::string& file) {
  std::ifstream in(file);
  if (!in) return false;
  // The old property is removed before new children are stored from index 0, so that markers from
  // the settings file do not end up mixed with those of the markers file.
  settings->RemoveProp(AtomFromName("SyncMedia"), 0, QBPS_DEFAULT_INDEX, true);
  uint32_t index = 0;
  for (std::string line; std::getline(in, line);) {
    // Files with CRLF line ends can leave a carriage return on the line; it would otherwise become
    // part of the marker name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string> parts = SplitTabs(line);
    // Flag and time are required and the name is optional. A short line fails the whole load;
    // markers stored before it stay in the set, which the caller then releases.
    if (parts.size() < 2) return false;
    IQBPropertySet* marker = NewSet();
    if (!marker) return false;
    const int32_t listed = std::atoi(parts[0].c_str());
    const int64_t time = std::strtoll(parts[1].c_str(), nullptr, 10);
    const std::u16string name = parts.size() > 2 ? W(Unescape(parts[2])) : std::u16string();
    // The arguments are variadic, so their types have to match the format: a 32-bit integer, a
    // 64-bit integer and a pointer to zero-terminated UTF-16 text.
    psetf(marker, "TimeMarkerInt%i Time%L TimeMarkerName%S", listed, time, name.c_str());
    // A child set is passed as the address of its pointer, with the size of the pointer. The index
    // moves on only for stored markers, so blank lines leave no gaps in the numbering.
    settings->SetProp(QBATOM_PROPERTYSET, index++, AtomFromName("SyncMedia"), &marker, sizeof(marker));
    marker->Release();
  }
  return true;
}

int PublishWeb(const Args& args) {
  std::string templates, target, settingsFile;
  for (size_t i = 0; i < args.size(); ++i) {
    // A flag is accepted only with an argument after it. As the last word it falls through to the
    // usage error, so args[++i] cannot run past the end.
    const bool more = i + 1 < args.size();
    if (args[i] == "--templates" && more) templates = args[++i];
    else if (args[i] == "--target" && more) target = args[++i];
    else if (args[i] == "--settings" && more) settingsFile = args[++i];
    else return Fail("usage: plvtool publish web --templates DIR --target FOLDER --settings FILE");
  }
  if (templates.empty() || target.empty() || settingsFile.empty())
    return Fail("usage: plvtool publish web --templates DIR --target FOLDER --settings FILE");
  UseLanguagePack();
  std::string error;
  IQBPropertySet* settings = LoadSettings(settingsFile, &error);
  if (!settings) return Fail(error);
  CWebPageBuild build(settings, W(templates), W(target));
  build.copied = [](const std::u16string& name) { std::printf("copied %s\n", N(name).c_str()); };
  build.page = [](const std::u16string& name) { std::printf("page %s\n", N(name).c_str()); };
  // The percentage is also stored in the settings, where code that reads the set during the build
  // can find it. The lambda holds the bare pointer, so the settings must not be released before
  // Run has returned.
  build.progress = [settings](int percent) {
    psetf(settings, "Progress%i", percent);
    std::printf("progress %d\n", percent);
    return false;
  };
  // Just the id goes to stdout; the wording goes to stderr, so the stdout lines stay the same when
  // a text changes.
  build.box = [](UINT id, const std::u16string& text) {
    std::printf("box %u\n", id);
    std::fprintf(stderr, "%s\n", N(text).c_str());
  };
  build.statusLine = [](const std::u16string& line) { std::fprintf(stderr, "status %s\n", N(line).c_str()); };
  const HRESULT hr = build.Run();
  settings->Release();
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  // The exit code is 0 for a result of exactly zero; other success codes give 1 as well.
  return hr == 0 ? 0 : 1;
}

int PublishExpand(const Args& args) {
  std::string file, settingsFile, markers;
  // The first argument without leading dashes is the template file. A second one no longer finds
  // file empty and ends in the usage error.
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--settings" && more) settingsFile = args[++i];
    else if (args[i] == "--markers" && more) markers = args[++i];
    else if (file.empty() && args[i].rfind("--", 0) != 0) file = args[i];
    else return Fail("usage: plvtool publish expand FILE.htx --settings FILE [--markers FILE.tsv]");
  }
  if (file.empty() || settingsFile.empty())
    return Fail("usage: plvtool publish expand FILE.htx --settings FILE [--markers FILE.tsv]");
  std::string error;
  IQBPropertySet* settings = LoadSettings(settingsFile, &error);
  if (!settings) return Fail(error);
  // The markers go into the settings before the page variables are defined from them, since they
  // replace what the settings file brought along.
  if (!markers.empty() && !StoreMarkers(settings, markers)) {
    settings->Release();
    return Fail("cannot read the markers " + markers);
  }
  std::string bytes;
  if (!ReadFile(file, &bytes)) {
    settings->Release();
    return Fail("cannot read " + file);
  }
  // The template's own folder becomes the template base. For example, "a/b/page.htx" gives "a/b",
  // and a bare "page.htx" gives the current folder.
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  CWebPageBuild build(settings, u"", W(folder));
  build.statusLine = [](const std::u16string& line) { std::fprintf(stderr, "status %s\n", N(line).c_str()); };
  build.box = [](UINT id, const std::u16string& text) {
    std::fprintf(stderr, "box %u %s\n", id, N(text).c_str());
  };
  // These starting values stay in force unless pgetf overwrites them from the settings.
  int32_t layout = 3, resolution = 1;
  pgetf(settings, "WebTemplate%i", &layout);
  pgetf(settings, "WebResolution%i", &resolution);
  build.State().layout = layout;
  build.State().resolution = resolution;
  build.AllowFolderTemplates();
  build.DefinePageVariables(false);
  std::string page;
  // The expansion is written through this pointer, so the string has to outlive the ExpandTemplate
  // call.
  build.State().out = &page;
  build.Templates().ExpandTemplate(build.State(), bytes);
  // Writing by length passes zero bytes and percent signs through unchanged, which a printf of the
  // text would not.
  std::fwrite(page.data(), 1, page.size(), stdout);
  settings->Release();
  return 0;
}

int PublishCaptions(const Args& args) {
  std::string out, settingsFile, script;
  // The pairs are kept in command-line order and stored after the settings are loaded, so they can
  // change loaded values, and a repeated key is applied again with its later value.
  std::vector<std::pair<std::string, std::string>> sets;
  const char* usage = "usage: plvtool publish captions OUT.smi (--settings FILE | --script LINES.tsv) [--set KEY VALUE]...";
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--settings" && more) {
      settingsFile = args[++i];
    } else if (args[i] == "--script" && more) {
      script = args[++i];
    } else if (args[i] == "--set" && i + 2 < args.size()) {
      // Both words after --set are taken here; the loop's own increment then steps over the flag
      // itself. The test for i + 2 guarantees that both exist.
      sets.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
    } else if (out.empty() && args[i].rfind("--", 0) != 0) {
      out = args[i];
    } else {
      return Fail(usage);
    }
  }
  // The two empty() results are equal when both sources are given or neither is, so this demands
  // exactly one of them.
  if (out.empty() || settingsFile.empty() == script.empty()) return Fail(usage);
  std::string error;
  IQBPropertySet* settings = LoadSettings(settingsFile, &error);
  if (!settings) return Fail(error);
  for (const auto& [key, value] : sets) {
    if (StoreItem(settings, key, value, &error)) {
      settings->Release();
      return Fail(error);
    }
  }
  if (!script.empty()) {
    // The script timing as the teleprompter writes it.
    std::ifstream in(script);
    // A script that cannot be opened leaves timing null, which sends it down the same error path
    // as a set that could not be created.
    IQBPropertySet* timing = in ? NewSet() : nullptr;
    if (!timing) {
      settings->Release();
      return Fail("cannot read the script " + script);
    }
    uint32_t index = 0;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The first tab alone divides the line; later tabs belong to the text. "2.5 TAB Hello" gives
      // 2.5 seconds and "Hello", while a line without a tab is read as a time with empty text.
      const size_t tab = line.find('\t');
      const float seconds = std::strtof(line.substr(0, tab).c_str(), nullptr);
      const std::u16string text = W(Unescape(tab == std::string::npos ? std::string() : line.substr(tab + 1)));
      // The length is in bytes and leaves out the terminating zero: "Hello" is five UTF-16 units,
      // so 10 is passed. Text and time share one index, which is what ties them together, so both
      // must be stored before it moves on.
      timing->SetProp(QBATOM_WCSTRING, index, AtomFromName("TEXTLINE"), text.data(),
                      static_cast<uint32_t>(text.size() * 2));
      timing->SetProp(QBATOM_FLOAT32, index, AtomFromName("TIMEOFFSET"), &seconds, sizeof(seconds));
      ++index;
    }
    // The finished list goes into the settings as a child set, and this has to happen before
    // BuildCaptionText, which is given nothing but the settings.
    settings->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("TPSCRIPTOFFSET"), &timing, sizeof(timing));
    timing->Release();
  }
  std::u16string text;
  const HRESULT hr = BuildCaptionText(settings, &text);
  settings->Release();
  // The output file is opened after the text has been built, so a failed build leaves an existing
  // file as it was.
  if (SUCCEEDED(hr)) {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    const std::string bytes = EncodeCaptionFile(text);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This test also catches a file that could not be opened, because writing to a stream without
    // an open file puts it into an error state.
    if (!file) return Fail("cannot write " + out);
  }
  std::printf("result %d\n", static_cast<int32_t>(hr));
  return SUCCEEDED(hr) ? 0 : 1;
}

int PublishDescribe(const Args& args) {
  std::string target, settingsFile;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--settings" && more) settingsFile = args[++i];
    else if (target.empty() && args[i].rfind("--", 0) != 0) target = args[i];
    else return Fail("usage: plvtool publish describe TARGET --settings FILE");
  }
  if (target.empty() || settingsFile.empty()) return Fail("usage: plvtool publish describe TARGET --settings FILE");
  std::string error;
  IQBPropertySet* settings = LoadSettings(settingsFile, &error);
  if (!settings) return Fail(error);
  std::u16string captions;
  BuildCaptionText(settings, &captions);
  IQBVDFStandard* record = nullptr;
  const HRESULT hr = WriteMediaDescription(settings, W(target), captions, &record);
  settings->Release();
  // The record is tested apart from hr, so one that comes back together with an error code is
  // still printed and released.
  if (record) {
    std::u16string text;
    uint64_t u64 = 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
// The name serves twice: PRINT_TEXT(Title) calls GetTitle and prints a line that starts with
// "Title". A getter that fails prints no line.
#define PRINT_TEXT(Name) \
  if (SUCCEEDED(record->Get##Name(&text))) std::printf("%s %s\n", #Name, N(text).c_str());
// The getter writes through the variable's address, so var must have exactly the width that the
// getter expects. The cast then lets one format print all widths.
#define PRINT_NUMBER(Name, var) \
  if (SUCCEEDED(record->Get##Name(&var))) std::printf("%s %" PRIu64 "\n", #Name, static_cast<uint64_t>(var));
    PRINT_TEXT(Application) PRINT_TEXT(URL) PRINT_TEXT(Title) PRINT_TEXT(Author) PRINT_TEXT(Copyright)
    PRINT_TEXT(Description) PRINT_TEXT(WEBURL) PRINT_TEXT(CreationTime) PRINT_NUMBER(Size, u64)
    PRINT_NUMBER(Duration, u64) PRINT_NUMBER(VideoFrameRate, u16) PRINT_NUMBER(VideoBitrate, u32)
    PRINT_NUMBER(AudioBitrate, u32) PRINT_NUMBER(Width, u16) PRINT_NUMBER(Height, u16) PRINT_TEXT(VideoCodec)
    PRINT_TEXT(AudioCodec) PRINT_TEXT(VideoFormat)
#undef PRINT_TEXT
#undef PRINT_NUMBER
    if (SUCCEEDED(record->GetRSSFeedInfo(&text))) std::printf("%s", N(text).c_str());
    record->Release();
  }
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  return hr == 0 ? 0 : 1;
}

int PublishThumbs(const Args& args) {
  std::string target, picture;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--picture" && more) picture = args[++i];
    else if (target.empty() && args[i].rfind("--", 0) != 0) target = args[i];
    else return Fail("usage: plvtool publish thumbs TARGET --picture PIC");
  }
  if (target.empty() || picture.empty()) return Fail("usage: plvtool publish thumbs TARGET --picture PIC");
  UseLanguagePack();
  std::string bytes;
  // ReadFile accepts an empty file, so emptiness is tested here before the bytes go to the
  // decoder.
  if (!ReadFile(picture, &bytes) || bytes.empty()) return Fail("cannot read " + picture);
  IQBImageIOManager* manager = nullptr;
  if (FAILED(CQBImageIOManager::GetShared(&manager)) || !manager) return Fail("no image modules");
  ImageBuffer image;
  // SHCreateMemStream makes its own copy of the bytes and returns null on failure, which the next
  // line turns into an out-of-memory code.
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  HRESULT hr = stream ? manager->ReadImage(stream, &image, nullptr, nullptr) : E_OUTOFMEMORY;
  if (stream) stream->Release();
  manager->Release();
  if (FAILED(hr)) return Fail("cannot decode " + picture + ": " + Hex(hr));
  // The picture becomes the description's thumbnail, as the show's preparation stores it.
  IQBVDF* store = nullptr;
  hr = QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&store));
  if (FAILED(hr) || !store) return Fail("cannot create the VDF store: " + Hex(hr));
  IQBVDFStandard* record = nullptr;
  // Each step runs only if the one before it succeeded, so hr keeps the first error. The record is
  // released on both paths, and the store is kept until the files are written.
  hr = store->CreateStandard();
  if (SUCCEEDED(hr)) hr = store->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&record));
  if (SUCCEEDED(hr) && record) hr = record->SetThumbnail(&image);
  if (record) record->Release();
  if (FAILED(hr)) {
    store->Release();
    return Fail("cannot store the thumbnail: " + Hex(hr));
  }
  ImageBuffer thumbnail, overlay;
  // No picture or store is passed in here. The picture decoded above has to be stored as the
  // thumbnail before this call, and the store is still held while it runs.
  LoadThumbnailImages(&thumbnail, &overlay, nullptr);
  for (const ThumbnailSize& size : kThumbnailSizes) {
    const std::u16string path = ThumbnailPath(W(target), size.suffix);
    hr = WriteThumbnail(thumbnail, overlay, path, size.width, size.height);
    // The first failure ends the loop. Files written before it stay on disk and have already been
    // reported, and hr carries the error to the result line.
    if (FAILED(hr)) break;
    std::printf("wrote %s\n", N(path).c_str());
  }
  store->Release();
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  return hr == 0 ? 0 : 1;
}

}  // namespace

// The usage texts here are separate from those the functions give to Fail, so a changed option has
// to be edited in both places.
PLV_COMMAND("publish web", "--templates DIR --target FOLDER --settings FILE", PublishWeb);
PLV_COMMAND("publish expand", "FILE.htx --settings FILE [--markers FILE.tsv]", PublishExpand);
PLV_COMMAND("publish captions", "OUT.smi (--settings FILE | --script LINES.tsv) [--set KEY VALUE]...",
            PublishCaptions);
PLV_COMMAND("publish describe", "TARGET --settings FILE", PublishDescribe);
PLV_COMMAND("publish thumbs", "TARGET --picture PIC", PublishThumbs);

}  // namespace plvtool
