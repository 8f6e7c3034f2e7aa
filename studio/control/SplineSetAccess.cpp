/*
 * Reads single entries of a property set for the spline code and reduces a null set, a failed read
 * or an unsuitable type to one plain result. Texts and raw values are asked for twice, first
 * without a buffer for type and size, then for the bytes. ReadNumber builds on ReadValueBytes and
 * adds the conversion to double.
 */
#include "studio/control/SplineSetAccess.h"

#include <cstring>
#include <vector>

#include "platform/win32/WideChar.h"

SplineTextRead ReadSplineText(IQBPropertySet* set, QBAtom atom, uint32_t index, std::string* text) {
  text->clear();
  int32_t type = 0;
  uint32_t length = 0;
  if (!set || set->GetProp(&type, index, atom, nullptr, &length) != 0) return SplineTextRead::kNone;
  if (type == QBATOM_INT32 || type == QBATOM_INTEGER) return SplineTextRead::kInt32;
  if (type != QBATOM_STRING && type != QBATOM_NAME && type != QBATOM_WCSTRING) return SplineTextRead::kNone;
  // Bounds the allocation before anything is fetched: 4 * (1023 + 1) = 4096 bytes. The exact limit
  // is tested below, on the converted text.
  if (length > 4 * (kMaxSplineText + 1)) return SplineTextRead::kTooLong;
  std::vector<uint8_t> bytes(length);
  if (length && set->GetProp(&type, index, atom, bytes.data(), &length) != 0) return SplineTextRead::kNone;
  if (type == QBATOM_WCSTRING) {
    std::u16string wide(length / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    *text = Utf16ToUtf8(wide);
  } else {
    text->assign(reinterpret_cast<const char*>(bytes.data()), length);
  }
  // The stored length may count a terminator, so the text is cut at its first NUL before its size
  // is judged.
  if (size_t end = text->find('\0'); end != std::string::npos) text->resize(end);
  if (text->size() > kMaxSplineText) {
    text->clear();
    return SplineTextRead::kTooLong;
  }
  return SplineTextRead::kText;
}

IQBPropertySet* ReadChildSet(IQBPropertySet* set, QBAtom atom, uint32_t index) {
  if (!set) return nullptr;
  int32_t type = 0;
  IQBPropertySet* child = nullptr;
  uint32_t length = sizeof(child);
  if (set->GetProp(&type, index, atom, &child, &length) != 0) return nullptr;
  if (type != QBATOM_PROPERTYSET || length != sizeof(child)) {
    // Not a child slot: the bytes are no reference.
    return nullptr;
  }
  return child;
}

bool ReadValueBytes(IQBPropertySet* set, QBAtom atom, uint32_t index, int32_t* type, void* buffer,
                    uint32_t* length) {
  uint32_t size = 0;
  // The size query also reveals the type, so a child set is refused before its pointer could land
  // in the caller's buffer with a reference nobody releases.
  if (!set || set->GetProp(type, index, atom, nullptr, &size) != 0 || *type == QBATOM_PROPERTYSET) return false;
  return set->GetProp(type, index, atom, buffer, length) == 0 && *type != QBATOM_PROPERTYSET;
}

bool ReadNumber(IQBPropertySet* set, QBAtom atom, double* value) {
  uint8_t bytes[8] = {};
  int32_t type = 0;
  uint32_t length = sizeof(bytes);
  if (!ReadValueBytes(set, atom, 0, &type, bytes, &length)) return false;
  switch (type) {
    case QBATOM_FLOAT64:
      // The stored length must match exactly, or part of the value would be the zeros of the local
      // buffer.
      if (length != 8) return false;
      std::memcpy(value, bytes, 8);
      return true;
    case QBATOM_FLOAT32:
    case QBATOM_FLOAT: {
      if (length != 4) return false;
      float f;
      std::memcpy(&f, bytes, 4);
      *value = f;
      return true;
    }
    case QBATOM_INT32:
    case QBATOM_INTEGER: {
      if (length != 4) return false;
      int32_t i;
      std::memcpy(&i, bytes, 4);
      *value = i;
      return true;
    }
    default:
      return false;
  }
}
