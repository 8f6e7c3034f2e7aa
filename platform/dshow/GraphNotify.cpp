/*
 * Keeps one process-wide poster in an atomic pointer, so threads can swap or read it without a
 * lock.
 */
#include "platform/dshow/GraphNotify.h"

#include <atomic>

namespace {
std::atomic<GraphMessagePoster> g_poster{nullptr};
}  // namespace

GraphMessagePoster SetGraphMessagePoster(GraphMessagePoster poster) { return g_poster.exchange(poster); }

GraphMessagePoster GetGraphMessagePoster() { return g_poster.load(); }
