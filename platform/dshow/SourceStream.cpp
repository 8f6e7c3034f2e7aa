/*
 * Runs a pin's streaming thread as a worker that obeys one command at a time. Active starts the
 * thread and sends CMD_INIT and CMD_PAUSE; Inactive sends CMD_STOP and CMD_EXIT and joins it.
 * CallWorker posts a command under m_cmdLock and sleeps until Reply answers; ThreadProc takes
 * commands through GetRequest and, once playing, DoBufferProcessingLoop looks for new ones between
 * samples. A command stays pending until Reply, so the loop can return on one it has not answered
 * and ThreadProc then handles it.
 */
#include "platform/dshow/SourceStream.h"
#include "platform/win32/Threads.h"

CSource::CSource(const std::u16string& name, REFCLSID clsid) : CBaseFilter(name, &m_stateLock, clsid) {}

CSource::~CSource() {
  for (CSourceStream* pin : m_pins) delete pin;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_stateLock);
  return static_cast<int>(m_pins.size());
}

CBasePin* CSource::GetPin(int index) {
  CAutoLock lock(&m_stateLock);
  if (index < 0 || index >= static_cast<int>(m_pins.size())) return nullptr;
  return m_pins[static_cast<size_t>(index)];
}

void CSource::AddPin(CSourceStream* pin) {
  CAutoLock lock(&m_stateLock);
  m_pins.push_back(pin);
}

CSourceStream::CSourceStream(CSource* filter, const std::u16string& name)
    : CBaseOutputPin(filter, filter->StateLock(), name) {}

CSourceStream::CSourceStream(CBaseFilter* filter, CCritSec* lock, const std::u16string& name)
    : CBaseOutputPin(filter, lock, name) {}

CSourceStream::~CSourceStream() {
  if (m_thread.joinable()) {
    CallWorker(CMD_EXIT);
    m_thread.join();
  }
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_lock);
  if (m_filter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (m_thread.joinable()) return E_UNEXPECTED;
  try {
    m_thread = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  // A thread whose OnThreadCreate failed is still waiting for commands; it is told to exit and
  // joined, or the next Active would find it joinable and return E_UNEXPECTED.
  hr = CallWorker(CMD_INIT);
  if (FAILED(hr)) {
    CallWorker(CMD_EXIT);
    m_thread.join();
    return hr;
  }
  return CallWorker(CMD_PAUSE);
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_lock);
  if (!IsConnected()) return S_OK;
  // Decommitting first frees a thread blocked in GetDeliveryBuffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (m_thread.joinable()) {
    // The streaming thread cannot answer its own command or join itself, so it is turned away
    // here.
    if (OnStreamingThread()) return E_UNEXPECTED;
    CallWorker(CMD_STOP);
    CallWorker(CMD_EXIT);
    m_thread.join();
  }
  return S_OK;
}

HRESULT CSourceStream::CallWorker(Command command) {
  if (!m_thread.joinable()) return E_FAIL;
  // m_callLock admits one caller at a time, so a reply cannot reach the wrong one.
  std::lock_guard<std::mutex> call(m_callLock);
  std::unique_lock<std::mutex> lock(m_cmdLock);
  m_command = command;
  m_commandPending = true;
  m_replyReady = false;
  m_cmdChanged.notify_all();
  // Commands and replies share one condition variable, so each side rechecks its own flag on
  // waking.
  m_cmdChanged.wait(lock, [this] { return m_replyReady; });
  m_replyReady = false;
  return m_reply;
}

bool CSourceStream::CheckRequest(Command* command) {
  std::lock_guard<std::mutex> lock(m_cmdLock);
  if (!m_commandPending) return false;
  if (command) *command = m_command;
  return true;
}

// Waits without consuming: the command stays pending until Reply clears it, and a second call
// returns it at once.
CSourceStream::Command CSourceStream::GetRequest() {
  std::unique_lock<std::mutex> lock(m_cmdLock);
  m_cmdChanged.wait(lock, [this] { return m_commandPending; });
  return m_command;
}

void CSourceStream::Reply(HRESULT result) {
  std::lock_guard<std::mutex> lock(m_cmdLock);
  m_commandPending = false;
  m_reply = result;
  m_replyReady = true;
  m_cmdChanged.notify_all();
}

void CSourceStream::ThreadProc() {
  SetCurrentThreadName("source stream");
  bool created = false;
  for (;;) {
    const Command command = GetRequest();
    switch (command) {
      case CMD_INIT: {
        HRESULT hr = OnThreadCreate();
        created = SUCCEEDED(hr);
        Reply(hr);
        break;
      }
      case CMD_EXIT:
        if (created) OnThreadDestroy();
        Reply(S_OK);
        return;
      case CMD_PAUSE:
      case CMD_RUN: {
        // The reply precedes playing, so Active returns without waiting for OnThreadStartPlay or
        // the first sample.
        Reply(S_OK);
        HRESULT hr = OnThreadStartPlay();
        if (FAILED(hr)) break;
        DoBufferProcessingLoop();
        break;
      }
      case CMD_STOP:
      default:
        Reply(S_OK);
        break;
    }
  }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  for (;;) {
    Command command;
    if (CheckRequest(&command)) {
      // While the loop runs, run and pause have the same effect: both are acknowledged and samples
      // keep flowing.
      if (command == CMD_RUN || command == CMD_PAUSE) {
        Reply(S_OK);
        continue;
      }
      return S_OK;
    }
    dshow::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.Out(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // Decommitted: wait for the command that follows.
      GetRequest();
      return S_OK;
    }
    hr = FillBuffer(sample.Get());
    if (hr == kSkipSample) continue;
    if (hr == S_OK) {
      hr = Deliver(sample.Get());
      // The buffer goes back before the wait below, which may last until the stream is stopped.
      sample.Reset();
      if (hr == S_OK) continue;
      // Downstream refused (stopping or flushing): wait for a command.
      GetRequest();
      return S_OK;
    }
    sample.Reset();
    if (hr == kStopStream) {
      GetRequest();
      return S_OK;
    }
    if (hr == S_FALSE) {
      EndOfStreamReached();
      GetRequest();
      return S_OK;
    }
    m_filter->NotifyEvent(EC_ERRORABORT, hr, 0);
    DeliverEndOfStream();
    GetRequest();
    return hr;
  }
}
