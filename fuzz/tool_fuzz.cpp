// Fuzz target: iaea-phsp's subcommands in-process on a phase space of any header and particles.
//
// Input: byte 0 chooses the runs (bits 0 to 2 select's filter, bit 3 three parts for split
// rather than two, bit 4 a merge of the input with itself rather than alone, bit 5 recycle
// rather than transform, bit 6
// check once more four particles at a time, bit 7 a device that fills: the
// last byte n of the input, taken off the particles, makes the n-th file operation of each
// writing subcommand fail, and every later one that adds data), bytes 1 and 2 the filter's
// values, bytes 3 and 4 the length of the header text that follows (little-endian, cut to what
// there is); the rest is the particle file.
//
// Each run is held to what the manual page promises: an exit status of 0, 1 or 2; check's report
// clean exactly when its status is 0; the JSON of info a JSON object; no output and no
// temporary left by a run that failed; the records of merge, split and select without filters
// byte for byte those of the input, on a device that fills too; a transform or a recycle that
// succeeds writing every particle (twice, for recycle) with the input's ORIG_HISTORIES; and
// every source released again.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "iaea_phsp_table.h"
#include "phase_space.h"
#include "tool.h"
#include "vector_kernels.h"

extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

std::string folder;  // the scratch folder
std::string input;   // base name of the phase space the input becomes
int nothing = -1;    // /dev/null
int captured = -1;   // the file that takes a run's standard output when it is read back

void write_file(const std::string& path, const uint8_t* bytes, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(bytes, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The bytes of a file that must be there.
std::string contents(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::abort();
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

// Runs a subcommand with its standard output into `out` and its standard error, where its
// messages go, into /dev/null. The sanitizers report to the standard error the program began
// with, not to fd 2.
template <typename Run>
int quietly(int out, Run run) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int kept_out = dup(1), kept_err = dup(2);
  if (kept_out < 0 || kept_err < 0) std::abort();
  dup2(out, 1);
  dup2(nothing, 2);
  const int status = run();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(kept_out, 1);
  dup2(kept_err, 2);
  close(kept_out);
  close(kept_err);
  // The documented exit statuses, whatever the input.
  if (status != 0 && status != 1 && status != 2) std::abort();
  return status;
}

// Runs a subcommand and gives back what it wrote to standard output.
template <typename Run>
int read_back(Run run, std::string& out) {
  if (ftruncate(captured, 0) != 0 || lseek(captured, 0, SEEK_SET) != 0) std::abort();
  const int status = quietly(captured, run);
  out.clear();
  char chunk[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(captured, chunk, sizeof chunk, at)) > 0; at += n)
    out.append(chunk, static_cast<size_t>(n));
  return status;
}

// check's report: its first line, its problem lines and its last line, which must be all that
// standard output holds.
struct report {
  std::string first;
  std::vector<std::string> problems;
  std::string last;
  bool operator==(const report& o) const {
    return first == o.first && problems == o.problems && last == o.last;
  }
};

// Whether `line` is the first line of a report: "NAME: N records of L bytes read".
bool opens_report(const std::string& line) {
  const std::string end = " bytes read";
  return line.rfind(input + ": ", 0) == 0 && line.size() >= end.size() &&
         line.compare(line.size() - end.size(), end.size(), end) == 0 &&
         line.find(" records of ") != std::string::npos;
}

report report_of(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty() || !opens_report(lines[0])) std::abort();
  report r;
  r.first = lines[0];
  size_t i = 1;
  for (; i < lines.size() && lines[i].rfind("problem: ", 0) == 0; ++i)
    r.problems.push_back(lines[i]);
  if (i + 1 != lines.size() || out.back() != '\n') std::abort();
  r.last = lines[i];
  return r;
}

// The report with the statistics of the file cut from its lines: the sums of a file read in
// another order may print other last digits, within the tolerance that decides the problem.
report without_file_sums(report r) {
  for (std::string& line : r.problems) {
    if (line.find(" statistics: ") == std::string::npos) continue;
    const size_t cut = line.rfind(" in the header, ");
    if (cut != std::string::npos) line.erase(cut);
  }
  return r;
}

// Runs check and holds its report to its status; returns the status.
int check(report& r) {
  std::string out;
  const iaea_tool::check_options options{{input}, true};
  const int status = read_back([&] { return iaea_tool::run_check(options); }, out);
  if (status == 2) return status;  // the phase space could not be opened: no report
  r = report_of(out);
  if (status == 0 && (!r.problems.empty() || r.last != "no problems found")) std::abort();
  if (status == 1) {
    const size_t n = r.problems.size();
    if (n == 0 || r.last != std::to_string(n) + (n == 1 ? " problem found" : " problems found"))
      std::abort();
  }
  return status;
}

using iaea_tool::remove_phase_space;
using iaea_tool::type_names;

// select's filter of kind 0 to 7, its values from a and b; kind 0 gives none.
void set_filter(iaea_tool::select_options& o, int kind, uint8_t a, uint8_t b) {
  const double sa = static_cast<int8_t>(a), sb = static_cast<int8_t>(b);
  switch (kind) {
    case 1:
      o.types.push_back(type_names[a % iaea_tool::n_types]);
      if (b & 1) o.types.push_back(type_names[(b >> 1) % iaea_tool::n_types]);
      break;
    case 2:
      if (a != 0x80) o.emin = sa / 8;
      if (b != 0x80) o.emax = sb / 8;
      break;
    case 3:
      // With a LATCH filter on an input that may have no LATCH, and angles that may be refused.
      o.radius = sa / 4;
      o.max_angle = b * 0.75;
      if (a & 1) o.min_angle = (a >> 1) * 0.75;
      if (b & 1) o.latch_any = "0x" + std::to_string(a % 10);
      if (b & 2) o.latch_none = std::to_string(b >> 2);
      break;
    case 4:
      o.first = a;
      o.last = b;
      break;
    case 5:
      o.first = a;
      o.count = static_cast<int8_t>(b);
      break;
    case 6:
      o.xmin = sa / 4;
      o.xmax = sa / 4 + (b & 15) / 2.0;
      o.ymin = -(b >> 4) / 2.0;
      o.ymax = (b >> 4) / 2.0;
      o.zmin = sb;
      o.wmax = (a & 15) / 4.0;
      break;
    case 7:
      o.types.push_back(type_names[a % iaea_tool::n_types]);
      o.emax = b / 16.0;
      o.radius = (a >> 3) / 2.0;
      o.first = 1 + (b & 3);
      break;
    default:
      break;
  }
}

// No run leaves a temporary behind: the scratch folder holds no hidden name.
void expect_no_temporary() {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) std::abort();
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name[0] == '.') std::abort();
  }
  closedir(dir);
}

// A run that did not succeed leaves no output behind (documented for statuses 1 and 2).
void expect_none(const std::string& name) {
  if (exists(name + ".IAEAheader") || exists(name + ".IAEAphsp")) std::abort();
}

// The n-th file operation of a writing subcommand fails (0: none), then the disk stays full.
long long fail_at = 0;

// Runs a writing subcommand on a device that fills where the input says, as quietly does.
template <typename Run>
int writing(Run run) {
  file_io::restart_faults(fail_at);
  const int status = quietly(nothing, run);
  file_io::restart_faults(0);
  expect_no_temporary();
  return status;
}

void remove_scratch() {
  remove_phase_space(input);
  std::remove((folder + "/stdout").c_str());
  rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char scratch[] = "/tmp/kardel-tool-fuzz-XXXXXX";
  if (mkdtemp(scratch) == nullptr) std::abort();
  folder = scratch;
  input = folder + "/in";
  nothing = open("/dev/null", O_WRONLY);
  captured = open((folder + "/stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (nothing < 0 || captured < 0) std::abort();
  std::atexit(remove_scratch);
  if (__sanitizer_set_report_fd != nullptr) {
    const int reports = dup(2);
    if (reports < 0) std::abort();
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(reports)));
  }
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();  // the library's messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t what = data[0], a = data[1], b = data[2];
  fail_at = 0;
  if ((what & 0x80) && size > 5) {
    fail_at = data[size - 1];
    --size;
  }
  const size_t header_length = std::min<size_t>(data[3] | data[4] << 8, size - 5);
  const uint8_t* header = data + 5;
  const std::string particles(reinterpret_cast<const char*>(header + header_length),
                              size - 5 - header_length);
  write_file(input + ".IAEAheader", header, header_length);
  write_file(input + ".IAEAphsp", header + header_length, particles.size());

  quietly(nothing, [] { return iaea_tool::run_info({{input}, false}); });
  std::string json;
  if (read_back([] { return iaea_tool::run_info({{input}, true}); }, json) == 0) {
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) std::abort();
  }

  // check, then again another way when asked: four particles at a time rather than eight; the
  // report must be the same.
  report first;
  const int checked = check(first);
  const bool clean = checked == 0;
  if (what & 0x40) {
    vector_kernels::use_kernels(vector_kernels::kernel_set::scalar);
    report again;
    if (check(again) != checked) std::abort();
    if (checked != 2 && !(without_file_sums(again) == without_file_sums(first))) std::abort();
    vector_kernels::use_kernels(vector_kernels::default_kernels());  // back to the run's own way
  }

  // select: without a filter the copy of the records is byte for byte.
  iaea_tool::select_options select;
  select.in = input;
  select.out = folder + "/selected";
  select.quiet = true;
  const int kind = what & 7;
  set_filter(select, kind, a, b);
  if (writing([&] { return iaea_tool::run_select(select); }) == 0) {
    if (kind == 0 && clean && contents(select.out + ".IAEAphsp") != particles) std::abort();
  } else {
    expect_none(select.out);
  }
  remove_phase_space(select.out);

  // split: the parts' records, one after the other, are those of the input.
  const iaea_tool::split_options split{input, (what & 8) ? 3 : 2, folder + "/part", true};
  const int split_status = writing([&] { return iaea_tool::run_split(split); });
  std::string joined;
  for (int64_t i = 1; i <= split.parts; ++i) {
    const std::string part = split.prefix + "_" + std::to_string(i);
    if (split_status == 0)
      joined += contents(part + ".IAEAphsp");
    else
      expect_none(part);
    remove_phase_space(part);
  }
  if (split_status == 0 && joined != particles) std::abort();

  // merge of the input, alone or twice: the records appended as they stand.
  iaea_tool::merge_options merge{folder + "/merged", {input}, true};
  if (what & 0x10) merge.inputs.push_back(input);
  if (writing([&] { return iaea_tool::run_merge(merge); }) == 0) {
    const std::string expected = (what & 0x10) ? particles + particles : particles;
    if (contents(merge.out + ".IAEAphsp") != expected) std::abort();
  } else {
    expect_none(merge.out);
  }
  remove_phase_space(merge.out);

  // A turn, a move and a mirror, or two turned copies of each particle: a run that succeeds
  // writes as many particles as the input holds (twice as many) and keeps its ORIG_HISTORIES.
  int64_t particles_in = -1, orig_in = -1;
  {
    iaea_tool::source in;
    if (in.open(input, IAEA_READ)) {
      particles_in = iaea_tool::particle_total(in);
      const int32_t id = in.id();
      iaea_get_total_original_particles(&id, &orig_in);
    }
  }
  const std::string moved = folder + "/moved";
  const bool recycling = (what & 0x20) != 0;
  int transformed = 0;
  if (recycling) {
    iaea_tool::recycle_options o;
    o.in = input;
    o.out = moved;
    o.times = 2;
    o.rotate_z = "uniform";
    o.seed = std::to_string(a);
    o.quiet = true;
    transformed = writing([&] { return iaea_tool::run_recycle(o); });
  } else {
    iaea_tool::transform_options o;
    o.in = input;
    o.out = moved;
    o.steps = {{"rotate-z", {static_cast<int8_t>(a) * 1.5}, ""},
               {"translate", {static_cast<int8_t>(b) / 8.0, 0.0, 1.0}, ""},
               {"flip", {}, "y"}};
    o.quiet = true;
    transformed = writing([&] { return iaea_tool::run_transform(o); });
  }
  if (transformed == 0) {
    iaea_tool::source out;
    if (particles_in < 0 || !out.open(moved, IAEA_READ)) std::abort();
    if (iaea_tool::particle_total(out) != particles_in * (recycling ? 2 : 1)) std::abort();
    int64_t orig_out = -1;
    const int32_t id = out.id();
    iaea_get_total_original_particles(&id, &orig_out);
    if (orig_out != orig_in) std::abort();
  } else {
    expect_none(moved);
  }
  remove_phase_space(moved);

  // Every source the subcommands opened was released, so the table never fills.
  for (int id = 0; id < MAX_NUM_SOURCES; ++id)
    if (__iaea_source_used[id] != 0) std::abort();
  return 0;
}
