/*
 * Makes property sets and property locks creatable by class id, interns the program's fixed list
 * of property names, and turns a C structure described by a registered type into a property set.
 * PropertySetFromStruct asks the class registry first, so it uses the property-set factory when
 * that is registered, and creates the set directly when it is not. Both registration functions do
 * their work once per process: later calls add nothing, and a concurrent call waits for the first
 * to finish.
 */
#include "studio/properties/PropertySetFactory.h"

#include <mutex>
#include <new>

#include "studio/core/ClassRegistry.h"
#include "studio/properties/CQBPropertyLock.h"
#include "studio/properties/CQBPropertySet.h"
#include "studio/properties/StructTypes.h"

namespace {

class RegisterQBPropertySetCOMFactory final : public QBClassFactory {
 public:
  RegisterQBPropertySetCOMFactory() : QBClassFactory(CLSID_CQBPropertySet) {}
  HRESULT Create(REFIID iid, void** object) override {
    // One exact interface id is served; a request for a base interface such as IUnknown is refused
    // too, with *object left untouched.
    if (!IsEqualIID(iid, IID_IQBPropertySet)) return E_NOINTERFACE;
    IQBPropertySet* set = nullptr;
    HRESULT hr = CreatePropertySet(&set);
    *object = set;
    return hr;
  }
};

class RegisterQBPropertyLockCOMFactory final : public QBClassFactory {
 public:
  RegisterQBPropertyLockCOMFactory() : QBClassFactory(CLSID_CQBPropertyLock) {}
  HRESULT Create(REFIID iid, void** object) override {
    if (!IsEqualIID(iid, IID_IQBPropertyLock)) return E_NOINTERFACE;
    auto* lock = new (std::nothrow) CQBPropertyLock;
    *object = static_cast<IQBPropertyLock*>(lock);
    return lock ? S_OK : E_OUTOFMEMORY;
  }
};

// The order fixes the atoms: entry i receives 256 + i, so the last of the 73 entries gets 256 + 72
// = 328. Inserting or moving a name would shift the atoms of those behind it.
const char* const kGlobalNames[] = {
    "actualRate",     "alphaClip",        "audioPreference", "audioLevel",       "audioSetting",
    "audioClipping",  "audioMatrix",      "audioInputPin",   "audioInput",       "borderClip",
    "BCCS",           "camera",           "capabilities",    "CKS",              "CKS2",
    "Command",        "CommandList",      "ContentString",   "device",           "enableLiveStreaming",
    "FXTime",         "focus",            "FrameString",     "FrameList",        "Length",
    "light",          "mediaInfo",        "mediaServerSetting", "muteOutput",    "opacity",
    "orientation",    "page",             "pagePeel",        "particleSetting",  "playbackSetting",
    "position",       "projectPath",      "renderSurface",   "resolution",       "renderState",
    "recordSetting",  "resourceTime",     "reflection",      "setting",          "shadow",
    "shape",          "shatter",          "shatterConfig",   "scale",            "splinePoint",
    "StreamID",       "SyncMedia",        "texturePreference", "textureDimension", "Time",
    "TimeMarker",     "TimeMarkerName",   "translation",     "videoInput",       "videoInputPin",
    "volume",         "wipeConfig",       "wipeParticle",    "description",      "monitor",
    "shaderFilter",   "shaderInput",      "shaderOutput",    "shaderParam",      "ColorCurve",
    "AlphaCurve",     "LightCurve",       "KeyMap",
};
static_assert(sizeof(kGlobalNames) / sizeof(kGlobalNames[0]) == 73);

}  // namespace

void RegisterGlobalPropertyNames() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : kGlobalNames) AtomFromName(name);
  });
}

void RegisterPropertySetFactories() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Registered for the life of the process.
    new RegisterQBPropertySetCOMFactory;
    new RegisterQBPropertyLockCOMFactory;
  });
}

HRESULT PropertySetFromStruct(const void* structure, int32_t structTypeId, IQBPropertySet** out) {
  if (!out) return QBPS_E_INVALIDARG;
  *out = nullptr;
  QBType* type = QBType::Find(structTypeId);
  if (!type || type->GetFieldCount() <= 0 || !structure) return QBPS_E_NO_STRUCT_TYPE;
  IQBPropertySet* set = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set));
  // Just the unregistered class falls back to direct creation; another failure of the registry
  // goes to the caller.
  if (hr == REGDB_E_CLASSNOTREG) hr = CreatePropertySet(&set);
  if (FAILED(hr) || !set) return FAILED(hr) ? hr : QBPS_E_OUTOFMEMORY;
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(structure));
  // Fields are assigned from last to first: with three fields the order is 2, 1, 0. Each value is
  // read at the field's own offset, so the order does not affect which bytes are taken.
  for (int32_t i = type->GetFieldCount(); i-- > 0;) {
    const QBStructField* f = type->GetField(i);
    hr = set->AssignProp(f->typeId, 0, f->atom, bytes + f->offset, static_cast<uint32_t>(f->size));
    // Any nonzero result stops the conversion, positive ones included. The partly filled set is
    // released and *out stays null.
    if (hr) {
      set->Release();
      return hr;
    }
  }
  *out = set;
  return 0;
}
