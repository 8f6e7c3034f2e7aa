/*
 * Mirrors the standard metadata entries in typed properties bound to one child set, and moves the
 * thumbnail between that set and an image codec. The constructor prepares an unattached set with
 * defaults; AttachTo then binds it to a root and binds the members to whichever set results. The
 * thumbnail has no typed member, so its methods and Clear reach the set directly. Its codec is a
 * process-wide pair of functions that must be installed before thumbnails work.
 */
#include "studio/properties/VDFStandard.h"

#include <cstdio>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/WideChar.h"

namespace {

VdfPictureCodec g_codec = {nullptr, nullptr};

QBAtom Atom(const char* name) { return AtomFromName(name); }

// A function and not a constant, so the atom is looked up on use and not during static
// initialisation.
QBAtom kThumbnail() { return Atom("THUMBNAIL"); }

// The C library's _wtoi: leading blanks, a sign, digits; 0 for none.
int32_t WideToInt(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Holds the value at 2147483648, one past the maximum, so further digits cannot overflow the
    // 64-bit sum. A long negative number then ends at INT32_MIN, and a long positive one is cut to
    // INT32_MAX below.
    if (value > INT32_MAX) value = INT32_MAX + int64_t{1};
  }
  return static_cast<int32_t>(negative ? -value : (value > INT32_MAX ? INT32_MAX : value));
}

}  // namespace

void SetVdfPictureCodec(const VdfPictureCodec& codec) { g_codec = codec; }

// The macro names each property after its field, so WEBURL is stored under the atom "WEBURL".
// Renaming a field in the list also renames its entry in the set.
CQBVDFStandard::CQBVDFStandard()
    : m_set(Atom("VdfStandard"))
#define QBVDF_INIT(Name, Type) , m_##Name(Atom(#Name))
          QBVDF_FIELDS(QBVDF_INIT)
#undef QBVDF_INIT
{
  // Set before any binding, so this is the default written when the bound set has no AspectRatio.
  m_AspectRatio = std::u16string(u"1:1");
  IQBPropertySet* child = nullptr;
  if (CreateRegisteredPropertySet(&child) == 0) {
    m_set = child;
    child->Release();
  }
}

// Members go in reverse order of construction, each unbinding itself.
CQBVDFStandard::~CQBVDFStandard() = default;

HRESULT CQBVDFStandard::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IQBVDFStandard) {
    *object = static_cast<IQBVDFStandard*>(this);
    AddRef();
    return 0;
  }
  if (iid == IID_IQBPropertySet) return GetPropertySet(reinterpret_cast<IQBPropertySet**>(object));
  return E_NOINTERFACE;
}

HRESULT CQBVDFStandard::GetPropertySet(IQBPropertySet** set) {
  if (!set) return E_POINTER;
  *set = Set();
  if (!*set) return E_FAIL;
  (*set)->AddRef();
  return 0;
}

HRESULT CQBVDFStandard::BindMembers(IQBPropertySet* set) {
  HRESULT result = 0;
// A failed member does not stop the rest from being bound; the first failure is the one returned.
#define QBVDF_BIND(Name, Type) \
  if (HRESULT hr = m_##Name.Bind(set, true); hr && !result) result = hr;
  QBVDF_FIELDS(QBVDF_BIND)
#undef QBVDF_BIND
  return result;
}

HRESULT CQBVDFStandard::AttachTo(IQBPropertySet* root) {
  if (!root || !Set()) return E_FAIL;
  // Bind with load: the root's "VdfStandard" set replaces ours when it has
  // one, else ours is written into the root.
  if (HRESULT hr = m_set.Bind(root, true)) return hr;
  // Set() is read again because the binding above may have replaced the set; the members must
  // follow the one now in the root.
  return BindMembers(Set());
}

HRESULT CQBVDFStandard::Clear() {
  const std::u16string empty;
  const std::u16string square = u"1:1";
  // Every text empty, every number 0 ...
  m_WEBURL = empty;
  m_URL = empty;
  m_Title = empty;
  m_Author = empty;
  m_Copyright = empty;
  m_Description = empty;
  m_VideoFormat = empty;
  m_VideoCodec = empty;
  m_AudioCodec = empty;
  m_Size = uint64_t{0};
  m_Duration = uint64_t{0};
  m_Width = uint16_t{0};
  m_Height = uint16_t{0};
  m_VideoFrameRate = uint16_t{0};
  m_VideoBitrate = uint32_t{0};
  m_AudioFrameRate = uint16_t{0};
  m_AudioBitrate = uint32_t{0};
  m_Keywords = empty;
  m_ClosedCaption = empty;
  m_RSSFeedInfo = empty;
  m_Comments = empty;
  m_ID3Tag = empty;
  m_HashID = empty;
  m_Category = empty;
  m_CreationTime = empty;
  m_Application = empty;
  // ... AspectRatio back to 1:1, and no thumbnail.
  m_AspectRatio = square;
  if (IQBPropertySet* set = Set()) set->RemoveProp(kThumbnail(), 0, QBPS_DEFAULT_INDEX, true);
  return 0;
}

HRESULT CQBVDFStandard::GetAspectRatio(int16_t* x, int16_t* y) {
  const std::u16string& text = m_AspectRatio;
  // Only the first colon splits: "16:9" gives 16 and 9, and "16:9:4" gives the same since parsing
  // stops at the second colon. Either output may be null.
  const size_t colon = text.find(u':');
  if (colon == std::u16string::npos) return E_FAIL;
  if (x) *x = static_cast<int16_t>(WideToInt(text.substr(0, colon)));
  if (y) *y = static_cast<int16_t>(WideToInt(text.substr(colon + 1)));
  return 0;
}

HRESULT CQBVDFStandard::SetAspectRatio(const uint16_t* x, const uint16_t* y) {
  if (!x || !y) return E_POINTER;
  // The longest text, "65535:65535", needs 12 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof(text), "%d:%d", *x, *y);
  m_AspectRatio = Utf8ToUtf16(text);
  return 0;
}

HRESULT CQBVDFStandard::GetThumbnail(ImageBuffer* image) {
  IQBPropertySet* set = Set();
  if (!set || !image) return E_POINTER;
  if (!g_codec.read) return REGDB_E_CLASSNOTREG;
  int32_t type = 0;
  uint32_t length = 0;
  // The first call asks only for type and length, so a wrong type is refused before a buffer is
  // made.
  if (HRESULT hr = set->GetProp(&type, 0, kThumbnail(), nullptr, &length)) return hr;
  if (type != QBATOM_DATA) return QBPS_E_TYPE_MISMATCH;
  std::vector<BYTE> bytes(length);
  if (length > 0) {
    if (HRESULT hr = set->GetProp(&type, 0, kThumbnail(), bytes.data(), &length)) return hr;
  }
  IStream* stream = SHCreateMemStream(bytes.data(), length);
  if (!stream) return E_OUTOFMEMORY;
  const HRESULT hr = g_codec.read(stream, image);
  stream->Release();
  return hr;
}

// The picture is encoded in memory first, so a failed encoding leaves the
// stored thumbnail as it was.
HRESULT CQBVDFStandard::SetThumbnail(const ImageBuffer* image) {
  IQBPropertySet* set = Set();
  if (!set || !image) return E_POINTER;
  if (!g_codec.writeJpeg) return REGDB_E_CLASSNOTREG;
  IStream* stream = nullptr;
  // TRUE makes the stream own its memory, which goes with the Release at the end.
  if (HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream)) return hr;
  HRESULT hr = g_codec.writeJpeg(stream, image);
  if (SUCCEEDED(hr)) {
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes;
    if (SUCCEEDED(hr)) {
      bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
      LARGE_INTEGER start{};
      ULONG read = 0;
      // Writing leaves the position behind the encoded data, so it must go back to the start or
      // the read would miss the picture.
      hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
      if (SUCCEEDED(hr) && !bytes.empty()) hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
      // A short read counts as failure, so a truncated picture never replaces the stored one.
      if (SUCCEEDED(hr) && read != bytes.size()) hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = set->SetProp(QBATOM_DATA, 0, kThumbnail(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  stream->Release();
  return hr;
}
