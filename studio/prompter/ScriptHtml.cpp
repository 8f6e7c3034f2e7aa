#include "studio/prompter/ScriptHtml.h"

#include <algorithm>

#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {
namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The input still to read: stops at its end or a zero code.
struct Cursor {
  const char16_t* p;
  int64_t left;
  bool AtEnd() const { return left <= 0 || *p == 0; }
  char16_t Peek(int64_t i = 0) const { return i < left ? p[i] : 0; }
  void Skip(int64_t n = 1) {
    n = std::min(n, left);
    p += n;
    left -= n;
  }
  // Whether the next characters spell `name` (lower case), in any case.
  bool Names(const char16_t* name, int64_t from) const {
    for (int64_t i = 0; name[i]; ++i)
      if (Lower(Peek(from + i)) != name[i]) return false;
    return true;
  }
};

// Consumes a tag up to and including its ">"; a ">" inside a double-quoted
// string does not end it.
void SkipTag(Cursor& c) {
  bool quoted = false;
  while (!c.AtEnd()) {
    const char16_t ch = c.Peek();
    c.Skip();
    if (ch == u'"') quoted = !quoted;
    else if (ch == u'>' && !quoted) return;
  }
}

bool IsNameEnd(char16_t c) { return c == 0 || c == u'>' || c == u'/' || c == u' ' || c == 9 || c == 10 || c == 13; }

void AppendCode(std::u16string& out, uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return;
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

// An entity after its "&", up to and including ";" (or to the end).
void Entity(Cursor& c, std::u16string& out) {
  std::u16string name;
  while (!c.AtEnd()) {
    const char16_t ch = c.Peek();
    c.Skip();
    if (ch == u';') break;
    if (name.size() < 16) name.push_back(Lower(ch));
  }
  if (name.compare(0, 3, u"nbs") == 0) out.push_back(u' ');
  else if (name == u"gt") out.push_back(u'>');
  else if (name == u"lt") out.push_back(u'<');
  else if (name == u"amp") out.push_back(u'&');
  else if (name == u"quot") out.push_back(u'"');
  else if (name == u"apos") out.push_back(u'\'');
  else if (name.size() > 1 && name[0] == u'#') {
    const bool hex = name[1] == u'x';
    uint32_t code = 0;
    size_t i = hex ? 2 : 1;
    if (i >= name.size()) return;
    for (; i < name.size(); ++i) {
      const char16_t d = name[i];
      uint32_t v = 0;
      if (d >= u'0' && d <= u'9') v = d - u'0';
      else if (hex && d >= u'a' && d <= u'f') v = d - u'a' + 10;
      else return;
      code = code * (hex ? 16 : 10) + v;
      if (code > 0x10FFFF) return;
    }
    // White space written as an entity is white space like any other.
    AppendCode(out, code == 9 || code == 10 || code == 13 ? 32 : code);
  }
}

}  // namespace

bool HtmlToText(const char16_t* html, int32_t length, std::u16string* out) {
  out->clear();
  if (!html || length <= 0) return false;
  Cursor c{html, length};
  // The body tag: everything before it is skipped, other tags whole.
  for (;;) {
    while (!c.AtEnd() && c.Peek() != u'<') c.Skip();
    if (c.AtEnd() || c.left < 5) return false;
    if (c.Names(u"body", 1)) break;
    SkipTag(c);
  }
  SkipTag(c);
  while (!c.AtEnd()) {
    const char16_t ch = c.Peek();
    if (ch == 9 || ch == 10 || ch == 13 || ch == 32) {
      while (!c.AtEnd() && (c.Peek() == 9 || c.Peek() == 10 || c.Peek() == 13 || c.Peek() == 32)) c.Skip();
      out->push_back(u' ');
    } else if (ch == u'&') {
      c.Skip();
      Entity(c, *out);
    } else if (ch == u'<') {
      if (c.left < 3) {
        c.Skip();
        continue;
      }
      if (c.Peek(1) == u'/') {
        if (Lower(c.Peek(2)) == u'p') out->push_back(10);
        else if (c.Names(u"body", 2) || c.Names(u"html", 2))
          break;
      } else if (c.Names(u"br", 1) && IsNameEnd(c.Peek(3))) {
        out->push_back(10);
      }
      SkipTag(c);
    } else {
      out->push_back(ch);
      c.Skip();
    }
  }
  return true;
}

int32_t CD3DTeleprompter::InsertHtmlText(const char16_t* html, int32_t length, bool redraw) {
  std::u16string text;
  if (!HtmlToText(html, length, &text) || text.empty()) return end_;
  return InsertText(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), 0x3FFFFFFF)), redraw);
}

}  // namespace Quelbrook
