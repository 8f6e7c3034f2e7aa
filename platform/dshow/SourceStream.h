// Source filters whose output pins push samples from threads of their own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/BaseFilter.h"

class CSourceStream;

// A filter made of source streams. Owns its pins.
class CSource : public CBaseFilter {
 public:
  CSource(const std::u16string& name, REFCLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int index) override;
  // Takes ownership.
  void AddPin(CSourceStream* pin);
  CCritSec* StateLock() { return &m_stateLock; }

 protected:
  CCritSec m_stateLock;
  std::vector<CSourceStream*> m_pins;
};

// An output pin with a streaming thread: between Active and Inactive the
// thread takes a buffer, asks FillBuffer to fill it and delivers it, until a
// command (pause, run, stop, exit) arrives. FillBuffer returns S_OK to
// deliver, kSkipSample to drop the buffer and go on, S_FALSE to end the
// stream (EndOfStreamReached), kStopStream to stop without ending it (its
// source was aborted), an error to abort it (the graph then receives
// EC_ERRORABORT and the stream ends). The streaming thread is this pin's
// own; Active starts it and Inactive (or the destructor) joins it.
class CSourceStream : public CBaseOutputPin {
 public:
  enum Command { CMD_NONE, CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

  CSourceStream(CSource* filter, const std::u16string& name);
  CSourceStream(CBaseFilter* filter, CCritSec* lock, const std::u16string& name);
  ~CSourceStream() override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  static constexpr HRESULT kSkipSample = 2;
  static constexpr HRESULT kStopStream = 3;

  // Streaming thread: fills one delivery buffer.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Streaming thread: once when it starts and before it ends.
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  // Streaming thread: each time the loop starts pushing samples.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Streaming thread: FillBuffer ended the stream; the default delivers
  // end-of-stream downstream.
  virtual void EndOfStreamReached() { DeliverEndOfStream(); }

  // Pauses the loop on the thread (it waits for Run) and resumes it.
  using CBaseOutputPin::Run;
  HRESULT Stop() { return CallWorker(CMD_STOP); }
  HRESULT Run() { return CallWorker(CMD_RUN); }
  HRESULT Pause() { return CallWorker(CMD_PAUSE); }
  bool ThreadExists() const { return m_thread.joinable(); }
  bool OnStreamingThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

 protected:
  // Sends a command to the thread and waits for its reply.
  HRESULT CallWorker(Command command);
  // A pending command, without waiting (CMD_NONE when none).
  bool CheckRequest(Command* command);
  Command GetRequest();
  void Reply(HRESULT result);

 private:
  void ThreadProc();
  // Pushes samples until a command arrives or the stream ends.
  HRESULT DoBufferProcessingLoop();

  std::mutex m_cmdLock;
  std::condition_variable m_cmdChanged;
  Command m_command = CMD_NONE;
  bool m_commandPending = false;
  bool m_replyReady = false;
  HRESULT m_reply = S_OK;
  std::mutex m_callLock;
  std::thread m_thread;
};
