// The title engine's start-up record and its three steps: early
// initialisation (folders found, settings read, no editor), late
// initialisation (folders and settings made, the editor created, the
// start-up marker "edit.rec" written) and close (settings written, editor
// destroyed, marker deleted). Also the registry of global settings that the
// value ids 0x4000 to 0x401E reach. Caller's thread, under the library lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "titleengine/editor/api/ZEBT.h"

class CGEditor;

struct EngineStartup {
  uint32_t edition = 0;
  void* instance = nullptr;
  intptr_t earlyValue = 0;
  void* hostWindow = nullptr;
  intptr_t hostValue = 0;
  int32_t phase = 0;  // 0 closed or starting, 1 editor being made, 2 running
  int32_t foldersDone = 0;
  std::string engineFolder, titleFolder, documentsFolder;
  std::string projectsFolder, exportFolder, stylesFolder, imageFolder, textFolder, currentFolder;
  std::string paletteFile, helpFile;
  int32_t pageWidth = 640, pageHeight = 480;
  std::string pageToOpen, projectName, backgroundPath;
  int32_t backgroundFlag = 0;
  FILE* debugLog = nullptr;
  int32_t hostSlots[10] = {};
  std::string hostString;
  std::string binFont;
  int32_t iniRead = 0;  // CG.ini was found by the last read
};

EngineStartup& Engine_Startup();
// The one editor: null until late initialisation and after close.
CGEditor*& Engine_Editor();
// The library's lock: every export holds it for its whole run.
std::recursive_mutex& Engine_ApiLock();

// The host's attribute-change callback (null until it registers one); kept
// across start-ups.
using HostAttributeChangeFn = void (*)(uint32_t id);
HostAttributeChangeFn& Host_AttributeChangeCallback();
// An attribute the host shows changed: the host's callback hears 4186 when
// notifyHost is set, the editor (when there is one) gets command 73 when
// refreshSample is set.
void Host_NotifyAttributeChange(bool notifyHost, bool refreshSample);

// The "prj:" and "bg:" tokens of a command line (UTF-8).
void Init_ParseCommandLine(const char* commandLine);
// The process's own command line, its arguments joined by spaces.
std::string Init_ProcessCommandLine();

// The settings registry: numbers travel as a double at value, strings as
// NUL-terminated text (at most capacity bytes with the NUL on a get).
// Returns 1 when the id is one it answers.
int Settings_AccessValue(uint32_t id, void* value, int set, size_t capacity = 260);
