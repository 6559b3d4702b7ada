/* The floors of Tonewell's ALSA figures: what a plain libasound program costs on the same
 * control device.
 *
 *   tonewell-bench-ctl open DEVICE   opens the control device and closes it: the floor of
 *                                    a `tonewell PROFILE` on that device
 *   tonewell-bench-ctl loop DEVICE   reads 14 elements every 120 ms until killed, one
 *                                    thread: the floor of the open window's poller
 *   tonewell-bench-ctl apply DEVICE  the 25 writes of the bench's profile, each a read and
 *                                    a write of its element by name, inline: the floor of
 *                                    `tonewell PROFILE` doing its writes
 *   tonewell-bench-ctl set DEVICE    the same for the writes on stdin, a line each,
 *                                    NAME=VALUE[,VALUE...] (index 0; on and off for 1, 0):
 *                                    the same floor on a device of other elements (a sound
 *                                    server's)
 *
 * The 14 reads are the refresh pass's, by numid on the default simulated card; the
 * writes' elements are the default card's.  Exit status 1 when the device does not open
 * or a write fails. */

#include <alsa/asoundlib.h>

#include <stdio.h>
#include <stdlib.h>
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

/* The default card's elements by control id, and the bench profile's 25 writes. */
static const struct {
    const char* name;
    unsigned index;
} kElements[16] = {
    {NULL, 0},
    {"Front Playback Volume", 0},
    {"Front Playback Switch", 0},
    {"Headphone Playback Volume", 0},
    {"Headphone Playback Switch", 0},
    {"Mic Boost Volume", 0},
    {"Beep Playback Volume", 0},
    {"Beep Playback Switch", 0},
    {"Capture Volume", 0},
    {"Capture Switch", 0},
    {"Capture Volume", 1},
    {"Capture Switch", 1},
    {NULL, 0},
    {"Input Source", 0},
    {"Master Playback Volume", 0},
    {"Master Playback Switch", 0},
};

static const int kWrites[25][3] = {
    {1, 0, 10}, {1, 1, 20}, {2, 0, 0}, {2, 1, 1},  {3, 0, 30}, {3, 1, 40},  {4, 0, 1},
    {4, 1, 0},  {6, 0, 3},  {6, 1, 4}, {7, 0, 1},  {7, 1, 0},  {14, 0, 50}, {15, 0, 0},
    {8, 0, 5},  {8, 1, 6},  {9, 0, 0}, {9, 1, 1},  {10, 0, 7}, {10, 1, 8},  {11, 0, 1},
    {11, 1, 1}, {5, 0, 2},  {5, 1, 2}, {13, 0, 1},
};

static int apply(snd_ctl_t* ctl) {
    snd_ctl_elem_value_t* value = NULL;
    snd_ctl_elem_value_alloca(&value);
    int failed = 0;
    for (unsigned i = 0; i < 25; ++i) {
        const int id = kWrites[i][0], channel = kWrites[i][1], v = kWrites[i][2];
        snd_ctl_elem_value_clear(value);
        snd_ctl_elem_value_set_interface(value, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(value, kElements[id].name);
        snd_ctl_elem_value_set_index(value, kElements[id].index);
        if (snd_ctl_elem_read(ctl, value) < 0) {
            ++failed;
            continue;
        }
        if (id == 13)
            snd_ctl_elem_value_set_enumerated(value, (unsigned)channel, (unsigned)v);
        else
            snd_ctl_elem_value_set_integer(value, (unsigned)channel, v);
        failed += snd_ctl_elem_write(ctl, value) < 0;
    }
    return failed ? 1 : 0;
}

static long value_of(const char* text) {
    if (strcmp(text, "on") == 0)
        return 1;
    if (strcmp(text, "off") == 0)
        return 0;
    return strtol(text, NULL, 10);
}

static int set(snd_ctl_t* ctl) {
    snd_ctl_elem_value_t* value = NULL;
    snd_ctl_elem_value_alloca(&value);
    int failed = 0;
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        char* values = strchr(line, '=');
        if (!values)
            continue;
        *values++ = '\0';
        snd_ctl_elem_value_clear(value);
        snd_ctl_elem_value_set_interface(value, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(value, line);
        if (snd_ctl_elem_read(ctl, value) < 0) {
            ++failed;
            continue;
        }
        unsigned channel = 0;
        for (char* v = strtok(values, ","); v; v = strtok(NULL, ","))
            snd_ctl_elem_value_set_integer(value, channel++, value_of(v));
        failed += snd_ctl_elem_write(ctl, value) < 0;
    }
    return failed ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "open") != 0 && strcmp(argv[1], "loop") != 0 &&
                      strcmp(argv[1], "apply") != 0 && strcmp(argv[1], "set") != 0)) {
        fputs("usage: tonewell-bench-ctl open|loop|apply|set DEVICE\n", stderr);
        return 2;
    }
    snd_ctl_t* ctl = NULL;
    if (snd_ctl_open(&ctl, argv[2], 0) < 0)
        return 1;
    if (strcmp(argv[1], "loop") == 0)
        return loop(ctl);
    const int status = strcmp(argv[1], "apply") == 0 ? apply(ctl)
                       : strcmp(argv[1], "set") == 0 ? set(ctl)
                                                     : 0;
    snd_ctl_close(ctl);
    return status;
}
