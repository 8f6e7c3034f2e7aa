// The show wizard's preview player: a background video looping in a window
// (the view's preview static 2323 owns its video window, at 0, 0, 320 x 240)
// and a music track played once on request. Each runs in a filter graph of
// its own; a graph with events waiting posts message 1044 (video) or 1043
// (audio) to the notify window, which calls OnVideoEvent or OnAudioEvent.
//
// Lifecycle: made on the first visit of the background page, destroyed with
// the wizard (both graphs released).
#pragma once

#include <string>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/ui/User.h"

namespace wizard {

class ShowWizardPlayer {
 public:
  static constexpr UINT kAudioEventMessage = 1043, kVideoEventMessage = 1044;

  ShowWizardPlayer(HWND videoOwner, HWND notifyWindow) : m_owner(videoOwner), m_notify(notifyWindow) {}
  ~ShowWizardPlayer();
  ShowWizardPlayer(const ShowWizardPlayer&) = delete;
  ShowWizardPlayer& operator=(const ShowWizardPlayer&) = delete;

  // Plays `path` from its start in the owner window; a failing step leaves no video.
  void PlayVideo(const std::u16string& path);
  void StopVideo();
  // A completed video starts again from its start.
  void OnVideoEvent();
  bool VideoPlaying() const { return m_video.control != nullptr; }

  // The track Play plays; a running track restarts with it.
  void SelectAudio(const std::u16string& path);
  void PlayAudio();
  void StopAudio();
  // A completed track is released (it plays once).
  void OnAudioEvent();
  bool AudioPlaying() const { return m_audio.control != nullptr; }

 private:
  struct Graph {
    dshow::ComPtr<IGraphBuilder> graph;
    dshow::ComPtr<IMediaControl> control;
    dshow::ComPtr<IMediaEventEx> events;
    dshow::ComPtr<IMediaSeeking> seeking;
    void Release();
    bool Running() const;
    void Rewind();
  };
  bool Open(Graph* graph, const std::u16string& path, UINT message);
  static bool Completed(Graph* graph);

  HWND m_owner;
  HWND m_notify;
  Graph m_video, m_audio;
  std::u16string m_audioPath;
};

}  // namespace wizard
