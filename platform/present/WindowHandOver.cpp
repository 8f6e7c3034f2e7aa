/*
 * Brings frames from any thread into a window's surface. HandFrameToWindow draws straight away on
 * the GUI thread; on another thread it fills a mailbox buffer, scaled where needed, publishes it
 * and queues ShowWaitingFrames for the GUI thread. The registry maps each window to its
 * FrameMailbox under one mutex, which is not held while frames are drawn or shown.
 */
#include "platform/present/WindowHandOver.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/present/FrameMailbox.h"
#include "platform/ui/User.h"

namespace {

constexpr int kMaxSide = 16384;
constexpr size_t kSweepAbove = 64;

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// On the heap and not deleted, so a thread presenting while the program exits does not meet a
// destroyed map.
std::map<HWND, std::shared_ptr<FrameMailbox>>& Registry() {
  static auto* registry = new std::map<HWND, std::shared_ptr<FrameMailbox>>();
  return *registry;
}

// Gives a shared pointer, so a thread that holds a mailbox can finish with it after DropMailbox or
// the sweep removed it from the map.
std::shared_ptr<FrameMailbox> MailboxFor(HWND hwnd, bool make) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& registry = Registry();
  auto it = registry.find(hwnd);
  if (it != registry.end()) return it->second;
  if (!make) return nullptr;
  // From 64 entries on, adding a window first drops those whose window is gone; live windows stay,
  // so the map can grow beyond 64.
  if (registry.size() >= kSweepAbove)
    for (auto i = registry.begin(); i != registry.end();) i = IsWindow(i->first) ? std::next(i) : registry.erase(i);
  return registry.emplace(hwnd, std::make_shared<FrameMailbox>()).first->second;
}

void DropMailbox(HWND hwnd) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().erase(hwnd);
}

// The GUI thread, or none (no Qt application: frames go in at once).
bool OnGuiThreadOrNone() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

// The size the surface shows the frame at: the destination's, else the
// client area's; the frame's own when the window has no client area.
QSize TargetSize(HWND hwnd, const RECT* dest, int width, int height) {
  if (dest) return QSize(dest->right - dest->left, dest->bottom - dest->top);
  RECT client{};
  if (GetClientRect(hwnd, &client) && client.right > client.left && client.bottom > client.top)
    return QSize(client.right - client.left, client.bottom - client.top);
  return QSize(width, height);
}

// Scales as the surface does (smooth, the source replacing what was there),
// so a frame scaled here shows the same pixels as one scaled by the surface.
void Scale(const QImage& source, MailboxFrame* frame, const QSize& size) {
  frame->width = size.width();
  frame->height = size.height();
  frame->pixels.resize(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height));
  // Wraps the frame's own vector without copying, so the painter writes into it; the vector must
  // not be resized while target lives.
  QImage target(reinterpret_cast<uchar*>(frame->pixels.data()), frame->width, frame->height, frame->width * 4,
                QImage::Format_RGB32);
  QPainter p(&target);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QRect(QPoint(0, 0), size), source);
}

bool ShowInSurface(HWND hwnd, const MailboxFrame& f) {
  return PresentBitsToWindow(hwnd, f.hasDest ? &f.dest : nullptr, f.pixels.data(), f.width, f.height, f.width * 4) !=
         FALSE;
}

}  // namespace

void ShowWaitingFrames(HWND hwnd) {
  std::shared_ptr<FrameMailbox> mailbox = MailboxFor(hwnd, false);
  if (!mailbox) return;
  if (!IsWindow(hwnd)) {
    DropMailbox(hwnd);
    return;
  }
  std::vector<std::unique_ptr<MailboxFrame>> frames = mailbox->TakeAll();
  // Oldest first, so where areas overlap the newest picture ends on top.
  for (const auto& frame : frames) ShowInSurface(hwnd, *frame);
  mailbox->Recycle(std::move(frames));
}

BOOL HandFrameToWindow(HWND hwnd, const RECT* dest, int width, int height, const FrameFill& fill) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !fill) return FALSE;
  if (!IsWindow(hwnd)) return FALSE;
  if (dest && (dest->right <= dest->left || dest->bottom <= dest->top)) return TRUE;
  if (OnGuiThreadOrNone()) {
    // Into the surface at once, after what other threads left waiting.
    ShowWaitingFrames(hwnd);
    thread_local std::vector<uint32_t> pixels;
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    fill(pixels.data());
    return PresentBitsToWindow(hwnd, dest, pixels.data(), width, height, width * 4);
  }
  std::shared_ptr<FrameMailbox> mailbox = MailboxFor(hwnd, true);
  std::unique_ptr<MailboxFrame> frame = mailbox->Acquire();
  const QSize size = TargetSize(hwnd, dest, width, height);
  // Equal sizes need no scaling. With a target side above 16384 the frame also goes in at its own
  // size and is scaled when shown. A 640 x 480 frame for a 1280 x 720 client area takes the other
  // branch.
  if (size == QSize(width, height) || size.width() > kMaxSide || size.height() > kMaxSide) {
    frame->width = width;
    frame->height = height;
    frame->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    fill(frame->pixels.data());
  } else {
    thread_local std::vector<uint32_t> source;
    source.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    fill(source.data());
    Scale(QImage(reinterpret_cast<const uchar*>(source.data()), width, height, width * 4, QImage::Format_RGB32), frame.get(),
          size);
  }
  // Set in both cases, as a recycled buffer may carry the last frame's value. The rectangle is
  // copied because the caller's may be gone when the frame is shown.
  frame->hasDest = dest != nullptr;
  if (dest) frame->dest = *dest;
  // One queued call takes all waiting frames, so it is posted only when the list was empty. It
  // captures just the handle; ShowWaitingFrames checks the window again.
  if (mailbox->Publish(std::move(frame)))
    QMetaObject::invokeMethod(QCoreApplication::instance(), [hwnd] { ShowWaitingFrames(hwnd); }, Qt::QueuedConnection);
  return TRUE;
}

BOOL HandBitsToWindow(HWND hwnd, const RECT* dest, const void* bits, int width, int height, int stride) {
  // The width limit is tested before width * 4, which therefore cannot overflow; the upper limit
  // on height is checked in HandFrameToWindow.
  if (!bits || width <= 0 || width > kMaxSide || stride < width * 4) return FALSE;
  return HandFrameToWindow(hwnd, dest, width, height, [&](uint32_t* pixels) {
    for (int y = 0; y < height; ++y)
      std::memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(width),
                  static_cast<const uint8_t*>(bits) + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(width) * 4);
  });
}
