/*
 * Builds the path of the hand-over file and pulls the show to open out of its bytes. ReadHandOver
 * loads the file into a fixed buffer and passes the count to ParseHandOver, which decodes, splits
 * and checks the text. An unreadable file, an empty text and a second argument that is no show end
 * alike in nullopt.
 */
#include "studio/shell/HandOver.h"

#include <fstream>
#include <vector>

#include "platform/ui/ShellApi.h"
#include "platform/win32/WideChar.h"

namespace shell {
namespace {

bool IsShowPath(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.find_last_of(u'.');
  // A dot before the last slash belongs to a folder: "a.tsh/notes" has no extension.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return false;
  std::u16string ext = path.substr(dot);
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return ext == u".tsh";
}

}  // namespace

std::u16string HandOverPath(const std::u16string& localDataFolder, const std::u16string& programFile) {
  std::u16string name = programFile;
  const size_t slash = name.find_last_of(u"/\\");
  if (slash != std::u16string::npos) name = name.substr(slash + 1);
  // "player.exe" becomes "player"; a name without a dot stays whole.
  if (name.find(u'.') != std::u16string::npos && name.size() >= 4) name.resize(name.size() - 4);
  std::u16string folder = localDataFolder;
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder + u"Tamrin/Launcher/" + name + u"/sharedParms.txt";
}

std::optional<std::u16string> ParseHandOver(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return std::nullopt;
  if (size > kHandOverMaxBytes) size = kHandOverMaxBytes;
  // Ends at the converted length: a multi-byte character gives fewer
  // characters than bytes, and nothing past them is read.
  const std::u16string text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), size));
  // With no zero character, find gives npos and substr keeps the whole text.
  const std::u16string line = text.substr(0, text.find(u'\0'));
  if (line.empty()) return std::nullopt;
  const std::vector<std::u16string> args = plvui::SplitCommandLine(line);
  if (args.size() < 2 || !IsShowPath(args[1])) return std::nullopt;
  return args[1];
}

std::optional<std::u16string> ReadHandOver(const std::u16string& path) {
  std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(kHandOverMaxBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the stream's fail state, so the count decides, not the
  // stream.
  const size_t got = static_cast<size_t>(in.gcount());
  return ParseHandOver(bytes.data(), got);
}

}  // namespace shell
