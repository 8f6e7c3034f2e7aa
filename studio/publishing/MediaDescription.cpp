/*
 * Describes a rendered movie in a record saved as XML beside it, and makes the JPEG thumbnails
 * that go with it. WriteMediaDescription gets a store and its record, lets FillMediaDescription
 * copy the settings and file data into it, including the feed item from BuildFeedItem, and then
 * saves the store. The movie must already be on disk, as its time and size are read from there.
 * For the pictures, LoadThumbnailImages supplies thumbnail and overlay, and WriteThumbnail scales,
 * blends and encodes them to a path such as ThumbnailPath builds.
 */
#include "studio/publishing/MediaDescription.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageIO.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/VDF.h"

namespace {

// Widens byte by byte without decoding, so it is right only for ASCII; the callers pass digits,
// fixed texts and percent-encoded addresses.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Escapes in one pass over the input, so its own ampersands are not escaped again. Text that is
// already escaped does get a second layer: "&lt;" becomes "&amp;lt;".
std::u16string Xml(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The name's stem and its extension with the dot.
void SplitName(const std::u16string& name, std::u16string* stem, std::u16string* extension) {
  // Only the last dot counts: "a.b.wmv" gives "a.b" and ".wmv". Pass a bare name, since a dot in a
  // folder would count too.
  const size_t dot = name.find_last_of(u'.');
  *stem = dot == std::u16string::npos ? name : name.substr(0, dot);
  *extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// True says only that the read succeeded; the text may still be empty, which is why BuildFeedItem
// tests the title for that as well.
bool HasText(IQBPropertySet* set, const char* name, std::u16string* value) {
  return SUCCEEDED(pgetf(set, (std::string(name) + "%S").c_str(), value));
}

// pgetf writes through a pointer, so the variable must be as wide as the format says: 8-byte types
// need a 64-bit format such as %L, smaller ones %i. A failed read gives 0. Narrow types keep the
// low bits only, so 70000 read as uint16_t becomes 4464.
template <typename T>
T Number(IQBPropertySet* set, const char* format) {
  if constexpr (sizeof(T) == 8) {
    int64_t value = 0;
    if (FAILED(pgetf(set, format, &value))) value = 0;
    return static_cast<T>(value);
  } else {
    int32_t value = 0;
    if (FAILED(pgetf(set, format, &value))) value = 0;
    return static_cast<T>(value);
  }
}

// Uses the record the store has, or creates one and asks again. The caller must release the
// result; on null, hr holds the failure, with E_FAIL standing in for a success that brought no
// record.
IQBVDFStandard* StandardRecord(IQBVDF* store, HRESULT* hr) {
  IQBVDFStandard* record = nullptr;
  *hr = store->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&record));
  if (FAILED(*hr) || !record) {
    *hr = store->CreateStandard();
    if (SUCCEEDED(*hr)) *hr = store->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&record));
  }
  if (SUCCEEDED(*hr) && !record) *hr = E_FAIL;
  return SUCCEEDED(*hr) ? record : nullptr;
}

// Exactly width x height: 2:1 box reductions while the picture is at least
// twice the size, then the area reduction (or enlargement) of the rest.
HRESULT ScaleTo(ImageBuffer* picture, uint32_t width, uint32_t height) {
  // The proportions are not kept. 1280x960 to 320x240 is halved twice and is then exact; 1000x600
  // is halved once to 500x300, where the width is below 640, and the resize does the rest. Both
  // target sizes must be above 0, or the halving test could stay true for ever.
  if (picture->width == width && picture->height == height) return 0;
  while (picture->width >= 2 * width && picture->height >= 2 * height) ImageBuffer_HalveBoth(picture);
  if (picture->width == width && picture->height == height) return 0;
  return ImageBuffer_Resize(picture, width, height);
}

// The caller releases the manager it gets.
IQBImageIOManager* Manager() {
  IQBImageIOManager* manager = nullptr;
  return SUCCEEDED(CQBImageIOManager::GetShared(&manager)) ? manager : nullptr;
}

}  // namespace

std::u16string VideoMimeFor(const std::u16string& extension) {
  // Expects the extension with its dot, as SplitName returns it. A name without one ends at the
  // last return too.
  const std::u16string e = LowerAscii(extension);
  if (e == u".wmv") return u"video/x-ms-wmv";
  if (e == u".flv") return u"video/x-flv";
  if (e == u".avi") return u"video/x-msvideo";
  return u"video/vnd.rn-realvideo";  // .rm, .rmvb and anything else
}

// The item is emptied first, so a failure leaves no old text in it. The group serves as scratch
// space: defaults go in, the settings' values replace most of them, and the XML is then read back
// from it.
HRESULT BuildFeedItem(IQBPropertySet* settings, const std::u16string& target, std::u16string* item) {
  item->clear();
  IQBPropertySet* group = nullptr;
  if (FAILED(pgetf(settings, "RSSGen%p", &group)) || !group) {
    if (FAILED(CreatePropertySet(&group)) || !group) return E_OUTOFMEMORY;
    psetf(settings, "RSSGen%p", group);
  }
  // Defaults for what the group lacks.
  static const std::pair<const char*, const char16_t*> kTexts[] = {
      {"Title", u"Our Vacation"},          {"Description", u"This is our vacation video"},
      {"Link", u"vacation.html"},          {"VideoName", u"vacation.wmv"},
      {"VideoMime", u"video/x-ms-wmv"},    {"Category", u"documentary"},
      {"Keywords", u"This is a test"},     {"Thumbnail", u"vacation.jpg"}};
  // Values already in the group are kept here. Further down, all of these texts except Category
  // and Keywords are overwritten, so only those two defaults can reach the item.
  for (const auto& [name, value] : kTexts) {
    std::u16string present;
    if (!HasText(group, name, &present)) psetf(group, (std::string(name) + "%S").c_str(), value);
  }
  auto defaultInt = [&](const char* name, int32_t value) {
    int32_t present = 0;
    if (FAILED(pgetf(group, (std::string(name) + "%i").c_str(), &present)))
      psetf(group, (std::string(name) + "%i").c_str(), value);
  };
  uint64_t videoSize = 0;
  if (FAILED(pgetf(group, "VideoSize%uL", &videoSize))) psetf(group, "VideoSize%uL", uint64_t{12216320});
  defaultInt("VideoHeight", 240);
  defaultInt("VideoWidth", 320);
  defaultInt("ThumbHeight", 160);
  defaultInt("ThumbWidth", 120);

  // The fields set before each item.
  std::u16string title, description, show;
  // An empty title counts as missing here, and the show name, cut to 259 UTF-16 units, takes its
  // place.
  if (!HasText(settings, "Title", &title) || title.empty()) {
    HasText(settings, "ShowName", &show);
    title = show.substr(0, 259);
  }
  HasText(settings, "ClipDescription", &description);
  std::u16string stem, extension;
  SplitName(NameOf(target), &stem, &extension);
  // The temporary strings live until the call returns, so their c_str pointers stay valid for it.
  // For "/v/trip.wmv" the names become "trip.htm", "trip.wmv" and "trip.jpg".
  psetf(group, "Title%S Description%S Link%S VideoName%S VideoMime%S Thumbnail%S", title.c_str(), description.c_str(),
        (stem + u".htm").c_str(), (stem + extension).c_str(), VideoMimeFor(extension).c_str(),
        (stem + u".jpg").c_str());
  psetf(group, "VideoHeight%i VideoWidth%i ThumbHeight%i ThumbWidth%i", Number<int32_t>(settings, "HEIGHT%i"),
        Number<int32_t>(settings, "WIDTH%i"), 120, 160);

  // The item.
  auto text = [&](const char* name) {
    // Escaping happens on the way out, so the group holds the plain text. A missing value gives an
    // empty string.
    std::u16string value;
    HasText(group, name, &value);
    return Xml(value);
  };
  auto integer = [&](const char* name) { return Ascii(std::to_string(Number<int32_t>(group, name))); };
  // Read again because the first read fails when the default had to be put in.
  pgetf(group, "VideoSize%uL", &videoSize);
  std::u16string& out = *item;
  out += u"<item>\r\n";
  out += u"   <title>" + text("Title") + u"</title>\r\n";
  out += u"   <description>" + text("Description") + u"</description>\r\n";
  out += u"   <link>" + text("Link") + u"</link>\r\n";
  out += u"   <media:content url=\"" + text("VideoName") + u"\" fileSize=\"" + Ascii(std::to_string(videoSize)) +
         u"\" type=\"" + text("VideoMime") + u"\" playerHeight=\"" + integer("VideoHeight%i") +
         u"\" playerWidth=\"" + integer("VideoWidth%i") + u"\"></media:content>\r\n";
  out += u"   <media:category>" + text("Category") + u"</media:category>\r\n";
  out += u"   <media:text>" + text("Keywords") + u"</media:text>\r\n";
  out += u"   <media:thumbnail height=\"" + integer("ThumbHeight%i") + u"\" width=\"" + integer("ThumbWidth%i") +
         u"\">" + text("Thumbnail") + u"</media:thumbnail>\r\n";
  out += u"</item>\r\n";
  // Gives up the local reference, then drops the property from the settings, so the next item
  // starts with a new group.
  group->Release();
  settings->RemoveProp(AtomFromName("RSSGen"), 0, QBPS_DEFAULT_INDEX, true);
  return 0;
}

std::u16string FileAddress(const std::u16string& path) {
  const std::string utf8 = Utf16ToUtf8(path);
  std::string out = "file://";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return Ascii(out);
}

bool FileCreationText(const std::u16string& path, std::u16string* text, uint64_t* size) {
  struct statx info {};
  if (statx(AT_FDCWD, Utf16ToUtf8(path).c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &info) != 0) return false;
  if (!S_ISREG(info.stx_mode)) return false;
  // The mask tells whether the file system really supplied a birth time; without that bit the
  // field means nothing.
  const time_t when = (info.stx_mask & STATX_BTIME) ? static_cast<time_t>(info.stx_btime.tv_sec)
                                                     : static_cast<time_t>(info.stx_mtime.tv_sec);
  struct tm local {};
  localtime_r(&when, &local);
  char buffer[64];
  // Month first. tm_mon counts from 0 and tm_year from 1900, hence the additions.
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%d  %02d:%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  *text = Ascii(buffer);
  *size = info.stx_size;
  return true;
}

void FillMediaDescription(IQBVDFStandard* record, IQBPropertySet* settings, const std::u16string& target,
                          const std::u16string& captions) {
  std::u16string value;
  // A text missing from the settings leaves its record field untouched instead of blanking it.
  auto setText = [&](HRESULT (IQBVDFStandard::*setter)(const std::u16string*), const char* name) {
    if (HasText(settings, name, &value)) (record->*setter)(&value);
  };
  value = u"Plovora";
  record->SetApplication(&value);
  value = FileAddress(target);
  record->SetURL(&value);
  // Unlike in BuildFeedItem, a title that is present but empty is kept here.
  if (!HasText(settings, "Title", &value)) {
    HasText(settings, "ShowName", &value);
    value = value.substr(0, 259);
  }
  record->SetTitle(&value);
  setText(&IQBVDFStandard::SetAuthor, "Author");
  setText(&IQBVDFStandard::SetCopyright, "Copyright");
  setText(&IQBVDFStandard::SetDescription, "ClipDescription");
  setText(&IQBVDFStandard::SetWEBURL, "WebURL");
  uint64_t size = 0;
  // When the target is missing or not a regular file, neither time nor size is set.
  if (FileCreationText(target, &value, &size)) {
    record->SetCreationTime(&value);
    record->SetSize(&size);
  }
  // Unlike the texts, these numbers are set even when the settings lack them, and are then 0. The
  // duration is the FrameCount value as read, with no conversion by the frame rate.
  const uint64_t duration = Number<uint64_t>(settings, "FrameCount%L");
  const uint16_t frameRate = Number<uint16_t>(settings, "FrameRate%i");
  const uint32_t videoRate = Number<uint32_t>(settings, "BitRate%i");
  const uint32_t audioRate = Number<uint32_t>(settings, "AudBitRate%i");
  const uint16_t width = Number<uint16_t>(settings, "Width%i");
  const uint16_t height = Number<uint16_t>(settings, "Height%i");
  record->SetDuration(&duration);
  record->SetVideoFrameRate(&frameRate);
  record->SetVideoBitrate(&videoRate);
  record->SetAudioBitrate(&audioRate);
  record->SetWidth(&width);
  record->SetHeight(&height);
  setText(&IQBVDFStandard::SetVideoCodec, "VidCodecDisplayName");
  setText(&IQBVDFStandard::SetAudioCodec, "AudCodecDisplayName");
  // The format text stays empty for other indexes, and the record's video format is then not set.
  // WMVersion 1 gives "Windows Media 9", and a missing version counts as 0 and gives 8.
  int32_t what = -1;
  if (SUCCEEDED(pgetf(settings, "WhatIndex%i", &what))) {
    char format[64] = {};
    if (what == 0) {
      std::snprintf(format, sizeof format, "Windows Media %d", Number<int32_t>(settings, "WMVersion%i") + 8);
    } else if (what == 1) {
      std::snprintf(format, sizeof format, "Real Video");
    } else if (what == 2) {
      const int32_t dv = Number<int32_t>(settings, "DVType%i");
      if (dv != 0) std::snprintf(format, sizeof format, "AVI DV Type %d", dv);
      else std::snprintf(format, sizeof format, "AVI");
    } else if (what == 3) {
      std::snprintf(format, sizeof format, "Glintra Video");
    }
    if (format[0]) {
      value = Ascii(format);
      record->SetVideoFormat(&value);
    }
  }
  std::u16string item;
  // The result can be ignored because a failure leaves the item empty. The call also removes the
  // RSSGen group from the settings.
  BuildFeedItem(settings, target, &item);
  record->SetRSSFeedInfo(&item);
  record->SetClosedCaption(&captions);
}

HRESULT WriteMediaDescription(IQBPropertySet* settings, const std::u16string& target, const std::u16string& captions,
                              IQBVDFStandard** out) {
  IQBVDF* store = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&store));
  if (FAILED(hr) || !store) return FAILED(hr) ? hr : E_FAIL;
  IQBVDFStandard* record = StandardRecord(store, &hr);
  if (record) {
    FillMediaDescription(record, settings, target, captions);
    // Appended to the whole name, so "trip.wmv" gets "trip.wmv.xml".
    const std::u16string path = target + u".xml";
    hr = store->Save(path.c_str());
    // The record is handed out even when Save failed, so the caller must release it whatever the
    // result. Without a record, out is not written.
    if (out) *out = record;
    else record->Release();
  }
  store->Release();
  return hr;
}

// ---- Thumbnails ----

void LoadThumbnailImages(ImageBuffer* thumbnail, ImageBuffer* overlay, ImageBuffer* copy) {
  IQBVDF* store = nullptr;
  if (SUCCEEDED(QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&store))) && store) {
    HRESULT hr = 0;
    if (IQBVDFStandard* record = StandardRecord(store, &hr)) {
      ImageBuffer picture;
      if (SUCCEEDED(record->GetThumbnail(&picture)) && picture.plane[0]) {
        // Taken before the conversion, so the copy keeps the stored pixel format.
        if (copy) copy->CopyFrom(picture);
        ImageBuffer converted;
        converted.format = PixelFormat::A8R8G8B8;
        converted.bytesPerPixel = 4;
        // The thumbnail falls back to the picture as stored when the conversion fails, so its
        // format is not certain to be A8R8G8B8.
        if (SUCCEEDED(converted.AssignConverted(picture)) && converted.format == PixelFormat::A8R8G8B8)
          thumbnail->CopyFrom(converted);
        else
          thumbnail->CopyFrom(picture);
      }
      record->Release();
    }
    store->Release();
  }
  // The overlay does not depend on the thumbnail: it is loaded even when the store gave no
  // picture. LockResource returns a pointer into the module's own data, so nothing is freed here.
  HMODULE pack = GetResourcePackModule();
  HRSRC found = pack ? FindResourceW(pack, u"THUMBPLAYOVERLAY", u"IMAGES") : nullptr;
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  const DWORD size = found ? SizeofResource(pack, found) : 0;
  IQBImageIOManager* manager = Manager();
  if (bytes && size && manager) {
    if (IStream* stream = SHCreateMemStream(static_cast<const uint8_t*>(bytes), static_cast<UINT>(size))) {
      manager->ReadImage(stream, overlay, nullptr, nullptr);
      stream->Release();
    }
  }
  if (manager) manager->Release();
}

HRESULT WriteThumbnail(const ImageBuffer& thumbnail, const ImageBuffer& overlay, const std::u16string& path,
                       uint32_t width, uint32_t height) {
  ImageBuffer picture, symbol;
  HRESULT hr = 0;
  if (thumbnail.plane[0]) {
    // Scales a copy, so the caller can use the same thumbnail for every size.
    if (FAILED(hr = picture.CopyFrom(thumbnail))) return hr;
    if (FAILED(hr = ScaleTo(&picture, width, height))) return hr;
  }
  // The symbol needs an alpha channel for the blend, and the thumbnail's size so that it covers it
  // fully. If either step fails, the thumbnail is written without the symbol.
  if (overlay.plane[0] && picture.plane[0]) {
    symbol.format = PixelFormat::A8R8G8B8;
    symbol.bytesPerPixel = 4;
    if (SUCCEEDED(symbol.AssignConverted(overlay)) && symbol.format == PixelFormat::A8R8G8B8 &&
        SUCCEEDED(ScaleTo(&symbol, width, height)))
      ImageBuffer_AlphaBlend(&picture, &symbol, 0, 0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
  }
  const std::string file = Utf16ToUtf8(path);
  // Opened before encoding, so a bad folder is reported as such. From here on an earlier file at
  // this path is lost: it is truncated, and removed if a later step fails.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  std::vector<uint8_t> bytes;
  hr = picture.plane[0] ? 0 : E_FAIL;
  IQBImageIOManager* manager = SUCCEEDED(hr) ? Manager() : nullptr;
  if (SUCCEEDED(hr) && !manager) hr = E_FAIL;
  IStream* memory = nullptr;
  // TRUE ties the memory block to the stream, so the bytes must be copied out before the stream is
  // released.
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, &memory);
  if (SUCCEEDED(hr)) hr = manager->WriteImageByClsid(memory, &picture, nullptr, &CLSID_QBImageIO_JPEG);
  if (SUCCEEDED(hr)) {
    ULARGE_INTEGER end = {};
    LARGE_INTEGER zero = {};
    HGLOBAL block = nullptr;
    // Moving by 0 from the current position only reports it, which is the JPEG's length as long as
    // the encoder stops at its end. The block itself may be larger than the data.
    memory->Seek(zero, STREAM_SEEK_CUR, &end);
    if (SUCCEEDED(GetHGlobalFromStream(memory, &block)) && block) {
      const uint8_t* data = static_cast<const uint8_t*>(GlobalLock(block));
      if (data) bytes.assign(data, data + end.QuadPart);
      GlobalUnlock(block);
    }
    if (bytes.empty()) hr = E_FAIL;
  }
  if (memory) memory->Release();
  if (manager) manager->Release();
  if (SUCCEEDED(hr)) {
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the stream is tested afterwards to catch late errors such as
    // a full disk.
    stream.close();
    if (!stream) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  if (FAILED(hr)) {
    stream.close();
    std::remove(file.c_str());
  }
  return hr;
}

std::u16string ThumbnailPath(const std::u16string& target, const char16_t* suffix) {
  // The folder is split off first, so a dot in it is not taken for an extension. "/v.1/trip.wmv"
  // with "_320x240" gives "/v.1/trip_320x240.jpg".
  const size_t slash = target.find_last_of(u"/\\");
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : target.substr(0, slash + 1);
  std::u16string stem, extension;
  SplitName(NameOf(target), &stem, &extension);
  return folder + stem + suffix + u".jpg";
}
