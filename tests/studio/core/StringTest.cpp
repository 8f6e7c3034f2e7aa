/*
 * Checks Quelbrook::String, a UTF-16 string whose copies share one counted buffer until one of
 * them writes. Many tests compare the pointers from GetString: equal pointers mean a shared or
 * kept buffer, different ones a separate copy. Empty strings without a buffer of their own point
 * to one static block, and a locked buffer is not shared until it is unlocked. Later tests cover
 * clamped indexes, arguments that point into the string being edited, formatting, whose length is
 * first estimated, and loading from string resources.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/resources/PackWriter.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/core/String.h"

namespace {

using Quelbrook::String;

// Passes the length along instead of stopping at the first terminator, so a NUL inside the text is
// kept.
std::string U8(const String& s) {
  return Utf16ToUtf8(std::u16string_view(s.GetString(), static_cast<size_t>(s.GetLength())));
}

int Estimate(const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = String::EstimateFormatLength(fmt, args);
  va_end(args);
  return n;
}

// The temporary String is gone when the caller gets the pointer. This works because the pointer
// leads to the static block and not to a buffer that dies with its string.
const WCHAR* EmptyChars() { return String().GetString(); }

TEST(String, EmptyStringsShareOneStaticBufferThatIsNeverFreed) {
  const WCHAR* empty = EmptyChars();
  {
    String a;
    String b(u"");
    // The casts choose the constructor; a bare nullptr would fit both pointer types.
    String c(static_cast<const WCHAR*>(nullptr));
    String d(static_cast<const char*>(nullptr));
    String e(u"abc", 0);
    String f(a);
    String g = String(u"x").Left(0);
    for (const String* s : {&a, &b, &c, &d, &e, &f, &g}) {
      EXPECT_EQ(s->GetString(), empty);
      EXPECT_EQ(s->GetLength(), 0);
      EXPECT_EQ(s->GetAllocLength(), 0);
    }
    String h(u"text");
    h.Empty();
    EXPECT_EQ(h.GetString(), empty);
    h.Format(u"");
    EXPECT_EQ(h.GetString(), empty);
    h = String();
    // None of these calls may write to the buffer or count it, because h points to the static
    // block again. A write here would change other empty strings as well.
    h.ReleaseBuffer();
    h.LockBuffer();
    h.UnlockBuffer();
    h.MakeUpper();
    h.TrimLeft();
  }  // destroying all of them frees nothing (free() of the static block would abort)
  EXPECT_EQ(EmptyChars(), empty);
  EXPECT_EQ(empty[0], 0);
}

TEST(String, CopiesShareUntilOneWrites) {
  String a(u"shared text");
  String b(a);
  String c;
  c = b;
  EXPECT_EQ(a.GetString(), b.GetString());
  EXPECT_EQ(a.GetString(), c.GetString());
  b += u'!';
  c.MakeUpper();
  EXPECT_EQ(U8(a), "shared text");
  EXPECT_EQ(U8(b), "shared text!");
  EXPECT_EQ(U8(c), "SHARED TEXT");
  EXPECT_NE(a.GetString(), b.GetString());
  String d(a);
  // GetBuffer hands out a writable pointer, so sharing has to end before it returns; otherwise the
  // write to p[0] would also change a.
  WCHAR* p = d.GetBuffer(0);  // shared: GetBuffer makes its own copy first
  EXPECT_NE(p, a.GetString());
  p[0] = u'S';
  d.ReleaseBuffer();
  EXPECT_EQ(U8(a), "shared text");
  EXPECT_EQ(U8(d), "Shared text");
}

TEST(String, CopyOnWriteHoldsAcrossThreads) {
  const String original(u"a buffer shared by many threads");
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // Eight threads raise and lower the count of the same buffer at once. A lost update would
        // free it while others still read it, or leave it counted as shared.
        String copy(original);
        String other;
        other = copy;
        // The remainder differs between neighbouring threads, so one writes while another just
        // copies: thread 0 appends at i = 0, 3, 6 and thread 1 at 1, 4, 7.
        if (i % 3 == t % 3) other += u'x';
        if (i % 5 == 0) copy.MakeUpper();
        // The appended x lies behind the first 8 characters, and MakeUpper is called on copy
        // alone. If it wrote into the shared buffer, "A BUFFER" would appear here.
        if (other.Left(8) != String(u"a buffer")) ++mismatches;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(U8(original), "a buffer shared by many threads");
  String last(original);
  EXPECT_EQ(last.GetString(), original.GetString());  // the count is back to sharing, not corrupted
}

TEST(String, LockedBuffersBelongToTheirOneOwner) {
  String s(u"locked");
  WCHAR* p = s.LockBuffer();
  ASSERT_NE(p, nullptr);
  String copy(s);  // an independent copy, not a share
  EXPECT_NE(copy.GetString(), p);
  copy.SetAt(0, u'L');
  EXPECT_EQ(U8(s), "locked");
  String assigned;
  assigned = s;
  EXPECT_NE(assigned.GetString(), p);

  s = u"lock";  // fits: written into the locked buffer, the pointer stays valid
  EXPECT_EQ(s.GetString(), p);
  EXPECT_EQ(U8(s), "lock");
  s = String(u"xy");  // a shareable source is copied in as well
  EXPECT_EQ(s.GetString(), p);
  s.Empty();  // locked: keeps the buffer
  EXPECT_EQ(s.GetString(), p);
  EXPECT_EQ(s.GetLength(), 0);
  // After this the buffer may be shared again, which the copy taken from the next assignment
  // shows.
  s.UnlockBuffer();
  String shares(s = u"abc");
  EXPECT_EQ(shares.GetString(), s.GetString());

  String t(u"ab");
  t.LockBuffer();
  t = u"a much longer text";  // does not fit: the locked buffer is let go
  EXPECT_EQ(U8(t), "a much longer text");
  String u2(t);
  EXPECT_EQ(u2.GetString(), t.GetString());  // no longer locked
}

TEST(String, AssignmentKeepsAnUnsharedBufferAndItsCapacity) {
  String s;
  // Gives the string its own buffer of 50 characters, and ReleaseBuffer(0) sets the length to 0
  // without letting it go. The assignments below can then reuse it.
  s.GetBuffer(50);
  s.ReleaseBuffer(0);
  const WCHAR* p = s.GetString();
  s = u"";
  // Assigning an empty text keeps the buffer, unlike Empty(), which returns an unlocked string to
  // the static block. FreeExtra gives it up later.
  EXPECT_EQ(s.GetString(), p);
  EXPECT_EQ(s.GetAllocLength(), 50);
  s = "utf-8 \xc3\xa9";
  EXPECT_EQ(s.GetString(), p);
  EXPECT_EQ(U8(s), "utf-8 \xc3\xa9");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  s = u"x";
  s = static_cast<const WCHAR*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  s.FreeExtra();
  EXPECT_EQ(s.GetString(), EmptyChars());
  String exact(u"abc");
  EXPECT_EQ(exact.GetAllocLength(), 3);
  exact.GetBuffer(10);
  exact.FreeExtra();
  EXPECT_EQ(exact.GetAllocLength(), 3);
  EXPECT_EQ(U8(exact), "abc");
}

TEST(String, ConvertsUtf8Construction) {
  EXPECT_EQ(String("\xe2\x82\xac 5").GetLength(), 3);
  // Lengths count UTF-16 units, not bytes or characters: this one character takes 4 bytes in UTF-8
  // and a surrogate pair, 2 units, here.
  EXPECT_EQ(String("\xf0\x9f\x98\x80", 4).GetLength(), 2);
  String withNul("a\0b", 3);
  EXPECT_EQ(withNul.GetLength(), 3);
  EXPECT_EQ(withNul.GetAt(2), u'b');
}

TEST(String, GetBufferAndReleaseBufferStayInsideTheBuffer) {
  String s(u"abc");
  WCHAR* p = s.GetBuffer(10);
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(std::u16string(p), u"abc");
  WcsCpyN(p, u"0123456789", 11);
  // Without an argument the length is found by scanning for the terminator, so the 10 copied
  // characters give 10 and a zero written at index 2 gives 2.
  EXPECT_EQ(s.ReleaseBuffer(), 10);
  p = s.GetBuffer(0);
  p[2] = 0;
  EXPECT_EQ(s.ReleaseBuffer(), 2);
  // A length beyond the capacity is cut to it; an unterminated buffer is
  // scanned no further than its capacity.
  EXPECT_EQ(s.ReleaseBuffer(1000), 10);
  // Asking for 4 does not shrink the buffer, which still holds 10 characters. Filling those leaves
  // no terminator among them, so the scan has to stop at the capacity and ReleaseBuffer has to end
  // the text itself.
  p = s.GetBuffer(4);
  for (int i = 0; i < 10; ++i) p[i] = u'z';
  EXPECT_EQ(s.ReleaseBuffer(), 10);
  EXPECT_EQ(s.GetAt(10), 0);
}

TEST(String, EditsClampTheirIndexes) {
  // The results mean different things: Delete returns the length before the cut, Insert the new
  // length, Replace and Remove the number of matches. Negative positions count as 0, so Delete(-3,
  // 2) removes "ab". Replace goes on behind the text it put in, so "xax" with x to xx gives 2
  // matches and does not run on.
  struct {
    const char16_t* text;
    std::function<int(String&)> edit;
    int result;
    const char* after;
  } cases[] = {
      {u"abcdef", [](String& s) { return s.Delete(2, 100); }, 6, "ab"},
      {u"abcdef", [](String& s) { return s.Delete(-3, 2); }, 6, "cdef"},
      {u"abcdef", [](String& s) { return s.Delete(6, 1); }, 6, "abcdef"},
      {u"abcdef", [](String& s) { return s.Delete(1, 0); }, 6, "abcdef"},
      {u"abcdef", [](String& s) { return s.Delete(5); }, 6, "abcde"},
      {u"ab", [](String& s) { return s.Insert(99, u'x'); }, 3, "abx"},
      {u"ab", [](String& s) { return s.Insert(-4, u'x'); }, 3, "xab"},
      {u"ab", [](String& s) { return s.Insert(1, u""); }, 2, "ab"},
      {u"ab", [](String& s) { return s.Insert(1, static_cast<const WCHAR*>(nullptr)); }, 2, "ab"},
      {u"ab", [](String& s) { return s.Insert(1, u"XYZ"); }, 5, "aXYZb"},
      {u"", [](String& s) { return s.Insert(0, u"new"); }, 3, "new"},
      {u"aaaa", [](String& s) { return s.Replace(u"aa", u"b"); }, 2, "bb"},
      {u"aaaa", [](String& s) { return s.Replace(u"", u"b"); }, 0, "aaaa"},
      {u"aaaa", [](String& s) { return s.Replace(nullptr, u"b"); }, 0, "aaaa"},
      {u"a.b.c", [](String& s) { return s.Replace(u".", u"::"); }, 2, "a::b::c"},
      {u"a.b.c", [](String& s) { return s.Replace(u".", nullptr); }, 2, "abc"},
      {u"abc", [](String& s) { return s.Replace(u"abc", u""); }, 1, ""},
      {u"abc", [](String& s) { return s.Replace(u"x", u"y"); }, 0, "abc"},
      {u"xax", [](String& s) { return s.Replace(u"x", u"xx"); }, 2, "xxaxx"},
      {u"a-b-c", [](String& s) { return s.Replace(u'-', u'+'); }, 2, "a+b+c"},
      {u"a-b--c-", [](String& s) { return s.Remove(u'-'); }, 4, "abc"},
      {u"abc", [](String& s) { return s.Remove(u'x'); }, 0, "abc"},
  };
  for (const auto& c : cases) {
    String s(c.text);
    String sharer(s);  // every edit must leave the other copy alone
    EXPECT_EQ(c.edit(s), c.result) << Utf16ToUtf8(c.text) << " -> " << c.after;
    EXPECT_EQ(U8(s), c.after);
    EXPECT_EQ(U8(sharer), Utf16ToUtf8(c.text));
    EXPECT_EQ(s.GetAt(s.GetLength()), 0);
  }
}

TEST(String, EditsInPlaceAndFromTheStringItself) {
  String s;
  s.GetBuffer(64);
  s.ReleaseBuffer(0);
  s = u"one two one";
  const WCHAR* p = s.GetString();
  // The text grows from 11 to 15 characters, within the 64 reserved, so the pointer must not
  // change.
  EXPECT_EQ(s.Replace(u"one", u"three"), 2);  // grows within the capacity
  EXPECT_EQ(s.GetString(), p);
  EXPECT_EQ(U8(s), "three two three");
  // The argument is "two three", read from the buffer that is being edited. It has to be kept
  // aside before the text moves, or the search text would change halfway.
  EXPECT_EQ(s.Replace(s.GetString() + 6, u"-"), 1);  // old text inside the string
  EXPECT_EQ(U8(s), "three -");
  s.Insert(0, s.GetString() + 2);
  EXPECT_EQ(U8(s), "ree -three -");
  s += s;
  EXPECT_EQ(U8(s), "ree -three -ree -three -");
  s = s.GetString() + 4;
  EXPECT_EQ(U8(s), "-three -ree -three -");
  String t(u"abc");
  t += t.GetString() + 1;  // exact size: reallocates while reading itself
  EXPECT_EQ(U8(t), "abcbc");
}

TEST(String, ExtractsAndSearches) {
  String s(u"abc");
  EXPECT_EQ(U8(s.Mid(5, 2)), "");
  EXPECT_EQ(U8(s.Mid(1, 100)), "bc");
  EXPECT_EQ(U8(s.Mid(-1, 2)), "ab");
  EXPECT_EQ(U8(s.Mid(1, -1)), "");
  EXPECT_EQ(U8(s.Mid(2)), "c");
  EXPECT_EQ(U8(s.Left(-1)), "");
  EXPECT_EQ(U8(s.Left(2)), "ab");
  EXPECT_EQ(U8(s.Right(2)), "bc");
  // A part that covers the whole string is a share of it, not a new buffer.
  EXPECT_EQ(s.Right(10).GetString(), s.GetString());
  String path(u"dir/sub/file.ext");
  EXPECT_EQ(path.Find(u'/'), 3);
  EXPECT_EQ(path.Find(u'/', 4), 7);
  EXPECT_EQ(path.Find(u'/', 16), -1);
  EXPECT_EQ(path.Find(u'/', -1), -1);
  EXPECT_EQ(path.Find(u"sub"), 4);
  EXPECT_EQ(path.Find(u"sub", 5), -1);
  // The text has 16 characters. Position 16 is still a valid start, where an empty text matches,
  // while 17 is past the end.
  EXPECT_EQ(path.Find(u"", 16), 16);
  EXPECT_EQ(path.Find(u"x", 17), -1);
  EXPECT_EQ(path.ReverseFind(u'/'), 7);
  EXPECT_EQ(path.ReverseFind(u'#'), -1);
  EXPECT_EQ(path.FindOneOf(u".\\"), 12);
  EXPECT_EQ(path.FindOneOf(nullptr), -1);
  EXPECT_EQ(path[4], u's');
  EXPECT_EQ(path.GetAt(-1), 0);
  EXPECT_EQ(path.GetAt(100), 0);
}

TEST(String, ComparesAndOrders) {
  String a(u"apple");
  EXPECT_TRUE(a == u"apple");
  EXPECT_TRUE(u"apple" == a);
  EXPECT_TRUE(a != String(u"Apple"));
  EXPECT_EQ(a.CompareNoCase(u"APPLE"), 0);
  EXPECT_LT(a.Compare(u"banana"), 0);
  // Null compares like an empty text.
  EXPECT_GT(a.Compare(nullptr), 0);
  std::map<String, int> ordered{{String(u"b"), 2}, {String(u"a"), 1}, {String(u"B"), 0}};
  std::vector<std::string> keys;
  for (const auto& kv : ordered) keys.push_back(U8(kv.first));
  // The map sorts by code unit, so capital B comes before small a.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(U8(String(u"a") + u"b" + String(u"c") + u'd'), "abcd");
  EXPECT_EQ(U8(u"x" + String()), "x");
  EXPECT_EQ(U8(String() + static_cast<const WCHAR*>(nullptr)), "");
}

TEST(String, TrimsAndChangesCase) {
  String s(u" \t\u3000 text\u00e9 \r\n");
  String sharer(s);
  s.Trim();
  EXPECT_EQ(U8(s), "text\xc3\xa9");
  // Four blanks in front, among them the wide U+3000, five characters of text and three blanks
  // behind make 12; the sharer keeps them.
  EXPECT_EQ(sharer.GetLength(), 12);
  s.MakeUpper();
  EXPECT_EQ(U8(s), "TEXT\xc3\x89");
  s.MakeLower();
  EXPECT_EQ(U8(s), "text\xc3\xa9");
  String blank(u"   ");
  blank.TrimRight();
  EXPECT_TRUE(blank.IsEmpty());
}

TEST(String, PreScanEstimates) {
  EXPECT_EQ(Estimate(u"%s", static_cast<const WCHAR*>(nullptr)), 6);
  // The estimate follows the precision and ignores the wider field, although Format prints 5
  // characters for this. It can thus fall short of the real length, and Format must not rely on
  // it.
  EXPECT_EQ(Estimate(u"%5.2s", u"abcdef"), 2);
  EXPECT_EQ(Estimate(u"%#x", 1), 34);
  EXPECT_EQ(Estimate(u"ab%%c"), 4);
  EXPECT_EQ(Estimate(u"%s", u""), 1);
  EXPECT_EQ(Estimate(u"%hs|%S", "abc", "de"), 3 + 1 + 2);
  EXPECT_EQ(Estimate(u"%c%10C", u'x', 'y'), 2 + 10);
  EXPECT_EQ(Estimate(u"%*d", 40, 1), 40);
  EXPECT_EQ(Estimate(u"%I64d", 1ll), 32);
  EXPECT_EQ(Estimate(u"%e", 1.0), 128);
  EXPECT_EQ(Estimate(u"%.2f", 1.5), 10);  // "1.50000000": the value under "%.8f"
  EXPECT_EQ(Estimate(u"%n", nullptr), 0);
  // Arguments are consumed as the printer consumes them: a %a before a %s
  // does not shift the string argument.
  EXPECT_EQ(Estimate(u"%a%s", 1.0, u"abcd"), 128 + 4);
}

TEST(String, FormatPrintsTheWholeTextWhateverTheEstimate) {
  String s;
  ASSERT_TRUE(s.Format(u"[%5.2s]", u"abcdef"));
  EXPECT_EQ(U8(s), "[   ab]");
  EXPECT_EQ(s.GetLength(), 7);
  ASSERT_TRUE(s.Format(u"%-40.3s|%5.0s|%3.1S", u"abcdef", u"xyz", "pq"));
  EXPECT_EQ(U8(s), "abc" + std::string(37, ' ') + "|     |  p");
  ASSERT_TRUE(s.Format(u"%s: %d items, %5.2f%%", u"Library", 42, 3.14159));
  EXPECT_EQ(U8(s), "Library: 42 items,  3.14%");
  ASSERT_TRUE(s.Format(u"%s", static_cast<const WCHAR*>(nullptr)));
  EXPECT_EQ(U8(s), "(null)");
  // One digit, the point and 3000 decimals make 3002 characters, far more than a fixed buffer for
  // numbers would hold.
  ASSERT_TRUE(s.Format(u"%.3000f", 1.0));
  EXPECT_EQ(s.GetLength(), 3002);
  // The text of this string as an argument of its own Format.
  s = u"abc";
  // With room for 200 characters the result would fit into the present buffer. Printing there
  // directly would overwrite the arguments while they are read, so the text has to be built
  // elsewhere first.
  s.GetBuffer(200);
  ASSERT_TRUE(s.Format(u"%s-%s", s.GetString(), s.GetString()));
  EXPECT_EQ(U8(s), "abc-abc");
  // A shared buffer is never written by Format.
  String shared(s);
  ASSERT_TRUE(s.Format(u"%d", 7));
  EXPECT_EQ(U8(shared), "abc-abc");
  EXPECT_FALSE(s.Format(nullptr));
  EXPECT_EQ(U8(s), "7");
}

TEST(String, FormatWideStringIsBoundedByTheBuffer) {
  WCHAR path[8];
  // The result is the full length, 15, even though the array holds 7 characters and the
  // terminator. A return value of at least the array size therefore means that the text was cut.
  EXPECT_EQ(FormatWideString(path, u"%s/%s", u"folder", u"file.ext"), 15);
  EXPECT_EQ(std::u16string(path), u"folder/");
  WCHAR small[4];
  EXPECT_EQ(FormatWideString(small, 4, u"%d", 123456), 6);
  EXPECT_EQ(std::u16string(small), u"123");
}

TEST(String, LoadsStringResourcesOfAnyLength) {
  std::u16string longText(3000, u'w');
  longText += u"\u00e9nd";
  // String resources are stored in blocks of 16 IDs. 17, 18 and 20 share the block for 16 to 31,
  // where 19 has no text; ID 5 belongs to the block before it, which is not written at all. This
  // gives the three failing cases below.
  std::vector<plv::resources::PackFile> files =
      plv::resources::StringTableFiles({{17, longText}, {18, u""}, {20, u"Hello"}});
  std::vector<uint8_t> bytes;
  std::string message;
  ASSERT_TRUE(plv::resources::WritePackBytes(files, &bytes, &message)) << message;
  HMODULE module = LoadResourcePackMemory(bytes.data(), bytes.size());
  ASSERT_NE(module, nullptr);
  String s;
  EXPECT_TRUE(s.LoadString(module, 20));
  EXPECT_EQ(U8(s), "Hello");
  EXPECT_TRUE(s.LoadString(module, 17));  // not limited to a fixed length
  EXPECT_EQ(std::u16string(s.GetString()), longText);
  EXPECT_EQ(s.GetLength(), 3003);
  // The old text is set again before each failing load, to show that a failure empties the string
  // and does not leave it as it was.
  s = u"previous";
  EXPECT_FALSE(s.LoadString(module, 18));  // an empty string in an existing block
  EXPECT_TRUE(s.IsEmpty());
  s = u"previous";
  EXPECT_FALSE(s.LoadString(module, 19));  // absent from its block
  EXPECT_TRUE(s.IsEmpty());
  s = u"previous";
  EXPECT_FALSE(s.LoadString(module, 5));  // its block is missing
  EXPECT_TRUE(s.IsEmpty());
  FreeLibrary(module);
}

}  // namespace
