// Typed property members: Property<T> mirrors one entry (atom or dotted
// path, index) of a property set. A bound member takes the set's value,
// follows other writers' changes and writes every assignment back.
// Fixed-size values live inside the entry while bound ("pinned"); where the
// set refuses the pin the member keeps a copy and listens for changes.
//
// Members are not locked; each call relies on the set's own lock. A member
// must not be shared between threads without the owner's own lock.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/com/Guid.h"
#include "studio/properties/PropertySet.h"

// The value-type id a member of T writes by default.
template <typename T>
struct PropertyTypeOf;
template <> struct PropertyTypeOf<int32_t> { static constexpr int32_t value = QBATOM_INT32; };
template <> struct PropertyTypeOf<uint32_t> { static constexpr int32_t value = QBATOM_UINT32; };
template <> struct PropertyTypeOf<uint16_t> { static constexpr int32_t value = QBATOM_UINT16; };
template <> struct PropertyTypeOf<int64_t> { static constexpr int32_t value = QBATOM_INT64; };
template <> struct PropertyTypeOf<uint64_t> { static constexpr int32_t value = QBATOM_UINT64; };
template <> struct PropertyTypeOf<float> { static constexpr int32_t value = QBATOM_FLOAT32; };
template <> struct PropertyTypeOf<double> { static constexpr int32_t value = QBATOM_FLOAT64; };
template <> struct PropertyTypeOf<GUID> { static constexpr int32_t value = QBATOM_GUID; };
template <> struct PropertyTypeOf<bool> { static constexpr int32_t value = QBATOM_BOOLEAN; };
template <> struct PropertyTypeOf<std::u16string> { static constexpr int32_t value = QBATOM_WCSTRING; };
template <> struct PropertyTypeOf<IQBPropertySet*> { static constexpr int32_t value = QBATOM_PROPERTYSET; };

// The result of member operations that need a set and have none.
constexpr HRESULT QBPROPERTY_E_NO_SET = QBPS_E_INVALIDARG;

// A path of dotted names ("System.RAMMB"): up to ten group atoms, each the
// name of a child set, and the last atom, the property inside the deepest
// set. A walk with a listener subscribes it (cookie 1, flags 4) on each
// group level, so a member follows a replaced child set.
class QBDottedAtom {
 public:
  static constexpr int32_t kMaxGroups = 10;
  // The cookie group-level subscriptions carry.
  static constexpr uint32_t kGroupCookie = 1;

  QBDottedAtom() = default;
  // The path of the atom's name.
  explicit QBDottedAtom(QBAtom atom);
  explicit QBDottedAtom(const char* text) { Parse(text); }
  // Copies the steps, not the subscriptions or the cached set.
  QBDottedAtom(const QBDottedAtom& other) { Assign(other); }
  QBDottedAtom& operator=(const QBDottedAtom& other) {
    Assign(other);
    return *this;
  }
  ~QBDottedAtom();

  // Splits the text at each '.' and interns the parts. A text with more than
  // ten groups, an empty part, a part over 128 characters or an invalid
  // name gives QBPS_E_INVALIDARG and an empty path.
  HRESULT Parse(const char* text);
  void Assign(const QBDottedAtom& other);
  // Clears the keep flag and unsubscribes every level.
  void Reset();
  // Unsubscribes the levels below the one subscribed on `from` when the
  // keep flag is set, else every level.
  void Unsubscribe(IQBPropertySet* from);
  // The deepest set of the path from `root`, with a reference, creating
  // missing child sets; null when a subscription fails, a level holds a
  // value that is not a child set, or root is null.
  IQBPropertySet* Resolve(IQBPropertySet* root, QBPropertyNotification* listener);
  // The same without creating anything: null when a level is missing.
  IQBPropertySet* Lookup(IQBPropertySet* root, QBPropertyNotification* listener);

  // The cached deepest set (counted) and the 32-bit value of the last atom
  // there (0 when there is none or on error).
  void CacheDeepest(IQBPropertySet* set);
  IQBPropertySet* CachedDeepest() const { return deepest_; }
  int32_t ReadLong() const;

  QBAtom LastAtom() const { return last_; }
  int32_t GroupCount() const { return count_; }
  QBAtom Group(int32_t level) const { return level >= 0 && level < count_ ? groups_[level] : 0; }
  // The whole path as one interned name ("SYSTEM.RAMMB").
  QBAtom JoinedAtom() const;
  bool Keep() const { return keep_; }
  void SetKeep(bool keep) { keep_ = keep; }
  // The set subscribed at `level`, or null.
  IQBPropertySet* SubscribedSet(int32_t level) const {
    return level >= 0 && level < count_ ? subscribed_[level] : nullptr;
  }

 private:
  IQBPropertySet* Walk(IQBPropertySet* root, QBPropertyNotification* listener, bool create);

  QBAtom groups_[kMaxGroups] = {};
  QBAtom last_ = 0;
  QBPropertyNotification* listener_ = nullptr;
  IQBPropertySet* subscribed_[kMaxGroups] = {};
  int32_t count_ = 0;
  bool keep_ = false;
  IQBPropertySet* deepest_ = nullptr;
};

namespace propertydetail {

inline bool Missing(HRESULT hr) { return hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_NO_VALUE; }

// Releases a child set that a read handed out into `bytes`.
inline bool DropChild(int32_t type, const void* bytes, uint32_t length) {
  if (type != QBATOM_PROPERTYSET || length != sizeof(void*)) return false;
  IQBPropertySet* child;
  std::memcpy(&child, bytes, sizeof(child));
  if (child) child->Release();
  return true;
}

}  // namespace propertydetail

// Moves a value between a member and a set. The general form serves every
// fixed-size T: the value lives in the entry while pinned.
template <typename T, int32_t TypeId>
class PropertyTraits {
  static_assert(std::is_trivially_copyable_v<T>, "a pinnable member needs a fixed-size value");

 public:
  static constexpr bool kPinnable = true;

  PropertyTraits() = default;
  PropertyTraits(const PropertyTraits& other) : own_(*other.value_) {}
  PropertyTraits& operator=(const PropertyTraits&) = delete;

  const T& Value() const { return *value_; }
  bool IsPinned() const { return value_ != &own_; }

 protected:
  void SetValue(const T& value) { std::memcpy(value_, &value, sizeof(T)); }
  void ClearValue() { own_ = T(); }

  HRESULT Get(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    alignas(T) alignas(void*) uint8_t bytes[sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T)];
    int32_t type = 0;
    uint32_t length = sizeof(T);
    HRESULT hr = set->GetProp(&type, index, atom, bytes, &length);
    if (hr) return hr;
    if (propertydetail::DropChild(type, bytes, length)) return QBPS_E_NOT_CHILD_SET;
    std::memcpy(value_, bytes, length);
    return 0;
  }
  HRESULT Put(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    if (IsPinned()) return set->Notify(QBNOTIFY_CHANGED, atom);
    return set->SetProp(TypeId, index, atom, value_, sizeof(T));
  }
  HRESULT Pin(IQBPropertySet* set, uint32_t index, QBAtom atom, bool load) {
    if (!set) return QBPROPERTY_E_NO_SET;
    int32_t type = 0;
    void* data = nullptr;
    uint32_t length = 0;
    HRESULT hr = set->AccessPropData(QBPS_ACCESS_WRITE, &type, index, atom, &data, &length);
    bool existed = true;
    if (propertydetail::Missing(hr) && !load) {
      if ((hr = set->SetProp(TypeId, index, atom, &own_, sizeof(T)))) return hr;
      existed = false;
      hr = set->AccessPropData(QBPS_ACCESS_WRITE, &type, index, atom, &data, &length);
    }
    if (hr) return hr;
    // Only an entry that holds exactly a T, suitably aligned, is used in
    // place; any other keeps the value local.
    if (length != sizeof(T) || reinterpret_cast<uintptr_t>(data) % alignof(T) != 0) {
      set->ReleasePropData(index, atom);
      return QBPS_E_TYPE_MISMATCH;
    }
    value_ = static_cast<T*>(data);
    if (existed && !load) {
      std::memcpy(value_, &own_, sizeof(T));
      set->Notify(QBNOTIFY_CHANGED, atom);
    }
    return 0;
  }
  void Unpin(IQBPropertySet* set, uint32_t index, QBAtom atom, bool keep) {
    if (!IsPinned()) return;
    if (keep) std::memcpy(&own_, value_, sizeof(T));
    value_ = &own_;
    if (set) set->ReleasePropData(index, atom);
  }

 private:
  T own_{};
  T* value_ = &own_;
};

// Held values: the member always keeps its own copy.
template <typename T>
class HeldPropertyTraits {
 public:
  static constexpr bool kPinnable = false;
  const T& Value() const { return value_; }
  bool IsPinned() const { return false; }

 protected:
  HeldPropertyTraits() = default;
  HeldPropertyTraits(const HeldPropertyTraits& other) : value_(other.value_) {}
  HeldPropertyTraits& operator=(const HeldPropertyTraits&) = delete;
  void SetValue(const T& value) { value_ = value; }
  void ClearValue() { value_ = T(); }
  HRESULT Pin(IQBPropertySet*, uint32_t, QBAtom, bool) { return QBPS_E_TYPE_MISMATCH; }
  void Unpin(IQBPropertySet*, uint32_t, QBAtom, bool) {}

  T value_{};
};

// bool: the atom TRUE (7) or FALSE (8) as a BOOLEAN; true exactly when the
// stored atom is TRUE.
template <int32_t TypeId>
class PropertyTraits<bool, TypeId> : public HeldPropertyTraits<bool> {
 protected:
  HRESULT Get(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    int32_t type = 0;
    int32_t stored = 0;
    uint32_t length = 4;
    HRESULT hr = set->GetProp(&type, index, atom, &stored, &length);
    if (hr) return hr;
    value_ = length == 4 && stored == QBATOM_TRUE;
    return 0;
  }
  HRESULT Put(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    int32_t stored = value_ ? QBATOM_TRUE : QBATOM_FALSE;
    return set->SetProp(QBATOM_BOOLEAN, index, atom, &stored, 4);
  }
};

// Wide text: the characters without a terminator, 2 bytes each.
template <int32_t TypeId>
class PropertyTraits<std::u16string, TypeId> : public HeldPropertyTraits<std::u16string> {
 protected:
  HRESULT Get(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    int32_t type = 0;
    uint32_t length = 0;
    HRESULT hr = set->GetProp(&type, index, atom, nullptr, &length);
    if (hr) return hr;
    if (type == QBATOM_PROPERTYSET && length == sizeof(void*)) return QBPS_E_NOT_CHILD_SET;
    std::u16string text(length / 2, u'\0');
    if (!text.empty()) {
      length = static_cast<uint32_t>(text.size() * 2);
      if ((hr = set->GetProp(&type, index, atom, text.data(), &length))) return hr;
      if (propertydetail::DropChild(type, text.data(), length)) return QBPS_E_NOT_CHILD_SET;
      text.resize(length / 2);
    }
    value_.swap(text);
    return 0;
  }
  HRESULT Put(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    return set->SetProp(TypeId, index, atom, value_.empty() ? nullptr : value_.data(),
                        static_cast<uint32_t>(value_.size() * 2));
  }
};

// A child set, held with one reference.
template <int32_t TypeId>
class PropertyTraits<IQBPropertySet*, TypeId> {
 public:
  static constexpr bool kPinnable = false;
  IQBPropertySet* const& Value() const { return held_; }
  bool IsPinned() const { return false; }

 protected:
  PropertyTraits() = default;
  PropertyTraits(const PropertyTraits& other) : held_(other.held_) {
    if (held_) held_->AddRef();
  }
  PropertyTraits& operator=(const PropertyTraits&) = delete;
  ~PropertyTraits() {
    if (held_) held_->Release();
  }
  void SetValue(IQBPropertySet* const& set) { SetLocal(set); }
  void ClearValue() { SetLocal(nullptr); }
  // Takes a reference on `set` and drops the one on the old set.
  void SetLocal(IQBPropertySet* set) {
    if (set) set->AddRef();
    if (held_) held_->Release();
    held_ = set;
  }
  HRESULT Get(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    int32_t type = 0;
    IQBPropertySet* child = nullptr;
    uint32_t length = sizeof(child);
    HRESULT hr = set->GetProp(&type, index, atom, &child, &length);
    if (hr) return hr;
    if (type != QBATOM_PROPERTYSET || length != sizeof(child)) return QBPS_E_NOT_CHILD_SET;
    IQBPropertySet* old = held_;
    held_ = child;  // the read's reference
    if (old) old->Release();
    return 0;
  }
  HRESULT Put(IQBPropertySet* set, uint32_t index, QBAtom atom) {
    if (!set) return QBPROPERTY_E_NO_SET;
    return set->SetProp(QBATOM_PROPERTYSET, index, atom, &held_, sizeof(held_));
  }
  HRESULT Pin(IQBPropertySet*, uint32_t, QBAtom, bool) { return QBPS_E_TYPE_MISMATCH; }
  void Unpin(IQBPropertySet*, uint32_t, QBAtom, bool) {}

  IQBPropertySet* held_ = nullptr;
};

template <typename T, typename Key = QBAtom, int32_t TypeId = PropertyTypeOf<T>::value,
          typename Traits = PropertyTraits<T, TypeId>>
class PropertyBase : public Traits, public QBPropertyNotification {
  static constexpr bool kDotted = std::is_same_v<Key, QBDottedAtom>;
  static_assert(kDotted || std::is_same_v<Key, QBAtom>, "keys are atoms or dotted paths");

 public:
  using value_type = T;

  // Unbound.
  explicit PropertyBase(const Key& key) : key_(key) {}
  // Starts from `value` and binds with load (the set's value wins; the
  // value is written only where the set has none).
  PropertyBase(const Key& key, const T& value, IQBPropertySet* set, uint32_t index = 0, bool create = true)
      : key_(key), index_(index) {
    this->SetValue(value);
    Bind(set, true, create);
  }
  // Starts from an empty value (zero, empty text, no child set).
  PropertyBase(const Key& key, IQBPropertySet* set, uint32_t index = 0, bool create = true)
      : key_(key), index_(index) {
    Bind(set, true, create);
  }
  // Copies key, index and value and binds to the other member's set,
  // writing the copied value.
  PropertyBase(const PropertyBase& other) : Traits(other), key_(other.key_), index_(other.index_) {
    Bind(other.Root(), false, true);
  }
  ~PropertyBase() override { Unbind(false); }

  PropertyBase& operator=(const T& value) {
    Assign(value);
    return *this;
  }
  PropertyBase& operator=(const PropertyBase& other) {
    if (this != &other) Assign(T(other.Value()));
    return *this;
  }

  operator const T&() const { return this->Value(); }  // NOLINT
  const Key& GetKey() const { return key_; }
  uint32_t GetIndex() const { return index_; }
  // The set the entry lives in (for dotted keys the deepest set).
  IQBPropertySet* GetSet() const { return set_; }
  bool IsBound() const { return set_ != nullptr; }

  // Binds to `set` (for dotted keys the root of the path; `create` makes
  // missing child sets). With load the set's value wins, else the member's
  // value is written into the set.
  HRESULT Bind(IQBPropertySet* set, bool load, bool create = true) {
    Unbind(!load);
    if (!set) return 0;
    if constexpr (kDotted) {
      root_ = set;
      root_->AddRef();
      IQBPropertySet* deepest = create ? key_.Resolve(set, this) : key_.Lookup(set, this);
      if (!deepest) return create ? QBPS_E_NOT_CHILD_SET : QBPS_E_NO_PROPERTY;
      set_ = deepest;  // Resolve's reference
    } else {
      set->AddRef();
      set_ = set;
    }
    return Attach(load);
  }

  // Lets go of the set; with keep a pinned value is copied into the member
  // first.
  void Unbind(bool keep) {
    if (set_) {
      this->Unpin(set_, index_, Atom(), keep);
      set_->RemoveNotification(this, Atom(), kListenFlags);
      set_->Release();
      set_ = nullptr;
    }
    if constexpr (kDotted) {
      key_.Unsubscribe(reporting_);
      if (root_ && !reporting_) {
        root_->Release();
        root_ = nullptr;
      }
    }
  }

  // Reads the entry (nothing to do while pinned).
  HRESULT Load() { return Load(set_); }
  HRESULT Load(IQBPropertySet* set) {
    if (set && set == set_ && this->IsPinned()) return 0;
    return this->Get(set, index_, Atom());
  }
  // Writes the value to the bound set, or a copy of it to another set.
  HRESULT Store() { return this->Put(set_, index_, Atom()); }
  HRESULT Store(IQBPropertySet* set) {
    if (set == set_) return Store();
    if (!set) return QBPROPERTY_E_NO_SET;
    PropertyBase copy(key_);
    copy.SetValue(this->Value());
    copy.index_ = index_;
    return copy.Put(set, index_, Atom());
  }

  // Changes the value (in the entry while pinned) and writes it to the set;
  // the member's own change callback does not reload meanwhile.
  HRESULT Assign(const T& value) {
    this->SetValue(value);
    if (!set_) return 0;
    IQBPropertySet* set = set_;
    set_ = nullptr;
    HRESULT hr = this->Put(set, index_, Atom());
    set_ = set;
    return hr;
  }
  HRESULT AssignFrom(const PropertyBase& other) { return Assign(T(other.Value())); }

  HRESULT SetIndex(uint32_t index, bool load) {
    if (index == index_) return 0;
    if (!set_) {
      index_ = index;
      return 0;
    }
    IQBPropertySet* root = Root();
    root->AddRef();
    Unbind(!load);
    index_ = index;
    HRESULT hr = Bind(root, load, true);
    root->Release();
    return hr;
  }

  // Unbinds (keeping the value) and removes the entry from the set.
  HRESULT RemoveFromSet() {
    IQBPropertySet* set = set_;
    if (!set) return QBPROPERTY_E_NO_SET;
    set->AddRef();
    QBAtom atom = Atom();
    Unbind(true);
    HRESULT hr = set->RemoveProp(atom, index_, index_, false);
    set->Release();
    return hr;
  }

  // Child-set members: a new empty child set, stored in the bound set;
  // without force nothing happens while a child set is held.
  HRESULT CreateNew(bool force)
    requires std::is_same_v<T, IQBPropertySet*>
  {
    if (this->held_ && !force) return 0;
    IQBPropertySet* child = nullptr;
    HRESULT hr = CreatePropertySetFromRegistry(&child);
    if (hr) return hr;
    this->SetLocal(child);
    child->Release();
    return Store();
  }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    if constexpr (kDotted) {
      key_.SetKeep(cookie == QBDottedAtom::kGroupCookie);
      if (cookie == QBDottedAtom::kGroupCookie && set) {
        // A group level changed: follow the path again from there.
        reporting_ = set;
        Unbind(true);
        reporting_ = nullptr;
        IQBPropertySet* deepest = key_.Resolve(set, this);
        if (deepest) {
          set_ = deepest;
          Attach(true);
          return 0;
        }
      }
    }
    if (set_) Load();
    return 0;
  }

 protected:
  static constexpr uint32_t kListenFlags = 4;

  QBAtom Atom() const {
    if constexpr (kDotted) {
      return key_.LastAtom();
    } else {
      return key_;
    }
  }
  IQBPropertySet* Root() const {
    if constexpr (kDotted) {
      return root_;
    } else {
      return set_;
    }
  }

 private:
  static HRESULT CreatePropertySetFromRegistry(IQBPropertySet** out);

  // Pins or listens on set_ (steps 3 to 6 of binding).
  HRESULT Attach(bool load) {
    QBAtom atom = Atom();
    if constexpr (Traits::kPinnable) {
      if (this->Pin(set_, index_, atom, load) == 0) return 0;
    }
    if (HRESULT hr = set_->AddNotification(this, 0, atom, kListenFlags)) return hr;
    if (load && this->Get(set_, index_, atom) == 0) return 0;
    HRESULT hr = this->Put(set_, index_, atom);
    if constexpr (Traits::kPinnable) {
      if (hr == 0 && this->Pin(set_, index_, atom, load) == 0) set_->RemoveNotification(this, atom, kListenFlags);
    }
    return hr;
  }

  Key key_;
  uint32_t index_ = 0;
  IQBPropertySet* set_ = nullptr;
  IQBPropertySet* root_ = nullptr;       // dotted keys: the root the path starts at
  IQBPropertySet* reporting_ = nullptr;  // dotted keys: the set whose group level changed
};

// A new empty set through the class registry (the program's own class when
// the registry has none).
HRESULT CreateRegisteredPropertySet(IQBPropertySet** out);

template <typename T, typename Key, int32_t TypeId, typename Traits>
HRESULT PropertyBase<T, Key, TypeId, Traits>::CreatePropertySetFromRegistry(IQBPropertySet** out) {
  return CreateRegisteredPropertySet(out);
}

template <typename T, typename Key = QBAtom, int32_t TypeId = PropertyTypeOf<T>::value,
          typename Traits = PropertyTraits<T, TypeId>>
class Property : public PropertyBase<T, Key, TypeId, Traits> {
  using Base = PropertyBase<T, Key, TypeId, Traits>;

 public:
  explicit Property(const Key& key) : Base(key) {}
  Property(const Key& key, const T& value, IQBPropertySet* set, uint32_t index = 0)
      : Base(key, value, set, index, true) {}
  Property(const Key& key, IQBPropertySet* set, uint32_t index = 0) : Base(key, set, index, true) {}
  Property(const Property& other) : Base(other) {}
  Property& operator=(const T& value) {
    Base::Assign(value);
    return *this;
  }
  Property& operator=(const Property& other) {
    if (this != &other) Base::AssignFrom(other);
    return *this;
  }
};

// What both kinds of vector hold: one property's atom and a counted set.
class PropertyVectorBase {
 public:
  // The number of entry slots (0 without a set or property).
  uint32_t Count() const {
    uint32_t count = 0;
    uint32_t length = 4;
    if (!set_ || set_->GetProp(nullptr, 0, atom_, &count, &length)) return 0;
    return count;
  }
  void Reset() { SetSet(nullptr); }
  void SetSet(IQBPropertySet* set) {
    if (set) set->AddRef();
    if (set_) set_->Release();
    set_ = set;
  }
  IQBPropertySet* GetSet() const { return set_; }
  QBAtom GetAtom() const { return atom_; }

 protected:
  PropertyVectorBase(QBAtom atom, IQBPropertySet* set) : atom_(atom) { SetSet(set); }
  PropertyVectorBase(const PropertyVectorBase& other) : atom_(other.atom_) { SetSet(other.set_); }
  PropertyVectorBase& operator=(const PropertyVectorBase& other) {
    atom_ = other.atom_;
    SetSet(other.set_);
    return *this;
  }
  ~PropertyVectorBase() { SetSet(nullptr); }

  QBAtom atom_;
  IQBPropertySet* set_ = nullptr;
};

// A handle on every index of one property: operator[] yields a member bound
// to that entry.
template <typename T, typename Key = QBAtom, int32_t TypeId = PropertyTypeOf<T>::value,
          typename Traits = PropertyTraits<T, TypeId>>
class PropertyVector : public PropertyVectorBase {
 public:
  using reference = PropertyBase<T, QBAtom, TypeId, Traits>;

  PropertyVector(QBAtom atom, IQBPropertySet* set) : PropertyVectorBase(atom, set) {}

  // The member of entry i, bound with load.
  reference operator[](uint32_t i) const { return reference(atom_, set_, i, true); }
};

// Child sets under a dotted path: the entries of the joined name ("DX.SOUNDDEVICES",
// one property of the set, not a walk through nested sets) from a start index.
template <int32_t TypeId, typename Traits>
class PropertyVector<IQBPropertySet*, QBDottedAtom, TypeId, Traits> : public PropertyVectorBase {
 public:
  using reference = PropertyBase<IQBPropertySet*, QBAtom, TypeId, Traits>;

  PropertyVector(const QBDottedAtom& path, IQBPropertySet* set, uint32_t start = 0)
      : PropertyVectorBase(path.JoinedAtom(), set), path_(path), start_(start) {}

  PropertyVector operator+(uint32_t n) const {
    PropertyVector v(*this);
    v.start_ += n;
    return v;
  }
  reference operator*() const { return reference(atom_, set_, start_, true); }
  reference operator[](uint32_t i) const { return reference(atom_, set_, start_ + i, true); }
  uint32_t Start() const { return start_; }

 private:
  QBDottedAtom path_;
  uint32_t start_;
};

// Loads the value at (atom, index 0) into an unbound member and hands it to
// the callback; returns the callback's result (or the read's failure).
template <typename T, typename Context>
HRESULT VisitPropertyValue(IQBPropertySet* set, QBAtom atom, Context* context,
                           HRESULT (*callback)(Context*, const T&)) {
  PropertyBase<T> member(atom);
  if (HRESULT hr = member.Load(set)) return hr;
  return callback(context, member.Value());
}
