// The dialog service: the Qt implementation (modal Qt dialogs, run on the
// GUI thread), the scripted one for tests, and the Win32 front ends.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/fonts/FontsQt.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiCore.h"

namespace plvui {

// Puts modal dialogs behind one replaceable interface. The Win32-style entry points at the end
// turn their structs and buffers into requests and pass them to whatever GetDialogService returns:
// the installed service, or else the Qt one. The Qt service moves the work to the GUI thread and
// blocks the caller until the user has answered. The scripted service shows nothing: it records
// the question and replies from a queue filled beforehand. The installed service is one
// process-wide atomic pointer, while the common-dialog error code is kept per thread.
void FillQtMenu(QMenu* qmenu, HMENU menu);

namespace {

// Written by FileDialog alone, which clears it on entry. After a FALSE result, 0 therefore means
// the user cancelled and any other value means the call failed.
thread_local DWORD tlsCommDlgError = 0;

// Dialogs are parented to the root window, so passing a child control as owner works too. Widgets
// may only be touched on the GUI thread, so call this inside the function given to OnGui;
// elsewhere it yields null, meaning no owner.
QWidget* OwnerWidget(HWND owner) {
  if (!owner || !IsGuiThread()) return nullptr;
  HWND top = GetAncestor(owner, GA_ROOT);
  return WidgetFor(top);
}

// Runs `fn` on the GUI thread and waits for it (directly when already there).
template <class T>
T OnGui(std::function<T()> fn, T fallback) {
  // The order matters: HaveGui is asked only after EnsureGui has had its chance. With no GUI the
  // caller gets the fallback, which the methods below choose to equal a cancelled dialog.
  EnsureGui();
  if (!HaveGui()) return fallback;
  // Needed, not just quicker: a blocking queued call from a thread to itself would deadlock.
  if (IsGuiThread()) return fn();
  T result = fallback;
  // Capturing locals by reference works because the call returns only after the lambda has run.
  // The calling thread must not hold a lock that the GUI thread may need meanwhile.
  QMetaObject::invokeMethod(qApp, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

// Emits one entry per filter, in order, so that filter positions keep their meaning. Label "Text
// (*.txt)" with pattern "*.txt;*.log" becomes "Text (*.txt *.log)": Win32 separates patterns with
// semicolons, Qt with spaces.
QString QtFilter(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const FileFilter& f : filters) {
    QString pattern = ToQString(f.pattern);
    pattern.replace(';', ' ');
    QString label = ToQString(f.label);
    // Qt reads the patterns from the parentheses of the label.
    if (label.contains('(')) label = label.left(label.indexOf('(')).trimmed();
    parts << label + " (" + pattern + ")";
  }
  return parts.join(";;");
}

// Each method does its work inside OnGui, so it can be called from any thread. Running a dialog
// spins a nested event loop in which the owner can be destroyed along with its children, hence the
// QPointer guards that are tested after exec.
class QtDialogService : public IDialogService {
 public:
  int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) override {
    return OnGui<int>(
        [&] {
          // On the heap: destroying the owner window deletes the box with it
          // and ends its loop, as a Win32 message box ends (cancelled).
          QPointer<QMessageBox> guard = new QMessageBox(OwnerWidget(owner));
          QMessageBox& box = *guard;
          box.setText(ToQString(text));
          box.setWindowTitle(ToQString(caption));
          // `type` packs separate bit fields, each read through its own mask. MB_YESNO |
          // MB_ICONQUESTION | MB_DEFBUTTON2 gives the buttons Yes and No, the question icon, and
          // default index 1, which is No.
          switch (type & MB_ICONMASK) {
            case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
            case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
            case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
            case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
            default: break;
          }
          struct Choice {
            QMessageBox::StandardButton button;
            int id;
          };
          // Kept in Win32 button order, because the default button is picked by index. The same
          // list later maps Qt's answer back to the Win32 id.
          std::vector<Choice> choices;
          switch (type & MB_TYPEMASK) {
            case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
            case MB_ABORTRETRYIGNORE:
              choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
              break;
            case MB_YESNOCANCEL:
              choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
              break;
            case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
            case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
            // Qt has no standard Try Again or Continue button, so Retry and Ignore are shown
            // instead; the caller still receives IDTRYAGAIN or IDCONTINUE.
            case MB_CANCELTRYCONTINUE:
              choices = {{QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Retry, IDTRYAGAIN}, {QMessageBox::Ignore, IDCONTINUE}};
              break;
            default: choices = {{QMessageBox::Ok, IDOK}}; break;
          }
          QMessageBox::StandardButtons buttons;
          for (const Choice& c : choices) buttons |= c.button;
          box.setStandardButtons(buttons);
          const size_t def = (type & MB_DEFMASK) == MB_DEFBUTTON2 ? 1 : (type & MB_DEFMASK) == MB_DEFBUTTON3 ? 2 : 0;
          // A default of the third button on a two-button box matches nothing and leaves the
          // choice to Qt.
          if (def < choices.size()) box.setDefaultButton(choices[def].button);
          if (type & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
          const int answer = box.exec();
          // A null guard means the box died during exec, so `box` now dangles and must not be
          // used. A box with only OK reports IDOK, as there is no cancel choice to report.
          if (!guard) return choices.size() == 1 ? choices[0].id : IDCANCEL;
          delete guard.data();
          for (const Choice& c : choices)
            if (answer == c.button) return c.id;
          // Reached when exec returns something other than an offered button; answered like a
          // destroyed box.
          return choices.size() == 1 ? choices[0].id : IDCANCEL;
        },
        IDCANCEL);
  }

  // Fills `path` and `filterIndex` only on acceptance. Filter indexes are 1-based on both sides of
  // this call.
  bool ChooseFile(const FileRequest& r, std::u16string* path, int* filterIndex) override {
    return OnGui<bool>(
        [&] {
          QPointer<QFileDialog> guard = new QFileDialog(OwnerWidget(r.owner), ToQString(r.title), ToQString(r.initialFolder));
          QFileDialog& dialog = *guard;
          dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
          dialog.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
          if (!r.filters.empty()) {
            dialog.setNameFilter(QtFilter(r.filters));
            const QStringList names = dialog.nameFilters();
            // Win32 counts filters from 1 and Qt's list from 0, so index 2 selects names[1]. An
            // index outside the list keeps Qt's own selection.
            if (r.filterIndex >= 1 && r.filterIndex <= names.size()) dialog.selectNameFilter(names[r.filterIndex - 1]);
          }
          if (!r.defaultExtension.empty()) dialog.setDefaultSuffix(ToQString(r.defaultExtension));
          // Qt asks before overwriting unless told not to, whereas Win32 asks only when the flag
          // is set.
          if (!(r.flags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite);
          if (!r.fileName.empty()) dialog.selectFile(ToQString(r.fileName));
          const int result = dialog.exec();
          if (!guard) return false;
          // Take ownership only after the guard test; a dialog already deleted by its owner must
          // not be deleted again. `dialog` stays usable until the lambda returns.
          std::unique_ptr<QFileDialog> owned(guard.data());
          // The index reported below is 1-based again. A selected filter that is not in the list
          // gives -1 + 1 = 0, which is raised to 1.
          if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
          *path = FromQString(dialog.selectedFiles().front());
          *filterIndex = std::max<int>(1, static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1);
          return true;
        },
        false);
  }

  bool ChooseFolder(HWND owner, const std::u16string& title, const std::u16string& initial,
                    std::u16string* folder) override {
    return OnGui<bool>(
        [&] {
          const QString chosen = QFileDialog::getExistingDirectory(OwnerWidget(owner), ToQString(title), ToQString(initial));
          if (chosen.isEmpty()) return false;
          *folder = FromQString(chosen);
          return true;
        },
        false);
  }

  bool ChooseColor(HWND owner, COLORREF initial, COLORREF* custom, COLORREF* chosen) override {
    return OnGui<bool>(
        [&] {
          if (custom)
            for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i)
              QColorDialog::setCustomColor(i, plvgdi::ToQColor(custom[i]));
          const QColor c = QColorDialog::getColor(plvgdi::ToQColor(initial), OwnerWidget(owner));
          // Copied back before the result is tested, so changes to the custom colours reach the
          // caller even when the dialog is cancelled. The Win32 array has 16 entries, which bounds
          // both loops.
          if (custom)
            for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i)
              custom[i] = plvgdi::FromQColor(QColorDialog::customColor(i));
          // getColor signals a cancel with an invalid colour.
          if (!c.isValid()) return false;
          *chosen = plvgdi::FromQColor(c);
          return true;
        },
        false);
  }

  bool ChooseFont(HWND owner, const FontChoice& initial, FontChoice* chosen) override {
    return OnGui<bool>(
        [&] {
          HFONT start = CreateFontIndirectW(&initial.font);
          QFont q = plvfonts::QtFontFor(start);
          DeleteObject(start);
          // A given point size overrides the one derived from lfHeight: 105 means 10.5 points.
          // Zero or less keeps the LOGFONT's size.
          if (initial.pointSizeTenths > 0) q.setPointSizeF(initial.pointSizeTenths / 10.0);
          bool ok = false;
          const QFont f = QFontDialog::getFont(&ok, q, OwnerWidget(owner));
          if (!ok) return false;
          // Starting from `initial` carries through what is not set below, such as the colour.
          FontChoice out = initial;
          const std::u16string face = FromQString(f.family());
          // Clearing first and copying at most LF_FACESIZE - 1 characters guarantees a terminator;
          // longer family names are cut.
          std::fill(std::begin(out.font.lfFaceName), std::end(out.font.lfFaceName), u'\0');
          std::copy_n(face.data(), std::min<size_t>(face.size(), LF_FACESIZE - 1), out.font.lfFaceName);
          // Adding 0.5 rounds to the nearest tenth. A font sized in pixels reports -1 points,
          // which ends as -9; -9 / 10 is 0, so the max below asks for the height of 1 point.
          out.pointSizeTenths = static_cast<int>(f.pointSizeF() * 10 + 0.5);
          out.font.lfHeight = FontHeightFromPoints(std::max(1, out.pointSizeTenths / 10));
          out.font.lfWeight = f.weight();
          out.font.lfItalic = f.italic() ? 1 : 0;
          out.font.lfUnderline = f.underline() ? 1 : 0;
          out.font.lfStrikeOut = f.strikeOut() ? 1 : 0;
          *chosen = out;
          return true;
        },
        false);
  }

  // Returns the chosen command id, or 0 when the menu is dismissed or destroyed. It relies on
  // FillQtMenu storing the id in each action's data.
  UINT ChooseMenuItem(HMENU menu, HWND owner, POINT at) override {
    return OnGui<UINT>(
        [&] {
          QPointer<QMenu> guard = new QMenu(OwnerWidget(owner));
          FillQtMenu(guard.data(), menu);
          QAction* picked = guard->exec(QPoint(at.x, at.y));
          if (!guard) return 0u;
          // Read the id before deleting the menu, since `picked` may be deleted with it.
          const UINT id = picked ? picked->data().toUInt() : 0u;
          delete guard.data();
          return id;
        },
        0u);
  }

  bool ChoosePrinter(const PrintRequest& request, PrintChoice* chosen) override {
    return OnGui<bool>(
        [&] {
          QPrinter printer;
          QPrintDialog dialog(&printer, OwnerWidget(request.owner));
          dialog.setOption(QAbstractPrintDialog::PrintSelection, true);
          dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
          dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
          if (request.selection) dialog.setPrintRange(QAbstractPrintDialog::Selection);
          if (dialog.exec() != QDialog::Accepted) return false;
          // QPrinter's output file name is empty unless output goes to a file, so a non-empty
          // `file` marks printing to a file.
          chosen->file = FromQString(printer.outputFileName());
          chosen->printer = FromQString(printer.printerName());
          chosen->selection = dialog.printRange() == QAbstractPrintDialog::Selection;
          return true;
        },
        false);
  }
};

QtDialogService& QtService() {
  // Created on first use and never destroyed, so a dialog raised during static destruction still
  // finds it.
  static auto* service = new QtDialogService;
  return *service;
}

// Null means nothing is installed and the Qt service answers. The pointer does not own its target.
std::atomic<IDialogService*> gService{nullptr};

// Collects the ids of selectable items depth first, in menu order. The depth limit of 16 ends the
// recursion even if a menu contains itself.
void EnabledIds(HMENU menu, std::vector<UINT>* out, int depth = 0) {
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n && depth < 16; ++i) {
    if (HMENU sub = GetSubMenu(menu, i)) {
      EnabledIds(sub, out, depth + 1);
      continue;
    }
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state == 0xFFFFFFFFu || (state & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) continue;
    out->push_back(GetMenuItemID(menu, i));
  }
}

// "Text\0*.txt\0All\0*.*\0\0" yields two filters. At most 256 pairs are read, and a null pointer
// gives an empty list.
std::vector<FileFilter> ParseFilter(LPCWSTR filter) {
  std::vector<FileFilter> out;
  if (!filter) return out;
  const WCHAR* p = filter;
  // Pairs of terminated strings; an empty string ends the list.
  for (int guard = 0; *p && guard < 256; ++guard) {
    FileFilter f;
    f.label = ToU16(p);
    p += f.label.size() + 1;
    // A label with no pattern after it ends the list and is dropped.
    if (!*p) break;
    f.pattern = ToU16(p);
    p += f.pattern.size() + 1;
    out.push_back(std::move(f));
  }
  return out;
}

// Shared by open and save. lpstrFile works both ways: on entry it must hold a terminated string,
// possibly empty, used as the suggested name; on success it receives the full path.
BOOL FileDialog(OPENFILENAMEW* ofn, bool save) {
  tlsCommDlgError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    tlsCommDlgError = 0xFFFF;
    return FALSE;
  }
  FileRequest r;
  r.save = save;
  r.owner = ofn->hwndOwner;
  r.title = ToU16(ofn->lpstrTitle);
  r.initialFolder = ToU16(ofn->lpstrInitialDir);
  r.fileName = ToU16(ofn->lpstrFile);
  r.defaultExtension = ToU16(ofn->lpstrDefExt);
  r.filters = ParseFilter(ofn->lpstrFilter);
  r.filterIndex = ofn->nFilterIndex ? static_cast<int>(ofn->nFilterIndex) : 1;
  r.flags = ofn->Flags;
  std::u16string path;
  int index = r.filterIndex;
  if (!GetDialogService()->ChooseFile(r, &path, &index)) return FALSE;
  // A name without an extension gets the default one.
  const size_t slash = path.find_last_of(u"/\\");
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  // Searching from nameStart ignores dots in folder names: "/v1.2/readme" with "txt" becomes
  // "/v1.2/readme.txt". This must precede the size check so that the added characters are counted.
  if (!r.defaultExtension.empty() && path.find(u'.', nameStart) == std::u16string::npos)
    path += u"." + r.defaultExtension;
  if (path.size() + 1 > ofn->nMaxFile) {
    tlsCommDlgError = FNERR_BUFFERTOOSMALL;
    // By Win32 convention the first word of the buffer receives the required size, terminator
    // included. It is capped at 0xFFFF to fit a WORD.
    if (ofn->nMaxFile >= 2) *reinterpret_cast<WORD*>(ofn->lpstrFile) = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
    return FALSE;
  }
  std::copy(path.begin(), path.end(), ofn->lpstrFile);
  ofn->lpstrFile[path.size()] = 0;
  ofn->nFilterIndex = static_cast<DWORD>(index);
  ofn->nFileOffset = static_cast<WORD>(nameStart);
  // For "C:/docs/a.txt" nFileOffset is 8 and nFileExtension 10, just past the dot. With no dot in
  // the name itself, nFileExtension points at the terminator.
  const size_t dot = path.find_last_of(u'.');
  ofn->nFileExtension = static_cast<WORD>(dot == std::u16string::npos || dot < nameStart ? path.size() : dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    const std::u16string title = path.substr(nameStart);
    const size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::copy_n(title.data(), n, ofn->lpstrFileTitle);
    ofn->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}

}  // namespace

// Services that do not override this behave as if the user cancelled.
bool IDialogService::ChoosePrinter(const PrintRequest&, PrintChoice*) { return false; }

IDialogService* GetDialogService() {
  // Loaded once, so the null test and the returned value agree even if another thread swaps the
  // service in between.
  IDialogService* s = gService.load();
  return s ? s : &QtService();
}

// Returns the previous service so the caller can put it back; passing null brings back the Qt one.
// The caller keeps ownership and must keep the service alive while it is installed.
IDialogService* SetDialogServiceForTesting(IDialogService* service) { return gService.exchange(service); }

// Installs itself and remembers what it replaced, so instances can nest. Destroy nested ones in
// reverse order, since the inner one holds a pointer to the outer.
ScriptedDialogService::ScriptedDialogService() { previous_ = SetDialogServiceForTesting(this); }

ScriptedDialogService::~ScriptedDialogService() {
  // Restores only while still current; a service installed later is left in place.
  if (gService.load() == this) SetDialogServiceForTesting(previous_);
}

void ScriptedDialogService::Push(const Answer& answer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  answers_.push_back(answer);
}

void ScriptedDialogService::AnswerMessageBox(int button) {
  Answer a;
  a.kind = Kind::MessageBox;
  a.button = button;
  Push(a);
}

// Tagged OpenFile for saving too: Next folds both kinds together, so one answer fits either
// dialog.
void ScriptedDialogService::AnswerFile(const std::u16string& path, int filterIndex) {
  Answer a;
  a.kind = Kind::OpenFile;
  a.text = path;
  a.index = filterIndex;
  Push(a);
}

void ScriptedDialogService::AnswerFolder(const std::u16string& folder) {
  Answer a;
  a.kind = Kind::Folder;
  a.text = folder;
  Push(a);
}

void ScriptedDialogService::AnswerColor(COLORREF color) {
  Answer a;
  a.kind = Kind::Color;
  a.color = color;
  Push(a);
}

void ScriptedDialogService::AnswerFont(const FontChoice& font) {
  Answer a;
  a.kind = Kind::Font;
  a.font = font;
  Push(a);
}

void ScriptedDialogService::AnswerMenu(UINT id) {
  Answer a;
  a.kind = Kind::Menu;
  a.id = id;
  Push(a);
}

void ScriptedDialogService::AnswerPrintToFile(const std::u16string& path, bool selection) {
  Answer a;
  a.kind = Kind::Print;
  a.text = path;
  a.selection = selection;
  Push(a);
}

// Sets both cancel signals, because MessageBox reads only `button` while the other dialogs test
// `ok`.
void ScriptedDialogService::AnswerCancel(Kind kind) {
  Answer a;
  a.kind = kind == Kind::SaveFile ? Kind::OpenFile : kind;
  a.ok = false;
  a.button = IDCANCEL;
  Push(a);
}

// Returns a copy made under the lock, so a test can walk it while other threads go on asking.
std::vector<ScriptedDialogService::Question> ScriptedDialogService::Asked() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return asked_;
}

std::vector<ScriptedDialogService::Question> ScriptedDialogService::Unexpected() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return unexpected_;
}

size_t ScriptedDialogService::PendingAnswers() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return answers_.size();
}

// Logs the question, then hands out the front answer if its kind matches. A mismatch leaves the
// queue untouched: with Color then MessageBox queued, a message box question is logged as
// unexpected and the Color answer waits for a colour question.
bool ScriptedDialogService::Next(const Question& q, Answer* out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  asked_.push_back(q);
  const Kind wanted = q.kind == Kind::SaveFile ? Kind::OpenFile : q.kind;
  if (answers_.empty() || answers_.front().kind != wanted) {
    unexpected_.push_back(q);
    return false;
  }
  *out = answers_.front();
  answers_.pop_front();
  return true;
}

int ScriptedDialogService::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
  Question q;
  q.kind = Kind::MessageBox;
  q.owner = owner;
  q.text = text;
  q.caption = caption;
  q.type = type;
  Answer a;
  // An unscripted question never blocks: a plain OK box returns IDOK, and other button sets return
  // IDCANCEL, even those without a Cancel button.
  if (!Next(q, &a)) return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
  return a.button;
}

bool ScriptedDialogService::ChooseFile(const FileRequest& request, std::u16string* path, int* filterIndex) {
  Question q;
  q.kind = request.save ? Kind::SaveFile : Kind::OpenFile;
  q.owner = request.owner;
  q.text = request.title;
  q.file = request;
  Answer a;
  if (!Next(q, &a) || !a.ok) return false;
  *path = a.text;
  *filterIndex = a.index;
  return true;
}

bool ScriptedDialogService::ChooseFolder(HWND owner, const std::u16string& title, const std::u16string& initial,
                                         std::u16string* folder) {
  Question q;
  q.kind = Kind::Folder;
  q.owner = owner;
  q.text = title;
  q.file.initialFolder = initial;
  Answer a;
  if (!Next(q, &a) || !a.ok) return false;
  *folder = a.text;
  return true;
}

bool ScriptedDialogService::ChooseColor(HWND owner, COLORREF initial, COLORREF*, COLORREF* chosen) {
  Question q;
  q.kind = Kind::Color;
  q.owner = owner;
  q.color = initial;
  Answer a;
  if (!Next(q, &a) || !a.ok) return false;
  *chosen = a.color;
  return true;
}

bool ScriptedDialogService::ChooseFont(HWND owner, const FontChoice& initial, FontChoice* chosen) {
  Question q;
  q.kind = Kind::Font;
  q.owner = owner;
  q.font = initial;
  Answer a;
  if (!Next(q, &a) || !a.ok) return false;
  *chosen = a.font;
  return true;
}

UINT ScriptedDialogService::ChooseMenuItem(HMENU menu, HWND owner, POINT) {
  Question q;
  q.kind = Kind::Menu;
  q.owner = owner;
  // Recorded before asking, so a test can inspect what the menu offered; the scripted id is then
  // checked against the same list. A rejected id still uses up its answer.
  EnabledIds(menu, &q.menuIds);
  Answer a;
  if (!Next(q, &a) || !a.ok) return 0;
  // A command the menu does not offer (or offers disabled) is not chosen.
  return std::find(q.menuIds.begin(), q.menuIds.end(), a.id) != q.menuIds.end() ? a.id : 0;
}

bool ScriptedDialogService::ChoosePrinter(const PrintRequest& request, PrintChoice* chosen) {
  Question q;
  q.kind = Kind::Print;
  q.owner = request.owner;
  q.print = request;
  Answer a;
  if (!Next(q, &a) || !a.ok) return false;
  chosen->file = a.text;
  chosen->printer.clear();
  chosen->selection = a.selection;
  return true;
}

}  // namespace plvui

using namespace plvui;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // A null caption becomes "Error", the Win32 default title.
  const std::u16string title = caption ? ToU16(caption) : u"Error";
  return GetDialogService()->MessageBox(owner, ToU16(text), title, type);
}

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return FileDialog(ofn, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return FileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return tlsCommDlgError; }

BOOL ChooseColorW(CHOOSECOLORW* cc) {
  if (!cc) return FALSE;
  COLORREF chosen = cc->rgbResult;
  // Without CC_RGBINIT the dialog starts from black, whatever rgbResult holds.
  if (!GetDialogService()->ChooseColor(cc->hwndOwner, (cc->Flags & CC_RGBINIT) ? cc->rgbResult : 0, cc->lpCustColors,
                                       &chosen))
    return FALSE;
  // A COLORREF carries its colour in the low three bytes; the top byte is cleared.
  cc->rgbResult = chosen & 0x00FFFFFF;
  return TRUE;
}

BOOL ChooseFontW(CHOOSEFONTW* cf) {
  if (!cf || cf->lStructSize < 60 || !cf->lpLogFont) return FALSE;
  FontChoice initial;
  if (cf->Flags & CF_INITTOLOGFONTSTRUCT) initial.font = *cf->lpLogFont;
  // iPointSize is also in tenths of a point, so it passes in and out unscaled.
  initial.pointSizeTenths = cf->iPointSize;
  initial.color = cf->rgbColors;
  FontChoice chosen;
  if (!GetDialogService()->ChooseFont(cf->hwndOwner, initial, &chosen)) return FALSE;
  *cf->lpLogFont = chosen.font;
  cf->iPointSize = chosen.pointSizeTenths;
  if (cf->Flags & CF_EFFECTS) cf->rgbColors = chosen.color;
  return TRUE;
}

BOOL BrowseForFolderW(HWND owner, LPCWSTR title, LPCWSTR initialFolder, LPWSTR out, int count) {
  if (!out || count <= 0) return FALSE;
  std::u16string folder;
  if (!GetDialogService()->ChooseFolder(owner, ToU16(title), ToU16(initialFolder), &folder)) return FALSE;
  // `count` includes the terminator: a 260-character folder does not fit a count of 260. The call
  // then fails with `out` untouched rather than returning a cut path.
  if (static_cast<int>(folder.size()) >= count) return FALSE;
  std::copy(folder.begin(), folder.end(), out);
  out[folder.size()] = 0;
  return TRUE;
}
