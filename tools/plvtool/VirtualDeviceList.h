// plvtool's own device list: without PLV_VIRTUAL_DEVICES, one virtual camera
// and one virtual microphone, for this process only (the file goes with it).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace plvtool {

inline void EnableVirtualDevices() {
  if (std::getenv("PLV_VIRTUAL_DEVICES")) return;
  std::string path = "/tmp/plvtool_devices_";
  path.append(std::to_string(getpid())).append(".txt");
  std::ofstream(path) << "camera \"Virtual Camera\"\n"
                         "mic \"Virtual Microphone\" tone=1000\n";
  setenv("PLV_VIRTUAL_DEVICES", path.c_str(), 1);
  static const struct Remove {
    std::string file;
    ~Remove() { std::remove(file.c_str()); }
  } remove{path};
}

}  // namespace plvtool
