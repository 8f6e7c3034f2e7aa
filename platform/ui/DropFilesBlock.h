// The CF_HDROP block (a DROPFILES header followed by a list of names, each
// ended by a zero, the list ended by one more) and the desktop's form of a
// file list, "text/uri-list". Both come from outside the process and are
// checked before use: a block's list must start inside it after the header
// and end inside it; a URI list yields only file: URIs of this host whose
// escapes are whole and whose names are UTF-8 without zero bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/UserTypes.h"

#pragma pack(push, 1)
struct DROPFILES {
  DWORD pFiles;  // offset of the name list from the start of the block
  POINT pt;
  BOOL fNC;
  BOOL fWide;  // names are UTF-16 (else UTF-8)
};
#pragma pack(pop)
static_assert(sizeof(DROPFILES) == 20);

namespace plvui {

// The whole block for these names (header at 0, point 0,0, wide or UTF-8 list).
std::string MakeDropFilesBlock(const std::vector<std::u16string>& paths, bool wide);
// The names of a block; false (and no names) when the header or list does
// not fit in it.
bool ReadDropFilesBlock(const void* block, size_t size, std::vector<std::u16string>* paths);

// "file:///..." lines ended by CR LF.
std::string MakeUriList(const std::vector<std::u16string>& paths);
// The local paths a URI list names, in order; comment lines and URIs that
// are not local files or are badly escaped are left out.
std::vector<std::u16string> ReadUriList(const std::string& text);

}  // namespace plvui
