// The thumbnail cache's process-wide start and end: what start-up hands the
// cache (three folders, each ending in a separator, the image module manager,
// the background colour of default icons and copies of the two kind tables)
// and the shared thumbnail database it opens. The cache instances
// (studio/authoring/thumbnails) read it from here.
//
// Lifecycle: IconCacheStartup once on the main thread before any instance
// is made, IconCacheShutdown once after the last is gone. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Types.h"
#include "studio/imaging/ImageIOManager.h"

struct IQBDatabase;

namespace shell {

// A thumbnail kind and the name of its picture in the language resources.
struct ThumbnailKindImage {
  int32_t kind;
  const WCHAR* image;
};
// A thumbnail kind and the id of its bitmap resource.
struct ThumbnailKindBitmap {
  int32_t kind;
  UINT bitmap;
};

// The cache's built-in tables, handed to it at start-up.
inline constexpr ThumbnailKindImage kThumbnailKindImages[] = {
    {5, u"IMAGES/BINS_ICON_AUDIOPHILE"},  {6, u"IMAGES/BINS_ICON_CAMERA"},
    {1, u"IMAGES/BINS_ICON_DIRECTORY"},   {4, u"IMAGES/BINS_ICON_IMAGEFILE"},
    {15, u"IMAGES/BINS_ICON_PROJECTFILE"}, {0, u"IMAGES/BINS_ICON_UNKNOWNFILE"},
    {3, u"IMAGES/BINS_ICON_VIDEOFILE"},   {19, u"IMAGES/BINS_ICON_WEBLINK"},
};
inline constexpr ThumbnailKindBitmap kThumbnailKindBitmaps[] = {
    {7, 12621}, {8, 12622}, {9, 12623}, {10, 12624}, {11, 12625},
    {12, 12626}, {13, 12627}, {14, 12628}, {20, 12989}, {21, 12990},
};

// Keeps the image module manager (one reference) and the colour; E_FAIL
// with nothing more when the program or executable folder is null.
// Otherwise keeps the folders, opens "<user data>qbdb.db" (prebuilt copy
// "<executable folder>pcqbdb.db"; a failure is not reported, and without a
// user data folder nothing is opened) and copies both tables. A missing user
// file starts as a copy of the prebuilt one.
HRESULT IconCacheStartup(const WCHAR* programFolder, const WCHAR* executableFolder, const WCHAR* userDataFolder,
                         IQBImageIOManager* imageIO, COLORREF background, const ThumbnailKindImage* images,
                         int32_t imageCount, const ThumbnailKindBitmap* bitmaps, int32_t bitmapCount);
// Frees the tables, releases the manager and the shared database; 0.
HRESULT IconCacheShutdown();

// What the cache holds from its start (probes and tests).
struct ThumbnailCacheStart {
  std::u16string programFolder, executableFolder, userDataFolder;
  IQBImageIOManager* imageIO = nullptr;
  COLORREF background = 0xFFFFFF;
  bool databaseOpen = false;
  IQBDatabase* database = nullptr;  // the shared database's own reference
  std::vector<ThumbnailKindImage> images;
  std::vector<ThumbnailKindBitmap> bitmaps;
};
const ThumbnailCacheStart& GetThumbnailCacheStart();

}  // namespace shell
