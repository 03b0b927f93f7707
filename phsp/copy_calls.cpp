// The calls of iaea_phsp/copies.h: record copies between two open sources, for callers outside.
#include <cstdint>

#include "iaea_phsp_copies.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"

namespace {

using iaea_sources::open_source;
using library_messages::message_scope;

// The two sources of a copy, or why there is no copy: IAEA_COPY_DONE when `from` is a read
// source and `to` a write or append source whose records can take `from`'s as they stand.
int32_t find_pair(const int32_t* from_id, const int32_t* to_id, open_source& from,
                  open_source& to) {
  from = iaea_sources::find_open_source(from_id);
  to = iaea_sources::find_open_source(to_id);
  if (from.header == nullptr || to.header == nullptr) return IAEA_COPY_NO_SOURCE;
  if (from.slot->access != IAEA_READ || to.slot->access == IAEA_READ ||
      !iaea_sources::can_copy(from, to))
    return IAEA_COPY_NOT_A_PAIR;
  return IAEA_COPY_DONE;
}

// The sources of a copy of n records and what it can do before it reads: IAEA_COPY_DONE when it
// can go on (nothing to do for n 0), IAEA_COPY_END when the read before met the end (one more
// would start again from the first record), or find_pair's refusal.
int32_t start_copy(const int32_t* from_id, const int32_t* to_id, int64_t n, open_source& from,
                   open_source& to) {
  const int32_t found = find_pair(from_id, to_id, from, to);
  if (found != IAEA_COPY_DONE || n == 0) return found;
  return from.slot->particles.met_end ? IAEA_COPY_END : IAEA_COPY_DONE;
}

// The result of a copy that ended with the library's `stop`.
int32_t copy_result(const open_source& from, int32_t stop) {
  if (stop == 0) return IAEA_COPY_DONE;
  if (stop == iaea_bulk::COPY_WRITE_FAILED) return IAEA_COPY_WRITE_FAILED;
  return from.slot->particles.met_end ? IAEA_COPY_END : IAEA_COPY_READ_FAILED;
}

}  // namespace

extern "C" {

void iaea_copy_records(const int32_t* from_id, const int32_t* to_id, const int64_t* n,
                       const int32_t* flags, int64_t* n_copied, int32_t* result) {
  const message_scope messages(from_id, to_id);
  if (result == nullptr) return;
  if (n_copied != nullptr) *n_copied = 0;
  if (n == nullptr || flags == nullptr || n_copied == nullptr || *n < 0 ||
      (*flags & ~IAEA_COPY_UNTIL_HISTORY_START) != 0) {
    *result = IAEA_COPY_BAD_ARGUMENT;
    return;
  }
  open_source from{}, to{};
  *result = start_copy(from_id, to_id, *n, from, to);
  if (*result != IAEA_COPY_DONE || *n == 0) return;
  int32_t stop = 0;
  *n_copied =
      iaea_sources::copy_records(from, to, *n, (*flags & IAEA_COPY_UNTIL_HISTORY_START) != 0, stop);
  *result = copy_result(from, stop);
}

void iaea_copy_selected(const int32_t* from_id, const int32_t* to_id, const int64_t* n,
                        iaea_keep_records keep, const void* context, int64_t* carried,
                        int64_t* next_number, int64_t* n_read, int32_t* result) {
  const message_scope messages(from_id, to_id);
  if (result == nullptr) return;
  if (n_read != nullptr) *n_read = 0;
  if (n == nullptr || keep == nullptr || carried == nullptr || next_number == nullptr ||
      n_read == nullptr || *n < 0 || *carried < 0) {
    *result = IAEA_COPY_BAD_ARGUMENT;
    return;
  }
  open_source from{}, to{};
  *result = start_copy(from_id, to_id, *n, from, to);
  if (*result != IAEA_COPY_DONE || *n == 0) return;
  int32_t stop = 0;
  *n_read = iaea_sources::copy_selected(from, to, *n, keep, context, *carried, *next_number, stop);
  *result = copy_result(from, stop);
}

}  // extern "C"
