// Tests of the library's messages: printed or only kept, per source, read with iaea_get_messages.
#include "iaea_phsp_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_aliases.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

using library_messages::BUFFER_BYTES;
using library_messages::message_scope;

int32_t set_mode(int32_t mode) {
  int32_t result = -7;
  iaea_set_message_mode(&mode, &result);
  return result;
}

// Everything the library keeps for `id` (a source id or IAEA_MESSAGES_OF_OPENING), read with
// room for a whole buffer.
std::string kept(int32_t id) {
  std::vector<char> text(BUFFER_BYTES + 1, '#');
  const int64_t capacity = static_cast<int64_t>(text.size());
  int64_t length = -7;
  int32_t result = -7;
  iaea_get_messages(&id, text.data(), &capacity, &length, &result);
  EXPECT_EQ(result, IAEA_MESSAGES_DONE) << "id " << id;
  if (result != IAEA_MESSAGES_DONE || length < 0 || length >= capacity) return "<refused>";
  EXPECT_EQ(text[static_cast<std::size_t>(length)], '\0');
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// What a call prints on standard output and on standard error, descriptors 1 and 2 included.
struct printed {
  std::string out;
  std::string err;
};
printed printed_by(const std::function<void()>& fn) {
  printed p;
  p.out = capture_stdout([&] { p.err = capture_stderr(fn); });
  return p;
}

constexpr const char* MISSING_HEADER = "\n ERROR OPENING FILE missing.IAEAheader (mode rb)";
constexpr const char* CUT_RECORD = "\n ERROR: read_particle: Failed to read FLOATs \n";
constexpr const char* EXTRA_NUMBERS_REFUSED =
    "\n ERROR: iaea_set_extra_numbers: 11 extra floats and 0 extra longs asked; a record holds 0 "
    "to 10 of each\n";
constexpr const char* HEADER_NOT_WRITTEN =
    "\n ERROR: The header file could not be written in full \n";

constexpr std::size_t RECORD_BYTES = 33;  // the records of write_phase_space

// Writes base with two particles and cuts the second record after its type byte and two bytes
// of its energy. Returns the id of a read source on it that has read the first particle.
int32_t open_with_cut_record(const std::string& base) {
  write_phase_space(base, numbered_particles(2), 10);
  const std::string records = read_file(base + ".IAEAphsp");
  EXPECT_EQ(records.size(), 2 * RECORD_BYTES);
  write_file(base + ".IAEAphsp", records.substr(0, RECORD_BYTES + 3));
  const opening o = open_source(base, READ);
  EXPECT_EQ(o.result, 1000);
  particle p;
  EXPECT_EQ(get(o.id, p), 1);
  return o.id;
}

int32_t open_write_source(const std::string& base) {
  const opening o = open_source(base, WRITE);
  EXPECT_EQ(o.result, 1000);
  int64_t histories = 10;  // a header without histories would warn at its writing
  iaea_set_total_original_particles(&o.id, &histories);
  return o.id;
}

// A failure of the library with its words: `prepare` makes what it needs (returning the id it
// opened, or -1), `fail` makes the call that fails and returns the id whose buffer keeps them.
struct failure_case {
  std::string name;
  std::function<int32_t()> prepare;
  std::function<int32_t(int32_t)> fail;
  bool on_standard_error;  // else standard output
  std::string words;
  bool of_opening;  // the words are kept for IAEA_MESSAGES_OF_OPENING too
};

const failure_case FAILURES[] = {
    {"missing header file", [] { return -1; },
     [](int32_t) { return open_source("missing", READ).id; }, false, MISSING_HEADER, true},
    {"cut record", [] { return open_with_cut_record("cut"); },
     [](int32_t id) {
       particle p;
       EXPECT_EQ(get(id, p), IAEA_PARTICLE_NOT_READ);
       return id;
     },
     true, CUT_RECORD, false},
    {"refused extra numbers", [] { return open_write_source("w"); },
     [](int32_t id) {
       set_extra_numbers(id, 11, 0);
       return id;
     },
     false, EXTRA_NUMBERS_REFUSED, false},
};

class Messages : public source_table_test {
 protected:
  void TearDown() override {
    EXPECT_EQ(set_mode(IAEA_MESSAGES_PRINTED), IAEA_MESSAGES_DONE);
    source_table_test::TearDown();
  }
};

class MessagesOfFailures : public Messages, public ::testing::WithParamInterface<failure_case> {
 protected:
  // Runs the case in `mode`; returns what it printed, leaving its words in `id_words` and those
  // kept for openings in `opening_words`.
  printed run(int32_t mode, std::string& id_words, std::string& opening_words) {
    const failure_case& c = GetParam();
    const int32_t prepared = c.prepare();
    EXPECT_EQ(set_mode(mode), IAEA_MESSAGES_DONE);
    int32_t id = -7;
    const printed p = printed_by([&] { id = c.fail(prepared); });
    EXPECT_EQ(set_mode(IAEA_MESSAGES_PRINTED), IAEA_MESSAGES_DONE);
    EXPECT_GE(id, 0);
    id_words = kept(id);
    opening_words = kept(IAEA_MESSAGES_OF_OPENING);
    int32_t closed = -7;
    printed_by([&] { closed = destroy(id); });
    EXPECT_EQ(closed, IAEA_CLOSED);
    return p;
  }
};

TEST_P(MessagesOfFailures, PrintedWordsAreTheKeptOnes) {
  const failure_case& c = GetParam();
  std::string id_words, opening_words;
  const printed p = run(IAEA_MESSAGES_PRINTED, id_words, opening_words);
  EXPECT_EQ(p.out, c.on_standard_error ? "" : c.words);
  EXPECT_EQ(p.err, c.on_standard_error ? c.words : "");
  EXPECT_EQ(id_words, c.words);
  EXPECT_EQ(opening_words, c.of_opening ? c.words : "");
}

TEST_P(MessagesOfFailures, KeptModePrintsNothingAndKeepsTheSameWords) {
  const failure_case& c = GetParam();
  std::string id_words, opening_words;
  const printed p = run(IAEA_MESSAGES_KEPT, id_words, opening_words);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(id_words, c.words);
  EXPECT_EQ(opening_words, c.of_opening ? c.words : "");
}

INSTANTIATE_TEST_SUITE_P(Failures, MessagesOfFailures, ::testing::ValuesIn(FAILURES),
                         case_name<failure_case>);

TEST_F(Messages, EachSourceKeepsTheWordsOfItsLatestOperation) {
  write_phase_space("good", numbered_particles(2), 10);
  const int32_t cut = open_with_cut_record("cut");
  const opening good = open_source("good", READ);
  ASSERT_EQ(good.result, 1000);
  particle p;
  capture_stderr([&] { EXPECT_EQ(get(cut, p), IAEA_PARTICLE_NOT_READ); });
  EXPECT_EQ(kept(cut), CUT_RECORD);
  EXPECT_EQ(kept(good.id), "");
  // An operation on another source leaves the words where they are; reading them does too.
  EXPECT_EQ(get(good.id, p), 1);
  EXPECT_EQ(kept(cut), CUT_RECORD);
  // The next operation on the source empties its buffer.
  int64_t histories = -7;
  iaea_get_total_original_particles(&cut, &histories);
  EXPECT_EQ(histories, 10);
  EXPECT_EQ(kept(cut), "");
  EXPECT_EQ(destroy(cut), IAEA_CLOSED);
  EXPECT_EQ(destroy(good.id), IAEA_CLOSED);
}

TEST_F(Messages, EachOpeningEmptiesTheBufferOfOpenings) {
  capture_stdout([] {
    const opening missing = open_source("missing", READ);
    EXPECT_EQ(missing.result, IAEA_ERR_HEADER_FILE);
    EXPECT_EQ(kept(IAEA_MESSAGES_OF_OPENING), MISSING_HEADER);
    EXPECT_EQ(destroy(missing.id), IAEA_CLOSED);
  });
  // A refused opening takes no id and still empties it.
  int32_t id = -7, result = -7;
  const int32_t bad_access = 9;
  char name[] = "any";
  iaea_new_source(&id, name, &bad_access, &result, 4);
  EXPECT_EQ(result, IAEA_ERR_ACCESS);
  EXPECT_EQ(kept(IAEA_MESSAGES_OF_OPENING), "");
}

TEST_F(Messages, AFailedDestroyKeepsItsWordsUntilTheNextOperationOnTheId) {
  ASSERT_EQ(symlink("/dev/full", "full.IAEAheader"), 0);
  const int32_t id = open_write_source("full");
  const int32_t other = open_write_source("other");
  EXPECT_EQ(put(id, 1, particle{1, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1, {}, {}}), 1);
  int32_t result = -7;
  const printed p = printed_by([&] { result = destroy(id); });
  EXPECT_EQ(result, IAEA_ERR_NOT_WRITTEN);
  EXPECT_EQ(p.out, HEADER_NOT_WRITTEN);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(kept(id), HEADER_NOT_WRITTEN);
  // An operation on another source leaves them.
  EXPECT_EQ(destroy(other), IAEA_CLOSED);
  EXPECT_EQ(kept(id), HEADER_NOT_WRITTEN);
  EXPECT_EQ(destroy(id), IAEA_NO_SOURCE);
  EXPECT_EQ(kept(id), "");
}

// The listing is what the caller asked for, not a message: printed in either mode, kept nowhere.
TEST_F(Messages, TheHeaderListingIsPrintedInEitherModeAndNotKept) {
  write_phase_space("good", numbered_particles(2), 10);
  const opening o = open_source("good", READ);
  ASSERT_EQ(o.result, 1000);
  std::string listings[2];
  for (const int32_t mode : {IAEA_MESSAGES_PRINTED, IAEA_MESSAGES_KEPT}) {
    ASSERT_EQ(set_mode(mode), IAEA_MESSAGES_DONE);
    int32_t result = -7;
    const printed p = printed_by([&] { iaea_print_header(&o.id, &result); });
    EXPECT_EQ(result, 1) << mode;
    EXPECT_EQ(p.err, "") << mode;
    EXPECT_EQ(kept(o.id), "") << mode;
    listings[mode] = p.out;
  }
  EXPECT_FALSE(listings[IAEA_MESSAGES_PRINTED].empty());
  EXPECT_EQ(listings[IAEA_MESSAGES_KEPT], listings[IAEA_MESSAGES_PRINTED]);
  EXPECT_EQ(destroy(o.id), IAEA_CLOSED);
}

// The words of the refused set_extra_numbers, read with a buffer of `capacity` bytes.
struct capacity_case {
  std::string name;
  int64_t capacity;
  int32_t result;
};

class MessagesCutToCapacity : public Messages,
                              public ::testing::WithParamInterface<capacity_case> {};

constexpr std::size_t REFUSED_LENGTH = std::char_traits<char>::length(EXTRA_NUMBERS_REFUSED);

TEST_P(MessagesCutToCapacity, CopiesTheFirstBytesAndGivesTheWholeLength) {
  const capacity_case& c = GetParam();
  const int32_t id = open_write_source("w");
  capture_stdout([&] { set_extra_numbers(id, 11, 0); });
  constexpr char UNTOUCHED = '#';
  const std::size_t room = REFUSED_LENGTH + 10;
  std::vector<char> text(room, UNTOUCHED);
  int64_t length = -7;
  int32_t result = -7;
  iaea_get_messages(&id, text.data(), &c.capacity, &length, &result);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(length, static_cast<int64_t>(REFUSED_LENGTH));
  const std::size_t copied = std::min(REFUSED_LENGTH, static_cast<std::size_t>(c.capacity - 1));
  std::vector<char> expected(EXTRA_NUMBERS_REFUSED, EXTRA_NUMBERS_REFUSED + copied);
  expected.push_back('\0');
  expected.resize(room, UNTOUCHED);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(destroy(id), IAEA_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, MessagesCutToCapacity,
    ::testing::Values(capacity_case{"room for the NUL only", 1, IAEA_MESSAGES_CUT},
                      capacity_case{"ten bytes", 10, IAEA_MESSAGES_CUT},
                      capacity_case{"one byte short", static_cast<int64_t>(REFUSED_LENGTH),
                                    IAEA_MESSAGES_CUT},
                      capacity_case{"exactly enough", static_cast<int64_t>(REFUSED_LENGTH) + 1,
                                    IAEA_MESSAGES_DONE},
                      capacity_case{"more than enough", static_cast<int64_t>(REFUSED_LENGTH) + 10,
                                    IAEA_MESSAGES_DONE}),
    case_name<capacity_case>);

// The arguments of iaea_get_messages, each refused one named.
struct refusal_case {
  std::string name;
  bool source_id_given, text_given, capacity_given, length_given;
  int32_t source_id;
  int64_t capacity;
  int32_t result;
};

class MessagesRefused : public Messages, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(MessagesRefused, LeaveTheTextAndTheLengthAsTheyWere) {
  const refusal_case& c = GetParam();
  capture_stdout([] { EXPECT_EQ(destroy(open_source("missing", READ).id), IAEA_CLOSED); });
  char text[8] = "earlier";
  int64_t length = -7;
  int32_t result = -7;
  iaea_get_messages(c.source_id_given ? &c.source_id : nullptr, c.text_given ? text : nullptr,
                    c.capacity_given ? &c.capacity : nullptr, c.length_given ? &length : nullptr,
                    &result);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(std::string(text), "earlier");
  EXPECT_EQ(length, -7);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, MessagesRefused,
    ::testing::Values(
        refusal_case{"no source id", false, true, true, true, 0, 8, IAEA_MESSAGES_BAD_ARGUMENT},
        refusal_case{"no text", true, false, true, true, 0, 8, IAEA_MESSAGES_BAD_ARGUMENT},
        refusal_case{"no capacity", true, true, false, true, 0, 8, IAEA_MESSAGES_BAD_ARGUMENT},
        refusal_case{"no length", true, true, true, false, 0, 8, IAEA_MESSAGES_BAD_ARGUMENT},
        refusal_case{"capacity 0", true, true, true, true, 0, 0, IAEA_MESSAGES_BAD_ARGUMENT},
        refusal_case{"capacity negative", true, true, true, true, 0,
                     std::numeric_limits<int64_t>::min(), IAEA_MESSAGES_BAD_ARGUMENT},
        refusal_case{"id below the buffer of openings", true, true, true, true, -2, 8,
                     IAEA_MESSAGES_BAD_ID},
        refusal_case{"id past the table", true, true, true, true, MAX_OPEN_SOURCES, 8,
                     IAEA_MESSAGES_BAD_ID},
        refusal_case{"largest id", true, true, true, true, std::numeric_limits<int32_t>::max(), 8,
                     IAEA_MESSAGES_BAD_ID},
        refusal_case{"smallest id", true, true, true, true, std::numeric_limits<int32_t>::min(), 8,
                     IAEA_MESSAGES_BAD_ID}),
    case_name<refusal_case>);

TEST_F(Messages, WithoutAResultNothingIsDone) {
  capture_stdout([] { EXPECT_EQ(destroy(open_source("missing", READ).id), IAEA_CLOSED); });
  const int32_t id = IAEA_MESSAGES_OF_OPENING;
  char text[8] = "earlier";
  const int64_t capacity = sizeof text;
  int64_t length = -7;
  iaea_get_messages(&id, text, &capacity, &length, nullptr);
  EXPECT_EQ(std::string(text), "earlier");
  EXPECT_EQ(length, -7);
  const int32_t kept_mode = IAEA_MESSAGES_KEPT;
  iaea_set_message_mode(&kept_mode, nullptr);
  EXPECT_TRUE(library_messages::printed());
}

TEST_F(Messages, UnknownModesAreRefusedAndTheModeStays) {
  ASSERT_EQ(set_mode(IAEA_MESSAGES_KEPT), IAEA_MESSAGES_DONE);
  for (const int32_t mode : {-1, 2, std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(set_mode(mode), IAEA_MESSAGES_BAD_ARGUMENT) << mode;
    EXPECT_FALSE(library_messages::printed()) << mode;
  }
  int32_t result = -7;
  iaea_set_message_mode(nullptr, &result);
  EXPECT_EQ(result, IAEA_MESSAGES_BAD_ARGUMENT);
  EXPECT_FALSE(library_messages::printed());
}

TEST_F(Messages, EveryIdOfTheTableAndTheOpeningsCanBeAskedFor) {
  for (int32_t id = IAEA_MESSAGES_OF_OPENING; id < MAX_OPEN_SOURCES; ++id)
    EXPECT_NE(kept(id), "<refused>") << id;
}

TEST_F(Messages, TheFurtherEntryNamesAreTheSameCalls) {
  int32_t mode = IAEA_MESSAGES_KEPT;
  int32_t result = -7;
  IAEA_SET_MESSAGE_MODE_(&mode, &result);
  EXPECT_EQ(result, IAEA_MESSAGES_DONE);
  EXPECT_FALSE(library_messages::printed());
  EXPECT_EQ(capture_stdout([] { open_source("missing", READ); }), "");
  mode = IAEA_MESSAGES_PRINTED;
  iaea_set_message_mode__(&mode, &result);
  EXPECT_TRUE(library_messages::printed());
  const int32_t id = 0;
  char text[64] = {};
  const int64_t capacity = sizeof text;
  int64_t length = -7;
  IAEA_GET_MESSAGES(&id, text, &capacity, &length, &result);
  EXPECT_EQ(result, IAEA_MESSAGES_DONE);
  EXPECT_EQ(std::string(text), MISSING_HEADER);
  EXPECT_EQ(destroy(id), IAEA_CLOSED);
}

// ---- the scopes of operations, from inside the library ------------------------------------------

TEST_F(Messages, AScopeInsideAScopeAddsNothing) {
  const int32_t outer = 1, inner = 2;
  {
    const message_scope earlier(&inner);
    capture_stdout([] { library_messages::say(stdout, "earlier %d", 2); });
  }
  const printed p = printed_by([&] {
    const message_scope operation(&outer);
    library_messages::say(stdout, "outer %d;", 1);
    {
      const message_scope called(&inner);
      library_messages::say(stderr, "inner %s;", "words");
    }
    library_messages::say(stdout, "outer again");
  });
  EXPECT_EQ(p.out, "outer 1;outer again");
  EXPECT_EQ(p.err, "inner words;");
  EXPECT_EQ(kept(outer), "outer 1;inner words;outer again");
  EXPECT_EQ(kept(inner), "earlier 2");
}

TEST_F(Messages, AnOperationOnTwoSourcesKeepsItsWordsForBoth) {
  const int32_t first = 3, second = 4;
  {
    const message_scope operation(&first, &second);
    capture_stdout([] { library_messages::say(stdout, "both"); });
  }
  EXPECT_EQ(kept(first), "both");
  EXPECT_EQ(kept(second), "both");
  {
    const message_scope operation(&first, &first);
    capture_stdout([] { library_messages::say(stdout, "once"); });
  }
  EXPECT_EQ(kept(first), "once");
  EXPECT_EQ(kept(second), "both");
}

TEST_F(Messages, AnOpeningKeepsItsWordsApartAndForTheIdItTakes) {
  const int32_t taken = 5;
  {
    message_scope opening(message_scope::opening);
    capture_stdout([&] {
      library_messages::say(stdout, "before;");
      opening.add_source(taken);
      library_messages::say(stdout, "after");
    });
  }
  EXPECT_EQ(kept(IAEA_MESSAGES_OF_OPENING), "before;after");
  EXPECT_EQ(kept(taken), "after");
}

// Every buffer's words, the openings' first.
std::vector<std::string> all_kept() {
  std::vector<std::string> words;
  for (int32_t id = IAEA_MESSAGES_OF_OPENING; id < MAX_OPEN_SOURCES; ++id)
    words.push_back(kept(id));
  return words;
}

TEST_F(Messages, ScopesOnIdsWithoutABufferKeepNothing) {
  const std::vector<std::string> before = all_kept();
  for (const int32_t id : {-1, MAX_OPEN_SOURCES, MAX_NUM_SOURCES}) {
    const message_scope operation(&id);
    EXPECT_EQ(capture_stdout([] { library_messages::say(stdout, "printed only"); }),
              "printed only");
  }
  {
    const message_scope without_id(nullptr);
    EXPECT_EQ(capture_stdout([] { library_messages::say(stdout, "printed only"); }),
              "printed only");
  }
  EXPECT_EQ(capture_stdout([] { library_messages::say(stdout, "outside any operation"); }),
            "outside any operation");
  EXPECT_EQ(all_kept(), before);
}

TEST_F(Messages, ABufferKeepsTheFirstBytesAndPrintingGoesOn) {
  const int32_t id = 6;
  const std::string line = std::string(999, 'x') + "\n";
  constexpr int LINES = 100;  // more than a buffer keeps
  std::string all;
  for (int i = 0; i < LINES; ++i) all += line;
  ASSERT_GT(all.size(), BUFFER_BYTES);
  const std::string out = capture_stdout([&] {
    const message_scope operation(&id);
    for (int i = 0; i < LINES; ++i) library_messages::say(stdout, "%s", line.c_str());
  });
  EXPECT_EQ(out, all);
  EXPECT_EQ(kept(id), all.substr(0, BUFFER_BYTES));
}

}  // namespace
