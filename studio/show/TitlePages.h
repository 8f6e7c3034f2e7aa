// How the show model's title contents reach the title engine: an interface
// the show declares and the title-engine adapter (studio/prompter) registers
// at load time. Without a registration every operation is absent and title
// contents keep whatever picture their working copy already has.
//
// Lifecycle: SetTitlePages at load (null at teardown); the operations take
// the adapter's lock for their whole run, so any thread may call them.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct TitleField {
  std::u16string label, text;
};

class ITitlePages {
 public:
  // The page opened and exported as PNG; false when there is no engine or
  // the page cannot be opened.
  virtual bool ExportPicture(const std::u16string& page, const std::u16string& png) = 0;
  // Every text field's label and whole text (lines joined by LF).
  virtual bool ReadFields(const std::u16string& page, std::vector<TitleField>* fields) = 0;
  // The lookup is asked for each field in field order; each field whose
  // label it answers takes that text (LF starts a new line); when any did,
  // the page is saved over itself (without an export image). `fields` gets
  // the labels and texts as they are afterwards; `replaced` whether any was.
  virtual bool ReplaceTexts(const std::u16string& page,
                            const std::function<bool(const std::u16string& label, std::u16string* text)>& lookup,
                            std::vector<TitleField>* fields, bool* replaced) = 0;

 protected:
  ~ITitlePages() = default;
};

inline std::atomic<ITitlePages*>& TitlePagesSlot() {
  static std::atomic<ITitlePages*> slot{nullptr};
  return slot;
}
inline void SetTitlePages(ITitlePages* pages) { TitlePagesSlot().store(pages); }
inline ITitlePages* GetTitlePages() { return TitlePagesSlot().load(); }
