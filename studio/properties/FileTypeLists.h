// The file-type lists of the browsers and file choosers: extensions, each
// followed by ';', separated by a blank. They are constants, ready before
// any registration runs.
#pragma once

#include "platform/win32/Types.h"

#define PLV_FILETYPES_IMAGES u".jpg; .jpeg; .png; .bmp; .psd; .gif; .tga;"
#define PLV_FILETYPES_VIDEO \
  u".mpg; .mpeg; .m1v; .mpe; .avi; .asf; .wm; .wmv; .ivf; .dps; .dva; .mov; .qt; .qtl; .mxf; .m2t;"
#define PLV_FILETYPES_AUDIO u".wav; .mp3; .wma; .aif; .aiff; .aifc; .au; .mpa; .mp2; .snd;"
#define PLV_FILETYPES_SHOWS u".tsh;"
#define PLV_FILETYPES_CHROMA_KEYS u".cks;"
#define PLV_FILETYPES_COLOR_CORRECTIONS u".ccs;"
#define PLV_FILETYPES_PUBLISHING_PROFILES u".qbp;"
#define PLV_FILETYPES_FOLDER_THUMBNAILS u".qbft;"

inline constexpr WCHAR kImageFileTypes[] = PLV_FILETYPES_IMAGES;
inline constexpr WCHAR kVideoFileTypes[] = PLV_FILETYPES_VIDEO;
inline constexpr WCHAR kAudioFileTypes[] = PLV_FILETYPES_AUDIO;
inline constexpr WCHAR kCameraFileTypes[] = u".camera;";
inline constexpr WCHAR kShowFileTypes[] = PLV_FILETYPES_SHOWS;
inline constexpr WCHAR kKeyFileTypes[] = u".tks;";
inline constexpr WCHAR kChromaKeyFileTypes[] = PLV_FILETYPES_CHROMA_KEYS;
inline constexpr WCHAR kColorCorrectionFileTypes[] = PLV_FILETYPES_COLOR_CORRECTIONS;
inline constexpr WCHAR kShwFileTypes[] = u".shw;";
inline constexpr WCHAR kPublishingProfileFileTypes[] = PLV_FILETYPES_PUBLISHING_PROFILES;
inline constexpr WCHAR kFolderThumbnailFileTypes[] = PLV_FILETYPES_FOLDER_THUMBNAILS;
// Images, folder thumbnails, video, shows, chroma keys, colour corrections
// and publishing profiles, then the title and program files.
inline constexpr WCHAR kAllSupportedFileTypes[] = PLV_FILETYPES_IMAGES PLV_FILETYPES_FOLDER_THUMBNAILS
    PLV_FILETYPES_VIDEO PLV_FILETYPES_SHOWS PLV_FILETYPES_CHROMA_KEYS PLV_FILETYPES_COLOR_CORRECTIONS
        PLV_FILETYPES_PUBLISHING_PROFILES u".tfx; .pg; .pgx;";

// The file browser's filters (the two blanks after .pg; and .pgx; are the
// list's own).
inline constexpr WCHAR kBrowserFileTypesA[] =
    u".ppt; .gif; .pg;  .pgx;  .png; .avi; .qbp; .asf; .mpg; .mpeg; .m1v; .mpe; .ivf; .bmp; .jpg; .jpeg; .tga; "
    u".tfx; .mp3; .wav; .wma; .wmv; .wm; .mov; .tsh; .aif; .aiff; .aifc; .au; .mpa; .mp2; .snd; .rm; .rmvb; .htm; "
    u".html; .psd;";
inline constexpr WCHAR kBrowserFileTypesB[] =
    u".avi; .asf; .flv; .wma; .wmv; .rm; .rmvb; .htm; .html; .smi; .qbp; .pg; .bmp; .jpg; .jpeg; .png;";
// The filter of each of the browser's ten places, in row order.
inline constexpr const WCHAR* kBrowserPlaceFilters[10] = {
    kBrowserFileTypesA, kBrowserFileTypesA, kBrowserFileTypesA, kBrowserFileTypesA, kBrowserFileTypesA,
    kBrowserFileTypesA, u"*.*",             kBrowserFileTypesA, u".tsh;",           kBrowserFileTypesB,
};

// True when the list holds the extension ("m2t", ".M2T" or ".m2t;": a
// leading '.' and a trailing ';' are added, letters compare without case).
bool FileTypeListContains(const WCHAR* list, const WCHAR* extension);

#undef PLV_FILETYPES_IMAGES
#undef PLV_FILETYPES_VIDEO
#undef PLV_FILETYPES_AUDIO
#undef PLV_FILETYPES_SHOWS
#undef PLV_FILETYPES_CHROMA_KEYS
#undef PLV_FILETYPES_COLOR_CORRECTIONS
#undef PLV_FILETYPES_PUBLISHING_PROFILES
#undef PLV_FILETYPES_FOLDER_THUMBNAILS
