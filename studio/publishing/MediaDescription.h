// What is written beside every rendered publication besides the movie: the
// media description (the VDF store's standard record saved as
// "<target>.xml", with one Media RSS item for the movie) and the three
// thumbnails with the play symbol over them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Types.h"

struct IQBPropertySet;
struct IQBVDFStandard;
struct ImageBuffer;

// The feed item of the settings' "RSSGen" group (made with its defaults when
// absent, removed afterwards); its texts and attributes are XML-escaped.
HRESULT BuildFeedItem(IQBPropertySet* settings, const std::u16string& target, std::u16string* item);
// The MIME type of a published file by its extension (any case).
std::u16string VideoMimeFor(const std::u16string& extension);
// Fills the record from the settings, the published file and the caption
// text (`captions` is used when the settings no longer hold the timing).
void FillMediaDescription(IQBVDFStandard* record, IQBPropertySet* settings, const std::u16string& target,
                          const std::u16string& captions);
// Gets the store and its record, fills it and saves the store to target +
// ".xml" (XML form). The record is handed out when `record` is given.
HRESULT WriteMediaDescription(IQBPropertySet* settings, const std::u16string& target, const std::u16string& captions,
                              IQBVDFStandard** record);
// The published file's address ("file://" and the percent-encoded path).
std::u16string FileAddress(const std::u16string& path);
// "%02d/%02d/%d  %02d:%02d" of the file's birth time (its modification time
// where the file system keeps none) in local time; false when it is missing.
bool FileCreationText(const std::u16string& path, std::u16string* text, uint64_t* size);

// The thumbnail of the store's record as A8R8G8B8 (rows aligned to 4) and the
// play overlay "IMAGES/THUMBPLAYOVERLAY" of the language pack. `copy` gets the
// record's picture as stored.
void LoadThumbnailImages(ImageBuffer* thumbnail, ImageBuffer* overlay, ImageBuffer* copy);
// Writes one size: both pictures scaled to width x height, the overlay blended
// over the thumbnail by its alpha, JPEG at the default quality. A failed
// write deletes the file.
HRESULT WriteThumbnail(const ImageBuffer& thumbnail, const ImageBuffer& overlay, const std::u16string& path,
                       uint32_t width, uint32_t height);
// The three sizes' suffixes and sizes in the order they are written.
struct ThumbnailSize {
  const char16_t* suffix;
  uint32_t width, height;
};
inline constexpr ThumbnailSize kThumbnailSizes[3] = {
    {u"_320x240", 320, 240}, {u"_240x180", 240, 180}, {u"_160x120", 160, 120}};
// "<folder><name without extension><suffix>.jpg" of the target.
std::u16string ThumbnailPath(const std::u16string& target, const char16_t* suffix);
