/*
 * Carries file drops between Qt and the OLE drag interfaces, with CF_HDROP blocks on one side and
 * "text/uri-list" on the other. For incoming drags, RegisterDragDrop stores the target in a map
 * keyed by window and puts a DropFilter on the window's widget; the filter builds a data object on
 * enter, holds it through the moves and releases it on leave or drop. For outgoing drags,
 * DoDragDrop turns the data object's block into paths and runs a QDrag, unless a hook takes the
 * call. The map and the hook have no lock, so these calls must stay on one thread.
 */
#include "platform/ui/OleDragDrop.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <map>
#include <new>

#include "platform/ui/DropFilesBlock.h"
#include "platform/ui/UiCore.h"
#include "platform/ui/UserConstants.h"

namespace {

// Offers one CF_HDROP block.
class FilesData final : public IDataObject {
 public:
  explicit FilesData(std::string block) : block_(std::move(block)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    const int32_t left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    const HRESULT ok = QueryGetData(format);
    if (ok != S_OK) return ok;
    // A fresh block for each request: the caller frees its own through the medium, while block_
    // stays here to serve the next one.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, block_.size());
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(GlobalLock(block), block_.data(), block_.size());
    GlobalUnlock(block);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Checks aspect, then medium, then format, so the error tells which one failed first. Aspect and
  // medium are bit tests, the format must be exactly CF_HDROP.
  HRESULT QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    return format->cfFormat == CF_HDROP ? S_OK : DV_E_CLIPFORMAT;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    return out ? DATA_S_SAMEFORMATETC : E_INVALIDARG;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  ~FilesData() = default;
  std::atomic<int32_t> refs_{1};
  std::string block_;
};

// Each entry holds one counted reference to its target. The map is allocated once and never
// deleted, so it can still be used while other static objects are being destroyed at exit.
std::map<HWND, IDropTarget*>& Targets() {
  static auto* targets = new std::map<HWND, IDropTarget*>;
  return *targets;
}

// An empty function means no hook is set.
plvui::DoDragDropHook& Hook() {
  static plvui::DoDragDropHook hook;
  return hook;
}

// Only Ctrl, Shift and the left and right buttons are passed on; Alt and the middle button leave
// no trace in the result.
DWORD KeysOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  DWORD keys = 0;
  if (modifiers & Qt::ControlModifier) keys |= static_cast<DWORD>(MK_CONTROL);
  if (modifiers & Qt::ShiftModifier) keys |= static_cast<DWORD>(MK_SHIFT);
  if (buttons & Qt::LeftButton) keys |= static_cast<DWORD>(MK_LBUTTON);
  if (buttons & Qt::RightButton) keys |= static_cast<DWORD>(MK_RBUTTON);
  return keys;
}

// Copy and move offered together give 1 | 2 = 3.
DWORD EffectsOf(Qt::DropActions actions) {
  DWORD effects = DROPEFFECT_NONE;
  if (actions & Qt::CopyAction) effects |= DROPEFFECT_COPY;
  if (actions & Qt::MoveAction) effects |= DROPEFFECT_MOVE;
  if (actions & Qt::LinkAction) effects |= DROPEFFECT_LINK;
  return effects;
}

// Qt wants one action where OLE may give a mask, so copy wins over move and move over link: 3
// (copy and move) becomes CopyAction. A mask with none of the three becomes IgnoreAction, which
// refuses the drag.
Qt::DropAction ActionOf(DWORD effect) {
  if (effect & DROPEFFECT_COPY) return Qt::CopyAction;
  if (effect & DROPEFFECT_MOVE) return Qt::MoveAction;
  if (effect & DROPEFFECT_LINK) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

// Turns a widget's drag events into its window's drop-target calls.
class DropFilter final : public QObject {
 public:
  // The parent is the widget being watched, so the filter is deleted along with it.
  DropFilter(HWND window, QObject* parent) : QObject(parent), window_(window) {}

  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop)
      return false;
    // Looked up at each event, because RevokeDragDrop leaves the filter on the widget. Without a
    // target the event goes on to the widget as if there were no filter.
    auto found = Targets().find(window_);
    if (found == Targets().end()) return false;
    IDropTarget* target = found->second;
    // Handled before the cast below: a leave event is not a QDropEvent and has no position, while
    // enter and move events derive from it.
    if (type == QEvent::DragLeave) {
      target->DragLeave();
      ReleaseData();
      return true;
    }
    auto* drag = static_cast<QDropEvent*>(event);
    const QPointF at = drag->position();
    POINT p{static_cast<LONG>(at.x()), static_cast<LONG>(at.y())};
    // Qt gives a position inside the widget; IDropTarget expects screen coordinates.
    ClientToScreen(window_, &p);
    const POINTL point{p.x, p.y};
    const DWORD keys = KeysOf(drag->modifiers(), drag->buttons());
    // Goes in as every effect the source allows; the target replaces it with the one it chooses.
    DWORD effect = EffectsOf(drag->possibleActions());
    if (type == QEvent::DragEnter) {
      // Drops data left from an earlier enter that saw neither a leave nor a drop.
      ReleaseData();
      const QMimeData* mime = drag->mimeData();
      std::vector<std::u16string> paths;
      if (mime && mime->hasFormat("text/uri-list")) {
        const QByteArray list = mime->data("text/uri-list");
        paths = plvui::ReadUriList(std::string(list.constData(), static_cast<size_t>(list.size())));
      }
      data_ = paths.empty() ? nullptr : plvui::MakeDroppedFilesData(paths);
      // Without paths the target never hears of this drag, and data_ stays null so that later
      // moves and the drop are swallowed as well.
      if (!data_) {
        drag->ignore();
        return true;
      }
      target->DragEnter(data_, keys, point, &effect);
    } else if (type == QEvent::DragMove) {
      if (!data_) return true;
      target->DragOver(keys, point, &effect);
    } else {
      if (!data_) return true;
      DWORD shown = effect;
      // The target is asked once more at the exact drop point, and that answer is what Qt is told
      // in the end. Drop gets its own variable, which starts from the full set of allowed effects.
      target->DragOver(keys, point, &shown);
      target->Drop(data_, keys, point, &effect);
      ReleaseData();
      effect = shown;
    }
    const Qt::DropAction action = ActionOf(effect);
    if (action == Qt::IgnoreAction) {
      drag->ignore();
    } else {
      drag->setDropAction(action);
      drag->accept();
    }
    return true;
  }

 private:
  void ReleaseData() {
    if (data_) data_->Release();
    data_ = nullptr;
  }
  HWND window_;
  IDataObject* data_ = nullptr;
};

}  // namespace

HRESULT RegisterDragDrop(HWND window, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  if (!IsWindow(window)) return DRAGDROP_E_INVALIDHWND;
  if (Targets().count(window)) return DRAGDROP_E_ALREADYREGISTERED;
  target->AddRef();
  Targets()[window] = target;
  // Off the GUI thread, or for a window without a widget, only the map entry is made:
  // RegisteredDropTarget finds the target, but no Qt events reach it through a filter.
  if (plvui::IsGuiThread()) {
    if (QWidget* widget = plvui::WidgetFor(window)) {
      widget->setAcceptDrops(true);
      widget->installEventFilter(new DropFilter(window, widget));
    }
  }
  return S_OK;
}

HRESULT RevokeDragDrop(HWND window) {
  auto found = Targets().find(window);
  if (found == Targets().end()) return DRAGDROP_E_NOTREGISTERED;
  IDropTarget* target = found->second;
  // Erased before the release, so that code run by the target's destruction no longer finds it in
  // the map.
  Targets().erase(found);
  target->Release();
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  // Tested before the platform, so a hook also works without a display and on other threads.
  if (Hook()) return Hook()(data, source, okEffects, effect);
  const QString platform = QGuiApplication::platformName();
  if (!plvui::IsGuiThread() || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
    return DRAGDROP_S_CANCEL;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (data->GetData(&format, &medium) != S_OK) return DRAGDROP_S_CANCEL;
  std::vector<std::u16string> paths;
  if (medium.tymed == TYMED_HGLOBAL) {
    if (const void* bytes = GlobalLock(medium.hGlobal)) {
      plvui::ReadDropFilesBlock(bytes, GlobalSize(medium.hGlobal), &paths);
      GlobalUnlock(medium.hGlobal);
    }
  }
  // The paths are copies, so the block can go before the drag starts.
  ReleaseStgMedium(&medium);
  if (paths.empty()) return DRAGDROP_S_CANCEL;
  QWidget* from = QApplication::focusWidget();
  // Not deleted here: Qt disposes of the QDrag, which in turn owns the mime data set on it.
  auto* drag = new QDrag(from ? static_cast<QObject*>(from) : QGuiApplication::instance());
  auto* mime = new QMimeData;
  const std::string list = plvui::MakeUriList(paths);
  mime->setData("text/uri-list", QByteArray(list.data(), static_cast<qsizetype>(list.size())));
  drag->setMimeData(mime);
  Qt::DropActions allowed;
  if (okEffects & DROPEFFECT_COPY) allowed |= Qt::CopyAction;
  if (okEffects & DROPEFFECT_MOVE) allowed |= Qt::MoveAction;
  if (okEffects & DROPEFFECT_LINK) allowed |= Qt::LinkAction;
  const Qt::DropAction done = drag->exec(allowed, Qt::CopyAction);
  // The source is asked only once, after the drag is over and with no button held; its answer is
  // not used.
  source->QueryContinueDrag(FALSE, 0);
  *effect = EffectsOf(done);
  return done == Qt::IgnoreAction ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
}

namespace plvui {

IDropTarget* RegisteredDropTarget(HWND window) {
  auto found = Targets().find(window);
  return found == Targets().end() ? nullptr : found->second;
}

IDataObject* MakeDroppedFilesData(const std::vector<std::u16string>& paths) {
  return new (std::nothrow) FilesData(MakeDropFilesBlock(paths, true));
}

void SetDoDragDropHook(DoDragDropHook hook) { Hook() = std::move(hook); }

}  // namespace plvui
