// Stand-ins a host without the application shell and the media browser
// registers for the two objects the controller creates at start-up: the
// application launcher and the thumbnail cache. Each is an object that
// answers only IUnknown and its interface id; it does nothing.
//
// Lifecycle: registered once in the process's class registry (repeat calls
// change nothing); the objects are reference counted.
#pragma once

#include <string>

#include "platform/com/Unknown.h"
#include "platform/win32/ResultCodes.h"

struct ImageBuffer;

HRESULT RegisterHostPlaceholders();
// The thumbnail cache alone (a program whose shell brings its own launcher);
// nothing when the cache's own factory is registered already.
HRESULT RegisterIconCachePlaceholder();

// The controller's show-host answers through the thumbnail cache it made: the
// cache's own component registers how (RegisterIconCacheAnswers); without it,
// or with the placeholder, E_NOTIMPL. `out` gets a 64 x 48 picture.
using IconCacheFileAnswer = HRESULT (*)(IUnknown* cache, const std::u16string& path, double seconds, ImageBuffer* out);
using IconCacheStockAnswer = HRESULT (*)(IUnknown* cache, int32_t index, ImageBuffer* out);
void RegisterIconCacheAnswers(IconCacheFileAnswer file, IconCacheStockAnswer stock);
HRESULT IconCacheFileThumbnail(IUnknown* cache, const std::u16string& path, double seconds, ImageBuffer* out);
HRESULT IconCacheStockThumbnail(IUnknown* cache, int32_t index, ImageBuffer* out);
