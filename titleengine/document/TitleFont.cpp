#include "titleengine/document/TitleFont.h"

#include <atomic>

namespace {
std::atomic<int32_t> liveFonts{0};
}

TitleFont* TitleFont::Create(const std::u16string& face, int32_t height, int32_t weight, bool italic) {
  const std::u16string name = !face.empty() && face[0] == u'@' ? face.substr(1) : face;
  HFONT handle = CreateFontW(-height, 0, 0, 0, weight, italic ? 1 : 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                             reinterpret_cast<LPCWSTR>(name.c_str()));
  if (!handle) return nullptr;
  TitleFont* font = new TitleFont();
  font->handle = handle;
  font->vertical = !face.empty() && face[0] == u'@' ? 1 : 0;
  font->dc_ = CreateCompatibleDC(nullptr);
  if (font->dc_) SelectObject(font->dc_, handle);
  ++liveFonts;
  return font;
}

TitleFont::~TitleFont() {
  if (dc_) DeleteDC(dc_);
  if (handle) DeleteObject(handle);
  --liveFonts;
}

int32_t TitleFont::LiveCount() { return liveFonts.load(); }

bool TitleFont::GetGlyphMetrics(uint32_t code, void*, GLYPHMETRICS* out) {
  auto hit = metrics_.find(code);
  if (hit != metrics_.end()) {
    *out = hit->second;
    return true;
  }
  *out = GLYPHMETRICS{};
  if (!dc_) return false;
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS m{};
  if (GetGlyphOutlineW(dc_, code, GGO_METRICS, &m, 0, nullptr, &identity) == GDI_ERROR) return false;
  metrics_.emplace(code, m);
  *out = m;
  return true;
}
