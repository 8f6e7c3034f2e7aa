#include "studio/prompter/ZebEditorView.h"

namespace {
IZebEditorView* g_view = nullptr;
}

void SetZebEditorView(IZebEditorView* view) { g_view = view; }
IZebEditorView* GetZebEditorView() { return g_view; }
