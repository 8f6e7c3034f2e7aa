// CGEditor's documents: loading and saving pages and style files, the
// page's embedded files and the kinds' styles registered again after a load.
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/ReplacementFile.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGDocIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/EngineState.h"

namespace {

// One GiB. ReadWhole refuses sizes above this, so a file of exactly 1 << 30 bytes still passes.
constexpr int64_t kMaxDocumentBytes = int64_t{1} << 30;

// The whole file; false when it is not a regular file that can be read.
bool ReadWhole(const char* path, std::vector<uint8_t>* out) {
  struct stat st{};
  // stat follows links, so a link to a regular file is accepted. Folders and pipes are refused
  // here, before fopen could block on a pipe.
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDocumentBytes) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  out->clear();
  try {
    // The size from stat serves just to reserve memory. The loop below reads until fread returns
    // nothing, so a file that changed length in between is taken as it is read.
    out->reserve(static_cast<size_t>(st.st_size) + 1024);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
  // to be asked before the file is closed. On false, out may hold part of the file.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Works on the text alone: "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The absolute path with links and ".." worked out, or an empty string when the path does not
// exist. Callers take the empty string as failure.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Expects file to be resolved already and resolves just the folder. The character after the shared
// prefix must be a slash, so "/a/bc" is not under "/a/b"; the root is a special case because its
// slash is part of the prefix.
bool Under(const std::string& file, const std::string& folder) {
  if (folder.empty() || file.empty()) return false;
  const std::string f = Resolved(folder);
  return !f.empty() && file.size() > f.size() && file.compare(0, f.size(), f) == 0 &&
         (file[f.size()] == '/' || f == "/");
}

// The first five formats are known by their leading bytes whatever the extension says, so a PNG
// named .jpg passes. PCX and TGA begin with bytes too common to prove anything, so they need the
// matching extension as well.
bool PictureSignature(const uint8_t* b, size_t n, const char* extension) {
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return true;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return true;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return true;
  if (n >= 4 && std::memcmp(b, "GIF8", 4) == 0) return true;
  if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) return true;
  if (n >= 1 && b[0] == 0x0A && strcasecmp(extension, "pcx") == 0) return true;
  // TGA has no signature at its start. 18 bytes is its header; the test wants no colour map and
  // true-colour pixels, plain (2) or run-length coded (10).
  if (n >= 18 && strcasecmp(extension, "tga") == 0 && b[1] == 0 && (b[2] == 2 || b[2] == 10)) return true;
  return false;
}

}  // namespace

void CGEditor::RemoveLastLayer() {
  if (layers_.Count() <= 1) return;
  // The current layer moves to the first one before the removal, so currentLayer_ does not go on
  // pointing at a layer that has left the list.
  if (currentLayer_ == layers_.Last()->item) currentLayer_ = layers_.First()->item, currentLayerIndex_ = 0;
  layers_.RemoveLast();
}

TitleStyle* CGEditor::FindOrAddStyle(const CGStyleAttrs& block) {
  SyncValues();
  TitleStyle* found = nullptr;
  styles_->FindOrAdd(block, &found);
  return found;
}

void CGEditor::ReregisterKindStyles() {
  // Characters keep pointing at their styles until the page is replaced; the
  // load that calls this replaces every layer but the hidden first one.
  styles_->Clear();
  for (int k = 0; k < kEditorKinds; ++k) RegisterDefaultStyle(kindStyles_[k], k);
  // The hidden sample layer held characters of the old table.
  if (CGLayer* zero = layers_.First() ? layers_.First()->item : nullptr) zero->Reset();
}

void CGEditor::SetKindAttrs(int32_t kind, const CGStyleAttrs* attrs, const CGChar* charValues) {
  if (kind < 0 || kind >= kEditorKinds) return;
  if (attrs) {
    CGStyleAttrs& target = kindStyles_[kind]->attrs;
    Style_PasteAttrs(&target, attrs);
    Style_LinkSurfaceChain(&target);
    RegisterDefaultStyle(kindStyles_[kind], kind);
    // After another kind's style is set, the current kind's style is registered again, so that it
    // is the last one registered.
    if (kind != currentKind) RegisterDefaultStyle(kindStyles_[currentKind], currentKind);
  }
  if (charValues) {
    CGChar& t = templates_[currentKind];
    t.priority = charValues->priority;
    t.charSpacing = charValues->charSpacing;
    t.extraAngle = charValues->extraAngle;
    for (int i = 0; i < 4; ++i) t.objOffset[i] = charValues->objOffset[i];
  }
}

void CGEditor::StepCursor(int32_t n) {
  if (currentLayer_) currentLayer_->MoveCursor(n);
}

int CGEditor::LoadPage(const char* path) {
  std::vector<uint8_t> bytes;
  // The file is read whole before anything is changed, so an unreadable path returns 0 and leaves
  // the open page and its undo steps alone.
  if (!ReadWhole(path, &bytes)) return 0;
  ReregisterKindStyles();
  PageRenderCache()->Flush();
  TitlePictureIO::Install()->Unbind();
  ResetUndo();
  // DiskPictureAllowed resolves relative picture names against this folder, so it has to be set
  // before the reader runs. The flag below makes PictureBytes apply that test.
  documentFolder = Resolved(Parent(path));
  pictureFolderCheck = 1;
  CGDocIO reader(this, 1, 0);
  reader.ReadDocument(bytes.data(), static_cast<int64_t>(bytes.size()));
  lastRead.swap(reader.readLines);
  lastVersion = reader.docVersion;
  // 1 means that the file could be read; what the reader made of its bytes is not part of the
  // result.
  return 1;
}

void CGEditor::SavePage(const char* path) {
  if (!path) return;
  // From here on relative picture names count from the folder saved to. If that folder does not
  // exist the string is empty, and DiskPictureAllowed falls back to ".".
  documentFolder = Resolved(Parent(path));
  CGDocIO writer(this, 1, 0);
  writer.ResetBuffer();
  writer.WriteDocument(exportOnSave);
  plv::win32::ReplaceFileContents(path, writer.buffer.data(), writer.buffer.size());
}

void CGEditor::SaveStyleFile(const char* path) {
  if (!path) return;
  TitleStyle* style = nullptr;
  CGBitmap* sample = nullptr;
  // Both pointers stay null when view 3 or the hidden layer cannot be used; the style then comes
  // from the current template, or failing that from the kind itself.
  RenderStyleSample(3, &style, &sample);
  CGDocIO writer(this, 0, 1);
  writer.WriteStyleFile(style ? style : templates_[currentKind].style ? static_cast<TitleStyle*>(
                                                                            templates_[currentKind].style)
                                                                      : kindStyles_[currentKind],
                        sample);
  plv::win32::ReplaceFileContents(path, writer.buffer.data(), writer.buffer.size());
  if (sample) sample->Delete();
}

int CGEditor::LoadStyleFile(const char* path) {
  std::vector<uint8_t> bytes;
  if (!ReadWhole(path, &bytes)) return 0;
  CGDocIO reader(this, 0, 1);
  reader.ReadDocument(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Null for the character values leaves the template's priority, spacing, angle and offsets as
  // they were.
  SetKindAttrs(currentKind, &reader.attrs, nullptr);
  return 1;
}

bool CGEditor::MakeExportTemporary(std::string* path) {
  const std::string current = Engine_UtilFolder() + "/Current";
  const std::string tmp = current + "/Tmp";
  // The results of mkdir are ignored because the folders usually exist already. A folder that
  // really could not be made shows up as mkstemp failing.
  mkdir(Engine_UtilFolder().c_str(), 0777);
  mkdir(current.c_str(), 0777);
  mkdir(tmp.c_str(), 0777);
  std::string name = tmp + "/_TmpExp_XXXXXX";
  // mkstemp fills in the X characters in place and creates the file, which reserves the name. The
  // empty file is left on disk when the descriptor is closed.
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  close(fd);
  *path = name;
  return true;
}

CGEmbeddedFile* CGEditor::AddEmbeddedFile(const char* path) {
  auto f = std::make_unique<CGEmbeddedFile>();
  int loaded = 0;
  f->LoadFromFile(path, &loaded);
  if (!loaded) return nullptr;
  f->listed = 1;
  // New files go to the front, and searches start there, so a later file hides an earlier one of
  // the same name. The returned pointer survives growth of the vector, since the vector holds
  // pointers, but not the erasing of its entry.
  embedded_.insert(embedded_.begin(), std::move(f));
  return embedded_.front().get();
}

void CGEditor::AddEmbeddedFileData(const char* name, const uint8_t* bytes, int64_t size, uint64_t fileTime) {
  auto f = std::make_unique<CGEmbeddedFile>();
  f->InitFromMemory(name, bytes, size, fileTime);
  f->listed = 1;
  embedded_.insert(embedded_.begin(), std::move(f));
}

int CGEditor::FindEmbeddedFile(const char* name, const uint8_t** data, int64_t* size) {
  if (!name) return 0;
  for (auto& f : embedded_)
    if (strcasecmp(f->name.c_str(), name) == 0) {
      // Points into the embedded file itself, not at a copy, so it lasts no longer than the entry
      // and its bytes.
      if (data) *data = f->bytes.data();
      if (size) *size = static_cast<int64_t>(f->bytes.size());
      ++f->useCount;
      return 1;
    }
  return 0;
}

void CGEditor::ClearEmbeddedFileUse() {
  for (auto& f : embedded_) f->ClearUse();
}

void CGEditor::ClearEmbeddedFiles() { embedded_.clear(); }

bool CGEditor::DiskPictureAllowed(const char* path, std::string* resolved) const {
  if (!path || !*path) return false;
  const std::string name = path;
  // Drive letters and UNC names belong to another system.
  if ((name.size() >= 2 && name[1] == ':') || name.rfind("\\\\", 0) == 0) return false;
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  static const char* kExtensions[] = {"png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "tga", "pcx"};
  bool picture = false;
  for (const char* e : kExtensions) picture = picture || strcasecmp(ext.c_str(), e) == 0;
  if (!picture) return false;
  // Relative names start at the document's folder. Resolving comes before the folder tests, so a
  // name is judged by where it leads: "../x.png" from "/a/b" becomes "/a/x.png", which is not
  // under "/a/b".
  std::string full = name[0] == '/' ? name : (documentFolder.empty() ? std::string(".") : documentFolder) + "/" + name;
  full = Resolved(full);
  if (full.empty()) return false;
  const std::string title = Parent(Engine_UtilFolder());
  // An empty folder matches nothing. Pictures is tested apart from its parent because Under
  // resolves each folder, and Pictures may be a link to somewhere else.
  if (!Under(full, documentFolder) && !Under(full, title) && !Under(full, title + "/Pictures") &&
      !Under(full, imageFolder))
    return false;
  FILE* f = std::fopen(full.c_str(), "rb");
  if (!f) return false;
  uint8_t head[18] = {};
  // A file shorter than 18 bytes is no error here; n tells PictureSignature how many bytes it may
  // judge.
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (!PictureSignature(head, n, ext.c_str())) return false;
  if (resolved) *resolved = full;
  return true;
}

const CGEmbeddedFile* CGEditor::PictureBytes(const char* name) {
  if (!name || !*name) return nullptr;
  for (auto& f : embedded_)
    if (strcasecmp(f->name.c_str(), name) == 0) {
      ++f->useCount;
      return f.get();
    }
  std::string disk = name;
  // Embedded files win over the disk. When the test is on, disk becomes the resolved path; when it
  // is off, the name is opened as given.
  if (pictureFolderCheck && !DiskPictureAllowed(name, &disk)) return nullptr;
  CGEmbeddedFile* added = AddEmbeddedFile(disk.c_str());
  // The entry gets back the name that was asked for in place of the disk path, so the next request
  // finds it in the loop above without reading the disk again.
  if (added) added->name = name;
  return added;
}
