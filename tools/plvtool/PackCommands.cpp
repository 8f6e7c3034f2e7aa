// plvtool pack ...: look into resource packs.
#include <charconv>
#include <cstdio>

#include "platform/resources/PackReader.h"
#include "platform/resources/Resources.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

using plv::resources::ResourcePack;

std::unique_ptr<ResourcePack> OpenPack(const std::string& path, std::string* message) {
  DWORD error = 0;
  return ResourcePack::FromFile(path, &error, message);
}

// Every entry: type, name and size in bytes, in the pack's order.
int PackList(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool pack list PACK");
  std::string message;
  std::unique_ptr<ResourcePack> pack = OpenPack(args[0], &message);
  if (!pack) return Fail(message);
  for (const ResourcePack::Entry& e : pack->Entries())
    std::printf("%s\t%s\t%zu\n", e.type.c_str(), e.name.c_str(), e.data.size());
  return 0;
}

// The text of a string id as UTF-8; exit 1 when the pack does not hold it.
int PackString(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool pack string PACK ID");
  UINT id = 0;
  const std::string& text = args[1];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id > 0xFFFF) return Fail("not a string id: " + text);
  HMODULE module = LoadResourcePackFile(args[0].c_str());
  if (!module) return Fail(GetLastResourcePackMessage());
  const WCHAR* chars = nullptr;
  int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&chars), 0);
  std::string utf8 = length > 0 ? plv::resources::PackUtf16ToUtf8(std::u16string_view(chars, static_cast<size_t>(length))) : "";
  FreeLibrary(module);
  if (length <= 0) return Fail("no string " + text);
  std::printf("%s\n", utf8.c_str());
  return 0;
}

}  // namespace

PLV_COMMAND("pack list", "PACK", PackList);
PLV_COMMAND("pack string", "PACK ID", PackString);

}  // namespace plvtool
