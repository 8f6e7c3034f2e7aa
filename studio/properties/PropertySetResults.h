// Result codes of the property-set facility (0xC667nnnn).
#pragma once

#include "platform/win32/Types.h"

constexpr HRESULT QBPS_E_NAME_TOO_LONG = static_cast<HRESULT>(0xC6670001);
constexpr HRESULT QBPS_E_NO_EQUALS = static_cast<HRESULT>(0xC6670002);
constexpr HRESULT QBPS_E_EMPTY_NAME = static_cast<HRESULT>(0xC6670003);
constexpr HRESULT QBPS_E_OUTOFMEMORY = static_cast<HRESULT>(0xC6670004);
constexpr HRESULT QBPS_E_NEGATIVE_ATOM = static_cast<HRESULT>(0xC6670005);
constexpr HRESULT QBPS_E_NO_PROPERTY = static_cast<HRESULT>(0xC6670006);
constexpr HRESULT QBPS_E_ENUMERATING = static_cast<HRESULT>(0xC6670008);
// Wrong signature of the binary form, or a child that is not a CQBPropertySet.
constexpr HRESULT QBPS_E_SIGNATURE = static_cast<HRESULT>(0xC6670009);
constexpr HRESULT QBPS_E_READONLY = static_cast<HRESULT>(0xC667000A);
// Index or position beyond the end (also: data of the binary form that lies
// beyond its block or its stream).
constexpr HRESULT QBPS_E_BEYOND_END = static_cast<HRESULT>(0xC667000B);
constexpr HRESULT QBPS_E_BAD_RANGE = static_cast<HRESULT>(0xC667000D);
constexpr HRESULT QBPS_E_NO_VALUE = static_cast<HRESULT>(0xC667000E);
// Invalid argument or bad format (also: an inconsistent binary form).
constexpr HRESULT QBPS_E_INVALIDARG = static_cast<HRESULT>(0xC667000F);
constexpr HRESULT QBPS_E_NO_ENUM = static_cast<HRESULT>(0xC6670010);
constexpr HRESULT QBPS_E_NOT_CHILD_SET = static_cast<HRESULT>(0xC6670011);
constexpr HRESULT QBPS_E_VERSION = static_cast<HRESULT>(0xC6670014);
constexpr HRESULT QBPS_E_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC6670019);
constexpr HRESULT QBPS_E_TYPE_MISMATCH = static_cast<HRESULT>(0xC667001A);
constexpr HRESULT QBPS_E_BUSY = static_cast<HRESULT>(0xC667001B);
constexpr HRESULT QBPS_E_LOCKED = static_cast<HRESULT>(0xC667001C);
constexpr HRESULT QBPS_E_NOT_PINNED = static_cast<HRESULT>(0xC667001D);
constexpr HRESULT QBPS_E_NO_STRUCT_TYPE = static_cast<HRESULT>(0xC667001F);
// The cast's number conversion lost precision (a warning).
constexpr HRESULT QBPS_S_INEXACT = static_cast<HRESULT>(0x86670012);
