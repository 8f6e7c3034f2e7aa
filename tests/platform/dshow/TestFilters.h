// Small filters for the graph tests: a pushing source of numbered samples,
// an in-place counter and a recording renderer.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dshow/Renderer.h"
#include "platform/dshow/SourceStream.h"
#include "platform/dshow/Transform.h"

inline constexpr GUID kTestSubtype = FourCCGuid("TEST");
inline constexpr GUID kOtherSubtype = FourCCGuid("OTHR");
inline constexpr CLSID kTestSourceClsid = DShowIid(0x900);
inline constexpr CLSID kTestSinkClsid = DShowIid(0x901);
inline constexpr CLSID kTestCounterClsid = DShowIid(0x902);

// Both ends match on the subtype alone, so the type carries no format block.
inline CMediaType TestType(const GUID& subtype = kTestSubtype) {
  CMediaType mt(MEDIATYPE_Video);
  mt.subtype = subtype;
  mt.formattype = FORMAT_None;
  return mt;
}

// Pushes `count` samples of `size` bytes, sample i stamped i * period to
// (i + 1) * period, byte 0 holding i.
class TestSource final : public CSource {
 public:
  // The one output pin. It keeps only the running number and reads its settings from the source,
  // so a test can change them after construction.
  class Pin final : public CSourceStream {
   public:
    Pin(TestSource* source) : CSourceStream(source, u"Out"), m_source(source) {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->subtype == m_source->subtype ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      // One type is on offer: position 0 gives it, a higher one ends the list, and a negative one
      // is an error.
      if (position < 0) return E_INVALIDARG;
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      *mt = TestType(m_source->subtype);
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
      // Two buffers of 64 bytes, aligned to 16, without a prefix. The caller's proposed properties
      // are not looked at.
      ALLOCATOR_PROPERTIES want{2, 64, 16, 0}, actual{};
      return allocator->SetProperties(&want, &actual);
    }
    // Numbering starts again at 0 whenever streaming starts, so a second run sends the same
    // samples.
    HRESULT OnThreadStartPlay() override {
      m_next = 0;
      return S_OK;
    }
    // S_FALSE ends the stream normally, while E_FAIL stands for a source that breaks down. The
    // count is tested first, so a failAt at or beyond it never takes effect.
    HRESULT FillBuffer(IMediaSample* sample) override {
      if (m_next >= m_source->count) return S_FALSE;
      if (m_source->failAt >= 0 && m_next == m_source->failAt) return E_FAIL;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      // Keeps the low 8 bits only: sample 256 is marked 0 again.
      p[0] = static_cast<BYTE>(m_next);
      sample->SetActualDataLength(4);
      // With the default period, sample 3 runs from 1200000 to 1600000, so each sample ends where
      // the next starts.
      REFERENCE_TIME start = m_next * m_source->period, stop = start + m_source->period;
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      ++m_next;
      return S_OK;
    }

   private:
    TestSource* m_source;
    int m_next = 0;
  };

  TestSource(int n, REFERENCE_TIME p = 400000) : CSource(u"Test Source", kTestSourceClsid), count(n), period(p) {
    AddPin(new Pin(this));
  }
  // These settings are read during streaming without a lock, so set them before the graph runs.
  int count;
  REFERENCE_TIME period;
  // The number of the sample to fail at, counted from 0; a negative value means no failure.
  int failAt = -1;
  GUID subtype = kTestSubtype;
};

// Records the start times of the samples it renders.
class TestSink final : public CBaseRenderer {
 public:
  TestSink() : CBaseRenderer(u"Test Sink", kTestSinkClsid) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->subtype == accept ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    std::lock_guard<std::mutex> lock(m_lock);
    starts.push_back(start);
    return S_OK;
  }
  // Returns a copy made under the lock, so a test can look while samples still arrive.
  std::vector<REFERENCE_TIME> Starts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return starts;
  }
  // Set this to kOtherSubtype and the sink refuses the source's default type.
  GUID accept = kTestSubtype;

 private:
  std::mutex m_lock;
  std::vector<REFERENCE_TIME> starts;
};

// Passes samples on unchanged and counts them.
class TestCounter final : public CTransInPlaceFilter {
 public:
  TestCounter() : CTransInPlaceFilter(u"Counter", kTestCounterClsid) {}
  // Looks at the major type only, so both test subtypes pass through.
  HRESULT CheckInputType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Video ? S_OK : S_FALSE; }
  HRESULT Transform(IMediaSample*) override {
    ++seen;
    return S_OK;
  }
  // Atomic because a test may read it while the streaming thread counts.
  std::atomic<int> seen{0};
};
