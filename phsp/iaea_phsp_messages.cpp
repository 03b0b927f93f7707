// The calls of iaea_phsp/messages.h: the process's message mode and the messages kept per source.
#include "iaea_phsp_messages.h"

#include <cstring>

#include "iaea_phsp_table.h"
#include "library_messages.h"

static_assert(library_messages::SOURCE_IDS == MAX_OPEN_SOURCES,
              "every id the table hands out has a buffer of messages");

extern "C" {

void iaea_set_message_mode(const int32_t* mode, int32_t* result) {
  if (result == nullptr) return;
  if (mode == nullptr || (*mode != IAEA_MESSAGES_PRINTED && *mode != IAEA_MESSAGES_KEPT)) {
    *result = IAEA_MESSAGES_BAD_ARGUMENT;
    return;
  }
  library_messages::set_printed(*mode == IAEA_MESSAGES_PRINTED);
  *result = IAEA_MESSAGES_DONE;
}

// Not an operation on the source: reading its messages keeps them for the next reader.
void iaea_get_messages(const int32_t* source_id, char* text, const int64_t* capacity,
                       int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  if (source_id == nullptr || text == nullptr || capacity == nullptr || length == nullptr ||
      *capacity < 1) {
    *result = IAEA_MESSAGES_BAD_ARGUMENT;
    return;
  }
  const int32_t id = *source_id;
  if (id != IAEA_MESSAGES_OF_OPENING && (id < 0 || id >= library_messages::SOURCE_IDS)) {
    *result = IAEA_MESSAGES_BAD_ID;
    return;
  }
  const library_messages::kept_text kept = id == IAEA_MESSAGES_OF_OPENING
                                               ? library_messages::kept_for_opening()
                                               : library_messages::kept_for_source(id);
  // A buffer keeps at most BUFFER_BYTES, so its length is an int64_t as it stands.
  const int64_t held = static_cast<int64_t>(kept.length);
  const int64_t copied = held < *capacity ? held : *capacity - 1;
  std::memcpy(text, kept.text, static_cast<std::size_t>(copied));
  text[copied] = '\0';
  *length = held;
  *result = copied < held ? IAEA_MESSAGES_CUT : IAEA_MESSAGES_DONE;
}

}  // extern "C"
