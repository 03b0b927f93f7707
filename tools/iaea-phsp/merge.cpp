// iaea-phsp merge: phase spaces of one layout appended into one, their histories summed.
#include <cinttypes>
#include <cstdio>

#include "iaea_phsp_bulk.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

int run_merge(const merge_options& options) {
  if (output_is_input(options.out, options.inputs, "merge")) return status_refused;

  // Every input is opened and compared before the output is created; one at a time, so that
  // there may be more inputs than the library has sources.
  int64_t histories = 0, total = 0;
  layout first;
  for (const std::string& name : options.inputs) {
    source in;
    int status = status_done;
    if (!open_input(in, name, "merge", status)) return status;
    const layout l = in.read_layout();
    if (&name == &options.inputs.front()) {
      first = l;
    } else if (const std::string difference = l.difference(first); !difference.empty()) {
      std::fprintf(stderr, "iaea-phsp merge: %s and %s differ in layout, %s\n", name.c_str(),
                   options.inputs.front().c_str(), difference.c_str());
      return status_refused;
    }
    int64_t orig = 0;
    const int32_t id = in.id();
    iaea_get_total_original_particles(&id, &orig);
    if (orig < 0 || __builtin_add_overflow(histories, orig, &histories)) {
      std::fprintf(stderr, "iaea-phsp merge: the inputs' ORIG_HISTORIES do not add up\n");
      return status_refused;
    }
    total += particle_total(in);
  }

  source out;
  source in;
  int status = status_done;
  if (!open_input(in, options.inputs.front(), "merge", status)) return status;
  if (!create_output(out, options.out, "merge", status)) return status;
  copy_description(in, out, histories);

  progress shown(total, options.quiet);
  int64_t done = 0;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    if (i > 0 && !open_input(in, options.inputs[i], "merge", status)) {
      out.close();
      remove_phase_space(options.out);
      return status;
    }
    // The records go across as they stand, a block at a time.
    const int64_t n = particle_total(in);
    int32_t stop = 0;
    const int64_t copied =
        move_in_blocks(n, done, shown, stop, [&](int64_t asked, int32_t& status) {
          return iaea_bulk::copy_records(in.id(), out.id(), asked, false, status);
        });
    done += copied;
    if (copied < n) {
      if (stop == -3) {
        std::fprintf(stderr, "iaea-phsp merge: cannot write %s\n", options.out.c_str());
      } else {
        std::fprintf(stderr, "iaea-phsp merge: cannot read particle %" PRId64 " of %s\n",
                     copied + 1, options.inputs[i].c_str());
      }
      out.close();
      remove_phase_space(options.out);
      return status_failed;
    }
    in.close();
  }
  shown.finish();
  if (out.close() != 1) {
    std::fprintf(stderr, "iaea-phsp merge: cannot write %s in full%s\n", options.out.c_str(),
                 out.because().c_str());
    remove_phase_space(options.out);
    return status_failed;
  }
  return status_done;
}

}  // namespace iaea_tool
