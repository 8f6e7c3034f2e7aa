// A still-picture content: a picture file (ContentType 4, 5, 7, 19, 20, 41),
// a title page (6: a working copy of the title document and the PNG the
// title engine renders from it, its fields' labels and texts kept as
// "CGLabel" and "CGText" entries of the content set), a
// picture resource of the program (21), a picture handed over as a stream
// (22), the effect set's own pictures (12, 18). One picture goes into a
// video source shown by the content's video object; large pictures and
// pictures on network or optical drives are shown from a reduced working
// copy in the show's media folder. Rotation and 4:3 framing are applied
// before the picture is shown.
//
// Lifecycle: the video source lives from the first Prepare to the Reset
// that brings the count back to 0; the video object until destruction.
// Working copies this content wrote are deleted with it when it owns them.
#pragma once

#include <vector>

#include "studio/show/Content.h"
#include "studio/show/TitlePages.h"

// {F0609AD7-2F4D-441F-B29A-5B6092FB728C}
extern const GUID kImageContentFileType;

class CQBContentImg : public CQBContent {
 public:
  CQBContentImg(IQBShowHost* host, int32_t type);
  CQBContentImg(IQBShowHost* host, IQBPropertySet* set);
  // Over a stored set; `refreshCopy` false leaves the working copy to the kind.
  CQBContentImg(IQBShowHost* host, IQBPropertySet* set, bool refreshCopy);
  ~CQBContentImg() override;

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT Reset() override;
  HRESULT Pause() override { return 0; }
  bool FileExists() override;
  HRESULT SetPath(const std::u16string* path, bool updateThumbnail) override;
  // The thumbnail of the picture shown: a title page's working copy, else
  // GetFullPath; E_FAIL without one.
  HRESULT UpdateThumbnail() override;
  HRESULT AppendKeywordText(std::u16string* text) override;
  bool UpdateResourceCopy(bool force, bool duplicate) override;
  HRESULT OpenImageStream(IStream** out) override;
  void DeleteGeneratedFiles() override;
  // The working copy's path; empty when the content shows its file itself.
  virtual std::u16string GetWorkingCopyPath();
  // Size, alpha and whether a working copy is needed, from the picture at `path`.
  HRESULT UpdatePictureInfo(const std::u16string& path);
  // The generated files stay when the content goes (the show keeps them).
  void KeepGeneratedFiles() { ownsGeneratedFiles_ = false; }
  // The picture of a ContentType 22 content (a reference is taken).
  void SetObjectStream(IStream* stream);

  // Title pages (ContentType 6 and 38; ImageTitle.cpp), through the title
  // engine the show model reaches (TitlePages.h); without one they keep the
  // picture their working copy already has.
  // The working copy's PNG exported again unless it is newer than the copy;
  // then, with `readFields`, the fields read and the thumbnail made.
  HRESULT RenderTitle(bool readFields);
  // "CGLabel" and "CGText" of every field of the working copy.
  HRESULT ReadTitleFields();
  // While the show wizard builds a show (unless it keeps its template): each
  // field takes the wizard's text for its label, the copy is saved and its
  // picture exported.
  void ApplyWizardTitleTexts();
  // Each field whose label `source`'s "CGLabel" entries name takes that
  // text; when any did, the copy is saved and rendered. True when any did.
  bool ApplyTitleTexts(IQBPropertySet* source);
  // Field i of the working copy takes the content's "CGText" entry i (each
  // field that has one); the copy is saved and its picture and thumbnail
  // made again. False without an engine, a set or a working copy.
  bool ApplyStoredFieldTexts();
  // The working copy's PNG; empty without a working copy.
  std::u16string TitlePicturePath();

 protected:
  bool IsTitle() const;
  // Modification times of both files; false when either cannot be read.
  static bool FileTimes(const std::u16string& a, const std::u16string& b, int64_t* ta, int64_t* tb);
  // The PNG exported from the working copy, and its picture information.
  bool ExportTitlePicture(const std::u16string& copy, const std::u16string& png);
  // The fields as "CGLabel" and "CGText" entries, without marking the show changed.
  void StoreTitleFields(const std::vector<TitleField>& fields);
  // The resolution copy: the picture fitted into 320 x 240 in its own format.
  HRESULT MakeResolutionCopy(const std::u16string& source, const std::u16string& target);
  // Rotation and 4:3 framing of a decoded picture, encoded again (PNG with alpha).
  HRESULT PostProcess(IStream** stream);

  IStream* objectStream_ = nullptr;
  bool ownsGeneratedFiles_ = false;
  // The working copy's number is chosen (or was stored with the show): 0
  // then names the un-numbered copy, not "choose one".
  bool copyNamed_ = false;
};
