/*
 * Walks the sound cards and, within each, its PCM devices, keeping those that answer as capture
 * devices and have a usable name. Each kept device gets an address built from the card and device
 * numbers and a name joined by AlsaDeviceName.
 */
#include "platform/capture/AlsaCaptureDevices.h"

#include <alsa/asoundlib.h>

#include "platform/capture/CaptureDevices.h"

namespace capture {

bool AlsaDeviceName(const std::string& card, const std::string& pcm, std::u16string* name) {
  // Card "USB Mic" with PCM "Front" gives "USB Mic: Front"; an empty or identical PCM name leaves
  // "USB Mic" alone.
  std::string text = pcm.empty() || pcm == card ? card : card + ": " + pcm;
  return Utf8ToUtf16(text, name) && !name->empty();
}

std::vector<AlsaCaptureDevice> EnumerateAlsaCapture() {
  std::vector<AlsaCaptureDevice> out;
  int card = -1;
  // The search starts from -1, and ALSA sets the number back to -1 after the last card. A card
  // that can't be opened is passed over, as the next call goes on from its number.
  while (snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t* ctl = nullptr;
    std::string hw = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_ctl_card_info_alloca(&cardInfo);
    std::string cardName = snd_ctl_card_info(ctl, cardInfo) == 0 ? snd_ctl_card_info_get_name(cardInfo) : hw;
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
      snd_pcm_info_t* info = nullptr;
      snd_pcm_info_alloca(&info);
      snd_pcm_info_set_device(info, static_cast<unsigned>(device));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
      if (snd_ctl_pcm_info(ctl, info) < 0) continue;  // no capture side
      AlsaCaptureDevice d;
      d.pcm = hw + "," + std::to_string(device);
      // A name that is empty or not UTF-8 drops this device only.
      if (!AlsaDeviceName(cardName, snd_pcm_info_get_name(info), &d.name)) continue;
      out.push_back(std::move(d));
    }
    snd_ctl_close(ctl);
  }
  return out;
}

}  // namespace capture
