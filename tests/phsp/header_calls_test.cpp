// Tests of the header calls: numbers, texts and settings of a source's header from outside.
#include "iaea_phsp_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

iaea_header_info info_of(int32_t id) {
  iaea_header_info info{};
  int32_t result = -7;
  iaea_get_header_info(&id, &info, &result);
  EXPECT_EQ(result, IAEA_HEADER_DONE);
  return info;
}

int32_t set_text(int32_t id, const char* keyword, const std::string& text) {
  int32_t result = -7;
  iaea_set_header_text(&id, keyword, text.c_str(), &result);
  return result;
}

std::string text_of(int32_t id, const char* keyword) {
  std::vector<char> text(IAEA_MAX_TEXT_LENGTH + 1);
  const int64_t capacity = static_cast<int64_t>(text.size());
  int64_t length = -7;
  int32_t result = -7;
  iaea_get_header_text(&id, keyword, text.data(), &capacity, &length, &result);
  EXPECT_EQ(result, IAEA_HEADER_DONE) << keyword;
  EXPECT_EQ(static_cast<int64_t>(std::string(text.data()).size()), length);
  return text.data();
}

int32_t set_number(int32_t id, const char* keyword, double value) {
  int32_t result = -7;
  iaea_set_header_number(&id, keyword, &value, &result);
  return result;
}

using HeaderCalls = source_table_test;

// The numbers agree with what the per-particle operations report, before and after a read.
TEST_F(HeaderCalls, InfoAgreesWithTheOperations) {
  const std::vector<particle> particles = numbered_particles(20);
  phase_space_options options;
  for (int i = 0; i < 20; ++i) options.histories.push_back(i % 3 == 0 ? 1 : 0);
  write_phase_space("in", particles, 77, options);
  const opening in = open_source("in", READ);
  ASSERT_EQ(in.result, IAEA_NEW_WRITE_INDEX) << "the header's IAEA_INDEX, as written";
  const auto agrees = [&](const iaea_header_info& info) {
    EXPECT_EQ(info.access, IAEA_READ);
    EXPECT_EQ(info.file_type, IAEA_PHASE_SPACE_FILE);
    EXPECT_EQ(info.byte_order, info.machine_byte_order);
    EXPECT_EQ(info.record_length, 33);
    EXPECT_EQ(info.checksum, 20 * 33);
    EXPECT_EQ(info.particle_file_bytes, 20 * 33);
    EXPECT_EQ(info.orig_histories, 77);
    for (int v = 0; v < IAEA_NUM_VARIABLES; ++v) EXPECT_EQ(info.stored[v], 1) << "variable " << v;
    int32_t floats = -7, longs = -7;
    iaea_get_extra_numbers(&in.id, &floats, &longs);
    EXPECT_EQ(info.n_extra_float, floats);
    EXPECT_EQ(info.n_extra_long, longs);
    EXPECT_EQ(info.n_particles, max_particles(in.id, -1));
    double largest = 0;
    for (int t = 0; t < IAEA_NUM_TYPES; ++t) {
      EXPECT_EQ(info.particle_count[t], max_particles(in.id, t + 1)) << "type " << t + 1;
      if (info.particle_count[t] > 0) largest = std::max(largest, info.max_energy[t]);
    }
    float maximum = -7;
    iaea_get_maximum_energy(&in.id, &maximum);
    EXPECT_EQ(static_cast<float>(largest), maximum);
    int64_t used = -7;
    iaea_get_used_original_particles(&in.id, &used);
    EXPECT_EQ(info.histories_read, used);
  };
  agrees(info_of(in.id));
  particle p;
  for (int i = 0; i < 20; ++i) ASSERT_GE(get(in.id, p), 0);
  const iaea_header_info after = info_of(in.id);
  agrees(after);
  EXPECT_EQ(after.histories_read, 7);
  quietly([&] { destroy(in.id); });
}

// A variable held as a constant shows as not stored, with its value, and shortens the record.
TEST_F(HeaderCalls, InfoShowsConstantsAndExtras) {
  const opening out = open_source("out", WRITE);
  ASSERT_EQ(out.result, IAEA_NEW_WRITE_INDEX);
  int32_t index = IAEA_Z;
  float value = 5.5f;
  iaea_set_constant_variable(&out.id, &index, &value);
  set_extra_numbers(out.id, 2, 1);
  int32_t code_index = 1, code = IAEA_ZLAST;
  iaea_set_type_extrafloat_variable(&out.id, &code_index, &code);
  quietly([&] { ASSERT_EQ(put(out.id, 1, numbered(1)), 1); });
  const iaea_header_info info = info_of(out.id);
  EXPECT_EQ(info.access, IAEA_WRITE);
  EXPECT_EQ(info.stored[IAEA_Z], 0);
  EXPECT_EQ(info.constant[IAEA_Z], 5.5f);
  EXPECT_EQ(info.stored[IAEA_X], 1);
  EXPECT_EQ(info.constant[IAEA_X], IAEA_NO_CONSTANT);
  EXPECT_EQ(info.n_extra_float, 2);
  EXPECT_EQ(info.extrafloat_type[0], IAEA_EXTRAFLOAT_GENERIC);
  EXPECT_EQ(info.extrafloat_type[1], IAEA_ZLAST);
  EXPECT_EQ(info.record_length, 1 + 4 * 6 + 4 * 2 + 4);  // type, E x y u v wt, two floats, a long
  EXPECT_EQ(info.particle_file_bytes, info.record_length) << "the buffered particle counts";
  quietly([&] { destroy(out.id); });
}

// Texts and numbers set on a write source are those its header file gives when read again.
TEST_F(HeaderCalls, TextsAndNumbersSurviveTheHeaderFile) {
  const std::string title = "A linac\nsecond line";
  const std::string machine = "Linac 6 MV, field 10 x 10";
  {
    const opening out = open_source("out", WRITE);
    ASSERT_EQ(set_text(out.id, "TITLE", title), IAEA_HEADER_DONE);
    ASSERT_EQ(set_text(out.id, "MACHINE_TYPE", machine), IAEA_HEADER_DONE);
    ASSERT_EQ(set_number(out.id, "IAEA_INDEX", 1234), IAEA_HEADER_DONE);
    ASSERT_EQ(set_number(out.id, "GLOBAL_PHOTON_ENERGY_CUTOFF", 0.01), IAEA_HEADER_DONE);
    EXPECT_EQ(text_of(out.id, "TITLE"), title);
    quietly([&] { ASSERT_EQ(put(out.id, 1, numbered(1)), 1); });
    quietly([&] { ASSERT_EQ(destroy(out.id), IAEA_CLOSED); });
  }
  const opening in = open_source("out", READ);
  ASSERT_EQ(in.result, 1234);
  // As the header file holds them: each line as read, then the blank line that ends the block.
  EXPECT_EQ(text_of(in.id, "TITLE"), "A linac\nsecond line \n\n");
  EXPECT_EQ(text_of(in.id, "MACHINE_TYPE"), machine + "\n\n");
  const iaea_header_info info = info_of(in.id);
  EXPECT_EQ(info.iaea_index, 1234);
  EXPECT_EQ(info.photon_energy_cutoff, 0.01f);
  quietly([&] { destroy(in.id); });
}

// A buffer too small takes the text's first bytes and learns its whole length.
TEST_F(HeaderCalls, ATextCutToTheBufferTellsItsLength) {
  const opening out = open_source("out", WRITE);
  ASSERT_EQ(set_text(out.id, "AUTHORS", "Ada Lovelace"), IAEA_HEADER_DONE);
  char text[6] = "?????";
  const int64_t capacity = 5;
  int64_t length = -7;
  int32_t result = -7;
  iaea_get_header_text(&out.id, "AUTHORS", text, &capacity, &length, &result);
  EXPECT_EQ(result, IAEA_HEADER_TEXT_CUT);
  EXPECT_EQ(std::string(text, 6), std::string("Ada \0\0", 6));
  EXPECT_EQ(length, 12);
  quietly([&] { destroy(out.id); });
}

struct text_case {
  const char* name;
  const char* keyword;
  std::string text;
  int32_t result;
};

void PrintTo(const text_case& c, std::ostream* out) { *out << c.name; }

const text_case TEXT_CASES[] = {
    {"longest_line", "BEAM_NAME", std::string(IAEA_MAX_TEXT_LINE, 'a'), IAEA_HEADER_DONE},
    {"empty", "BEAM_NAME", "", IAEA_HEADER_DONE},
    {"line_too_long", "BEAM_NAME", "short\n" + std::string(IAEA_MAX_TEXT_LINE + 1, 'a'),
     IAEA_HEADER_LINE_TOO_LONG},
    {"too_long", "BEAM_NAME", std::string(IAEA_MAX_TEXT_LENGTH + 1, '\n'),
     IAEA_HEADER_TEXT_TOO_LONG},
    {"block_name", "BEAM_NAME", "first\n$PARTICLES:", IAEA_HEADER_LINE_BLOCK_NAME},
    {"line_comment", "BEAM_NAME", "6 MV // filtered", IAEA_HEADER_TEXT_COMMENT},
    {"block_comment", "BEAM_NAME", "6 MV /* filtered", IAEA_HEADER_TEXT_COMMENT},
    {"not_a_text", "PARTICLES", "12", IAEA_HEADER_UNKNOWN_KEYWORD},
    {"lower_case", "beam_name", "x", IAEA_HEADER_UNKNOWN_KEYWORD},
};

class HeaderText : public source_table_test, public ::testing::WithParamInterface<text_case> {};

// A text the header file could not hold as it is, is refused and changes nothing.
TEST_P(HeaderText, IsTakenOrRefusedWithItsCode) {
  const text_case& c = GetParam();
  const opening out = open_source("out", WRITE);
  ASSERT_EQ(set_text(out.id, "BEAM_NAME", "before"), IAEA_HEADER_DONE);
  EXPECT_EQ(set_text(out.id, c.keyword, c.text), c.result);
  EXPECT_EQ(text_of(out.id, "BEAM_NAME"), c.result == IAEA_HEADER_DONE ? c.text : "before");
  quietly([&] { destroy(out.id); });
}

INSTANTIATE_TEST_SUITE_P(Texts, HeaderText, ::testing::ValuesIn(TEXT_CASES), case_name<text_case>);

struct number_case {
  const char* name;
  const char* keyword;
  double value;
  int32_t result;
};

void PrintTo(const number_case& c, std::ostream* out) { *out << c.name; }

const number_case NUMBER_CASES[] = {
    {"index", "IAEA_INDEX", -12, IAEA_HEADER_DONE},
    {"index_largest", "IAEA_INDEX", 2147483647.0, IAEA_HEADER_DONE},
    {"index_past_int32", "IAEA_INDEX", 2147483648.0, IAEA_HEADER_OUT_OF_RANGE},
    {"index_fraction", "IAEA_INDEX", 2.5, IAEA_HEADER_OUT_OF_RANGE},
    {"index_nan", "IAEA_INDEX", std::numeric_limits<double>::quiet_NaN(), IAEA_HEADER_OUT_OF_RANGE},
    {"cutoff", "GLOBAL_PARTICLE_ENERGY_CUTOFF", 0.7, IAEA_HEADER_DONE},
    {"cutoff_past_float", "GLOBAL_PARTICLE_ENERGY_CUTOFF", 1e39, IAEA_HEADER_OUT_OF_RANGE},
    {"histories_have_their_call", "ORIG_HISTORIES", 5, IAEA_HEADER_UNKNOWN_KEYWORD},
};

class HeaderNumber : public source_table_test, public ::testing::WithParamInterface<number_case> {};

TEST_P(HeaderNumber, IsTakenOrRefusedWithItsCode) {
  const number_case& c = GetParam();
  const opening out = open_source("out", WRITE);
  const iaea_header_info before = info_of(out.id);
  EXPECT_EQ(set_number(out.id, c.keyword, c.value), c.result);
  const iaea_header_info after = info_of(out.id);
  const bool index = std::string(c.keyword) == "IAEA_INDEX";
  const bool taken = c.result == IAEA_HEADER_DONE;
  EXPECT_EQ(after.iaea_index, taken && index ? static_cast<int32_t>(c.value) : before.iaea_index);
  EXPECT_EQ(after.particle_energy_cutoff,
            taken && !index ? static_cast<float>(c.value) : before.particle_energy_cutoff);
  quietly([&] { destroy(out.id); });
}

INSTANTIATE_TEST_SUITE_P(Numbers, HeaderNumber, ::testing::ValuesIn(NUMBER_CASES),
                         case_name<number_case>);

// Missing arguments and ids that name no source are refused before anything is looked at.
TEST_F(HeaderCalls, RefusesMissingArgumentsAndClosedSources) {
  const int32_t closed = 3;
  iaea_header_info info{};
  int32_t result = -7;
  iaea_get_header_info(&closed, &info, &result);
  EXPECT_EQ(result, IAEA_HEADER_NO_SOURCE);
  iaea_get_header_info(&closed, nullptr, &result);
  EXPECT_EQ(result, IAEA_HEADER_BAD_ARGUMENT);
  iaea_get_header_info(&closed, &info, nullptr);  // nothing to report into: nothing done

  char text[8] = "kept";
  int64_t length = -7;
  const int64_t none = 0, some = 8;
  iaea_get_header_text(&closed, "TITLE", text, &none, &length, &result);
  EXPECT_EQ(result, IAEA_HEADER_BAD_ARGUMENT);
  iaea_get_header_text(&closed, "TITLE", text, &some, &length, &result);
  EXPECT_EQ(result, IAEA_HEADER_NO_SOURCE);
  EXPECT_EQ(std::string(text), "kept");
  EXPECT_EQ(length, -7);
  iaea_set_header_text(&closed, "TITLE", nullptr, &result);
  EXPECT_EQ(result, IAEA_HEADER_BAD_ARGUMENT);
  iaea_set_header_text(&closed, "TITLE", "x", &result);
  EXPECT_EQ(result, IAEA_HEADER_NO_SOURCE);
  iaea_set_header_number(&closed, "IAEA_INDEX", nullptr, &result);
  EXPECT_EQ(result, IAEA_HEADER_BAD_ARGUMENT);
  const double value = 1;
  iaea_set_header_number(&closed, "IAEA_INDEX", &value, &result);
  EXPECT_EQ(result, IAEA_HEADER_NO_SOURCE);
}

}  // namespace
