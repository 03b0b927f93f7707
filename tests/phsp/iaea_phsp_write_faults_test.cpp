// Failed writes of the library's write and append paths: each reported, the two files agreeing.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_io.h"
#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_copies.h"
#include "iaea_phsp_table.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

constexpr std::size_t RECORD = 33;  // every variable stored, one extra long
constexpr int64_t ORIGINAL_HISTORIES = 77;
// A stream buffer shorter than a few records and no multiple of one, so that the C library
// hands the file parts of records in the middle of a run.
constexpr std::size_t SMALL_STREAM_BUFFER = 100;
constexpr int64_t BULK_CALL = 1000;  // particles per call of iaea_write_columns

// The seam's trace of its counted calls, set before the first of them (at the program's start),
// so that a test sees which call it made fail.
const std::string TRACE_PATH =
    "/tmp/iaea_phsp_write_faults_trace." + std::to_string(static_cast<long>(::getpid()));
const bool TRACE_SET = ::setenv("KARDEL_FAIL_TRACE", TRACE_PATH.c_str(), 1) == 0;
struct trace_removal {
  ~trace_removal() { ::unlink(TRACE_PATH.c_str()); }
} remove_trace_at_exit;

// The names of the calls that failed in the trace after its first `from` bytes.
std::set<std::string> failed_calls_after(std::size_t from) {
  const std::string trace = read_file(TRACE_PATH);
  std::set<std::string> failed;
  const std::string mark = " failed";
  for (std::size_t at = std::min(from, trace.size()); at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    if (line.size() > mark.size() &&
        line.compare(line.size() - mark.size(), mark.size(), mark) == 0)
      failed.insert(line.substr(0, line.size() - mark.size()));
    at = end + 1;
  }
  return failed;
}

std::size_t trace_size() { return read_file(TRACE_PATH).size(); }

// Particle i of the runs: photons, electrons and positrons, every third one starting a history,
// its index in the extra long.
particle particle_at(int64_t i) {
  particle p = numbered(static_cast<int>(i));
  p.extra_longs[0] = static_cast<int32_t>(i);
  return p;
}
int32_t history_at(int64_t i) { return i % 3 == 0 ? 1 : 0; }

// Columns of particles `first` to `first + n` for the bulk writes.
struct particle_columns {
  std::vector<int32_t> history, type, longs;
  std::vector<float> energy, weight, x, y, z, u, v, w;

  particle_columns(int64_t first, int64_t n) {
    for (int64_t i = first; i < first + n; ++i) {
      const particle p = particle_at(i);
      history.push_back(history_at(i));
      type.push_back(p.type);
      longs.push_back(p.extra_longs[0]);
      energy.push_back(p.energy), weight.push_back(p.weight);
      x.push_back(p.x), y.push_back(p.y), z.push_back(p.z);
      u.push_back(p.u), v.push_back(p.v), w.push_back(p.w);
    }
  }
  iaea_columns columns() {
    return {type.data(), energy.data(), weight.data(),  x.data(), y.data(),     z.data(), u.data(),
            v.data(),    w.data(),      history.data(), nullptr,  longs.data(), 0};
  }
};

// The ways particles are written.
enum class path {
  particle_by_particle,  // iaea_write_particle, then iaea_destroy_source
  with_update,           // the same, iaea_update_header half way
  bulk,                  // iaea_write_columns
  copy_records,          // iaea_copy_records from a phase space "in"
  copy_selected,         // iaea_copy_selected, keeping every record
  append_particles,      // iaea_write_particle onto the phase space there
  append_bulk,           // iaea_write_columns onto it
};

bool appends(path p) { return p == path::append_particles || p == path::append_bulk; }

void keep_all(const iaea_record_block* records, uint8_t* keep, const void*) {
  for (int64_t i = 0; i < records->n; ++i) keep[i] = 1;
}

// What a run reported.
struct report {
  bool failed = false;       // a write call, an update or the destroy reported a failure
  bool counts_agree = true;  // after each failed write, the counts were those of the file
};

int64_t file_size(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

// After a failed write of source `id` to `particles`: the source counts what the file holds.
bool counts_agree(int32_t id, const std::string& particles) {
  return file_size(particles) == max_particles(id, -1) * static_cast<int64_t>(RECORD);
}

// Writes n particles by `how` to the phase space `base` (which an append finds there), with a
// small stream buffer when `small_buffer`. Quiet: the messages are the library's own tests'.
report run(path how, int64_t n, const std::string& base, bool small_buffer) {
  report r;
  capture_stderr([&] {
    capture_stdout([&] {
      const std::string particles = base + ".IAEAphsp";
      opening in{-1, -1};
      if (how == path::copy_records || how == path::copy_selected) {
        in = open_source("in", READ);
        if (in.result != 1000) {
          r.failed = true;
          return;
        }
      }
      const opening o = open_source(base, appends(how) ? APPEND : WRITE);
      if (o.result != 1000) {
        r.failed = true;
        if (in.id >= 0) destroy(in.id);
        return;
      }
      if (small_buffer)
        std::setvbuf(p_iaea_record[o.id]->phsp_file, nullptr, _IOFBF, SMALL_STREAM_BUFFER);
      if (!appends(how)) {
        int64_t histories = ORIGINAL_HISTORIES;
        iaea_set_total_original_particles(&o.id, &histories);
      }
      const auto failed_write = [&] {
        r.failed = true;
        r.counts_agree = r.counts_agree && counts_agree(o.id, particles);
      };
      switch (how) {
        case path::particle_by_particle:
        case path::with_update:
        case path::append_particles:
          for (int64_t i = 0; i < n; ++i) {
            if (how == path::with_update && i == n / 2) {
              int32_t result = 0;
              iaea_update_header(&o.id, &result);
              if (result != 1) r.failed = true;
            }
            if (put(o.id, history_at(i), particle_at(i)) == -1) failed_write();
          }
          break;
        case path::bulk:
        case path::append_bulk:
          for (int64_t first = 0; first < n; first += BULK_CALL) {
            const int64_t count = std::min(BULK_CALL, n - first);
            particle_columns c(first, count);
            const iaea_columns columns = c.columns();
            int64_t written = -7;
            int32_t result = -7;
            iaea_write_columns(&o.id, &count, &columns, &written, &result);
            if (written != count || result != IAEA_COLUMNS_DONE) {
              failed_write();
              break;
            }
          }
          break;
        case path::copy_records:
        case path::copy_selected: {
          int32_t result = -7;
          int64_t carried = 0, next = 1, copied = -7;
          const int32_t flags = 0;
          if (how == path::copy_records) {
            iaea_copy_records(&in.id, &o.id, &n, &flags, &copied, &result);
          } else {
            iaea_copy_selected(&in.id, &o.id, &n, keep_all, nullptr, &carried, &next, &copied,
                               &result);
          }
          if (copied != n || result != IAEA_COPY_DONE) failed_write();
          break;
        }
      }
      if (destroy(o.id) != 1) r.failed = true;
      if (in.id >= 0) destroy(in.id);
    });
  });
  return r;
}

struct phase_space_files {
  std::string header, particles;
  bool operator==(const phase_space_files& o) const {
    return header == o.header && particles == o.particles;
  }
};

phase_space_files files_of(const std::string& base) {
  return {read_file(base + ".IAEAheader"), read_file(base + ".IAEAphsp")};
}

void put_files(const std::string& base, const phase_space_files& f) {
  write_file(base + ".IAEAheader", f.header);
  write_file(base + ".IAEAphsp", f.particles);
}

void remove_files(const std::string& base) {
  ::unlink((base + ".IAEAheader").c_str());
  ::unlink((base + ".IAEAphsp").c_str());
}

// The phase space an append writes onto in the fault-injection runs: this many particles written
// one by one.
constexpr int64_t OLD_PARTICLES = 40;

// Fault-free outputs of a way of writing, by the number of new particles, made once each.
class references {
 public:
  explicit references(path how, int64_t old_particles = OLD_PARTICLES) : how_(how) {
    if (appends(how)) {
      run(path::particle_by_particle, old_particles, "old", false);
      old_ = files_of("old");
      remove_files("old");
    }
  }
  const phase_space_files& old() const { return old_; }
  // The files after k new particles: those of one particle after the other, which every way
  // of writing gives alike (those of an append onto the old phase space for an append).
  const phase_space_files& of(int64_t k) {
    auto found = made_.find(k);
    if (found != made_.end()) return found->second;
    if (appends(how_)) put_files("ref", old_);
    run(appends(how_) ? path::append_particles : path::particle_by_particle, k, "ref", false);
    const phase_space_files made = files_of("ref");
    remove_files("ref");
    return made_.emplace(k, made).first->second;
  }

 private:
  path how_;
  phase_space_files old_;
  std::map<int64_t, phase_space_files> made_;
};

// What a run that reported a failure may leave: whole records of the reference, and a header
// that counts exactly those (or, for a new phase space whose header could not be written, an
// empty header; for an append whose header could not be written, the old files as they were).
void expect_whole_records_counted(path how, const phase_space_files& got, references& refs,
                                  int64_t n) {
  const phase_space_files& all = refs.of(n);
  const std::size_t old_bytes = refs.old().particles.size();
  ASSERT_EQ(got.particles.size() % RECORD, 0u) << "a record cut short";
  ASSERT_LE(got.particles.size(), all.particles.size());
  ASSERT_GE(got.particles.size(), old_bytes);
  EXPECT_EQ(got.particles, all.particles.substr(0, got.particles.size()));
  if (appends(how) && got.header == refs.old().header) {
    EXPECT_EQ(got.particles, refs.old().particles) << "the old header counts the old records";
    return;
  }
  if (!appends(how) && got.header.empty()) return;
  const int64_t k = static_cast<int64_t>((got.particles.size() - old_bytes) / RECORD);
  const std::string& expected = refs.of(k).header;
  // A header whose text was written but whose file could not be cut keeps an older tail.
  if (got.header.size() > expected.size() && got.header.compare(0, expected.size(), expected) == 0)
    return;
  EXPECT_EQ(got.header, expected) << k << " new records";
}

struct fault_case {
  const char* name;
  path how;
  int64_t n;
  std::set<std::string> calls_failed;  // among the calls made to fail, at least these
};
void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class WriteFaults : public source_table_test, public ::testing::WithParamInterface<fault_case> {};
class PhspWriteSpace : public source_table_test {};

// The n-th counted file operation fails, for every n until a run makes fewer: each run either
// reports the failure, the files then holding exactly the whole records the header counts, or
// gives the output of a run without failures. No run crashes.
TEST_P(WriteFaults, EveryFailureIsReportedAndTheFilesAgree) {
  const fault_case& c = GetParam();
  ASSERT_TRUE(TRACE_SET);
  if (c.how == path::copy_records || c.how == path::copy_selected) {
    run(path::particle_by_particle, c.n, "in", false);
    ASSERT_EQ(file_size("in.IAEAphsp"), c.n * static_cast<int64_t>(RECORD));
  }
  references refs(c.how);
  const phase_space_files all = refs.of(c.n);
  std::set<std::string> failed_calls;
  int failures = 0;
  for (long long fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("call " + std::to_string(fail_at) + " fails");
    remove_files("out");
    if (appends(c.how)) put_files("out", refs.old());
    const std::size_t trace_from = trace_size();
    file_io::restart_faults(fail_at);
    const report r = run(c.how, c.n, "out", true);
    const long long calls = file_io::counted_calls();
    file_io::restart_faults(0);
    const std::set<std::string> failed = failed_calls_after(trace_from);
    failed_calls.insert(failed.begin(), failed.end());
    const phase_space_files got = files_of("out");
    EXPECT_TRUE(r.counts_agree);
    if (r.failed) {
      ++failures;
      expect_whole_records_counted(c.how, got, refs, c.n);
    } else {
      EXPECT_EQ(got, all);
    }
    if (fail_at > calls) {
      EXPECT_FALSE(r.failed) << "a run without failures";
      break;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(failures, 0);
  for (const std::string& name : c.calls_failed) EXPECT_EQ(failed_calls.count(name), 1u) << name;
}

const std::set<std::string> PER_PARTICLE_CALLS = {"fwrite", "fflush", "fclose", "ftruncate"};
const std::set<std::string> BULK_CALLS = {"fwrite", "fflush", "fclose", "ftruncate", "fallocate"};
// An append's header goes into a new file renamed over the old one: nothing of it is cut.
const std::set<std::string> APPEND_PER_PARTICLE_CALLS = {"fwrite", "fflush", "fclose", "rename"};
const std::set<std::string> APPEND_BULK_CALLS = {"fwrite", "fflush", "fclose", "fallocate",
                                                 "rename"};

INSTANTIATE_TEST_SUITE_P(
    Paths, WriteFaults,
    ::testing::Values(
        fault_case{"particle by particle", path::particle_by_particle, 40, PER_PARTICLE_CALLS},
        fault_case{"with an update", path::with_update, 40, PER_PARTICLE_CALLS},
        fault_case{"bulk", path::bulk, 3000, BULK_CALLS},
        fault_case{"copy records", path::copy_records, 3000, BULK_CALLS},
        fault_case{"copy selected", path::copy_selected, 5000, BULK_CALLS},
        fault_case{"append particles", path::append_particles, 40, APPEND_PER_PARTICLE_CALLS},
        fault_case{"append bulk", path::append_bulk, 3000, APPEND_BULK_CALLS}),
    case_name<fault_case>);

// Only the write of an append's header fails, the writes after it taken again (a passing fault,
// not a full disk): the phase space appended onto keeps its old header and its old records. The
// header's text was written over the old one in place, and a text written in part counted
// records the particle file, cut back, no longer held.
TEST_F(WriteFaults, AnAppendWhoseHeaderFailsLeavesThePhaseSpaceAsItWas) {
  references refs(path::append_particles);
  put_files("out", refs.old());
  file_io::restart_faults(0, "fwrite");
  ASSERT_FALSE(run(path::append_particles, 40, "out", false).failed);
  const long long header_write = file_io::counted_calls();  // the last write is the header's
  put_files("out", refs.old());
  file_io::restart_faults(header_write, "fwrite");
  const report r = run(path::append_particles, 40, "out", false);
  file_io::restart_faults(0, "");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(files_of("out"), refs.old());
}

// ---- real limits ------------------------------------------------------------------------------

// A tmpfs of `bytes` mounted on the new folder `path` while this lives; `mounted` tells whether
// the system allowed it (root, and a kernel that lets this process mount).
struct small_tmpfs {
  small_tmpfs(const std::string& folder, std::size_t bytes) : path(folder) {
    ::mkdir(path.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~small_tmpfs() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    ::rmdir(path.c_str());
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;
  std::string path;
  bool mounted = false;
};

struct limit_case {
  const char* name;
  path how;
  int64_t n;              // particles written
  int64_t old_particles;  // of the phase space an append writes onto
};
void PrintTo(const limit_case& c, std::ostream* out) { *out << c.name; }

// Six thousand particles are 198,000 bytes, 20,000 are 660,000; 40,000 pass the stream's
// buffer of a mebibyte, so that a copy meets the failure in the middle.
const limit_case LIMIT_CASES[] = {
    {"particle by particle", path::particle_by_particle, 6000, 0},
    {"with an update", path::with_update, 6000, 0},
    {"bulk", path::bulk, 6000, 0},
    {"copy records", path::copy_records, 40000, 0},
    {"copy selected", path::copy_selected, 40000, 0},
    {"append particles", path::append_particles, 20000, 1000},
    {"append bulk", path::append_bulk, 20000, 1000},
};

class FullDisk : public source_table_test, public ::testing::WithParamInterface<limit_case> {
 protected:
  // The input of a copy, and the phase space an append writes onto at `base`.
  void prepare(references& refs, const std::string& base) {
    const limit_case& c = GetParam();
    if (c.how == path::copy_records || c.how == path::copy_selected) {
      run(path::particle_by_particle, c.n, "in", false);
      ASSERT_EQ(file_size("in.IAEAphsp"), c.n * static_cast<int64_t>(RECORD));
    }
    if (appends(c.how)) put_files(base, refs.old());
  }
};

// The output does not fit the file system: the failure is reported, and the particle file keeps
// whole records, which the header counts where it could be written. An append's new header needs
// a new file: where it finds no room, the phase space appended onto stays as it was.
TEST_P(FullDisk, ATmpfsTooSmallForTheOutput) {
  const limit_case& c = GetParam();
  references refs(c.how, c.old_particles);
  // Room for the old phase space and 16 pages more.
  constexpr std::size_t SPARE = 16 * 4096;
  const std::size_t old_bytes = refs.old().particles.size() + refs.old().header.size();
  small_tmpfs full("full", old_bytes + 4096 + SPARE);
  if (!full.mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
  prepare(refs, "full/out");
  const report r = run(c.how, c.n, "full/out", false);
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(r.counts_agree);
  const phase_space_files got = files_of("full/out");
  expect_whole_records_counted(c.how, got, refs, c.n);
}

// The same under a limit of 51,200 bytes per file (RLIMIT_FSIZE, its signal ignored), in a child
// process: the header, which is short, is written and counts the whole records before the limit.
TEST_P(FullDisk, AFileSizeLimit) {
  const limit_case& c = GetParam();
  constexpr rlim_t LIMIT = 51200;
  references refs(c.how, c.old_particles);
  ASSERT_LT(refs.old().particles.size(), LIMIT);
  prepare(refs, "out");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {LIMIT, LIMIT};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const report r = run(c.how, c.n, "out", false);
    ::_exit(!r.failed ? 1 : !r.counts_agree ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure reported; 2: counts apart from the file";
  const phase_space_files got = files_of("out");
  expect_whole_records_counted(c.how, got, refs, c.n);
  const std::size_t old_bytes = refs.old().particles.size();
  const int64_t k = static_cast<int64_t>((LIMIT - old_bytes) / RECORD);
  EXPECT_EQ(got.particles.size(), old_bytes + static_cast<std::size_t>(k) * RECORD);
  EXPECT_EQ(got.header, refs.of(k).header);
}

INSTANTIATE_TEST_SUITE_P(Paths, FullDisk, ::testing::ValuesIn(LIMIT_CASES), case_name<limit_case>);

// A mebibyte of tmpfs, which the particle file's space taken ahead fills: an output that fits
// is written whole, its header too, as the space is given back before the header is written.
TEST_F(PhspWriteSpace, AnOutputThatFitsANearlyFullDiskIsWritten) {
  constexpr std::size_t MEBIBYTE = 1 << 20;
  constexpr int64_t N = 1000;
  references refs(path::bulk);
  small_tmpfs full("full", MEBIBYTE);
  if (!full.mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
  const report r = run(path::bulk, N, "full/out", false);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(files_of("full/out"), refs.of(N));
}

}  // namespace
