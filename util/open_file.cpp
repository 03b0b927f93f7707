// Opening a phase-space file from a base name and an extension, asking at the console for the name.
#include <cstdio>
#include <cstring>

#include "text_conversions.h"
#include "utilities.h"

namespace {

// The longest file name, extension included, that open_file builds.
constexpr std::size_t MAX_FILE_NAME = LINE_BUFFER_SIZE - 1;

// Prints the prompt and reads one line from standard input; the first word of it goes into
// `name` (room for `capacity` bytes). Returns false, with `name` left empty and a message
// printed, when the word does not fit; true otherwise, after echoing the name.
bool ask_for_name(char* name, const char* mode, int capacity) {
  std::printf("\n INPUT FILENAME (%s) > ", mode);
  std::fflush(stdout);  // the user has to see the prompt before typing

  // The rest of a line longer than the buffer stays in stdin for whoever reads next.
  char line[LINE_BUFFER_SIZE];
  if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';  // end of input: no reply

  const char* word = line;
  while (is_blank(*word)) ++word;
  std::size_t length = 0;
  while (word[length] != '\0' && !is_blank(word[length])) ++length;

  const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
  if (length > room) {
    std::printf("\n ERROR: The name typed is longer than %d characters\n",
                capacity > 0 ? capacity - 1 : 0);
    return false;
  }
  std::memcpy(name, word, length);
  name[length] = '\0';
  std::printf(" FILE %s opened \n", name);
  return true;
}

// True when `name` ends with `extension` after its last '.' (a '.' leading the name is no
// extension separator).
bool has_extension(const char* name, const char* extension) {
  if (name[0] == '\0') return false;
  const char* dot = std::strrchr(name + 1, '.');
  return dot != nullptr && std::strcmp(dot, extension) == 0;
}

}  // namespace

std::FILE* open_file(char* name, const char* extension, const char* mode, int capacity) {
  if (name == nullptr || extension == nullptr || mode == nullptr) return nullptr;

  if (name[0] == '\0' && !ask_for_name(name, mode, capacity)) return nullptr;

  const std::size_t name_length = std::strlen(name);
  const std::size_t extension_length = std::strlen(extension);
  // The extension counts here even when the name already carries it.
  if (name_length + extension_length > MAX_FILE_NAME) {
    std::printf("\n ERROR: String Length  of %s.%s Exceeds Maximum", name, extension);
    return nullptr;
  }

  char full_name[MAX_FILE_NAME + 1];
  std::memcpy(full_name, name, name_length);
  std::size_t full_length = name_length;
  if (!has_extension(name, extension)) {
    std::memcpy(full_name + full_length, extension, extension_length);
    full_length += extension_length;
  }
  full_name[full_length] = '\0';

  std::FILE* file = std::fopen(full_name, mode);
  if (file == nullptr) std::printf("\n ERROR OPENING FILE %s (mode %s)", full_name, mode);
  return file;
}
