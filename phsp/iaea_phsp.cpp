// The source table: opening, closing and updating sources.
#include "iaea_phsp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "file_io.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"
#include "open_file.h"
#include "record_codec.h"
#include "text_conversions.h"
#include "utilities.h"

iaea_header_type* p_iaea_header[MAX_NUM_SOURCES];
iaea_record_type* p_iaea_record[MAX_NUM_SOURCES];
int32_t __iaea_source_used[MAX_NUM_SOURCES];
int32_t __iaea_n_source = 0;

namespace iaea_sources {
source_slot source_slots[MAX_NUM_SOURCES];
}  // namespace iaea_sources

using iaea_sources::find_open_source;
using iaea_sources::open_source;
using iaea_sources::source_slot;
using iaea_sources::source_slots;
using library_messages::message_scope;

namespace {

constexpr int32_t MAX_NAME_LENGTH = LINE_BUFFER_SIZE - 1;

constexpr const char* HEADER_EXTENSION = ".IAEAheader";
constexpr const char* PARTICLE_EXTENSION = ".IAEAphsp";

void refuse(int32_t* source_id, int32_t* result, int32_t code) {
  if (source_id != nullptr) *source_id = -1;
  if (result != nullptr) *result = code;
}

// The lowest released id, else a never-used one; -1 when 29 sources exist. Marks it taken.
int32_t take_source_id() {
  if (__iaea_n_source == 0)
    for (int32_t& used : __iaea_source_used) used = 0;
  for (int32_t id = 0; id < __iaea_n_source; ++id) {
    if (__iaea_source_used[id] == 0) {
      __iaea_source_used[id] = 1;
      return id;
    }
  }
  if (__iaea_n_source >= MAX_OPEN_SOURCES) return -1;
  const int32_t id = __iaea_n_source++;
  __iaea_source_used[id] = 1;
  return id;
}

// Opens `full_name` with the open(2) `flags` without waiting for a writer, as the open of a named
// pipe would, and keeps it only when it is a regular file, or a pipe where `pipe_allowed`: a
// device, a directory or a socket holds no phase space. Returns the descriptor, in blocking mode
// again, or -1 (nothing left open) after the message of a failed open in `stream_mode`.
int open_existing(const char* full_name, int flags, const char* stream_mode, bool pipe_allowed) {
  const int fd = ::open(full_name, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat status {};
  const bool kept = fd >= 0 && ::fstat(fd, &status) == 0 &&
                    (S_ISREG(status.st_mode) || (pipe_allowed && S_ISFIFO(status.st_mode))) &&
                    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK & ~O_CREAT & ~O_EXCL) == 0;
  if (!kept) {
    if (fd >= 0) ::close(fd);
    library_messages::say(stdout, "\n ERROR OPENING FILE %s (mode %s)", full_name, stream_mode);
    return -1;
  }
  return fd;
}

// Opens a file of a read source and takes a shared lock on it, so that another process cannot
// take it for writing while it is read; a file that another process writes is read all the same.
// A header must be a regular file; a particle file may also be a pipe that another program
// fills, which is read record by record. Returns the stream, or null after the message.
std::FILE* open_for_reading(const char* full_name, bool pipe_allowed) {
  const int fd = open_existing(full_name, O_RDONLY, "rb", pipe_allowed);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    library_messages::say(stdout, "\n ERROR OPENING FILE %s (mode rb)", full_name);
    return nullptr;
  }
  lock_whole_file(fileno(file), 0);
  return file;
}

// True when `file` is the file that `status` describes.
bool is_same_file(std::FILE* file, const struct stat& status) {
  struct stat open_status {};
  return file != nullptr && ::fstat(fileno(file), &open_status) == 0 &&
         open_status.st_dev == status.st_dev && open_status.st_ino == status.st_ino;
}

// True when the existing file `full_name` is a file of a source in the table, or is `other`.
bool is_open_in_table(const char* full_name, const struct stat* other) {
  struct stat status {};
  if (::stat(full_name, &status) != 0) return false;  // not there yet: nobody has it open
  if (other != nullptr && other->st_dev == status.st_dev && other->st_ino == status.st_ino)
    return true;
  for (int32_t id = 0; id < __iaea_n_source; ++id) {
    if (__iaea_source_used[id] == 0) continue;
    if (p_iaea_header[id] != nullptr && is_same_file(p_iaea_header[id]->header_file, status))
      return true;
    if (p_iaea_record[id] != nullptr && is_same_file(p_iaea_record[id]->phsp_file, status))
      return true;
  }
  return false;
}

// How a file of a write or append source is opened: the open(2) flags (never O_TRUNC) and the
// stdio mode of the stream made from it.
struct written_file_mode {
  int flags;
  const char* stream_mode;
  bool emptied;       // cut to zero length once locked
  bool regular_only;  // an existing file must be a regular one (an append's files)
};
constexpr written_file_mode WRITE_MODE = {O_WRONLY | O_CREAT, "wb", true, false};
constexpr written_file_mode KEPT_WRITE_MODE = {O_WRONLY | O_CREAT, "wb", false, false};
constexpr written_file_mode APPEND_HEADER_MODE = {O_RDWR, "r+b", false, true};
constexpr written_file_mode APPEND_PARTICLE_MODE = {O_RDWR | O_CREAT | O_APPEND, "a+b", false,
                                                    true};

constexpr int OPEN_FAILED = -1;
constexpr int OPEN_LOCKED = -2;

// Opens `full_name` as `mode` says without emptying it and takes the exclusive lock. Returns the
// descriptor, OPEN_FAILED after the message of a failed open, or OPEN_LOCKED (no message) when
// another open of the file holds a lock: the file is then closed and, if this call created it,
// removed again. `created` tells whether the file was made here.
int open_locked(const char* full_name, const written_file_mode& mode, bool& created) {
  created = false;
  int fd = -1;
  if ((mode.flags & O_CREAT) != 0) {
    fd = ::open(full_name, mode.flags | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  // The name exists (a symbolic link whose target is missing gets its target created). The
  // files of an append are opened without waiting, and must be regular files.
  if (fd < 0 && ((mode.flags & O_CREAT) == 0 || errno == EEXIST)) {
    if (mode.regular_only) {
      fd = open_existing(full_name, mode.flags, mode.stream_mode, false);
      if (fd < 0) return OPEN_FAILED;
    } else {
      fd = ::open(full_name, mode.flags | O_CLOEXEC, 0666);
    }
  }
  if (fd < 0) {
    library_messages::say(stdout, "\n ERROR OPENING FILE %s (mode %s)", full_name,
                          mode.stream_mode);
    return OPEN_FAILED;
  }
  if (lock_whole_file(fd, 1) != 0) {
    ::close(fd);
    if (created) file_io::unlink(full_name);
    created = false;
    return OPEN_LOCKED;
  }
  return fd;
}

// Turns a descriptor from open_locked into the stream of the source, emptying a regular file
// first when the mode says so. Returns the stream, or null (descriptor closed) after the message
// of a failed open.
std::FILE* stream_of(int fd, const char* full_name, const written_file_mode& mode) {
  struct stat status {};
  bool ready = ::fstat(fd, &status) == 0;
  // Devices and pipes are written as they are: only a regular file has a length to cut.
  if (ready && mode.emptied && S_ISREG(status.st_mode) && status.st_size != 0)
    ready = file_io::ftruncate(fd, 0) == 0;
  std::FILE* file = ready ? ::fdopen(fd, mode.stream_mode) : nullptr;
  if (file == nullptr) {
    ::close(fd);
    library_messages::say(stdout, "\n ERROR OPENING FILE %s (mode %s)", full_name,
                          mode.stream_mode);
  }
  return file;
}

constexpr const char* PARTICLES_NOT_WRITTEN =
    "\n ERROR: The particle file could not be written in full \n";

// Closes both files of slot `id` and releases its objects and the id. Returns false when a file
// of a write or append source could not be closed cleanly: its header text is then not known to
// be whole, or the close of its particle file failed. The particles were flushed before.
bool release_source(int32_t id) {
  source_slot& slot = source_slots[id];
  const bool written = slot.opened == 1 && slot.access != IAEA_READ;
  // Only a file written to can lose anything at its close: a read one is closed past the seam.
  const auto close_file = [&slot](std::FILE* file) {
    return slot.access == IAEA_READ ? std::fclose(file) : file_io::fclose(file);
  };
  bool files_whole = true;
  if (iaea_header_type* header = p_iaea_header[id]) {
    if (header->header_file != nullptr && close_file(header->header_file) != 0 && written)
      files_whole = false;
    header->header_file = nullptr;
    delete header;
  }
  if (iaea_record_type* record = p_iaea_record[id]) {
    if (std::FILE* file = record->phsp_file) {
      if (close_file(file) != 0 && written) {
        if (!slot.session.failed) library_messages::say(stdout, "%s", PARTICLES_NOT_WRITTEN);
        files_whole = false;
      }
    }
    record->phsp_file = nullptr;
    delete record;
  }
  slot.particles.release();
  slot = source_slot{};
  p_iaea_header[id] = nullptr;
  p_iaea_record[id] = nullptr;
  __iaea_source_used[id] = 0;
  return files_whole;
}

// Whether the particle file of `record` holds exactly the records that `header` counts, each of
// the bytes the layout gives it; otherwise false after the message.
bool holds_counted_records(const iaea_header_type& header, const iaea_record_type& record,
                           const char* particle_name) {
  const std::size_t length =
      record_codec::extent_of(record, record_codec::extras_of(record)).length;
  struct stat status {};
  int64_t counted_bytes = 0;
  const bool holds =
      ::fstat(fileno(record.phsp_file), &status) == 0 && header.n_particles >= 0 &&
      !__builtin_mul_overflow(header.n_particles, static_cast<int64_t>(length), &counted_bytes) &&
      static_cast<int64_t>(status.st_size) == counted_bytes;
  if (!holds)
    library_messages::say(
        stdout,
        "\n ERROR: %s holds %lld bytes, not the %lld records of %zu bytes that its header counts "
        "\n",
        particle_name, static_cast<long long>(status.st_size),
        static_cast<long long>(header.n_particles), length);
  return holds;
}

// Flushes the particles of an open source as flush_particles does, with the message when a write
// of its session failed.
bool flush_particles_reporting(const open_source& source) {
  if (iaea_sources::flush_particles(source)) return true;
  library_messages::say(stdout, "%s", PARTICLES_NOT_WRITTEN);
  return false;
}

// Writes the header of a write or append source: an append source's through a new file renamed
// over the old one, a write source's over the file it created. Returns write_header's result.
int write_header_of(const iaea_sources::open_source& source, bool& text_in_place) {
  const std::string& name = source.slot->session.header_name;
  return name.empty() ? source.header->write_header(&text_in_place)
                      : source.header->replace_header(name.c_str(), &text_in_place);
}

}  // namespace

extern "C" {

void iaea_new_source(int32_t* source_id, char* name, const int32_t* access, int32_t* result,
                     int32_t name_length) {
  // The messages of an opening are kept apart, and for the id it takes: a failed opening has
  // no id to ask for them by.
  message_scope messages(message_scope::opening);
  if (name == nullptr) return refuse(source_id, result, IAEA_ERR_NO_NAME);
  if (access == nullptr || *access < IAEA_READ || *access > IAEA_APPEND)
    return refuse(source_id, result, IAEA_ERR_ACCESS);
  if (name_length > MAX_NAME_LENGTH) return refuse(source_id, result, IAEA_ERR_NAME_TOO_LONG);
  if (name_length <= 0) return refuse(source_id, result, IAEA_ERR_NAME_LENGTH);
  const int32_t mode = *access;

  const int32_t id = take_source_id();
  if (id < 0) return refuse(source_id, result, IAEA_ERR_TABLE_FULL);
  messages.add_source(id);
  *source_id = id;
  source_slot& slot = source_slots[id];
  slot = source_slot{};
  slot.access = mode;

  // The name as both files are opened under: a copy of its own, so that cutting the trailing
  // blanks of a name that fills the caller's buffer writes nothing past that buffer.
  char base_name[LINE_BUFFER_SIZE];
  std::memcpy(base_name, name, static_cast<std::size_t>(name_length));
  base_name[name_length] = '\0';
  if (name[name_length - 1] != '\0') {
    int32_t end = name_length;
    while (end > 0 && is_blank(base_name[end - 1])) --end;
    if (end == 0) end = 1;  // a name of blanks only keeps one blank and is not prompted for
    base_name[end] = '\0';
    if (end < name_length) name[end] = '\0';
  }

  iaea_header_type* header = new (std::nothrow) iaea_header_type();
  p_iaea_header[id] = header;
  if (header == nullptr) {
    *result = IAEA_ERR_HEADER_FILE;
    return;
  }
  static constexpr const char* header_modes[] = {"rb", "wb", "r+b"};
  if (base_name[0] == '\0') {
    // The typed word goes, NUL included, into the caller's buffer; both files are named by it,
    // so an empty reply names the bare extensions.
    // A phase space to write needs a name: an empty reply creates nothing.
    if (!ask_for_name(name, header_modes[mode - 1], name_length, mode != IAEA_READ)) {
      *result = IAEA_ERR_HEADER_FILE;
      return;
    }
    const std::size_t typed = strnlen(name, static_cast<std::size_t>(name_length));
    std::memcpy(base_name, name, typed);
    base_name[typed] = '\0';
  }
  char header_name[LINE_BUFFER_SIZE];
  char particle_name[LINE_BUFFER_SIZE];
  // The particle file's extension is the shorter one: its name fits when the header's does.
  if (!name_file(base_name, HEADER_EXTENSION, header_name) ||
      !name_file(base_name, PARTICLE_EXTENSION, particle_name)) {
    *result = IAEA_ERR_HEADER_FILE;
    return;
  }

  if (mode == IAEA_READ) {
    header->header_file = open_for_reading(header_name, false);
    if (header->header_file == nullptr) {
      *result = IAEA_ERR_HEADER_FILE;
      return;
    }
  } else {
    // Nothing is opened, created or emptied for a name whose files another source of this
    // process has open, or whose header and particle file are one file.
    struct stat header_status {};
    const bool header_exists = ::stat(header_name, &header_status) == 0;
    const char* taken = is_open_in_table(header_name, nullptr) ? header_name
                        : is_open_in_table(particle_name, header_exists ? &header_status : nullptr)
                            ? particle_name
                            : nullptr;
    if (taken != nullptr) {
      library_messages::say(stdout, "\n ERROR: %s is a file of a phase space already open \n",
                            taken);
      release_source(id);
      return refuse(source_id, result, IAEA_ERR_SAME_FILE);
    }
  }
  const written_file_mode& header_mode = mode == IAEA_WRITE ? WRITE_MODE : APPEND_HEADER_MODE;
  const written_file_mode& particle_mode = mode == IAEA_WRITE ? WRITE_MODE : APPEND_PARTICLE_MODE;
  bool header_created = false;
  int header_fd = -1;
  // Locked out by another process: both files are left as they were.
  auto refuse_locked = [&](const char* full_name) {
    library_messages::say(stdout, "\n ERROR: %s is locked by another process \n", full_name);
    if (header_fd >= 0) ::close(header_fd);
    if (header_created) file_io::unlink(header_name);
    release_source(id);
    refuse(source_id, result, IAEA_ERR_LOCKED);
  };
  if (mode != IAEA_READ) {
    header_fd = open_locked(header_name, header_mode, header_created);
    if (header_fd == OPEN_LOCKED) return refuse_locked(header_name);
    if (header_fd == OPEN_FAILED) {
      *result = IAEA_ERR_HEADER_FILE;
      return;
    }
  }

  iaea_record_type* record = new (std::nothrow) iaea_record_type();
  p_iaea_record[id] = record;
  if (record == nullptr) {
    if (header_fd >= 0) ::close(header_fd);
    *result = IAEA_ERR_RECORD;
    return;
  }
  header->initialize_counters();

  if (mode == IAEA_WRITE) {
    std::strcpy(header->title, "PHASESPACE in IAEA format");
    header->iaea_index = IAEA_NEW_WRITE_INDEX;
    *result = IAEA_NEW_WRITE_INDEX;
    bool particle_created = false;
    const int particle_fd = open_locked(particle_name, particle_mode, particle_created);
    if (particle_fd == OPEN_LOCKED) return refuse_locked(particle_name);
    // Both files are locked before either is emptied; a particle file that cannot be opened
    // leaves the header file as it was.
    header->header_file = stream_of(header_fd, header_name,
                                    particle_fd == OPEN_FAILED ? KEPT_WRITE_MODE : header_mode);
    header_fd = -1;
    if (header->header_file == nullptr) {
      if (particle_fd >= 0) ::close(particle_fd);
      if (particle_created) file_io::unlink(particle_name);
      *result = IAEA_ERR_HEADER_FILE;
      return;
    }
    if (particle_fd == OPEN_FAILED) {
      *result = IAEA_ERR_PARTICLE_FILE;
      return;
    }
    record->phsp_file = stream_of(particle_fd, particle_name, particle_mode);
    if (record->phsp_file == nullptr) {
      *result = IAEA_ERR_PARTICLE_FILE;
      return;
    }
    slot.particles.set_up(record->phsp_file, true);
    if (record->initialize() != 0) {
      *result = IAEA_ERR_RECORD;
      return;
    }
    if (header->set_record_contents(record) != 0) {
      *result = IAEA_ERR_WRITE_LAYOUT;
      return;
    }
    slot.opened = 1;
    iaea_sources::start_session(find_open_source(&id));
    return;
  }

  if (mode == IAEA_APPEND) {
    header->header_file = stream_of(header_fd, header_name, header_mode);
    header_fd = -1;
    if (header->header_file == nullptr) {
      *result = IAEA_ERR_HEADER_FILE;
      return;
    }
  }
  if (header->read_header() != 0) {
    *result = IAEA_ERR_HEADER_READ;
    return;
  }
  // The header gives each type's mean energy; the statistics keep the weighted sum.
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) header->sum_energy[t] *= header->sum_weight[t];
  bool particle_created = false;
  if (mode == IAEA_READ) {
    record->phsp_file = open_for_reading(particle_name, true);
  } else {
    const int particle_fd = open_locked(particle_name, particle_mode, particle_created);
    if (particle_fd == OPEN_LOCKED) return refuse_locked(particle_name);
    if (particle_fd >= 0) record->phsp_file = stream_of(particle_fd, particle_name, particle_mode);
  }
  if (record->phsp_file == nullptr) {
    *result = IAEA_ERR_PARTICLE_FILE;
    return;
  }
  slot.particles.set_up(record->phsp_file, mode != IAEA_READ);
  if (record->initialize() != 0) {
    *result = IAEA_ERR_RECORD;
    return;
  }
  if (header->get_record_contents(record) != 0) {
    *result = IAEA_ERR_READ_LAYOUT;
    return;
  }
  // Records appended after stray bytes, or after records the header does not count, would read
  // back as other particles than those written, or not be counted.
  if (mode == IAEA_APPEND && !holds_counted_records(*header, *record, particle_name)) {
    if (particle_created) file_io::unlink(particle_name);
    *result = IAEA_ERR_PARTICLE_SIZE;
    return;
  }
  slot.opened = 1;
  if (mode == IAEA_APPEND) {
    iaea_sources::start_session(find_open_source(&id));
    slot.session.header_name = header_name;
  }
  *result = header->iaea_index;
}

void iaea_destroy_source(const int32_t* source_id, int32_t* result) {
  // The buffer outlives the source: why its files could not be written is read after this.
  const message_scope messages(source_id);
  if (source_id == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  const int32_t id = *source_id;
  if (id >= MAX_NUM_SOURCES) {
    *result = IAEA_ERR_ID_TOO_LARGE;
    return;
  }
  if (id < 0) {
    *result = IAEA_ERR_ID_NEGATIVE;
    return;
  }
  if (__iaea_source_used[id] == 0) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  // A failed opening, whether or not its header file opened, is released without a header
  // written: its header may be partly read, and the file on disk must stay as it was.
  bool files_whole = true;
  if (source_slots[id].opened == 1) {
    const open_source source = find_open_source(&id);
    // The particles first, and the space taken ahead of them given back, so that the header
    // counts what the particle file holds and finds the room that space took.
    files_whole = flush_particles_reporting(source);
    if (files_whole) iaea_sources::give_back_space(source);
    bool text_in_place = false;
    if (write_header_of(source, text_in_place) != 0) files_whole = false;
    // A header file that may still hold an earlier text gets its particle file back to match.
    if (!text_in_place) iaea_sources::cut_to_header_on_disk(source);
  }
  if (!release_source(id)) files_whole = false;
  *result = files_whole ? IAEA_CLOSED : IAEA_ERR_NOT_WRITTEN;
}

void iaea_update_header(const int32_t* source_id, int32_t* result) {
  const message_scope messages(source_id);
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_NO_SOURCE;
    return;
  }
  // A header written counts no particle that the particle file does not hold yet.
  const bool particles_whole = flush_particles_reporting(source);
  bool text_in_place = false;
  const bool header_whole = write_header_of(source, text_in_place) == 0;
  if (text_in_place) iaea_sources::header_written(source);
  *result = particles_whole && header_whole ? IAEA_HEADER_WRITTEN : IAEA_ERR_NOT_WRITTEN;
}

}  // extern "C"
