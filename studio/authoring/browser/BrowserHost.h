// What the file browser asks of the rest of the studio: the controller's
// application settings, opening and importing files, opening shows, making
// shortcuts, the open show and the show mode. By default these go to the
// main view and its controller; tools and tests replace them.
//
// Lifecycle: process-wide; set before the browser is created. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "studio/properties/PropertySet.h"

struct BrowserHost {
  // The settings set with a new reference, or null.
  std::function<IQBPropertySet*()> settings;
  std::function<HRESULT(const std::u16string& path)> openFile;
  std::function<HRESULT(const std::u16string& path)> importFile;
  std::function<HRESULT(const std::u16string& path)> openShow;
  std::function<HRESULT(const std::vector<std::u16string>& paths)> createShortcuts;
  std::function<std::u16string()> openShowPath;
  std::function<bool()> showMode;
};

// The host in use (the main view's when nothing was set).
BrowserHost& GetBrowserHost();
// Replaces the main view's host.
void SetBrowserHost(const BrowserHost& host);
