/*
 * Presents a folder of numbered picture files as one movie, read and written frame by frame.
 * Attach finds the folder, loads its header and icon and opens the frame lists; Read, ReadInfo and
 * Write return an error before that. A frame is one file of m_main or, when matte folders form a
 * usable set, a picture whose alpha is worked out from its copies on black and on white. m_manager
 * decodes and encodes the files themselves. m_frames and the header's "frames" value are both
 * updated when Write appends.
 */
#include "studio/imaging/FolderModule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/MyStream.h"
#include "studio/imaging/FramePosition.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"

using namespace PixelFormat;

namespace {

const char* const kFolderExtensions[] = {"", "dir", "folder", nullptr};

// A text property (STRING or WCSTRING, read with a 1022-byte limit) as wide
// text: S_FALSE when absent, 0xC6670009 for another type.
HRESULT GetTextProp(IQBPropertySet* set, const char* name, std::u16string* out) {
  // Zeroed and two bytes longer than the read limit, so text that fills the limit is still
  // followed by a zero character.
  uint8_t buffer[1024] = {};
  int32_t type = 0;
  uint32_t length = 1022;
  HRESULT hr = set->GetProp(&type, 0, AtomFromName(name), buffer, &length);
  if (IsMissingProp(hr)) return S_FALSE;
  if (FAILED(hr)) return hr;
  length = std::min<uint32_t>(length, 1022);
  if (type == QBATOM_STRING) {
    *out = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), length)));
  } else if (type == QBATOM_WCSTRING) {
    // The length is in bytes, hence the halving; the text then ends at its first zero character,
    // if it has one.
    std::u16string text(reinterpret_cast<const WCHAR*>(buffer), length / 2);
    *out = text.substr(0, text.find(u'\0'));
  } else {
    return QBPS_E_SIGNATURE;
  }
  return S_OK;
}

// A property that is present but holds no value counts as missing too.
bool IsMissing(HRESULT hr) { return IsMissingProp(hr) || hr == QBPS_E_NO_VALUE; }

// A fresh top-down picture of the size and format with its own pixels.
HRESULT NewPicture(ImageBuffer* b, uint32_t width, uint32_t height, uint32_t format) {
  b->FreePixels();
  b->Init();
  b->width = width;
  b->height = height;
  b->format = format;
  b->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format));
  b->SetStrideAlignment(4);
  return b->AllocatePixels();
}

}  // namespace

CQBImageIO_Folder::CQBImageIO_Folder() : CQBImageIOBase("movie/directory", kFolderExtensions) {}

CQBImageIO_Folder::~CQBImageIO_Folder() { ReleaseAll(); }

// Returns the object to the unattached state. The pointers are cleared after their release because
// this runs both after a failed Attach and in the destructor.
void CQBImageIO_Folder::ReleaseAll() {
  m_main.reset();
  m_black.reset();
  m_white.reset();
  m_colour.reset();
  if (m_header) m_header->Release();
  m_header = nullptr;
  if (m_manager) m_manager->Release();
  m_manager = nullptr;
}

HRESULT CQBImageIO_Folder::Probe(const uint8_t* bytes, uint32_t count) {
  static const char16_t kStart[] = u"FOLDER: ";
  // The eight characters of the signature take 16 bytes in UTF-16. The count must be greater, so a
  // signature with nothing after it is not accepted.
  return bytes && count > 16 && std::memcmp(bytes, kStart, 16) == 0 ? S_OK : QBIMG_W_NOTFORMAT;
}

HRESULT CQBImageIO_Folder::CanWrite(uint32_t format) { return format == A8R8G8B8 ? S_OK : S_FALSE; }

HRESULT CQBImageIO_Folder::Attach(IStream* stream, IQBPropertySet* set) {
  if (!stream && !set) return QBIMG_E_INVALID;
  // m_main doubles as the "attached" flag, which is why a failed AttachFolder must be followed by
  // ReleaseAll: otherwise the next Attach would be refused.
  if (m_main) return QBIMG_E_ATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    HRESULT hr = AttachFolder(stream, set);
    if (FAILED(hr)) ReleaseAll();
    return hr;
  });
}

// An absent text property gives S_FALSE and leaves the member as it was; any failure ends the
// attach. The extension gets its dot here if it lacks one, so "png" becomes ".png".
HRESULT CQBImageIO_Folder::ReadOutputSettings(IQBPropertySet* set) {
  std::u16string text;
  HRESULT hr = GetTextProp(set, "OUTPUT_MIME", &text);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) m_outputMime = Utf16ToUtf8(text.substr(0, 63));
  if (FAILED(hr = GetTextProp(set, "OUTPUT_PREFIX", &text))) return hr;
  if (hr == S_OK) m_outputPrefix = text.substr(0, 255);
  if (FAILED(hr = GetTextProp(set, "OUTPUT_EXTENSION", &text))) return hr;
  if (hr == S_OK) m_outputExtension = (text.empty() || text[0] != u'.' ? u"." + text : text).substr(0, 31);
  pgetf(set, "output_base%ui", &m_outputBase);
  pgetf(set, "output_step%ui", &m_outputStep);
  // With a step of 0, OutputName would give every frame the same number.
  if (m_outputStep == 0) m_outputStep = 1;
  return S_OK;
}

HRESULT CQBImageIO_Folder::AttachFolder(IStream* stream, IQBPropertySet* set) {
  m_main = std::make_unique<FolderFrameList>();
  if (HRESULT hr = QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&m_manager));
      FAILED(hr))
    return hr;
  if (set) pgetf(set, "header.width%i header.height%i", &m_headerWidth, &m_headerHeight);
  // The folder: a folder file's path line, or "FOLDER_NAME".
  if (stream) {
    if (HRESULT hr = ImageStreamSeek(stream, 16, STREAM_SEEK_SET); FAILED(hr)) return hr;
    std::u16string line;
    // Reads 1024 bytes at a time until a line end turns up or a short read marks the end of the
    // stream, so the path may be longer than one piece.
    for (;;) {
      WCHAR piece[512];
      ULONG got = 0;
      if (HRESULT hr = stream->Read(piece, sizeof(piece), &got); FAILED(hr)) return hr;
      line.append(piece, got / 2);
      if (line.find(u'\n') != std::u16string::npos || got < sizeof(piece)) break;
    }
    // Without a line end, find gives npos and the whole text is the path.
    m_folder = line.substr(0, line.find(u'\n'));
    ImageStreamSeek(stream, 16, STREAM_SEEK_SET);
  } else {
    HRESULT hr = GetTextProp(set, "FOLDER_NAME", &m_folder);
    // Compared with S_OK, not tested with FAILED, because an absent name comes back as S_FALSE and
    // must be refused as well.
    if (hr != S_OK) return QBIMG_E_INVALID;
  }
  if (m_folder.empty()) return QBIMG_E_INVALID;
  FolderNotes notes;
  if (HRESULT hr = m_main->Read(m_folder, u"*", &notes); FAILED(hr)) return hr;

  // The header set: the caller's, or the folder's "Header.xml".
  if (set) pgetf(set, "header%p", &m_header);
  if (!m_header) {
    if (HRESULT hr = CreatePropertySet(&m_header); FAILED(hr)) return hr;
    const std::u16string name = notes.header.empty() ? u"Header.xml" : notes.header;
    // The result is not checked: a folder without a readable header file still attaches.
    LoadPropertySetFile((m_folder + u"/" + name).c_str(), m_header, 20);
  }
  // Both sides are needed here. If only one is given, Write works out the other from the first
  // picture it gets.
  if (m_headerWidth && m_headerHeight)
    if (HRESULT hr = psetf(m_header, "width%i height%i", m_headerWidth, m_headerHeight); FAILED(hr)) return hr;
  if (set) {
    bool apply = false;
    if (SUCCEEDED(pgetf(set, "apply_alpha%B", &apply))) m_applyAlpha = apply;
    // Must come before the icon is written, which uses the output extension and MIME type set
    // here.
    if (HRESULT hr = ReadOutputSettings(set); FAILED(hr)) return hr;
  }

  // The icon: given by the caller (and written), or read from the folder.
  ImageBuffer* given = nullptr;
  if (set && SUCCEEDED(pgetf(set, "icon%P", &given)) && given && given->width && given->height) {
    if (HRESULT hr = m_icon.CopyFrom(*given); FAILED(hr)) return hr;
    IStream* out = nullptr;
    if (HRESULT hr = OpenStreamOnFile((m_folder + u"/Icon" + m_outputExtension).c_str(), 0x1001, &out); FAILED(hr))
      return hr;
    HRESULT hr = m_manager->WriteImageByMime(out, &m_icon, nullptr, m_outputMime.c_str());
    out->Release();
    if (FAILED(hr)) return hr;
  } else if (notes.bits & FolderNotes::kIcon) {
    IStream* in = nullptr;
    if (HRESULT hr = OpenStreamOnFile((m_folder + u"/" + notes.icon).c_str(), 0, &in); FAILED(hr)) return hr;
    HRESULT hr = m_manager->ReadImage(in, &m_icon, nullptr, nullptr);
    in->Release();
    if (FAILED(hr)) return hr;
  }

  // Matte folders, in the combinations that make a picture.
  const uint32_t mattes = notes.bits & 7;
  // The bits are black 1, colour 2 and white 4. Accepted are colour alone (2), black with white
  // (5), colour with white (6) and all three (7). Any other mix, such as black alone, is ignored
  // and the folder's own numbered files are the frames.
  if (mattes == 2 || mattes == 5 || mattes == 6 || mattes == 7) {
    auto open = [&](std::unique_ptr<FolderFrameList>* list, std::initializer_list<const char16_t*> names) -> HRESULT {
      for (const char16_t* name : names) {
        auto l = std::make_unique<FolderFrameList>();
        // The first spelling that can be listed wins. The last one is kept even if its listing
        // fails, so each matte noted in the folder gets a list object.
        if (SUCCEEDED(l->Read(m_folder + u"/" + name, u"*.*", nullptr)) || name == *(names.end() - 1)) {
          *list = std::move(l);
          return S_OK;
        }
      }
      return S_OK;
    };
    if (mattes & 1) open(&m_black, {u"black"});
    if (mattes & 2) open(&m_colour, {u"color", u"grey", u"gray"});
    if (mattes & 4) open(&m_white, {u"white"});
    m_frames = 0;
    bool found = false;
    for (FolderFrameList* l : {m_black.get(), m_colour.get(), m_white.get()}) {
      // Empty lists are left out of the comparison; those with frames must agree, so 10 black and
      // 9 white frames fail with QBIMG_E_RANGE.
      if (!l || l->Empty()) continue;
      if (!found) {
        m_frames = l->FrameTotal();
        found = true;
      } else if (l->FrameTotal() != m_frames) {
        return QBIMG_E_RANGE;
      }
    }
  } else {
    m_frames = m_main->FrameTotal();
  }
  // The header value has 32 bits, so a larger count is capped rather than wrapped.
  const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(m_frames, UINT32_MAX));
  return psetf(m_header, "frames%ui", frames);
}

// Reads no frame: the buffer is only emptied, and the set is cleared before it receives the header
// and, if one was loaded, the icon.
HRESULT CQBImageIO_Folder::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_main) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    if (buffer) {
      buffer->FreePixels();
      buffer->Init();
    }
    if (!set) return S_OK;
    if (HRESULT hr = set->Clear(); FAILED(hr)) return hr;
    if (HRESULT hr = psetf(set, "header%p", m_header); FAILED(hr)) return hr;
    if (m_icon.width && m_icon.height && m_icon.plane[0]) {
      const void* icon = &m_icon;
      return psetf(set, "icon%P", icon);
    }
    return S_OK;
  });
}

HRESULT CQBImageIO_Folder::ReadFrameFile(FolderFrameList* list, uint32_t position, ImageBuffer* buffer,
                                         IQBPropertySet* set) {
  const std::u16string path = list->PathForFrame(position);
  if (path.empty()) return QBIMG_E_OUTOFMEMORY;
  IStream* stream = nullptr;
  if (HRESULT hr = OpenStreamOnFile(path.c_str(), 0, &stream); FAILED(hr)) return hr;
  HRESULT hr = m_manager->ReadImage(stream, buffer, set, nullptr);
  stream->Release();
  return hr;
}

// Divides by alpha, rounding up: c = 64 with a = 128 gives (16320 + 127) / 128 = 128. A colour
// above its alpha is capped at 255, an opaque pixel keeps its value, and alpha 0 is handled first
// to avoid dividing by zero.
uint8_t CQBImageIO_Folder::Unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<uint32_t>(255, (uint32_t{c} * 255 + a - 1) / a));
}

// Works out alpha from how much brighter a pixel is on white than on black. An opaque pixel looks
// the same on both, a clear one differs by 255. Black 40 and white 167 in all channels differ by
// 127, so alpha is 255 - 127 = 128. The colours already in `out` stay, except where alpha is 0.
HRESULT CQBImageIO_Folder::MatteRow(uint8_t* out, const uint8_t* black, const uint8_t* white, uint32_t width,
                                    bool strict) {
  for (uint32_t x = 0; x < width; ++x) {
    int d[3];
    for (int c = 0; c < 3; ++c) d[c] = int{white[3 * x + c]} - int{black[3 * x + c]};
    if (strict) {
      if (d[0] < -25 || d[1] < -25 || d[2] < -25) return QBIMG_E_DARKER;
      // Fails only if all three pairs of channels disagree by more than 25: differences of 0, 50
      // and 100 are refused, 100, 100 and 200 pass because two agree.
      if (std::abs(d[0] - d[1]) > 25 && std::abs(d[0] - d[2]) > 25 && std::abs(d[1] - d[2]) > 25) return QBIMG_E_RANGE;
    }
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += std::clamp(d[c], 0, 255);
    const uint8_t alpha = static_cast<uint8_t>(255 - sum / 3);
    uint8_t* p = out + 4 * size_t{x};
    p[3] = alpha;
    if (alpha == 0) p[0] = p[1] = p[2] = 0;
  }
  return S_OK;
}

HRESULT CQBImageIO_Folder::Read(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  buffer->FreePixels();
  buffer->Init();
  if (!m_main) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    uint32_t position = 0;
    if (HRESULT hr = ResolveFramePosition(set, static_cast<int64_t>(m_frames), false, &position, nullptr); FAILED(hr))
      return hr;
    bool strict = true;
    if (set) {
      HRESULT hr = pgetf(set, "strict%B", &strict);
      // A missing "strict" means the checks are on; any other failure to read it ends the call.
      if (IsMissing(hr)) {
        strict = true;
      } else if (FAILED(hr)) {
        return hr;
      }
    }
    if (!m_black && !m_white && !m_colour) {
      if (HRESULT hr = ReadFrameFile(m_main.get(), position, buffer, set); FAILED(hr)) return hr;
    } else {
      ImageBuffer black, white;
      // The matte read most recently; it supplies the size if a black picture has to be made up.
      const ImageBuffer* last = nullptr;
      auto readMatte = [&](FolderFrameList* list, ImageBuffer* into) -> HRESULT {
        if (!list || list->Empty()) return S_FALSE;
        HRESULT hr = ReadFrameFile(list, position, into, set);
        if (SUCCEEDED(hr)) last = into;
        return FAILED(hr) ? hr : S_OK;
      };
      HRESULT hb = readMatte(m_black.get(), &black);
      if (FAILED(hb)) return hb;
      HRESULT hw = readMatte(m_white.get(), &white);
      if (FAILED(hw)) return hw;
      HRESULT hc = readMatte(m_colour.get(), buffer);
      if (FAILED(hc)) return hc;
      if (!last) return QBIMG_E_BADDATA;
      // Without a black matte the background is taken as pure black, so the brightness on white
      // alone decides the alpha.
      if (hb != S_OK) {
        if (HRESULT hr = NewPicture(&black, last->width, last->height, A8R8G8B8); FAILED(hr)) return hr;
        ImageBuffer_FillAll(&black, 0xFF000000u);
      }
      // With white equal to black every difference is 0, which makes the whole picture opaque.
      // Without a colour matte, the colours are those seen on black.
      if (hw != S_OK) white = black;
      if (hc != S_OK) *buffer = black;
      // MatteRow walks all three rows with one width, so the sizes must match before any row is
      // touched.
      if (buffer->width == 0 || buffer->height == 0 || black.width != buffer->width ||
          black.height != buffer->height || white.width != buffer->width || white.height != buffer->height)
        return QBIMG_E_SIZE;
      // MatteRow steps three bytes per pixel in the black and white rows and four in the output,
      // so the conversions must come first. The output is then labelled A8R8G8B8 because its
      // fourth byte is about to receive the alpha.
      if (HRESULT hr = black.ToR8G8B8(); FAILED(hr)) return hr;
      if (HRESULT hr = white.ToR8G8B8(); FAILED(hr)) return hr;
      if (HRESULT hr = buffer->ToX8R8G8B8(); FAILED(hr)) return hr;
      buffer->format = A8R8G8B8;
      for (uint32_t y = 0; y < buffer->height; ++y)
        if (HRESULT hr = MatteRow(buffer->PictureRow(y), black.PictureRow(y), white.PictureRow(y), buffer->width, strict);
            FAILED(hr))
          return hr;
    }
    // Applies to frames from a single file as well as to those built from mattes, but only if the
    // result has an alpha channel.
    if (m_applyAlpha && buffer->format == A8R8G8B8) {
      for (uint32_t y = 0; y < buffer->height; ++y) {
        uint8_t* p = buffer->PictureRow(y);
        for (uint32_t x = 0; x < buffer->width; ++x, p += 4)
          for (int c = 0; c < 3; ++c) p[c] = Unpremultiply(p[c], p[3]);
      }
    }
    return S_OK;
  });
}

// With prefix "shot", base 100, step 5 and extension ".png", number 2 gives "shot 000110.png". The
// digits stand right before the extension, where ParseFrameNumber looks for them.
std::u16string CQBImageIO_Folder::OutputName(int64_t number) const {
  char digits[32];
  std::snprintf(digits, sizeof(digits), "%06llu",
                static_cast<unsigned long long>(uint64_t(number) * m_outputStep + m_outputBase));
  return (m_outputPrefix + u" " + Utf8ToUtf16(digits) + m_outputExtension).substr(0, 255);
}

// A number of 0 or more adds a new file to the list; -1 writes over the file that already covers
// `position`.
HRESULT CQBImageIO_Folder::WriteFrameFile(FolderFrameList* list, const ImageBuffer& picture, IQBPropertySet* set,
                                          int64_t number, uint32_t position) {
  std::u16string path;
  if (number >= 0) {
    path = list->Add(OutputName(number));
    // Add has dropped the list's cached total, so this is a fresh count that includes the new
    // file. It replaces the count Write had already raised.
    m_frames = list->FrameTotal();
    // The header keeps describing the sequence as it grows.
    psetf(m_header, "frames%ui", static_cast<uint32_t>(std::min<uint64_t>(m_frames, UINT32_MAX)));
  } else {
    path = list->PathForFrame(position);
  }
  if (path.empty()) return QBIMG_E_OUTOFMEMORY;
  IStream* stream = nullptr;
  if (HRESULT hr = OpenStreamOnFile(path.c_str(), 0x1001, &stream); FAILED(hr)) return hr;
  HRESULT hr = m_manager->WriteImageByMime(stream, &picture, set, m_outputMime.c_str());
  stream->Release();
  return hr;
}

HRESULT CQBImageIO_Folder::Write(const ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_main) return QBIMG_E_NOTATTACHED;
  if (!buffer) return QBIMG_E_INVALID;
  return ImageGuarded([&]() -> HRESULT {
    // The count before growing: a position equal to it means a new frame, while m_frames itself
    // changes below.
    const uint64_t frames = m_frames;
    uint32_t position = 0;
    bool grown = false;
    if (HRESULT hr = ResolveFramePosition(set, static_cast<int64_t>(frames), true, &position, &grown); FAILED(hr))
      return hr;
    if (grown) {
      ++m_frames;
      psetf(m_header, "frames%ui", static_cast<uint32_t>(std::min<uint64_t>(m_frames, UINT32_MAX)));
    }
    int64_t number = -1;
    if (position == frames) {
      // With an output base, the name follows from the position alone. Otherwise numbering goes on
      // from the last file of the first list that has frames: after file 12 comes 13, and an empty
      // folder starts at 0.
      if (m_outputBase && m_outputStep) {
        number = position;
      } else {
        number = 0;
        if (frames > 0) {
          for (FolderFrameList* l : {m_black.get(), m_colour.get(), m_white.get(), m_main.get()}) {
            if (!l || l->Empty()) continue;
            number = l->NumberForFrame(frames - 1) + 1;
            break;
          }
        }
      }
    }
    // The size of the header, the missing side taken from the picture.
    const ImageBuffer* picture = buffer;
    std::unique_ptr<ImageBuffer> resized;
    if (m_headerWidth || m_headerHeight) {
      if (buffer->width == 0 || buffer->height == 0) return QBIMG_E_SIZE;
      // A header width of 640 and a 1280 by 720 picture give 640 * 720 / 1280 = 360. The result is
      // kept in the member, so later frames are held to the same size.
      if (!m_headerHeight) {
        m_headerHeight = static_cast<int32_t>(int64_t{m_headerWidth} * buffer->height / buffer->width);
        psetf(m_header, "height%i", m_headerHeight);
      } else if (!m_headerWidth) {
        m_headerWidth = static_cast<int32_t>(int64_t{m_headerHeight} * buffer->width / buffer->height);
        psetf(m_header, "width%i", m_headerWidth);
      }
      const uint32_t w = static_cast<uint32_t>(std::max(m_headerWidth, 0)), h = static_cast<uint32_t>(std::max(m_headerHeight, 0));
      // Pictures are only ever made smaller; one that falls short on either side is refused.
      // Shrinking works on a clone because the caller's buffer is const.
      if (buffer->width < w || buffer->height < h) return QBIMG_E_SIZE;
      if (buffer->width > w || buffer->height > h) {
        resized.reset(buffer->Clone());
        if (!resized) return QBIMG_E_OUTOFMEMORY;
        if (HRESULT hr = ImageBuffer_Resize(resized.get(), w, h); FAILED(hr)) return hr;
        picture = resized.get();
      }
    }
    // Splitting needs both a colour and a white list. With fewer, the frame goes into the main
    // folder as one file.
    if (!(m_colour && m_white)) return WriteFrameFile(m_main.get(), *picture, set, number, position);
    if (picture->format != A8R8G8B8) return QBIMG_E_FORMAT;
    ImageBuffer temp;
    if (HRESULT hr = NewPicture(&temp, picture->width, picture->height, R8G8B8); FAILED(hr)) return hr;
    // The black matte is plain black. Together with a white matte of 255 - a, MatteRow gets the
    // difference 255 - a and so returns exactly a.
    if (m_black) {
      ImageBuffer_FillAll(&temp, 0);
      if (HRESULT hr = WriteFrameFile(m_black.get(), temp, set, number, position); FAILED(hr)) return hr;
    }
    auto fill = [&](bool alpha) {
      for (uint32_t y = 0; y < temp.height; ++y) {
        const uint8_t* s = picture->PictureRow(y);
        uint8_t* d = temp.PictureRow(y);
        for (uint32_t x = 0; x < temp.width; ++x, s += 4, d += 3) {
          // On white a pixel of alpha a is 255 - a brighter than on black: reading
          // takes the alpha back from that difference.
          const uint8_t onWhite = static_cast<uint8_t>(255 - s[3]);
          d[0] = alpha ? onWhite : s[0];
          d[1] = alpha ? onWhite : s[1];
          d[2] = alpha ? onWhite : s[2];
        }
      }
    };
    // One temporary picture serves all the mattes in turn, so each must be written before the next
    // fill. All share the same number and position, which keeps their files matched.
    fill(true);
    if (HRESULT hr = WriteFrameFile(m_white.get(), temp, set, number, position); FAILED(hr)) return hr;
    fill(false);
    return WriteFrameFile(m_colour.get(), temp, set, number, position);
  });
}
