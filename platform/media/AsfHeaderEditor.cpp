/*
 * Edits the header of an ASF file in memory and puts it back in front of the unchanged data. Open
 * reads the header and passes it to Parse, which turns texts, markers and script commands into
 * editable lists and keeps every other object as raw bytes. The setters change those lists and
 * need an earlier successful Parse. BuildHeader serialises everything again, and Flush writes it
 * with the rest of the file to a temporary file that replaces the original. Times in the lists
 * exclude the preroll, which Parse subtracts and BuildHeader adds back.
 */
#include "platform/media/AsfHeaderEditor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/win32/WideChar.h"

namespace {

using Guid = uint8_t[16];

// The identifiers are kept in the byte order they have in the file, so they can be compared and
// written as plain bytes.
constexpr Guid kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kMarker = {0x01, 0xCD, 0x87, 0xF4, 0x51, 0xA9, 0xCF, 0x11,
                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMarkerReserved = {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11,
                                  0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
constexpr Guid kScriptCommand = {0x30, 0x1A, 0xFB, 0x1E, 0x62, 0x0B, 0xD0, 0x11,
                                 0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
constexpr Guid kScriptReserved = {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11,
                                  0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};

// Longest texts whose stored lengths fit their fields.
constexpr size_t kMaxContentUnits = 32766;  // 16-bit byte length with the terminator
// An entry's length also covers 12 bytes of fixed fields: 12 + 32001 * 2 = 64014 still fits in 16
// bits.
constexpr size_t kMaxNameUnits = 32000;     // a marker entry's 16-bit length
constexpr size_t kMaxScriptUnits = 65534;   // 16-bit unit count with the terminator

// The order is that of the five lengths and texts in the object, and content_ uses the same index.
const char16_t* const kContentNames[5] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};

bool Same(const uint8_t* a, const Guid& b) { return std::memcmp(a, b, 16) == 0; }

// Bounds-checked little-endian reading.
struct Reader {
  const uint8_t* p;
  size_t size;
  size_t at = 0;
  bool ok = true;
  // Failure is sticky: once ok is false, later reads return 0 and move nothing, so callers can
  // check once after a run of reads. Since at never passes size, the subtraction cannot wrap.
  bool Has(size_t n) {
    if (!ok || n > size - at) ok = false;
    return ok;
  }
  uint64_t Le(int bytes) {
    if (!Has(static_cast<size_t>(bytes))) return 0;
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + static_cast<size_t>(i)];
    at += static_cast<size_t>(bytes);
    return v;
  }
  void Skip(size_t n) {
    if (Has(n)) at += n;
  }
  // `units` UTF-16 units, the trailing terminators dropped.
  std::u16string Text(size_t units) {
    std::u16string out;
    // Checked before the loop, so that a huge count from the file fails at once. Dividing the
    // remaining bytes avoids the overflow that units * 2 could have.
    if (units > (size - at) / 2) {
      ok = false;
      return out;
    }
    for (size_t i = 0; i < units; ++i) out += static_cast<char16_t>(Le(2));
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
  }
};

struct Writer {
  std::vector<uint8_t> b;
  void Le(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
  // The text and its terminator.
  void Text(const std::u16string& t) {
    for (char16_t c : t) Le(c, 2);
    Le(0, 2);
  }
  // An object: GUID, 64-bit size, then the body.
  static std::vector<uint8_t> Object(const Guid& guid, const std::vector<uint8_t>& body) {
    Writer w;
    w.Bytes(guid, 16);
    // The stored size counts the 24 bytes of GUID and size field as well as the body.
    w.Le(24 + body.size(), 8);
    w.Bytes(body.data(), body.size());
    return w.b;
  }
};

}  // namespace

// Drops trailing terminators, then splits at the first remaining one: "URL", NUL, "page", NUL
// gives type "URL" and command "page". Text without a separator becomes the command and leaves the
// type empty.
AsfScriptCommand AsfScriptCommandFromSample(std::u16string text, int64_t time) {
  while (!text.empty() && text.back() == 0) text.pop_back();
  const size_t nul = text.find(u'\0');
  AsfScriptCommand command;
  command.time = time;
  if (nul == std::u16string::npos) {
    command.command = std::move(text);
  } else {
    command.type = text.substr(0, nul);
    command.command = text.substr(nul + 1);
  }
  return command;
}

HRESULT AsfHeaderEditor::Parse(const uint8_t* data, size_t size) {
  Close();
  Reader r{data, size};
  if (!r.Has(30) || !Same(data, kHeader)) return NS_E_INVALID_DATA;
  r.Skip(16);
  const uint64_t total = r.Le(8);
  const uint64_t count = r.Le(4);
  reserved_[0] = data[28];
  reserved_[1] = data[29];
  r.Skip(2);
  if (total < 30 || total > size || total > kMaxHeaderBytes) return NS_E_INVALID_DATA;
  // Narrows the reader from the buffer to the declared header, so that no object can reach into
  // the data behind it.
  r.size = static_cast<size_t>(total);
  bool haveFileProperties = false;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t start = r.at;
    if (!r.Has(24)) return NS_E_INVALID_DATA;
    const uint8_t* guid = data + start;
    r.Skip(16);
    const uint64_t length = r.Le(8);
    // A length below 24 could not cover the object's own GUID and size field, and accepting 0
    // would leave the loop on the same object.
    if (length < 24 || length > r.size - start) return NS_E_INVALID_DATA;
    Reader body{data + start + 24, static_cast<size_t>(length - 24)};
    // Moves to the next object before the body is parsed, so each branch may continue without
    // having consumed all of its body.
    r.at = start + static_cast<size_t>(length);
    if (Same(guid, kContentDescription)) {
      uint16_t lengths[5];
      // All five byte lengths come before the first text, so they have to be collected first.
      for (uint16_t& l : lengths) l = static_cast<uint16_t>(body.Le(2));
      for (int k = 0; k < 5; ++k) {
        if (lengths[k] % 2) return NS_E_INVALID_DATA;
        // A stored text of 65534 bytes without a terminator has 32767 units. It is cut to 32766 so
        // that it still fits once BuildHeader adds one.
        content_[k] = body.Text(lengths[k] / 2).substr(0, kMaxContentUnits);
      }
      if (!body.ok) return NS_E_INVALID_DATA;
      continue;
    }
    if (Same(guid, kMarker)) {
      body.Skip(16);
      const uint64_t markers = body.Le(4);
      body.Skip(2);
      body.Skip(static_cast<size_t>(body.Le(2)));
      // Testing body.ok ends the loop at the first short read, whatever marker count the file
      // claims.
      for (uint64_t m = 0; m < markers && body.ok; ++m) {
        body.Skip(8);
        const uint64_t time = body.Le(8);
        body.Skip(2 + 4 + 4);
        const uint64_t units = body.Le(4);
        AsfMarker marker;
        marker.name = body.Text(static_cast<size_t>(std::min<uint64_t>(units, SIZE_MAX / 4))).substr(0, kMaxNameUnits);
        // Clearing the top bit keeps the signed time from being negative.
        marker.time = static_cast<int64_t>(time & INT64_MAX);
        if (body.ok) markers_.push_back(std::move(marker));
      }
      if (!body.ok) return NS_E_INVALID_DATA;
      continue;
    }
    if (Same(guid, kScriptCommand)) {
      body.Skip(16);
      const uint64_t commands = body.Le(2);
      const uint64_t types = body.Le(2);
      std::vector<std::u16string> typeNames;
      for (uint64_t t = 0; t < types && body.ok; ++t)
        typeNames.push_back(body.Text(static_cast<size_t>(body.Le(2))).substr(0, kMaxScriptUnits));
      for (uint64_t c = 0; c < commands && body.ok; ++c) {
        AsfScriptCommand command;
        // Script times are stored in milliseconds and kept in 100-nanosecond units: 5000 becomes
        // 50,000,000.
        command.time = static_cast<int64_t>(body.Le(4)) * 10000;
        const uint64_t type = body.Le(2);
        command.command = body.Text(static_cast<size_t>(body.Le(2))).substr(0, kMaxScriptUnits);
        // Commands refer to their type by position in the list just read, so the index is checked
        // before it is used.
        if (type >= typeNames.size()) return NS_E_INVALID_DATA;
        command.type = typeNames[type];
        if (body.ok) scripts_.push_back(std::move(command));
      }
      if (!body.ok) return NS_E_INVALID_DATA;
      continue;
    }
    if (Same(guid, kFileProperties)) {
      if (length < 24 + 80) return NS_E_INVALID_DATA;
      body.Skip(56);
      prerollMs_ = body.Le(8);
      // The limit keeps later arithmetic in range: 2^40 milliseconds is about 1.1e16 units of 100
      // nanoseconds, well within int64_t.
      if (prerollMs_ > (uint64_t{1} << 40)) return NS_E_INVALID_DATA;
      haveFileProperties = true;
    }
    // File Properties also arrives here, since its branch has no continue. Objects kept this way
    // are written back byte for byte in their original order.
    Object object;
    std::memcpy(object.guid, guid, 16);
    object.bytes.assign(data + start, data + start + length);
    children_.push_back(std::move(object));
  }
  if (!haveFileProperties) return NS_E_INVALID_DATA;
  // What the data times need: the stored times include the preroll.
  for (AsfMarker& m : markers_) m.time = std::max<int64_t>(0, m.time - static_cast<int64_t>(Preroll100ns()));
  // Done after the loop, because File Properties may follow the markers and scripts in the header.
  // With a preroll of 3000 ms, a stored 5000 ms becomes 2000 ms, and anything earlier than the
  // preroll becomes 0.
  for (AsfScriptCommand& c : scripts_) c.time = std::max<int64_t>(0, c.time - static_cast<int64_t>(Preroll100ns()));
  headerSize_ = total;
  opened_ = true;
  return S_OK;
}

HRESULT AsfHeaderEditor::Open(const std::u16string& path) {
  Close();
  std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
  if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  uint8_t head[30];
  if (!in.read(reinterpret_cast<char*>(head), sizeof(head))) return NS_E_INVALID_DATA;
  uint64_t total = 0;
  for (int i = 7; i >= 0; --i) total = (total << 8) | head[16 + i];
  // The declared size is checked before it decides how much memory to allocate.
  if (!Same(head, kHeader) || total < 30 || total > kMaxHeaderBytes) return NS_E_INVALID_DATA;
  std::vector<uint8_t> bytes(static_cast<size_t>(total));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return NS_E_INVALID_DATA;
  const HRESULT hr = Parse(bytes.data(), bytes.size());
  // Set after Parse, which clears the path through Close.
  if (SUCCEEDED(hr)) path_ = path;
  return hr;
}

// Accepts the five content texts by exact name, for stream 0. An empty value removes a text,
// because BuildHeader stores it with length 0.
HRESULT AsfHeaderEditor::SetAttribute(uint16_t stream, const std::u16string& name, const std::u16string& value) {
  if (!opened_) return E_UNEXPECTED;
  if (stream != 0) return NS_E_UNSUPPORTED_PROPERTY;
  for (int k = 0; k < 5; ++k) {
    if (name != kContentNames[k]) continue;
    if (value.size() > kMaxContentUnits) return E_INVALIDARG;
    content_[k] = value;
    return S_OK;
  }
  return NS_E_UNSUPPORTED_PROPERTY;
}

HRESULT AsfHeaderEditor::GetAttribute(const std::u16string& name, std::u16string* value) const {
  if (!value) return E_POINTER;
  for (int k = 0; k < 5; ++k)
    if (name == kContentNames[k]) return *value = content_[k], S_OK;
  return NS_E_UNSUPPORTED_PROPERTY;
}

HRESULT AsfHeaderEditor::AddMarker(const std::u16string& name, int64_t time) {
  if (!opened_) return E_UNEXPECTED;
  if (time < 0 || name.size() > kMaxNameUnits || markers_.size() >= UINT32_MAX) return E_INVALIDARG;
  markers_.push_back({name, time});
  return S_OK;
}

HRESULT AsfHeaderEditor::AddScript(const std::u16string& type, const std::u16string& command, int64_t time) {
  if (!opened_) return E_UNEXPECTED;
  // The stored time is a 32-bit millisecond count that includes the preroll, so the limit applies
  // to the sum. The number of commands has a 16-bit field, hence 65535 at most.
  if (time < 0 || time / 10000 + static_cast<int64_t>(prerollMs_) > UINT32_MAX || type.size() > kMaxScriptUnits ||
      command.size() > kMaxScriptUnits || scripts_.size() >= 65535)
    return E_INVALIDARG;
  scripts_.push_back({type, command, time});
  return S_OK;
}

std::vector<uint8_t> AsfHeaderEditor::BuildHeader() const {
  std::vector<std::vector<uint8_t>> objects;
  // Kept objects come first and the rebuilt ones follow, wherever those stood in the original
  // header.
  for (const Object& o : children_) objects.push_back(o.bytes);
  bool anyContent = false;
  for (const std::u16string& t : content_) anyContent = anyContent || !t.empty();
  if (anyContent) {
    Writer w;
    // A length covers the terminator, so "Intro" takes (5 + 1) * 2 = 12 bytes. An empty text has
    // length 0 and no terminator, which is why the next loop skips it.
    for (const std::u16string& t : content_) w.Le(t.empty() ? 0 : (t.size() + 1) * 2, 2);
    for (const std::u16string& t : content_)
      if (!t.empty()) w.Text(t);
    objects.push_back(Writer::Object(kContentDescription, w.b));
  }
  if (!markers_.empty()) {
    Writer w;
    w.Bytes(kMarkerReserved, 16);
    w.Le(markers_.size(), 4);
    w.Le(0, 2);
    w.Le(0, 2);  // no name of the marker list
    for (const AsfMarker& m : markers_) {
      const uint64_t time = static_cast<uint64_t>(m.time) + Preroll100ns();
      w.Le(0, 8);  // offset in the data: readers seek by time
      w.Le(time, 8);
      // Counts the bytes after this field: three 4-byte fields and the terminated name. For
      // "Intro" that is 12 + 12 = 24.
      w.Le(4 + 4 + 4 + (m.name.size() + 1) * 2, 2);
      w.Le(time / 10000, 4);
      w.Le(0, 4);
      w.Le(m.name.size() + 1, 4);
      w.Text(m.name);
    }
    objects.push_back(Writer::Object(kMarker, w.b));
  }
  if (!scripts_.empty()) {
    std::vector<std::u16string> types;
    // Each distinct type is stored once, in order of first use. Types "URL", "TEXT", "URL" give a
    // list of two and the indexes 0, 1, 0.
    for (const AsfScriptCommand& c : scripts_)
      if (std::find(types.begin(), types.end(), c.type) == types.end()) types.push_back(c.type);
    Writer w;
    w.Bytes(kScriptReserved, 16);
    w.Le(scripts_.size(), 2);
    w.Le(types.size(), 2);
    for (const std::u16string& t : types) {
      w.Le(t.size() + 1, 2);
      w.Text(t);
    }
    for (const AsfScriptCommand& c : scripts_) {
      w.Le(static_cast<uint64_t>(c.time) / 10000 + prerollMs_, 4);
      w.Le(static_cast<uint64_t>(std::find(types.begin(), types.end(), c.type) - types.begin()), 2);
      w.Le(c.command.size() + 1, 2);
      w.Text(c.command);
    }
    objects.push_back(Writer::Object(kScriptCommand, w.b));
  }
  Writer body;
  // Count and reserved bytes add 6 to the 24 that Object writes, so the first child starts at
  // offset 30, where Parse and Flush expect it.
  body.Le(objects.size(), 4);
  body.Bytes(reserved_, 2);
  for (const std::vector<uint8_t>& o : objects) body.Bytes(o.data(), o.size());
  return Writer::Object(kHeader, body.b);
}

HRESULT AsfHeaderEditor::Flush() {
  if (!opened_ || path_.empty()) return E_UNEXPECTED;
  std::vector<uint8_t> header = BuildHeader();
  const std::string path = Utf16ToUtf8(path_);
  std::error_code ec;
  const uint64_t oldSize = std::filesystem::file_size(path, ec);
  if (ec || oldSize < headerSize_) return NS_E_INVALID_DATA;
  // A file of 1,000,000 bytes whose header grows from 5,000 to 5,200 becomes 1,000,200.
  const uint64_t newSize = oldSize - headerSize_ + header.size();
  // The File Properties Object's file size.
  for (size_t at = 30; at + 24 <= header.size();) {
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | header[at + 16 + static_cast<size_t>(i)];
    if (length < 24 || length > header.size() - at) break;
    // The size field lies 40 bytes into the object, after its 24-byte head and 16 bytes of body,
    // so the object needs at least 48. The patch goes into the built copy, and children_ keeps the
    // old value.
    if (Same(header.data() + at, kFileProperties) && length >= 24 + 24)
      for (int i = 0; i < 8; ++i) header[at + 40 + static_cast<size_t>(i)] = static_cast<uint8_t>(newSize >> (8 * i));
    at += static_cast<size_t>(length);
  }
  // A sibling path keeps the temporary file in the same directory, so the rename can replace the
  // original without copying.
  const std::string temp = path + ".hdr~";
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!in || !out) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // Skips the header as it is in the file now, which can differ in length from the new one.
    in.seekg(static_cast<std::streamoff>(headerSize_));
    std::vector<char> buffer(1 << 16);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // The last read usually comes up short and sets the fail state, but gcount still gives the
      // bytes it delivered, so they are written before the loop ends.
      out.write(buffer.data(), in.gcount());
    }
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temp, ec);
      return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
  }
  if (FILE* f = std::fopen(temp.c_str(), "rb+")) {
    // Asks for the contents to reach the disk before the rename puts them under the real name.
    fsync(fileno(f));
    std::fclose(f);
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  // The file now starts with the new header, so a second Flush has to skip this many bytes.
  headerSize_ = header.size();
  return S_OK;
}

void AsfHeaderEditor::Close() {
  // Flush refuses an empty path, so a header parsed straight from memory can be built but not
  // flushed.
  path_.clear();
  children_.clear();
  for (std::u16string& t : content_) t.clear();
  markers_.clear();
  scripts_.clear();
  headerSize_ = prerollMs_ = 0;
}
