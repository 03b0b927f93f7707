// What the subcommands share: open sources, record layouts, particles, file identity, progress.
#ifndef KARDEL_TOOLS_IAEA_PHSP_PHASE_SPACE_H
#define KARDEL_TOOLS_IAEA_PHSP_PHASE_SPACE_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <iaea_phsp.h>
#include <iaea_phsp/columns.h>
#include <iaea_phsp/header.h>

#include "particle_columns.h"
#include "stop_signals.h"

namespace iaea_tool {

constexpr int n_variables = IAEA_NUM_VARIABLES;  // x y z u v w weight
constexpr int n_types = IAEA_NUM_TYPES;
constexpr const char* variable_names[n_variables] = {"x", "y", "z", "u", "v", "w", "weight"};
constexpr const char* type_names[n_types] = {"photon", "electron", "positron", "neutron", "proton"};
constexpr const char* extrafloat_meanings[] = {"generic float", "XLAST", "YLAST", "ZLAST"};
constexpr const char* extralong_meanings[] = {"generic integer", "incremental history number",
                                              "LATCH (EGS)",     "ILB5 (PENELOPE)",
                                              "ILB4 (PENELOPE)", "ILB3 (PENELOPE)",
                                              "ILB2 (PENELOPE)", "ILB1 (PENELOPE)"};

// The type code (1 to 5) of a type name, or 0 for a name that is none of them.
int32_t type_code(const std::string& name);

// The meaning of an extra variable's code, or "code N" for a code the format does not know.
std::string extrafloat_meaning(int32_t code);
std::string extralong_meaning(int32_t code);

// The record layout of a source: which variables each record stores, the header's constants for
// the others, and the extra variables with their meanings.
struct layout {
  bool stored[n_variables] = {};
  float constant[n_variables] = {};
  int32_t n_extra_float = 0;
  int32_t n_extra_long = 0;
  int32_t extrafloat_type[IAEA_NUM_EXTRA_FLOAT] = {};
  int32_t extralong_type[IAEA_NUM_EXTRA_LONG] = {};

  // The layout that a header's numbers describe.
  static layout of(const iaea_header_info& header);
  // True when an extra long carries the incremental history number.
  bool counts_histories() const;
  // Empty when both layouts give the same records; otherwise the first difference in words,
  // "<what>: <this> against <other>".
  std::string difference(const layout& other) const;
};

// Lets the library keep its messages instead of printing them, for the rest of the process: the
// tool prints them itself, where they belong among its own. Each subcommand sets it as it starts.
void keep_library_messages();

// The messages the library kept for the latest operation on source `id`, or with
// IAEA_MESSAGES_OF_OPENING for the latest opening, as it would have printed them.
std::string library_messages(int32_t id);

// Prints on standard error what the library kept for the latest operation on source `id`: where
// a read, a copy or a write goes wrong, the library's words come before the tool's own.
void print_library_messages(int32_t id);

// An open source of the library, destroyed with the object.
class source {
 public:
  source() = default;
  source(const source&) = delete;
  source& operator=(const source&) = delete;
  ~source();

  // Opens base name `name` with access IAEA_READ, IAEA_WRITE or IAEA_APPEND. Returns true when
  // the source is open; otherwise `result` holds the library's code. The library's messages of
  // an opening and a closing are the tool's to tell, so that standard output holds only the
  // tool's own output: `because` gives them when they fail. Its warnings when they succeed (a
  // missing optional keyword, no ORIG_HISTORIES) are left out, as info and check tell what they
  // are about more plainly.
  // For reading, a file of the name that is not a regular file (a FIFO, a device) is refused
  // without being opened.
  bool open(const std::string& name, int32_t access);
  // Writes the header (for a write source) and closes both files. Returns the library's result:
  // IAEA_CLOSED when both files are whole.
  int32_t close();

  int32_t id() const { return id_; }
  int32_t result() const { return result_; }
  // What the library said as an opening or a closing failed, as ": " and its messages on one
  // line, or nothing when it said nothing: to end a message that says what failed.
  std::string because() const { return messages_.empty() ? std::string() : ": " + messages_; }

  // The numbers of the header as the library holds them now (a write source's buffered
  // particles reach its file first).
  iaea_header_info info() const;
  // The text of header keyword `keyword` ("TITLE", "MACHINE_TYPE", ...), its lines joined by
  // newlines; empty when the header has none.
  std::string text(const char* keyword) const;

  layout read_layout() const;
  // Gives this write source the records of `from`; call before the first particle is written.
  void set_layout(const layout& from);

 private:
  int32_t id_ = -1;
  int32_t result_ = 0;
  std::string messages_;  // the library's, from the last opening or closing
};

// The particles a block holds at most: enough that a call reads many records at a time, few
// enough that the block's columns stay in the processor's caches.
constexpr int64_t block_particles = 4096;

// Particles of a read source in columns, a block at a time. The extra variables are left out:
// the history status comes with the particles.
struct particle_block : particle_columns {
  static constexpr int64_t capacity = block_particles;

  particle_block() : particle_columns(capacity) {}
  // The library's columns of the block, to read into without keeping the source's statistics.
  iaea_columns columns() { return view(IAEA_COLUMNS_NO_STATISTICS); }
};

// Reads the next particles of `s` into `block`, at most n and at most its capacity, without
// keeping the source's statistics. Returns how many were read; `stop` is IAEA_COLUMNS_DONE (0)
// when all that were asked for were, otherwise the library's result (after its message on
// standard error).
int64_t read_block(const source& s, particle_block& block, int64_t n, int32_t& stop);

// Opens `name` for reading and checks that its particle file holds the particles its header
// counts, in this machine's byte order. Prints the reason on standard error and returns false
// when the source cannot be used; `status` is then the exit status to end with.
bool open_input(source& in, const std::string& name, const char* command, int& status);

// The number of particles the header of an open source counts (PARTICLES).
int64_t particle_total(const source& s);

// Gives write source `out` the layout and descriptive header of read source `in`, and `in`'s
// title and IAEA index; ORIG_HISTORIES is set to `histories`.
void copy_description(const source& in, source& out, int64_t histories);
// The same with the records of layout `records` instead of `in`'s.
void copy_description(const source& in, source& out, int64_t histories, const layout& records);

// Prints on standard error what the library kept for the latest copy from `in`: it keeps a
// copy's messages for both its sources, so that those of one tell all.
void print_copy_messages(const source& in);

// Copies the next n records of `in` to `out` (at most to the first record from there that
// starts a history, with `until_history_start`), as iaea_copy_records does. Returns how many
// were copied; `stop` is the library's result, after its messages on standard error when the
// copy went wrong.
int64_t copy_records(const source& in, source& out, int64_t n, bool until_history_start,
                     int32_t& stop);

// The base name of a phase space given as NAME, NAME.IAEAheader or NAME.IAEAphsp: the name
// without that extension, so that the tool and the library name the same two files.
std::string base_name(const std::string& name);

// The name of the file with `extension` of base name `base`, as the library names it (a base
// name that ends in the extension is the file's name); empty when it is too long for the library.
std::string file_of(const std::string& base, const char* extension);

// The file identities (device, inode) of the two files of a base name that exist.
struct file_id {
  uint64_t device, inode;
  bool operator==(const file_id& o) const { return device == o.device && inode == o.inode; }
};
std::vector<file_id> phase_space_files(const std::string& name);

// Removes both files of base name `name` (for tests and the fuzz target, which clean up after
// the runs).
void remove_phase_space(const std::string& name);

// The byte size of a file, or -1 when it cannot be seen.
int64_t file_size(const std::string& path);

// Progress of a pass over many particles, shown on standard error only when that is a terminal
// and the caller did not ask for quiet: fraction done, particles per second, time left.
class progress {
 public:
  progress(int64_t total, bool quiet);
  ~progress();
  // Called after each block of particles with the particles done so far; redraws a few times
  // a second.
  void update(int64_t done) {
    if (shown_) draw(done);
  }
  void finish();

 private:
  void draw(int64_t done);
  int64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// Moves n particles a block at a time with move(asked, stop), one of the library's record
// copies, which returns how many particles it took and sets `stop`; `shown` is brought on from
// `done` particles. Returns the particles moved: fewer than n when a move took fewer than it was
// asked for, `stop` then telling why (IAEA_COPY_DONE when a copy stopped at the start of a
// history), or when a stop signal was noted, `stop` then stopped_by_signal.
constexpr int32_t stopped_by_signal = INT32_MIN;
// The particles one move is asked for: enough that the library copies them a buffer at a time,
// few enough that progress and stop signals are seen a few times a second.
constexpr int64_t particles_per_move = int64_t{1} << 16;
template <typename Move>
int64_t move_in_blocks(int64_t n, int64_t done, progress& shown, int32_t& stop, Move move) {
  int64_t moved = 0;
  while (moved < n) {
    if (noted_stop_signal() != 0) {
      stop = stopped_by_signal;
      break;
    }
    const int64_t asked = std::min<int64_t>(n - moved, particles_per_move);
    stop = 0;
    const int64_t got = move(asked, stop);
    moved += got;
    shown.update(done + moved);
    if (stop != 0 || got < asked) break;
  }
  return moved;
}

}  // namespace iaea_tool

#endif
