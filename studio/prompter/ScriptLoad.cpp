/*
 * Replaces the teleprompter's script as a fresh start, and turns UTF-8 bytes into text fit for
 * that. The loading flag is set before the font and text change and is held until the window has
 * been told; the undo history is emptied after the insert, which would otherwise remain undoable.
 */
#include "studio/prompter/ScriptLoad.h"

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Undo.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {
namespace {
constexpr UINT kDefaultScriptString = 12891;
}

void SetTeleprompterText(CD3DTeleprompter& prompter, const std::u16string* text, int32_t height,
                         const std::u16string& face, uint32_t flags) {
  prompter.ClearScript();
  prompter.SetLoading(true);
  prompter.SetScriptFont(face, height, flags);
  if (text) {
    prompter.InsertText(*text, true);
  } else {
    LPCWSTR fallback = nullptr;
    // With a buffer size of 0 LoadStringW stores a pointer to the resource itself, which need not
    // be terminated, so the view takes its length from n.
    const int n = LoadStringW(GetResourcePackModule(), kDefaultScriptString, reinterpret_cast<LPWSTR>(&fallback), 0);
    prompter.InsertText(n > 0 && fallback ? std::u16string_view(fallback, static_cast<size_t>(n)) : u"", false);
  }
  // Loading is not undoable.
  TAVISHUTILS::UndoRedoMgr::Get()->ClearRedo();
  TAVISHUTILS::UndoRedoMgr::Get()->Clear();
  prompter.RewrapFrom(0);
  if (prompter.IsLoading()) {
    // The window rebuilds once while the flag is still set, then it clears.
    prompter.OnScriptChanged();
    prompter.SetLoading(false);
  }
  prompter.SetScrollPosition(0, true);
}

std::u16string ScriptTextFromUtf8(std::string_view bytes) {
  std::u16string in = Utf8ToUtf16(bytes);
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0) continue;
    // Drops the CR of a pair; a CR on its own is kept.
    if (in[i] == 13 && i + 1 < in.size() && in[i + 1] == 10) continue;
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace Quelbrook
