/*
 * Splits a dotted name into group atoms and a last atom, then walks from a root property set down
 * through the child sets the groups name. Resolve creates missing levels, while Lookup gives up at
 * them; both can subscribe a listener on the way and return the deepest set with a reference the
 * caller must release. Subscriptions are tracked per level beside the groups, so they are dropped
 * before the path changes. ReadLong reads from a set stored separately through CacheDeepest, which
 * the walk does not call.
 */
#include <cstring>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/Property.h"

HRESULT CreateRegisteredPropertySet(IQBPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(out));
  // Only an unregistered class falls back to direct creation; other failures go to the caller.
  if (hr == REGDB_E_CLASSNOTREG) hr = CreatePropertySet(out);
  if (SUCCEEDED(hr) && !*out) hr = QBPS_E_OUTOFMEMORY;
  return hr;
}

QBDottedAtom::QBDottedAtom(QBAtom atom) {
  char name[QBATOM_NAME_BUFFER];
  if (NameFromAtom(atom, name)) Parse(name);
}

QBDottedAtom::~QBDottedAtom() {
  Reset();
  CacheDeepest(nullptr);
}

// For "a.b.c" count_ becomes 2, with a and b as groups and c as last_; a plain "a" gives no
// groups. Parts gather in a local array, so a failure leaves the path empty. Unsubscribe must run
// before count_ is cleared, because it loops over the old levels.
HRESULT QBDottedAtom::Parse(const char* text) {
  keep_ = false;
  Unsubscribe(nullptr);
  count_ = 0;
  last_ = 0;
  if (!text || !*text) return QBPS_E_INVALIDARG;
  QBAtom parts[kMaxGroups + 1];
  int32_t n = 0;
  const char* start = text;
  for (;;) {
    const char* dot = std::strchr(start, '.');
    size_t length = dot ? static_cast<size_t>(dot - start) : std::strlen(start);
    // Empty parts fail, so "a..b" and "a." are rejected. The check on n keeps parts[] within
    // kMaxGroups groups plus the last atom.
    if (length == 0 || length > static_cast<size_t>(QBATOM_MAX_NAME) || n == kMaxGroups + 1) return QBPS_E_INVALIDARG;
    char part[QBATOM_NAME_BUFFER];
    std::memcpy(part, start, length);
    part[length] = 0;
    QBAtom atom = AtomFromName(part);
    if (atom <= 0) return QBPS_E_INVALIDARG;
    parts[n++] = atom;
    if (!dot) break;
    start = dot + 1;
  }
  count_ = n - 1;
  for (int32_t i = 0; i < count_; ++i) groups_[i] = parts[i];
  last_ = parts[n - 1];
  return 0;
}

void QBDottedAtom::Assign(const QBDottedAtom& other) {
  if (this == &other) return;
  keep_ = false;
  Unsubscribe(nullptr);
  count_ = other.count_;
  for (int32_t i = 0; i < count_; ++i) groups_[i] = other.groups_[i];
  last_ = other.last_;
}

void QBDottedAtom::Reset() {
  keep_ = false;
  Unsubscribe(nullptr);
}

// With keep_ set and `from` subscribed at level 1 of 3, first becomes 2: levels 0 and 1 stay and
// level 2 is removed. Without keep_ or a match, first stays 0 and every level goes.
void QBDottedAtom::Unsubscribe(IQBPropertySet* from) {
  int32_t first = 0;  // the first level to unsubscribe
  if (keep_) {
    for (int32_t level = 0; level < count_; ++level) {
      if (subscribed_[level] && subscribed_[level] == from) {
        first = level + 1;
        break;
      }
    }
  }
  bool any = false;
  for (int32_t level = 0; level < count_; ++level) {
    if (!subscribed_[level]) continue;
    if (level < first) {
      any = true;
      continue;
    }
    IQBPropertySet* set = subscribed_[level];
    subscribed_[level] = nullptr;
    set->RemoveNotification(listener_, groups_[level], 4);
  }
  // Kept levels still need listener_ for their later removal.
  if (!any) listener_ = nullptr;
}

IQBPropertySet* QBDottedAtom::Resolve(IQBPropertySet* root, QBPropertyNotification* listener) {
  return Walk(root, listener, true);
}

IQBPropertySet* QBDottedAtom::Lookup(IQBPropertySet* root, QBPropertyNotification* listener) {
  return Walk(root, listener, false);
}

// Holds one reference at a time, trading the parent's for the child's at each level. With no
// groups it returns the root itself, with a reference added.
IQBPropertySet* QBDottedAtom::Walk(IQBPropertySet* root, QBPropertyNotification* listener, bool create) {
  Unsubscribe(root);
  if (!root) return nullptr;
  if (listener) listener_ = listener;
  IQBPropertySet* current = root;
  current->AddRef();
  for (int32_t level = 0; level < count_; ++level) {
    QBAtom group = groups_[level];
    bool subscribe = listener && !keep_;
    // Must follow the computation of subscribe: the kept level is then not subscribed twice, while
    // the next one is.
    if (listener && keep_ && subscribed_[level] == current) keep_ = false;  // deeper levels subscribe again
    // Lookup subscribes before it reads, so it hears a child set that
    // appears later.
    if (subscribe && !create) {
      if (current->AddNotification(listener, kGroupCookie, group, 4)) {
        current->Release();
        Unsubscribe(nullptr);
        return nullptr;
      }
      subscribed_[level] = current;
    }
    int32_t type = 0;
    IQBPropertySet* child = nullptr;
    uint32_t length = sizeof(child);
    HRESULT hr = current->GetProp(&type, 0, group, &child, &length);
    bool isChild = hr == 0 && type == QBATOM_PROPERTYSET && length == sizeof(child);
    if (hr == 0 && !isChild) {
      // A value that is not a child set is never replaced.
      current->Release();
      if (!create) Unsubscribe(nullptr);
      return nullptr;
    }
    // A child-set property holding null counts as missing, just like an absent one.
    if (!isChild || !child) {
      if (!create) {
        current->Release();
        keep_ = false;
        Unsubscribe(nullptr);
        return nullptr;
      }
      if (CreateRegisteredPropertySet(&child) != 0) {
        current->Release();
        return nullptr;
      }
      if (current->SetProp(QBATOM_PROPERTYSET, 0, group, &child, sizeof(child))) {
        child->Release();
        current->Release();
        return nullptr;
      }
    }
    // Subscribing after SetProp keeps this walk's own write from reaching the listener through the
    // new subscription.
    if (subscribe && create) {
      if (current->AddNotification(listener, kGroupCookie, group, 4)) {
        child->Release();
        current->Release();
        return nullptr;
      }
      subscribed_[level] = current;
    }
    current->Release();
    current = child;
  }
  return current;
}

void QBDottedAtom::CacheDeepest(IQBPropertySet* set) {
  // Adding the reference first means that passing the set already cached cannot free it in
  // between.
  if (set) set->AddRef();
  if (deepest_) deepest_->Release();
  deepest_ = set;
}

int32_t QBDottedAtom::ReadLong() const {
  if (!deepest_) return 0;
  int32_t type = 0;
  int32_t value = 0;
  uint32_t length = 4;
  // A failed read or a length other than 4 gives 0, which callers cannot tell from a stored 0.
  if (deepest_->GetProp(&type, 0, last_, &value, &length) || length != 4) return 0;
  return value;
}

QBAtom QBDottedAtom::JoinedAtom() const {
  std::string joined;
  char name[QBATOM_NAME_BUFFER];
  for (int32_t i = 0; i < count_; ++i) {
    if (NameFromAtom(groups_[i], name)) joined.append(name).push_back('.');
  }
  if (NameFromAtom(last_, name)) joined.append(name);
  // Parts that each fit the limit can exceed it once joined, hence the separate check.
  return joined.size() > static_cast<size_t>(QBATOM_MAX_NAME) ? QBATOM_E_TOOLONG : AtomFromName(joined.c_str());
}
