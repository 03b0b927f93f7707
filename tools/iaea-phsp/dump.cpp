// iaea-phsp dump: kardel's dump file of a phase space, without its console and its tmp.inp.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dump_copy.h"
#include "dump_file.h"
#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// The output name that stands for standard output.
constexpr const char* standard_output = "-";
constexpr const char* standard_output_words = "standard output";

struct named_encoding {
  const char* name;
  dump_encoding encoding;
};
constexpr named_encoding encodings[] = {{"text", dump_encoding::text},
                                        {"record", dump_encoding::record},
                                        {"stream", dump_encoding::stream}};

bool refuse(const std::string& why) {
  std::fprintf(stderr, "iaea-phsp dump: %s\n", why.c_str());
  return false;
}

bool encoding_of(const std::string& name, dump_encoding& encoding) {
  for (const named_encoding& known : encodings) {
    if (name == known.name) {
      encoding = known.encoding;
      return true;
    }
  }
  return refuse("unknown --format " + name + " (text, record or stream)");
}

// The particles the options take. A range that holds no particle number is refused, as kardel
// refuses a first particle past the last.
bool range_of(const dump_options& o, dump_range& range) {
  if (o.first && *o.first < 1) return refuse("--first counts from 1");
  range.first = o.first.value_or(1);
  range.last = o.last.value_or(std::numeric_limits<int64_t>::max());
  if (range.last < range.first)
    return refuse("--last " + std::to_string(range.last) + " is before --first " +
                  std::to_string(range.first) + ": the range holds no particle");
  return true;
}

// The copy's check between two blocks: shows progress, and stops at a noted stop signal.
bool show_or_stop(void* shown, int64_t particles_read) {
  static_cast<progress*>(shown)->update(particles_read);
  return noted_stop_signal() != 0;
}

// Copies the particles of `in` that `range` takes into `dump`, named `out` in messages. Returns
// status_done, or the status to end with and in `message` why (empty after a stop signal).
int copy(const source& in, const std::string& in_name, const dump_range& range, dump_file& dump,
         const std::string& out, bool quiet, std::string& message) {
  const int64_t n = particle_total(in);
  progress shown(n, quiet);
  const dump_copy_result copied = copy_into_dump(in.id(), n, range, dump, show_or_stop, &shown);
  shown.finish();
  switch (copied.end) {
    case dump_copy_end::whole:
      return status_done;
    case dump_copy_end::stopped_short:
      print_library_messages(in.id());
      message = "cannot read " + in_name;
      return status_failed;
    case dump_copy_end::write_failed:
      message = "cannot write " + out + ": " +
                (copied.error > 0 ? std::strerror(copied.error) : "it is open for reading only");
      return status_failed;
    case dump_copy_end::foreign_type:
      // kardel's words: a dump file has codes for photons, electrons and positrons alone.
      message = UNEXPECTED_TYPE_MESSAGE + std::to_string(copied.type) + " at particle " +
                std::to_string(copied.particles_copied + 1) + " of " + in_name;
      return status_refused;
    case dump_copy_end::stopped:
      break;
  }
  return status_failed;
}

// The dump written to standard output as it is made: there is no temporary to name, and
// nothing to take back once written.
int dump_to_standard_output(const dump_options& options, const std::string& in_name,
                            dump_encoding encoding, const dump_range& range) {
  struct stat status_of_output {};
  if (::fstat(STDOUT_FILENO, &status_of_output) == 0) {
    const file_id output{static_cast<uint64_t>(status_of_output.st_dev),
                         static_cast<uint64_t>(status_of_output.st_ino)};
    for (const file_id& input : phase_space_files(in_name)) {
      if (input == output) {
        refuse("standard output is the input " + in_name + "; nothing written");
        return status_refused;
      }
    }
  }
  int status = status_done;
  source in;
  if (!open_input(in, in_name, "dump", status)) return status;
  dump_file dump;
  dump.attach(STDOUT_FILENO, encoding, standard_output_words);
  std::string message;
  status = copy(in, in_name, range, dump, standard_output_words, options.quiet, message);
  const int close_error = dump.close();
  if (status == status_done && close_error != 0) {
    status = status_failed;
    message =
        std::string("cannot write ") + standard_output_words + ": " + std::strerror(close_error);
  }
  if (!message.empty()) refuse(message);
  return status;
}

}  // namespace

// The dump file is kardel's for the same input, range and encoding, byte for byte: both write
// it through copy_into_dump. Like every writing subcommand, dump writes its output under a
// temporary name and names it only when it is whole.
int run_dump(const dump_options& options) {
  keep_library_messages();
  dump_encoding encoding = dump_encoding::stream;
  if (!encoding_of(options.format, encoding)) return status_refused;
  dump_range range;
  if (!range_of(options, range)) return status_refused;
  const std::string in_name = base_name(options.in);
  if (options.out == standard_output)
    return dump_to_standard_output(options, in_name, encoding, range);

  outputs made("dump", {options.out}, output_kind::single_file);
  const std::string& out_name = made.name(0);
  int status = status_done;
  if (!made.may_write({in_name}, options.force, status)) return status;
  source in;
  if (!open_input(in, in_name, "dump", status)) return status;
  std::string temporary;
  if (!made.create_file(0, temporary, status)) return made.fail(status);
  dump_file dump;
  if (const int open_error = dump.open(temporary, encoding); open_error != 0) {
    return made.fail(status_failed,
                     "cannot create " + out_name + ": " +
                         (open_error > 0 ? std::strerror(open_error) : "it cannot be opened"));
  }
  std::string message;
  status = copy(in, in_name, range, dump, out_name, options.quiet, message);
  if (status == status_refused) message += "; nothing written";
  if (status != status_done) {
    dump.close();
    return made.fail(status, message);
  }
  if (const int close_error = dump.close(); close_error != 0)
    return made.fail(status_failed, "cannot write " + out_name + ": " + std::strerror(close_error));
  if (!made.finish(out_name, status)) return made.fail(status);
  return status_done;
}

}  // namespace iaea_tool
