// The kardel conversion: an IAEA phase space, read a block of particles at a time, into a dump
// file.
#include "kardel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <iaea_phsp.h>
#include <iaea_phsp/utilities.h>

#include "file_io.h"

#include "control_file.h"
#include "dump_copy.h"
#include "dump_file.h"
#include "run_report.h"
#include "stop_signal.h"

namespace {

int recorded_argc = 0;
char** recorded_argv = nullptr;

// Room the library may use for a typed phase-space name, its NUL included.
constexpr int32_t PHSP_NAME_LENGTH = 80;

constexpr int32_t ALL_TYPES = -1;

// The write source's layout: no extra float, one extra long carrying the EGS LATCH variable,
// and z the constant 80.
constexpr int32_t WRITTEN_EXTRA_FLOATS = 0;
constexpr int32_t WRITTEN_EXTRA_LONGS = 1;
constexpr float Z_CONSTANT = 80.0f;

constexpr const char* READ_ONLY_MESSAGE = "Cannot write to file opened for READ";

// The copy's check between two blocks: a stop signal ends it.
bool stop_signal_received(void*, int64_t) { return received_stop_signal != 0; }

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

  const dump_copy_result copied =
      copy_into_dump(read_id, total_count, {control.initial_line, control.final_line}, dump,
                     stop_signal_received, nullptr);
  switch (copied.end) {
    case dump_copy_end::stopped:
      return ending.stop_by_signal(received_stop_signal);
    case dump_copy_end::write_failed:
      return ending.runtime_error(
          write_statement, DUMP_FILE_UNIT, dump_name,
          copied.error == DUMP_READ_ONLY ? READ_ONLY_MESSAGE : std::strerror(copied.error));
    case dump_copy_end::foreign_type:
      write_console_line({console_text(UNEXPECTED_TYPE_MESSAGE), console_int32(copied.type)});
      return ending.finish(STATUS_INCOMPLETE);
    case dump_copy_end::whole:
    case dump_copy_end::stopped_short:
      break;
  }
  const bool copied_whole = copied.end == dump_copy_end::whole;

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
