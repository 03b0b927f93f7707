// Text and file helpers: safe file names, typesetting escapes, interpolation, number rows, copy.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "library_messages.h"
#include "text_conversions.h"
#include "utilities.h"

namespace {

// Line breaks are not separators, so the newline fgets keeps stays inside a line's last token.
bool is_token_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

// Keeps a null pointer from reaching printf's %s, where it would be undefined behaviour.
const char* text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }

// Cuts the next token off `*cursor` in place, as strtok does: separators before it are
// skipped and the one after it becomes a zero byte. Returns the token, or null when none is left.
char* next_token(char** cursor) {
  char* start = *cursor;
  while (is_token_separator(*start)) ++start;
  if (*start == '\0') {
    *cursor = start;
    return nullptr;
  }
  char* end = start;
  while (*end != '\0' && !is_token_separator(*end)) ++end;
  // Stepping past the separator lets the next call resume there; at the end of the text the cursor
  // stays on the terminator, so later calls return null.
  if (*end != '\0') *end++ = '\0';
  *cursor = end;
  return start;
}

}  // namespace

int my_isascii(int c) { return c >= 0 && c <= 127 ? 1 : 0; }

// Each source byte adds at most one byte to target, so the result never outgrows the source. "my
// file, v2" becomes "my_file_v2": the comma is dropped and the blank after it becomes '_'. A
// trailing blank also leaves a '_'.
int clean_name(const char* source, char* target) {
  if (source == nullptr || target == nullptr) return -1;
  std::size_t length = 0;
  for (const char* p = source; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (is_blank(*p)) {
      // A run of whitespace, or whitespace after an '_', leaves one '_'; leading whitespace none.
      if (length > 0 && target[length - 1] != '_') target[length++] = '_';
    } else if (my_isascii(c) && std::strchr("&,*/:", c) == nullptr) {
      target[length++] = static_cast<char>(c);
    }
  }
  target[length] = '\0';
  return 0;
}

int clean_name(char* name) {
  if (name == nullptr) return -1;
  const std::size_t size = std::strlen(name) + 1;
  char* original = static_cast<char*>(std::malloc(size));
  if (original == nullptr) {
    eprintf("\n ERROR: memory allocation error");
    return -1;
  }
  std::memcpy(original, name, size);
  clean_name(original, name);
  std::free(original);
  return 0;
}

int latex_string(const char* source, char* target) {
  if (source == nullptr || target == nullptr) return -1;
  const char* begin = source;
  while (is_blank(*begin)) ++begin;
  // The bound at begin makes an all-blank source give an empty target.
  const char* end = begin + std::strlen(begin);
  while (end > begin && is_blank(end[-1])) --end;

  char* out = target;
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    // c is never the zero byte here, which matters because strchr would match its own terminator.
    if (std::strchr("%$&#_{}", c) != nullptr) {
      *out++ = '\\';
      *out++ = c;
    } else if (c == '<' || c == '>') {
      *out++ = '$';
      *out++ = c;
      *out++ = '$';
    } else {
      *out++ = c;
    }
  }
  *out = '\0';
  return 0;
}

// x1 and x2 must differ. Widening before each subtraction avoids single-precision rounding of the
// differences. With (0, 100), (10, 200) and x = 2.5, fraction is 0.25, rise is -25 and the result
// 125. An x outside the two points extrapolates.
double interpolate(float x1, float x2, float x, float y1, float y2) {
  const double fraction = (static_cast<double>(x1) - x) / (static_cast<double>(x1) - x2);
  const double rise = fraction * (static_cast<double>(y1) - y2);
  return y1 - rise;
}

int array_read(char* line, float* values, int max) {
  if (line == nullptr || values == nullptr || max < 1) return 0;
  char* cursor = line;
  const char* token = next_token(&cursor);
  if (token == nullptr) return 0;

  // The first number is read leniently, as atof does: text that is no number gives 0.
  values[0] = to_float(std::strtod(token, nullptr));
  int stored = 1;
  // Testing stored first leaves the rest of the line unsplit once values is full.
  while (stored < max && (token = next_token(&cursor)) != nullptr) {
    float value = 0.0f;
    // Later tokens that hold no number are skipped without taking a slot: "1.5, abc, 3" stores 1.5
    // and 3 and returns 2. This also discards a token that is only the line's newline.
    if (std::sscanf(token, "%f", &value) == 1) values[stored++] = value;
  }
  return stored;
}

int array_read(std::FILE* file, float* values, int max) {
  if (file == nullptr) return -1;
  char line[LINE_BUFFER_SIZE];
  if (std::fgets(line, sizeof line, file) == nullptr) return -1;
  const char* first = line;
  while (is_blank(*first)) ++first;
  const char c = *first;
  // An empty line or a heading gives 0, so callers can tell it from the -1 at the end of the file.
  if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-')) return 0;
  return array_read(line, values, max);
}

int copy(const char* source_name, const char* target_name) {
  std::FILE* source = source_name != nullptr ? std::fopen(source_name, "rb") : nullptr;
  if (source == nullptr) {
    if (source_name == nullptr) errno = EINVAL;
    library_messages::say_error_number("\n ERROR: copy: ");
    library_messages::say(stdout, "\n ERROR: copy: Opening Source File %s",
                          text_or_null(source_name));
    return -1;
  }
  std::FILE* target = target_name != nullptr ? std::fopen(target_name, "wb") : nullptr;
  if (target == nullptr) {
    if (target_name == nullptr) errno = EINVAL;
    library_messages::say_error_number("\n ERROR: copy:");
    library_messages::say(stdout, "\n ERROR: copy: Opening Destination File %s",
                          text_or_null(target_name));
    std::fclose(source);
    return -1;
  }

  char chunk[1000];
  bool target_failed = false;
  do {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, source);
    // A short write sets the stream's error, which ends the loop; the seam's failing write does
    // not, so its count is looked at too.
    if (count > 0 && file_io::fwrite(chunk, 1, count, target) < count) target_failed = true;
  } while (!std::feof(source) && !std::ferror(source) && !std::ferror(target) && !target_failed);
  // What is still buffered must reach the target before it can be called copied.
  if (!std::ferror(source) && !std::ferror(target) && !target_failed &&
      file_io::fflush(target) != 0)
    target_failed = true;

  const bool failed = std::ferror(source) || std::ferror(target) || target_failed;
  if (failed) {
    library_messages::say_error_number("ERROR: Copy: ");
    library_messages::say(stdout, "\n ERROR: source %s, destination %s", source_name, target_name);
  }
  std::fclose(source);
  const bool closed = file_io::fclose(target) == 0;
  if (failed) return -1;
  if (!closed) {
    library_messages::say_error_number("ERROR: Copy: ");
    library_messages::say(stdout, "\n ERROR: source %s, destination %s", source_name, target_name);
    return -1;
  }
  return 0;
}
