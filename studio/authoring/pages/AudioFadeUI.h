// The fade-in and fade-out settings of an audio or video content: two check
// boxes and two seconds boxes over the content's "AudioControl" records
// (entries 0 and 1, 40 bytes each: byte 0 enabled, a 32-bit float of
// seconds at byte 16; the other bytes are kept as read). A record of another
// length counts as absent: the boxes show the defaults and a click writes
// nothing.
//
// Lifecycle: Attach once after the page's dialog exists; SetSet binds a
// content set (one reference held) and SetSet(null) lets it go. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/User.h"
#include "studio/properties/Notification.h"

struct IQBPropertySet;
class CQBTooltip;

namespace authoring {

struct AudioControlRecord {
  static constexpr uint32_t kSize = 40;
  uint8_t bytes[kSize] = {};
  bool Enabled() const { return bytes[0] != 0; }
  float Seconds() const;
  void SetEnabled(bool on) { bytes[0] = on ? 1 : 0; }
  void SetSeconds(float seconds);
};

class AudioFadeUI : public QBPropertyNotification {
 public:
  ~AudioFadeUI() override;
  void Attach(HWND dialog, CQBTooltip* tooltip, int checkIn, int labelIn, int editIn, int checkOut, int labelOut,
              int editOut);
  void SetSet(IQBPropertySet* set);
  void Refresh();
  void Show(int command);
  // A check box was clicked (0 in, 1 out).
  void OnCheck(int which);
  // The seconds box lost the focus (0 in, 1 out): a usable number becomes the
  // record's length in one undo step; anything else shows the stored value again.
  void CommitDuration(int which);
  // The focus was in a seconds box, which was committed.
  bool CommitFocusedEdit();
  // Swallows a typed character other than a digit, "." or backspace.
  bool FilterChar(const MSG* msg);
  int EditId(int which) const { return which ? editOut_ : editIn_; }
  int CheckId(int which) const { return which ? checkOut_ : checkIn_; }
  bool Owns(int id) const { return id == checkIn_ || id == checkOut_ || id == editIn_ || id == editOut_; }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

 private:
  bool Read(int which, AudioControlRecord* out) const;
  HWND Item(int id) const { return dialog_ ? GetDlgItem(dialog_, id) : nullptr; }

  HWND dialog_ = nullptr;
  int checkIn_ = 0, labelIn_ = 0, editIn_ = 0, checkOut_ = 0, labelOut_ = 0, editOut_ = 0;
  int show_ = SW_SHOW;
  IQBPropertySet* set_ = nullptr;
};

}  // namespace authoring
