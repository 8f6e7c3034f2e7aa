// The graph's video window: every call goes to the first filter in the graph
// that has one (the video renderer once a stream is rendered).
#include "platform/dshow/FilterGraph.h"

using dshow::ComPtr;

// The search runs again on each call instead of caching a window, so filters added or removed in
// between are taken into account. The returned reference keeps the window alive after m_lock is
// released here.
ComPtr<IVideoWindow> CFilterGraph::FindVideoWindow() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (const Entry& e : m_filters) {
    ComPtr<IVideoWindow> window;
    if (SUCCEEDED(QueryAs(e.filter.Get(), window.Out()))) return window;
  }
  return {};
}

// Expands to two statements ending in a return, so it has to be the whole body of a method.
// `window` holds its reference until the forwarded call has returned.
#define FORWARD_TO_VIDEO_WINDOW(call)                \
  ComPtr<IVideoWindow> window = FindVideoWindow();   \
  return window ? window->call : E_NOINTERFACE

HRESULT CFilterGraph::put_AutoShow(LONG autoShow) { FORWARD_TO_VIDEO_WINDOW(put_AutoShow(autoShow)); }
HRESULT CFilterGraph::get_AutoShow(LONG* autoShow) { FORWARD_TO_VIDEO_WINDOW(get_AutoShow(autoShow)); }
HRESULT CFilterGraph::put_Visible(LONG visible) { FORWARD_TO_VIDEO_WINDOW(put_Visible(visible)); }
HRESULT CFilterGraph::get_Visible(LONG* visible) { FORWARD_TO_VIDEO_WINDOW(get_Visible(visible)); }
HRESULT CFilterGraph::put_Owner(OAHWND owner) { FORWARD_TO_VIDEO_WINDOW(put_Owner(owner)); }
HRESULT CFilterGraph::get_Owner(OAHWND* owner) { FORWARD_TO_VIDEO_WINDOW(get_Owner(owner)); }
HRESULT CFilterGraph::put_MessageDrain(OAHWND drain) { FORWARD_TO_VIDEO_WINDOW(put_MessageDrain(drain)); }
HRESULT CFilterGraph::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  FORWARD_TO_VIDEO_WINDOW(SetWindowPosition(left, top, width, height));
}
