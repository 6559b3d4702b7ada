/* The floors of Tonewell's ALSA figures: what a plain libasound program costs on the same
 * control device.
 *
 *   tonewell-bench-ctl open DEVICE   opens the control device and closes it: the floor of
 *                                    a `tonewell PROFILE` on that device
 *   tonewell-bench-ctl loop DEVICE   reads 14 elements every 120 ms until killed, one
 *                                    thread: the floor of the open window's poller
 *
 * The 14 reads are the refresh pass's, by numid on the default simulated card.  Exit
 * status 1 when the device does not open. */

#include <alsa/asoundlib.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

static const unsigned kPassNumids[14] = {14, 15, 2, 2, 4, 4, 1, 1, 3, 3, 6, 6, 7, 7};

static int loop(snd_ctl_t* ctl) {
    snd_ctl_elem_value_t* value = NULL;
    snd_ctl_elem_value_alloca(&value);
    for (;;) {
        for (unsigned i = 0; i < 14; ++i) {
            snd_ctl_elem_value_set_interface(value, SND_CTL_ELEM_IFACE_MIXER);
            snd_ctl_elem_value_set_numid(value, kPassNumids[i]);
            snd_ctl_elem_read(ctl, value);
        }
        const struct timespec period = {0, 120 * 1000 * 1000};
        nanosleep(&period, NULL);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "open") != 0 && strcmp(argv[1], "loop") != 0)) {
        fputs("usage: tonewell-bench-ctl open|loop DEVICE\n", stderr);
        return 2;
    }
    snd_ctl_t* ctl = NULL;
    if (snd_ctl_open(&ctl, argv[2], 0) < 0)
        return 1;
    if (strcmp(argv[1], "loop") == 0)
        return loop(ctl);
    snd_ctl_close(ctl);
    return 0;
}
