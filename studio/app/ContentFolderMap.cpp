/*
 * Translates between the names content folders and files have on disk and their localised names,
 * using a tree read from an XML manifest. Load replaces the process-wide state: Build turns the
 * elements into nodes, then FillReverse derives a table from localised folder paths to disk paths.
 * Lookups from disk names walk the tree through FindNode, while GetRealPath uses only the table.
 * Node pointers handed out stay valid only until the next Clear or Load.
 */
#include "studio/app/ContentFolderMap.h"

#include <filesystem>

#include "platform/win32/WideChar.h"
#include "platform/xml/XmlDocument.h"
#include "studio/core/Path.h"

namespace {

// The nodes vector owns each node; root and the links between nodes are plain pointers into it.
struct MapState {
  std::u16string contentRoot;
  std::vector<std::unique_ptr<ContentFolderMap::Node>> nodes;
  ContentFolderMap::Node* root = nullptr;
  std::map<std::u16string, std::u16string> reverse;
};

MapState& State() {
  static MapState* const state = new MapState;  // lives for the whole process
  return *state;
}

// Folds only ASCII A to Z, so names differing in the case of an accented letter do not match.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string Lowered(std::u16string text) {
  for (char16_t& c : text) c = Lower(c);
  return text;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) { return Lowered(a) == Lowered(b); }

// Both separators are read; paths are written with '/'.
std::u16string Normalised(const WCHAR* path) {
  std::u16string out = path ? path : u"";
  for (char16_t& c : out) {
    if (c == u'\\') c = u'/';
  }
  return out;
}

std::u16string WithSlash(std::u16string path) {
  if (!path.empty() && path.back() != u'/') path += u'/';
  return path;
}

// Following the address of each link treats an empty list like a filled one and keeps the
// manifest's order.
template <typename T>
void Append(T** head, T* node, T* T::*link) {
  while (*head) head = &((*head)->*link);
  *head = node;
}

// Builds the node and its subtree depth first. A directory's file field heads its list of files,
// and the same field in each of those files points to the next one. An element of another kind is
// stored, but not linked to its parent.
ContentFolderMap::Node* Build(const XmlDocument::Element& element, ContentFolderMap::Node* parent) {
  MapState& s = State();
  auto node = std::make_unique<ContentFolderMap::Node>();
  if (const auto* name = element.Attribute("NAME")) node->diskName = *name;
  if (const auto* locale = element.Attribute("LOCALE")) node->localeName = *locale;
  // Presence alone counts, so DEMO="0" also gives 1.
  node->demo = element.Attribute("DEMO") ? 1 : 0;
  ContentFolderMap::Node* self = node.get();
  s.nodes.push_back(std::move(node));
  if (parent) {
    if (element.name == "DIRECTORY") {
      Append(&parent->firstDirectory, self, &ContentFolderMap::Node::nextDirectory);
    } else if (element.name == "FILE") {
      Append(&parent->file, self, &ContentFolderMap::Node::file);
    }
  }
  for (const XmlDocument::Element& child : element.children) Build(child, self);
  return self;
}

// Builds both paths in parallel down the directories; files get no entry. Below a shared prefix
// "/A" with content root "C:/Data", NAME "Clips" and LOCALE "Filme" map "C:/Data/A/Filme" to
// "C:/Data/A/Clips". If two folders share a localised path, the later one replaces the earlier.
void FillReverse(const ContentFolderMap::Node* node, const std::u16string& diskPrefix,
                 const std::u16string& localPrefix) {
  MapState& s = State();
  const std::u16string disk = diskPrefix + u"/" + node->diskName;
  const std::u16string local = localPrefix + u"/" + node->localeName;
  s.reverse[s.contentRoot + local] = s.contentRoot + disk;
  for (const auto* child = node->firstDirectory; child; child = child->nextDirectory) FillReverse(child, disk, local);
}

std::u16string NameAndExtension(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string FolderPart(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

const ContentFolderMap::Node* ContentFolderMap::Root() { return State().root; }

void ContentFolderMap::Clear() {
  MapState& s = State();
  s.reverse.clear();
  s.root = nullptr;
  s.nodes.clear();
  s.contentRoot.clear();
}

HRESULT ContentFolderMap::Load(const WCHAR* manifestPath, const WCHAR* contentRoot) {
  // Clearing first means a failed load leaves no tree or table from the previous manifest.
  Clear();
  MapState& s = State();
  s.contentRoot = Normalised(contentRoot);
  while (s.contentRoot.size() > 1 && s.contentRoot.back() == u'/') s.contentRoot.pop_back();
  if (!manifestPath) return E_INVALIDARG;
  XmlDocument document;
  const HRESULT hr = document.LoadFile(Utf16ToUtf8(manifestPath));
  if (FAILED(hr)) return hr;
  s.root = Build(*document.Root(), nullptr);
  FillReverse(s.root, u"", u"");
  return S_OK;
}

// Walks one directory level per path part, ignoring ASCII case, and returns null as soon as a part
// is unknown. With directory false the result is the head of that folder's file list, which is
// null for a folder without files.
ContentFolderMap::Node* ContentFolderMap::FindNode(const WCHAR* path, bool directory) {
  MapState& s = State();
  if (!s.root) return nullptr;
  std::u16string given = Normalised(path);
  while (given.size() > 1 && given.back() == u'/') given.pop_back();
  // A shortcut (".lnk") stands for the folder it points at.
  const CQBPathCString resolved(given.c_str(), 1);
  if (!resolved.GetLinkPath().IsEmpty())
    given = Utf8ToUtf16(std::filesystem::path(Utf16ToUtf8(Normalised(resolved.GetString()))).lexically_normal().string());
  while (given.size() > 1 && given.back() == u'/') given.pop_back();
  std::u16string rest = WithSlash(given);
  // The closing slash makes the prefix end at a whole folder name: root "C:/Data" must not match
  // "C:/Data2/x".
  const std::u16string root = WithSlash(s.contentRoot);
  Node* node = nullptr;
  if (rest == root) {
    node = s.root;
  } else {
    // Only a leading content root is taken off.
    if (!s.contentRoot.empty() && rest.compare(0, root.size(), root) == 0) rest.erase(0, root.size());
    node = s.root;
    if (rest.empty()) return nullptr;
    size_t start = 0;
    while (start < rest.size()) {
      const size_t slash = rest.find(u'/', start);
      if (slash == std::u16string::npos) return nullptr;
      const std::u16string part = rest.substr(start, slash - start);
      start = slash + 1;
      Node* child = node->firstDirectory;
      while (child && !SameNoCase(child->diskName, part)) child = child->nextDirectory;
      if (!child) return nullptr;
      node = child;
    }
  }
  return directory ? node : node->file;
}

// Expects the head of a file list, as FindNode returns it with directory false. Without a match,
// the requested name is still written to out, alongside E_FAIL.
HRESULT ContentFolderMap::GetLocalizedName(const Node* file, const WCHAR* name, std::u16string* out) {
  const std::u16string wanted = name ? name : u"";
  for (; file; file = file->file) {
    if (SameNoCase(file->diskName, wanted)) {
      *out = file->localeName;
      return 0;
    }
  }
  *out = wanted;
  return E_FAIL;
}

// An unknown folder still returns 0 and leaves name and demo untouched, so the caller should set
// both beforehand. For a file, demo is never written.
HRESULT ContentFolderMap::Localize(const WCHAR* path, std::u16string* name, int32_t* demo, bool isFolder) {
  if (!name) return E_POINTER;
  if (isFolder) {
    if (const Node* node = FindNode(path, true)) {
      *name = node->localeName;
      if (demo) *demo = node->demo;
    }
    return 0;
  }
  const std::u16string full = Normalised(path);
  const Node* first = FindNode(FolderPart(full).c_str(), false);
  return GetLocalizedName(first, NameAndExtension(full).c_str(), name);
}

// Compares the localised name with exact case, unlike GetLocalizedName; without a match the given
// name comes back with E_FAIL.
HRESULT ContentFolderMap::Delocalize(const WCHAR* folder, const WCHAR* localName, std::u16string* diskName) {
  if (!diskName) return E_POINTER;
  const std::u16string wanted = localName ? localName : u"";
  for (const Node* node = FindNode(folder, true); node; node = node->file) {
    if (node->localeName == wanted) {
      *diskName = node->diskName;
      return 0;
    }
  }
  *diskName = wanted;
  return E_FAIL;
}

// The lookup needs the exact case and the content root in front. A path not in the table comes
// back with its separators normalised, and the result is still 0.
HRESULT ContentFolderMap::GetRealPath(const WCHAR* localPath, std::u16string* diskPath) {
  if (!diskPath) return E_POINTER;
  const std::u16string key = Normalised(localPath);
  const auto& reverse = State().reverse;
  const auto found = reverse.find(key);
  *diskPath = found != reverse.end() ? found->second : key;
  return 0;
}

HRESULT ContentFolderMap::CountEntries(const Node* file, int32_t* count, bool containing, const WCHAR* substring) {
  if (!count) return E_POINTER;
  const std::u16string part = Lowered(substring ? substring : u"");
  *count = 0;
  for (; file; file = file->file) {
    // Comparing with containing inverts the test when it is false: for "a.txt" and "b.png", the
    // substring "TXT" counts one entry either way. An empty substring counts the whole list.
    if (part.empty() || (Lowered(file->diskName).find(part) != std::u16string::npos) == containing) ++*count;
  }
  return 0;
}
