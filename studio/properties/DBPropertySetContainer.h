// The node object of the node database: the one live object per node, which
// answers the property-set operations over the node's stored properties and
// the container operations over its children, and writes every change
// through to the database (unless AUTOSAVE is turned off).
//
// Lifecycle: got or created by GetNodeObject (a process-wide registry keyed
// by database and node address makes every opener share one object); loads
// the node record, children and properties on first need; the last Release
// writes a dirty property list, leaves the registry and drops the database
// reference.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "studio/properties/NodeTree.h"
#include "studio/properties/PropertySet.h"

// {8AE908E6-2D7E-4A6E-9B4C-92D5416DD8C6}
inline constexpr IID IID_IQBDBPropertySet = {0x8AE908E6, 0x2D7E, 0x4A6E, {0x9B, 0x4C, 0x92, 0xD5, 0x41, 0x6D, 0xD8, 0xC6}};
// {33BA6643-A04C-4EA6-8BF3-77345E3CF87E}
inline constexpr IID IID_IQBContainer = {0x33BA6643, 0xA04C, 0x4EA6, {0x8B, 0xF3, 0x77, 0x34, 0x5E, 0x3C, 0xF8, 0x7E}};
// {CC09D840-758F-4C50-82DC-EB3C2E0408AD}
inline constexpr CLSID CLSID_CQBDBPropertySetContainer = {
    0xCC09D840, 0x758F, 0x4C50, {0x82, 0xDC, 0xEB, 0x3C, 0x2E, 0x04, 0x08, 0xAD}};

// A child name that is not found by OpenChild.
constexpr HRESULT QBDB_E_NOCHILD = QBDB_E_EXISTS;

struct IQBContainer : IUnknown {
  virtual HRESULT GetType(int32_t* type) = 0;
  // index -1: this node.
  virtual HRESULT SetName(int32_t index, const WCHAR* name) = 0;
  virtual HRESULT GetName(int32_t index, WCHAR* buffer, uint32_t size) = 0;
  virtual HRESULT CreateChild(IQBContainer** child, const WCHAR* name, uint32_t reserved) = 0;
  virtual HRESULT GetChildAt(IQBContainer** child, uint32_t index) = 0;
  virtual HRESULT OpenPath(IQBContainer** node, const WCHAR* path) = 0;
  virtual HRESULT GetChildInfo(uint32_t* positionOut, uint32_t position, uint32_t* count) = 0;
  virtual HRESULT DeleteChild(uint32_t index) = 0;
  virtual HRESULT GetChildType(int32_t index, int32_t* type) = 0;
  virtual HRESULT GetRelative(IQBContainer** node, int32_t which) = 0;
  virtual HRESULT GetRelativeInfo(int32_t* whichOut, int32_t which, uint32_t* count) = 0;
  virtual HRESULT ReservedOperation() = 0;
  virtual HRESULT FollowLink(IQBContainer** node, int32_t index) = 0;
  virtual HRESULT Lock(bool lock) = 0;
  // An existing child by name; QBDB_E_NOCHILD when there is none.
  virtual HRESULT OpenChild(IQBContainer** child, const WCHAR* name, uint32_t flags) = 0;
  virtual HRESULT OpenOrCreateChild(IQBContainer** child, const WCHAR* name) = 0;

 protected:
  ~IQBContainer() = default;
};

// The registry's get-or-create: the node object of (database, node) under
// `iid` (the container id gives the container face). Without `create` a node
// nobody holds gives success and a null object.
HRESULT GetNodeObject(REFIID iid, CQBDatabase* database, QBEntryAddress node, const QBNodeRecord* record,
                      void** object, bool create);

// The node address behind a node object's property-set face (0 otherwise).
bool NodeOfObject(IUnknown* object, CQBDatabase** database, QBEntryAddress* node);
