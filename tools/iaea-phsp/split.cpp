// iaea-phsp split: one phase space cut into parts at the starts of histories.
#include <cinttypes>
#include <cstdio>

#include "iaea_phsp_bulk.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// floor(a * b / c) for a, b >= 0 and c > 0 with a <= c or b <= c, without overflow.
int64_t scaled(int64_t a, int64_t b, int64_t c) {
  return static_cast<int64_t>(static_cast<unsigned __int128>(a) * static_cast<uint64_t>(b) /
                              static_cast<uint64_t>(c));
}

}  // namespace

// Part i (0-based) is meant to start at particle floor(i * n / parts) (0-based); it starts at
// the first particle from there on that begins a history, so no history is cut in two. Parts
// whose range holds no start of a history stay empty.
//
// ORIG_HISTORIES of the parts: with an incremental history number each part gets the histories
// its particles count; otherwise part i gets floor(H * e_i / n) - floor(H * s_i / n) for its
// particles s_i to e_i, in proportion to its particles. The last part gets what remains of IN's
// H, so the parts add up to H exactly and histories that left no particle after the last one
// belong to the last part.
int run_split(const split_options& options) {
  if (options.parts < 1 || options.parts > 1000000) {
    std::fprintf(stderr, "iaea-phsp split: the number of parts must be 1 to 1000000\n");
    return status_refused;
  }
  std::vector<std::string> names;
  for (int64_t i = 1; i <= options.parts; ++i) {
    names.push_back(options.prefix + "_" + std::to_string(i));
    if (output_is_input(names.back(), {options.in}, "split")) return status_refused;
  }

  source in;
  int status = status_done;
  if (!open_input(in, options.in, "split", status)) return status;
  const int64_t n = particle_total(in);
  int64_t orig = 0;
  const int32_t in_id = in.id();
  iaea_get_total_original_particles(&in_id, &orig);
  if (orig < 0) orig = 0;
  const bool counted = in.read_layout().counts_histories();

  source out;
  auto fail = [&](const char* what, const std::string& name, const std::string& why = {}) {
    std::fprintf(stderr, "iaea-phsp split: cannot %s %s%s\n", what, name.c_str(), why.c_str());
    out.close();
    for (const std::string& part : names) remove_phase_space(part);
    return status_failed;
  };

  progress shown(n, options.quiet);
  int64_t k = 0;         // particles copied so far
  int64_t assigned = 0;  // ORIG_HISTORIES given to the parts before
  // Copies particles of IN to the part being written until `end` (0-based, exclusive), or up
  // to the next particle that starts a history; false after the reason is printed.
  auto copy = [&](int64_t end, bool until_history_start, const std::string& part) {
    if (k >= end) return true;
    int32_t stop = 0;
    k += move_in_blocks(end - k, k, shown, stop, [&](int64_t asked, int32_t& status) {
      return iaea_bulk::copy_records(in.id(), out.id(), asked, until_history_start, status);
    });
    if (stop == 0) return true;  // done, or at the start of a history
    fail(stop == -3 ? "write" : "read", stop == -3 ? part : options.in);
    return false;
  };
  for (int64_t i = 0; i < options.parts; ++i) {
    const bool last = i + 1 == options.parts;
    const int64_t next_start = last ? n : scaled(i + 1, n, options.parts);
    if (!create_output(out, names[i], "split", status)) {
      for (const std::string& part : names) remove_phase_space(part);
      return status;
    }
    copy_description(in, out, 0);
    // The part runs to the particle meant to start the next part, then on to the first
    // particle from there that begins a history, which opens the next part.
    if (!copy(next_start, false, names[i])) return status_failed;
    if (!last && !copy(n, true, names[i])) return status_failed;
    int64_t share = 0;
    if (last) {
      share = orig - assigned;
    } else if (counted) {
      // The histories the part's particles count, as its statistics hold them.
      const int32_t out_id = out.id();
      iaea_get_used_original_particles(&out_id, &share);
    } else {
      share = scaled(orig, k, n > 0 ? n : 1) - assigned;
    }
    if (share > orig - assigned) share = orig - assigned;
    if (share < 0) share = 0;
    assigned += share;
    const int32_t out_id = out.id();
    iaea_set_total_original_particles(&out_id, &share);
    if (out.close() != 1) return fail("write in full", names[i], out.because());
  }
  shown.finish();
  return status_done;
}

}  // namespace iaea_tool
