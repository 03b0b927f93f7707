// The kardel conversion: an IAEA phase space, read a block of particles at a time, into a dump
// file.
#include "kardel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <iaea_phsp.h>
#include <iaea_phsp/columns.h>
#include <iaea_phsp/utilities.h>

#include "file_io.h"

#include "control_file.h"
#include "dump_file.h"
#include "run_report.h"
#include "stop_signal.h"

namespace {

int recorded_argc = 0;
char** recorded_argv = nullptr;

// Room the library may use for a typed phase-space name, its NUL included.
constexpr int32_t PHSP_NAME_LENGTH = 80;

constexpr int32_t ALL_TYPES = -1;
// The count of a source whose header gives none (an event generator): read to the file's end.
constexpr int64_t UNCOUNTED = std::numeric_limits<int64_t>::max();

// The write source's layout: no extra float, one extra long carrying the EGS LATCH variable,
// and z the constant 80.
constexpr int32_t WRITTEN_EXTRA_FLOATS = 0;
constexpr int32_t WRITTEN_EXTRA_LONGS = 1;
constexpr float Z_CONSTANT = 80.0f;

// Particle codes of the dump file (the Particle Data Group's numbering).
constexpr int32_t PHOTON_CODE = 22;
constexpr int32_t ELECTRON_CODE = 11;
constexpr int32_t POSITRON_CODE = -11;
constexpr int32_t DUMP_CODES[] = {PHOTON_CODE, ELECTRON_CODE, POSITRON_CODE};  // by type - 1

constexpr const char* READ_ONLY_MESSAGE = "Cannot write to file opened for READ";

// Particles read in one call: enough that the call's cost is spread thin, few enough that the
// block's columns stay in the processor's cache while the dump file takes them.
constexpr int64_t PARTICLE_BLOCK_SIZE = 4096;

// Columns of up to PARTICLE_BLOCK_SIZE particles as the library reads them, the extras left out.
struct particle_block {
  std::vector<int32_t> history, type;
  std::vector<float> energy, weight, x, y, z, u, v, w;

  particle_block()
      : history(PARTICLE_BLOCK_SIZE),
        type(PARTICLE_BLOCK_SIZE),
        energy(PARTICLE_BLOCK_SIZE),
        weight(PARTICLE_BLOCK_SIZE),
        x(PARTICLE_BLOCK_SIZE),
        y(PARTICLE_BLOCK_SIZE),
        z(PARTICLE_BLOCK_SIZE),
        u(PARTICLE_BLOCK_SIZE),
        v(PARTICLE_BLOCK_SIZE),
        w(PARTICLE_BLOCK_SIZE) {}
  particle_block(const particle_block&) = delete;
  particle_block& operator=(const particle_block&) = delete;

  // The block as the columns of a read with `flags`; every per-particle column is given.
  iaea_columns columns(int32_t flags) {
    return {type.data(), energy.data(), weight.data(),  x.data(), y.data(), z.data(), u.data(),
            v.data(),    w.data(),      history.data(), nullptr,  nullptr,  flags};
  }
};

// Opens tmp.inp for reading. Returns 0 with `file` set, or the errno of the failure (EISDIR for
// a directory, NOT_A_REGULAR_FILE for a named pipe, a device or a socket). The open does not wait:
// a named pipe without a writer would hold the run at its open, and a device such as /dev/zero
// would never end its read, so anything but a regular file is refused before it is read.
int open_control_file(std::FILE*& file) {
  file = nullptr;
  int fd;
  do {
    fd = ::open(CONTROL_FILE_NAME, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat status {};
  int refusal = 0;
  if (::fstat(fd, &status) != 0)
    refusal = errno;
  else if (S_ISDIR(status.st_mode))
    refusal = EISDIR;
  else if (!S_ISREG(status.st_mode))
    refusal = NOT_A_REGULAR_FILE;
  else if (const int flags = ::fcntl(fd, F_GETFL);
           flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    refusal = errno;
  if (refusal == 0) {
    file = ::fdopen(fd, "r");
    if (file != nullptr) return 0;
    refusal = errno;
  }
  ::close(fd);
  return refusal;
}

// The dump file's name: the control file's 80 characters without their trailing blanks.
std::string without_trailing_blanks(const std::string& text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// Creates a source with an empty name, so that the library asks for it at the console; the
// typed name goes into `typed_name`. Returns the library's result; negative means no usable
// source.
int32_t create_source(int32_t& source_id, int32_t access, std::string& typed_name) {
  char phsp_name[PHSP_NAME_LENGTH];
  std::memset(phsp_name, 0, sizeof phsp_name);
  int32_t result = 0;
  iaea_new_source(&source_id, phsp_name, &access, &result, PHSP_NAME_LENGTH);
  typed_name.assign(phsp_name, strnlen(phsp_name, sizeof phsp_name));
  return result;
}

// Adds the header file and the particle file of the source named `base_name` to `files`, as the
// library names them; a file that cannot be found is left out.
void add_source_files(const std::string& base_name, std::vector<file_identity>& files) {
  for (const char* extension : {".IAEAheader", ".IAEAphsp"}) {
    char full_name[LINE_BUFFER_SIZE];
    struct stat status {};
    if (phsp_file_name(base_name.c_str(), extension, full_name) == 0 &&
        ::stat(full_name, &status) == 0) {
      files.push_back(identity_of(status));
    }
  }
}

// True when the read after a -1 history status tells that the particle file had ended: the
// normal end of a source without a count.
bool particle_file_ended(int32_t read_id) {
  int32_t history_status = 0;
  int32_t type = 0;
  dump_values ignored{};
  float extra_floats[IAEA_NUM_EXTRA_FLOAT] = {};
  int32_t extra_longs[IAEA_NUM_EXTRA_LONG] = {};
  iaea_get_particle(&read_id, &history_status, &type, &ignored.energy, &ignored.weight, &ignored.x,
                    &ignored.y, &ignored.z, &ignored.u, &ignored.v, &ignored.w, extra_floats,
                    extra_longs);
  return history_status == IAEA_PARTICLE_END_OF_FILE;
}

// Empties the header file `name` when it is still the regular file `written`: what a header
// write that failed part way left would be a header cut short, which a reader must not take for
// a phase space. A device (such as /dev/full) is left alone.
void empty_header_file(const char* name, const file_identity& written) {
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && identity_of(status) == written) {
    while (file_io::ftruncate(fd, 0) != 0 && errno == EINTR) {
    }
  }
  ::close(fd);
}

// Destroys the write source, which writes its header, the one output of the run besides the
// dump file. Returns false when the library could not write it in full; the header file is then
// left empty, as after every ending but the normal one.
bool close_write_source(int32_t write_id, const std::string& write_name) {
  char header_name[LINE_BUFFER_SIZE];
  struct stat before {};
  const bool found = phsp_file_name(write_name.c_str(), ".IAEAheader", header_name) == 0 &&
                     ::stat(header_name, &before) == 0;
  int32_t result = 0;
  iaea_destroy_source(&write_id, &result);
  if (result == IAEA_CLOSED) return true;
  if (found) empty_header_file(header_name, identity_of(before));
  return false;
}

}  // namespace

void record_arguments(int argc, char** argv) {
  recorded_argc = argc;
  recorded_argv = argv;
}

int run_kardel() {
  run_ending ending;
  int32_t result = 0;

  int32_t read_id = -1;
  std::string read_name;
  if (create_source(read_id, IAEA_READ, read_name) < 0) {
    write_console_line({console_text("Error creating new source for reading particles")});
    return ending.finish(STATUS_LIBRARY_FAILURE);
  }

  int64_t total_count = 0;
  int64_t photon_count = 0;
  int64_t original_histories = 0;
  int32_t type = ALL_TYPES;
  iaea_get_max_particles(&read_id, &type, &total_count);
  write_console_line({console_text("Total number of particles: "), console_int64(total_count)});
  type = IAEA_PHOTON;
  iaea_get_max_particles(&read_id, &type, &photon_count);
  write_console_line({console_text("Number of photons: "), console_int64(photon_count)});
  iaea_get_total_original_particles(&read_id, &original_histories);
  write_console_line({console_text("Original particles: "), console_int64(original_histories)});

  int32_t write_id = -1;
  std::string write_name;
  if (create_source(write_id, IAEA_WRITE, write_name) < 0) {
    write_console_line({console_text("Error creating new source for writing particles")});
    return ending.finish(STATUS_LIBRARY_FAILURE);
  }
  // A stop signal from here to the dump file's open ends the run at once: the console is
  // whole up to that point.
  std::fflush(stdout);
  {
    const int32_t extra_floats = WRITTEN_EXTRA_FLOATS;
    const int32_t extra_longs = WRITTEN_EXTRA_LONGS;
    iaea_set_extra_numbers(&write_id, &extra_floats, &extra_longs);
    const int32_t latch_index = 0;
    int32_t latch_meaning = IAEA_LATCH;
    iaea_set_type_extralong_variable(&write_id, &latch_index, &latch_meaning);
    const int32_t z_index = IAEA_Z;
    float z_constant = Z_CONSTANT;
    iaea_set_constant_variable(&write_id, &z_index, &z_constant);
    iaea_copy_header(&read_id, &write_id, &result);
  }

  control_values control;
  // The dump file may be none of the run's other files, by whatever name: the control file and
  // the four files of the two sources.
  std::vector<file_identity> protected_files;
  {
    std::FILE* control_file = nullptr;
    const int open_error = open_control_file(control_file);
    if (open_error != 0) {
      return ending.runtime_error(STATEMENT_OPEN_CONTROL_FILE, CONTROL_FILE_UNIT, "",
                                  open_failure_message(open_error, CONTROL_FILE_NAME));
    }
    control_failure failure;
    const int read_status = read_control_file(control_file, control, failure);
    struct stat status {};
    if (::fstat(::fileno(control_file), &status) == 0)
      protected_files.push_back(identity_of(status));
    std::fclose(control_file);
    if (read_status != 0) {
      return ending.runtime_error(failure.statement, CONTROL_FILE_UNIT, CONTROL_FILE_NAME,
                                  failure.message);
    }
  }

  if (control.initial_line > control.final_line) {
    write_console_line({console_text("Error: initial line > final line"),
                        console_integer(control.initial_line),
                        console_integer(control.final_line)});
    return ending.finish(STATUS_INCOMPLETE);
  }

  dump_encoding encoding = dump_encoding::stream;
  int open_statement = STATEMENT_OPEN_STREAM_DUMP;
  int write_statement = STATEMENT_WRITE_BINARY_ENTRY;
  if (control.dump_encoding < 0) {
    encoding = dump_encoding::text;
    open_statement = STATEMENT_OPEN_TEXT_DUMP;
    write_statement = STATEMENT_WRITE_TEXT_ENTRY;
  } else if (control.dump_encoding > 0) {
    encoding = dump_encoding::record;
    open_statement = STATEMENT_OPEN_RECORD_DUMP;
  }

  const std::string dump_name = without_trailing_blanks(control.dump_name);
  add_source_files(read_name, protected_files);
  add_source_files(write_name, protected_files);
  // From the open on, a stop signal lets the copy end between two particles.
  defer_stop_signals();
  dump_file dump;
  const int open_error = dump.open(dump_name, encoding, protected_files);
  if (open_error != 0) {
    return ending.runtime_error(open_statement, DUMP_FILE_UNIT, "",
                                open_failure_message(open_error, dump_name));
  }
  ending.dump = &dump;

  // The particles come a block at a time, in columns, from what the library's buffer holds: it
  // reads the particle file only for the first particle of a block, so a record that cannot be
  // read is met, and its message shown, where reading one particle after the other meets it.
  // The statistics of the source read are not kept: its header is never written.
  particle_block block;
  const iaea_columns columns = block.columns(IAEA_COLUMNS_NO_STATISTICS | IAEA_COLUMNS_ONE_READ);
  std::vector<int32_t> codes(PARTICLE_BLOCK_SIZE);
  const dump_columns entries{codes.data(),   block.x.data(),      block.y.data(),
                             block.z.data(), block.u.data(),      block.v.data(),
                             block.w.data(), block.energy.data(), block.weight.data()};
  bool copied_whole = true;
  // Every record is read, also past the range: a foreign particle anywhere stops the run. A stop
  // signal ends the copy between two blocks.
  for (int64_t particle_number = 0; particle_number < total_count;) {
    if (received_stop_signal != 0) return ending.stop_by_signal(received_stop_signal);
    const int64_t wanted = std::min(PARTICLE_BLOCK_SIZE, total_count - particle_number);
    int64_t got = 0;
    int32_t read_result = IAEA_COLUMNS_DONE;
    iaea_read_columns(&read_id, &wanted, &columns, &got, &read_result);
    // Reading stopped at the end of the particle file or at a record that could not be read; the
    // particles read before that are copied all the same.
    const bool reading_stopped =
        read_result != IAEA_COLUMNS_DONE && read_result != IAEA_COLUMNS_MORE;
    // The particles before the first that ends the copy: a record that says it holds no particle
    // (the history status of a failed read), or a foreign particle. A table, not a switch, gives
    // the codes: the types follow each other at random, which a branch per type could not
    // predict.
    int64_t good = 0;
    for (; good < got; ++good) {
      const int32_t type_read = block.type[good];
      if (block.history[good] == IAEA_PARTICLE_NOT_READ || type_read < IAEA_PHOTON ||
          type_read > IAEA_POSITRON)
        break;
      codes[good] = DUMP_CODES[type_read - IAEA_PHOTON];
    }
    const index_range selected = selected_indices(control, particle_number + 1, good);
    if (const int write_error = dump.write_entries(entries, selected.from, selected.to);
        write_error != 0) {
      return ending.runtime_error(
          write_statement, DUMP_FILE_UNIT, dump_name,
          write_error == DUMP_READ_ONLY ? READ_ONLY_MESSAGE : std::strerror(write_error));
    }
    particle_number += good;
    if (good < got && block.history[good] != IAEA_PARTICLE_NOT_READ) {
      write_console_line({console_text("error: unexpected typ="), console_int32(block.type[good])});
      return ending.finish(STATUS_INCOMPLETE);
    }
    if (good < got || reading_stopped) {
      // Short of the header's count, or a record that says it holds no particle. Whether the
      // file had ended is what the next read tells: the next particle of the block, when the
      // block holds one.
      copied_whole = total_count == UNCOUNTED &&
                     (good + 1 < got ? block.history[good + 1] == IAEA_PARTICLE_END_OF_FILE
                                     : particle_file_ended(read_id));
      break;
    }
  }

  if (received_stop_signal != 0) return ending.stop_by_signal(received_stop_signal);
  if (ending.close_dump() != 0) return ending.finish(STATUS_RUNTIME_ERROR);
  // The read source's header is never written: its destroy only closes its files.
  iaea_destroy_source(&read_id, &result);
  if (!close_write_source(write_id, write_name)) {
    write_console_line({console_text("Error writing the header of the new phase space")});
    return ending.finish(STATUS_LIBRARY_FAILURE);
  }
  if (received_stop_signal != 0) return ending.stop_by_signal(received_stop_signal);
  return ending.finish(copied_whole ? STATUS_NORMAL : STATUS_INCOMPLETE);
}
