// The program's start-up and shutdown: the fixed order that brings the
// system up on the main thread (resources, launcher, system check, command
// line, status window, settings, image defaults, thumbnail cache, content
// folders), the message loop around the main frame, and the order that
// takes it down again.
//
// Lifecycle: RunStudio runs once per process; the start-up state is set
// before the frame exists and read by the frame and the view.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/ui/User.h"
#include "studio/shell/CommandLine.h"

class AppFolders;
struct IQBImageIOManager;
struct IQBPMSplash;
struct IQBPropertySet;

namespace shell {

class CMainFrame;

struct StartupState {
  StartupCommandLine commandLine;
  bool shiftDown = false;
  bool ctrlDown = false;
  IQBPMSplash* status = nullptr;
  IQBPropertySet* sysConfig = nullptr;
  // The image module manager, kept from the image defaults to shutdown.
  IQBImageIOManager* imageIO = nullptr;
  // Closes the splash window off the main thread, which keeps its messages
  // flowing while the splash thread ends; joined at shutdown.
  std::thread splashCloser;
};

StartupState& GetStartupState();

// The steps of start-up and shutdown as they are reported to
// StudioOptions::onStep, each after it ran.
enum class StartupStep {
  kStatusWindow, kSettings, kUserFolders, kImageDefaults, kThumbnailCache, kContentFolders, kFrameShown,
  kContentFoldersCleared, kEnvironmentDestroyed, kEndLogLine, kThumbnailCacheStopped, kLauncherReleased,
  kImageDefaultsReleased
};

struct StudioOptions {
  // Arguments after the program name.
  std::vector<std::u16string> args;
  // Called on the main thread once the frame is shown, before the message
  // loop runs (tools drive the window from here, and post WM_CLOSE to it to
  // end the run).
  std::function<void(CMainFrame& frame)> onShown;
  // Called on the main thread after each step (tests follow the order).
  std::function<void(StartupStep step)> onStep;
  // Makes the application folders (tests; the environment owns them). Unset:
  // from the program file's path and the user's folders.
  std::function<AppFolders*()> folders;
};

// The whole run: start-up, the frame and its loop, shutdown. The exit code:
// 0 after a normal close or when another instance takes over, 1 when the
// start failed.
int RunStudio(const StudioOptions& options);

}  // namespace shell
