// The header every action page shares: a thumbnail in a 68 x 52 frame, a
// bold navy type label, a path link that opens the media file's folder in
// the file browser, an info line and up to three optional buttons. Pages
// derive from CTabDlgActions<IDD> and set the header's control ids in their
// constructor; their OnInit runs the base's first.
//
// Lifecycle: constructed with its frame; the dialog window lives from the
// frame's creation until the main view goes. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/HyperLink.h"
#include "studio/shell/PageFactory.h"
#include "studio/shell/controls/Tooltip.h"

struct IQBPropertySet;

namespace authoring {

struct HeaderIds {
  int picture = 0, frame = 0, typeLabel = 0, pathLink = 0, infoText = 0;
  int optional1 = 0, optional2 = 0, optional3 = 0;
};

class ActionPageHeader : public shell::ActionPageBase {
 public:
  ActionPageHeader(int32_t dialogId, const HeaderIds& ids);
  ~ActionPageHeader() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  void SetTypeText(const std::u16string& text);
  const std::u16string& TypeText() const { return typeText_; }
  // The path goes into the link (its localised form, cut to 36 characters).
  void ShowPathLink(const std::u16string& path);
  const std::u16string& MediaPath() const { return mediaPath_; }
  CHyperLink& PathLink() { return link_; }
  const HeaderIds& Ids() const { return ids_; }
  HWND Item(int id) const { return Window() && id ? GetDlgItem(Window(), id) : nullptr; }
  // Opens the media file's folder (or its nearest existing one) in the browser;
  // a missing file is reported after.
  void OnPathLinkClicked();
  // A file dropped on the thumbnail frame: media files and audio or video
  // reference files go to the controller's import. True when one was handed on.
  bool DropFile(POINT pagePoint, const std::u16string& path);

  // Colour of the page background and its brush (the theme's button face).
  static COLORREF PageBackground();
  static HBRUSH PageBrush();

 protected:
  // The tooltip, made and bound to the application settings; the ids'
  // controls get a tip each (their string is the id's).
  void CreateTooltip(std::initializer_list<int> ids);
  // Sizes the page to the creation rectangle and the frame control (the empty
  // page's own initialisation, which skips the rest of the header).
  void SizeFrame(int width, int height);

  HeaderIds ids_;
  std::unique_ptr<CQBTooltip> tooltip_;

 private:
  std::u16string typeText_ = u"Type";
  std::u16string mediaPath_;
  CHyperLink link_;
  HFONT typeFont_ = nullptr;
};

template <int32_t IDD>
class CTabDlgActions : public ActionPageHeader {
 public:
  explicit CTabDlgActions(const HeaderIds& ids) : ActionPageHeader(IDD, ids) {}
};

// A stored path beginning with "\" made absolute against the Content folder.
std::u16string ResolveContentPath(const std::u16string& path);
// The localised text of a path (the path itself when the map has none).
std::u16string LocalizedPath(const std::u16string& path);

// Typed reads of one entry; false when absent or of another length.
bool ReadWide(IQBPropertySet* set, const char* name, uint32_t index, size_t maxChars, std::u16string* out);
bool ReadInt64(IQBPropertySet* set, const char* name, int64_t* out);
bool ReadDouble(IQBPropertySet* set, const char* name, double* out);
bool ReadFloat(IQBPropertySet* set, const char* name, float* out);
bool ReadInt32(IQBPropertySet* set, const char* name, int32_t* out);
// A data block of exactly `length` bytes (a block of any other length is absent).
bool ReadBlock(IQBPropertySet* set, const char* name, uint32_t index, void* out, uint32_t length);
// A child set (a new reference) or null.
IQBPropertySet* ReadChild(IQBPropertySet* set, const char* name, uint32_t index = 0);
// A wide string written without its terminator.
HRESULT WriteWide(IQBPropertySet* set, const char* name, uint32_t index, const std::u16string& text);

}  // namespace authoring
