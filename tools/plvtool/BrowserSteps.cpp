/*
 * Drives the file browser from scripted steps and prints what happens, one line per event.
 * IsBrowserStep checks a step's name and value; RunBrowserStep repeats that check, finds the view
 * behind the window, acts on its current pane mostly through the messages and calls a user's
 * actions would cause, and then pumps the message queue. InstallBrowserSeams belongs before the
 * steps: it replaces opening, importing, program starts and drags with printed lines, so that
 * their effects can be read from the output.
 */
#include "tools/plvtool/BrowserSteps.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/DropFilesBlock.h"
#include "platform/ui/OleDragDrop.h"
#include "platform/ui/ProgramStart.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ShellFileOperation.h"
#include "studio/authoring/browser/BrowserHost.h"
#include "studio/authoring/browser/PaneFileOps.h"
#include "studio/authoring/browser/ShellView.h"
#include "studio/shell/ShellText.h"

namespace plvtool {
namespace {

// Escapes newlines, quotes and backslashes, so that a text stays on one line and its end is
// unambiguous.
std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

// Flushes after each line, so the output is complete up to the last event even when it goes to a
// pipe.
void Line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The whole text must be a number from low to high, both included; otherwise *out is left alone.
bool Int(const std::string& text, int low, int high, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

// Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(by, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The window's user data must be zero or a PageDialog pointer. It is cast to that type first, and
// the dynamic_cast then gives null for any other kind of page, as it does for no window.
CShellView* ViewOf(HWND browser) {
  auto* page = browser ? reinterpret_cast<shell::PageDialog*>(GetWindowLongPtrW(browser, DWLP_USER)) : nullptr;
  return dynamic_cast<CShellView*>(page);
}

const char* OperationName(UINT op) {
  switch (op) {
    case FO_MOVE: return "move";
    case FO_COPY: return "copy";
    case FO_DELETE: return "delete";
    case FO_RENAME: return "rename";
    default: return "?";
  }
}

// Several sources are joined with '|', the same separator the dropfiles step splits on.
void PrintFileOp(const PaneFileOpRecord& record) {
  std::u16string from;
  for (const std::u16string& p : record.from) from += (from.empty() ? u"" : u"|") + p;
  Line(std::string("fileop ") + OperationName(record.operation) + " " + Quoted(from) + " -> " + Quoted(record.to) +
       " result " + std::to_string(record.result));
}

// Item -1 addresses all items, which clears the old selection first. Each item then takes the
// focus as well, so it ends up on the last one.
void Select(CShellLVCtrl& pane, const std::vector<int>& items) {
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED;
  SendMessageW(pane.hwnd(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (int i : items) {
    LVITEMW one{};
    one.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    one.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(pane.hwnd(), LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&one));
  }
}

// Reports a missing item itself, so callers just check for a negative index.
int Find(CShellLVCtrl& pane, const std::string& name, const std::string& step) {
  const int i = pane.FindItem(Utf8ToUtf16(name));
  if (i < 0) Line("step " + step + " no item \"" + name + "\"");
  return i;
}

void Pump() {
  MSG msg{};
  // Each round empties the queue; the further rounds pick up messages that arrive after it was
  // found empty.
  for (int round = 0; round < 3; ++round)
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
}

std::u16string EditText(HWND edit) {
  // The extra character is for the terminating null, which GetWindowTextW counts in its buffer
  // size. The second resize cuts the text to what was really copied.
  std::u16string text(static_cast<size_t>(std::max(0, GetWindowTextLengthW(edit))) + 1, u'\0');
  text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(edit, text.data(), static_cast<int>(text.size())))));
  return text;
}

}  // namespace

// Here bare means a step without a value. "menu" exists in both forms: bare it lists the entries,
// with a value it runs that command.
bool IsBrowserStep(const std::string& kind, const std::string& value, bool bare) {
  if (bare)
    return kind == "back" || kind == "forward" || kind == "up" || kind == "home" || kind == "items" ||
           kind == "browser" || kind == "menu" || kind == "roots";
  int n = 0;
  if (kind == "pane") return Int(value, 0, kBrowserPaneCount - 1, &n);
  // 2 is not accepted, though it lies between valid values.
  if (kind == "view") return value == "0" || value == "1" || value == "3";
  if (kind == "menu") return Int(value, 1, 65535, &n);
  if (kind == "root") return Int(value, 0, 1000, &n);
  // The '=' must not come first, so the old name is never empty.
  if (kind == "rename") return value.find('=') != std::string::npos && value.find('=') > 0;
  return kind == "open" || kind == "pick" || kind == "goto" || kind == "complete" || kind == "dropfiles" ||
         kind == "dragout" || kind == "tip";
}

void InstallBrowserSeams() {
  // Starts from the current host, so members not replaced below keep their value.
  BrowserHost host = GetBrowserHost();
  host.openFile = [](const std::u16string& path) {
    Line("openfile " + Utf16ToUtf8(path));
    return S_OK;
  };
  host.importFile = [](const std::u16string& path) {
    Line("import " + Utf16ToUtf8(path));
    return S_OK;
  };
  host.openShow = [](const std::u16string& path) {
    Line("openshow " + Utf16ToUtf8(path));
    return S_OK;
  };
  host.createShortcuts = [](const std::vector<std::u16string>& paths) {
    std::string line = "shortcuts";
    for (const std::u16string& p : paths) line += " " + Utf16ToUtf8(p);
    Line(line);
    return S_OK;
  };
  SetBrowserHost(host);
  SetPaneFileOpObserver(&PrintFileOp);
  // Prints the command line and reports success without starting anything.
  plvui::SetProgramStartForTesting([](const std::vector<std::string>& argv, const std::string&) {
    std::string line = "exec";
    for (const std::string& a : argv) line += " " + a;
    Line(line);
    return true;
  });
  // Stands in for the modal drag loop: prints the allowed effects and the dragged files, then ends
  // as a cancelled drag with no effect, so the source sees that nothing was taken.
  plvui::SetDoDragDropHook([](IDataObject* data, IDropSource*, DWORD okEffects, DWORD* effect) -> HRESULT {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    std::string line = "drag effects " + std::to_string(okEffects) + " files";
    if (data->GetData(&format, &medium) == S_OK) {
      for (const std::u16string& p : DroppedFiles(medium.hGlobal)) line += " " + Utf16ToUtf8(p);
      ReleaseStgMedium(&medium);
    }
    Line(line);
    *effect = DROPEFFECT_NONE;
    return DRAGDROP_S_CANCEL;
  });
}

// False means just that this is not a browser step, so the caller can try others. A step that is
// recognized but cannot be carried out still returns true and in most cases prints why.
bool RunBrowserStep(const std::string& kind, const std::string& value, HWND browser) {
  const bool bare = value.empty();
  if (!IsBrowserStep(kind, value, bare)) return false;
  CShellView* view = ViewOf(browser);
  if (!view) {
    Line("step " + kind + " no file browser");
    return true;
  }
  // The pane that is current before the step; after a pane step this reference still names the old
  // one.
  CShellLVCtrl& pane = view->Pane(view->CurrentPane());
  const std::string step = kind + (bare ? "" : ":" + value);
  if (kind == "pane") {
    int n = 0;
    // The result can be ignored, here and in the other numeric steps, because IsBrowserStep has
    // already checked the same text.
    Int(value, 0, kBrowserPaneCount - 1, &n);
    view->SwitchPane(n);
  } else if (kind == "open") {
    const int i = Find(pane, value, step);
    if (i < 0) return true;
    // LVM_GETITEMRECT takes the wanted part in the left field and then overwrites the rectangle.
    // The double-click goes to the middle of the label: left 20 and right 80 give x 50.
    RECT r{LVIR_LABEL, 0, 0, 0};
    SendMessageW(pane.hwnd(), LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    SendMessageW(pane.hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  } else if (kind == "pick") {
    std::vector<int> items;
    // Missing names are reported and skipped while the rest are still selected; if none is found,
    // the selection is just cleared.
    for (const std::string& name : Split(value, ',')) {
      const int i = Find(pane, name, step);
      if (i >= 0) items.push_back(i);
    }
    Select(pane, items);
  } else if (kind == "menu" && !bare) {
    int command = 0;
    Int(value, 1, 65535, &command);
    bool offered = false;
    // Runs a command only if the menu offers it enabled at this moment, as a user would have to
    // find it.
    for (const PaneMenuEntry& e : pane.ContextMenu())
      if (e.command == static_cast<UINT>(command) && e.enabled) offered = true;
    if (!offered) {
      Line("step " + step + " not offered");
      return true;
    }
    pane.RunCommand(static_cast<UINT>(command));
  } else if (kind == "menu") {
    for (const PaneMenuEntry& e : pane.ContextMenu()) {
      if (e.command == 0) continue;
      const std::u16string text = e.withPaneLabel ? view->Formatted(e.textId, pane.Label()) : view->Text(e.textId);
      Line("menuitem " + std::to_string(e.command) + " " + Quoted(text) + " enabled " + (e.enabled ? "1" : "0"));
    }
  } else if (kind == "rename") {
    // Splits at the first '=', so the new name may contain one but the old name may not: "a=b=c"
    // renames a to "b=c".
    const size_t eq = value.find('=');
    const int i = Find(pane, value.substr(0, eq), step);
    if (i < 0) return true;
    HWND edit = reinterpret_cast<HWND>(SendMessageW(pane.hwnd(), LVM_EDITLABELW, static_cast<WPARAM>(i), 0));
    if (!edit) {
      Line("step " + step + " no label edit");
      return true;
    }
    SetWindowTextW(edit, Utf8ToUtf16(value.substr(eq + 1)).c_str());
    // Taking the focus away from the edit ends the label editing and hands in the new text, so the
    // text has to be set first.
    SetFocus(pane.hwnd());
  } else if (kind == "back" || kind == "forward" || kind == "up" || kind == "home") {
    const int id = kind == "back" ? kBrowserBackId : kind == "forward" ? kBrowserForwardId
                   : kind == "up" ? kBrowserUpId : kBrowserHomeId;
    HWND button = GetDlgItem(browser, id);
    // A disabled button cannot be clicked, so the step does nothing and prints nothing.
    if (!IsWindowEnabled(button)) return true;
    SendMessageW(browser, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  } else if (kind == "view") {
    int n = 0;
    Int(value, 0, 3, &n);
    pane.SetViewType(n);
  } else if (kind == "goto") {
    // The typed text is shown when there is an address edit, but navigation uses the value itself
    // and works without one.
    if (HWND edit = view->AddressEdit()) SetWindowTextW(edit, Utf8ToUtf16(value).c_str());
    view->GoToTyped(Utf8ToUtf16(value));
  } else if (kind == "complete") {
    HWND edit = view->AddressEdit();
    if (!edit) return true;
    SetWindowTextW(edit, Utf8ToUtf16(value).c_str());
    view->Complete();
    Line("address " + Quoted(EditText(edit)));
  } else if (kind == "root") {
    int n = 0;
    Int(value, 0, 1000, &n);
    view->ChooseRoot(n);
  } else if (kind == "dropfiles") {
    std::vector<std::u16string> paths;
    for (const std::string& p : Split(value, '|')) paths.push_back(Utf8ToUtf16(p));
    // As the desktop hands them over: a URI list, read back with its checks.
    const std::vector<std::u16string> dropped = plvui::ReadUriList(plvui::MakeUriList(paths));
    // data is null when no path came through the URI list. Otherwise this code holds a reference,
    // which both ways out must release.
    IDropTarget* target = plvui::RegisteredDropTarget(pane.hwnd());
    IDataObject* data = dropped.empty() ? nullptr : plvui::MakeDroppedFilesData(dropped);
    if (!target || !data) {
      if (data) data->Release();
      Line("step " + step + " nothing dropped");
      return true;
    }
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    target->DragEnter(data, MK_LBUTTON, POINTL{10, 10}, &effect);
    // The effect is both input and output: DragEnter may have narrowed it, so the full set is
    // offered again for the drop.
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    // Key state 0, because the mouse button is up at the moment of a drop.
    target->Drop(data, 0, POINTL{10, 10}, &effect);
    data->Release();
  } else if (kind == "dragout") {
    const int i = Find(pane, value, step);
    if (i < 0) return true;
    // The drag takes the selection, so the item is selected first. With the hook from
    // InstallBrowserSeams in place the drag ends at once with a printed line.
    Select(pane, {i});
    pane.OnBeginDrag();
  } else if (kind == "items") {
    const std::vector<PaneItem>& items = pane.Items();
    for (size_t i = 0; i < items.size(); ++i) {
      LVITEMW row{};
      // Asks the list control for the image alone; text and type come from the pane's own items,
      // which relies on row i showing items[i].
      row.mask = LVIF_IMAGE;
      row.iItem = static_cast<int>(i);
      SendMessageW(pane.hwnd(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&row));
      std::string line = "item " + std::to_string(i) + " " + Quoted(items[i].text) + " image " +
                         std::to_string(row.iImage) + (items[i].info.IsFolder() ? " folder" : " file");
      // The extra columns are printed in the details view only.
      if (pane.ViewType() == kPaneViewDetails) {
        const ShellItemInfo& info = items[i].info;
        line += " kind " + Quoted(info.kind) + " media " + Quoted(info.details) + " size " + Quoted(info.sizeText) +
                " date " + Quoted(info.dateText) + " tags " + Quoted(info.metadata);
      }
      Line(line);
    }
  } else if (kind == "browser") {
    Line("pane " + std::to_string(view->CurrentPane()) + " folder " + Quoted(pane.Current().path) + " back " +
         (IsWindowEnabled(GetDlgItem(browser, kBrowserBackId)) ? "1" : "0") + " forward " +
         (IsWindowEnabled(GetDlgItem(browser, kBrowserForwardId)) ? "1" : "0") + " up " +
         (IsWindowEnabled(GetDlgItem(browser, kBrowserUpId)) ? "1" : "0") + " home " + Quoted(pane.HomeItem().path) +
         " view " + std::to_string(pane.ViewType()));
  } else if (kind == "tip") {
    const int i = Find(pane, value, step);
    if (i >= 0) Line("tip " + Quoted(view->TipText(i)));
  } else if (kind == "roots") {
    // Fills the list anew before printing it. The numbers count from 0, like the values the root
    // step accepts.
    view->FillRoots();
    int i = 0;
    for (const CShellView::Root& root : view->Roots())
      Line("root " + std::to_string(i++) + " indent " + std::to_string(root.indent) + " " + Quoted(root.text));
  }
  // Lets messages posted by the step run before the caller goes on to the next one; the early
  // returns above skip this.
  Pump();
  return true;
}

}  // namespace plvtool
