// Opening a phase-space file from a base name and an extension, asking at the console for the name.
#include "open_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "library_messages.h"
#include "text_conversions.h"
#include "utilities.h"

namespace {

// The longest file name, extension included, that open_file builds.
constexpr std::size_t MAX_FILE_NAME = LINE_BUFFER_SIZE - 1;

// True when `name` ends with `extension` after its last '.' (a '.' leading the name is no
// extension separator).
bool has_extension(const char* name, const char* extension) {
  if (name[0] == '\0') return false;
  const char* dot = std::strrchr(name + 1, '.');
  return dot != nullptr && std::strcmp(dot, extension) == 0;
}

// One lock request on the whole file; errno tells why it failed.
int set_whole_file_lock(int fd, int command, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  return ::fcntl(fd, command, &lock);
}

}  // namespace

// -- see open_file.h --
bool ask_for_name(char* name, const char* mode, int capacity, bool word_needed) {
  // A question the caller asked for by giving no name: printed in either mode, never kept.
  std::printf("\n INPUT FILENAME (%s) > ", mode);
  std::fflush(stdout);  // the user has to see the prompt before typing

  // The rest of a line longer than the buffer stays in stdin for whoever reads next.
  char line[LINE_BUFFER_SIZE];
  if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';  // end of input: no reply

  const char* word = line;
  while (is_blank(*word)) ++word;
  std::size_t length = 0;
  while (word[length] != '\0' && !is_blank(word[length])) ++length;

  if (length == 0 && word_needed) {
    library_messages::say(stdout, "\n ERROR: No file name was given\n");
    return false;
  }
  const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
  if (length > room) {
    library_messages::say(stdout, "\n ERROR: The name typed is longer than %d characters\n",
                          capacity > 0 ? capacity - 1 : 0);
    return false;
  }
  std::memcpy(name, word, length);
  name[length] = '\0';
  library_messages::say(stdout, " FILE %s opened \n", name);
  return true;
}

bool name_file(const char* name, const char* extension, char* full_name) {
  if (phsp_file_name(name, extension, full_name) == 0) return true;
  library_messages::say(stdout, "\n ERROR: String Length  of %s.%s Exceeds Maximum", name,
                        extension);
  return false;
}

int phsp_file_name(const char* name, const char* extension, char* full_name) {
  if (full_name == nullptr) return -1;
  full_name[0] = '\0';
  if (name == nullptr || extension == nullptr) return -1;
  const std::size_t name_length = std::strlen(name);
  const std::size_t extension_length = std::strlen(extension);
  // The extension counts here even when the name already carries it.
  if (name_length + extension_length > MAX_FILE_NAME) return -1;
  std::memcpy(full_name, name, name_length);
  std::size_t full_length = name_length;
  if (!has_extension(name, extension)) {
    std::memcpy(full_name + full_length, extension, extension_length);
    full_length += extension_length;
  }
  full_name[full_length] = '\0';
  return 0;
}

int lock_whole_file(int fd, int exclusive) {
  // Devices and pipes are shared by design (two runs may both write to /dev/null): only the
  // contents of a regular file can be lost to a second writer.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  const short type = exclusive != 0 ? F_WRLCK : F_RDLCK;
  // An open-file-description lock belongs to this open of the file: it conflicts with every
  // other open, in this process too, and closing another descriptor of the file keeps it.
  if (set_whole_file_lock(fd, F_OFD_SETLK, type) == 0) return 0;
  // A kernel without such locks: the process's own lock still keeps other processes out.
  if (errno == EINVAL && set_whole_file_lock(fd, F_SETLK, type) == 0) return 0;
  if (errno == EAGAIN || errno == EACCES) return -1;
  // ENOLCK, ENOSYS, EOPNOTSUPP and the like: the file system keeps no locks, so none is held.
  return 0;
}

std::FILE* open_file(char* name, const char* extension, const char* mode, int capacity) {
  if (name == nullptr || extension == nullptr || mode == nullptr) return nullptr;

  if (name[0] == '\0' && !ask_for_name(name, mode, capacity)) return nullptr;

  char full_name[MAX_FILE_NAME + 1];
  if (!name_file(name, extension, full_name)) return nullptr;

  std::FILE* file = std::fopen(full_name, mode);
  if (file == nullptr)
    library_messages::say(stdout, "\n ERROR OPENING FILE %s (mode %s)", full_name, mode);
  return file;
}
