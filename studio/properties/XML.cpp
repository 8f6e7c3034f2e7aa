/*
 * Reads and writes little-endian UTF-16 XML over one attached IStream, with element names handled
 * as atoms. Writes collect in a character buffer that is flushed before a public write call
 * returns. Reads pull byte blocks through a one-character push-back, from which ReadItem returns
 * one tag or one run of text at a time. Both directions share the stream position, so read-ahead
 * is handed back before output goes out. Attach must come before reading or writing, and Detach
 * closes the elements still open before it lets go of the stream.
 */
#include "studio/properties/XML.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/Printf.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/core/RefCounted.h"
#include "studio/properties/AtomNameCache.h"
#include "studio/properties/ValueType.h"

namespace {

// Internal result meaning that a comment, declaration or processing instruction was passed over.
// ReadItem loops on it, so callers of the interface don't see it.
constexpr HRESULT kSkipped = static_cast<HRESULT>(0x466A000F);
constexpr size_t kWriteChars = 4096;
constexpr size_t kReadBytes = 8192;
// Longest attribute item kept while reading (entries hold 255 characters).
constexpr size_t kMaxAttributeItem = 1024;

// Counting 0xFEFF as white space lets the reader pass a leading byte order mark without a special
// case. The end marker -1 is not a space, so loops that skip spaces must test for it themselves.
bool IsXmlSpace(int32_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0xFEFF;
}

// Decodes the character references of `text` in place: the five named ones
// (letters in any case) and &#n; / &#xh;. Other '&' sequences stay as they are.
void DecodeEntities(std::u16string& text) {
  // Text without '&' returns here untouched, which spares the common case a second string.
  size_t amp = text.find(u'&');
  if (amp == std::u16string::npos) return;
  std::u16string out;
  out.reserve(text.size());
  out.append(text, 0, amp);
  size_t i = amp;
  while (i < text.size()) {
    WCHAR c = text[i];
    if (c != u'&') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t semi = text.find(u';', i + 1);
    // A reference has at most 11 characters between '&' and ';', so a stray '&' far ahead of some
    // semicolon stays literal.
    if (semi == std::u16string::npos || semi - i > 12) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::u16string_view name(text.data() + i + 1, semi - i - 1);
    auto is = [&](const char16_t* word) {
      size_t n = 0;
      while (word[n]) ++n;
      if (n != name.size()) return false;
      for (size_t k = 0; k < n; ++k)
        if (ToWLower(name[k]) != word[k]) return false;
      return true;
    };
    char32_t decoded = 0;
    bool ok = true;
    if (is(u"amp")) {
      decoded = u'&';
    } else if (is(u"quot")) {
      decoded = u'"';
    } else if (is(u"lt")) {
      decoded = u'<';
    } else if (is(u"gt")) {
      decoded = u'>';
    } else if (is(u"apos")) {
      decoded = u'\'';
    } else if (name.size() >= 2 && name[0] == u'#') {
      bool hex = name[1] == u'x' || name[1] == u'X';
      size_t k = hex ? 2 : 1;
      // "&#x;" has no digits after the prefix, so it is not a reference and stays as written.
      if (k == name.size()) ok = false;
      uint32_t v = 0;
      for (; ok && k < name.size(); ++k) {
        WCHAR d = name[k];
        uint32_t digit;
        if (d >= u'0' && d <= u'9') {
          digit = d - u'0';
        } else if (hex && d >= u'a' && d <= u'f') {
          digit = d - u'a' + 10;
        } else if (hex && d >= u'A' && d <= u'F') {
          digit = d - u'A' + 10;
        } else {
          ok = false;
          break;
        }
        v = v * (hex ? 16 : 10) + digit;
        // Stopping as soon as the value passes the last code point also keeps v from overflowing,
        // however many digits follow.
        if (v > 0x10FFFF) ok = false;
      }
      // Zero would end the string early for readers of terminated text, and a lone surrogate is
      // not a character, so both stay undecoded.
      if (ok && (v == 0 || (v >= 0xD800 && v <= 0xDFFF))) ok = false;
      decoded = v;
    } else {
      ok = false;
    }
    // Only the '&' is copied and scanning resumes right after it, so a valid reference inside the
    // rejected stretch is still found: "&&lt;" gives "&<".
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the remainder is 0xF600, whose
    // upper part 0x3D gives 0xD83D and whose low ten bits 0x200 give 0xDE00.
    if (decoded > 0xFFFF) {
      decoded -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 + (decoded >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + (decoded & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(decoded));
    }
    // Continuing after the semicolon means that decoded output is not scanned again: "&amp;lt;"
    // becomes "&lt;" and not "<".
    i = semi + 1;
  }
  text.swap(out);
}

// Holds its own reference on the stream and both buffers inside the object. Sequences of calls
// share the open-element stack, the buffers and the sticky write error, and no lock guards them.
class CQBXML final : public IQBXML, public RefCounted {
 public:
  CQBXML() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBXML)) {
      AddRef();
      *object = static_cast<IQBXML*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }

  // Detaching first writes the outstanding end tags to the old stream and clears read state, so
  // nothing carries over into the new one. A null stream just detaches.
  HRESULT Attach(IStream* stream) override {
    Detach();
    if (stream) {
      stream->AddRef();
      stream_ = stream;
    }
    return 0;
  }

  HRESULT Detach() override {
    // EndElement gets the innermost atom, so it cannot fail on a mismatch. Any other failure ends
    // the loop, and the depth is then forced to zero, so elements that could not be closed are
    // forgotten.
    while (depth_ > 0 && EndElement(stack_[depth_ - 1]) == 0) {
    }
    depth_ = 0;
    if (stream_) {
      // The seek needs the stream, so this has to precede Release.
      GiveBackUnread();
      stream_->Release();
      stream_ = nullptr;
    }
    pushedBack_ = -1;
    return 0;
  }

  HRESULT ReadItem(QBAtom* atom, QBXMLAttributes* attributes, WCHAR** text) override;

  // With no stream attached, the characters only reach the buffer, and Flush drops them and
  // returns QBXML_E_NO_STREAM.
  HRESULT WriteHeader() override {
    Put(0xFEFF);
    PutAscii("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n");
    return Flush();
  }

  HRESULT StartElement(QBAtom atom, QBXMLAttributes* attributes) override;
  HRESULT EndElement(QBAtom atom) override;

  // The formatted writes: a variadic and a va_list form of each.
#define PLV_XML_FORMATTED(NAME, NAME_V, CHAR, ESCAPED)                                                    \
  HRESULT NAME(const CHAR* format, ...) override {                                                        \
    va_list args;                                                                                         \
    va_start(args, format);                                                                               \
    HRESULT hr = WriteFormatted(format, args, ESCAPED);                                                   \
    va_end(args);                                                                                         \
    return hr;                                                                                            \
  }                                                                                                       \
  HRESULT NAME_V(const CHAR* format, va_list args) override { return WriteFormatted(format, args, ESCAPED); }
  // The last argument chooses escaping: text forms turn markup characters into entities, while raw
  // forms pass them through, so the caller must supply well-formed markup there.
  PLV_XML_FORMATTED(WriteTextFormat, WriteTextFormatV, WCHAR, true)
  PLV_XML_FORMATTED(WriteTextFormatA, WriteTextFormatVA, char, true)
  PLV_XML_FORMATTED(WriteRawFormat, WriteRawFormatV, WCHAR, false)
  PLV_XML_FORMATTED(WriteRawFormatA, WriteRawFormatVA, char, false)
#undef PLV_XML_FORMATTED

  HRESULT WriteText(const WCHAR* text) override { return WriteString(text, text ? WcsLen(text) : 0, true); }
  // Null counts as empty text in all four of these calls: nothing is written, but a missing stream
  // or an earlier write failure is still reported.
  HRESULT WriteTextA(const char* text) override { return WriteNarrow(text, true); }
  HRESULT WriteRaw(const WCHAR* text) override { return WriteString(text, text ? WcsLen(text) : 0, false); }
  HRESULT WriteRawA(const char* text) override { return WriteNarrow(text, false); }

  // Each byte becomes two digits and a blank, so 0x3F is written as "3F " and the last byte also
  // leaves a blank behind it. Null data or a length of zero or less writes nothing.
  HRESULT WriteHex(const uint8_t* data, int32_t length) override {
    if (!stream_) return QBXML_E_NO_STREAM;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (int32_t i = 0; data && i < length; ++i) {
      // Room for the whole triple is made up front, because the three stores below don't check.
      // From an empty buffer 1365 bytes fill 4095 characters, and the next byte forces a flush.
      if (outCount_ + 3 > kWriteChars && !FlushPartial()) return writeError_;
      out_[outCount_++] = kDigits[data[i] >> 4];
      out_[outCount_++] = kDigits[data[i] & 15];
      out_[outCount_++] = u' ';
    }
    return Flush();
  }

  HRESULT WriteNewLine(int32_t blanks) override {
    if (!stream_) return QBXML_E_NO_STREAM;
    Put(u'\r');
    Put(u'\n');
    for (int32_t i = 0; i < blanks; ++i) Put(u' ');
    return Flush();
  }

 private:
  // Dropping the last reference therefore still writes the missing end tags.
  ~CQBXML() override { Detach(); }

  // Writing: characters collect in out_ and go to the stream when it is full
  // and at the end of every call. After a failed write nothing more is
  // written and every call reports that failure.
  void Put(WCHAR c) {
    // When the flush fails the character is dropped. WriteOut empties the buffer even on failure,
    // so the index stays in range for later calls.
    if (outCount_ == kWriteChars && !FlushPartial()) return;
    out_[outCount_++] = c;
  }
  void Put(const WCHAR* s, size_t n) {
    while (n) {
      if (outCount_ == kWriteChars && !FlushPartial()) return;
      size_t room = kWriteChars - outCount_;
      size_t take = n < room ? n : room;
      std::memcpy(out_ + outCount_, s, take * sizeof(WCHAR));
      outCount_ += take;
      s += take;
      n -= take;
    }
  }
  void PutAscii(const char* s) {
    for (; *s; ++s) Put(static_cast<WCHAR>(static_cast<unsigned char>(*s)));
  }
  // Copies unescaped stretches in one piece and puts entities between them: "a<b" goes out as "a",
  // "&lt;", "b". The apostrophe needs no entity because StartElement puts attribute values in
  // double quotes.
  void PutEscaped(const WCHAR* s, size_t n) {
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
      const char* entity = nullptr;
      switch (s[i]) {
        case u'"': entity = "&quot;"; break;
        case u'&': entity = "&amp;"; break;
        case u'<': entity = "&lt;"; break;
        case u'>': entity = "&gt;"; break;
        default: continue;
      }
      Put(s + run, i - run);
      PutAscii(entity);
      run = i + 1;
    }
    Put(s + run, n - run);
  }
  bool FlushPartial() { return WriteOut() == 0; }
  HRESULT Flush() { return WriteOut(); }
  HRESULT WriteOut() {
    if (writeError_) {
      outCount_ = 0;
      return writeError_;
    }
    if (!stream_) {
      outCount_ = 0;
      return QBXML_E_NO_STREAM;
    }
    // Returning before GiveBackUnread lets an empty flush leave the read-ahead alone.
    if (outCount_ == 0) return 0;
    // The stream stands at the end of the last block read, so without this step the output would
    // land beyond the point the reader has reached.
    GiveBackUnread();
    uint8_t bytes[kWriteChars * 2];
    for (size_t i = 0; i < outCount_; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(out_[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(out_[i] >> 8);
    }
    ULONG want = static_cast<ULONG>(outCount_ * 2);
    ULONG written = 0;
    HRESULT hr = stream_->Write(bytes, want, &written);
    outCount_ = 0;
    if (FAILED(hr)) {
      writeError_ = hr;
    } else if (written != want) {
      writeError_ = STG_E_MEDIUMFULL;
    }
    return writeError_;
  }

  // The length is explicit, so callers with a counted string need no second scan.
  HRESULT WriteString(const WCHAR* text, size_t n, bool escaped) {
    if (!stream_) return QBXML_E_NO_STREAM;
    escaped ? PutEscaped(text, n) : Put(text, n);
    return Flush();
  }
  // Narrow text is UTF-8.
  HRESULT WriteNarrow(const char* text, bool escaped) {
    std::u16string wide = text ? Utf8ToUtf16(text) : std::u16string();
    return WriteString(wide.data(), wide.size(), escaped);
  }
  template <typename Char>
  HRESULT WriteFormatted(const Char* format, va_list args, bool escaped);

  // Reading: bytes come from the stream in blocks; the unread rest of a
  // block is given back (the stream is moved back) when the reader detaches
  // or starts writing, so the stream ends where the reader stopped.
  int32_t Next() {
    // The pushed-back character goes first, ahead of the buffer. There is a single slot, so Next
    // must run between two PushBack calls.
    if (pushedBack_ >= 0) {
      int32_t c = pushedBack_;
      pushedBack_ = -1;
      return c;
    }
    // One leftover byte is half a character. Refill moves it to the front and reads on behind it,
    // so characters split between blocks come out whole.
    if (readEnd_ - readPos_ < 2 && !Refill()) return -1;
    int32_t c = in_[readPos_] | (in_[readPos_ + 1] << 8);
    readPos_ += 2;
    return c;
  }
  int32_t NextNonSpace() {
    int32_t c;
    do {
      c = Next();
    } while (c >= 0 && IsXmlSpace(c));
    return c;
  }
  void PushBack(int32_t c) { pushedBack_ = c; }
  // Returns true only when at least one whole character is available. A failed read, or a count
  // larger than the room offered, is treated as the end of input.
  bool Refill() {
    if (!stream_ || inEnded_) return false;
    size_t keep = readEnd_ - readPos_;
    if (keep) std::memmove(in_, in_ + readPos_, keep);
    readPos_ = 0;
    readEnd_ = keep;
    ULONG got = 0;
    HRESULT hr = stream_->Read(in_ + keep, static_cast<ULONG>(kReadBytes - keep), &got);
    if (FAILED(hr)) got = 0;
    if (got > kReadBytes - keep) got = 0;
    readEnd_ += got;
    if (got == 0 || hr == S_FALSE) inEnded_ = true;
    return readEnd_ - readPos_ >= 2;
  }
  void GiveBackUnread() {
    size_t unread = readEnd_ - readPos_;
    readPos_ = readEnd_ = 0;
    // Clearing the end flag lets reading try the stream again after a write has moved it.
    inEnded_ = false;
    if (unread && stream_) {
      LARGE_INTEGER back;
      back.QuadPart = -static_cast<int64_t>(unread);
      stream_->Seek(back, STREAM_SEEK_CUR, nullptr);
    }
  }

  // The name of an element (and whether its type writes it empty), from a
  // small cache: atoms and their names never change.
  struct ElementName {
    QBAtom atom = -1;
    bool empty = false;
    char name[QBATOM_NAME_BUFFER] = {};
  };
  const ElementName* NameOf(QBAtom atom) {
    // Each atom maps to one of 16 slots, so 3 and 19 evict each other. The returned pointer is
    // good only until the next call that refills the slot.
    ElementName& e = names_[static_cast<uint32_t>(atom) % kNameCache];
    // An unused slot holds -1, so without the sign test a lookup of atom -1 would match it and
    // return an empty name.
    if (e.atom != atom || atom < 0) {
      if (NameFromAtom(atom, e.name) == 0) {
        e.atom = -1;
        return nullptr;
      }
      e.atom = atom;
      const QBType* type = QBType::Find(atom);
      e.empty = type && type->IsEmptyElement();
    }
    return &e;
  }

  // AtomFromName of an element name, remembering the names met last (a
  // document repeats a few names many times).
  QBAtom AtomOfName(const char* name, size_t length) {
    // The hash only picks a slot; length and bytes decide the match. For "ab" it runs 2, 159,
    // 5027, which lands in slot 3.
    uint32_t hash = static_cast<uint32_t>(length);
    for (size_t i = 0; i < length; ++i) hash = hash * 31 + static_cast<unsigned char>(name[i]);
    ReadName& slot = readNames_[hash % kNameCache];
    if (slot.length == length && std::memcmp(slot.name, name, length) == 0) return slot.atom;
    QBAtom atom = atomcache::AtomOf(name, length);
    // Only valid atoms are kept, so a name that failed is looked up afresh next time.
    if (atom > 0) {
      std::memcpy(slot.name, name, length);
      slot.length = length;
      slot.atom = atom;
    }
    return atom;
  }

  HRESULT ReadTag(QBAtom* atom, QBXMLAttributes* attributes);
  HRESULT ReadText(int32_t first, WCHAR** text);
  // Skips up to and including `terminator` (one or more characters).
  HRESULT SkipPast(const char* terminator);

  static constexpr uint32_t kNameCache = 16;
  ElementName names_[kNameCache];
  struct ReadName {
    // No real name has this length, so a fresh slot cannot match.
    size_t length = SIZE_MAX;
    QBAtom atom = 0;
    char name[QBATOM_NAME_BUFFER];
  };
  ReadName readNames_[kNameCache];

  IStream* stream_ = nullptr;
  // Number of used entries in stack_; the innermost open element is at depth_ - 1. Empty elements
  // are not counted.
  int32_t depth_ = 0;
  QBAtom stack_[kQBXMLMaxOpenElements] = {};
  int32_t pushedBack_ = -1;

  WCHAR out_[kWriteChars];
  size_t outCount_ = 0;
  // Set by the first failed or short write and then returned by later flushes.
  HRESULT writeError_ = 0;

  uint8_t in_[kReadBytes];
  size_t readPos_ = 0;
  size_t readEnd_ = 0;
  bool inEnded_ = false;
};

template <typename Char>
HRESULT CQBXML::WriteFormatted(const Char* format, va_list args, bool escaped) {
  if (!stream_) return QBXML_E_NO_STREAM;
  if (!format) return QBXML_E_FORMAT;
  Char local[1024];
  std::vector<Char> heap;
  va_list copy;
  // Formatting uses up an argument list, and a long result needs a second pass, so each pass works
  // on its own copy of args.
  va_copy(copy, args);
  int n;
  if constexpr (sizeof(Char) == 1) {
    n = VFormatA(local, 1024, format, copy);
  } else {
    n = VFormatW(local, 1024, format, copy);
  }
  va_end(copy);
  if (n < 0) return QBXML_E_FORMAT;
  const Char* text = local;
  // The count excludes the terminator: 1023 characters fit the local buffer, while 1024 need a
  // heap buffer of 1025.
  if (n >= 1024) {
    try {
      heap.resize(static_cast<size_t>(n) + 1);
    } catch (const std::bad_alloc&) {
      return QBXML_E_FORMAT;
    }
    va_copy(copy, args);
    int m;
    if constexpr (sizeof(Char) == 1) {
      m = VFormatA(heap.data(), heap.size(), format, copy);
    } else {
      m = VFormatW(heap.data(), heap.size(), format, copy);
    }
    va_end(copy);
    if (m != n) return QBXML_E_FORMAT;
    text = heap.data();
  }
  if constexpr (sizeof(Char) == 1) {
    std::u16string wide = Utf8ToUtf16(std::string_view(text, static_cast<size_t>(n)));
    return WriteString(wide.data(), wide.size(), escaped);
  } else {
    return WriteString(text, static_cast<size_t>(n), escaped);
  }
}

HRESULT CQBXML::StartElement(QBAtom atom, QBXMLAttributes* attributes) {
  if (!stream_) return QBXML_E_NO_STREAM;
  const ElementName* element = NameOf(atom);
  if (!element) return QBXML_E_NO_NAME;
  bool empty = element->empty;
  // All refusals come before the first Put, so a rejected element leaves no partial tag. Elements
  // written empty take no stack entry and are allowed at full depth.
  if (!empty && depth_ >= kQBXMLMaxOpenElements) return QBXML_E_TOO_DEEP;
  Put(u'<');
  PutAscii(element->name);
  for (int32_t i = 0; attributes && i < attributes->Count(); ++i) {
    const WCHAR* entry = attributes->Entry(i);
    // Splits at the first '=', so later ones belong to the value. The entry "src=a&b" is written
    // as SRC="a&amp;b"; one with no value gives the bare name, and one with no name is skipped.
    const WCHAR* eq = WcsChr(entry, u'=');
    size_t nameLength = eq ? static_cast<size_t>(eq - entry) : WcsLen(entry);
    if (nameLength == 0) continue;
    if (nameLength > 126) nameLength = 126;
    Put(u' ');
    for (size_t k = 0; k < nameLength; ++k) Put(ToWUpper(entry[k]));
    if (eq && eq[1]) {
      Put(u'=');
      Put(u'"');
      PutEscaped(eq + 1, WcsLen(eq + 1));
      Put(u'"');
    }
  }
  if (empty) {
    Put(u'/');
    Put(u'>');
  } else {
    Put(u'>');
    stack_[depth_++] = atom;
  }
  return Flush();
}

HRESULT CQBXML::EndElement(QBAtom atom) {
  if (depth_ == 0) return QBXML_E_NONE_OPEN;
  // A mismatch leaves the innermost element open, so Detach still closes it.
  if (stack_[depth_ - 1] != atom) return QBXML_E_NOT_INNERMOST;
  if (!stream_) return QBXML_E_NO_STREAM;
  const ElementName* element = NameOf(atom);
  if (!element) return QBXML_E_NO_NAME;
  // Popping happens before the write, so the element counts as closed even if the flush fails.
  --depth_;
  Put(u'<');
  Put(u'/');
  PutAscii(element->name);
  Put(u'>');
  return Flush();
}

HRESULT CQBXML::ReadItem(QBAtom* atom, QBXMLAttributes* attributes, WCHAR** text) {
  // Outputs are reset before any return, so after an error the caller finds no stale text or
  // attributes.
  if (atom) *atom = 0;
  if (attributes) attributes->Clear();
  if (text) *text = nullptr;
  if (!stream_) return QBXML_E_NO_STREAM;
  for (;;) {
    int32_t c = NextNonSpace();
    if (c < 0) return QBXML_E_END;
    // Leading space is already gone, so white space between tags does not show up as a text item.
    if (c != u'<') return ReadText(c, text);
    HRESULT hr = ReadTag(atom, attributes);
    if (hr != kSkipped) return hr;
  }
}

HRESULT CQBXML::SkipPast(const char* terminator) {
  size_t n = std::strlen(terminator);
  // The window suits terminators of one to three characters. Sliding it by one handles overlaps:
  // in "--->" the last three characters still match "-->".
  int32_t last[3] = {-1, -1, -1};  // the last n characters read, newest last
  for (;;) {
    int32_t c = Next();
    if (c < 0) return QBXML_E_END_IN_TAG;
    last[0] = last[1];
    last[1] = last[2];
    last[2] = c;
    bool match = true;
    for (size_t k = 0; k < n && match; ++k) match = last[3 - n + k] == terminator[k];
    if (match) return kSkipped;
  }
}

HRESULT CQBXML::ReadTag(QBAtom* atom, QBXMLAttributes* attributes) {
  int32_t c = NextNonSpace();
  if (c < 0) return QBXML_E_END_IN_TAG;
  // After "<!--" the window starts empty, so the opening dashes don't count towards the closing
  // "-->". Other declarations end at the first '>', even one inside quotes.
  if (c == u'!') {
    c = Next();
    if (c == u'-') {
      c = Next();
      if (c == u'-') return SkipPast("-->");
    }
    if (c < 0) return QBXML_E_END_IN_TAG;
    if (c == u'>') return kSkipped;
    return SkipPast(">");
  }
  if (c == u'?') return SkipPast("?>");

  bool endTag = false;
  if (c == u'/') {
    endTag = true;
    c = NextNonSpace();
  }
  // The name.
  char name[QBATOM_NAME_BUFFER];
  size_t nameLength = 0;
  bool tooLong = false;
  while (c >= 0 && !IsXmlSpace(c) && c != u'"' && c != u'/' && c != u'=' && c != u'>') {
    if (nameLength < QBATOM_MAX_NAME - 1) {
      // Atom names are narrow, so a character above 255 is replaced by '?'.
      name[nameLength++] = c > 255 ? '?' : static_cast<char>(c);
    } else {
      tooLong = true;
    }
    c = Next();
  }
  name[nameLength] = 0;
  // A name that is too long yields an error code as the atom, but parsing goes on to the end of
  // the tag, so the next ReadItem starts at the right place.
  QBAtom nameAtom = tooLong ? QBATOM_E_TOOLONG : AtomOfName(name, nameLength);
  if (atom) *atom = nameAtom;

  // Attributes: items separated by white space outside quotes, each
  // NAME=VALUE with its quotes dropped.
  HRESULT attributeError = 0;
  bool anyAttribute = false;
  std::u16string itemName;
  std::u16string itemValue;
  for (;;) {
    while (c >= 0 && IsXmlSpace(c)) c = Next();
    if (c < 0 || c == u'/' || c == u'>') break;
    itemName.clear();
    itemValue.clear();
    bool inValue = false;
    // Outside quotes a '/' ends the item: href=a/b stops after "a" and the tag then fails with
    // QBXML_E_BAD_SLASH, whereas href="a/b" keeps the whole value.
    while (c >= 0 && !IsXmlSpace(c) && c != u'/' && c != u'>') {
      if (c == u'"' || c == u'\'') {
        int32_t quote = c;
        for (c = Next(); c >= 0 && c != quote; c = Next()) {
          std::u16string& part = inValue ? itemValue : itemName;
          // Characters past the limit are dropped but still consumed, so the closing quote is
          // found.
          if (part.size() < kMaxAttributeItem) part.push_back(static_cast<WCHAR>(c));
        }
        if (c < 0) break;
      } else if (c == u'=' && !inValue) {
        inValue = true;
      } else {
        std::u16string& part = inValue ? itemValue : itemName;
        if (part.size() < kMaxAttributeItem) part.push_back(static_cast<WCHAR>(c));
      }
      c = Next();
    }
    anyAttribute = true;
    // After the first failed Set no more attributes are stored, yet the rest of the tag is still
    // read and the error is returned at its end.
    if (attributes && attributeError == 0) {
      DecodeEntities(itemName);
      DecodeEntities(itemValue);
      HRESULT hr = attributes->Set(itemName.c_str(), itemValue.c_str());
      if (FAILED(hr)) attributeError = hr;
    }
  }
  if (c < 0) return QBXML_E_END_IN_TAG;
  if (c == u'/') {
    if (endTag) return QBXML_E_BAD_SLASH;
    c = NextNonSpace();
    if (c < 0) return QBXML_E_END_IN_TAG;
    if (c != u'>') return QBXML_E_BAD_SLASH;
    return attributeError ? attributeError : QBXML_S_EMPTY_ELEMENT;
  }
  if (endTag) return anyAttribute ? QBXML_E_END_TAG_ATTRIBUTES : QBXML_S_END_TAG;
  return attributeError ? attributeError : QBXML_S_START_TAG;
}

// Collapses each run of white space to one blank and drops a trailing run, since a blank is added
// only once another character follows: "a \r\n b " becomes "a b".
HRESULT CQBXML::ReadText(int32_t first, WCHAR** text) {
  std::u16string value;
  bool pendingBlank = false;
  int32_t c = first;
  while (c >= 0 && c != u'<') {
    if (IsXmlSpace(c)) {
      pendingBlank = true;
    } else {
      if (pendingBlank) value.push_back(u' ');
      pendingBlank = false;
      value.push_back(static_cast<WCHAR>(c));
    }
    c = Next();
  }
  // The '<' belongs to the next tag, and ReadItem needs to see it to call ReadTag.
  if (c == u'<') PushBack(c);
  if (text) {
    // Decoding comes after collapsing, so blanks written as "&#32;" survive, and a decoded '<'
    // cannot end the text.
    DecodeEntities(value);
    // The terminated copy comes from new[] and passes to the caller. With a null text pointer the
    // characters are consumed and dropped, and QBXML_S_TEXT is still returned.
    WCHAR* buffer = new (std::nothrow) WCHAR[value.size() + 1];
    if (!buffer) return QBXML_E_FORMAT;
    std::memcpy(buffer, value.data(), value.size() * sizeof(WCHAR));
    buffer[value.size()] = 0;
    *text = buffer;
  }
  return QBXML_S_TEXT;
}

}  // namespace

HRESULT CreateQBXML(IQBXML** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CQBXML;
  // On allocation failure the caller's pointer is null as well as the result being E_OUTOFMEMORY.
  return *out ? S_OK : E_OUTOFMEMORY;
}
