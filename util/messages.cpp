// The print and error buffers, the yes/no console question and the run banner.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "library_messages.h"
#include "utilities.h"

char* pbuffer = nullptr;
int eprintf_mode = 1;
int myerrno = 0;

namespace {

constexpr std::size_t PBUFFER_SIZE = 16386;
constexpr std::size_t PBUFFER_MAX_TEXT = 16383;
constexpr std::size_t MESSAGE_SIZE = 512;  // one formatted message holds at most 511 characters

char* ebuffer = nullptr;         // every recorded message, back to back
std::size_t ebuffer_length = 0;  // characters in ebuffer, without the terminating zero
char* owned_pbuffer = nullptr;   // the last buffer allocate_pbuffer made

// Formats into `message` (MESSAGE_SIZE bytes), cutting what does not fit. Returns the length of
// the text kept; a format that fails counts as an empty text.
std::size_t format_message(char* message, const char* format, std::va_list args) {
  const int wanted = std::vsnprintf(message, MESSAGE_SIZE, format, args);
  if (wanted < 0) {
    message[0] = '\0';
    return 0;
  }
  return std::strlen(message);
}

// Appends `text` to ebuffer, growing it to exactly its new text and zero. Returns false when
// no memory was left; the earlier records are then dropped.
bool record_error(const char* text, std::size_t length) {
  const std::size_t new_size = ebuffer_length + length + 1;
  char* grown = static_cast<char*>(ebuffer != nullptr ? std::realloc(ebuffer, new_size)
                                                      : std::calloc(new_size, 1));
  if (grown == nullptr) {
    std::free(ebuffer);
    ebuffer = nullptr;
    ebuffer_length = 0;
    return false;
  }
  std::memcpy(grown + ebuffer_length, text, length + 1);
  ebuffer = grown;
  ebuffer_length += length;
  return true;
}

constexpr const char* WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes the local date and time as "Www Mmm dd hh:mm:ss yyyy" (24 characters for four-digit
// years) into `text`, with English names whatever the locale.
void format_local_time(char* text, std::size_t size) {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr || local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mon < 0 ||
      local->tm_mon > 11) {
    std::snprintf(text, size, "%s", "??? ??? ?? ??:??:?? ????");
    return;
  }
  std::snprintf(text, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld", WEEKDAYS[local->tm_wday],
                MONTHS[local->tm_mon], local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec,
                1900LL + local->tm_year);
}

}  // namespace

int pprintf(const char* format, ...) {
  if (format == nullptr) return 0;
  char message[MESSAGE_SIZE];
  std::va_list args;
  va_start(args, format);
  const std::size_t length = format_message(message, format, args);
  va_end(args);
  if (length == 0) return 0;

  library_messages::say(stdout, "%s", message);
  const std::size_t held = pbuffer != nullptr ? strnlen(pbuffer, PBUFFER_SIZE) : 0;
  if (pbuffer != nullptr && held + length <= PBUFFER_MAX_TEXT) {
    std::memcpy(pbuffer + held, message, length + 1);
  } else {
    library_messages::say(stdout, "\n ERROR: pbuffer is full");
  }
  return static_cast<int>(length);
}

int eprintf(const char* format, ...) {
  if (format == nullptr) return 0;
  char message[MESSAGE_SIZE];
  std::va_list args;
  va_start(args, format);
  const std::size_t length = format_message(message, format, args);
  va_end(args);
  if (length == 0) return 0;

  if (eprintf_mode == 1) library_messages::say(stdout, "%s", message);
  if (!record_error(message, length))
    library_messages::say(stdout, "\n ERROR: ebuffer cannot be allocated in eprintf");
  return static_cast<int>(length);
}

int view_errors() {
  std::printf("\n%s\n", ebuffer != nullptr ? ebuffer : "(null)");
  return 0;
}

void allocate_pbuffer() {
  char* fresh = static_cast<char*>(std::malloc(PBUFFER_SIZE));
  if (fresh == nullptr) {
    library_messages::say(stdout, "\n Error Allocating Memory Buffer");
    std::fflush(stdout);
    std::exit(1);
  }
  fresh[0] = '\0';
  // Only a buffer made here is ours to release; a caller may have pointed pbuffer elsewhere.
  if (pbuffer != nullptr && pbuffer == owned_pbuffer) std::free(pbuffer);
  pbuffer = fresh;
  owned_pbuffer = fresh;
}

int ok_check() {
  std::fflush(stdout);  // the question has to be visible before the answer is read
  char line[MESSAGE_SIZE];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 0;
  return line[0] == 'Y' || line[0] == 'y' ? 1 : 0;
}

int ok_checks(const char* question) {
  std::printf("\n %s", question != nullptr ? question : "(null)");
  return ok_check();
}

void print_runtime_info(int argc, char** argv) {
  std::printf("\n Command Line: ");
  for (int i = 0; argv != nullptr && i < argc; ++i)
    std::printf(" %s", argv[i] != nullptr ? argv[i] : "(null)");
  std::printf("\n \t kardel phase-space tools");
  char when[64];
  format_local_time(when, sizeof when);
  std::printf("\n Run on %s\n\n", when);
}
