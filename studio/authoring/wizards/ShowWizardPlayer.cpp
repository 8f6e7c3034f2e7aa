/*
 * Plays media files through two DirectShow graphs, one for video and one for audio, which share
 * the same opening, rewinding and releasing code. Open builds a graph, sets it to its start and
 * has its events posted to the notify window; PlayVideo and PlayAudio then run it. At the end of
 * the media OnVideoEvent runs the same graph again, while OnAudioEvent releases it. A non-null
 * control pointer is what marks a graph as open.
 */
#include "studio/authoring/wizards/ShowWizardPlayer.h"

#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/FilterGraph.h"

namespace wizard {

// Also works on a graph that was never opened, where control is null; Open relies on this when it
// clears the previous graph.
void ShowWizardPlayer::Graph::Release() {
  if (control) control->Stop();
  seeking.Reset();
  events.Reset();
  control.Reset();
  graph.Reset();
}

bool ShowWizardPlayer::Graph::Running() const {
  if (!control) return false;
  OAFilterState state = State_Stopped;
  // Waits up to 500 ms for a state change still under way, so a graph that was just started can
  // count as running.
  return SUCCEEDED(control->GetState(500, &state)) && state == State_Running;
}

void ShowWizardPlayer::Graph::Rewind() {
  if (!seeking) return;
  LONGLONG start = 0;
  seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

ShowWizardPlayer::~ShowWizardPlayer() {
  m_video.Release();
  m_audio.Release();
}

bool ShowWizardPlayer::Open(Graph* g, const std::u16string& path, UINT message) {
  g->Release();
  if (path.empty() || FAILED(CreateFilterGraph(g->graph.Out())) || !g->graph) return false;
  // Any failure drops the half-built graph, so VideoPlaying and AudioPlaying do not report a file
  // that failed to open.
  if (FAILED(g->graph->QueryInterface(IID_IMediaControl, g->control.OutVoid())) ||
      FAILED(g->graph->QueryInterface(IID_IMediaEventEx, g->events.OutVoid())) ||
      FAILED(g->graph->QueryInterface(IID_IMediaSeeking, g->seeking.OutVoid())) ||
      FAILED(g->graph->RenderFile(path.c_str(), nullptr))) {
    g->Release();
    return false;
  }
  g->Rewind();
  if (m_notify) g->events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_notify), static_cast<LONG>(message),
                                           reinterpret_cast<LONG_PTR>(this));
  return true;
}

bool ShowWizardPlayer::Completed(Graph* g) {
  if (!g->events) return false;
  bool completed = false;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // One message may stand for several queued events, so the queue is read until it is empty; the
  // timeout of 0 makes GetEvent fail at once then. Each event's parameters have to be freed after
  // reading.
  while (g->events && SUCCEEDED(g->events->GetEvent(&code, &p1, &p2, 0))) {
    g->events->FreeEventParams(code, p1, p2);
    completed = completed || code == EC_COMPLETE;
  }
  return completed;
}

void ShowWizardPlayer::PlayVideo(const std::u16string& path) {
  if (!Open(&m_video, path, kVideoEventMessage)) return;
  dshow::ComPtr<IVideoWindow> window;
  if (FAILED(m_video.graph->QueryInterface(IID_IVideoWindow, window.OutVoid())) || !window) {
    m_video.Release();
    return;
  }
  window->put_Owner(reinterpret_cast<OAHWND>(m_owner));
  window->SetWindowPosition(0, 0, 320, 240);
  window->put_Visible(TRUE);
  if (FAILED(m_video.control->Run())) m_video.Release();
}

void ShowWizardPlayer::StopVideo() { m_video.Release(); }

void ShowWizardPlayer::OnVideoEvent() {
  if (!Completed(&m_video) || !m_video.control) return;
  // A graph stays in the running state after EC_COMPLETE, so it is stopped before it is rewound
  // and run again.
  m_video.control->Stop();
  m_video.Rewind();
  m_video.control->Run();
}

void ShowWizardPlayer::SelectAudio(const std::u16string& path) {
  m_audioPath = path;
  if (m_audio.Running()) {
    // Released first because PlayAudio only rewinds a running graph and would go on playing the
    // old file.
    m_audio.Release();
    PlayAudio();
  }
}

void ShowWizardPlayer::PlayAudio() {
  if (m_audio.Running()) {
    m_audio.control->Stop();
    m_audio.Rewind();
    m_audio.control->Run();
    return;
  }
  if (Open(&m_audio, m_audioPath, kAudioEventMessage) && FAILED(m_audio.control->Run())) m_audio.Release();
}

void ShowWizardPlayer::StopAudio() { m_audio.Release(); }

void ShowWizardPlayer::OnAudioEvent() {
  if (Completed(&m_audio)) m_audio.Release();
}

}  // namespace wizard
