// Reading a 100-slide presentation (texts, transitions, sounds; no
// LibreOffice): budget 200 ms. The deck is written here with libzip.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <string>
#include <vector>

#include "platform/office/Presentation.h"

namespace {

// Builds a presentation in memory as a zip archive of generated XML and times how long the reader
// takes to parse it. Slide makes the XML of one slide, Deck adds the package parts that link the
// slides together and packs them all, and the benchmark parses the resulting bytes again and
// again. The deck is built once, before timing starts, and no file is touched. Counters report
// what the last pass found, so a fast but incomplete read shows up.
constexpr const char* kNs =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

std::string Slide(int i) {
  static const char* effects[] = {"<p:fade/>", "<p:cut/>", "<p:dissolve/>", "<p:newsflash/>", "<p:wheel spokes=\"4\"/>",
                                  "<p:push dir=\"u\"/>"};
  static const char* speeds[] = {"slow", "med", "fast"};
  std::string shapes;
  // The benchmark counts a slide as readable only with four shapes, so this number and that check
  // must change together.
  for (int s = 0; s < 4; ++s) {
    shapes += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(s + 2) + "\" name=\"t\"/><p:cNvSpPr/><p:nvPr/>"
              "</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>";
    for (int p = 0; p < 3; ++p)
      shapes += "<a:p><a:r><a:t>Slide " + std::to_string(i) + " shape " + std::to_string(s) +
                " paragraph with a few words of text</a:t></a:r></a:p>";
    shapes += "</p:txBody></p:sp>";
  }
  // Starting from a std::string is required, since a literal and the kNs pointer cannot be added.
  // As 3 divides 6, the deck has six pairings of effect and speed: slide 7 takes index 1 in both
  // tables, a cut at medium speed, just like slide 1.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:sld") + kNs + "><p:cSld><p:spTree>" + shapes +
         "</p:spTree></p:cSld><p:transition spd=\"" + speeds[i % 3] + "\">" + effects[i % 6] +
         "<p:sndAc><p:stSnd><p:snd r:embed=\"rId2\" name=\"chime" + std::to_string(i) +
         ".wav\"/></p:stSnd></p:sndAc></p:transition></p:sld>";
}

std::vector<char> Deck(int slides) {
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("_rels/.rels",
                     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                     "officeDocument/2006/relationships/officeDocument\" Target=\"ppt/presentation.xml\"/>"
                     "</Relationships>");
  std::string ids, rels;
  for (int i = 1; i <= slides; ++i) {
    // Slide ids start at 256, the lowest the format allows. The rId has to equal the one in the
    // relationship below, which leads to the slide's part.
    ids += "<p:sldId id=\"" + std::to_string(255 + i) + "\" r:id=\"rId" + std::to_string(i) + "\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"http://schemas.openxmlformats.org/"
            "officeDocument/2006/relationships/slide\" Target=\"slides/slide" + std::to_string(i) + ".xml\"/>";
    parts.emplace_back("ppt/slides/slide" + std::to_string(i) + ".xml", Slide(i));
  }
  parts.emplace_back("ppt/presentation.xml", std::string("<?xml version=\"1.0\"?><p:presentation") + kNs +
                                                 "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>");
  parts.emplace_back("ppt/_rels/presentation.xml.rels",
                     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\">" + rels + "</Relationships>");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to this source; the extra one keeps the buffer
  // alive for reading the bytes back.
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // Bound by reference on purpose: the sources keep pointing into these strings, and a copy would
  // be gone before zip_close reads it.
  for (const auto& [name, text] : parts) {
    // The final 0 leaves ownership of the text here, so parts must stay alive and unchanged until
    // the archive is closed.
    zip_source_t* s = zip_source_buffer(zip, text.data(), text.size(), 0);
    zip_file_add(zip, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  // Compression and writing happen here; until now the buffer holds no archive.
  zip_close(zip);
  std::vector<char> bytes;
  zip_source_open(buffer);
  // The size is found by seeking to the end, so the position must go back to the start before the
  // read.
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  bytes.resize(static_cast<size_t>(size));
  zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  // Drops the reference kept above, which frees the buffer; the bytes have been copied out by
  // then.
  zip_source_free(buffer);
  return bytes;
}

void BM_ReadDeck(benchmark::State& state) {
  const std::vector<char> deck = Deck(100);
  size_t slides = 0, readable = 0;
  for (auto _ : state) {
    plvoffice::Presentation p;
    plvoffice::ReadPptxBytes(deck.data(), deck.size(), &p);
    slides = p.slides.size();
    // Reset on each pass, so the counter shows one read and not a sum over the iterations. A
    // complete read of this deck gives 100.
    readable = 0;
    for (const plvoffice::Slide& s : p.slides) readable += s.readable && s.shapes.size() == 4;
    benchmark::DoNotOptimize(p.slides.data());
  }
  state.counters["slides"] = static_cast<double>(slides);
  state.counters["readable"] = static_cast<double>(readable);
  state.counters["deck_bytes"] = static_cast<double>(deck.size());
}
BENCHMARK(BM_ReadDeck)->Name("pptx_read_100_slides/ours")->Unit(benchmark::kMillisecond);

}  // namespace
