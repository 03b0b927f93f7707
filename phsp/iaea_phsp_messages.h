/* iaea_phsp/messages.h -- C interface for the library's messages, printed or kept for the caller */
#ifndef IAEA_PHSP_MESSAGES_H
#define IAEA_PHSP_MESSAGES_H

#include <stdint.h>

#include "iaea_phsp.h"

/* Message modes of the process. */
enum {
  IAEA_MESSAGES_PRINTED = 0, /* the default: each message goes to standard output or standard
                                error as it arises, and is kept too */
  IAEA_MESSAGES_KEPT = 1     /* each message is kept and not printed */
};

/* The source id of iaea_get_messages that asks for the messages of the last iaea_new_source. */
enum { IAEA_MESSAGES_OF_OPENING = -1 };

/* Results of the calls below. */
enum {
  IAEA_MESSAGES_DONE = 0,
  IAEA_MESSAGES_CUT = 1,           /* the buffer held only the first of them */
  IAEA_MESSAGES_BAD_ARGUMENT = -2, /* a NULL argument, a capacity below 1, an unknown mode */
  IAEA_MESSAGES_BAD_ID = -3        /* an id outside 0 to 28 and not IAEA_MESSAGES_OF_OPENING */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Chooses for the whole process whether the library prints its messages (warnings, and why an
 * operation failed) or only keeps them. The listing of iaea_print_header is printed in either.
 *   *result: IAEA_MESSAGES_DONE (0); IAEA_MESSAGES_BAD_ARGUMENT (-2) mode NULL or not a mode,
 *     the mode then unchanged. With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_set_message_mode(const int32_t *mode, int32_t *result);

/*
 * Copies into text, which has room for *capacity bytes with the NUL, the messages of the latest
 * operation on source *source_id (0 to 28, also after it was destroyed, until the id is opened
 * again), or with IAEA_MESSAGES_OF_OPENING those of the latest iaea_new_source, failed or not:
 * the words of each message as it would be printed, back to back; empty when it gave none.
 *   *length: the length of all of them, without the NUL (also when they were cut).
 *   *result: IAEA_MESSAGES_DONE (0); IAEA_MESSAGES_CUT (1) only the first *capacity - 1 bytes
 *     were copied; IAEA_MESSAGES_BAD_ARGUMENT (-2) source_id, text, capacity or length is NULL or
 *     *capacity is below 1; IAEA_MESSAGES_BAD_ID (-3). On a refusal text and *length are left as
 *     they were. With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_get_messages(const int32_t *source_id, char *text, const int64_t *capacity,
                                     int64_t *length, int32_t *result);

#ifdef __cplusplus
}
#endif

#endif
