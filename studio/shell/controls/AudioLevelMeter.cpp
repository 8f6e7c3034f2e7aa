/*
 * Turns stereo sample buffers into level records and shows them in step with their time stamps.
 * AddSamples gathers frames into blocks and queues a record with RMS levels and clip holds for
 * each full block. OnTimer takes records from the queue when they are due and passes them to the
 * bar and the lights, which invalidate their windows and draw in Paint. The queue is shared
 * between both sides under m_lock, and Detach and Reset take the same lock.
 */
#include "studio/shell/controls/AudioLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"

namespace {

constexpr int kColumnWidth = 10;

// The process-wide bitmaps of the painters, loaded once.
struct MeterBitmaps {
  HBITMAP lit = nullptr, unlit = nullptr, on = nullptr, off = nullptr;
};
// The first caller loads the bitmaps and later callers share them. The handles are not freed here,
// so a control must not delete them.
MeterBitmaps& Bitmaps() {
  static MeterBitmaps bitmaps = [] {
    MeterBitmaps b;
    HMODULE pack = GetResourcePackModule();
    b.lit = LoadBitmapW(pack, MAKEINTRESOURCEW(12087));
    b.unlit = LoadBitmapW(pack, MAKEINTRESOURCEW(12088));
    b.on = LoadBitmapW(pack, MAKEINTRESOURCEW(12091));
    b.off = LoadBitmapW(pack, MAKEINTRESOURCEW(12092));
    return b;
  }();
  return bitmaps;
}

// A null or unreadable bitmap gives 0 x 0, which makes SizeTo leave the window as it is.
SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info{};
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) return {0, 0};
  return {info.bmWidth, info.bmHeight};
}

void SizeTo(HWND window, HBITMAP bitmap) {
  const SIZE size = BitmapSize(bitmap);
  if (!window || size.cx <= 0) return;
  SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Copies (x, y, w, h) of a bitmap to the same place of dc, clipped to the
// control's rectangle and to the bitmap.
void CopyPart(HDC dc, HDC mem, SIZE bitmapSize, const RECT& rect, int x, int srcY, int destY, int height) {
  int w = kColumnWidth;
  if (x + w > rect.right) w = rect.right - x;
  if (x + w > bitmapSize.cx) w = bitmapSize.cx - x;
  int top = destY, sy = srcY, h = height;
  // A source that starts above the bitmap is moved down: with sy = -3 the target moves 3 rows down
  // and the height loses 3. Source and target have to move together, or the picture would shift.
  if (sy < 0) top -= sy, h += sy, sy = 0;
  if (top < rect.top) sy += rect.top - top, h -= rect.top - top, top = rect.top;
  if (sy + h > bitmapSize.cy) h = bitmapSize.cy - sy;
  if (top + h > rect.bottom) h = rect.bottom - top;
  if (w <= 0 || h <= 0) return;
  BitBlt(dc, x, top, w, h, mem, x, sy, SRCCOPY);
}

}  // namespace

// Maps -50 to 0 dB onto height - 4 rows, where a level of 2^23 is 0 dB. With height 104, a level
// of 2^22 is -6.02 dB and gives 43.98 / 50 * 100 + 0.5, cut to 88 rows. Silence counts as -50 dB
// and gives 0.
int AudioLevelLitHeight(float level, int height) {
  const double db = level > 0 ? 20.0 * std::log10(double(level) * std::ldexp(1.0, -23)) : -50.0;
  const double lit = (db + 50.0) / 50.0 * (height - 4) + 0.5;
  // The bounds keep the value in int range before the cast, because converting a double that does
  // not fit is undefined.
  if (!(lit > -1e9)) return 0;
  return lit > 1e9 ? 1000000000 : static_cast<int>(lit);
}

// Loads the shared bitmaps at construction, so that the first paint does not have to.
AudioLevelBar::AudioLevelBar() { Bitmaps(); }

void AudioLevelBar::Attach(HWND window) {
  m_window = window;
  SizeTo(window, Bitmaps().lit);
}

void AudioLevelBar::Show(int command) {
  if (m_window) ShowWindow(m_window, command);
}

// Returns false and skips the repaint if nothing changed, which makes repeated calls with equal
// levels cheap.
bool AudioLevelBar::SetLevels(float first, float second) {
  if (first == m_levels[0] && second == m_levels[1]) return false;
  m_levels[0] = first;
  m_levels[1] = second;
  if (m_window) InvalidateRect(m_window, nullptr, FALSE);
  return true;
}

void AudioLevelBar::Paint(HDC dc, const RECT& rect) const {
  const MeterBitmaps& b = Bitmaps();
  if (!dc || !b.lit || !b.unlit) return;
  const int h = rect.bottom - rect.top;
  HDC mem = CreateCompatibleDC(dc);
  for (int c = 0; c < 2; ++c) {
    const int x = rect.left + c * kColumnWidth;
    const int lit = AudioLevelLitHeight(m_levels[c], h);
    HGDIOBJ old = SelectObject(mem, b.unlit);
    // The unlit part reaches 2 rows below the boundary and the lit part starts 2 rows above it.
    // With height 104 and 88 lit rows, unlit covers rows 0 to 17 and lit starts at row 14, so lit
    // has to be drawn second to win the overlap.
    CopyPart(dc, mem, BitmapSize(b.unlit), rect, x, 0, 0, h - lit + 2);
    SelectObject(mem, b.lit);
    CopyPart(dc, mem, BitmapSize(b.lit), rect, x, h - lit - 2, rect.top + h - lit - 2, lit);
    SelectObject(mem, old);
  }
  DeleteDC(mem);
}

AudioClipLights::AudioClipLights() { Bitmaps(); }

void AudioClipLights::Attach(HWND window) {
  m_window = window;
  SizeTo(window, Bitmaps().on);
}

void AudioClipLights::Show(int command) {
  if (m_window) ShowWindow(m_window, command);
}

// A hold above the stored one in either channel replaces both values; any other call counts each
// down by one. The hold is therefore measured in calls: after (11, 0), calls with (0, 0) give 10,
// 9 and so on until the light goes out.
bool AudioClipLights::SetHold(int a, int b) {
  if (a > m_hold[0] || b > m_hold[1]) {
    if (a == m_hold[0] && b == m_hold[1]) return false;
    m_hold[0] = a;
    m_hold[1] = b;
  } else {
    if (m_hold[0] == 0 && m_hold[1] == 0) return false;
    for (int& h : m_hold)
      if (h != 0) --h;
  }
  if (m_window) InvalidateRect(m_window, nullptr, FALSE);
  return true;
}

void AudioClipLights::Clear() {
  if (m_hold[0] == 0 && m_hold[1] == 0) return;
  m_hold[0] = m_hold[1] = 0;
  if (m_window) InvalidateRect(m_window, nullptr, FALSE);
}

void AudioClipLights::Paint(HDC dc, const RECT& rect) const {
  const MeterBitmaps& b = Bitmaps();
  if (!dc || !b.on || !b.off) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, b.off);
  for (int c = 0; c < 2; ++c) {
    // A remaining hold of any length selects the lit picture for that channel.
    HBITMAP source = m_hold[c] ? b.on : b.off;
    SelectObject(mem, source);
    CopyPart(dc, mem, BitmapSize(source), rect, rect.left + c * kColumnWidth, 0, 0, rect.bottom - rect.top);
  }
  SelectObject(mem, old);
  DeleteDC(mem);
}

AudioLevelMeter::AudioLevelMeter() = default;

AudioLevelMeter::~AudioLevelMeter() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_queue.clear();
}

// The bar and the lights are borrowed, not owned; Detach has to run before either of them is
// destroyed.
void AudioLevelMeter::Attach(HWND meterWindow, AudioLevelBar* bar, AudioClipLights* lights) {
  m_window = meterWindow;
  m_bar = bar;
  m_lights = lights;
  if (m_window) ShowWindow(m_window, SW_HIDE);
}

void AudioLevelMeter::Detach() {
  // OnTimer holds this lock while it uses the bar and the lights, so they cannot be cleared in the
  // middle of an update.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_bar = nullptr;
  m_lights = nullptr;
  m_window = nullptr;
}

void AudioLevelMeter::SetFormat(int bitsPerSample, uint32_t samplesPerSecond) {
  m_bits = bitsPerSample;
  m_rate = samplesPerSecond;
}

void AudioLevelMeter::SetClipThresholds(double first, double second) {
  // The arguments are fractions of kFullThreshold and are compared with samples after the gain is
  // applied.
  m_threshold[0] = first * kFullThreshold;
  m_threshold[1] = second * kFullThreshold;
}

namespace {
inline void Measure(float v, double threshold, double& sum, int& clips) {
  // Peaks of both signs count, but a zero sample does not, even with a threshold of 0.
  if (v != 0 && (v <= -threshold || v >= threshold)) ++clips;
  sum += double(v) * double(v);
}
}  // namespace

void AudioLevelMeter::AddSamples(int64_t start, const void* samples, uint32_t byteCount, float gain) {
  // Unusable formats measure nothing until a usable one is set.
  if (!samples || m_rate == 0 || (m_bits != 16 && m_bits != 32)) return;
  m_running = start;
  const bool wide = m_bits == 32;
  // A frame is one sample for each of two channels, 8 bytes for 32-bit and 4 bytes for 16-bit
  // input. Bytes left after the last whole frame are ignored.
  const uint32_t frames = wide ? byteCount / 8 : byteCount / 4;
  // Brings 16-bit samples to the scale of the level display: 32768 * 256 is 2^23. 32-bit samples
  // get only the caller's gain.
  if (!wide) gain *= 256.0f;
  const auto* bytes = static_cast<const uint8_t*>(samples);
  // The time of 1024 frames in units of 100 ns; at 48000 Hz it is 213333, or about 21.3 ms.
  const int64_t duration = int64_t(10240000000LL) / int64_t(m_rate);
  for (uint32_t i = 0; i < frames;) {
    // Measure up to the end of the current record in one tight loop.
    const uint32_t n = std::min<uint32_t>(frames - i, uint32_t(kBlockFrames - m_frames));
    double s0 = m_sum[0], s1 = m_sum[1];
    int c0 = m_clips[0], c1 = m_clips[1];
    const double t0 = m_threshold[0], t1 = m_threshold[1];
    if (wide) {
      for (uint32_t k = 0; k < n; ++k) {
        // memcpy puts no alignment demand on the caller's buffer.
        int32_t v[2];
        std::memcpy(v, bytes + size_t(i + k) * 8, 8);
        Measure(float(v[0]) * gain, t0, s0, c0);
        Measure(float(v[1]) * gain, t1, s1, c1);
      }
    } else {
      for (uint32_t k = 0; k < n; ++k) {
        int16_t v[2];
        std::memcpy(v, bytes + size_t(i + k) * 4, 4);
        Measure(float(v[0]) * gain, t0, s0, c0);
        Measure(float(v[1]) * gain, t1, s1, c1);
      }
    }
    m_sum[0] = s0, m_sum[1] = s1, m_clips[0] = c0, m_clips[1] = c1;
    m_frames += int(n);
    i += n;
    // The buffer is used up before the block is full. The sums, clip counts and frame count stay
    // in the members, and the next call continues the block.
    if (m_frames < kBlockFrames) break;
    AudioLevelRecord r;
    r.start = m_running;
    r.end = m_running + duration;
    r.rms1 = float(std::sqrt(m_sum[0] / kBlockFrames));
    r.rms2 = float(std::sqrt(m_sum[1] / kBlockFrames));
    // The number of records a clip light stays on, about a quarter of a second: 48000 >> 12 is 11
    // records of 21.3 ms.
    const int hold = int(m_rate >> 12);
    r.hold1 = m_clips[0] ? hold : 0;
    r.hold2 = m_clips[1] ? hold : 0;
    m_sum[0] = m_sum[1] = 0;
    m_clips[0] = m_clips[1] = 0;
    m_frames = 0;
    m_running = r.end;
    r.queueTick = GetTickCount64();
    // Called before the lock is taken, so a slow observer does not hold up the timer.
    if (m_observer) m_observer(r);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_queue.push_back(r);
  }
}

void AudioLevelMeter::Show(float first, float second, int hold1, int hold2) {
  if (m_bar) m_bar->SetLevels(first, second);
  if (m_lights) m_lights->SetHold(hold1, hold2);
}

void AudioLevelMeter::OnTimer() {
  const uint64_t now = GetTickCount64();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // With no record on display, the next one sets a new time base: its start time is tied to its
  // queue tick plus 100 ms, which leaves time for more records to arrive. While records follow
  // each other the base stays, so their spacing comes from the time stamps and not from the timer.
  if (!m_hasDisplayed && !m_queue.empty()) {
    m_baseTick = m_queue.front().queueTick + 100;
    m_baseTime = m_queue.front().start;
  }
  if (m_hasDisplayed) {
    // The record on display stays until its end time is reached.
    if (now < m_dueTick) return;
    m_hasDisplayed = false;
  }
  if (!m_queue.empty()) {
    const AudioLevelRecord r = m_queue.front();
    m_queue.pop_front();
    m_hasDisplayed = true;
    // Dividing by 10000 turns 100 ns units into milliseconds. With a base tick of 5000 and a base
    // time of 0, an end of 213333 is due at tick 5021.
    m_dueTick = uint64_t(int64_t(m_baseTick) + (r.end - m_baseTime) / 10000);
    Show(r.rms1, r.rms2, r.hold1, r.hold2);
  } else if (now > m_dueTick + 50) {
    // Input has been missing for more than 50 ms, so the bar drops to zero. The zero holds let the
    // clip lights count down on each further timer call.
    Show(0, 0, 0, 0);
  }
}

void AudioLevelMeter::Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_queue.clear();
  m_hasDisplayed = false;
  if (m_bar) m_bar->SetLevels(0, 0);
  // Clear turns the lights off at once, whereas SetHold with zeros would only count them down. A
  // partly measured block is not discarded here.
  if (m_lights) m_lights->Clear();
}
