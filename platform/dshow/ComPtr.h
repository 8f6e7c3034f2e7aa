// A holder of one interface reference: releases on destruction, AddRefs on
// copy. Used inside the media-graph stand-in.
#pragma once

#include <utility>

#include "platform/com/Unknown.h"

namespace dshow {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  ComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) {
    ComPtr(p).Swap(*this);
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr r;
    r.m_p = p;
    return r;
  }
  void Reset() {
    if (m_p) std::exchange(m_p, nullptr)->Release();
  }
  // Address for an out parameter; releases what is held first.
  T** Out() {
    Reset();
    return &m_p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }
  // Copies the pointer with a new reference into *out.
  void CopyTo(T** out) const {
    *out = m_p;
    if (m_p) m_p->AddRef();
  }
  void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const T* p) const { return m_p == p; }

 private:
  T* m_p = nullptr;
};

}  // namespace dshow
