// A sync-media item: a web link (command, text, target frame) or a named
// time marker that travels with an action into the published output. It
// lives in an effect-set entry's "SyncMedia" set and is deleted with it.
#pragma once

#include <string>

#include "studio/properties/Property.h"

class CQBContentSyncMedia : public QBPropertyNotification {
 public:
  // A new item with a set of its own.
  CQBContentSyncMedia();
  // An item over a stored set (a reference is taken).
  explicit CQBContentSyncMedia(IQBPropertySet* set);
  ~CQBContentSyncMedia() override;
  CQBContentSyncMedia(const CQBContentSyncMedia&) = delete;
  CQBContentSyncMedia& operator=(const CQBContentSyncMedia&) = delete;

  IQBPropertySet* GetPropertySet();
  const std::u16string& GetCommand() const { return command_.Value(); }
  const std::u16string& GetContentString() const { return contentString_.Value(); }
  const std::u16string& GetFrameString() const { return frameString_.Value(); }
  const std::u16string& GetTimeMarkerName() const { return timeMarkerName_.Value(); }
  bool IsTimeMarker() const { return timeMarkerInt_.Value() != 0; }
  int64_t Time() const { return time_; }
  int64_t Length() const { return length_; }
  void SetTime(int64_t t) { time_ = t; }
  void SetLength(int64_t t) { length_ = t; }
  void SetCommand(const std::u16string& text) { command_ = text; }
  void SetTimeMarker(bool on) { timeMarkerInt_ = on ? 1 : 0; }
  // Empty the property, then store the text when given.
  void SetContentString(const std::u16string* text) { contentString_ = text ? *text : std::u16string(); }
  void SetFrameString(const std::u16string* text) { frameString_ = text ? *text : std::u16string(); }
  void SetTimeMarkerName(const std::u16string* text) { timeMarkerName_ = text ? *text : std::u16string(); }
  // A null text keeps the property.
  void SetContentStringKeep(const std::u16string* text) {
    if (text) contentString_ = *text;
  }
  // Appends the marker name and the content string, each with a space.
  HRESULT GetKeywordText(std::u16string* text) const;

 private:
  void Bind(IQBPropertySet* set);

  Property<IQBPropertySet*> set_;
  Property<int32_t> contentType_;
  Property<int64_t> time_;
  Property<int64_t> length_;
  Property<int32_t> timeMarkerInt_;
  Property<std::u16string> command_;
  Property<std::u16string> contentString_;
  Property<std::u16string> frameString_;
  Property<std::u16string> timeMarkerName_;
  bool listening_ = false;
};
