// The teleprompter's skin pictures (read from the resource library) and the
// parts of a frame drawn with them: background, highlight bar, trigger
// strip, segment bar, ruler ticks, tiles with their durations and
// timecodes, title lines.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/core/MyStream.h"
#include "studio/prompter/ActionTile.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/Timecode.h"

namespace Quelbrook {
namespace {

// The kSkin constants index this table, so its order must follow theirs. Each name starts with the
// two letters that SkinIndex skips.
const char16_t* const kSkinNames[kSkinCount] = {
    u"TPBackground", u"TPTracker", u"TPTrayoff", u"TPTrayon", u"TPTrayseloff", u"TPTrayselon", u"TPSpeakerOn",
    u"TPTitle", u"TPIconGlow", u"TPURLOn", u"TPFXDURATION", u"TPTITLELINE1", u"TPTITLELINE2", u"TPVBar",
    u"TPTcBox", u"TPRuler", u"TPRECORDEDSEGMENT", u"TPSOURCEDURATION", u"TPSOURCEDURATIONEMPTY", u"TPTRIMTHUMB",
    u"TPTRIMTHUMBUP", u"TPTRIMTHUMBDOWN"};

// Takes a name with or without its two-letter prefix: "TPRuler" and "Ruler" give the same index.
// Null and unknown names give -1, which IsSkinLoaded rejects, so the drawing methods can pass the
// result on unchecked.
int32_t SkinIndex(const char16_t* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < kSkinCount; ++i) {
    const char16_t* full = kSkinNames[i];
    if (WcsICmp(full, name) == 0 || WcsICmp(full + 2, name) == 0) return i;
  }
  return -1;
}

}  // namespace

// Rebuilds all that depends on the device: pictures, meshes, thumbnail atlases and title
// positions. View height, client width and full-screen state must be set before, as the background
// mesh is sized from them. The result is 0 even when pictures are missing; only a missing device
// fails.
HRESULT CD3DTeleprompter::LoadSkin() {
  if (!device_) return E_FAIL;
  ReleaseSkin();
  const std::u16string library(GetResourceLibraryName().GetString());
  for (int32_t i = 0; i < kSkinCount; ++i) {
    // The dark picture takes the same slot as the normal one, so drawing code need not know which
    // was loaded.
    const char16_t* name = i == kSkinBackground && reverse_ ? u"TPBackgroundDark" : kSkinNames[i];
    const std::u16string path = u"res:" + library + u"?IMAGES/" + name;
    IStream* stream = nullptr;
    auto sprite = std::make_unique<QBQuadSprite>();
    // With an unknown format no picture is opened, and each slot stays empty.
    HRESULT hr = skinFormat_ == D3DFMT_UNKNOWN ? E_FAIL : OpenStreamOnFile(path.c_str(), 0, &stream);
    if (SUCCEEDED(hr)) hr = sprite->LoadImageStream(device_, stream, static_cast<uint32_t>(skinFormat_));
    if (stream) stream->Release();
    // A picture that does not load leaves its part of the frame undrawn.
    if (FAILED(hr) || !sprite->IsReady()) continue;
    const float w = static_cast<float>(sprite->PictureWidth()), h = static_cast<float>(sprite->PictureHeight());
    if (i == kSkinBackground) {
      const int32_t ih = std::max<int32_t>(1, static_cast<int32_t>(h));
      // The rows that cover the view, rounded up, plus one: a view of 700 and a picture 256 high
      // give (700 + 255) / 256 = 3, then 4 rows. The lower bound of 1 on ih prevents a division by
      // zero.
      const uint32_t rows = static_cast<uint32_t>((static_cast<int32_t>(viewHeight_) + ih - 1) / ih + 1);
      const float width = static_cast<float>(fullScreen_ ? fullRect_.right - fullRect_.left : clientWidth_);
      sprite->BuildMesh(device_, width, h, 1, rows, 1, 1, 0, 0);
    } else if (i >= kSkinTrayOff && i <= kSkinTraySelOn) {
      // Tray pictures are meshed at 195 by 70 whatever their own size, the same box in which
      // TileAtPoint looks for a tile. The range test needs the tray constants to be consecutive.
      sprite->BuildMesh(device_, 195, 70, 1, 1, 1, 1, 0, 0);
    } else {
      sprite->BuildMesh(device_, w, h, 1, 1, 1, 1, 0, 0);
    }
    skin_[i] = std::move(sprite);
  }
  CreateAtlases();
  // Must follow the loop, because the title positions are worked out from the sizes of the loaded
  // pictures.
  UpdateTitleLines();
  return 0;
}

void CD3DTeleprompter::UpdateTitleLines() {
  const float w1 = static_cast<float>(SkinSize(kSkinTitleLine1).cx), w2 = static_cast<float>(SkinSize(kSkinTitleLine2).cx);
  // Centres the first picture over the text area, which starts at 20: an area of 760 and a picture
  // of 400 give 180 + 20 = 200. A missing picture counts as width 0.
  titleLine1X_ = static_cast<int32_t>((textAreaWidth_ - w1) / 2 + 20);
  // Centres the second picture in the 281 pixels right of the text area: with 760 and a picture of
  // 181 it is 760 + 50 + 20 = 830.
  titleLine2X_ = static_cast<int32_t>(textAreaWidth_ + (281 - w2) / 2 + 20);
}

void CD3DTeleprompter::CreateAtlases() {
  // Slots hold references to tiles and describe cells of the old textures, so they go before the
  // textures do.
  ReleaseThumbSlots();
  for (auto& a : atlas_) a.reset();
  if (!device_ || skinFormat_ == D3DFMT_UNKNOWN) return;
  D3DCAPS9 caps{};
  uint32_t s = 256, t = 256;
  // The atlas is 256 by 256 unless the device allows no more than 256 in width; then its limits
  // apply. The usual size gives 4 columns and 5 rows, 20 slots in each atlas; a limit of 128 by
  // 128 gives 2 by 2.
  if (device_->GetDeviceCaps(&caps) == 0 && caps.MaxTextureWidth > 0 && caps.MaxTextureWidth <= 256) {
    s = caps.MaxTextureWidth;
    t = std::min<uint32_t>(caps.MaxTextureHeight, 256);
  }
  const int32_t columns = static_cast<int32_t>(s / 64), rows = static_cast<int32_t>(t / 50);
  if (columns <= 0 || rows <= 0) return;
  atlasColumns_ = columns;
  atlasU_ = 64.0f / static_cast<float>(s);
  atlasV_ = 50.0f / static_cast<float>(t);
  for (int32_t k = 0; k < 2; ++k) {
    auto sprite = std::make_unique<QBQuadSprite>();
    // A texture that cannot be made leaves its slot list empty, and ThumbSlot then answers -1 for
    // that atlas.
    if (sprite->CreateTexture(device_, s, t, skinFormat_) != 0) continue;
    // Cells are 64 by 50, but the mesh shows less of the height: for a 256 texture 48/256 - 2/256
    // = 46/256, which stays clear of the cell below.
    sprite->BuildMesh(device_, 64, 48, 1, 1, 64.0f / static_cast<float>(s),
                      48.0f / static_cast<float>(t) - 2.0f / static_cast<float>(t), 0, 0);
    atlas_[k] = std::move(sprite);
    thumbSlots_[k].resize(static_cast<size_t>(columns * rows));
    for (int32_t i = 0; i < columns * rows; ++i) {
      // Slots run row by row: with 4 columns, slot 6 is column 2, row 1.
      thumbSlots_[k][static_cast<size_t>(i)].column = i % columns;
      thumbSlots_[k][static_cast<size_t>(i)].row = i / columns;
    }
  }
}

void CD3DTeleprompter::ReleaseSkin() {
  for (auto& s : skin_) s.reset();
  ReleaseThumbSlots();
  for (auto& a : atlas_) a.reset();
}

bool CD3DTeleprompter::IsSkinLoaded(int32_t image) const {
  return image >= 0 && image < kSkinCount && skin_[image] && skin_[image]->IsReady();
}

// A missing picture has size 0 by 0, and DrawSkinImage draws nothing for that, so callers can use
// the size without a check.
SIZE CD3DTeleprompter::SkinSize(int32_t image) const {
  if (!IsSkinLoaded(image)) return {0, 0};
  return {static_cast<LONG>(skin_[image]->PictureWidth()), static_cast<LONG>(skin_[image]->PictureHeight())};
}

SIZE CD3DTeleprompter::SkinSize(const char16_t* name) const { return SkinSize(SkinIndex(name)); }

bool CD3DTeleprompter::IsSkinTransparentAt(int32_t image, float x, float y) const {
  // The negated comparisons also catch NaN, and they keep negative values from the unsigned
  // conversion. A missing picture counts as transparent, so TileAtPoint passes over uncollapsed
  // tiles while the tray picture is not loaded.
  if (!IsSkinLoaded(image) || !(x >= 0) || !(y >= 0)) return true;
  return skin_[image]->IsTransparentAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

void CD3DTeleprompter::DrawSkinImage(int32_t image, float x, float y, float width, float height, D3DCOLOR factor) {
  if (!IsSkinLoaded(image) || !(width > 0) || !(height > 0)) return;
  QBQuadSprite& s = *skin_[image];
  SpriteStates();
  s.Move(x, y, width, height, 0, 0, 0, 0);
  // A factor of 0 means the picture is drawn without a colour factor.
  s.Draw(device_, true, factor != 0, factor, 0);
}

void CD3DTeleprompter::SpriteStates() {
  // A text batch leaves its alpha and depth tests on.
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
}

void CD3DTeleprompter::DrawSkin(const char16_t* name, float x, float y, float width, float height, D3DCOLOR factor) {
  DrawSkinImage(SkinIndex(name), x, y, width, height, factor);
}

void CD3DTeleprompter::DrawThumbnail(Action* tile, bool content, const TileRect& zone, bool collapsed) {
  const int32_t atlas = content ? 0 : 1;
  if (!atlas_[atlas]) return;
  // May do more than look up: a tile without a slot gets one here, which can push out another tile
  // and uploads the pixels.
  const int32_t slot = ThumbSlot(atlas, tile);
  if (slot < 0) return;
  const ThumbSlotEntry& e = thumbSlots_[atlas][static_cast<size_t>(slot)];
  QBQuadSprite& s = *atlas_[atlas];
  SpriteStates();
  const float inset = collapsed ? 10.0f : 0.0f;
  // The cell is picked by a texture offset: column 2, row 1 of a 256 texture is u = 0.5 and v =
  // 50/256.
  s.Move(zone.left, zone.top, zone.right - zone.left, zone.bottom - zone.top,
         static_cast<float>(e.column) * atlasU_, static_cast<float>(e.row) * atlasV_, inset, inset);
  s.Draw(device_, true, false, 0, 0);
}

// Draws nothing until the label font has a page. The text position is the local copy of x, so the
// caller's value does not change.
void CD3DTeleprompter::DrawLabel(float x, float y, const std::u16string& text, D3DCOLOR colour) {
  TeleprompterGlyphFont* f = labelFont_.get();
  if (!f || !f->PageWidth()) return;
  f->BeginText();
  f->DrawText(&x, y, colour, 0, text.c_str(), static_cast<int32_t>(text.size()), 4);
  f->EndText();
}

void CD3DTeleprompter::DrawSkinLayer(float width) {
  const double d = MillisecondsPerPixel();
  // Pixels for one second: at 20 ms per pixel it is 50.
  const float p = static_cast<float>(1000.0 / d);
  // Trigger strip.
  DrawSkinImage(kSkinVBar, width - 250, 0, 16, viewHeight_, 0);
  // Segment bar: the show's length, then the recorded takes.
  const double perPixel = d * 10000.0;
  const float show = static_cast<float>(static_cast<double>(std::max<int64_t>(0, ShowLength())) / perPixel);
  DrawSkinImage(kSkinSourceDurationEmpty, width - 244, 54 - scroll_, 5, std::min(show, 1e7f), 0);
  for (const TeleprompterTake& t : takes_) {
    float y = static_cast<float>(static_cast<double>(t.start) / perPixel) - scroll_ + 54;
    float h = static_cast<float>(static_cast<double>(t.length) / perPixel);
    // A take that starts above the window is cut at its top edge: y = -30 and h = 100 become y = 0
    // and h = 70. One that ends above it gets no positive height and is skipped.
    if (y < 0) h += y, y = 0;
    h = std::min(h, 1200.0f);
    if (!(h > 0)) continue;
    DrawSkinImage(kSkinRecordedSegment, width - 244, y, 5, h, 0);
  }
  // Ruler ticks of 1, 5 and 60 seconds.
  static constexpr float kIntervals[3] = {1.0f, 5.0f, 60.0f};
  // The longer intervals come later and are wider (4, 8, 12 pixels), so a minute tick covers the
  // shorter ones at the same place.
  for (int32_t i = 1; i <= 3; ++i) {
    const float step = kIntervals[i - 1] * p;
    // A step that is zero or NaN would keep the loop below from ending properly.
    if (!(step > 0)) continue;
    // Starts at the last tick at or above the top edge: scroll 125 and step 50 give fmod(90, 50) =
    // 40, so y begins at -40. At scroll 0 the remainder is -35 and y begins at 35.
    for (float y = -std::fmod(scroll_ - 35, step); y < viewHeight_; y += step)
      DrawSkinImage(kSkinRuler, width - 234, y + 5, static_cast<float>(i * 4), 32, 0);
  }
}

// Draws the media as three joined parts: the piece before the in point, the used piece and the
// piece after the out point. With in 20, out 80, length 100 and g 200 they start at 180, 200 and
// 260. The in point stays at g in each case.
void CD3DTeleprompter::DrawDurations(Action* t, float column) {
  if (!t || !t->Has(Action::kHasLength)) return;
  const float in = t->InPixels(), out = t->OutPixels(), len = t->LengthPixels(), e = t->PreviewOffset();
  const float ty = t->GetScreenY(dragPointerY_, scroll_);
  const float g = ty + 35, x = column + t->X() + 110;
  float before = in, beforeY = g - in, used = out - in, after = len - out;
  float afterY = g + used;
  // An out trim moves the lower joint only: with the numbers above and an offset of 10, used is
  // 70, the rest is 10 high and starts at 270.
  if (t->Has(Action::kOutTrim)) {
    after -= e;
    used += e;
    afterY = g + used;
  } else if (t->Has(Action::kInTrim)) {
    // An in trim takes the offset from the first part: 10 high from 190, it still ends at g = 200.
    // The used part grows to 70 and the rest moves down to 270 unchanged.
    before = in - e;
    beforeY += e;
    used += e;
    afterY = g + (out - in) + e;
  }
  const bool tinted = t->Has(Action::kTrimStates);
  const auto draw = [&](int32_t image, float y, float w, float h) {
    // Parts trimmed down to nothing, or past it, are left out.
    if (!(h > 0) || !IsSkinLoaded(image)) return;
    QBQuadSprite& s = *skin_[image];
    SpriteStates();
    s.Move(x, y, w, h, 0, 0, 0, 0);
    if (tinted) s.DrawBlended(device_, true, D3DTOP_MODULATE2X, D3DTOP_SELECTARG1, 0x00787880, 0);
    else s.Draw(device_, true, false, 0, 0);
  };
  const float w1 = static_cast<float>(SkinSize(kSkinSourceDurationEmpty).cx);
  const float w2 = static_cast<float>(SkinSize(kSkinSourceDuration).cx);
  draw(kSkinSourceDurationEmpty, beforeY, w1, before);
  draw(kSkinSourceDuration, g, w2, used);
  draw(kSkinSourceDurationEmpty, afterY, w1, after);
  const int32_t handle = t->ClampIndicator() == 1 ? kSkinTrimThumbUp : t->ClampIndicator() == 2 ? kSkinTrimThumbDown
                                                                                                 : kSkinTrimThumb;
  const SIZE hs = SkinSize(handle);
  // The handle is centred on the joint between the used piece and the rest, so it follows the trim
  // preview.
  draw(handle, afterY - static_cast<float>(hs.cy) / 2, static_cast<float>(hs.cx), static_cast<float>(hs.cy));
}

void CD3DTeleprompter::DrawTileTimecode(Action* t, float column) {
  if (!t->Has(Action::kHasLength) || !t->Has(Action::kTrimStates)) return;
  const float ty = t->GetScreenY(dragPointerY_, scroll_);
  float x = 0, y = 0, value = 0;
  // The out state wins; any other trim state shows the in point to the left of the column.
  if (t->Has(Action::kOutHover | Action::kOutTrim)) {
    x = column + 33;
    // The box follows the out point: with ty 100, in 20, out 80 and a trim offset of 10 it is at
    // 100 + 28 + 60 + 10 = 198.
    y = ty + 35 - 12 + 5 + (t->OutPixels() - t->InPixels()) + (t->Has(Action::kOutTrim) ? t->PreviewOffset() : 0);
    value = t->OutSeconds();
  } else {
    x = column - 72 + 11;
    y = ty + 35 - 13;
    value = t->InSeconds();
  }
  DrawSkinImage(kSkinTcBox, x, y, 72, 24, 0);
  DrawLabel(x + 8, y + 5, FormatTimecode(value, pal_ ? 1 : 0), 0xFF000000u);
}

void CD3DTeleprompter::DrawTiles(float width) {
  (void)width;
  const float column = static_cast<float>(GetTileColumnX());
  // The order here is the stacking order: the duration bar lies under the tiles, and the timecode
  // boxes are drawn after all of them.
  if (contentActive_) DrawDurations(contentActive_, column);
  // The second pass draws the lifted tiles, so a dragged tile stays above the resting ones
  // wherever it is in the list.
  for (int32_t pass = 0; pass < 2; ++pass)
    for (Action* t = head_; t; t = t->next) {
      if (t->Has(Action::kLifted) != (pass == 1)) continue;
      const float y = t->GetScreenY(dragPointerY_, scroll_);
      // A tile is 70 high, so one that is partly above the window is still drawn.
      if (-70 < y && y < viewHeight_) t->Draw(*this, column + t->X(), y);
    }
  for (Action* t = head_; t; t = t->next) DrawTileTimecode(t, column);
}

void CD3DTeleprompter::DrawTitleLines() {
  DrawSkinImage(kSkinTitleLine1, static_cast<float>(titleLine1X_), -scroll_,
                static_cast<float>(SkinSize(kSkinTitleLine1).cx), static_cast<float>(SkinSize(kSkinTitleLine1).cy), 0);
  DrawSkinImage(kSkinTitleLine2, static_cast<float>(titleLine2X_ - 5), -scroll_,
                static_cast<float>(SkinSize(kSkinTitleLine2).cx), static_cast<float>(SkinSize(kSkinTitleLine2).cy), 0);
}

}  // namespace Quelbrook
