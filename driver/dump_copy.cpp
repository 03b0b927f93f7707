// The copy of a read source's particles into a dump file, shared by kardel and iaea-phsp dump.
#include "dump_copy.h"

#include <vector>

#include <iaea_phsp.h>
#include <iaea_phsp/columns.h>

#include "particle_columns.h"

namespace {

constexpr int32_t DUMP_CODES[] = {PHOTON_CODE, ELECTRON_CODE, POSITRON_CODE};  // by type - 1

// Particles read in one call: enough that the call's cost is spread thin, few enough that the
// block's columns stay in the processor's cache while the dump file takes them.
constexpr int64_t PARTICLE_BLOCK_SIZE = 4096;

// True when the read after a -1 history status tells that the particle file had ended: the
// normal end of a source without a count.
bool particle_file_ended(int32_t read_id) {
  int32_t history_status = 0;
  int32_t type = 0;
  dump_values ignored{};
  float extra_floats[IAEA_NUM_EXTRA_FLOAT] = {};
  int32_t extra_longs[IAEA_NUM_EXTRA_LONG] = {};
  iaea_get_particle(&read_id, &history_status, &type, &ignored.energy, &ignored.weight, &ignored.x,
                    &ignored.y, &ignored.z, &ignored.u, &ignored.v, &ignored.w, extra_floats,
                    extra_longs);
  return history_status == IAEA_PARTICLE_END_OF_FILE;
}

}  // namespace

dump_copy_result copy_into_dump(int32_t read_id, int64_t count, const dump_range& range,
                                dump_file& dump, dump_copy_check check, void* context) {
  // The particles come a block at a time, in columns, from what the library's buffer holds: it
  // reads the particle file only for the first particle of a block, so a record that cannot be
  // read is met, and its message shown, where reading one particle after the other meets it.
  // The statistics of the source read are not kept: its header is never written.
  particle_columns block(PARTICLE_BLOCK_SIZE);
  const iaea_columns columns = block.view(IAEA_COLUMNS_NO_STATISTICS | IAEA_COLUMNS_ONE_READ);
  std::vector<int32_t> codes(PARTICLE_BLOCK_SIZE);
  const dump_columns entries{codes.data(),   block.x.data(),      block.y.data(),
                             block.z.data(), block.u.data(),      block.v.data(),
                             block.w.data(), block.energy.data(), block.weight.data()};
  dump_copy_result result;
  int64_t& particle_number = result.particles_copied;
  // Every record is read, also past the range: a foreign particle anywhere stops the copy. The
  // check may end the copy between two blocks.
  while (particle_number < count) {
    if (check(context, particle_number)) {
      result.end = dump_copy_end::stopped;
      return result;
    }
    const int64_t wanted = std::min(PARTICLE_BLOCK_SIZE, count - particle_number);
    int64_t got = 0;
    int32_t read_result = IAEA_COLUMNS_DONE;
    iaea_read_columns(&read_id, &wanted, &columns, &got, &read_result);
    // Reading stopped at the end of the particle file or at a record that could not be read; the
    // particles read before that are copied all the same.
    const bool reading_stopped =
        read_result != IAEA_COLUMNS_DONE && read_result != IAEA_COLUMNS_MORE;
    // The particles before the first that ends the copy: a record that says it holds no particle
    // (the history status of a failed read), or a foreign particle. A table, not a switch, gives
    // the codes: the types follow each other at random, which a branch per type could not
    // predict.
    int64_t good = 0;
    for (; good < got; ++good) {
      const int32_t type_read = block.type[good];
      if (block.history[good] == IAEA_PARTICLE_NOT_READ || type_read < IAEA_PHOTON ||
          type_read > IAEA_POSITRON)
        break;
      codes[good] = DUMP_CODES[type_read - IAEA_PHOTON];
    }
    const index_range selected = selected_indices(range, particle_number + 1, good);
    if (const int write_error = dump.write_entries(entries, selected.from, selected.to);
        write_error != 0) {
      result.end = dump_copy_end::write_failed;
      result.error = write_error;
      return result;
    }
    particle_number += good;
    if (good < got && block.history[good] != IAEA_PARTICLE_NOT_READ) {
      result.end = dump_copy_end::foreign_type;
      result.type = block.type[good];
      return result;
    }
    if (good < got || reading_stopped) {
      // Short of the header's count, or a record that says it holds no particle. Whether the
      // file had ended is what the next read tells: the next particle of the block, when the
      // block holds one.
      const bool file_ended = count == UNCOUNTED_PARTICLES &&
                              (good + 1 < got ? block.history[good + 1] == IAEA_PARTICLE_END_OF_FILE
                                              : particle_file_ended(read_id));
      result.end = file_ended ? dump_copy_end::whole : dump_copy_end::stopped_short;
      return result;
    }
  }
  return result;
}
