// CGList<T>: the engine's one container, a doubly linked list of item
// pointers with a built-in cursor, a five-deep cursor stack, per-item serials
// and weights. Init makes it empty and owning; Destroy (or Delete) clears it.
// Traversal is bounded by the count, never by a null link.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGString.h"

// How a list treats its item type: where the serial goes, how an owned item
// is destroyed, and whether Append puts items first.
template <typename T>
struct CGListTraits {
  static void SetSerial(T* item, int32_t serial) { item->serial = serial; }
  static void DestroyItem(T* item) { delete item; }
  static constexpr bool kAppendFirst = false;
};

template <>
struct CGListTraits<CGString> {
  static void SetSerial(CGString* item, int32_t serial) { item->serial = serial; }
  static void DestroyItem(CGString* item) {
    item->Free();
    delete item;
  }
  static constexpr bool kAppendFirst = false;
};

template <typename T>
class CGList {
 public:
  struct Node {
    T* item;
    Node* next;
    Node* prev;
    int32_t serial;
    int32_t weight;
  };
  static constexpr int kCursorDepth = 5;

  CGList() { Init(); }
  ~CGList() { Destroy(); }
  CGList(const CGList&) = delete;
  CGList& operator=(const CGList&) = delete;

  // Only sets fields and frees nothing, so use it on a new or cleared list; nodes still linked
  // here would be lost.
  void Init() {
    depth_ = 0;
    first_ = last_ = next_ = current_ = nullptr;
    index_ = count_ = nextSerial_ = totalWeight_ = 0;
    owns_ = 1;
  }
  void Destroy() { Clear(); }
  // Works only for a list created with new, because it deletes the object it is called on.
  void Delete() { delete this; }

  // Lists that only point at items clear it.
  void SetOwnsItems(int32_t owns) { owns_ = owns; }
  int32_t OwnsItems() const { return owns_; }

  // Serials start again at 0 afterwards. The cursor is left where it was, so call ResetCursor or
  // ResetCursorToEnd before walking a list that is filled again.
  void Clear() {
    while (count_ > 0) {
      Node* n = first_;
      first_ = n->next;
      DeleteNode(n);
    }
    first_ = last_ = nullptr;
    count_ = nextSerial_ = totalWeight_ = 0;
  }

  // The caller must already have taken the node out of the chain; this step mends no links. The
  // item is destroyed only in an owning list, and a null item is passed over.
  void DeleteNode(Node* n) {
    if (owns_) {
      totalWeight_ -= n->weight;
      if (n->item) CGListTraits<T>::DestroyItem(n->item);
    }
    delete n;
    --count_;
  }

  void Append(T* item, int32_t weight = 0) {
    if (CGListTraits<T>::kAppendFirst) {
      Prepend(item, weight);
      return;
    }
    // Both helpers raise the count but leave the weight at 0, so weight and total are set here,
    // after the node is linked.
    Node* n = count_ == 0 ? CreateFirstNode(item) : AppendNode(item);
    n->weight = weight;
    totalWeight_ += weight;
  }

  Node* AppendNode(T* item) {
    Node* n = NewNode(item);
    n->prev = last_;
    if (last_) last_->next = n;
    last_ = n;
    if (!first_) first_ = n;
    ++count_;
    return n;
  }

  Node* CreateFirstNode(T* item) {
    Node* n = NewNode(item);
    LinkFront(n);
    return n;
  }

  void Prepend(T* item, int32_t weight = 0) {
    Node* n = NewNode(item);
    n->weight = weight;
    LinkFront(n);
    totalWeight_ += weight;
  }

  void InsertAt(T* item, int32_t weight, int32_t index) {
    // An index outside 0 to the count changes nothing, and the item stays with the caller.
    if (index < 0 || index > count_) return;
    if (index == 0) {
      Prepend(item, weight);
      return;
    }
    if (index == count_) {
      Node* n = AppendNode(item);
      n->weight = weight;
      totalWeight_ += weight;
      return;
    }
    Node* at = NodeAt(index);
    Node* n = NewNode(item);
    n->weight = weight;
    n->next = at;
    // at->prev must still name the old neighbour for this line and the next, so it is redirected
    // last.
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    ++count_;
    totalWeight_ += weight;
  }

  void ResetCursor() {
    next_ = first_;
    current_ = nullptr;
    index_ = 0;
  }
  void ResetCursorToEnd() {
    next_ = last_;
    current_ = nullptr;
    index_ = 0;
  }
  int Next(T** out = nullptr) {
    // index_ counts the steps since the last reset, in either direction, so the same test bounds
    // Next and Prev.
    if (index_ >= count_ || !next_) return 0;
    if (out) *out = next_->item;
    current_ = next_;
    next_ = next_->next;
    ++index_;
    return 1;
  }
  int Prev(T** out = nullptr) {
    if (index_ >= count_ || !next_) return 0;
    if (out) *out = next_->item;
    current_ = next_;
    next_ = next_->prev;
    ++index_;
    return 1;
  }
  // A push beyond five and a pop without a push are ignored.
  void PushCursor() {
    if (depth_ >= kCursorDepth) return;
    // The saved nodes are plain pointers, so a node must not be removed between a push and its
    // pop.
    savedIndex_[depth_] = index_;
    savedNext_[depth_] = next_;
    savedCurrent_[depth_] = current_;
    ++depth_;
  }
  void PopCursor() {
    if (depth_ <= 0) return;
    --depth_;
    index_ = savedIndex_[depth_];
    next_ = savedNext_[depth_];
    current_ = savedCurrent_[depth_];
  }

  int32_t Count() const { return count_; }
  void GetCounts(int32_t* count, int32_t* weight) const {
    if (count) *count = count_;
    if (weight) *weight = totalWeight_;
  }
  int32_t TotalWeight() const { return totalWeight_; }
  int32_t CursorIndex() const { return index_; }

  Node* NodeAt(int32_t index) const {
    if (index < 0 || index >= count_) return nullptr;
    Node* n = first_;
    for (int32_t i = 0; i < index; ++i) n = n->next;
    return n;
  }

  T* ItemAt(int32_t index) {
    if (index < 0 || index >= count_) return nullptr;
    // The last item is fetched without touching the cursor; other valid indexes restart it and
    // leave it just past the item returned.
    if (index == count_ - 1) return last_->item;
    ResetCursor();
    T* item = nullptr;
    for (int32_t i = 0; i <= index; ++i) Next(&item);
    return item;
  }

  // Meant for a walk with Next: index_ then gives the place of the current node, and the next call
  // to Next returns the item after the removed one.
  void RemoveCurrent() {
    if (index_ == 0 || count_ == 0 || !current_) return;
    if (index_ == 1) {
      Node* n = first_;
      first_ = n->next;
      if (count_ <= 2) last_ = first_;
      DeleteNode(n);
      if (count_ == 0) first_ = last_ = nullptr;
      current_ = nullptr;
      index_ = 0;
      next_ = first_;
      return;
    }
    if (index_ == count_) {
      RemoveLast();
      return;
    }
    Node* n = current_;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    // With A, B, C and the cursor on B, index_ is 2. Removing B leaves current_ on A, next_ on C
    // and index_ 1, so Next hands out C as step 2.
    current_ = n->prev;
    DeleteNode(n);
    --index_;
  }

  void RemoveLast() {
    if (count_ == 0) return;
    Node* n = last_;
    const int32_t oldCount = count_;
    last_ = count_ > 1 ? n->prev : nullptr;
    if (last_) last_->next = nullptr;
    if (count_ == 1) first_ = nullptr;
    DeleteNode(n);
    next_ = nullptr;
    current_ = nullptr;
    // The old count is one above the new one, so Next and Prev both report the end until the
    // cursor is reset.
    index_ = oldCount;
  }

  void RemoveAt(int32_t index) {
    Node* n = Unlink(index);
    if (n) DeleteNode(n);
  }

  // Unlinks the node at `index` and hands back its item without deleting it.
  T* DetachAt(int32_t index) {
    Node* n = Unlink(index);
    if (!n) return nullptr;
    T* item = n->item;
    // DeleteNode would destroy an owned item, so the weight and the count are settled by hand
    // here.
    totalWeight_ -= n->weight;
    delete n;
    --count_;
    return item;
  }

  void Move(int32_t from, int32_t to) {
    if (count_ < 2 || from == to || from < 0 || to < 0 || from >= count_ || to >= count_) return;
    Node* n = Unlink(from);
    // The count drops before NodeAt, so `to` is a position in the shortened list. Moving A from 0
    // to 2 in A, B, C, D leaves B, C, D; A goes before D and ends at index 2.
    --count_;
    Node* at = to == count_ ? nullptr : NodeAt(to);
    if (!at) {
      n->prev = last_;
      n->next = nullptr;
      last_->next = n;
      last_ = n;
    } else if (at == first_) {
      n->prev = nullptr;
      n->next = first_;
      first_->prev = n;
      first_ = n;
    } else {
      n->next = at;
      n->prev = at->prev;
      at->prev->next = n;
      at->prev = n;
    }
    ++count_;
  }

  // next_ and index_ keep their values, although current_ is now first in the chain. The lookups
  // in CGRenderCache stop walking right after this call for that reason.
  void MoveCurrentToFront() {
    if (!current_ || current_ == first_) return;
    Node* n = current_;
    if (n == last_) last_ = n->prev;
    n->prev->next = n->next;
    if (n->next) n->next->prev = n->prev;
    n->prev = nullptr;
    n->next = first_;
    first_->prev = n;
    first_ = n;
  }

  Node* First() const { return first_; }
  Node* Last() const { return last_; }

 private:
  Node* NewNode(T* item) {
    // The serial is stored in both the node and the item, so an item put into a second list
    // carries that list's number. A null item still uses up a serial.
    Node* n = new Node{item, nullptr, nullptr, nextSerial_, 0};
    if (item) CGListTraits<T>::SetSerial(item, nextSerial_);
    ++nextSerial_;
    return n;
  }
  void LinkFront(Node* n) {
    n->prev = nullptr;
    n->next = first_;
    if (first_) first_->prev = n;
    first_ = n;
    ++count_;
    if (count_ == 1) last_ = n;
  }
  // Takes the node at `index` out of the chain (the count is the caller's).
  Node* Unlink(int32_t index) {
    if (index < 0 || index >= count_) return nullptr;
    Node* n = NodeAt(index);
    if (n == first_) first_ = count_ > 1 ? n->next : nullptr;
    else n->prev->next = n->next;
    if (n == last_) last_ = count_ > 1 ? n->prev : nullptr;
    else n->next->prev = n->prev;
    // A cursor resting on the removed node is cleared, so it cannot lead to freed memory; index_
    // is not adjusted.
    if (current_ == n) current_ = nullptr;
    if (next_ == n) next_ = nullptr;
    return n;
  }

  int32_t depth_;
  int32_t savedIndex_[kCursorDepth];
  Node* savedNext_[kCursorDepth];
  Node* savedCurrent_[kCursorDepth];
  Node* first_;
  Node* last_;
  Node* next_;
  Node* current_;
  int32_t index_;
  int32_t count_;
  // Not lowered by removals, so serials do not repeat until Init or Clear.
  int32_t nextSerial_;
  int32_t owns_;
  int32_t totalWeight_;
};
