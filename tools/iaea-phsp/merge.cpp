// iaea-phsp merge: phase spaces of one layout appended into one, their histories summed.
#include <cinttypes>
#include <cstdio>

#include <iaea_phsp/copies.h>

#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

int run_merge(const merge_options& options) {
  keep_library_messages();
  // A shell pattern such as job_* names both files of each phase space, one after the other:
  // the two names of one phase space are taken once. A base name given twice is merged twice.
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    const std::string& name = options.inputs[i];
    const bool second_file = i > 0 && base_name(name) == base_name(options.inputs[i - 1]) &&
                             name != options.inputs[i - 1];
    if (!second_file) inputs.push_back(base_name(name));
  }
  outputs made("merge", {base_name(options.out)});
  const std::string& out_name = made.name(0);
  int status = status_done;
  if (!made.may_write(inputs, options.force, status)) return status;

  // Every input is opened and compared before the output is created; one at a time, so that
  // there may be more inputs than the library has sources.
  int64_t histories = 0, total = 0;
  int64_t record_length = 0;
  layout first;
  for (const std::string& name : inputs) {
    source in;
    if (!open_input(in, name, "merge", status)) return status;
    const layout l = in.read_layout();
    if (&name == &inputs.front()) {
      first = l;
      record_length = in.info().record_length;
    } else if (const std::string difference = l.difference(first); !difference.empty()) {
      std::fprintf(stderr, "iaea-phsp merge: %s and %s differ in layout, %s\n", name.c_str(),
                   inputs.front().c_str(), difference.c_str());
      return status_refused;
    }
    int64_t orig = 0;
    const int32_t id = in.id();
    iaea_get_total_original_particles(&id, &orig);
    if (orig < 0 || __builtin_add_overflow(histories, orig, &histories)) {
      std::fprintf(stderr, "iaea-phsp merge: the inputs' ORIG_HISTORIES do not add up\n");
      return status_refused;
    }
    int64_t bytes = 0;
    if (__builtin_add_overflow(total, particle_total(in), &total) ||
        __builtin_mul_overflow(total, record_length, &bytes)) {
      std::fprintf(stderr, "iaea-phsp merge: the inputs' particles do not fit one phase space\n");
      return status_refused;
    }
  }

  source in;
  if (!open_input(in, inputs.front(), "merge", status)) return status;
  source out;
  if (!made.create(0, out, status)) return made.fail(status);
  copy_description(in, out, histories);

  progress shown(total, options.quiet);
  int64_t done = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0 && !open_input(in, inputs[i], "merge", status)) return made.fail(status);
    // The records go across as they stand, a block at a time.
    const int64_t n = particle_total(in);
    int32_t stop = 0;
    const int64_t copied =
        move_in_blocks(n, done, shown, stop, [&](int64_t asked, int32_t& status) {
          return copy_records(in, out, asked, false, status);
        });
    done += copied;
    if (copied < n) {
      shown.finish();
      if (stop == IAEA_COPY_WRITE_FAILED)
        return made.fail(status_failed, "cannot write " + out_name);
      return made.fail(status_failed,
                       "cannot read particle " + std::to_string(copied + 1) + " of " + inputs[i]);
    }
    in.close();
  }
  shown.finish();
  if (!made.close(0, out, status) || !made.finish(out_name, status)) return made.fail(status);
  return status_done;
}

}  // namespace iaea_tool
