// The files a subcommand writes: made under temporary names, named only when all are whole.
#ifndef KARDEL_TOOLS_IAEA_PHSP_OUTPUTS_H
#define KARDEL_TOOLS_IAEA_PHSP_OUTPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "phase_space.h"

namespace iaea_tool {

// The files of one output: its base name followed by each of its extensions.
struct output_files {
  std::string name;                     // as messages give it
  std::string base;                     // the name without the extensions
  std::vector<std::string> extensions;  // each file's, in the order they are renamed
  bool library_names = false;           // IAEA: the files as the library names them (file_of)
  bool library_limit = true;            // the library opens them: their names fit its limit
};

// The two files of IAEA phase space `base`.
output_files iaea_output(const std::string& base);

// What the outputs given by their names are: IAEA phase spaces, NAME.IAEAheader and
// NAME.IAEAphsp (merge, split, select), or the one file NAME each (dump).
enum class output_kind { phase_space, single_file };

// An input's files and the name the user gave it, to refuse an output that is one of them.
struct input_files {
  std::string name;
  std::vector<std::string> files;
};

// The outputs of one run of a writing subcommand. Each is written under a hidden temporary base
// name beside its final one (DIR/.NAME.PID.RANDOM.tmp); when every output is whole, finish gives
// them all their final names at once, replacing files of those names only then. A run that fails
// or is stopped by a signal removes its temporaries, and nothing else: the files of the final
// names stay as they were. While this lives, stop signals are only noted (defer_stop_signals).
class outputs {
 public:
  // `names`: the final base names of IAEA phase spaces, or the files' names for single files;
  // `command`: the subcommand, for messages.
  outputs(const char* command, const std::vector<std::string>& names,
          output_kind kind = output_kind::phase_space);
  // Outputs of any format, each given by its files.
  outputs(const char* command, std::vector<output_files> files);
  ~outputs();
  outputs(const outputs&) = delete;
  outputs& operator=(const outputs&) = delete;

  // Before anything is created: refuses, printing why on standard error, an output one of whose
  // files is a file of a base name in `inputs` (by device and inode, whatever the spelling or
  // link), two output files that are one file, an existing output file that is not a regular file
  // or that may not be replaced (another process is writing it, or its permissions keep the user
  // from writing it), and a name too long; then, unless `force`, an output one of whose files
  // exists. Returns false then, `status` refused.
  bool may_write(const std::vector<std::string>& inputs, bool force, int& status);
  // The same for inputs given by their files, of any format.
  bool may_write(const std::vector<input_files>& inputs, bool force, int& status);

  // Creates the temporary files of output i, empty, for a writer that opens them by name.
  // Prints why it cannot on standard error (nothing when a stop signal was noted) and returns
  // false.
  bool create_files(std::size_t i, int& status);

  // Creates the temporary file of single-file output i, empty, and gives its name in
  // `temporary`. Prints why it cannot on standard error (nothing when a stop signal was noted)
  // and returns false.
  bool create_file(std::size_t i, std::string& temporary, int& status);

  // The name of output i's temporary as its writer takes it: the base name of a phase space of
  // several files, the file's name for one of one file.
  std::string temporary(std::size_t i) const;

  // Creates the temporary files of output i and opens `out` as a write source on them. Prints
  // why it cannot on standard error (nothing when a stop signal was noted) and returns false.
  bool create(std::size_t i, source& out, int& status);

  // Closes `out`, the source of output i: both files are whole when the library's closing
  // succeeds, as it reports a particle file that lost records, now or at an earlier write.
  // Prints why not and returns false.
  bool close(std::size_t i, source& out, int& status);

  // Opens `out` as an append source on output i, created and closed before, so that its header
  // can take a number known only later. Prints why it cannot and returns false.
  bool reopen(std::size_t i, source& out, int& status);

  // `text` with each mention of output i's temporary base name made its final base name: for a
  // writer's message about the files it was given.
  std::string with_final_name(std::size_t i, std::string text) const;

  // Gives every output its final names at once. `what` names them in the message when that
  // fails ("out", "the parts"). Returns false after printing why; the temporaries stay for fail.
  bool finish(const std::string& what, int& status);

  // Ends a run that cannot go on: removes the temporaries made, and returns the status to end
  // with: 128 + n, after "stopped by NAME; nothing written", when stop signal n was noted,
  // otherwise `status`, after "iaea-phsp COMMAND: `message`" when a message is given.
  int fail(int status, const std::string& message = {});

  // The final name of output i.
  const std::string& name(std::size_t i) const { return files_[i].name; }
  std::size_t size() const { return files_.size(); }

 private:
  // Removes the temporary files of output i that this run made, and for an output that another
  // writer was handed, the files it made under names that extend the temporary's.
  void remove_temporaries(std::size_t i);

  // File k of output i under base name `base`.
  std::string file(std::size_t i, const std::string& base, std::size_t k) const;

  const char* command_;
  std::vector<output_files> files_;
  std::vector<std::string> temporaries_;  // base names; empty until created
  bool finished_ = false;
};

}  // namespace iaea_tool

#endif
