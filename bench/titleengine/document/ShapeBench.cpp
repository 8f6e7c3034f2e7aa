// Shaping one 200-character paragraph (Latin; Arabic with lam-alef, digits
// and spaces) into lines, warm glyph tables, on one core: CGLineShaper::Shape
// against HarfBuzz's hb_shape with FriBidi's levels and reordering and a
// greedy breaker at spaces, on the same font file and line widths. The peer
// also runs the font's substitution and positioning lookups. FirstShape is
// a paragraph of 200 distinct codes with the font's glyph table emptied
// before each run (goal: under 2 ms).
#include <benchmark/benchmark.h>
#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGLineShaper.h"

namespace {

// Two registered pairs and one single benchmark share this size, the widths and the text builders.
// Ours and PeerShape take a bool that picks both text and font, so the two sides of a pair get the
// same input; FirstShape builds its own text. On our side the characters are pushed into a shaper
// that then makes the lines in one call, while the peer works in passes: bidi levels, then
// advances, then breaks. Allocation of the working arrays and opening of the peer's font stay
// outside the timed loops.
constexpr double kSize = 100;
const std::vector<double> kWidths = {2600, 2200};

// Appends whole copies, then cuts to 200 UTF-16 units. The Latin piece has 50 units, so four
// copies fit exactly; the Arabic one has 34, so six copies make 204 and the last four are dropped.
// The piece must not be empty, or the loop would not end.
std::u16string Paragraph(const std::u16string& piece) {
  std::u16string text;
  while (text.size() < 200) text += piece;
  text.resize(200);
  return text;
}

const std::u16string& Latin() {
  static const std::u16string text = Paragraph(u"The quick brown fox jumps over the lazy dog 1234. ");
  return text;
}

const std::u16string& Arabic() {
  static const std::u16string text = Paragraph(
      u"\u0628\u0644\u0627\u062F \u0627\u0644\u0633\u0644\u0627\u0645 12 \u0645\u0631\u062D\u0628\u0627 "
      u"\u0644\u0623\u0646 \u0643\u062A\u0627\u0628 345 ");
  return text;
}

// Peer spells the same two names again in UTF-16, so a font changed here has to change there too,
// or the two sides measure different fonts.
const char* FaceFor(bool arabic) { return arabic ? "DejaVu Sans" : "Arial"; }

void Ours(benchmark::State& state, bool arabic) {
  const std::u16string& text = arabic ? Arabic() : Latin();
  CGLineShaper shaper;
  std::vector<CGCharExtent> extents(text.size());
  int32_t glyphs = 0, lines = 0;
  double width = 0;
  // The pushes are part of the measured work. Clear comes first so that a run starts from an empty
  // paragraph; extents holds one entry for each character.
  auto run = [&] {
    shaper.Clear();
    for (char16_t c : text) shaper.PushChar(c, FaceFor(arabic), kSize, 400, 0, 1, 0);
    shaper.Shape(static_cast<int32_t>(kWidths.size()), kWidths.data(), 1, extents.data(), &glyphs, &lines, &width);
  };
  run();  // warm glyph tables
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(shaper.Visual());
  }
  state.counters["lines"] = shaper.LineCount();
  FontCache()->Clear();
}

struct Peer {
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  double scale = 1;  // page units per font unit

  explicit Peer(bool arabic) {
    const FontFace file = ResolveFontFace(arabic ? u"DejaVu Sans" : u"Arial", 400, false);
    blob = hb_blob_create_from_file(file.file.c_str());
    face = hb_face_create(blob, static_cast<unsigned>(file.index));
    font = hb_font_create(face);
    const unsigned upem = hb_face_get_upem(face);
    // With the scale set to the units per em, HarfBuzz reports extents and advances in font units,
    // and one factor turns them into page units.
    hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
    // The same size rule: the typographic ascent is the size.
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font, &extents);
    // An ascender of 2000 units would give 100 / 2000 = 0.05, so an advance of 1000 units becomes
    // 50. The floor of 1 prevents a division by zero when the font yields no extents.
    scale = kSize / std::max<hb_position_t>(1, extents.ascender);
  }
  ~Peer() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
};

void PeerShape(benchmark::State& state, bool arabic) {
  const std::u16string& text = arabic ? Arabic() : Latin();
  Peer peer(arabic);
  const int n = static_cast<int>(text.size());
  // Widening unit by unit is enough because the texts hold no surrogate pairs. One index therefore
  // means the same character in text, chars, levels and advance.
  std::vector<FriBidiChar> chars(text.begin(), text.end());
  std::vector<FriBidiCharType> types(static_cast<size_t>(n));
  std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
  std::vector<FriBidiLevel> levels(static_cast<size_t>(n));
  std::vector<FriBidiStrIndex> map(static_cast<size_t>(n));
  std::vector<double> advance(static_cast<size_t>(n));
  hb_buffer_t* buffer = hb_buffer_create();
  int lines = 0;
  for (auto _ : state) {
    // Levels and visual order.
    fribidi_get_bidi_types(chars.data(), n, types.data());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    // The call below reads this as "find the direction from the text" and writes its answer back,
    // so it is set again in each iteration.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    FriBidiLevel deepest =
        fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data());
    // Reordering permutes the map in place, so it must start as the identity each time.
    for (int i = 0; i < n; ++i) map[static_cast<size_t>(i)] = i;
    deepest = fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, direction, levels.data(), nullptr,
                                   map.data());
    benchmark::DoNotOptimize(deepest);
    // Glyphs and advances.
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), n, 0, n);
    // Clearing the contents also drops direction and script, which hb_shape needs, so they are
    // guessed again from the new text.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(peer.font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    std::fill(advance.begin(), advance.end(), 0.0);
    // The cluster is the index of the UTF-16 unit a glyph came from, which brings right-to-left
    // output back to logical order. Glyphs of one cluster add up, hence the zero fill before; a
    // ligature puts its whole advance on its first character.
    for (unsigned g = 0; g < count; ++g) advance[info[g].cluster] += pos[g].x_advance * peer.scale;
    // Greedy lines at spaces, in logical order.
    lines = 1;
    double x = 0, word = 0;
    size_t line = 0;
    for (int i = 0; i < n; ++i) {
      word += advance[static_cast<size_t>(i)];
      // A word ends with its space, whose advance counts with it, and the last character closes
      // the final word.
      if (text[static_cast<size_t>(i)] != u' ' && i + 1 < n) continue;
      const double width = kWidths[std::min(line, kWidths.size() - 1)];
      if (x + word > width && x > 0) {
        ++lines;
        ++line;
        x = 0;
      }
      x += word;
      word = 0;
    }
    benchmark::DoNotOptimize(map.data());
  }
  state.counters["lines"] = lines;
  hb_buffer_destroy(buffer);
}

void FirstShape(benchmark::State& state) {
  // Latin, Latin-1, Cyrillic and Hebrew letters: 200 codes that shaping keeps distinct.
  std::u16string text;
  // The ranges give 26 + 26 + 64 + 64 = 180 codes, and the size test stops the Hebrew range after
  // 20 more.
  for (const auto& [first, last] : {std::pair<char16_t, char16_t>{u'A', u'Z'}, {u'a', u'z'}, {0x00C0, 0x00FF},
                                    {0x0410, 0x044F}, {0x05D0, 0x05EA}})
    for (char16_t c = first; c <= last && text.size() < 200; ++c) text.push_back(c);
  CGLineShaper shaper;
  std::vector<CGCharExtent> extents(text.size());
  int32_t glyphs = 0, lines = 0;
  double width = 0;
  TitleFont* font = FontCache()->Get("DejaVu Sans", 0, 2000, 400, 0);
  for (auto _ : state) {
    font->glyphs.clear();
    shaper.Clear();
    for (char16_t c : text) shaper.PushChar(c, "DejaVu Sans", kSize, 400, 0, 1, 0);
    shaper.Shape(static_cast<int32_t>(kWidths.size()), kWidths.data(), 1, extents.data(), &glyphs, &lines, &width);
    benchmark::DoNotOptimize(shaper.Visual());
  }
  // Read before the cache is cleared, because the font pointer came from that cache.
  state.counters["codes"] = static_cast<double>(font->glyphs.size());
  FontCache()->Clear();
}

BENCHMARK_CAPTURE(Ours, latin, false)->Name("Shape_Latin_200/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PeerShape, latin, false)->Name("Shape_Latin_200/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, arabic, true)->Name("Shape_Arabic_200/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PeerShape, arabic, true)->Name("Shape_Arabic_200/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstShape)->Name("FirstShape_200_codes/ours")->Unit(benchmark::kMicrosecond);

}  // namespace
