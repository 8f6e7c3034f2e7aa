// The show model's title pages through the title-engine adapter.
#include "platform/win32/WideChar.h"
#include "studio/prompter/TitleEngineLock.h"
#include "studio/prompter/ZebTitleEngine.h"
#include "studio/show/TitlePages.h"

namespace {

// The adapter, locked for one piece of work.
class LockedEngine {
 public:
  // The engine pointer doubles as the record of whether a lock is held: the destructor unlocks for
  // a non-null pointer and does nothing otherwise.
  LockedEngine() : engine_(LockZebTitleEngine()) {}
  ~LockedEngine() {
    if (engine_) UnlockTitleEngine();
  }
  // A copy would unlock a second time for one lock.
  LockedEngine(const LockedEngine&) = delete;
  LockedEngine& operator=(const LockedEngine&) = delete;
  IZebTitleEngine* operator->() const { return engine_; }
  explicit operator bool() const { return engine_ != nullptr; }
  IZebTitleEngine* get() const { return engine_; }

 private:
  IZebTitleEngine* engine_;
};

// Lists the fields in tag order, so an entry's index is also its field's tag; ReplaceTexts depends
// on that. A null `fields` skips the listing.
void ListFields(IZebTitleEngine* engine, std::vector<TitleField>* fields) {
  if (!fields) return;
  fields->clear();
  uint32_t count = 0;
  engine->PageGetTextFieldCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    ZebFieldInfo info;
    info.tag = i;
    TitleEngineFieldGetInfo(engine, &info);
    // The whole text, so that multi-line fields keep their other lines.
    std::u16string text;
    if (FAILED(TitleEngineFieldGetWholeText(engine, i, &text))) text = info.text;
    fields->push_back({info.label, text});
  }
}

class TitlePagesAdapter final : public ITitlePages {
 public:
  bool ExportPicture(const std::u16string& page, const std::u16string& png) override {
    LockedEngine engine;
    // Zero is the success value here. The early return still releases the lock through the
    // destructor of `engine`.
    if (!engine || engine->PageTemplateOpenW(page.c_str()) != 0) return false;
    engine->PageExportAsPNG(Utf16ToUtf8(png).c_str());
    return true;
  }
  bool ReadFields(const std::u16string& page, std::vector<TitleField>* fields) override {
    LockedEngine engine;
    if (!engine || engine->PageTemplateOpenW(page.c_str()) != 0) return false;
    ListFields(engine.get(), fields);
    return true;
  }
  // Asks `lookup` about the label of each field, writes the texts it accepts and saves the page
  // under its own name if there were any. `fields` is listed after that, so it shows the page with
  // the new texts.
  bool ReplaceTexts(const std::u16string& page,
                    const std::function<bool(const std::u16string& label, std::u16string* text)>& lookup,
                    std::vector<TitleField>* fields, bool* replaced) override {
    if (replaced) *replaced = false;
    LockedEngine engine;
    if (!engine || engine->PageTemplateOpenW(page.c_str()) != 0) return false;
    std::vector<TitleField> before;
    ListFields(engine.get(), &before);
    bool any = false;
    for (size_t i = 0; i < before.size(); ++i) {
      std::u16string text;
      // A refused label leaves its field as it is; an empty `lookup` refuses all of them.
      if (!lookup || !lookup(before[i].label, &text)) continue;
      engine->FieldReplaceText(static_cast<uint32_t>(i), text.c_str());
      any = true;
    }
    if (any) engine->PageTemplateSaveAsW(page.c_str(), 0);
    ListFields(engine.get(), fields);
    if (replaced) *replaced = any;
    return true;
  }
};

TitlePagesAdapter g_pages;

}  // namespace

void RegisterTitlePagesAdapter() { SetTitlePages(&g_pages); }
