// The library's messages: printed as they arise unless only kept, and kept per source for callers.
#include "library_messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace library_messages {

namespace {

// A buffer's text, always terminated; the byte past BUFFER_BYTES is room for the terminator.
struct message_buffer {
  char text[BUFFER_BYTES + 1];
  std::size_t length;
};

constexpr int32_t OPENING_BUFFER = SOURCE_IDS;  // the index of the buffer of openings
constexpr int MOST_TARGETS = 3;                 // two sources, or an opening and its id

message_buffer buffers[SOURCE_IDS + 1];
bool messages_printed = true;

// The operation under way: whether one is, and the buffers its messages go to.
bool in_operation = false;
int32_t targets[MOST_TARGETS];
int n_targets = 0;

// Empties buffer `index` and makes it one that the messages go to; nothing when it already is.
void take_buffer(int32_t index) {
  for (int i = 0; i < n_targets; ++i)
    if (targets[i] == index) return;
  if (n_targets == MOST_TARGETS) return;
  buffers[index].length = 0;
  buffers[index].text[0] = '\0';
  targets[n_targets++] = index;
}

void take_source(const int32_t* source_id) {
  if (source_id != nullptr && *source_id >= 0 && *source_id < SOURCE_IDS) take_buffer(*source_id);
}

// Appends the formatted text to the buffer, as much of it as the room left takes.
void append(message_buffer& buffer, const char* format, std::va_list arguments) {
  const std::size_t room = BUFFER_BYTES - buffer.length;
  if (room == 0) return;
  const int wanted = std::vsnprintf(buffer.text + buffer.length, room + 1, format, arguments);
  if (wanted < 0) {
    buffer.text[buffer.length] = '\0';  // a format that fails adds nothing
    return;
  }
  const std::size_t added = static_cast<std::size_t>(wanted);
  buffer.length += added < room ? added : room;
}

void say_arguments(std::FILE* stream, const char* format, std::va_list arguments) {
  if (messages_printed && stream != nullptr) {
    std::va_list printed_copy;
    va_copy(printed_copy, arguments);
    std::vfprintf(stream, format, printed_copy);
    va_end(printed_copy);
  }
  for (int i = 0; i < n_targets; ++i) {
    std::va_list kept_copy;
    va_copy(kept_copy, arguments);
    append(buffers[targets[i]], format, kept_copy);
    va_end(kept_copy);
  }
}

}  // namespace

void say(std::FILE* stream, const char* format, ...) {
  if (format == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  say_arguments(stream, format, arguments);
  va_end(arguments);
}

void say_error_number(const char* prefix) {
  const char* reason = std::strerror(errno);
  // std::perror leaves out the prefix and its colon when the prefix is empty.
  if (prefix != nullptr && prefix[0] != '\0')
    say(stderr, "%s: %s\n", prefix, reason);
  else
    say(stderr, "%s\n", reason);
}

void set_printed(bool printed) { messages_printed = printed; }

bool printed() { return messages_printed; }

kept_text kept_for_source(int32_t source_id) {
  if (source_id < 0 || source_id >= SOURCE_IDS) return {"", 0};
  return {buffers[source_id].text, buffers[source_id].length};
}

kept_text kept_for_opening() {
  return {buffers[OPENING_BUFFER].text, buffers[OPENING_BUFFER].length};
}

message_scope::message_scope(const int32_t* source_id) : outermost_(!in_operation) {
  if (!outermost_) return;
  in_operation = true;
  n_targets = 0;
  take_source(source_id);
}

message_scope::message_scope(const int32_t* source_id, const int32_t* other_id)
    : outermost_(!in_operation) {
  if (!outermost_) return;
  in_operation = true;
  n_targets = 0;
  take_source(source_id);
  take_source(other_id);
}

message_scope::message_scope(opening_tag) : outermost_(!in_operation) {
  if (!outermost_) return;
  in_operation = true;
  n_targets = 0;
  take_buffer(OPENING_BUFFER);
}

message_scope::~message_scope() {
  if (!outermost_) return;
  in_operation = false;
  n_targets = 0;
}

void message_scope::add_source(int32_t source_id) {
  if (outermost_) take_source(&source_id);
}

}  // namespace library_messages
