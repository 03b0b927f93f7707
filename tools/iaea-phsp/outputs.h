// The files a subcommand writes: made under temporary names, named only when all are whole.
#ifndef KARDEL_TOOLS_IAEA_PHSP_OUTPUTS_H
#define KARDEL_TOOLS_IAEA_PHSP_OUTPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "phase_space.h"

namespace iaea_tool {

// What one output is: a phase space, NAME.IAEAheader and NAME.IAEAphsp (merge, split, select),
// or the one file NAME (dump).
enum class output_kind { phase_space, single_file };

// The outputs of one run of a writing subcommand. Each is written under a hidden temporary base
// name beside its final one (DIR/.NAME.PID.RANDOM.tmp); when every output is whole, finish gives
// them all their final names at once, replacing files of those names only then. A run that fails
// or is stopped by a signal removes its temporaries, and nothing else: the files of the final
// names stay as they were. While this lives, stop signals are only noted (defer_stop_signals).
class outputs {
 public:
  // `names`: the final base names, or the files' names for single files; `command`: the
  // subcommand, for messages.
  outputs(const char* command, std::vector<std::string> names,
          output_kind kind = output_kind::phase_space);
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

  // Creates the temporary files of output i and opens `out` as a write source on them. Prints
  // why it cannot on standard error (nothing when a stop signal was noted) and returns false.
  bool create(std::size_t i, source& out, int& status);

  // Creates the temporary file of single-file output i, empty, and gives its name in
  // `temporary`. Prints why it cannot on standard error (nothing when a stop signal was noted)
  // and returns false.
  bool create_file(std::size_t i, std::string& temporary, int& status);

  // Closes `out`, the source of output i: both files are whole when the library's closing
  // succeeds, as it reports a particle file that lost records, now or at an earlier write.
  // Prints why not and returns false.
  bool close(std::size_t i, source& out, int& status);

  // Opens `out` as an append source on output i, created and closed before, so that its header
  // can take a number known only later. Prints why it cannot and returns false.
  bool reopen(std::size_t i, source& out, int& status);

  // Gives every output its final names at once. `what` names them in the message when that
  // fails ("out", "the parts"). Returns false after printing why; the temporaries stay for fail.
  bool finish(const std::string& what, int& status);

  // Ends a run that cannot go on: removes the temporaries made, and returns the status to end
  // with: 128 + n, after "stopped by NAME; nothing written", when stop signal n was noted,
  // otherwise `status`, after "iaea-phsp COMMAND: `message`" when a message is given.
  int fail(int status, const std::string& message = {});

  // The final base name of output i.
  const std::string& name(std::size_t i) const { return names_[i]; }
  std::size_t size() const { return names_.size(); }

 private:
  // Creates the temporary files of output i (their base name in temporaries_[i]).
  bool create_temporaries(std::size_t i, int& status);
  // Removes the temporary files of output i that this run made.
  void remove_temporaries(std::size_t i);
  // The files of output base name `base`: its two for a phase space, itself for a single file;
  // an empty name for a file name too long for the library.
  std::vector<std::string> files_of(const std::string& base) const;

  const char* command_;
  output_kind kind_;
  std::vector<std::string> names_;
  std::vector<std::string> temporaries_;  // base names; empty until created
  bool finished_ = false;
};

}  // namespace iaea_tool

#endif
