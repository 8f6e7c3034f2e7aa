/*
 * Turns title choices and line edits into title engine calls. Choosing a title opens its page,
 * syncs both fields and closes again at once, while an edit keeps the page open from focus to
 * leave, so a change can go straight to the engine. Open first makes another holder in g_current
 * close, then takes the engine lock; Close saves the page before it unlocks. SyncFields finds out
 * which engine field holds which line, and OnEditFocus needs that answer before OnEditChange can
 * write.
 */
#include "studio/authoring/wizards/ShowWizardTitles.h"

#include "platform/gdi/Gdi.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/wizards/ShowWizardDlg.h"
#include "studio/authoring/wizards/ShowWizardSettings.h"
#include "studio/prompter/TitleEngineLock.h"
#include "studio/prompter/ZebTitleEngine.h"
#include "studio/properties/PropertySetFileFields.h"

namespace wizard {

namespace {

constexpr uint32_t kPreviewWidth = 320, kPreviewHeight = 240;
constexpr size_t kEditedLineChars = 255;  // a line read from its edit as it changes

// The helper that holds the title engine now, or null.
CShowWizardZebHelper* g_current = nullptr;

// The size test keeps the pointer arithmetic in range, so a bare ".pgx" with no name before it is
// no program.
bool IsProgram(const std::u16string& path) {
  return path.size() > 4 && WcsICmp(path.c_str() + path.size() - 4, u".pgx") == 0;
}

}  // namespace

CShowWizardZebFile MakeTitleRecord(const std::u16string& source, const std::string& workingFolder,
                                   const std::u16string& contentFolder) {
  CShowWizardZebFile record;
  record.sourcePath = source;
  const std::u16string folder = Utf8ToUtf16(workingFolder) + u"/";
  if (!IsProgram(source)) {
    record.workingPath = folder + FileNameOf(source);
    return record;
  }
  // When the program can't be read or names no page, workingPath stays empty and Open later
  // returns false for this record.
  Quelbrook::String title;
  if (SUCCEEDED(ReadPgxPaths(source.c_str(), &title, nullptr, contentFolder.c_str())) && !title.IsEmpty())
    record.workingPath = folder + FileNameOf(std::u16string(title.GetString()));
  record.programCopy = folder + FileNameOf(source);
  return record;
}

CShowWizardZebHelper::CShowWizardZebHelper(ShowWizardWindow* window, std::array<std::u16string*, 2> lines,
                                           std::function<void()> stopVideo)
    : m_window(window), m_lines(lines), m_stopVideo(std::move(stopVideo)) {}

CShowWizardZebHelper::~CShowWizardZebHelper() {
  Close();
  if (g_current == this) g_current = nullptr;
}

bool CShowWizardZebHelper::Open() {
  if (g_current == this && m_engine) return true;
  if (g_current && g_current != this) g_current->Close();
  if (!m_current || m_current->workingPath.empty()) return false;
  IZebTitleEngine* engine = LockZebTitleEngine();
  if (!engine) return false;
  // Both holders are set before the page is opened, so that Close gives the lock back if the
  // opening fails.
  m_engine = engine;
  g_current = this;
  if (m_engine->PageTemplateOpenW(m_current->workingPath.c_str()) < 0) {
    Close();
    return false;
  }
  return true;
}

void CShowWizardZebHelper::Close() {
  // The engine pointer doubles as the sign that the lock is held: a second Close finds it null and
  // doesn't unlock twice.
  if (m_engine) {
    if (m_current) m_engine->PageTemplateSaveAsW(m_current->workingPath.c_str(), 0);
    m_engine = nullptr;
    UnlockTitleEngine();
  }
  if (g_current == this) g_current = nullptr;
}

HRESULT CShowWizardZebHelper::SyncFields(bool force) {
  if (!m_engine || !m_current) return E_FAIL;
  ZebFieldInfo fields[2];
  for (uint32_t i = 0; i < 2; ++i) {
    fields[i].tag = i;
    const HRESULT hr = TitleEngineFieldGetInfo(m_engine, &fields[i]);
    if (FAILED(hr)) {
      Close();
      return hr;
    }
  }
  // The upper field is line 1; with equal tops field 1 is.
  const bool firstOnTop = fields[0].top < fields[1].top;
  m_current->line1Field = firstOnTop ? 0 : 1;
  m_current->line2Field = firstOnTop ? 1 : 0;
  bool replaced = false;
  for (int line = 0; line < 2; ++line) {
    std::u16string* text = m_lines[static_cast<size_t>(line)];
    if (!text) continue;
    // The space goes into the wizard's own string too, since text points at it.
    if (text->empty()) *text = u" ";
    const int32_t field = line == 0 ? m_current->line1Field : m_current->line2Field;
    if (*text != fields[field].text) {
      m_engine->FieldReplaceText(static_cast<uint32_t>(field), text->c_str());
      replaced = true;
    }
  }
  if (replaced || force) Render();
  else Draw();
  return S_OK;
}

void CShowWizardZebHelper::Render() {
  if (!m_engine || !m_current) return;
  // Dropped first, so a failed render leaves no preview and the next OnSelectTitle forces a new
  // one.
  m_current->preview.reset();
  void* bitmap = nullptr;
  if (SUCCEEDED(m_engine->PageGetPreviewHBitmap(kPreviewWidth, kPreviewHeight, &bitmap)) && bitmap) {
    std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromHBITMAP(static_cast<HBITMAP>(bitmap)));
    if (picture && picture->GetLastStatus() == Gdiplus::Ok) m_current->preview = std::move(picture);
    DeleteObject(static_cast<HBITMAP>(bitmap));
  }
  Draw();
}

void CShowWizardZebHelper::Draw() {
  if (m_current && m_current->preview && m_window) m_window->SetPreviewImage(m_current->preview.get());
}

void CShowWizardZebHelper::OnSelectTitle(ShowWizardItem* item) {
  if (!item || !m_window) return;
  if (m_stopVideo) m_stopVideo();
  if (m_listLabel) m_window->ShowItemImages(m_listLabel);
  // If no record has the item's source, the former current record stays.
  for (CShowWizardZebFile* record : m_records)
    if (record->sourcePath == item->data) m_current = record;
  if (!m_current) return;
  if (Open()) {
    SyncFields(!m_current->preview);
    Close();
  }
}

void CShowWizardZebHelper::OnEditFocus(int line) {
  if (!m_window || line < 0 || line > 1) return;
  if (m_stopVideo) m_stopVideo();
  if (!Open()) return;
  SyncFields(true);
  if (!m_current) return;
  m_editField = line == 0 ? m_current->line1Field : m_current->line2Field;
  if (m_lineLabels[static_cast<size_t>(line)]) m_window->ShowItemImages(m_lineLabels[static_cast<size_t>(line)]);
  Draw();
}

void CShowWizardZebHelper::OnEditChange(int line, const std::u16string& given) {
  if (!m_engine || line < 0 || line > 1) return;
  std::u16string text = given.substr(0, kEditedLineChars);
  if (text.empty()) text = u" ";
  // The wizard's line is stored even when no field is known yet; only the engine call needs
  // m_editField.
  if (std::u16string* bound = m_lines[static_cast<size_t>(line)]) *bound = text;
  if (m_editField < 0) return;
  m_engine->FieldReplaceText(static_cast<uint32_t>(m_editField), text.c_str());
  Render();
}

void CShowWizardZebHelper::OnEditLeave() {
  Close();
  m_editField = -1;
  FreeOtherBitmaps();
}

void CShowWizardZebHelper::FreeOtherBitmaps() {
  // The current record keeps its picture because the window is handed a bare pointer to it, not a
  // copy.
  for (CShowWizardZebFile* record : m_records)
    if (record != m_current) record->preview.reset();
}

}  // namespace wizard
