// Tests of iaea_find_partitions: parts that begin at history starts, as iaea-phsp split cuts them.
#include "iaea_phsp_partitions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

// A part as the call gives it: its first particle and its particles.
struct part {
  int64_t first, count;
  bool operator==(const part& o) const { return first == o.first && count == o.count; }
};

std::ostream& operator<<(std::ostream& out, const part& p) {
  return out << '{' << p.first << ", " << p.count << '}';
}

// Split's rule, one particle after the other: part i is meant to begin at floor(i * N / n) and
// begins at the first particle from there whose status is above 0 (part 0 at 0), ending where
// the next begins.
std::vector<part> split_rule(const std::vector<int32_t>& statuses, int64_t n) {
  const int64_t total = static_cast<int64_t>(statuses.size());
  std::vector<int64_t> begins{0};
  for (int64_t i = 1; i < n; ++i) {
    int64_t at = i * total / n;
    while (at < total && statuses[static_cast<std::size_t>(at)] <= 0) ++at;
    begins.push_back(at);
  }
  std::vector<part> parts;
  for (int64_t i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const int64_t end = i + 1 < n ? begins[k + 1] : total;
    parts.push_back({begins[k], end - begins[k]});
  }
  return parts;
}

// Statuses of `total` particles: a history begins at each particle `starts` names.
std::vector<int32_t> statuses_of(int total, const std::function<int32_t(int)>& starts) {
  std::vector<int32_t> statuses;
  for (int i = 0; i < total; ++i) statuses.push_back(starts(i));
  return statuses;
}

struct partition_case {
  const char* name;
  std::vector<int32_t> statuses;
  int64_t n_parts;
  bool event_generator;
};

void PrintTo(const partition_case& c, std::ostream* out) { *out << c.name; }

// Histories of 1, 2, 3, 4 and 5 particles in turn.
int32_t lengths_one_to_five(int i) {
  int at = 0;
  for (int length = 1;; length = length % 5 + 1) {
    if (i == at) return 1;
    if (i < at + length) return 0;
    at += length;
  }
}

const partition_case PARTITION_CASES[] = {
    {"one_history_per_particle", statuses_of(100, [](int) { return 1; }), 7, false},
    {"histories_of_one_to_five_particles", statuses_of(1000, lengths_one_to_five), 9, false},
    {"first_particle_continues_a_history",
     statuses_of(50, [](int i) { return i >= 3 && (i - 3) % 4 == 0 ? 1 : 0; }), 4, false},
    {"starts_further_apart_than_the_windows",
     statuses_of(30000, [](int i) { return i == 0 || i == 9000 || i == 21000 ? 1 : 0; }), 10,
     false},
    {"no_start_at_all", statuses_of(10000, [](int) { return 0; }), 5, false},
    {"a_start_only_at_the_end", statuses_of(20000, [](int i) { return i == 19999 ? 1 : 0; }), 6,
     false},
    {"several_histories_begun_at_once",
     statuses_of(200, [](int i) { return i % 7 == 0 ? 1 + i % 3 : 0; }), 8, false},
    {"more_parts_than_histories", statuses_of(20, [](int i) { return i % 10 == 0 ? 1 : 0; }), 7,
     false},
    {"more_parts_than_particles", statuses_of(5, [](int i) { return i == 2 ? 0 : 1; }), 12, false},
    {"one_part", statuses_of(40, [](int i) { return i % 3 == 1 ? 1 : 0; }), 1, false},
    {"no_particles", {}, 3, false},
    {"event_generator", statuses_of(60, [](int i) { return i % 5 == 2 ? 1 : 0; }), 4, true},
};

class Partitions : public source_table_test,
                   public ::testing::WithParamInterface<partition_case> {};

// Writes `base` with the statuses of the case, as a phase space or an event generator.
void write_case(const std::string& base, const partition_case& c) {
  phase_space_options options;
  options.histories = c.statuses;
  const int n = static_cast<int>(c.statuses.size());
  write_phase_space(base, numbered_particles(n), 1000, options);
  if (c.event_generator) {
    std::string header = replace_block(read_file(base + ".IAEAheader"), "FILE_TYPE", "1\n\n");
    // A generator's header counts no particles: the particle file's records are cut.
    header = replace_block(header, "PARTICLES", "0\n\n");
    write_file(base + ".IAEAheader", header + "$INPUT_FILE_FOR_EVENT_GENERATOR:\ngen.inp\n");
  }
}

// The parts are split's, and finding them leaves the source at its first particle with its
// counts and statistics untouched.
TEST_P(Partitions, AreSplitsParts) {
  const partition_case& c = GetParam();
  write_case("in", c);
  const opening in = open_source("in", READ);
  ASSERT_EQ(in.result, 1000);
  std::vector<int64_t> first(static_cast<std::size_t>(c.n_parts), -7);
  std::vector<int64_t> count(first.size(), -7);
  int32_t result = -7;
  iaea_find_partitions(&in.id, &c.n_parts, first.data(), count.data(), &result);
  EXPECT_EQ(result, IAEA_PARTITIONS_DONE);
  std::vector<part> parts;
  for (std::size_t i = 0; i < first.size(); ++i) parts.push_back({first[i], count[i]});
  EXPECT_EQ(parts, split_rule(c.statuses, c.n_parts));
  int64_t histories = -7;
  iaea_get_used_original_particles(&in.id, &histories);
  EXPECT_EQ(histories, 0);
  if (!c.statuses.empty()) {
    particle p;
    EXPECT_EQ(get(in.id, p), c.statuses[0] > 0 ? c.statuses[0] : 0);
    particle wanted = numbered(0);
    wanted.extra_longs[0] = 0;
    EXPECT_EQ(p, wanted) << "the first particle is read next";
  }
  quietly([&] { destroy(in.id); });
}

INSTANTIATE_TEST_SUITE_P(Cases, Partitions, ::testing::ValuesIn(PARTITION_CASES),
                         case_name<partition_case>);

struct refusal_case {
  const char* name;
  bool no_id, no_n_parts, no_first, no_count;
  int64_t n_parts;
  int32_t access;  // 0: an id that names no source
  bool short_file;
  int32_t result;
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

const refusal_case REFUSAL_CASES[] = {
    {"no_source_id", true, false, false, false, 2, READ, false, IAEA_PARTITIONS_BAD_ARGUMENT},
    {"no_part_count", false, true, false, false, 2, READ, false, IAEA_PARTITIONS_BAD_ARGUMENT},
    {"no_room_for_firsts", false, false, true, false, 2, READ, false, IAEA_PARTITIONS_BAD_ARGUMENT},
    {"no_room_for_counts", false, false, false, true, 2, READ, false, IAEA_PARTITIONS_BAD_ARGUMENT},
    {"no_parts", false, false, false, false, 0, READ, false, IAEA_PARTITIONS_BAD_ARGUMENT},
    {"negative_parts", false, false, false, false, -3, READ, false, IAEA_PARTITIONS_BAD_ARGUMENT},
    {"no_open_source", false, false, false, false, 2, 0, false, IAEA_PARTITIONS_NO_SOURCE},
    {"write_source", false, false, false, false, 2, WRITE, false, IAEA_PARTITIONS_NOT_READ_SOURCE},
    {"append_source", false, false, false, false, 2, APPEND, false,
     IAEA_PARTITIONS_NOT_READ_SOURCE},
    {"file_shorter_than_its_header", false, false, false, false, 2, READ, true,
     IAEA_PARTITIONS_READ_FAILED},
};

class PartitionRefusals : public source_table_test,
                          public ::testing::WithParamInterface<refusal_case> {};

// A refused call says why and leaves the caller's arrays as they were.
TEST_P(PartitionRefusals, LeaveTheArraysAlone) {
  const refusal_case& c = GetParam();
  write_phase_space("in", numbered_particles(10), 100);
  if (c.short_file) {
    const std::string records = read_file("in.IAEAphsp");
    write_file("in.IAEAphsp", records.substr(0, records.size() - 5));
  }
  const opening in =
      c.access == 0 ? opening{17, 0} : open_source(c.access == WRITE ? "out" : "in", c.access);
  int64_t first[2] = {-7, -7}, count[2] = {-7, -7};
  int32_t result = -7;
  iaea_find_partitions(c.no_id ? nullptr : &in.id, c.no_n_parts ? nullptr : &c.n_parts,
                       c.no_first ? nullptr : first, c.no_count ? nullptr : count, &result);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(first[0], -7);
  EXPECT_EQ(first[1], -7);
  EXPECT_EQ(count[0], -7);
  EXPECT_EQ(count[1], -7);
  iaea_find_partitions(&in.id, &c.n_parts, first, count, nullptr);  // nothing to report into
  EXPECT_EQ(first[0], -7);
  if (c.access != 0) quietly([&] { destroy(in.id); });
}

INSTANTIATE_TEST_SUITE_P(Cases, PartitionRefusals, ::testing::ValuesIn(REFUSAL_CASES),
                         case_name<refusal_case>);

}  // namespace
