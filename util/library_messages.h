// The one way out for the library's messages: printed where they always went, and kept per source.
#ifndef KARDEL_UTIL_LIBRARY_MESSAGES_H
#define KARDEL_UTIL_LIBRARY_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#define LIBRARY_MESSAGES_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LIBRARY_MESSAGES_PRINTF(f, a)
#endif

namespace library_messages {

// Source ids that have a buffer of their own: 0 to SOURCE_IDS - 1, those the table hands out.
constexpr int32_t SOURCE_IDS = 29;
// The most text a buffer keeps: the first bytes of an operation's messages, the rest dropped.
// A reader of a damaged file could otherwise be made to hold a message per record.
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

// Says a message of the library: the formatted text goes to `stream` (standard output or
// standard error, the one each message always went to) while messages are printed, and is
// appended to the buffers of the operation under way, if any.
void say(std::FILE* stream, const char* format, ...) LIBRARY_MESSAGES_PRINTF(2, 3);
// Says what std::perror(prefix) prints for the current errno, on standard error.
void say_error_number(const char* prefix);

// Whether messages are printed as they arise (true, the default) or only kept.
void set_printed(bool printed);
bool printed();

// The text a buffer holds, back to back, and its length (at most BUFFER_BYTES).
struct kept_text {
  const char* text;
  std::size_t length;
};
// The messages of the latest operation on source_id (0 to SOURCE_IDS - 1).
kept_text kept_for_source(int32_t source_id);
// The messages of the latest opening of a source.
kept_text kept_for_opening();

// The buffers that the messages of an operation of the library go to, while it lives: those of
// the sources it names, each emptied as it begins. Only the outermost lives: one made while
// another lives (an operation calling another) takes nothing, its messages going to the
// outer one's buffers. An id outside 0 to SOURCE_IDS - 1, or none, names no buffer.
class message_scope {
 public:
  struct opening_tag {};
  static constexpr opening_tag opening{};

  // An operation on one source.
  explicit message_scope(const int32_t* source_id);
  // An operation on two sources; one id named twice counts once.
  message_scope(const int32_t* source_id, const int32_t* other_id);
  // The opening of a source: the buffer of openings, the id's once it is taken (add_source).
  explicit message_scope(opening_tag);
  ~message_scope();
  message_scope(const message_scope&) = delete;
  message_scope& operator=(const message_scope&) = delete;

  // The operation goes on about source_id too: its buffer is emptied and takes the messages
  // from now on. Nothing for a scope that is not the outermost.
  void add_source(int32_t source_id);

 private:
  bool outermost_;
};

}  // namespace library_messages

#endif
