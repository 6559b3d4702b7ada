#ifndef TONEWELL_DRIVER_UNIAUD_H
#define TONEWELL_DRIVER_UNIAUD_H

/* The sound-driver interface the whole program talks to: three plain C functions on
 * 32-bit signed integers.  A negative result is a failure (a negative errno).
 * The backend is picked by TONEWELL_DRIVER: "alsa" (default) or "sim". */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t uniaud_get_cards(void);
int32_t uniaud_mixer_get_value(int32_t card, int32_t control_id, int32_t channel);
int32_t uniaud_mixer_put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

// What else the program asks of the driver, for C++ callers, one header a part: the
// layers above include this header and nothing else of driver/, as a program includes
// <alsa/asoundlib.h> and never libasound's sources.  Plain values only: nothing of
// libasound's reaches here.

#include "driver/backend_choice.h" // which backend the three functions reach
#include "driver/batch.h"          // batches of reads and writes, the end of writes
#include "driver/card_choice.h"    // which card a start opens, the remembered card
#include "driver/card_events.h"    // what tells that the card came, went or was replaced
#include "driver/card_list.h"      // the machine's ALSA cards
#include "driver/controls.h"       // the control ids and the control map (kControlMap)
#include "driver/db_types.h"       // an element's dB scale
#include "driver/description.h"    // what a control stands for on the card at hand
#include "driver/level_text.h"     // a level as a user reads it
#include "driver/one_shot.h"       // a command that makes its calls and ends: calls inline
#include "driver/status.h"         // the driver's status and its messages

#endif

#endif
