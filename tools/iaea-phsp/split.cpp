// iaea-phsp split: one phase space cut into parts at the starts of histories.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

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

// A part written: its particles, `start` to `end` (0-based, exclusive) of IN's, and the
// histories they begin (or count, with history numbers), as its statistics hold them.
struct part_extent {
  int64_t start, end, begun;
};

// The ORIG_HISTORIES of parts whose particles carry no history numbers, from IN's H = `orig`
// histories and n particles, by the rule run_split describes.
std::vector<int64_t> shares_of_begun(const std::vector<part_extent>& parts, int64_t orig,
                                     int64_t n) {
  int64_t begun = 0;
  for (const part_extent& p : parts) begun += p.begun;
  const int64_t unseen = begun <= orig ? orig - begun : -1;
  const int64_t all = n > 0 ? n : 1;
  std::vector<int64_t> shares;
  int64_t assigned = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const part_extent& p = parts[i];
    int64_t share = 0;
    if (i + 1 == parts.size()) {
      share = orig - assigned;
    } else if (unseen >= 0) {
      share = p.begun + scaled(unseen, p.end, all) - scaled(unseen, p.start, all);
    } else {
      share = scaled(orig, p.end, all) - assigned;
    }
    share = std::clamp<int64_t>(share, 0, orig - assigned);
    assigned += share;
    shares.push_back(share);
  }
  return shares;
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
// B is known only once every part is written, so IN is read once and those parts are opened
// again at the end for their headers to take their shares.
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
  std::vector<part_extent> extents;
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
    const int32_t out_id = out.id();
    int64_t begun = 0;
    iaea_get_used_original_particles(&out_id, &begun);
    extents.push_back({part_start, k, begun});
    // With history numbers a part's share is known now: the histories its particles count.
    // Otherwise it rests on the histories that every part begins, and the part's header takes it
    // once all are written.
    if (counted) {
      int64_t share = last ? orig - assigned : std::clamp<int64_t>(begun, 0, orig - assigned);
      assigned += share;
      iaea_set_total_original_particles(&out_id, &share);
    }
    if (!made.close(part, out, status)) return made.fail(status);
  }
  if (!counted) {
    const std::vector<int64_t> shares = shares_of_begun(extents, orig, n);
    for (std::size_t part = 0; part < shares.size(); ++part) {
      if (!made.reopen(part, out, status)) return made.fail(status);
      int64_t share = shares[part];
      const int32_t out_id = out.id();
      iaea_set_total_original_particles(&out_id, &share);
      if (!made.close(part, out, status)) return made.fail(status);
    }
  }
  shown.finish();
  if (!made.finish("the parts", status)) return made.fail(status);
  return status_done;
}

}  // namespace iaea_tool
