// packbuild: builds a resource pack from a language's strings files, its
// resource scripts (dialog templates, menus and accelerator tables,
// platform/ui/ResourceScript.h) and a folder tree of resource files
// (<DIR>/<TYPE>/<NAME>), and writes the header that names every id.
//
//   packbuild --out PACK [--strings FILE]... [--scripts FILE]... [--files DIR] [--header FILE]
//
// A file whose name ends in ".utf16" is UTF-8 text stored as UTF-16LE with a
// byte-order mark, under its name without that suffix.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resources/PackFormat.h"
#include "platform/resources/PackWriter.h"
#include "platform/ui/ResourceScript.h"
#include "tools/packbuild/StringsFile.h"

namespace fs = std::filesystem;
using namespace plv::resources;

namespace {

constexpr std::string_view kUtf16Suffix = ".utf16";

int Fail(const std::string& message) {
  std::fprintf(stderr, "packbuild: %s\n", message.c_str());
  return 1;
}

bool ReadFile(const fs::path& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a temporary file in the same folder and a rename; leaves an
// existing file alone when it already holds the bytes.
bool WriteFileIfChanged(const fs::path& path, const std::string& bytes, std::string* message) {
  std::vector<uint8_t> old;
  if (fs::exists(path) && ReadFile(path, &old) && std::string(old.begin(), old.end()) == bytes) return true;
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      *message = "cannot write " + temp.string();
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    *message = "cannot rename " + temp.string() + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool Utf8FileToUtf16(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::u16string wide;
  if (!PackUtf8ToUtf16(text, &wide)) return false;
  out->assign({0xFF, 0xFE});
  for (char16_t c : wide) {
    out->push_back(static_cast<uint8_t>(c & 0xFF));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
  return true;
}

bool CollectFiles(const fs::path& root, std::vector<PackFile>* files, std::string* message) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().front() == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      if (it.depth() > 0) {
        *message = it->path().string() + ": resource folders hold files only (<TYPE>/<NAME>)";
        return false;
      }
      continue;
    }
    if (it.depth() != 1) {
      *message = it->path().string() + ": resource files lie in a <TYPE> folder";
      return false;
    }
    paths.push_back(it->path());
  }
  if (ec) {
    *message = root.string() + ": " + ec.message();
    return false;
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    std::string type = path.parent_path().filename().string();
    std::string name = path.filename().string();
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
      *message = path.string() + ": cannot read";
      return false;
    }
    if (name.size() > kUtf16Suffix.size() && name.ends_with(kUtf16Suffix)) {
      name.resize(name.size() - kUtf16Suffix.size());
      std::vector<uint8_t> converted;
      if (!Utf8FileToUtf16(bytes, &converted)) {
        *message = path.string() + ": not UTF-8 text";
        return false;
      }
      bytes = std::move(converted);
    }
    ResourcePart t, n;
    if (!ParseStoredPart(type, &t) || !ParseStoredPart(name, &n)) {
      *message = path.string() + ": not a resource name (a name, or #<number> 1-65535)";
      return false;
    }
    if (bytes.size() > kMaxEntryBytes) {
      *message = path.string() + ": larger than a pack entry may be";
      return false;
    }
    files->push_back({type + "/" + name, std::move(bytes)});
  }
  return true;
}

// An id name a script gives (dialogs, controls, menus, commands, tables).
struct ScriptId {
  std::string name;
  int value;
  std::string kind;
  std::string where;
};

// Reads the scripts: each resource becomes its own entry in canonical form
// (dialogs under type 5, menus 4, accelerator tables 9).
bool ReadScripts(const std::vector<std::string>& paths, std::vector<PackFile>* files, std::vector<ScriptId>* ids,
                 std::string* message) {
  std::map<std::string, std::string> entries;  // entry name -> where
  for (const std::string& path : paths) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
      *message = path + ": cannot read";
      return false;
    }
    plvui::ResourceScript script;
    std::string error;
    if (!plvui::ParseResourceScript(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                    &script, &error)) {
      *message = path + ": " + error;
      return false;
    }
    auto add = [&](int type, int id, std::string text) {
      std::string entry(1, '#');
      entry += std::to_string(type);
      entry += "/#";
      entry += std::to_string(id);
      if (auto [it, added] = entries.emplace(entry, path); !added) {
        *message = path + ": " + (type == 5 ? "dialog " : type == 4 ? "menu " : "accelerator table ") +
                   std::to_string(id) + " is also in " + it->second;
        return false;
      }
      files->push_back({entry, std::vector<uint8_t>(text.begin(), text.end())});
      return true;
    };
    for (const auto& d : script.dialogs)
      if (!add(5, d.id, plvui::WriteDialogTemplate(d))) return false;
    for (const auto& m : script.menus)
      if (!add(4, m.id, plvui::WriteMenuTemplate(m))) return false;
    for (const auto& a : script.accelerators)
      if (!add(9, a.id, plvui::WriteAcceleratorTemplate(a))) return false;
    for (const auto& n : script.names) ids->push_back({n.name, n.value, n.kind, path + ":" + std::to_string(n.line)});
  }
  return true;
}

std::string HeaderText(const std::vector<packbuild::StringEntry>& strings, const std::vector<ScriptId>& ids) {
  std::vector<const packbuild::StringEntry*> sorted;
  for (const auto& s : strings) sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::ostringstream out;
  out << "// String ids of the language resource pack, generated by packbuild from\n"
         "// resources/<locale>/*.strings. Do not edit.\n"
         "#pragma once\n\n"
         "#include \"platform/win32/Types.h\"\n\n";
  for (auto* s : sorted) out << "constexpr UINT " << s->name << " = " << s->id << ";\n";
  out << "\nstruct ResourceStringId {\n  const char* name;\n  UINT id;\n};\n\n"
         "inline constexpr ResourceStringId kResourceStringIds[] = {\n";
  for (auto* s : sorted) out << "    {\"" << s->name << "\", " << s->id << "},\n";
  if (sorted.empty()) out << "    {\"\", 0},\n";
  out << "};\n";
  // Ids of the dialogs, controls, menus, commands and accelerator tables.
  std::map<std::string, const ScriptId*> named;
  for (const ScriptId& id : ids) named.emplace(id.name, &id);
  std::set<std::string> stringNames;
  for (const auto& s : strings) stringNames.insert(s.name);
  out << "\n// Dialogs, controls, menus, commands and accelerator tables of the scripts\n"
         "// (resources/<locale>/*.dlg).\n";
  for (const auto& [name, id] : named)
    if (!stringNames.count(name)) out << "constexpr int " << name << " = " << id->value << ";\n";
  out << "\nstruct ResourceScriptId {\n  const char* name;\n  int id;\n  const char* kind;\n};\n\n"
         "inline constexpr ResourceScriptId kResourceScriptIds[] = {\n";
  for (const auto& [name, id] : named) out << "    {\"" << name << "\", " << id->value << ", \"" << id->kind << "\"},\n";
  if (named.empty()) out << "    {\"\", 0, \"\"},\n";
  out << "};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string outPath, headerPath, filesDir;
  std::vector<std::string> stringsFiles, scriptFiles;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc)
      return Fail("usage: packbuild --out PACK [--strings FILE]... [--scripts FILE]... [--files DIR] [--header FILE]");
    std::string value = argv[++i];
    if (arg == "--out") outPath = value;
    else if (arg == "--strings") stringsFiles.push_back(value);
    else if (arg == "--scripts") scriptFiles.push_back(value);
    else if (arg == "--files") filesDir = value;
    else if (arg == "--header") headerPath = value;
    else return Fail("unknown option " + arg);
  }
  if (outPath.empty()) return Fail("--out is required");

  std::string message;
  std::vector<packbuild::StringEntry> strings;
  for (const std::string& path : stringsFiles)
    if (!packbuild::ReadStringsFile(path, &strings, &message)) return Fail(message);
  std::map<std::string, const packbuild::StringEntry*> byName;
  std::map<UINT, const packbuild::StringEntry*> byId;
  std::map<UINT, std::u16string> texts;
  for (const auto& s : strings) {
    if (auto [it, added] = byName.emplace(s.name, &s); !added)
      return Fail(s.where + ": " + s.name + " is already defined at " + it->second->where);
    if (auto [it, added] = byId.emplace(s.id, &s); !added)
      return Fail(s.where + ": id " + std::to_string(s.id) + " is already " + it->second->name + " (" +
                  it->second->where + ")");
    texts[s.id] = s.text;
  }

  std::vector<PackFile> files = StringTableFiles(texts);
  std::vector<ScriptId> scriptIds;
  if (!ReadScripts(scriptFiles, &files, &scriptIds, &message)) return Fail(message);
  // One name, one number, across the strings and every script.
  std::map<std::string, std::pair<int, std::string>> allNames;
  for (const auto& s : strings) allNames[s.name] = {static_cast<int>(s.id), s.where};
  for (const ScriptId& id : scriptIds) {
    auto [it, added] = allNames.emplace(id.name, std::make_pair(id.value, id.where));
    if (!added && it->second.first != id.value)
      return Fail(id.where + ": " + id.name + " is " + std::to_string(id.value) + " here but " +
                  std::to_string(it->second.first) + " at " + it->second.second);
  }
  if (!filesDir.empty() && !CollectFiles(filesDir, &files, &message)) return Fail(message);
  std::set<std::u16string> keys;
  for (const PackFile& f : files) {
    std::string_view type, name;
    ResourcePart t, n;
    SplitEntryName(f.entryName, &type, &name);
    ParseStoredPart(type, &t);
    ParseStoredPart(name, &n);
    if (!keys.insert(t.canonical + u"/" + n.canonical).second)
      return Fail(f.entryName + " is there twice (names compare without regard to case)");
  }

  std::vector<uint8_t> bytes;
  if (!WritePackBytes(files, &bytes, &message)) return Fail(message);
  if (!WriteFileIfChanged(outPath, std::string(bytes.begin(), bytes.end()), &message)) return Fail(message);
  if (!headerPath.empty() && !WriteFileIfChanged(headerPath, HeaderText(strings, scriptIds), &message))
    return Fail(message);
  return 0;
}
