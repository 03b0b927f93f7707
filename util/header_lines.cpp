// Comment-stripping line reader of the .IAEAheader format, with its clearing and field helpers.
#include "header_lines.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "library_messages.h"
#include "utilities.h"

namespace {

// Reads the next chunk (at most n - 1 characters, up to and including a newline) into scratch.
// Returns its length, or -1 when the file has nothing more to give.
int read_chunk(char* scratch, int n, std::FILE* file) {
  if (std::fgets(scratch, n, file) == nullptr) return -1;
  return static_cast<int>(std::strlen(scratch));
}

// The logical line under construction: never holds more than capacity - 1 characters and stays
// terminated after every character.
struct line_builder {
  char* text;
  int capacity;
  int length = 0;

  // Appends c; returns false (after the message) when c would make the line reach the capacity.
  bool append(char c) {
    if (length + 1 >= capacity) {
      library_messages::say(stdout, "\nERROR: Input line too long");
      return false;
    }
    text[length++] = c;
    text[length] = '\0';
    return true;
  }
};

}  // namespace

line_result read_logical_line(char* destination, int n, std::FILE* file) {
  if (destination == nullptr || file == nullptr) return line_result::end_of_file;
  if (n < 2) {
    // Room for the terminator at most: any character at all makes the line too long.
    if (n == 1) destination[0] = '\0';
    if (n < 1 || std::fgetc(file) == EOF) return line_result::end_of_file;
    library_messages::say(stdout, "\nERROR: Input line too long");
    return line_result::failed;
  }
  std::unique_ptr<char[]> scratch_owner(new (std::nothrow) char[static_cast<std::size_t>(n)]());
  char* scratch = scratch_owner.get();
  if (scratch == nullptr) {
    library_messages::say(stdout, "\n ERROR: Allocating memory for input string if fget_c_string");
    return line_result::failed;
  }
  // The whole destination is cleared, not only up to its first NUL: callers may lend a buffer
  // that was never initialised.
  std::memset(destination, 0, static_cast<std::size_t>(n));
  line_builder out{destination, n};

  for (;;) {
    int size = read_chunk(scratch, n, file);
    if (size < 0) return line_result::end_of_file;
    if (size < 2) {
      // A lone newline (or a last character without one) is a line as it stands.
      std::memcpy(destination, scratch, static_cast<std::size_t>(size) + 1);
      out.length = size;
    } else {
      int p = 0;
      while (p < size) {
        // Comment markers count only with at least one more character of the chunk after them.
        if (p < size - 2 && scratch[p] == '/' && scratch[p + 1] == '*') {
          p += 2;
          for (;;) {
            if (p < size - 2 && scratch[p] == '*' && scratch[p + 1] == '/') {
              p += 2;
              break;
            }
            if (++p >= size) {
              size = read_chunk(scratch, n, file);
              if (size < 0) {
                library_messages::say(stdout,
                                      "\nERROR: Reading File, looking for end of comment %s", "*/");
                return line_result::failed;
              }
              p = 0;
            }
          }
        } else if (p + 1 < size && scratch[p] == '/' && scratch[p + 1] == '/') {
          if (!out.append('\n')) return line_result::failed;
          break;
        } else {
          if (!out.append(scratch[p])) return line_result::failed;
          ++p;
        }
      }
      // A line that held nothing but comments is passed over.
      if (out.length == 1 && destination[0] == '\n') {
        out.length = 0;
        destination[0] = '\0';
      }
    }
    if (out.length > 0) return line_result::line;
  }
}

int fget_c_string(char* destination, int n, std::FILE* file) {
  return read_logical_line(destination, n, file) == line_result::line ? 0 : -1;
}

int get_string(std::FILE* file, char* destination) {
  return fget_c_string(destination, LINE_BUFFER_SIZE, file);
}

char* strnset(char* buffer, int c, int n) {
  if (buffer == nullptr) return buffer;
  for (int i = 0; i < n && buffer[i] != '\0'; ++i) buffer[i] = static_cast<char>(c);
  return buffer;
}

int advance(const char* text, int& cursor, int length) {
  // A cursor before the text names no position in it.
  if (text == nullptr || cursor < 0) return -1;
  auto is_space = [&](int at) { return std::isspace(static_cast<unsigned char>(text[at])) != 0; };
  while (cursor < length && !is_space(cursor)) ++cursor;
  while (cursor < length && is_space(cursor)) ++cursor;
  return cursor > length ? -1 : 0;
}
