/*
 * Builds the pages through steps that hand their results on in members. Copying fills
 * templateFiles_, which decides what OpenTemplate may open, and copiedFiles_, which decides what
 * EndWebPages deletes, so it has to come before a page is written. DefinePageVariables works from
 * the layout, resolution and style flag that CopyWebTemplates leaves in state_, and settles
 * whether a content page is wanted. Expanded text gathers in page_, reached by the template engine
 * through state_.out, and goes to disk one whole page at a time.
 */
#include "studio/publishing/WebPages.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishSettings.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxStartFile = 260;

// Gives folders one form, so that names can simply be appended: "D:\web" becomes "D:/web/". An
// empty folder stays empty instead of turning into the root "/".
std::u16string WithSlash(std::u16string folder) {
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder;
}

// Folds A to Z and leaves other letters alone. The length does not change, which EndWebPages
// relies on when it compares name endings.
std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

fs::path PathOf(const std::u16string& text) { return fs::path(Utf16ToUtf8(text)); }
std::u16string TextOf(const fs::path& path) { return Utf8ToUtf16(path.string()); }

// A style name is one folder name: no separators, no "..", no control characters.
bool IsFolderName(const std::u16string& name) {
  // Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
  if (name.empty() || name == u"." || name.find(u"..") != std::u16string::npos) return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

bool ReadWholeFile(const fs::path& path, std::string* bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int32_t ReadInt(IQBPropertySet* set, const char* format, int32_t fallback) {
  int32_t value = fallback;
  if (FAILED(pgetf(set, format, &value))) value = fallback;
  return value;
}

}  // namespace

// state_.out points into this object and the callbacks capture this, so a build must stay where it
// was constructed and not be copied or moved. The callbacks look at box and statusLine when they
// are called, which lets the owner set those after construction. The settings pointer is kept
// without taking a reference, so the set has to outlive the build.
CWebPageBuild::CWebPageBuild(IQBPropertySet* settings, std::u16string base, std::u16string target)
    : settings_(settings), base_(WithSlash(std::move(base))), target_(WithSlash(std::move(target))) {
  state_.out = &page_;
  templates_.SetSettings(settings_);
  templates_.openTemplate = [this](const std::u16string& name, std::string* bytes) { return OpenTemplate(name, bytes); };
  templates_.openFailed = [this](const std::u16string& name) {
    if (box) box(kMsgWebCopyFailed, PubString(kMsgWebCopyFailed) + u" (" + name + u".htx, " + target_ + u")");
  };
  templates_.statusLine = [this](const std::u16string& line) {
    if (statusLine) statusLine(line);
  };
  int32_t what = ReadInt(settings_, "WhatIndex%i", 3), type = ReadInt(settings_, "PublishType%i", 5);
  // A PublishType of 4 forces kind 2 whatever WhatIndex holds. With both settings missing, the
  // defaults 5 and 3 give kind 3.
  state_.targetKind = type == 4 ? 2 : what;
}

void CWebPageBuild::ShowCopyError(const std::string& reason) {
  if (!box) return;
  std::u16string text = PubString(kMsgWebCopyFailed);
  text += u"\n" + Utf8ToUtf16(reason) + u"\n" + target_;
  box(kMsgWebCopyFailed, text);
}

// Lists the whole tree first and copies afterwards. A failed entry turns the result false but does
// not stop the others from being copied.
bool CWebPageBuild::CopyFolder(const std::u16string& source, bool lowerCase) {
  std::error_code ec;
  const fs::path from = PathOf(source);
  if (!fs::is_directory(from, ec)) return false;
  // Entries in name order; a folder's entries follow it.
  std::vector<fs::path> entries;
  // The listing is complete before anything is written, so files created by the copy cannot show
  // up in it should the target lie inside the source. A listing error refuses the folder before
  // the first copy.
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return false;
  std::sort(entries.begin(), entries.end());
  bool ok = true;
  for (const fs::path& entry : entries) {
    const fs::path relative = entry.lexically_relative(from);
    std::u16string name = TextOf(relative);
    if (lowerCase) name = LowerAscii(name);
    const fs::path to = PathOf(target_ + name);
    if (fs::is_directory(entry, ec)) {
      fs::create_directories(to, ec);
      if (ec) ok = false;
      continue;
    }
    // An error here needs no test of its own: copy_file sets ec anew and fails if the folder is
    // missing.
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(entry, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      ok = false;
      continue;
    }
    // Only names without a slash are recorded, as templates are opened from the top level of the
    // target. A later folder may overwrite a file copied earlier; the search keeps its name from
    // being listed twice.
    if (name.find(u'/') == std::u16string::npos) {
      if (std::find(copiedFiles_.begin(), copiedFiles_.end(), name) == copiedFiles_.end()) copiedFiles_.push_back(name);
      templateFiles_[LowerAscii(name)] = name;
    }
    if (copied) copied(name);
  }
  return ok;
}

// With reportErrors false, a missing folder or a failed copy counts as success. The style folders
// are copied that way, because a style need not supply every combination.
HRESULT CWebPageBuild::CopyFiles(const std::u16string& sourceFolder, bool reportErrors) {
  std::error_code ec;
  const bool exists = fs::is_directory(PathOf(sourceFolder), ec);
  if (exists && CopyFolder(sourceFolder, true)) return 0;
  if (!reportErrors) return 0;
  ShowCopyError(exists ? "a file could not be copied" : "no such folder: " + Utf16ToUtf8(sourceFolder));
  return E_FAIL;
}

// Copies under the file's own name and does not enter it in copiedFiles_, so EndWebPages leaves
// the copy in place.
bool CWebPageBuild::CopyOneFile(const std::u16string& path, const std::u16string& subfolder) {
  std::error_code ec;
  const fs::path from = PathOf(path);
  fs::path folder = PathOf(target_);
  if (!subfolder.empty()) {
    folder /= PathOf(subfolder);
    fs::create_directories(folder, ec);
  }
  const fs::path to = folder / from.filename();
  // Copying a file onto itself is an error, so a file already in its place counts as done. If the
  // destination does not exist yet, equivalent answers false and the copy goes ahead.
  if (fs::equivalent(from, to, ec)) return true;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (!ec && copied) copied(subfolder.empty() ? TextOf(from.filename()) : subfolder + u"/" + TextOf(from.filename()));
  return !ec;
}

// Layers up to six folders over each other, from general to specific, with later files replacing
// earlier ones of the same name. Layout 0 with resolution 2 takes "Common/Any", then
// "Common/Small-Left 1024x768", then the style's four folders. A layout outside 0 to 2 uses
// "Large", and a resolution other than 2 uses "800x600". The two common folders are required; the
// style's are optional.
HRESULT CWebPageBuild::CopyWebTemplates() {
  state_.layout = ReadInt(settings_, "WebTemplate%i", 3);
  state_.resolution = ReadInt(settings_, "WebResolution%i", 1);
  const std::u16string layout = state_.layout == 0   ? u"Small-Left"
                                : state_.layout == 1 ? u"Small-Right"
                                : state_.layout == 2 ? u"Small-Top"
                                                     : u"Large";
  const std::u16string resolution = state_.resolution == 2 ? u"1024x768" : u"800x600";
  std::error_code ec;
  fs::create_directories(PathOf(target_), ec);
  HRESULT hr = CopyFiles(base_ + u"Common/Any", true);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CopyFiles(base_ + u"Common/" + layout + u" " + resolution, true))) return hr;
  std::u16string style;
  pgetf(settings_, "WebStyle%S", &style);
  if (style.size() > 256) style.resize(256);
  // The style name is joined to the template base as a folder, so one holding a separator or ".."
  // is treated as no style at all.
  state_.hasStyle = ReadPubFlag(settings_, "WebUseStyle", false) && IsFolderName(style);
  if (state_.hasStyle) {
    const std::u16string s = base_ + style + u"/";
    CopyFiles(s + u"Any", false);
    CopyFiles(s + u"Any " + resolution, false);
    CopyFiles(s + u"Any " + layout, false);
    CopyFiles(s + layout + u" " + resolution, false);
  }
  return 0;
}

// Needs layout, resolution and hasStyle in state_ beforehand, set by CopyWebTemplates or through
// State().
void CWebPageBuild::DefinePageVariables(bool copyStartFile) {
  CWebTemplates& t = templates_;
  WebPageState& s = state_;
  t.SetNumber(u"has-style", s.hasStyle ? 1 : 0);
  int32_t markers = 0;
  // Layout 4 reports no markers, in step with FindMarker, which finds none for that layout.
  if (s.layout != 4) {
    const uint32_t entries = t.MarkerEntries();
    for (uint32_t i = 0; i < entries; ++i)
      if (t.MarkerIncluded(i)) ++markers;
  }
  s.markerCount = markers;
  t.SetNumber(u"marker-count", markers);
  t.SetNumber(u"page-width", s.resolution == 2 ? 989 : 765);
  // These values stand for combinations that no branch below matches, such as resolution 1 with
  // layout 3: a 512 by 384 video and no iframe.
  int32_t column = 512, iframeWidth = 0, row = 384, iframeHeight = 0;
  const bool small = s.layout == 0 || s.layout == 1;
  // With a small side layout, video column and iframe together fill the page width: 240 + 525 =
  // 765 here, and 320 + 669 = 989 at resolution 2. Layout 2 gives the iframe the full width
  // instead.
  if (s.resolution == 1 && small) {
    column = 240, iframeWidth = 525, row = 180, iframeHeight = 475;
  } else if (s.resolution == 1 && s.layout == 2) {
    column = 240, iframeWidth = 765, row = 180, iframeHeight = 475;
  } else if (s.resolution == 2 && small) {
    column = 320, iframeWidth = 669, row = 240, iframeHeight = 608;
  } else if (s.resolution == 2 && s.layout == 2) {
    column = 320, iframeWidth = 989, row = 240, iframeHeight = 500;
  } else if (s.resolution == 2 && (s.layout == 3 || s.layout == 4)) {
    column = 640, iframeWidth = 0, row = 480, iframeHeight = 0;
  }
  const int32_t controls = ReadInt(settings_, "WebMovieControls%i", 0);
  const int32_t videoWidth = controls == 3 ? 2 : column;
  // The extra height applies when neither the controls setting nor the target kind overrides it: a
  // row of 180 gives 224 for embed and 244 for video. The controls are tested before the kind, so
  // setting 3 yields a 2 by 2 video for kind 1 too.
  int32_t embedHeight = row + 44, videoHeight = row + 64;
  if (controls == 2) {
    embedHeight = videoHeight = row;
  } else if (controls == 3) {
    embedHeight = videoHeight = 2;
  } else if (s.targetKind == 1) {
    embedHeight = videoHeight = row;
  }
  t.SetNumber(u"video-column-width", column);
  t.SetNumber(u"video-width", videoWidth);
  t.SetNumber(u"video-width-embed", videoWidth);
  t.SetNumber(u"iframe-width", iframeWidth);
  t.SetNumber(u"video-row-height", row);
  t.SetNumber(u"iframe-height", iframeHeight);
  t.SetNumber(u"video-height-embed", embedHeight);
  t.SetNumber(u"video-height", videoHeight);
  t.SetNumber(u"has-iframe", s.layout == 3 || s.layout == 4 ? 0 : 1);
  // Cleared before the early return, so that layouts without an iframe get no content page.
  s.contentWanted = false;
  if (s.layout < 0 || s.layout > 2) return;

  std::u16string start;
  if (FAILED(pgetf(settings_, "WebStartupURL%S", &start)) || start.empty()) start = u"content.htm";
  std::u16string image;
  // The search starts at index 2 to pass over a drive letter's colon: "C:/a.htm" counts as local,
  // while "http:" has its colon at index 4 and counts as a web address.
  const size_t colon = start.find(u':', 2);
  const bool web = colon != std::u16string::npos || start.rfind(u"www.", 0) == 0 || start.rfind(u"ftp.", 0) == 0;
  std::error_code ec;
  // A start file of 260 characters or more is refused: the content page stands in.
  if (start.size() >= kMaxStartFile) {
    start = u"content.htm";
  } else if (!web && fs::is_regular_file(PathOf(start), ec) && std::ifstream(PathOf(start)).good()) {
    const fs::path file = PathOf(start);
    const std::u16string name = TextOf(file.filename());
    const std::u16string extension = LowerAscii(TextOf(file.extension()));
    static const char16_t* kPictures[] = {u".jpg", u".jpeg", u".png", u".bmp", u".gif", u".swf"};
    // A picture cannot serve as the start page itself, so the content page is used and finds the
    // picture through startup-image.
    if (std::any_of(std::begin(kPictures), std::end(kPictures), [&](const char16_t* e) { return extension == e; })) {
      if (copyStartFile) CopyOneFile(start, u"images");
      image = u"images/" + name;
      start = u"content.htm";
    } else {
      if (start != u"content.htm" && copyStartFile) CopyOneFile(start, u"");
      // The copy lies beside the pages, so the folder is dropped: "D:/site/intro.htm" becomes
      // "intro.htm".
      start = name;
    }
  }
  t.SetVariable(u"startup-url", start, kWebText);
  t.SetVariable(u"startup-image", image, kWebText);
  s.contentWanted = start == u"content.htm";
}

bool CWebPageBuild::OpenTemplate(const std::u16string& name, std::string* bytes) {
  // Only a template of the target folder: a bare name, found among its templates.
  if (name.empty() || name.find_first_of(u"/\\") != std::u16string::npos || name.find(u"..") != std::u16string::npos)
    return false;
  // The key is lower case while the value keeps the spelling on disk, so an include of "Header"
  // finds "header.htx" even on a case-sensitive file system.
  const auto found = templateFiles_.find(LowerAscii(name + u".htx"));
  if (found == templateFiles_.end()) return false;
  return ReadWholeFile(PathOf(target_ + found->second), bytes);
}

// Adds to templateFiles_ and not to copiedFiles_, so the templates it finds are not marked for
// deletion by EndWebPages.
void CWebPageBuild::AllowFolderTemplates() {
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(target_), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::u16string name = TextOf(it->path().filename());
    const std::u16string lower = LowerAscii(name);
    // An exact lower-case name wins over others that fold to it.
    if (!templateFiles_.count(lower) || name == lower) templateFiles_[lower] = name;
  }
}

void CWebPageBuild::WritePage(const std::u16string& name) {
  // Makes ExpandTemplate treat the next template as the start of a page again.
  state_.firstSeen = false;
  const fs::path path = PathOf(target_ + name + u".htm");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    ShowCopyError("the page " + Utf16ToUtf8(name) + ".htm cannot be created");
    return;
  }
  page_.clear();
  templates_.ProcessTemplateFile(state_, name);
  out.write(page_.data(), static_cast<std::streamsize>(page_.size()));
  // Buffered bytes may reach the disk only on closing, so a full disk can show up in the stream
  // test after this and not before it.
  out.close();
  if (!out) {
    ShowCopyError("the page " + Utf16ToUtf8(name) + ".htm cannot be written");
    return;
  }
  if (page) page(name + u".htm");
}

void CWebPageBuild::EndWebPages() {
  // Only the templates this build copied: other ".htx" files of the folder stay.
  std::error_code ec;
  for (const std::u16string& name : copiedFiles_) {
    // The length test comes first because size() - 4 would wrap round for a shorter name.
    if (LowerAscii(name).size() < 4 || LowerAscii(name).compare(name.size() - 4, 4, u".htx") != 0) continue;
    fs::remove(PathOf(target_ + name), ec);
  }
  templates_.Clear();
}

// Each Progress call before the last is a point where the user can stop, and an abort returns 0
// like success. The variables must be defined before the pages, since contentWanted comes from
// them.
HRESULT CWebPageBuild::Run() {
  if (Progress(0)) return 0;
  const HRESULT hr = CopyWebTemplates();
  if (FAILED(hr)) return hr;
  if (Progress(25)) return 0;
  DefinePageVariables();
  if (Progress(50)) return 0;
  WritePage(u"index");
  if (state_.contentWanted) WritePage(u"content");
  if (Progress(75)) return 0;
  EndWebPages();
  Progress(100);
  return 0;
}
