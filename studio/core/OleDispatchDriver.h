// COleDispatchDriver: the late-bound automation client. It creates a server
// by program id or class id (no code is ever loaded for either: creation
// answers a failure code here), keeps its IDispatch and calls methods and
// properties by dispatch id. Used on the thread that created it.
#pragma once

#include <cstdint>

#include "platform/com/Automation.h"

// Thrown as a heap pointer by InvokeHelper; the catcher deletes it.
class COleException {
 public:
  explicit COleException(HRESULT code) : m_sc(code) {}
  virtual ~COleException() = default;
  HRESULT m_sc;
};

// The error record CreateDispatch fills.
struct COleDispatchException {
  HRESULT m_sc = 0;
};

class COleDispatchDriver {
 public:
  COleDispatchDriver() = default;
  COleDispatchDriver(IDispatch* dispatch, bool autoRelease) : m_lpDispatch(dispatch), m_bAutoRelease(autoRelease) {}
  ~COleDispatchDriver() { ReleaseDispatch(); }
  COleDispatchDriver(const COleDispatchDriver&) = delete;
  COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;

  // Text starting with '{' is a class id, anything else a program id. False
  // with the failing code in the record (when given); never throws.
  bool CreateDispatch(const WCHAR* progIdOrClsid, COleDispatchException* error = nullptr);
  // Releases the interface when auto-release is on; detaches it always.
  void ReleaseDispatch();
  void AttachDispatch(IDispatch* dispatch, bool autoRelease = true);

  // Calls the member. `argTypes` holds one variant type a byte (0x40: by
  // reference), zero-terminated; null means no arguments. Throws
  // COleException* on any failure. Nothing happens without an interface.
  void InvokeHelper(DISPID id, uint16_t flags, VARTYPE resultType, void* result, const uint8_t* argTypes, ...);

  IDispatch* m_lpDispatch = nullptr;
  bool m_bAutoRelease = true;
};
