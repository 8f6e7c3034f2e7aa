/*
 * Keeps one process-wide presenter pointer in an atomic, so threads can swap and read it without a
 * lock.
 */
#include "platform/dshow/VideoPresenter.h"

#include <atomic>

namespace {
std::atomic<VideoFramePresenter> g_presenter{nullptr};
}  // namespace

VideoFramePresenter SetVideoFramePresenter(VideoFramePresenter presenter) { return g_presenter.exchange(presenter); }

VideoFramePresenter GetVideoFramePresenter() { return g_presenter.load(); }
