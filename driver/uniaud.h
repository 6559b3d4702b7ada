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

#endif
