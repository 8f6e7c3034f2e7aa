/*
 * Disposes of storage media by their type and copies global blocks, the two steps the clipboard
 * code needs around each format it moves.
 */
#include "platform/ui/OleDataTransfer.h"

#include <cstring>

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else {
    switch (medium->tymed) {
      case TYMED_HGLOBAL:
        if (medium->hGlobal) GlobalFree(medium->hGlobal);
        break;
      case TYMED_FILE:
        if (medium->lpszFileName) CoTaskMemFree(medium->lpszFileName);
        break;
      case TYMED_GDI:
        if (medium->hBitmap) DeleteObject(medium->hBitmap);
        break;
      case TYMED_ISTREAM:
        if (medium->pstm) medium->pstm->Release();
        break;
      case TYMED_ISTORAGE:
        if (medium->pstg) medium->pstg->Release();
        break;
      default:
        break;
    }
  }
  // Cleared so that a second release of the same medium finds nothing to free.
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}

HANDLE OleDuplicateData(HANDLE source, CLIPFORMAT format, UINT flags) {
  // A CF_BITMAP handle names a GDI object, not memory that could be locked and copied.
  if (!source || format == CF_BITMAP) return nullptr;
  void* from = GlobalLock(source);
  if (!from) return nullptr;
  const SIZE_T size = GlobalSize(source);
  HGLOBAL copy = GlobalAlloc(flags ? flags : GMEM_MOVEABLE, size);
  if (copy) {
    if (void* to = GlobalLock(copy)) {
      std::memcpy(to, from, size);
      GlobalUnlock(copy);
    }
  }
  // Reached when the allocation failed too, so the source's lock count is always put back.
  GlobalUnlock(source);
  return copy;
}
