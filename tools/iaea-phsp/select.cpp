// iaea-phsp select: the particles of a phase space that pass filters, histories kept whole.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <iaea_phsp/copies.h>

#include "filters.h"
#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// The library calls back through its C interface, which no exception may cross.
void keep_selected(const iaea_record_block* b, uint8_t* keep, const void* context) noexcept {
  static_cast<const filter*>(context)->keep(*b, keep);
}

}  // namespace

// History bookkeeping: the histories begun by dropped particles are carried to the next kept
// particle, which then begins a history (with an incremental history number, as many histories
// as were carried). A kept particle that continues a history whose kept particles came before it
// stays a continuation.
int run_select(const select_options& options) {
  keep_library_messages();
  filter f;
  if (!make_filter(options, "select", f)) return status_refused;
  const std::string in_name = base_name(options.in);
  outputs made("select", {base_name(options.out)});
  const std::string& out_name = made.name(0);
  int status = status_done;
  if (!made.may_write({in_name}, options.force, status)) return status;

  source in;
  if (!open_input(in, in_name, "select", status)) return status;
  if (!find_latch(in.read_layout(), in_name, "select", f)) return status_refused;
  const int64_t n = particle_total(in);
  int64_t orig = 0;
  const int32_t in_id = in.id();
  iaea_get_total_original_particles(&in_id, &orig);

  source out;
  if (!made.create(0, out, status)) return made.fail(status);
  copy_description(in, out, orig);

  progress shown(n, options.quiet);
  // The records kept go across as they stand, but for the histories they begin.
  const int64_t end = std::min(n, f.last);
  int64_t carried = 0;  // histories begun since the last particle kept
  int64_t next = 1;     // the number of the next particle
  int32_t stop = 0;
  const int32_t out_id = out.id();
  move_in_blocks(end, 0, shown, stop, [&](int64_t asked, int32_t& status) {
    int64_t read = 0;
    status = IAEA_COPY_DONE;
    iaea_copy_selected(&in_id, &out_id, &asked, keep_selected, &f, &carried, &next, &read, &status);
    if (status != IAEA_COPY_DONE) print_copy_messages(in);
    return read;
  });
  shown.finish();
  if (stop == IAEA_COPY_WRITE_FAILED) return made.fail(status_failed, "cannot write " + out_name);
  if (stop != IAEA_COPY_DONE) return made.fail(status_failed, "cannot read " + in_name);
  const int64_t kept = particle_total(out);
  int64_t histories = 0;
  iaea_get_used_original_particles(&out_id, &histories);
  if (!made.close(0, out, status) || !made.finish(out_name, status)) return made.fail(status);
  if (!options.quiet)
    std::fprintf(stderr, "kept %" PRId64 " of %" PRId64 " particles, %" PRId64 " histories\n", kept,
                 n, histories);
  return status_done;
}

}  // namespace iaea_tool
