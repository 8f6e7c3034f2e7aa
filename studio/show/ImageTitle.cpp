// The image kind's title pages: the working copy of the title document is
// rendered to a PNG beside it by the title engine, its fields' labels and
// texts are kept in the content set, and texts from the show wizard or from
// a set go into the copy's fields.
#include <filesystem>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/ImageContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/ShowWizardText.h"

std::u16string CQBContentImg::TitlePicturePath() {
  const std::u16string copy = GetWorkingCopyPath();
  if (copy.empty()) return {};
  std::filesystem::path png(NativePath(copy.c_str()));
  png.replace_extension(".png");
  return Utf8ToUtf16(png.string());
}

bool CQBContentImg::ExportTitlePicture(const std::u16string& copy, const std::u16string& png) {
  ITitlePages* pages = GetTitlePages();
  if (!pages || copy.empty() || png.empty() || !pages->ExportPicture(copy, png)) return false;
  UpdatePictureInfo(png);
  return true;
}

void CQBContentImg::StoreTitleFields(const std::vector<TitleField>& fields) {
  IQBPropertySet* set = contentSet_.Value();
  if (!set) return;
  // Only entries that change are written: a page read again as it was
  // leaves the show unchanged.
  for (size_t i = 0; i < fields.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    std::u16string label, text;
    if (FAILED(pgetf(set, "CGLabel[*]%S", index, &label)) || label != fields[i].label)
      psetf(set, "CGLabel[*]%S", index, fields[i].label);
    if (FAILED(pgetf(set, "CGText[*]%S", index, &text)) || text != fields[i].text)
      psetf(set, "CGText[*]%S", index, fields[i].text);
  }
}

HRESULT CQBContentImg::RenderTitle(bool readFields) {
  const std::u16string copy = GetWorkingCopyPath();
  const std::u16string png = TitlePicturePath();
  if (copy.empty()) return E_FAIL;
  int64_t pngTime = 0, copyTime = 0;
  if (showpaths::FileExists(png) && FileTimes(png, copy, &pngTime, &copyTime)) {
    if (pngTime < copyTime) ExportTitlePicture(copy, png);
    if (readFields) {
      ReadTitleFields();
      UpdateThumbnail();
    }
    return 0;
  }
  const bool exported = ExportTitlePicture(copy, png);
  if (readFields) ReadTitleFields();
  return exported ? 0 : E_FAIL;
}

HRESULT CQBContentImg::ReadTitleFields() {
  ITitlePages* pages = GetTitlePages();
  const std::u16string copy = GetWorkingCopyPath();
  std::vector<TitleField> fields;
  if (!pages || copy.empty() || !pages->ReadFields(copy, &fields)) return E_FAIL;
  StoreTitleFields(fields);
  return 0;
}

void CQBContentImg::ApplyWizardTitleTexts() {
  IQBPropertySet* wizard = host_ ? host_->WizardShowSettings() : nullptr;
  if (!wizard || WizardKeepsTemplate()) return;
  ITitlePages* pages = GetTitlePages();
  const std::u16string copy = GetWorkingCopyPath();
  std::vector<TitleField> fields;
  bool replaced = false;
  auto lookup = [wizard](const std::u16string& label, std::u16string* text) {
    *text = LookupTitleText(label, wizard);
    return true;
  };
  if (!pages || copy.empty() || !pages->ReplaceTexts(copy, lookup, &fields, &replaced)) {
    // Without the engine the stored texts still follow the wizard.
    CQBContent::ApplyWizardTitleTexts();
    return;
  }
  StoreTitleFields(fields);
  ExportTitlePicture(copy, TitlePicturePath());
  ownsGeneratedFiles_ = true;
}

bool CQBContentImg::ApplyTitleTexts(IQBPropertySet* source) {
  ITitlePages* pages = GetTitlePages();
  const std::u16string copy = GetWorkingCopyPath();
  if (!pages || !source || copy.empty()) return false;
  std::vector<TitleField> fields;
  bool replaced = false;
  auto lookup = [source](const std::u16string& label, std::u16string* text) {
    return FindTitleText(label, source, text);
  };
  if (!pages->ReplaceTexts(copy, lookup, &fields, &replaced) || !replaced) return false;
  StoreTitleFields(fields);
  RenderTitle(false);
  ownsGeneratedFiles_ = true;
  return true;
}

bool CQBContentImg::ApplyStoredFieldTexts() {
  ITitlePages* pages = GetTitlePages();
  IQBPropertySet* set = contentSet_.Value();
  if (!pages || !set || !IsTitle()) return false;
  UpdateResourceCopy(false, false);
  const std::u16string copy = GetWorkingCopyPath();
  if (copy.empty()) return false;
  // The fields are asked in order, so the n-th question is field n.
  int32_t next = 0;
  auto byIndex = [set, &next](const std::u16string&, std::u16string* text) {
    return SUCCEEDED(pgetf(set, "CGText[*]%S", next++, text));
  };
  std::vector<TitleField> fields;
  bool replaced = false;
  if (!pages->ReplaceTexts(copy, byIndex, &fields, &replaced)) return false;
  StoreTitleFields(fields);
  ExportTitlePicture(copy, TitlePicturePath());
  UpdateThumbnail();
  return true;
}
