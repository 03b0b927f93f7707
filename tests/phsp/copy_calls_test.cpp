// Tests of the copy calls: records between two sources as they stand, and selections of them.
#include "iaea_phsp_copies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_bulk.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

struct copied {
  int64_t n;
  int32_t result;
};

copied copy(int32_t from, int32_t to, int64_t n, int32_t flags = 0) {
  copied c{-7, -7};
  iaea_copy_records(&from, &to, &n, &flags, &c.n, &c.result);
  return c;
}

// 30 particles, a history begun by every fourth.
std::vector<int32_t> every_fourth_begins(int n) {
  std::vector<int32_t> histories;
  for (int i = 0; i < n; ++i) histories.push_back(i % 4 == 0 ? 1 : 0);
  return histories;
}

class CopyCalls : public source_table_test {
 protected:
  void SetUp() override {
    phase_space_options options;
    options.histories = every_fourth_begins(30);
    write_phase_space("in", numbered_particles(30), 1000, options);
  }
};

// A copy to the end gives the input's records byte for byte, then ends there for good: it never
// starts again from the first record.
TEST_F(CopyCalls, CopiesRecordsAsTheyStandAndStopsAtTheEnd) {
  const opening in = open_source("in", READ), out = open_source("out", WRITE);
  const copied first = copy(in.id, out.id, 10);
  EXPECT_EQ(first.result, IAEA_COPY_DONE);
  EXPECT_EQ(first.n, 10);
  const copied rest = copy(in.id, out.id, 100);
  EXPECT_EQ(rest.result, IAEA_COPY_END);
  EXPECT_EQ(rest.n, 20);
  for (int again = 0; again < 2; ++again) {
    const copied after = copy(in.id, out.id, 5);
    EXPECT_EQ(after.result, IAEA_COPY_END);
    EXPECT_EQ(after.n, 0);
  }
  EXPECT_EQ(max_particles(out.id, -1), 30);
  int64_t histories = 1000;
  iaea_set_total_original_particles(&out.id, &histories);
  quietly([&] { destroy(in.id), destroy(out.id); });
  EXPECT_EQ(read_file("out.IAEAphsp"), read_file("in.IAEAphsp"));
}

// With IAEA_COPY_UNTIL_HISTORY_START a copy ends before the next record that begins a history.
TEST_F(CopyCalls, StopsBeforeTheNextHistoryWhenAsked) {
  const opening in = open_source("in", READ), out = open_source("out", WRITE);
  ASSERT_EQ(copy(in.id, out.id, 1).n, 1);
  const copied rest = copy(in.id, out.id, 10, IAEA_COPY_UNTIL_HISTORY_START);
  EXPECT_EQ(rest.result, IAEA_COPY_DONE);
  EXPECT_EQ(rest.n, 3);
  particle p;
  EXPECT_EQ(get(in.id, p), 1) << "the record that stopped the copy is read next";
  quietly([&] { destroy(in.id), destroy(out.id); });
}

struct pair_case {
  const char* name;
  int32_t from_access, to_access;  // 0: no source under the id
  bool same_source;
  int32_t to_extra_longs;  // the write source's extra longs (the input has 1)
  int64_t n;
  int32_t flags;
  int32_t result;
};

void PrintTo(const pair_case& c, std::ostream* out) { *out << c.name; }

const pair_case PAIR_CASES[] = {
    {"read_to_read", READ, READ, false, 1, 5, 0, IAEA_COPY_NOT_A_PAIR},
    {"write_to_write", WRITE, WRITE, false, 1, 5, 0, IAEA_COPY_NOT_A_PAIR},
    {"one_source", READ, READ, true, 1, 5, 0, IAEA_COPY_NOT_A_PAIR},
    {"other_layout", READ, WRITE, false, 0, 5, 0, IAEA_COPY_NOT_A_PAIR},
    {"no_reader", 0, WRITE, false, 1, 5, 0, IAEA_COPY_NO_SOURCE},
    {"no_writer", READ, 0, false, 1, 5, 0, IAEA_COPY_NO_SOURCE},
    {"negative_n", READ, WRITE, false, 1, -1, 0, IAEA_COPY_BAD_ARGUMENT},
    {"unnamed_flag", READ, WRITE, false, 1, 5, 1 << 30, IAEA_COPY_BAD_ARGUMENT},
    {"nothing_asked", READ, WRITE, false, 1, 0, 0, IAEA_COPY_DONE},
};

class CopyPairs : public CopyCalls, public ::testing::WithParamInterface<pair_case> {};

// A copy that cannot be made is refused before anything is read or written.
TEST_P(CopyPairs, AreRefusedWithTheirCode) {
  const pair_case& c = GetParam();
  const int32_t unused = 17;
  const opening from = c.from_access != 0 ? open_source("in", c.from_access) : opening{unused, 0};
  const opening to = c.same_source ? from
                     : c.to_access == 0
                         ? opening{unused, 0}
                         : open_source(c.to_access == READ ? "in" : "out", c.to_access);
  if (c.to_access == WRITE) set_extra_numbers(to.id, 0, c.to_extra_longs);
  const copied made = copy(from.id, to.id, c.n, c.flags);
  EXPECT_EQ(made.result, c.result);
  EXPECT_EQ(made.n, 0);
  particle p;
  if (c.from_access == READ) {
    EXPECT_EQ(get(from.id, p), 1) << "the first record is still next";
  }
  quietly([&] {
    if (c.from_access != 0) destroy(from.id);
    if (c.to_access != 0 && !c.same_source) destroy(to.id);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyPairs, ::testing::ValuesIn(PAIR_CASES), case_name<pair_case>);

// Keeps every third record by number, with a byte other than 1 for "keep".
void keep_every_third(const iaea_record_block* block, uint8_t* keep, const void*) {
  for (int64_t i = 0; i < block->n; ++i) keep[i] = (block->first_number + i) % 3 == 0 ? 7 : 0;
}

// The selective copy keeps what the callback keeps, carries the histories of the records it
// leaves out to the next one kept, and writes what the library's own selection writes.
TEST_F(CopyCalls, SelectedCopyKeepsTheHistoryBookkeeping) {
  int64_t carried = 0, next_number = 1, n_read = -7;
  int32_t result = -7;
  {
    const opening in = open_source("in", READ), out = open_source("out", WRITE);
    const int64_t n = 100;
    iaea_copy_selected(&in.id, &out.id, &n, keep_every_third, nullptr, &carried, &next_number,
                       &n_read, &result);
    EXPECT_EQ(result, IAEA_COPY_END);
    EXPECT_EQ(n_read, 30);
    EXPECT_EQ(next_number, 31);
    EXPECT_EQ(carried, 0) << "record 28 begins the last history, record 30 is kept";
    quietly([&] { destroy(in.id), destroy(out.id); });
  }
  {
    const opening in = open_source("in", READ), out = open_source("expected", WRITE);
    int64_t expected_carried = 0, expected_next = 1;
    int32_t stop = -7;
    EXPECT_EQ(iaea_bulk::copy_selected(in.id, out.id, 30, keep_every_third, nullptr,
                                       expected_carried, expected_next, stop),
              30);
    quietly([&] { destroy(in.id), destroy(out.id); });
  }
  EXPECT_EQ(read_file("out.IAEAphsp"), read_file("expected.IAEAphsp"));
  const opening out = open_source("out", READ);
  ASSERT_EQ(max_particles(out.id, -1), 10);
  const std::vector<particle> input = numbered_particles(30);
  const std::vector<int32_t> begins = every_fourth_begins(30);
  for (int k = 0; k < 10; ++k) {
    const int number = 3 * (k + 1);  // 3, 6, ... 30
    // A kept record begins a history when it or one left out since the last kept one did.
    int32_t begun = 0;
    for (int i = number - 3; i < number; ++i) begun |= begins[static_cast<std::size_t>(i)];
    particle p;
    EXPECT_EQ(get(out.id, p), begun) << "record " << number;
    particle wanted = input[static_cast<std::size_t>(number - 1)];
    wanted.extra_longs[0] = number - 1;
    EXPECT_EQ(p, wanted) << "record " << number;
  }
  quietly([&] { destroy(out.id); });
}

TEST_F(CopyCalls, SelectedCopyRefusesMissingArguments) {
  const opening in = open_source("in", READ), out = open_source("out", WRITE);
  int64_t carried = 0, next_number = 1, n_read = -7;
  int32_t result = -7;
  const int64_t n = 5;
  iaea_copy_selected(&in.id, &out.id, &n, nullptr, nullptr, &carried, &next_number, &n_read,
                     &result);
  EXPECT_EQ(result, IAEA_COPY_BAD_ARGUMENT);
  EXPECT_EQ(n_read, 0);
  carried = -1;
  iaea_copy_selected(&in.id, &out.id, &n, keep_every_third, nullptr, &carried, &next_number,
                     &n_read, &result);
  EXPECT_EQ(result, IAEA_COPY_BAD_ARGUMENT);
  iaea_copy_selected(&in.id, &out.id, &n, keep_every_third, nullptr, &carried, &next_number,
                     &n_read, nullptr);  // nothing to report into: nothing done
  quietly([&] { destroy(in.id), destroy(out.id); });
}

}  // namespace
