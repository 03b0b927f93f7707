// iaea-phsp split: one phase space cut into parts at the starts of histories.
#include <cinttypes>
#include <cstdio>

#include <iaea_phsp/copies.h>

#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// floor(a * b / c) for a, b >= 0 and c > 0 with a <= c or b <= c, without overflow.
int64_t scaled(int64_t a, int64_t b, int64_t c) {
  return static_cast<int64_t>(static_cast<unsigned __int128>(a) * static_cast<uint64_t>(b) /
                              static_cast<uint64_t>(c));
}

// The histories the n particles of `name` begin, read through a source of its own: -1 when they
// cannot all be read, or a stop signal was noted.
int64_t histories_begun(const std::string& name, int64_t n) {
  source s;
  if (!s.open(name, IAEA_READ)) return -1;
  particle_block block;
  int64_t begun = 0;
  for (int64_t done = 0; done < n;) {
    if (noted_stop_signal() != 0) return -1;
    int32_t stop = 0;
    const int64_t got = read_block(s, block, n - done, stop);
    // A block read short is the end of what can be read: the file holds n particles.
    if (got == 0 || stop != IAEA_COLUMNS_DONE) return -1;
    for (int64_t i = 0; i < got; ++i) begun += block.history[static_cast<std::size_t>(i)] > 0;
    done += got;
  }
  return begun;
}

}  // namespace

// Part i (0-based) is meant to start at particle floor(i * n / parts) (0-based); it starts at
// the first particle from there on that begins a history, so no history is cut in two. Parts
// whose range holds no start of a history stay empty.
//
// ORIG_HISTORIES of the parts: with an incremental history number each part gets the histories
// its particles count. Otherwise each part gets the histories its particles begin, and of the
// E = H - B histories that left no particle (B those the particles of IN begin) part i gets
// floor(E * e_i / n) - floor(E * s_i / n) for its particles s_i to e_i, in proportion to its
// particles; so no part counts fewer histories than its particles begin, which check would
// report. An IN whose particles begin more than H histories has its H shared in proportion to
// the particles alone. The last part gets what remains of IN's H, so the parts add up to H
// exactly and histories that left no particle after the last one belong to the last part.
int run_split(const split_options& options) {
  keep_library_messages();
  if (options.parts < 1 || options.parts > 1000000) {
    std::fprintf(stderr, "iaea-phsp split: the number of parts must be 1 to 1000000\n");
    return status_refused;
  }
  const std::string in_name = base_name(options.in);
  const std::string prefix = base_name(options.prefix);
  // The parts' numbers have as many digits as N, so that the names sort in the parts' order.
  const std::size_t digits = std::to_string(options.parts).size();
  std::vector<std::string> names;
  for (int64_t i = 1; i <= options.parts; ++i) {
    const std::string number = std::to_string(i);
    names.push_back(prefix + "_" + std::string(digits - number.size(), '0') + number);
  }
  // The parts are written under temporary names and take theirs together at the end: a split
  // that fails leaves no part, and removes no file it did not make.
  outputs made("split", std::move(names));
  int status = status_done;
  if (!made.may_write({in_name}, options.force, status)) return status;

  source in;
  if (!open_input(in, in_name, "split", status)) return status;
  const int64_t n = particle_total(in);
  int64_t orig = 0;
  const int32_t in_id = in.id();
  iaea_get_total_original_particles(&in_id, &orig);
  if (orig < 0) orig = 0;
  const bool counted = in.read_layout().counts_histories();
  // Without history numbers the histories that left no particle are shared: a pass of its own
  // counts those the particles begin.
  int64_t unseen = -1;  // E, or -1 when H is shared in proportion to the particles alone
  if (!counted) {
    const int64_t begun = histories_begun(in_name, n);
    if (begun < 0) return made.fail(status_failed, "cannot read " + in_name);
    if (begun <= orig) unseen = orig - begun;
  }

  source out;
  progress shown(n, options.quiet);
  int64_t k = 0;         // particles copied so far
  int64_t assigned = 0;  // ORIG_HISTORIES given to the parts before
  // Copies particles of IN to the part being written until `end` (0-based, exclusive), or up
  // to the next particle that starts a history; false, `stop` telling why, when it stopped short.
  int32_t stop = 0;
  auto copy = [&](int64_t end, bool until_history_start) {
    stop = 0;
    if (k >= end) return true;
    k += move_in_blocks(end - k, k, shown, stop, [&](int64_t asked, int32_t& status) {
      return copy_records(in, out, asked, until_history_start, status);
    });
    return stop == IAEA_COPY_DONE;  // done, or at the start of a history
  };
  for (int64_t i = 0; i < options.parts; ++i) {
    const std::size_t part = static_cast<std::size_t>(i);
    const bool last = i + 1 == options.parts;
    const int64_t next_start = last ? n : scaled(i + 1, n, options.parts);
    const int64_t part_start = k;
    if (!made.create(part, out, status)) return made.fail(status);
    copy_description(in, out, 0);
    // The part runs to the particle meant to start the next part, then on to the first
    // particle from there that begins a history, which opens the next part.
    if (!copy(next_start, false) || (!last && !copy(n, true))) {
      shown.finish();
      return made.fail(status_failed, stop == IAEA_COPY_WRITE_FAILED
                                          ? "cannot write " + made.name(part)
                                          : "cannot read " + in_name);
    }
    int64_t share = 0;
    if (last) {
      share = orig - assigned;
    } else if (counted) {
      // The histories the part's particles count, as its statistics hold them.
      const int32_t out_id = out.id();
      iaea_get_used_original_particles(&out_id, &share);
    } else if (unseen >= 0) {
      // The histories the part's particles begin, as its statistics hold them, and its share of
      // those that left none.
      const int32_t out_id = out.id();
      iaea_get_used_original_particles(&out_id, &share);
      const int64_t all = n > 0 ? n : 1;
      share += scaled(unseen, k, all) - scaled(unseen, part_start, all);
    } else {
      share = scaled(orig, k, n > 0 ? n : 1) - assigned;
    }
    if (share > orig - assigned) share = orig - assigned;
    if (share < 0) share = 0;
    assigned += share;
    const int32_t out_id = out.id();
    iaea_set_total_original_particles(&out_id, &share);
    if (!made.close(part, out, status)) return made.fail(status);
  }
  shown.finish();
  if (!made.finish("the parts", status)) return made.fail(status);
  return status_done;
}

}  // namespace iaea_tool
