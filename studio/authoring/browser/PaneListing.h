// The listing of one browser pane: a folder's subfolders and then the files
// that pass the pane's extension filter, sorted, each with the label the pane
// shows: content folders and files by their localised names, video-standard
// variants ("_TV", "_NTSC", "_PAL") merged or hidden by the content type,
// and the extensions of effects, shows, shortcuts and camera pictures left
// off. Names that are not UTF-8 on disk are left out, so that every listed
// path names the file it shows.
#pragma once

#include <string>
#include <vector>

#include "studio/app/ShellItemInfo.h"

// A pane's view types (the list style's type bits).
constexpr int32_t kPaneViewThumbnails = 0;
constexpr int32_t kPaneViewDetails = 1;
constexpr int32_t kPaneViewList = 3;

struct PaneItem {
  ShellItemInfo info;
  std::u16string text;  // the label
};

// What a listing fills of its records: 3 for thumbnails, 7 for the list,
// 0x87 for details, and 0x60 more for files.
uint32_t PaneFillFlags(int32_t viewType, bool files);

// The label rules for a file's (localised) name: the first of "_TV",
// "_NTSC", "_PAL" it holds is removed (*hadSuffix set), then ".lnk", ".tfx"
// and ".tsh" endings and a ".bmp" ending of a name that begins with
// "Camera" are removed. Extensions compare without regard to case.
std::u16string PaneFileLabel(const std::u16string& name, bool* hadSuffix);

// The items of `folder` in order; an enumeration error gives its code and
// no items. contentType 0 lists no suffixed variants; any other lists them
// in place of a plain file of the same name.
HRESULT ListPaneFolder(const std::u16string& folder, const std::u16string& filter, int32_t viewType,
                       int32_t contentType, std::vector<PaneItem>* items);
