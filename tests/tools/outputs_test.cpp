// Outputs of merge, split, select and convert: temporaries named only on success, refusals before
// writing.
#include "outputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "file_io.h"
#include "tool_fixtures.h"

namespace {

using files = std::map<std::string, std::string>;

// Every file of the working folder with its bytes.
files folder_files() {
  files found;
  for (const std::string& name : folder_names(".")) found[name] = read_file(name);
  return found;
}

// A run of a writing subcommand, its options made for the output names it is given; with
// --force, as the tests replace outputs too.
struct writing_case {
  const char* name;
  std::vector<std::string> outputs;  // the files it makes
  std::function<int()> run;
};

void PrintTo(const writing_case& c, std::ostream* out) { *out << c.name; }

iaea_tool::select_options selecting(const std::string& out, bool photons) {
  iaea_tool::select_options o;
  o.in = "in";
  o.out = out;
  if (photons) o.types = {"photon"};
  o.quiet = true;
  o.force = true;
  return o;
}

// convert's options that write "in" into `out`, quietly.
iaea_tool::convert_options converting(const std::string& out) {
  iaea_tool::convert_options o;
  o.in = "in";
  o.out = out;
  o.quiet = true;
  o.force = true;
  return o;
}

const writing_case writing_cases[] = {
    {"merge",
     {"merged.IAEAheader", "merged.IAEAphsp"},
     [] {
       return iaea_tool::run_merge({"merged", {"in", "other", "in"}, true, true});
     }},
    {"split",
     {"part_1.IAEAheader", "part_1.IAEAphsp", "part_2.IAEAheader", "part_2.IAEAphsp",
      "part_3.IAEAheader", "part_3.IAEAphsp"},
     [] {
       return iaea_tool::run_split({"in", 3, "part", true, true});
     }},
    {"select_all",
     {"copy.IAEAheader", "copy.IAEAphsp"},
     [] { return iaea_tool::run_select(selecting("copy", false)); }},
    // The output spelled with its header's name: a failure leaves no file of that name either.
    {"select_photons",
     {"photons.IAEAheader", "photons.IAEAphsp"},
     [] { return iaea_tool::run_select(selecting("photons.IAEAheader", true)); }},
    {"convert_to_mcpl",
     {"out.mcpl"},
     [] { return iaea_tool::run_convert(converting("out.mcpl")); }},
    // The writer of a gzipped MCPL file whose count it does not know ahead keeps a plain part
    // beside it under a name of its own, gone with the run that fails.
    {"convert_gzipped",
     {"again.mcpl.gz"},
     [] {
       iaea_tool::convert_options o = converting("again.mcpl.gz");
       o.in = "in.mcpl.gz";
       return iaea_tool::run_convert(o);
     }},
    // An IAEA output spelled with its particle file's name.
    {"convert_back_to_iaea",
     {"back.IAEAheader", "back.IAEAphsp"},
     [] {
       iaea_tool::convert_options o = converting("back.IAEAphsp");
       o.in = "in.mcpl";
       return iaea_tool::run_convert(o);
     }},
};

class WritingRuns : public source_table_test, public ::testing::WithParamInterface<writing_case> {
 protected:
  void SetUp() override {
    write_phase_space("in", counted_layout(), counted_entries(), 40);
    write_phase_space("other", counted_layout(), counted_entries(), 20);
    ASSERT_EQ(iaea_tool::run_convert(converting("in.mcpl")), 0);
    ASSERT_EQ(iaea_tool::run_convert(converting("in.mcpl.gz")), 0);
  }
};

// A run that fails at any of the seam's calls ends with status 2, a message and the folder as it
// was, byte for byte, whether or not outputs of those names were there before; a run that
// succeeds leaves what the run without faults leaves.
TEST_P(WritingRuns, EachFailedFileOperationLeavesTheFolderAsItWas) {
  const writing_case& c = GetParam();
  const tool_run clean = run_tool(c.run);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const files done = folder_files();
  for (const bool replacing : {false, true}) {
    for (const std::string& name : c.outputs)
      if (replacing)
        write_file(name, "old " + name);
      else
        ASSERT_EQ(unlink(name.c_str()), 0);
    const files before = folder_files();
    for (long long n = 1;; ++n) {
      SCOPED_TRACE((replacing ? "replacing, call " : "new outputs, call ") + std::to_string(n));
      file_io::restart_faults(n);
      const tool_run r = run_tool(c.run);
      const long long calls = file_io::counted_calls();
      file_io::restart_faults(0);
      if (r.status == 0) {
        EXPECT_EQ(folder_files(), done);
      } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(folder_files(), before);
      }
      // Back to the outputs as they were before, for the next call.
      for (const std::string& name : c.outputs)
        if (replacing)
          write_file(name, "old " + name);
        else
          unlink(name.c_str());
      if (n > calls) break;
    }
  }
}

// An existing output is replaced, as before, but only by a whole new one, and no temporary stays.
TEST_P(WritingRuns, ReplaceAnExistingOutputAndLeaveNoTemporary) {
  const writing_case& c = GetParam();
  ASSERT_EQ(run_tool(c.run).status, 0);
  const files done = folder_files();
  for (const std::string& name : c.outputs) write_file(name, "old");
  const tool_run r = run_tool(c.run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(folder_files(), done);
}

INSTANTIATE_TEST_SUITE_P(Subcommands, WritingRuns, ::testing::ValuesIn(writing_cases),
                         case_name<writing_case>);

using Outputs = source_table_test;

// Holds a write lock on a file as another process writing it would.
class write_lock {
 public:
  explicit write_lock(const std::string& name) : fd_(::open(name.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~write_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// A split onto a prefix whose second part another process is writing refuses before it writes
// anything, even with --force: the parts that were there stay, the locked one too.
TEST_F(Outputs, SplitRefusesAPartAnotherProcessIsWritingAndKeepsEveryPart) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  write_phase_space("part_1", plain_layout(), plain_entries(), 5);
  write_phase_space("part_2", plain_layout(), plain_entries(), 6);
  const files before = folder_files();
  const write_lock held("part_2.IAEAphsp");
  ASSERT_TRUE(held.locked());
  const tool_run r = run_tool([] { return iaea_tool::run_split({"in", 3, "part", true, true}); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "iaea-phsp split: cannot replace part_2.IAEAphsp: another process is writing it; "
            "nothing written\n");
  EXPECT_EQ(folder_files(), before);
}

// Even with --force.
TEST_F(Outputs, MergeRefusesAnOutputAnotherProcessIsWriting) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  write_file("out.IAEAheader", "being written");
  const files before = folder_files();
  const write_lock held("out.IAEAheader");
  ASSERT_TRUE(held.locked());
  const tool_run r = run_tool([] { return iaea_tool::run_merge({"out", {"in"}, true, true}); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "iaea-phsp merge: cannot replace out.IAEAheader: another process is writing it; "
            "nothing written\n");
  EXPECT_EQ(folder_files(), before);
}

// Two parts of a split that are one file: writing one would destroy the other.
TEST_F(Outputs, SplitRefusesPartsThatAreOneFile) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  write_phase_space("part_1", plain_layout(), plain_entries(), 5);
  ASSERT_EQ(link("part_1.IAEAphsp", "part_2.IAEAheader"), 0);
  const files before = folder_files();
  const tool_run r = run_tool([] { return iaea_tool::run_split({"in", 2, "part", true}); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "iaea-phsp split: outputs part_1.IAEAphsp and part_2.IAEAheader are one file; "
            "nothing written\n");
  EXPECT_EQ(folder_files(), before);
}

// A folder, a FIFO or a device at an output's name is not replaced by a file.
TEST_F(Outputs, RefusesAnOutputNameThatIsNoRegularFile) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  ASSERT_EQ(mkfifo("pipe.IAEAphsp", 0644), 0);
  const tool_run r = run_tool([] { return iaea_tool::run_merge({"pipe", {"in"}, true}); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "iaea-phsp merge: cannot replace pipe.IAEAphsp: it is not a regular file; nothing "
            "written\n");
  EXPECT_EQ(folder_names("."),
            (std::vector<std::string>{"in.IAEAheader", "in.IAEAphsp", "pipe.IAEAphsp"}));
}

// A name that nearly fills a folder entry still leaves room for a temporary beside it: the part
// of the temporary's name taken from it is cut.
TEST_F(Outputs, ALongNameGetsAShortenedTemporary) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  const std::string name(240, 'n');
  const tool_run r = run_tool([&] { return iaea_tool::run_merge({name, {"in"}, true}); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(folder_names("."),
            (std::vector<std::string>{"in.IAEAheader", "in.IAEAphsp", name + ".IAEAheader",
                                      name + ".IAEAphsp"}));
  EXPECT_EQ(read_file(name + ".IAEAphsp"), read_file("in.IAEAphsp"));
}

// An output named by one of its files' names is the phase space of the base name.
TEST_F(Outputs, AnOutputNamedByItsFilesNamesTheBaseName) {
  write_phase_space("in", counted_layout(), counted_entries(), 40);
  for (const char* out : {"a.IAEAphsp", "b.IAEAheader"}) {
    const tool_run r = run_tool([&] { return iaea_tool::run_select(selecting(out, false)); });
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(folder_names("."),
            (std::vector<std::string>{"a.IAEAheader", "a.IAEAphsp", "b.IAEAheader", "b.IAEAphsp",
                                      "in.IAEAheader", "in.IAEAphsp"}));
  EXPECT_EQ(read_file("a.IAEAphsp"), read_file("in.IAEAphsp"));
  EXPECT_EQ(read_file("b.IAEAheader"), read_file("in.IAEAheader"));
}

}  // namespace

namespace {

using files = std::map<std::string, std::string>;

files working_files() {
  files found;
  for (const std::string& name : folder_names(".")) found[name] = read_file(name);
  return found;
}

// A writing subcommand with the input "in" and the outputs `outputs` (base names), and the same
// subcommand with an output that is its input, refused with `onto_input_message`.
struct replacing_case {
  const char* name;
  std::vector<std::string> outputs;
  std::function<int(bool force)> run;
  std::function<int(bool force)> onto_input;
  std::string onto_input_message;
};

void PrintTo(const replacing_case& c, std::ostream* out) { *out << c.name; }

iaea_tool::select_options select_into(const std::string& in, const std::string& out, bool force) {
  iaea_tool::select_options o;
  o.in = in;
  o.out = out;
  o.quiet = true;
  o.force = force;
  return o;
}

const replacing_case replacing_cases[] = {
    {"merge",
     {"out"},
     [](bool force) {
       return iaea_tool::run_merge({"out", {"in", "in"}, true, force});
     },
     [](bool force) {
       return iaea_tool::run_merge({"in", {"other", "in"}, true, force});
     },
     "iaea-phsp merge: output in is the input in; nothing written\n"},
    {"split",
     {"out_1", "out_2"},
     [](bool force) {
       return iaea_tool::run_split({"in", 2, "out", true, force});
     },
     [](bool force) {
       return iaea_tool::run_split({"in_2", 2, "in", true, force});
     },
     "iaea-phsp split: output in_2 is the input in_2; nothing written\n"},
    {"select",
     {"out"},
     [](bool force) { return iaea_tool::run_select(select_into("in", "out", force)); },
     [](bool force) { return iaea_tool::run_select(select_into("in", "in", force)); },
     "iaea-phsp select: output in is the input in; nothing written\n"},
};

class ExistingOutputs : public source_table_test,
                        public ::testing::WithParamInterface<replacing_case> {
 protected:
  void SetUp() override {
    write_phase_space("in", counted_layout(), counted_entries(), 40);
    write_phase_space("in_2", counted_layout(), counted_entries(), 40);
    write_phase_space("other", counted_layout(), counted_entries(), 20);
    // What a run leaves where no output was there before.
    before_ = working_files();
    ASSERT_EQ(GetParam().run(false), 0);
    made_ = working_files();
    for (const std::string& out : GetParam().outputs) iaea_tool::remove_phase_space(out);
  }
  files before_, made_;
};

// An output of which either file exists is refused without --force, the message naming the first
// such output, and the folder stays as it was byte for byte; --force replaces it.
TEST_P(ExistingOutputs, AreRefusedWithoutForceAndReplacedWithIt) {
  const replacing_case& c = GetParam();
  const std::string last = c.outputs.back();
  for (const char* extension : {".IAEAheader", ".IAEAphsp"}) {
    SCOPED_TRACE(extension);
    write_file(last + extension, "old " + last);
    const files there = working_files();
    const tool_run refused = run_tool([&] { return c.run(false); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "iaea-phsp " + std::string(c.name) + ": " + last + " exists; --force replaces it\n");
    EXPECT_EQ(working_files(), there);
    const tool_run forced = run_tool([&] { return c.run(true); });
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out + forced.err, "");
    EXPECT_EQ(working_files(), made_);
    for (const std::string& out : c.outputs) iaea_tool::remove_phase_space(out);
  }
}

// An output that is the input is refused with --force too.
TEST_P(ExistingOutputs, ThatIsTheInputStaysRefusedWithForce) {
  const tool_run r = run_tool([&] { return GetParam().onto_input(true); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().onto_input_message);
  EXPECT_EQ(working_files(), before_);
}

// An output another process holds locked for writing is refused with --force too.
TEST_P(ExistingOutputs, LockedByAnotherProcessStaysRefusedWithForce) {
  const std::string first = GetParam().outputs.front();
  write_phase_space(first, plain_layout(), plain_entries(), 5);
  const files there = working_files();
  const write_lock held(first + ".IAEAphsp");
  ASSERT_TRUE(held.locked());
  const tool_run r = run_tool([&] { return GetParam().run(true); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "iaea-phsp " + std::string(GetParam().name) + ": cannot replace " + first +
                       ".IAEAphsp: another process is writing it; nothing written\n");
  EXPECT_EQ(working_files(), there);
}

INSTANTIATE_TEST_SUITE_P(Subcommands, ExistingOutputs, ::testing::ValuesIn(replacing_cases),
                         case_name<replacing_case>);

}  // namespace
