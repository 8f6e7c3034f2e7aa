/*
 * Reads three text tables from disk into shared process-wide storage and answers lookups by
 * number. Ctl_LoadTextTables reads each file whole and passes the bytes to Ctl_ParseTable, which
 * pairs key and text lines; Ctl_Table hands out the stored tables for Ctl_LookupText. Nothing here
 * locks the tables, and a returned text pointer lasts only until its table is parsed again or
 * freed.
 */
#include "titleengine/editor/TextTables.h"

#include <cstdio>
#include <cstdlib>

namespace {
constexpr size_t kLinePiece = 255;
constexpr size_t kMaxTableBytes = 4 << 20;
CGTextTable g_tables[3];
const char* const kNames[3] = {"Vxastrtx.ctl", "VXPageTx.ctl", "VXMsgTx.ctl"};

int32_t LeadingNumber(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  int64_t v = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    v = v * 10 + (line[i++] - '0');
    // Clamping after each digit keeps v from overflowing on long numbers: 99999999999 gives
    // 2147483647.
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  }
  return static_cast<int32_t>(negative ? -v : v);
}
}  // namespace

void Ctl_ParseTable(const uint8_t* bytes, size_t size, CGTextTable* table) {
  table->keys.clear();
  table->texts.clear();
  if (!bytes) return;
  const char* p = reinterpret_cast<const char*>(bytes);
  const char* end = p + size;
  bool wantKey = true;
  int32_t key = 0;
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\n' && static_cast<size_t>(stop - p) < kLinePiece) ++stop;
    const bool blank = *p == '\n' || *p == '\r';
    std::string line(p, stop);
    // A line of exactly 255 characters still has its line feed consumed here, so no empty piece
    // follows it.
    p = stop < end && *stop == '\n' ? stop + 1 : stop;
    if (blank) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (wantKey) {
      key = LeadingNumber(line);
    } else {
      const size_t quote = line.rfind('"');
      // The line "Open" in quotes has its last quote at index 5, so substr(1, 4) yields Open.
      std::string text = quote != std::string::npos && quote >= 1 ? line.substr(1, quote - 1) : std::string();
      // Both vectors grow together, which keeps their indexes paired; a last key without a text
      // line is dropped.
      table->keys.push_back(key);
      table->texts.push_back(std::move(text));
    }
    wantKey = !wantKey;
  }
}

const char* Ctl_LookupText(const CGTextTable* table, int32_t key) {
  if (table)
    for (size_t i = 0; i < table->keys.size(); ++i)
      if (table->keys[i] == key) return table->texts[i].c_str();
  return "Unlisted";
}

void Ctl_LoadTextTables(const std::string& engineFolder) {
  for (int t = 0; t < 3; ++t) {
    CGTextTable& table = g_tables[t];
    // A table that already has entries is kept, so a repeated call retries only the empty ones.
    if (!table.keys.empty()) continue;
    FILE* f = std::fopen((engineFolder + "/Util/" + kNames[t]).c_str(), "rb");
    if (!f) continue;
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < kMaxTableBytes) bytes.append(chunk, n);
    std::fclose(f);
    Ctl_ParseTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &table);
  }
}

void Ctl_FreeTextTables() {
  for (CGTextTable& t : g_tables) t = CGTextTable{};
}

CGTextTable* Ctl_Table(int index) { return index >= 0 && index < 3 ? &g_tables[index] : nullptr; }
