// Fault-injection tests of the built kardel: failing files, bad particle files, hostile input.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "iaea_phsp.h"
#include "iaea_phsp_aliases.h"
#include "phsp_calls.h"
#include "run_report.h"
#include "test_util.h"

namespace {

// ---- running the program ----------------------------------------------------------------------

struct launch_options {
  bool close_stdin = false;                // start the program without a descriptor 0
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE
  unsigned watchdog_seconds = 0;           // SIGALRM ends a program that never returns
  bool file_size_signal_ignored = true;    // SIGXFSZ ignored, else at its default, under a limit
  const char* fail_at = nullptr;           // KARDEL_FAIL_AT of a fault-injection build
  std::string fail_trace;                  // KARDEL_FAIL_TRACE, when fail_at is given
};

// The options of a run that a watchdog ends after `seconds` if it hangs.
launch_options with_watchdog(unsigned seconds) {
  launch_options options;
  options.watchdog_seconds = seconds;
  return options;
}

// Runs argv in folder cwd with standard input from `input` (unless closed), as run_program does,
// with the limits above set in the child before it starts the program.
run_result launch(const std::vector<std::string>& argv, const std::string& input,
                  const std::string& cwd, const launch_options& options) {
  return run_program(argv, input, cwd, [&options] {
    if (options.close_stdin) close(0);
    if (options.file_size_limit != RLIM_INFINITY) {
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      signal(SIGXFSZ, options.file_size_signal_ignored ? SIG_IGN : SIG_DFL);
    }
    if (options.watchdog_seconds > 0) alarm(options.watchdog_seconds);
    if (options.fail_at != nullptr) {
      if (setenv("KARDEL_FAIL_AT", options.fail_at, 1) != 0 ||
          setenv("KARDEL_FAIL_TRACE", options.fail_trace.c_str(), 1) != 0)
        _exit(127);
    }
  });
}

// Every file of a folder with its bytes (a symbolic link as "-> target", a folder as "<dir>"),
// so that a test can say exactly which files a run may change.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink())
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      files[name] = "<dir>";
    else
      files[name] = read_file(entry.path().string());
  }
  return files;
}

// A scratch folder with a phase space `in` and a control file.
struct folder {
  scratch_dir dir;
  std::string file(const std::string& name) const { return dir.file(name); }
  std::string get(const std::string& name) const { return read_file(dir.file(name)); }
  void put(const std::string& name, const std::string& bytes) const {
    write_file(dir.file(name), bytes);
  }
  std::map<std::string, std::string> files() const { return snapshot(dir.path); }
  run_result run(const std::string& answers, const launch_options& options = {}) const {
    return launch({KARDEL_BINARY}, answers, dir.path, options);
  }
};

std::string control_text(const std::string& dump_name, const std::string& initial,
                         const std::string& final_, const std::string& encoding) {
  return "kardel fault run\nnothing here\n" + dump_name + "\n" + initial + "\n" + final_ + "\n" +
         encoding + "\n";
}

std::string read_opened(const std::string& name) {
  return "\n INPUT FILENAME (rb) >  FILE " + name + " opened \n";
}
std::string write_opened(const std::string& name) {
  return "\n INPUT FILENAME (wb) >  FILE " + name + " opened \n";
}

std::string summary(int64_t total, int64_t photons, int64_t original) {
  char text[256];
  std::snprintf(text, sizeof text,
                " Total number of particles:  %20lld\r\n Number of photons:  %20lld\r\n"
                " Original particles:  %20lld\r\n",
                static_cast<long long>(total), static_cast<long long>(photons),
                static_cast<long long>(original));
  return text;
}

std::string report(int statement, int unit, const std::string& file, const std::string& message) {
  return "At line " + std::to_string(statement) +
         " of file kardel (unit = " + std::to_string(unit) + ", file = '" + file +
         "')\nKardel runtime error: " + message + "\n";
}

const std::string NO_READ_SOURCE = " Error creating new source for reading particles\r\n";
const std::string NO_WRITE_SOURCE = " Error creating new source for writing particles\r\n";
const std::string HEADER_NOT_WRITTEN = "\n ERROR: The header file could not be written in full \n";
const std::string NO_HEADER_WRITTEN = " Error writing the header of the new phase space\r\n";

// A normal run over the phase space `particles` (base name in, 7 original histories), to take
// the dump file and the write source's header that the fault runs are compared with.
struct reference_run {
  std::string dump;
  std::string written_header;
};
reference_run run_reference(const std::vector<particle>& particles, const std::string& initial,
                            const std::string& final_, const std::string& encoding) {
  folder f;
  write_phase_space(f.file("in"), particles, 7);
  f.put("tmp.inp", control_text("out.dat", initial, final_, encoding));
  const run_result r = f.run("in\nnew\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return {f.get("out.dat"), f.get("new.IAEAheader")};
}

// ---- the dump file fills up -------------------------------------------------------------------

// The bytes of the whole entries of `encoding` (tmp.inp's value) that fit in `limit` bytes.
std::size_t whole_entries(std::size_t limit, const std::string& encoding) {
  const std::size_t entry = encoding == "0" ? 72 : encoding == "1" ? 80 : 218;
  return limit / entry * entry;
}

// A regular dump file that reaches the file size limit: the report names the write statement
// when a full buffer cannot be written, or the close when only the last flush fails; the whole
// entries written before stay, so the file is the whole dump's entries that fit the limit. A
// dump that fits but a second phase space's header that does not ends as a library failure,
// status 1, after the library's message, the dump whole and the header left empty. The same with
// SIGXFSZ ignored and at its default: the program ignores it itself.
TEST(KardelFaults, DumpFileReachingTheFileSizeLimit) {
  struct limit_case {
    const char* encoding;
    int entries;  // particles selected, from the first
    rlim_t limit;
    int status;
    int statement;
  };
  const limit_case cases[] = {
      {"0", 1000, 16384, 2, 187}, {"1", 1000, 16384, 2, 187}, {"-1", 1000, 16384, 2, 183},
      {"0", 125, 8192, 2, 202},   {"1", 110, 8192, 2, 202},   {"-1", 40, 8192, 2, 202},
      {"0", 1000, 72000, 0, 0},   {"-1", 1000, 218000, 0, 0}, {"0", 10, 1024, 1, 0},
      {"-1", 4, 1024, 1, 0},
  };
  const std::vector<particle> particles = numbered_particles(1000);
  const std::string opening =
      read_opened("in") + summary(1000, photons_of(particles), 7) + write_opened("new");
  for (const limit_case& c : cases) {
    const reference_run reference =
        run_reference(particles, "1", std::to_string(c.entries), c.encoding);
    if (c.status == 1) {  // the dump fits, the header does not
      ASSERT_LE(reference.dump.size(), c.limit);
      ASSERT_GT(reference.written_header.size(), c.limit);
    }
    for (const bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.entries) +
                   (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
      folder f;
      write_phase_space(f.file("in"), particles, 7);
      f.put("tmp.inp", control_text("out.dat", "1", std::to_string(c.entries), c.encoding));
      f.put("out.dat", std::string(100000, 'x'));  // an older, longer dump
      std::map<std::string, std::string> expected = f.files();
      launch_options options;
      options.file_size_limit = c.limit;
      options.file_size_signal_ignored = ignored;
      const run_result r = f.run("in\nnew\n", options);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out,
                opening + (c.status == 1 ? HEADER_NOT_WRITTEN + NO_HEADER_WRITTEN : std::string()));
      EXPECT_EQ(r.err, c.status == 2 ? report(c.statement, 100, "out.dat", "File too large") : "");
      expected["out.dat"] = reference.dump.substr(0, whole_entries(c.limit, c.encoding));
      // A report ends the run before the sources are closed, and a header that could not be
      // written is emptied: the write source stays empty.
      expected["new.IAEAheader"] = c.status == 0 ? reference.written_header : "";
      expected["new.IAEAphsp"] = "";
      EXPECT_EQ(f.files(), expected);
    }
  }
}

// ---- a header that cannot be written ----------------------------------------------------------

// The write source's header lies on a full device: the closing destroy reports it with the
// library's message, and the run ends as a library failure, status 1, after the dump file is
// written and closed in full.
TEST(KardelFaults, WriteSourceHeaderOnAFullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::vector<particle> particles = numbered_particles(10);
  const reference_run reference = run_reference(particles, "2", "9", "-1");
  folder f;
  write_phase_space(f.file("in"), particles, 7);
  f.put("tmp.inp", control_text("out.dat", "2", "9", "-1"));
  ASSERT_EQ(symlink("/dev/full", f.file("full.IAEAheader").c_str()), 0);
  std::map<std::string, std::string> expected = f.files();
  const run_result r = f.run("in\nfull\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, read_opened("in") + summary(10, 4, 7) + write_opened("full") +
                       HEADER_NOT_WRITTEN + NO_HEADER_WRITTEN);
  EXPECT_EQ(r.err, "");
  expected["out.dat"] = reference.dump;
  expected["full.IAEAphsp"] = "";
  EXPECT_EQ(f.files(), expected);
}

// ---- particle files that disagree with their header -------------------------------------------

// The header counts fewer records than the file holds: only the counted ones are read. It
// counts more, or the file is cut inside a record: the copy ends at the failed read with the
// library's message, and the run closes as usual but ends with status 3.
TEST(KardelFaults, ParticleCountsThatDisagreeWithTheFile) {
  struct count_case {
    int64_t counted;    // PARTICLES of the header
    std::size_t bytes;  // of the particle file (5 records of 33 bytes written)
    int copied;         // entries in the dump
    std::string err;
    int status;
  };
  const count_case cases[] = {
      {3, 165, 3, "", 0},
      {0, 165, 0, "", 0},
      {1, 165, 1, "", 0},
      {7, 165, 5, "\n ERROR: read_particle: Failed to read particle type\n", 3},
      {5, 3 * 33 + 30, 3, "\n ERROR: read_particle: Failed to read LONGS\n", 3},
      {5, 3 * 33 + 1, 3, "\n ERROR: read_particle: Failed to read FLOATs \n", 3},
  };
  const std::vector<particle> particles = numbered_particles(5);
  const reference_run reference = run_reference(particles, "1", "10", "1");
  ASSERT_EQ(reference.dump.size(), 5u * 80);
  for (const count_case& c : cases) {
    folder f;
    write_phase_space(f.file("in"), particles, 7);
    f.put("in.IAEAheader",
          replace_block(f.get("in.IAEAheader"), "PARTICLES", std::to_string(c.counted) + "\n\n"));
    f.put("in.IAEAphsp", f.get("in.IAEAphsp").substr(0, c.bytes));
    f.put("tmp.inp", control_text("out.dat", "1", "10", "1"));
    std::map<std::string, std::string> expected = f.files();
    const run_result r = f.run("in\nnew\n");
    EXPECT_EQ(r.status, c.status) << c.counted << " " << c.bytes;
    EXPECT_EQ(r.out, read_opened("in") + summary(c.counted, 2, 7) + write_opened("new"));
    EXPECT_EQ(r.err, c.err) << c.counted << " " << c.bytes;
    expected["out.dat"] = reference.dump.substr(0, 80u * c.copied);
    expected["new.IAEAheader"] = reference.written_header;
    expected["new.IAEAphsp"] = "";
    EXPECT_EQ(f.files(), expected) << c.counted << " " << c.bytes;
  }
}

// RECORD_CONTENTS declaring more extra variables than a record holds: the library refuses the
// header with its message and the run ends at once, status 1, with nothing created.
TEST(KardelFaults, LayoutsWithMoreExtraVariablesThanARecordHolds) {
  struct layout_case {
    const char* from;
    const char* to;
    const char* message;
  };
  const layout_case cases[] = {
      {"    0     // Extra floats stored ?", "   11     // Extra floats stored ?",
       "\nRECORD_CONTENTS: 11 extra floats declared, a record holds at most 10\n"},
      {"    1     // Extra longs stored ?", "   11     // Extra longs stored ?",
       "\nRECORD_CONTENTS: 11 extra longs declared, a record holds at most 10\n"},
  };
  for (const layout_case& c : cases) {
    folder f;
    write_phase_space(f.file("in"), numbered_particles(3), 7);
    std::string header = f.get("in.IAEAheader");
    const std::size_t at = header.find(c.from);
    ASSERT_NE(at, std::string::npos);
    header.replace(at, std::strlen(c.from), c.to);
    f.put("in.IAEAheader", header);
    f.put("tmp.inp", control_text("out.dat", "1", "10", "0"));
    const std::map<std::string, std::string> before = f.files();
    const run_result r = f.run("in\nnew\n");
    EXPECT_EQ(r.status, 1) << c.to;
    EXPECT_EQ(r.out, read_opened("in") + c.message + NO_READ_SOURCE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.files(), before) << c.to;
  }
}

// ---- hostile answers at the prompts -----------------------------------------------------------

// Standard input at its end, or no standard input at all: an answer that never comes is an
// empty one. At the first prompt no source named ".IAEAheader" exists and the run ends with
// status 1; at the second the write source takes the bare extensions as its names.
TEST(KardelFaults, StandardInputAtItsEnd) {
  const std::string eof_at_first =
      read_opened("") + "\n ERROR OPENING FILE .IAEAheader (mode rb)" + NO_READ_SOURCE;
  const std::vector<particle> particles = numbered_particles(4);
  // No name for the phase space to write: nothing is created, and the run ends at that step.
  const std::string eof_at_second = read_opened("in") + summary(4, 2, 7) +
                                    "\n INPUT FILENAME (wb) > \n ERROR: No file name was given\n" +
                                    NO_WRITE_SOURCE;
  struct input_case {
    const char* title;
    std::string input;
    bool close_stdin;
    int status;
    std::string out;
  };
  const input_case cases[] = {
      {"empty input", "", false, 1, eof_at_first},
      {"no descriptor 0", "", true, 1, eof_at_first},
      {"one answer", "in\n", false, 1, eof_at_second},
      {"one answer without a line end", "in", false, 1, eof_at_second},
      {"a blank second answer", "in\n  \n", false, 1, eof_at_second},
  };
  for (const input_case& c : cases) {
    folder f;
    write_phase_space(f.file("in"), particles, 7);
    f.put("tmp.inp", control_text("out.dat", "1", "4", "0"));
    std::map<std::string, std::string> expected = f.files();
    launch_options options;
    options.close_stdin = c.close_stdin;
    const run_result r = f.run(c.input, options);
    EXPECT_EQ(r.status, c.status) << c.title;
    EXPECT_EQ(r.out, c.out) << c.title;
    EXPECT_EQ(r.err, "") << c.title;
    EXPECT_EQ(f.files(), expected) << c.title;
  }
}

// Names that do not fit the driver's 80-character buffer are refused by the library with its
// own message; a prompt reads at most 511 characters of a line, so a longer line of blanks is
// an empty answer. Nothing is created for a refused source.
TEST(KardelFaults, LongNamesAtThePrompts) {
  const std::string longest(79, 'n');
  const std::string too_long = "\n ERROR: The name typed is longer than 79 characters\n";
  const std::vector<particle> particles = numbered_particles(3);
  const reference_run reference = run_reference(particles, "1", "3", "-1");
  const std::string opening = read_opened("in") + summary(3, 1, 7);
  struct name_case {
    const char* title;
    std::string answers;
    int status;
    std::string out;
    std::vector<std::string> created;  // files the run adds to the folder
  };
  const name_case cases[] = {
      {"80 characters at the first prompt",
       std::string(80, 'a') + "\nnew\n",
       1,
       "\n INPUT FILENAME (rb) > " + too_long + NO_READ_SOURCE,
       {}},
      {"5000 characters at the first prompt",
       std::string(5000, 'a') + "\nnew\n",
       1,
       "\n INPUT FILENAME (rb) > " + too_long + NO_READ_SOURCE,
       {}},
      {"5000 characters at the second prompt",
       "in\n" + std::string(5000, 'b') + "\n",
       1,
       opening + "\n INPUT FILENAME (wb) > " + too_long + NO_WRITE_SOURCE,
       {}},
      {"79 characters at the second prompt",
       "in\n" + longest + "\n",
       0,
       opening + write_opened(longest),
       {longest + ".IAEAheader", longest + ".IAEAphsp", "out.dat"}},
      {"600 blanks before the name",
       std::string(600, ' ') + "in\nnew\n",
       1,
       read_opened("") + "\n ERROR OPENING FILE .IAEAheader (mode rb)" + NO_READ_SOURCE,
       {}},
  };
  for (const name_case& c : cases) {
    folder f;
    write_phase_space(f.file("in"), particles, 7);
    f.put("tmp.inp", control_text("out.dat", "1", "3", "-1"));
    const std::map<std::string, std::string> before = f.files();
    const run_result r = f.run(c.answers);
    EXPECT_EQ(r.status, c.status) << c.title;
    EXPECT_EQ(r.out, c.out) << c.title;
    EXPECT_EQ(r.err, "") << c.title;
    std::map<std::string, std::string> after = f.files();
    std::set<std::string> added;
    for (const auto& entry : after)
      if (before.count(entry.first) == 0) added.insert(entry.first);
    EXPECT_EQ(added, std::set<std::string>(c.created.begin(), c.created.end())) << c.title;
    for (const auto& entry : before) EXPECT_EQ(after[entry.first], entry.second) << c.title;
    if (c.status == 0) {
      EXPECT_EQ(after["out.dat"], reference.dump) << c.title;
      EXPECT_EQ(after[longest + ".IAEAheader"], reference.written_header) << c.title;
      EXPECT_EQ(after[longest + ".IAEAphsp"], "") << c.title;
    }
  }
}

// A header file that never ends (a device of NUL bytes): the library must give up on it, not
// read forever. A watchdog ends the program if it hangs.
TEST(KardelFaults, HeaderThatNeverEnds) {
  if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
  folder f;
  ASSERT_EQ(symlink("/dev/zero", f.file("zero.IAEAheader").c_str()), 0);
  f.put("zero.IAEAphsp", "");
  f.put("tmp.inp", control_text("out.dat", "1", "3", "-1"));
  const std::map<std::string, std::string> before = f.files();
  const run_result r = f.run("zero\nnew\n", with_watchdog(20));
  ASSERT_EQ(r.status, 1) << "142 is the watchdog: the header was read without end";
  const std::string opened = read_opened("zero");
  EXPECT_EQ(r.out.substr(0, opened.size()), opened);
  ASSERT_GE(r.out.size(), NO_READ_SOURCE.size());
  EXPECT_EQ(r.out.substr(r.out.size() - NO_READ_SOURCE.size()), NO_READ_SOURCE);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(f.files(), before);
}

// ---- files refused to an unprivileged user ----------------------------------------------------

// Run as nobody: a dump file that may only be read is left as it was when the run stops before
// the first selected particle; a dump file in a folder that refuses new files, and a control
// file that may not be read, end the run at their open with the permission report.
TEST(KardelFaults, FilesRefusedToAnUnprivilegedUser) {
  const std::string setpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || access(setpriv.c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  const std::vector<std::string> as_nobody = {setpriv, "--reuid=65534", "--regid=65534",
                                              "--clear-groups", KARDEL_BINARY};
  std::vector<particle> particles = numbered_particles(5);
  particles[1].type = 4;  // a neutron stops the run at particle 2
  const std::string opening = read_opened("in") + summary(5, 2, 7) + write_opened("new");
  const std::string old = "old contents\n";
  const std::string denied = "Permission denied trying to open file ";
  struct refusal_case {
    const char* title;
    std::string control;  // empty: tmp.inp exists but may not be read
    int status;
    std::string out_after_opening;
    std::string err;
  };
  const refusal_case cases[] = {
      {"read-only dump, stop before the range", control_text("old.dat", "3", "5", "-1"), 3,
       " error: unexpected typ=           4\r\n", ""},
      {"text dump in a locked folder", control_text("'locked/out.dat'", "1", "5", "-1"), 2, "",
       report(151, 100, "", denied + "'locked/out.dat'")},
      {"record dump in a locked folder", control_text("'locked/out.dat'", "1", "5", "1"), 2, "",
       report(155, 100, "", denied + "'locked/out.dat'")},
      {"stream dump in a locked folder", control_text("'locked/out.dat'", "1", "5", "0"), 2, "",
       report(158, 100, "", denied + "'locked/out.dat'")},
      {"unreadable control file", "", 2, "", report(136, 99, "", denied + "'tmp.inp'")},
  };
  for (const refusal_case& c : cases) {
    folder f;
    ASSERT_EQ(chmod(f.dir.path.c_str(), 0777), 0);
    write_phase_space(f.file("in"), particles, 7);
    f.put("old.dat", old);
    ASSERT_EQ(chmod(f.file("old.dat").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(f.file("locked").c_str(), 0555), 0);
    f.put("tmp.inp", c.control.empty() ? control_text("out.dat", "1", "5", "0") : c.control);
    if (c.control.empty()) {
      ASSERT_EQ(chmod(f.file("tmp.inp").c_str(), 0), 0);
    }
    std::map<std::string, std::string> expected = f.files();
    const run_result r = launch(as_nobody, "in\nnew\n", f.dir.path, launch_options{});
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the program cannot run as nobody";
    EXPECT_EQ(r.status, c.status) << c.title;
    EXPECT_EQ(r.out, opening + c.out_after_opening) << c.title;
    EXPECT_EQ(r.err, c.err) << c.title;
    expected["new.IAEAheader"] = "";
    expected["new.IAEAphsp"] = "";
    EXPECT_EQ(f.files(), expected) << c.title;
  }
}

// A control file that is not a regular file: a named pipe that nobody writes, which would hold the
// open, or a device that never ends (/dev/zero) or holds nothing (/dev/null). Each is refused at
// once with the report of the control file's open, status 2; the write source's files stay empty
// and no dump file is made. A watchdog ends a run that hangs.
TEST(KardelFaults, ControlFileThatIsNoRegularFile) {
  struct special_case {
    const char* title;
    const char* device;  // tmp.inp a symbolic link to it; nullptr: a named pipe
  };
  const special_case cases[] = {
      {"named pipe", nullptr},
      {"link to /dev/zero", "/dev/zero"},
      {"link to /dev/null", "/dev/null"},
  };
  for (const special_case& c : cases) {
    if (c.device != nullptr && access(c.device, R_OK) != 0) {
      ADD_FAILURE() << "no " << c.device;
      continue;
    }
    folder f;
    write_phase_space(f.file("in"), numbered_particles(5), 7);
    if (c.device == nullptr)
      ASSERT_EQ(mkfifo(f.file("tmp.inp").c_str(), 0600), 0);
    else
      ASSERT_EQ(symlink(c.device, f.file("tmp.inp").c_str()), 0);
    const std::string header = f.get("in.IAEAheader");
    const std::string records = f.get("in.IAEAphsp");
    const run_result r = f.run("in\nnew\n", with_watchdog(20));
    ASSERT_EQ(r.status, 2) << c.title << ": 142 is the watchdog, the run hung on tmp.inp";
    EXPECT_EQ(r.out, read_opened("in") + summary(5, 2, 7) + write_opened("new")) << c.title;
    EXPECT_EQ(r.err, report(136, 99, "", "'tmp.inp' is not a regular file")) << c.title;
    // The pipe is not read here either: only the files around it are.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.path))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"in.IAEAheader", "in.IAEAphsp", "new.IAEAheader",
                                            "new.IAEAphsp", "tmp.inp"}))
        << c.title;
    EXPECT_EQ(f.get("in.IAEAheader"), header);
    EXPECT_EQ(f.get("in.IAEAphsp"), records);
    EXPECT_EQ(f.get("new.IAEAheader"), "");
    EXPECT_EQ(f.get("new.IAEAphsp"), "");
  }
}

// ---- control files of random bytes ------------------------------------------------------------

// Bytes of a control file: half of them raw random bytes, half random lines built from pieces
// that each reach a different rule of the reader (quotes, repeat counts, separators, signs,
// overflows, blank lines, CR LF, a missing last line end).
std::string random_control(std::mt19937& random, bool raw) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::string text;
  if (raw) {
    const std::size_t length = pick(300);
    for (std::size_t i = 0; i < length; ++i) {
      // Line ends often enough that the reader gets past its first lines.
      text += pick(8) == 0 ? '\n' : static_cast<char>(random() & 0xFF);
    }
    return text;
  }
  static const char* const NAMES[] = {
      "out.dat",
      "'my out.dat'",
      "\"q\"\"x\"",
      "'it''s'",
      "sub",
      "'nodir/out.dat'",
      "3*rep.dat",
      "0*zero",
      "200000001*big",
      "'open quote",
      "'x'y",
      "\"\"",
      ",",
      "/",
      ";",
      "!bang",
      ".",
      "",
      "'sub'",
      "12345",
  };
  static const char* const NUMBERS[] = {
      "1",           "5",          "-3",
      "0",           "+7",         "2147483647",
      "-2147483648", "2147483648", "3000000000",
      "1.5",         "1e3",        "abc",
      "+",           "-",          "",
      ",",           "/",          ";",
      "2*3",         "0*1",        "200000001*1",
      "3*",          "4 ! note",   "9,",
      "'5'",         "-0",         "00000000000000000000001",
      "1*-2",        "5;6",        "\t8\t",
  };
  static const char* const PADDING[] = {"", " ", "\t", "  \t "};
  static const char* const ENDS[] = {"\n", "\r\n", "\n\n", "\n \t\n"};
  const std::size_t lines = 5 + pick(4);
  for (std::size_t line = 0; line < lines; ++line) {
    text += PADDING[pick(4)];
    if (line < 2)
      text += "line " + std::to_string(line);
    else if (line == 2)
      text += NAMES[pick(sizeof NAMES / sizeof NAMES[0])];
    else if (pick(2) == 0)
      text += std::to_string(static_cast<int>(pick(12)) - 3);  // mostly readable values
    else
      text += NUMBERS[pick(sizeof NUMBERS / sizeof NUMBERS[0])];
    text += PADDING[pick(4)];
    if (pick(16) == 0) text += static_cast<char>(random() & 0xFF);
    // Blank lines after the two skipped ones would move every value down a line.
    if (line + 1 < lines || pick(3) != 0) text += ENDS[pick(line < 2 ? 2 : 4)];
  }
  if (pick(6) == 0) text.resize(pick(text.size() + 1));
  return text;
}

std::string printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// True when `err` is exactly one runtime error report that a control file can cause: a read of
// the control file that failed (statements 137 to 142) with one of the reader's messages, or an
// open of the dump file that failed (151, 155, 158) with any one-line message.
bool is_one_report(const std::string& err) {
  const std::size_t first_end = err.find('\n');
  if (first_end == std::string::npos || err.back() != '\n' ||
      err.find('\n', first_end + 1) != err.size() - 1)
    return false;
  const std::string first = err.substr(0, first_end);
  const std::string message_line = err.substr(first_end + 1, err.size() - first_end - 2);
  const std::string prefix = "Kardel runtime error: ";
  if (message_line.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string message = message_line.substr(prefix.size());
  static const std::set<std::string> READER_MESSAGES = {
      "End of file",
      "Bad integer for item 1 in list input",
      "Integer overflow while reading item 1",
      "Invalid string input in item 1",
      "Zero repeat count in item 1 of list input",
      "Repeat count overflow in item 1 of list input",
  };
  for (int statement = 137; statement <= 142; ++statement) {
    if (first ==
        "At line " + std::to_string(statement) + " of file kardel (unit = 99, file = 'tmp.inp')")
      return READER_MESSAGES.count(message) == 1;
  }
  for (int statement : {151, 155, 158}) {
    if (first == "At line " + std::to_string(statement) + " of file kardel (unit = 100, file = '')")
      return !message.empty();
  }
  return false;
}

// True when `line` is the console line of the range stop: two values, the first the larger,
// each an int32 item when it fits 32 bits and an int64 item otherwise.
bool is_range_stop(const std::string& line) {
  const std::string text = "Error: initial line > final line";
  long long values[2];
  if (std::sscanf(line.c_str(), " Error: initial line > final line %lld %lld", &values[0],
                  &values[1]) != 2)
    return false;
  return values[0] > values[1] &&
         line == format_console_line(
                     {console_text(text), console_integer(values[0]), console_integer(values[1])});
}

// 200 control files of random bytes: every run ends with status 0, 2 or 3, never by a signal;
// with status 2 standard error holds exactly one report of two lines about the control file or
// the dump file's open, status 3 is the range stop, and the phase space read is never changed.
TEST(KardelFaults, ControlFilesOfRandomBytes) {
  const std::vector<particle> particles = numbered_particles(5);
  const reference_run reference = run_reference(particles, "1", "1", "0");
  std::string header, records;
  {
    folder f;
    write_phase_space(f.file("in"), particles, 7);
    header = f.get("in.IAEAheader");
    records = f.get("in.IAEAphsp");
  }
  const std::string opening = read_opened("in") + summary(5, 2, 7) + write_opened("new");
  std::mt19937 random(20240611u);
  std::map<int, int> statuses;
  std::set<std::string> first_lines;
  for (int run = 0; run < 200; ++run) {
    const std::string control = random_control(random, run % 2 == 0);
    SCOPED_TRACE("control file " + std::to_string(run) + ": " + printable(control));
    folder f;
    f.put("in.IAEAheader", header);
    f.put("in.IAEAphsp", records);
    f.put("tmp.inp", control);
    ASSERT_EQ(mkdir(f.file("sub").c_str(), 0755), 0);
    const run_result r = f.run("in\nnew\n");
    ++statuses[r.status];
    ASSERT_TRUE(r.status == 0 || r.status == 2 || r.status == 3) << r.status << "\n" << r.err;
    if (r.status == 2) {
      EXPECT_EQ(r.out, opening);
      EXPECT_TRUE(is_one_report(r.err)) << printable(r.err);
      first_lines.insert(r.err.substr(0, r.err.find('\n')));
    } else {
      EXPECT_EQ(r.err, "");
      const std::string after = r.out.substr(std::min(r.out.size(), opening.size()));
      EXPECT_EQ(r.out.substr(0, opening.size()), opening);
      EXPECT_EQ(after.empty(), r.status == 0) << printable(after);
      EXPECT_TRUE(after.empty() || is_range_stop(after)) << printable(after);
      EXPECT_EQ(f.get("new.IAEAheader"), after.empty() ? reference.written_header : "");
    }
    EXPECT_EQ(f.get("in.IAEAheader"), header);
    EXPECT_EQ(f.get("in.IAEAphsp"), records);
    EXPECT_EQ(f.get("tmp.inp"), control);
  }
  // The files reached every ending and several of the reader's rules: a normal end or the range
  // stop in more than ten runs, each of them at least once.
  EXPECT_GT(statuses[0] + statuses[3], 10);
  EXPECT_GT(statuses[0], 0);
  EXPECT_GT(statuses[3], 0);
  EXPECT_GT(statuses[2], 10);
  EXPECT_GE(first_lines.size(), 5u);
}

// ---- runs that would destroy their input ------------------------------------------------------

const char* const ENCODINGS[] = {"-1", "1", "0"};
constexpr std::size_t ENTRY_BYTES[] = {218, 80, 72};  // by the index in ENCODINGS
constexpr int OPEN_STATEMENTS[] = {151, 155, 158};

// A folder with the phase space `in`, its files reached by other names as well: a symbolic link
// to each (`sym`), a hard link to the particle file (`hard.IAEAphsp`, no header of that name),
// and a folder `sub` for a path that goes down and up again.
struct linked_folder : folder {
  explicit linked_folder(int particles = 5) {
    write_phase_space(file("in"), numbered_particles(particles), 7);
    EXPECT_EQ(symlink("in.IAEAheader", file("sym.IAEAheader").c_str()), 0);
    EXPECT_EQ(symlink("in.IAEAphsp", file("sym.IAEAphsp").c_str()), 0);
    EXPECT_EQ(link(file("in.IAEAphsp").c_str(), file("hard.IAEAphsp").c_str()), 0);
    EXPECT_EQ(mkdir(file("sub").c_str(), 0755), 0);
  }
};

// The phase space to create named like the one read, by any spelling: the library refuses it
// before it opens, creates or empties anything, and the run ends with status 1.
TEST(KardelFaults, WriteSourceNamedLikeTheInput) {
  struct name_case {
    const char* typed;
    const char* refused_file;
  };
  const name_case cases[] = {
      {"in", "in.IAEAheader"},
      {"./in", "./in.IAEAheader"},
      {"sub/../in", "sub/../in.IAEAheader"},
      {"in.IAEAheader", "in.IAEAheader"},
      {"in.IAEAphsp", "in.IAEAphsp"},
      {"sym", "sym.IAEAheader"},
      {"hard", "hard.IAEAphsp"},
  };
  for (const name_case& c : cases) {
    linked_folder f;
    f.put("tmp.inp", control_text("out.dat", "1", "5", "0"));
    const std::map<std::string, std::string> before = f.files();
    const run_result r = f.run(std::string("in\n") + c.typed + "\n");
    EXPECT_EQ(r.status, 1) << c.typed;
    EXPECT_EQ(r.out, read_opened("in") + summary(5, 2, 7) + write_opened(c.typed) +
                         "\n ERROR: " + c.refused_file +
                         " is a file of a phase space already open \n" + NO_WRITE_SOURCE)
        << c.typed;
    EXPECT_EQ(r.err, "") << c.typed;
    EXPECT_EQ(f.files(), before) << c.typed;
  }
}

// A dump file that is a file of either source or the control file, by any name, is refused at
// its open in every encoding: the report of the open statement, status 2, every file as it was
// (the write source's two files created empty, as after every early ending).
TEST(KardelFaults, DumpFileNamedLikeASourceFile) {
  const char* const names[] = {"in.IAEAphsp",        "in.IAEAheader",  "./in.IAEAphsp",
                               "sub/../in.IAEAphsp", "sym.IAEAphsp",   "hard.IAEAphsp",
                               "new.IAEAphsp",       "new.IAEAheader", "tmp.inp",
                               "./tmp.inp"};
  for (const char* name : names) {
    for (int e = 0; e < 3; ++e) {
      linked_folder f;
      f.put("tmp.inp", control_text(std::string("'") + name + "'", "1", "5", ENCODINGS[e]));
      std::map<std::string, std::string> expected = f.files();
      const run_result r = f.run("in\nnew\n");
      EXPECT_EQ(r.status, 2) << name << " " << ENCODINGS[e];
      EXPECT_EQ(r.out, read_opened("in") + summary(5, 2, 7) + write_opened("new"));
      EXPECT_EQ(r.err, report(OPEN_STATEMENTS[e], 100, "",
                              std::string("File '") + name + "' is already in use by this run"))
          << name << " " << ENCODINGS[e];
      expected["new.IAEAheader"] = "";
      expected["new.IAEAphsp"] = "";
      EXPECT_EQ(f.files(), expected) << name << " " << ENCODINGS[e];
    }
  }
}

// ---- runs held in the middle of the copy ----------------------------------------------------

constexpr int HELD_PARTICLES = 50000;
constexpr int FIRST_SHARE = 40000;  // sent before the run is held: more than a megabyte of records
constexpr std::size_t RECORD_BYTES = 33;

// A run whose particle file is a pipe that the test fills: the run copies what it is given and
// waits for more, holding its locks, until the test sends the rest.
struct held_run {
  folder f;
  std::string records;  // the particle file's bytes
  std::string reference_dump;
  std::string reference_header;
  int writer = -1;
  std::unique_ptr<running_program> program;

  held_run(const std::string& encoding, const std::string& answers) {
    const std::vector<particle> particles = numbered_particles(HELD_PARTICLES);
    const reference_run reference = run_reference(particles, "1", "10000000000", encoding);
    reference_dump = reference.dump;
    reference_header = reference.written_header;
    write_phase_space(f.file("in"), particles, 7);
    records = f.get("in.IAEAphsp");
    EXPECT_EQ(records.size(), RECORD_BYTES * HELD_PARTICLES);
    EXPECT_EQ(unlink(f.file("in.IAEAphsp").c_str()), 0);
    EXPECT_EQ(mkfifo(f.file("in.IAEAphsp").c_str(), 0600), 0);
    writer = ::open(f.file("in.IAEAphsp").c_str(), O_RDWR);  // never blocks, never ends early
    EXPECT_GE(writer, 0);
    f.put("tmp.inp", control_text("out.dat", "1", "10000000000", encoding));
    program =
        std::make_unique<running_program>(std::vector<std::string>{KARDEL_BINARY}, f.dir.path);
    program->send(answers);
  }
  ~held_run() {
    if (writer >= 0) ::close(writer);
  }

  void send_records(std::size_t from, std::size_t to) const {
    std::size_t done = from * RECORD_BYTES;
    while (done < to * RECORD_BYTES) {
      const ssize_t n = ::write(writer, records.data() + done, to * RECORD_BYTES - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Sends the first share and waits until the run has written out its first dump buffer: it is
  // then in the copy, with both sources and the dump file open.
  void hold() const {
    std::thread sender([this] { send_records(0, FIRST_SHARE); });
    struct stat status {};
    for (int i = 0; i < 60000; ++i) {
      if (stat(f.file("out.dat").c_str(), &status) == 0 && status.st_size >= 8192) break;
      usleep(1000);
    }
    sender.join();
    EXPECT_GE(status.st_size, 8192);
  }
  // Sends the rest and waits for the run to end. A run that ended before it read everything
  // leaves records in the pipe: they are read off here, so that the sender is never stuck.
  run_result finish() {
    std::atomic<bool> sent{false};
    std::thread sender([this, &sent] {
      send_records(FIRST_SHARE, HELD_PARTICLES);
      sent = true;
    });
    run_result r = program->wait();
    fcntl(writer, F_SETFL, O_NONBLOCK);  // the sender's next write gives up instead of waiting
    char drained[65536];
    while (!sent) {
      if (::read(writer, drained, sizeof drained) <= 0) usleep(1000);
    }
    sender.join();
    ::close(writer);
    writer = -1;
    return r;
  }
};

// While a run copies, a second run in the same folder that would write the same dump file, the
// same write source, or the first run's input as its new phase space is refused at once; the
// first run ends normally with its whole output.
TEST(KardelFaults, SecondRunWhileTheFirstHoldsItsFiles) {
  const std::string locked = "File 'out.dat' is locked by another process";
  struct second_case {
    const char* answers;
    int status;
    std::string out_after_summary;
    std::string err;
  };
  const second_case cases[] = {
      {"other\nnew2\n", 2, write_opened("new2"), report(158, 100, "", locked)},
      {"other\nnew\n", 1,
       write_opened("new") + "\n ERROR: new.IAEAheader is locked by another process \n" +
           NO_WRITE_SOURCE,
       ""},
      {"other\nin\n", 1,
       write_opened("in") + "\n ERROR: in.IAEAheader is locked by another process \n" +
           NO_WRITE_SOURCE,
       ""},
  };
  for (const second_case& c : cases) {
    held_run first("0", "in\nnew\n");
    write_phase_space(first.f.file("other"), numbered_particles(3), 7);
    first.hold();
    const std::string other_header = first.f.get("other.IAEAheader");
    const std::string in_header = first.f.get("in.IAEAheader");
    const run_result second = first.f.run(c.answers);
    EXPECT_EQ(second.status, c.status) << c.answers;
    EXPECT_EQ(second.out, read_opened("other") + summary(3, 1, 7) + c.out_after_summary)
        << c.answers;
    EXPECT_EQ(second.err, c.err) << c.answers;
    const run_result r = first.finish();
    EXPECT_EQ(r.status, 0) << c.answers;
    EXPECT_EQ(r.out,
              read_opened("in") +
                  summary(HELD_PARTICLES, photons_of(numbered_particles(HELD_PARTICLES)), 7) +
                  write_opened("new"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(first.f.get("out.dat") == first.reference_dump) << c.answers;
    EXPECT_EQ(first.f.get("new.IAEAheader"), first.reference_header) << c.answers;
    EXPECT_EQ(first.f.get("new.IAEAphsp"), "");
    EXPECT_EQ(first.f.get("in.IAEAheader"), in_header);
    EXPECT_EQ(first.f.get("other.IAEAheader"), other_header);
  }
}

// A stop signal in the middle of the copy, in every encoding: the run writes out the entries it
// has, closes the dump file, names the signal and ends with 128 + its number. The dump file is
// whole entries, each the one a complete run writes.
TEST(KardelFaults, StopSignalsInTheMiddleOfTheCopy) {
  struct signal_case {
    int number;
    const char* report;
  };
  const signal_case signals[] = {
      {SIGINT, "\nProgram received signal SIGINT: Terminal interrupt signal.\n"},
      {SIGTERM, "\nProgram received signal SIGTERM: Termination signal.\n"},
      {SIGHUP, "\nProgram received signal SIGHUP: Hangup.\n"},
  };
  for (const signal_case& sc : signals) {
    for (int e = 0; e < 3; ++e) {
      held_run run(ENCODINGS[e], "in\nnew\n");
      run.hold();
      run.program->signal(sc.number);
      const run_result r = run.finish();
      EXPECT_EQ(r.status, 128 + sc.number) << sc.number << " " << ENCODINGS[e];
      EXPECT_EQ(r.out,
                read_opened("in") +
                    summary(HELD_PARTICLES, photons_of(numbered_particles(HELD_PARTICLES)), 7) +
                    write_opened("new"));
      EXPECT_EQ(r.err, sc.report);
      const std::string dump = run.f.get("out.dat");
      EXPECT_EQ(dump.size() % ENTRY_BYTES[e], 0u) << dump.size();
      EXPECT_GE(dump.size(), 8192u);
      EXPECT_LE(dump.size(), ENTRY_BYTES[e] * (FIRST_SHARE + 1));
      EXPECT_TRUE(run.reference_dump.compare(0, dump.size(), dump) == 0)
          << sc.number << " " << ENCODINGS[e];
      // The run ended early: the write source stays as created.
      EXPECT_EQ(run.f.get("new.IAEAheader"), "");
    }
  }
}

// A stop signal at a prompt ends the run at once, with what it printed so far, no file created.
TEST(KardelFaults, StopSignalAtAPrompt) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    folder f;
    write_phase_space(f.file("in"), numbered_particles(5), 7);
    f.put("tmp.inp", control_text("out.dat", "1", "5", "0"));
    const std::map<std::string, std::string> before = f.files();
    running_program program({KARDEL_BINARY}, f.dir.path);
    program.send("in\n");
    const std::string shown = read_opened("in") + summary(5, 2, 7) + "\n INPUT FILENAME (wb) > ";
    for (int i = 0; i < 20000 && program.output() != shown; ++i) usleep(1000);
    program.signal(number);
    const run_result r = program.wait();
    EXPECT_EQ(r.status, 128 + number);
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(r.err.substr(0, 26), "\nProgram received signal S");
    EXPECT_EQ(f.files(), before);
  }
}

// ---- copies that end short ------------------------------------------------------------------

// A record whose incremental history number is -1 ends the copy like a failed read: status 3.
// A source without a count (an event generator) is read to the end of its file: status 0.
TEST(KardelFaults, CopiesThatEndBeforeTheCount) {
  struct short_case {
    const char* title;
    bool event_generator;
    int history_minus_one_at;  // 0-based record, or -1 for none
    int copied;
    int status;
    std::string err;
  };
  const short_case cases[] = {
      {"history -1 in a counted source", false, 2, 2, 3, ""},
      {"event generator read to its end", true, -1, 5, 0,
       "\n ERROR: read_particle: Failed to read particle type\n"},
      {"history -1 in an event generator", true, 3, 3, 3, ""},
      {"history -1 first in an event generator", true, 0, 0, 3, ""},
  };
  const std::vector<particle> particles = numbered_particles(5);
  const reference_run reference = run_reference(particles, "1", "10", "1");
  for (const short_case& c : cases) {
    folder f;
    write_phase_space(f.file("in"), particles, 7);
    std::string header = f.get("in.IAEAheader");
    // The one extra long becomes the incremental history number.
    const std::size_t at = header.find("    0     // Generic integer");
    ASSERT_NE(at, std::string::npos) << header;
    header.replace(at, 5, "    1");
    if (c.event_generator) {
      header = replace_block(header, "FILE_TYPE", "1\n\n");
      header += "$INPUT_FILE_FOR_EVENT_GENERATOR:\ngenerator.inp\n";
    }
    f.put("in.IAEAheader", header);
    std::string records = f.get("in.IAEAphsp");
    // Each record's extra long holds its index; the history numbers become 1.
    for (int i = 0; i < 5; ++i) {
      const int32_t history = i == c.history_minus_one_at ? -1 : 1;
      std::memcpy(&records[RECORD_BYTES * i + RECORD_BYTES - 4], &history, 4);
    }
    f.put("in.IAEAphsp", records);
    f.put("tmp.inp", control_text("out.dat", "1", "10", "1"));
    const run_result r = f.run("in\nnew\n");
    EXPECT_EQ(r.status, c.status) << c.title;
    EXPECT_EQ(r.err, c.err) << c.title;
    EXPECT_EQ(f.get("out.dat"), reference.dump.substr(0, 80u * c.copied)) << c.title;
  }
}

// A foreign particle stops the run before a cut record further on is read: the cut record's
// message never shows, as the file is read no further than the particle that stops the run.
TEST(KardelFaults, AForeignParticleStopsTheRunBeforeACutRecordIsRead) {
  std::vector<particle> particles = numbered_particles(5);
  particles[1].type = 4;
  const reference_run reference = run_reference(numbered_particles(5), "1", "10", "1");
  folder f;
  write_phase_space(f.file("in"), particles, 7);
  const std::string records = f.get("in.IAEAphsp");
  f.put("in.IAEAphsp", records.substr(0, records.size() - 3));
  f.put("tmp.inp", control_text("out.dat", "1", "10", "1"));
  const run_result r = f.run("in\nnew\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_opened("in") + summary(5, 2, 7) + write_opened("new") +
                       " error: unexpected typ=           4\r\n");
  EXPECT_EQ(f.get("out.dat"), reference.dump.substr(0, 80));
}

// ---- dump files that are not regular files -----------------------------------------------------

// A dump file that is a named pipe or a device is written like a file, in every encoding, without
// being cut: the pipe carries the whole dump, and the run ends normally.
TEST(KardelFaults, DumpFileOnANamedPipeOrADevice) {
  const std::vector<particle> particles = numbered_particles(10);
  for (int e = 0; e < 3; ++e) {
    const reference_run reference = run_reference(particles, "1", "10", ENCODINGS[e]);
    for (const bool pipe : {true, false}) {
      SCOPED_TRACE(std::string(ENCODINGS[e]) + (pipe ? " named pipe" : " /dev/null"));
      folder f;
      write_phase_space(f.file("in"), particles, 7);
      int reader = -1;
      if (pipe) {
        ASSERT_EQ(mkfifo(f.file("pipe").c_str(), 0600), 0);
        // Held open for reading and writing, the pipe never ends early and its buffer takes the
        // whole dump (at most 2180 bytes) without a reader at work.
        reader = ::open(f.file("pipe").c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(reader, 0);
      } else if (access("/dev/null", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/null";
      }
      f.put("tmp.inp", control_text(pipe ? "pipe" : "'/dev/null'", "1", "10", ENCODINGS[e]));
      const run_result r = f.run("in\nnew\n", with_watchdog(20));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, read_opened("in") + summary(10, 4, 7) + write_opened("new"));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(f.get("new.IAEAheader"), reference.written_header);
      if (pipe) {
        std::string carried;
        char bytes[4096];
        for (ssize_t n; (n = ::read(reader, bytes, sizeof bytes)) > 0;)
          carried.append(bytes, static_cast<std::size_t>(n));
        ::close(reader);
        EXPECT_EQ(carried, reference.dump);
      }
    }
  }
}

// ---- every file operation failing in turn, and full disks -------------------------------------

constexpr int WRITE_STATEMENTS[] = {183, 187, 187};  // by the index in ENCODINGS
constexpr int FAULT_PARTICLES = 300;                 // several dump buffers in every encoding
const std::string OLD_DUMP(1000, 'x');               // cut when the first entry is written

// What the manual page promises for the run over FAULT_PARTICLES numbered particles in encoding
// ENCODINGS[e], all of them selected, when a file operation fails on the way; `old_dump` the dump
// file before the run, empty for none.
struct promised_outputs {
  int e;
  std::string opening;  // the console up to the end of the second prompt
  std::string old_dump;
  reference_run reference;
};

promised_outputs promise_for(int e, const std::string& old_dump) {
  const std::vector<particle> particles = numbered_particles(FAULT_PARTICLES);
  return {
      e,
      read_opened("in") + summary(FAULT_PARTICLES, photons_of(particles), 7) + write_opened("new"),
      old_dump, run_reference(particles, "1", std::to_string(FAULT_PARTICLES), ENCODINGS[e])};
}

// A folder with the phase space `in`, tmp.inp selecting every particle in encoding ENCODINGS[e],
// and the old dump file, if any.
void set_up_fault_run(const folder& f, int e, const std::string& old_dump) {
  write_phase_space(f.file("in"), numbered_particles(FAULT_PARTICLES), 7);
  f.put("tmp.inp", control_text("out.dat", "1", std::to_string(FAULT_PARTICLES), ENCODINGS[e]));
  if (!old_dump.empty()) f.put("out.dat", old_dump);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Checks that run r in folder f ended as the manual page promises: status 0 with every output
// whole, status 1 after the library's message with the dump whole (the header failed) or
// untouched (the second phase space could not be created) and the second phase space empty, or
// status 2 after one report of the dump file's write or close, the dump its first whole entries
// (or as it was, when it could not be cut) and the second phase space empty. Never a signal, never
// status 0 or 3 over anything short. Returns the status.
int expect_promised_ending(const run_result& r, const folder& f, const promised_outputs& p) {
  const std::string dump = f.get("out.dat");
  const std::string header = f.get("new.IAEAheader");
  const std::string particles = f.get("new.IAEAphsp");
  EXPECT_EQ(f.get("in.IAEAphsp").size(), RECORD_BYTES * FAULT_PARTICLES);
  switch (r.status) {
    case 0:
      EXPECT_EQ(r.out, p.opening);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(dump == p.reference.dump)
          << "a dump of " << dump.size() << " bytes, not " << p.reference.dump.size();
      EXPECT_EQ(header, p.reference.written_header);
      EXPECT_EQ(particles, "");
      break;
    case 1: {
      // The library's message, if it gives one, comes between the console before it and the
      // driver's line.
      const bool header_failed = ends_with(r.out, NO_HEADER_WRITTEN);
      const std::string driver_line = header_failed ? NO_HEADER_WRITTEN : NO_WRITE_SOURCE;
      EXPECT_TRUE(ends_with(r.out, driver_line)) << r.out;
      const std::string before = r.out.substr(0, std::min(r.out.size(), p.opening.size()));
      EXPECT_EQ(before, header_failed ? p.opening : p.opening.substr(0, before.size()));
      EXPECT_EQ(r.err.find("Kardel runtime error"), std::string::npos) << r.err;
      EXPECT_TRUE(dump == (header_failed ? p.reference.dump : p.old_dump))
          << "a dump of " << dump.size() << " bytes";
      EXPECT_EQ(header, "");
      EXPECT_EQ(particles, "");
      break;
    }
    case 2: {
      EXPECT_EQ(r.out, p.opening);
      const int write_statement = WRITE_STATEMENTS[p.e];
      const std::set<std::string> reports = {
          report(write_statement, 100, "out.dat", "No space left on device"),
          report(write_statement, 100, "out.dat", "Input/output error"),
          report(202, 100, "out.dat", "No space left on device"),
      };
      EXPECT_EQ(reports.count(r.err), 1u) << r.err;
      const std::size_t entry = ENTRY_BYTES[p.e];
      if (!p.old_dump.empty() && dump == p.old_dump) {
        // Cutting the old dump failed: the first entry was never written.
        EXPECT_EQ(r.err, report(write_statement, 100, "out.dat", "Input/output error"));
      } else {
        EXPECT_EQ(dump.size() % entry, 0u) << dump.size();
        EXPECT_LT(dump.size(), p.reference.dump.size());
        EXPECT_TRUE(p.reference.dump.compare(0, dump.size(), dump) == 0)
            << "the dump's first " << dump.size() << " bytes are not the run's first entries";
      }
      EXPECT_EQ(header, "");
      EXPECT_EQ(particles, "");
      break;
    }
    default:
      ADD_FAILURE() << "status " << r.status << "\n" << r.out << "\n" << r.err;
  }
  return r.status;
}

// The call that a fault-injection run failed, by its trace (one call a line, " failed" after
// the one that failed); empty when none failed.
std::string failed_call(const std::string& trace) {
  const std::size_t failed = trace.find(" failed\n");
  if (failed == std::string::npos) return "";
  const std::size_t line_end = trace.rfind('\n', failed);
  const std::size_t start = line_end == std::string::npos ? 0 : line_end + 1;
  return trace.substr(start, failed - start);
}

// The whole run with the build whose file operations fail: for n = 1, 2, ... the n-th counted call
// fails (and, once data could not be written, every later write too, as on a full disk), in every
// encoding, until a run meets no failure. Each run ends as the manual page promises; the trace
// shows that the dump file's writes and cuts were failed, and the library's writes, flushes and
// closes when the library makes them through the seam.
TEST(KardelFaults, EveryFileOperationFailingInTurn) {
  std::set<std::string> failed_calls;
  std::map<int, int> statuses;
  for (int e = 0; e < 3; ++e) {
    const promised_outputs promise = promise_for(e, OLD_DUMP);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string("encoding ") + ENCODINGS[e] +
                   ", KARDEL_FAIL_AT=" + std::to_string(n));
      ASSERT_LT(n, 1000) << "the runs never stopped meeting failures";
      folder f;
      set_up_fault_run(f, e, OLD_DUMP);
      scratch_dir traces;
      const std::string fail_at = std::to_string(n);
      launch_options options = with_watchdog(60);
      options.fail_at = fail_at.c_str();
      options.fail_trace = traces.file("trace");
      const run_result r = launch({KARDEL_FAILING_BINARY}, "in\nnew\n", f.dir.path, options);
      const std::string trace = read_file(options.fail_trace);
      ASSERT_NE(trace, "") << "the seam counted no call";
      const std::string failed = failed_call(trace);
      if (failed.empty()) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expect_promised_ending(r, f, promise);
        break;
      }
      failed_calls.insert(failed);
      ++statuses[expect_promised_ending(r, f, promise)];
    }
  }
  // Failed writes end the run with a report, a failed first cut too; the dump file's own calls
  // are failed in every build.
  EXPECT_EQ(failed_calls.count("write"), 1u);
  EXPECT_EQ(failed_calls.count("ftruncate"), 1u);
  EXPECT_GT(statuses[2], 0);
  const bool library_counted =
      failed_calls.count("fwrite") + failed_calls.count("fflush") + failed_calls.count("fclose") >
      0;
  if (!library_counted)
    GTEST_SKIP() << "the library's writes, flushes and closes do not go through the seam in this "
                    "build: only the dump file's calls were failed";
  EXPECT_EQ(failed_calls.count("fwrite"), 1u);
  EXPECT_EQ(failed_calls.count("fflush"), 1u);
  EXPECT_EQ(failed_calls.count("fclose"), 1u);
  EXPECT_GT(statuses[1], 0) << "no run ended with the header not written";
}

// A scratch folder with a tmpfs of its own mounted on it, which a test fills to the page. The
// mount needs root; `mounted` is false when it was refused.
struct tmpfs_folder : folder {
  bool mounted = false;
  int refusal = 0;  // the errno of a refused mount
  explicit tmpfs_folder(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted) refusal = errno;
  }
  ~tmpfs_folder() {
    if (mounted && umount(dir.path.c_str()) != 0) umount2(dir.path.c_str(), MNT_DETACH);
  }
  // Bytes still free.
  uint64_t room() const {
    struct statvfs status {};
    if (statvfs(dir.path.c_str(), &status) != 0) return 0;
    return static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
  }
};

// The run's files on a small tmpfs, with room for 0, 1, 2, ... pages beside the input, in every
// encoding, until the run ends normally: each run ends as the manual page promises. One of them
// has room for the dump but not for the second phase space's header: status 1.
TEST(KardelFaults, RunsOnAFullTmpfs) {
  constexpr std::size_t TMPFS_BYTES = 1 << 20;
  std::map<int, int> statuses;
  for (int e = 0; e < 3; ++e) {
    const promised_outputs promise = promise_for(e, OLD_DUMP);
    for (int pages = 0;; ++pages) {
      SCOPED_TRACE(std::string("encoding ") + ENCODINGS[e] + ", room for " + std::to_string(pages) +
                   " pages");
      ASSERT_LT(pages, 100) << "the runs never ended normally";
      tmpfs_folder f(TMPFS_BYTES);
      if (!f.mounted) GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(f.refusal);
      set_up_fault_run(f, e, OLD_DUMP);
      const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      const uint64_t free_bytes = f.room();
      ASSERT_GE(free_bytes, (pages + 1) * page);
      f.put("ballast", std::string(free_bytes - pages * page, '\0'));
      ASSERT_EQ(f.room(), pages * page);
      const run_result r = f.run("in\nnew\n", with_watchdog(60));
      ++statuses[expect_promised_ending(r, f, promise)];
      if (r.status == 0) break;
    }
  }
  EXPECT_GT(statuses[1], 0) << "no run had room for the dump but not for the header";
  EXPECT_GT(statuses[2], 0);
}

}  // namespace
