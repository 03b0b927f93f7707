// merge, select and split refuse an output that is one of their inputs, however it is named.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "tool_fixtures.h"

namespace {

struct spelling_case {
  const char* name;
  const char* out;  // the output's base name, another way to the input "in"
};

void PrintTo(const spelling_case& c, std::ostream* out) { *out << c.name; }

class OutputIsInput : public source_table_test,
                      public ::testing::WithParamInterface<spelling_case> {
 protected:
  void SetUp() override {
    write_phase_space("in", plain_layout(), plain_entries(), 20);
    write_phase_space("other", plain_layout(), plain_entries(), 20);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    for (const char* extension : {".IAEAheader", ".IAEAphsp"}) {
      ASSERT_EQ(
          link((std::string("in") + extension).c_str(), (std::string("hard") + extension).c_str()),
          0);
      ASSERT_EQ(symlink((dir_.path + "/in" + extension).c_str(),
                        (std::string("soft") + extension).c_str()),
                0);
    }
    // Only the particle file of "half" is the input's.
    write_file("half.IAEAheader", read_file("in.IAEAheader"));
    ASSERT_EQ(symlink("in.IAEAphsp", "half.IAEAphsp"), 0);
    header_ = read_file("in.IAEAheader");
    particles_ = read_file("in.IAEAphsp");
  }

  // The message names the output as the caller spelled it but the input by its own name, so the
  // row "hard" expects "output hard is the input in".
  void expect_refused(const tool_run& r, const char* command) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("iaea-phsp ") + command + ": output " + GetParam().out +
                         " is the input in; nothing written\n");
    EXPECT_EQ(read_file("in.IAEAheader"), header_);
    EXPECT_EQ(read_file("in.IAEAphsp"), particles_);
  }

  std::string header_, particles_;
};

TEST_P(OutputIsInput, MergeRefusesIt) {
  // The clash is with the second input, so a check of the first input alone would miss it.
  iaea_tool::merge_options merge{GetParam().out, {"other", "in"}, true};
  expect_refused(run_tool([&] { return iaea_tool::run_merge(merge); }), "merge");
}

TEST_P(OutputIsInput, SelectRefusesIt) {
  iaea_tool::select_options select;
  select.in = "in";
  select.out = GetParam().out;
  select.types = {"photon"};
  expect_refused(run_tool([&] { return iaea_tool::run_select(select); }), "select");
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, OutputIsInput,
    ::testing::Values(spelling_case{"same", "in"}, spelling_case{"dot", "./in"},
                      spelling_case{"parent", "sub/../in"}, spelling_case{"hard_link", "hard"},
                      spelling_case{"symbolic_link", "soft"},
                      spelling_case{"one_file_linked", "half"}),
    [](const ::testing::TestParamInfo<spelling_case>& info) { return info.param.name; });

// An input or output named by one of its files' names is the phase space of the base name: the
// tool and the library then name the same files, and the output is seen to be an input.
struct extension_case {
  const char* name;
  std::function<int()> run;
  std::string message;
};

void PrintTo(const extension_case& c, std::ostream* out) { *out << c.name; }

class NamedByAFile : public source_table_test,
                     public ::testing::WithParamInterface<extension_case> {
 protected:
  void SetUp() override {
    write_phase_space("a", plain_layout(), plain_entries(), 20);
    write_phase_space("b", plain_layout(), plain_entries(), 30);
    write_phase_space("p_2", plain_layout(), plain_entries(), 30);
  }
};

TEST_P(NamedByAFile, IsRefusedAsOutput) {
  const std::vector<std::string> names = folder_names(".");
  std::map<std::string, std::string> before;
  for (const std::string& name : names) before[name] = read_file(name);
  const tool_run r = run_tool(GetParam().run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().message);
  std::map<std::string, std::string> after;
  for (const std::string& name : folder_names(".")) after[name] = read_file(name);
  EXPECT_EQ(after, before);
}

const std::string merge_refused = "iaea-phsp merge: output b is the input b; nothing written\n";
const std::string select_refused = "iaea-phsp select: output b is the input b; nothing written\n";

INSTANTIATE_TEST_SUITE_P(
    Spellings, NamedByAFile,
    ::testing::Values(
        extension_case{"merge_into_particle_file",
                       [] {
                         return iaea_tool::run_merge({"b.IAEAphsp", {"a", "b"}, true});
                       },
                       merge_refused},
        extension_case{"merge_into_header",
                       [] {
                         return iaea_tool::run_merge({"b.IAEAheader", {"a", "b"}, true});
                       },
                       merge_refused},
        extension_case{"merge_from_header",
                       [] {
                         return iaea_tool::run_merge({"b", {"a", "b.IAEAheader"}, true});
                       },
                       merge_refused},
        extension_case{"merge_from_particle_file",
                       [] {
                         return iaea_tool::run_merge({"b", {"a", "b.IAEAphsp"}, true});
                       },
                       merge_refused},
        extension_case{
            "select_both",
            [] { return iaea_tool::run_select(selecting("b.IAEAphsp", "b.IAEAheader")); },
            select_refused},
        extension_case{"split_from_header",
                       [] {
                         return iaea_tool::run_split({"p_2.IAEAheader", 2, "p", true});
                       },
                       "iaea-phsp split: output p_2 is the input p_2; nothing written\n"},
        extension_case{"split_into_particle_file",
                       [] {
                         return iaea_tool::run_split({"p_2", 2, "p.IAEAphsp", true});
                       },
                       "iaea-phsp split: output p_2 is the input p_2; nothing written\n"}),
    case_name<extension_case>);

using SplitOutput = source_table_test;

TEST_F(SplitOutput, RefusesAPartThatIsTheInput) {
  write_phase_space("p_2", plain_layout(), plain_entries(), 20);
  const std::string header = read_file("p_2.IAEAheader"), particles = read_file("p_2.IAEAphsp");
  // Part names are the prefix, an underscore and a number from 1, so this split would write ./p_1,
  // ./p_2 and ./p_3, and the second of them is the input.
  iaea_tool::split_options split{"p_2", 3, "./p", true};
  const tool_run r = run_tool([&] { return iaea_tool::run_split(split); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "iaea-phsp split: output ./p_2 is the input p_2; nothing written\n");
  // The clash is with part 2, so the absence of part 1 shows that all the names are checked before
  // the first part is written.
  EXPECT_FALSE(file_exists("p_1.IAEAheader"));
  EXPECT_EQ(read_file("p_2.IAEAheader"), header);
  EXPECT_EQ(read_file("p_2.IAEAphsp"), particles);
}

}  // namespace
