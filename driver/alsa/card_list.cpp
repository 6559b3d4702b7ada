/*
 * Lists the sound cards by briefly opening each one's control device, and looks up control device
 * names in the ALSA configuration; failures give a shorter list or false.
 */
#include "driver/uniaud.h"

#include <alsa/asoundlib.h>

namespace tonewell::driver {

std::vector<AlsaCard> alsa_cards() {
    std::vector<AlsaCard> cards;
    snd_ctl_card_info_t* info = nullptr;
    if (snd_ctl_card_info_malloc(&info) < 0)
        return cards;
    // Starting from -1 asks for the first card, and -1 comes back after the last: cards 0 and 2
    // give 0, 2, -1.
    for (int number = -1; snd_card_next(&number) == 0 && number >= 0;) {
        const std::string device = "hw:" + std::to_string(number);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, device.c_str(), SND_CTL_NONBLOCK) < 0)
            continue;
        const int err = snd_ctl_card_info(ctl, info);
        snd_ctl_close(ctl);
        if (err < 0)
            continue;
        cards.push_back({number, snd_ctl_card_info_get_id(info), snd_ctl_card_info_get_name(info)});
    }
    snd_ctl_card_info_free(info);
    return cards;
}

bool alsa_defines_ctl(std::string_view name) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || !top)
        return false;
    const std::string key = "ctl." + std::string(name);
    snd_config_t* node = nullptr;
    const bool found = snd_config_search(top, key.c_str(), &node) == 0;
    // The node belongs to the tree, so only the yes or no outlives this reference.
    snd_config_unref(top);
    return found;
}

} // namespace tonewell::driver
