/*
 * Finds subtrees repeated outside conditionals and makes one shared node stand for their
 * occurrences. The list first gathers borrowed pointers into the tree, is then cut down to the
 * shared nodes it owns, and last the shared subtrees and the tree are rewritten to refer to them.
 * FindSharedSubExpressions keeps that order, and the tree must be deleted while the list still
 * stands.
 */
#include "studio/control/ExprTree.h"

SubExpressionList::~SubExpressionList() {
  // Shared subtrees refer to other shared nodes: free every subtree while
  // all shared nodes still stand, then the nodes.
  for (Expression* entry : m_entries) {
    if (entry->kind != kExprShared) continue;
    auto* shared = static_cast<ECommonSubExpression*>(entry);
    DeleteChild(shared->shared);
    shared->shared = nullptr;
  }
  for (Expression* entry : m_entries) {
    if (entry->kind == kExprShared) delete entry;
  }
}

Expression* SubExpressionList::Find(const Expression* node) const {
  for (Expression* entry : m_entries) {
    if (entry->Equals(node)) return entry;
  }
  return nullptr;
}

void SubExpressionList::Add(Expression* node) {
  if (node->IsMemoryOperand() || node->kind == kExprShared) return;
  for (Expression*& entry : m_entries) {
    if (!entry->Equals(node)) continue;
    if (entry->kind == kExprShared) {
      ++static_cast<ECommonSubExpression*>(entry)->uses;
    } else {
      // The shared node gets a clone because ReplaceShared later deletes the tree's own copies. It
      // starts with two uses, so a third match makes it 3.
      entry = new ECommonSubExpression(node->Clone());
    }
    break;
  }
  if (m_entries.size() % 16 == 0) m_entries.reserve(m_entries.size() + 16);
  m_entries.push_back(node);
}

void SubExpressionList::KeepShared() {
  std::vector<Expression*> kept;
  for (Expression* entry : m_entries) {
    if (entry->kind == kExprShared) {
      static_cast<ECommonSubExpression*>(entry)->id = static_cast<int32_t>(kept.size()) + 1;
      kept.push_back(entry);
    }
  }
  // Drops the borrowed pointers before ReplaceShared frees their nodes; ReplaceInside also relies
  // on this, as it casts entries unchecked.
  m_entries.swap(kept);
}

ECommonSubExpression* SubExpressionList::Replace(const Expression* child) const {
  for (Expression* entry : m_entries) {
    if (entry->kind == kExprShared && entry->Equals(child)) return static_cast<ECommonSubExpression*>(entry);
  }
  return nullptr;
}

void SubExpressionList::ReplaceInside() {
  for (Expression* entry : m_entries) {
    static_cast<ECommonSubExpression*>(entry)->shared->ReplaceShared(*this);
  }
}

void FindSharedSubExpressions(Expression* root, SubExpressionList& list) {
  root->CollectShared(list);
  list.KeepShared();
  list.ReplaceInside();
  root->ReplaceShared(list);
}

void DeleteSharedTree(Expression* root, SubExpressionList&) { DeleteChild(root); }
