// The ALSA sound cards' capture PCMs, for the two audio capture categories.
// Each call reads the cards afresh.
#pragma once

#include <string>
#include <vector>

namespace capture {

struct AlsaCaptureDevice {
  std::string pcm;       // "hw:CARD,DEVICE"
  std::u16string name;   // "card name: pcm name", checked as UTF-8
};

std::vector<AlsaCaptureDevice> EnumerateAlsaCapture();
// The shown name of a card and PCM; false when either is not UTF-8.
bool AlsaDeviceName(const std::string& card, const std::string& pcm, std::u16string* name);

}  // namespace capture
