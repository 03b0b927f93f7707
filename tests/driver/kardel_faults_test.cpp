// Fault-injection tests of the built kardel: failing files, bad particle files, hostile input.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iaea_phsp.h"
#include "iaea_phsp_aliases.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

// ---- phase spaces made with the library -------------------------------------------------------

// Particle i of the numbered phase spaces: photons, electrons and positrons in turn, values
// that tell the particles apart.
particle numbered(int i) {
  const float f = static_cast<float>(i);
  return {1 + i % 3, 1.0f + f, 0.5f, f, -f, 0.25f * f, 0.0f, 0.6f, i % 2 == 0 ? 0.8f : -0.8f};
}

std::vector<particle> numbered_particles(int n) {
  std::vector<particle> particles;
  for (int i = 0; i < n; ++i) particles.push_back(numbered(i));
  return particles;
}

int64_t photons_of(const std::vector<particle>& particles) {
  int64_t n = 0;
  for (const particle& p : particles) n += p.type == 1 ? 1 : 0;
  return n;
}

// ---- running the program ----------------------------------------------------------------------

struct launch_options {
  bool close_stdin = false;                // start the program without a descriptor 0
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  unsigned watchdog_seconds = 0;           // SIGALRM ends a program that never returns
};

// Runs argv in folder cwd with standard input from `input` (unless closed), as run_program does,
// with the limits above set in the child before it starts the program.
run_result launch(const std::vector<std::string>& argv, const std::string& input,
                  const std::string& cwd, const launch_options& options) {
  return run_program(argv, input, cwd, [&options] {
    if (options.close_stdin) close(0);
    if (options.file_size_limit != RLIM_INFINITY) {
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      signal(SIGXFSZ, SIG_IGN);
    }
    if (options.watchdog_seconds > 0) alarm(options.watchdog_seconds);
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
  return "At line " + std::to_string(statement) + " of file kardel (unit = " +
         std::to_string(unit) + ", file = '" + file + "')\nKardel runtime error: " + message + "\n";
}

const std::string NO_READ_SOURCE = " Error creating new source for reading particles\r\n";
const std::string NO_WRITE_SOURCE = " Error creating new source for writing particles\r\n";
const std::string HEADER_NOT_WRITTEN = "\n ERROR: The header file could not be written in full \n";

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

// A regular dump file that reaches the file size limit: the report names the write statement
// when a full buffer cannot be written, or the close when only the last flush fails; what was
// written before stays, so the file is the first `limit` bytes of the whole dump.
TEST(KardelFaults, DumpFileReachingTheFileSizeLimit) {
  struct limit_case {
    const char* encoding;
    int entries;  // particles selected, from the first
    rlim_t limit;
    int status;
    int statement;
  };
  const limit_case cases[] = {
      {"0", 1000, 16384, 2, 187},   {"1", 1000, 16384, 2, 187}, {"-1", 1000, 16384, 2, 183},
      {"0", 125, 8192, 2, 202},     {"1", 110, 8192, 2, 202},   {"-1", 40, 8192, 2, 202},
      {"0", 1000, 72000, 0, 0},     {"-1", 1000, 218000, 0, 0},
  };
  const std::vector<particle> particles = numbered_particles(1000);
  const std::string opening = read_opened("in") + summary(1000, photons_of(particles), 7) +
                              write_opened("new");
  for (const limit_case& c : cases) {
    const reference_run reference =
        run_reference(particles, "1", std::to_string(c.entries), c.encoding);
    folder f;
    write_phase_space(f.file("in"), particles, 7);
    f.put("tmp.inp", control_text("out.dat", "1", std::to_string(c.entries), c.encoding));
    f.put("out.dat", std::string(100000, 'x'));  // an older, longer dump
    std::map<std::string, std::string> expected = f.files();
    const run_result r = f.run("in\nnew\n", launch_options{false, c.limit, 0});
    EXPECT_EQ(r.status, c.status) << c.encoding << " " << c.entries;
    EXPECT_EQ(r.out, opening);
    EXPECT_EQ(r.err, c.status == 0 ? "" : report(c.statement, 100, "out.dat", "File too large"))
        << c.encoding << " " << c.entries;
    expected["out.dat"] = reference.dump.substr(0, c.limit);
    // A report ends the run before the sources are closed: the write source stays empty.
    expected["new.IAEAheader"] = c.status == 0 ? reference.written_header : "";
    expected["new.IAEAphsp"] = "";
    EXPECT_EQ(f.files(), expected) << c.encoding << " " << c.entries;
  }
}

// ---- a header that cannot be written ----------------------------------------------------------

// The write source's header lies on a full device: the closing destroy reports it with the
// library's message, which the driver passes over; the run still ends normally.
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
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, read_opened("in") + summary(10, 4, 7) + write_opened("full") +
                       HEADER_NOT_WRITTEN);
  EXPECT_EQ(r.err, "");
  expected["out.dat"] = reference.dump;
  expected["full.IAEAphsp"] = "";
  EXPECT_EQ(f.files(), expected);
}

// ---- particle files that disagree with their header -------------------------------------------

// The header counts fewer records than the file holds: only the counted ones are read. It
// counts more, or the file is cut inside a record: the copy ends at the failed read with the
// library's message, and the run ends normally.
TEST(KardelFaults, ParticleCountsThatDisagreeWithTheFile) {
  struct count_case {
    int64_t counted;     // PARTICLES of the header
    std::size_t bytes;   // of the particle file (5 records of 33 bytes written)
    int copied;          // entries in the dump
    std::string err;
  };
  const count_case cases[] = {
      {3, 165, 3, ""},
      {0, 165, 0, ""},
      {1, 165, 1, ""},
      {7, 165, 5, "\n ERROR: read_particle: Failed to read particle type\n"},
      {5, 3 * 33 + 30, 3, "\n ERROR: read_particle: Failed to read LONGS\n"},
      {5, 3 * 33 + 1, 3, "\n ERROR: read_particle: Failed to read FLOATs \n"},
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
    EXPECT_EQ(r.status, 0) << c.counted << " " << c.bytes;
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
  const reference_run reference = run_reference(particles, "1", "4", "0");
  const std::string eof_at_second = read_opened("in") + summary(4, 2, 7) + write_opened("");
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
      {"one answer", "in\n", false, 0, eof_at_second},
      {"one answer without a line end", "in", false, 0, eof_at_second},
  };
  for (const input_case& c : cases) {
    folder f;
    write_phase_space(f.file("in"), particles, 7);
    f.put("tmp.inp", control_text("out.dat", "1", "4", "0"));
    std::map<std::string, std::string> expected = f.files();
    const run_result r = f.run(c.input, launch_options{c.close_stdin, RLIM_INFINITY, 0});
    EXPECT_EQ(r.status, c.status) << c.title;
    EXPECT_EQ(r.out, c.out) << c.title;
    EXPECT_EQ(r.err, "") << c.title;
    if (c.status == 0) {
      expected[".IAEAheader"] = reference.written_header;
      expected[".IAEAphsp"] = "";
      expected["out.dat"] = reference.dump;
    }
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
      {"80 characters at the first prompt", std::string(80, 'a') + "\nnew\n", 1,
       "\n INPUT FILENAME (rb) > " + too_long + NO_READ_SOURCE, {}},
      {"5000 characters at the first prompt", std::string(5000, 'a') + "\nnew\n", 1,
       "\n INPUT FILENAME (rb) > " + too_long + NO_READ_SOURCE, {}},
      {"5000 characters at the second prompt", "in\n" + std::string(5000, 'b') + "\n", 1,
       opening + "\n INPUT FILENAME (wb) > " + too_long + NO_WRITE_SOURCE, {}},
      {"79 characters at the second prompt", "in\n" + longest + "\n", 0,
       opening + write_opened(longest), {longest + ".IAEAheader", longest + ".IAEAphsp", "out.dat"}},
      {"600 blanks before the name", std::string(600, ' ') + "in\nnew\n", 1,
       read_opened("") + "\n ERROR OPENING FILE .IAEAheader (mode rb)" + NO_READ_SOURCE, {}},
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
  const run_result r = f.run("zero\nnew\n", launch_options{false, RLIM_INFINITY, 20});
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
      {"read-only dump, stop before the range", control_text("old.dat", "3", "5", "-1"), 0,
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
      "out.dat", "'my out.dat'", "\"q\"\"x\"", "'it''s'", "sub", "'nodir/out.dat'", "3*rep.dat",
      "0*zero", "200000001*big", "'open quote", "'x'y", "\"\"", ",", "/", ";", "!bang", ".", "",
      "'sub'", "12345",
  };
  static const char* const NUMBERS[] = {
      "1", "5", "-3", "0", "+7", "2147483647", "-2147483648", "2147483648", "3000000000", "1.5",
      "1e3", "abc", "+", "-", "", ",", "/", ";", "2*3", "0*1", "200000001*1", "3*", "4 ! note",
      "9,", "'5'", "-0", "00000000000000000000001", "1*-2", "5;6", "\t8\t",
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
    if (first == "At line " + std::to_string(statement) +
                     " of file kardel (unit = 99, file = 'tmp.inp')")
      return READER_MESSAGES.count(message) == 1;
  }
  for (int statement : {151, 155, 158}) {
    if (first == "At line " + std::to_string(statement) + " of file kardel (unit = 100, file = '')")
      return !message.empty();
  }
  return false;
}

// True when `line` is the console line of the range stop with two int32 values.
bool is_range_stop(const std::string& line) {
  const std::string text = " Error: initial line > final line";
  if (line.size() != text.size() + 2 * 12 + 2 || line.compare(0, text.size(), text) != 0)
    return false;
  long values[2];
  for (int i = 0; i < 2; ++i) {
    const std::string field = line.substr(text.size() + 12 * i, 12);
    char* end = nullptr;
    values[i] = std::strtol(field.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return false;
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "%s %11ld %11ld\r\n", text.c_str(), values[0],
                values[1]);
  return line == expected;
}

// 200 control files of random bytes: every run ends with status 0 or 2, never by a signal; with
// status 2 standard error holds exactly one report of two lines about the control file or the
// dump file's open, and the phase space read is never changed.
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
    ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << "\n" << r.err;
    if (r.status == 2) {
      EXPECT_EQ(r.out, opening);
      EXPECT_TRUE(is_one_report(r.err)) << printable(r.err);
      first_lines.insert(r.err.substr(0, r.err.find('\n')));
    } else {
      EXPECT_EQ(r.err, "");
      const std::string after = r.out.substr(std::min(r.out.size(), opening.size()));
      EXPECT_EQ(r.out.substr(0, opening.size()), opening);
      EXPECT_TRUE(after.empty() || is_range_stop(after)) << printable(after);
      EXPECT_EQ(f.get("new.IAEAheader"), after.empty() ? reference.written_header : "");
    }
    EXPECT_EQ(f.get("in.IAEAheader"), header);
    EXPECT_EQ(f.get("in.IAEAphsp"), records);
    EXPECT_EQ(f.get("tmp.inp"), control);
  }
  // The files reached both endings and several of the reader's rules.
  EXPECT_GT(statuses[0], 10);
  EXPECT_GT(statuses[2], 10);
  EXPECT_GE(first_lines.size(), 5u);
}

}  // namespace
