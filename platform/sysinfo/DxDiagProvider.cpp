/*
 * Answers the DxDiag COM interfaces from a tree of named nodes held in memory. A caller gets a
 * provider, through the class registered at load time or from CreateDxDiagProvider, calls
 * Initialize, then takes the root container and walks down by name or index. Containers are views:
 * each shares ownership of the tree and points at one node in it, so the tree must stay unchanged
 * once handed out. The source that SetDxDiagSource stores is read when the registered class makes
 * a provider, so a later change leaves existing providers as they were.
 */
#include "platform/sysinfo/DxDiag.h"

#include <atomic>
#include <mutex>

#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WideChar.h"

namespace plv::sysinfo {

DxDiagValue DxDiagValue::Text(std::u16string text) {
  DxDiagValue v;
  v.type = VT_BSTR;
  v.text = std::move(text);
  return v;
}

DxDiagValue DxDiagValue::Bool(bool value) {
  DxDiagValue v;
  v.type = VT_BOOL;
  v.number = value ? 1 : 0;
  return v;
}

DxDiagValue DxDiagValue::UInt32(uint32_t value) {
  DxDiagValue v;
  v.type = VT_UI4;
  v.number = value;
  return v;
}

DxDiagValue DxDiagValue::Int32(int32_t value) {
  DxDiagValue v;
  v.type = VT_I4;
  v.number = value;
  return v;
}

// Replaces the value in place when the name is already there, so names stay unique and the index
// order seen by EnumPropNames is that of first insertion. Names must match exactly, case included.
void DxDiagNode::Set(const std::u16string& name, DxDiagValue value) {
  for (auto& [n, v] : props) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  props.emplace_back(name, std::move(value));
}

// Finds or creates. Do not keep the reference across a further Child call on the same node: growth
// of `children` may move its elements.
DxDiagNode& DxDiagNode::Child(const std::u16string& name) {
  for (DxDiagNode& c : children)
    if (c.name == name) return c;
  children.push_back(DxDiagNode{});
  children.back().name = name;
  return children.back();
}

// Walks a dotted path from this node and creates what is missing. Empty parts are skipped, so
// "a..b" means the same as "a.b" and an empty string gives this node itself.
DxDiagNode& DxDiagNode::Path(const std::u16string& dotted) {
  DxDiagNode* node = this;
  size_t start = 0;
  // For "a.b" the first pass finds the dot at 1, takes "a" and moves start to 2; the second finds
  // no dot, takes "b" and stops.
  while (start <= dotted.size()) {
    const size_t dot = dotted.find(u'.', start);
    const std::u16string part = dotted.substr(start, dot == std::u16string::npos ? std::u16string::npos : dot - start);
    if (!part.empty()) node = &node->Child(part);
    if (dot == std::u16string::npos) break;
    start = dot + 1;
  }
  return *node;
}

// The lookup that never adds a node, unlike Child, so it works on the shared const tree; null when
// the name is absent.
const DxDiagNode* DxDiagNode::Find(const std::u16string& name) const {
  for (const DxDiagNode& c : children)
    if (c.name == name) return &c;
  return nullptr;
}

const DxDiagValue* DxDiagNode::Prop(const std::u16string& name) const {
  for (const auto& [n, v] : props)
    if (n == name) return &v;
  return nullptr;
}

namespace {

HRESULT CopyName(const std::u16string& name, WCHAR* out, DWORD capacity) {
  if (!out) return E_POINTER;
  // The capacity counts WCHAR units with the closing zero, so a name of 4 units needs 5. When it
  // does not fit, nothing is written.
  if (name.size() + 1 > capacity) return DXDIAG_E_INSUFFICIENT_BUFFER;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  return S_OK;
}

// A container keeps the whole tree alive through `tree`.
class Container final : public IDxDiagContainer {
 public:
  // `node` must lie inside `tree`, since only the tree's ownership keeps the pointer valid.
  Container(std::shared_ptr<const DxDiagNode> tree, const DxDiagNode* node) : tree_(std::move(tree)), node_(node) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDxDiagContainer) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDxDiagContainer*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone after the delete. The atomic
    // decrement lets just one caller see zero.
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

  HRESULT GetNumberOfChildContainers(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(node_->children.size());
    return S_OK;
  }
  HRESULT EnumChildContainerNames(DWORD index, WCHAR* name, DWORD capacity) override {
    if (index >= node_->children.size()) return E_INVALIDARG;
    return CopyName(node_->children[index].name, name, capacity);
  }
  // Accepts a dotted path as well as a single name, and returns a container with one reference
  // that the caller must release.
  HRESULT GetChildContainer(const WCHAR* name, IDxDiagContainer** child) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    const std::u16string path(name);
    const DxDiagNode* node = node_;
    size_t start = 0;
    while (node) {
      const size_t dot = path.find(u'.', start);
      const std::u16string part = path.substr(start, dot == std::u16string::npos ? std::u16string::npos : dot - start);
      // Stricter than DxDiagNode::Path: an empty part, as in "a..b" or "a.", makes the node null
      // and the call fails with E_INVALIDARG.
      node = part.empty() ? nullptr : node->Find(part);
      if (dot == std::u16string::npos) break;
      start = dot + 1;
    }
    if (!node) return E_INVALIDARG;
    *child = new Container(tree_, node);
    return S_OK;
  }
  HRESULT GetNumberOfProps(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(node_->props.size());
    return S_OK;
  }
  HRESULT EnumPropNames(DWORD index, WCHAR* name, DWORD capacity) override {
    if (index >= node_->props.size()) return E_INVALIDARG;
    return CopyName(node_->props[index].first, name, capacity);
  }
  HRESULT GetProp(const WCHAR* name, VARIANT* value) override {
    if (!name || !value) return E_INVALIDARG;
    const DxDiagValue* v = node_->Prop(name);
    if (!v) return E_INVALIDARG;
    // Reached only once the property is known to exist, so an unknown name leaves the caller's
    // variant untouched.
    VariantInit(value);
    value->vt = v->type;
    switch (v->type) {
      case VT_BSTR:
        // The length is passed explicitly, so zero units inside the text are kept. The caller owns
        // the new string.
        value->bstrVal = SysAllocStringLen(v->text.data(), static_cast<UINT>(v->text.size()));
        // A null string counts as a failure only when there was text to copy.
        if (!value->bstrVal && !v->text.empty()) return E_OUTOFMEMORY;
        break;
      // VARIANT_TRUE is -1, so the stored 1 cannot be copied across as it is.
      case VT_BOOL: value->boolVal = v->number ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT_I4: value->lVal = static_cast<int32_t>(v->number); break;
      case VT_UI4: value->ulVal = static_cast<uint32_t>(v->number); break;
      case VT_I8: value->llVal = v->number; break;
      case VT_UI8: value->ullVal = static_cast<uint64_t>(v->number); break;
      // A type not listed above still succeeds, but gives an empty variant.
      default: value->vt = VT_EMPTY; break;
    }
    return S_OK;
  }

 private:
  // Private, so that a container can end only through Release and must live on the heap.
  ~Container() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<const DxDiagNode> tree_;
  const DxDiagNode* node_;
};

class Provider final : public IDxDiagProvider {
 public:
  Provider(std::shared_ptr<const DxDiagNode> tree, bool fail) : tree_(std::move(tree)), fail_(fail) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDxDiagProvider) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDxDiagProvider*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

  // The parameters are checked first, then a repeated call, then the forced failure. A failed call
  // leaves initialised_ false, so the caller may try again.
  HRESULT Initialize(DXDIAG_INIT_PARAMS* params) override {
    if (!params || params->dwSize != 16 || params->dwDxDiagHeaderVersion != DXDIAG_DX9_SDK_VERSION)
      return E_INVALIDARG;
    if (initialised_) return CO_E_ALREADYINITIALIZED;
    if (fail_) return E_FAIL;
    // The machine's facts are gathered here and not at creation, and only when no tree was
    // supplied. After this tree_ is non-null, which GetRootContainer relies on.
    if (!tree_) tree_ = std::make_shared<const DxDiagNode>(MachineDxDiagFacts());
    initialised_ = true;
    return S_OK;
  }
  HRESULT GetRootContainer(IDxDiagContainer** root) override {
    if (!root) return E_POINTER;
    *root = nullptr;
    if (!initialised_) return CO_E_NOTINITIALIZED;
    *root = new Container(tree_, tree_.get());
    return S_OK;
  }

 private:
  ~Provider() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<const DxDiagNode> tree_;
  bool fail_;
  bool initialised_ = false;
};

// Guards the two variables below as a pair, so a provider cannot get the tree of one
// SetDxDiagSource call with the fail flag of another.
std::mutex g_sourceLock;
std::shared_ptr<const DxDiagNode> g_sourceTree;
bool g_sourceFails = false;

HRESULT CreateSystemProvider(REFIID iid, void** object) {
  std::shared_ptr<const DxDiagNode> tree;
  bool fail;
  {
    std::lock_guard<std::mutex> hold(g_sourceLock);
    tree = g_sourceTree;
    fail = g_sourceFails;
  }
  auto* provider = new Provider(std::move(tree), fail);
  const HRESULT hr = provider->QueryInterface(iid, object);
  // A new provider starts with one reference and QueryInterface adds the caller's. Dropping the
  // first leaves the caller as sole owner or, if the interface was refused, deletes the provider.
  provider->Release();
  return hr;
}

DWORD ProcessorKeyMHz() {
  const double mhz = ProcessorMHz();
  // Rounds to the nearest whole MHz, so 2399.6 becomes 2400; 0 means the rate is unknown.
  return mhz > 0 ? static_cast<DWORD>(mhz + 0.5) : 0;
}

// The system's own classes and keys that this layer answers, present from
// the moment the library is loaded, as they are on the original system.
struct Registration {
  Registration() {
    CoRegisterSystemClass(CLSID_DxDiagProvider, &CreateSystemProvider);
    plv::win32::SetProcessorMHzSource(&ProcessorKeyMHz);
  }
} g_registration;

}  // namespace

// A null tree brings back the machine's own facts. With `fail` set, Initialize on providers made
// afterwards returns E_FAIL, whatever the tree.
void SetDxDiagSource(std::shared_ptr<const DxDiagNode> tree, bool fail) {
  std::lock_guard<std::mutex> hold(g_sourceLock);
  g_sourceTree = std::move(tree);
  g_sourceFails = fail;
}

// Bypasses the stored source and its fail flag. The caller owns the single reference, and must
// still call Initialize before asking for the root.
HRESULT CreateDxDiagProvider(std::shared_ptr<const DxDiagNode> tree, IDxDiagProvider** out) {
  if (!out) return E_POINTER;
  *out = new Provider(std::move(tree), false);
  return S_OK;
}

}  // namespace plv::sysinfo
