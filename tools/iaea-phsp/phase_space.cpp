// What the subcommands share: open sources, record layouts, particles, file identity, progress.
#include "phase_space.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <iaea_phsp/copies.h>
#include <iaea_phsp/messages.h>
#include <iaea_phsp/utilities.h>

#include "file_io.h"
#include "library_texts.h"
#include "tool.h"

namespace iaea_tool {

int32_t type_code(const std::string& name) {
  // The code is the table index plus one, so "electron" at index 1 gives 2, and 0 stays free for
  // an unknown name. The comparison is exact, including case.
  for (int t = 0; t < n_types; ++t)
    if (name == type_names[t]) return t + 1;
  return 0;
}

std::string extrafloat_meaning(int32_t code) {
  if (code >= IAEA_EXTRAFLOAT_GENERIC && code <= IAEA_ZLAST) return extrafloat_meanings[code];
  return "code " + std::to_string(code);
}

std::string extralong_meaning(int32_t code) {
  if (code >= IAEA_EXTRALONG_GENERIC && code <= IAEA_ILB1) return extralong_meanings[code];
  return "code " + std::to_string(code);
}

layout layout::of(const iaea_header_info& header) {
  layout l;
  for (int k = 0; k < n_variables; ++k) {
    l.stored[k] = header.stored[k] != 0;
    l.constant[k] = l.stored[k] ? 0.0f : header.constant[k];
  }
  // Counts outside the record's room are the library's to refuse; the layout holds what fits.
  l.n_extra_float = std::clamp<int32_t>(header.n_extra_float, 0, IAEA_NUM_EXTRA_FLOAT);
  l.n_extra_long = std::clamp<int32_t>(header.n_extra_long, 0, IAEA_NUM_EXTRA_LONG);
  for (int i = 0; i < l.n_extra_float; ++i) l.extrafloat_type[i] = header.extrafloat_type[i];
  for (int i = 0; i < l.n_extra_long; ++i) l.extralong_type[i] = header.extralong_type[i];
  return l;
}

bool layout::counts_histories() const {
  for (int i = 0; i < n_extra_long; ++i)
    if (extralong_type[i] == IAEA_INCREMENTAL_HISTORY_NUMBER) return true;
  return false;
}

namespace {

std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string stored_or_constant(const layout& l, int k) {
  return l.stored[k] ? "stored" : "constant " + number(l.constant[k]);
}

}  // namespace

std::string layout::difference(const layout& other) const {
  for (int k = 0; k < n_variables; ++k) {
    // Constants count only where neither layout stores the variable. They are compared bit by bit:
    // 0 and -0 differ, while two NaNs with the same bits agree.
    if (stored[k] != other.stored[k] ||
        (!stored[k] && std::memcmp(&constant[k], &other.constant[k], sizeof(float)) != 0))
      return std::string(variable_names[k]) + ": " + stored_or_constant(*this, k) + " against " +
             stored_or_constant(other, k);
  }
  // The counts are compared before the types, so the loops below stay within the entries that both
  // layouts use.
  if (n_extra_float != other.n_extra_float)
    return "extra floats: " + std::to_string(n_extra_float) + " against " +
           std::to_string(other.n_extra_float);
  if (n_extra_long != other.n_extra_long)
    return "extra longs: " + std::to_string(n_extra_long) + " against " +
           std::to_string(other.n_extra_long);
  for (int i = 0; i < n_extra_float; ++i)
    if (extrafloat_type[i] != other.extrafloat_type[i])
      return "extra float " + std::to_string(i) + ": " + extrafloat_meaning(extrafloat_type[i]) +
             " against " + extrafloat_meaning(other.extrafloat_type[i]);
  for (int i = 0; i < n_extra_long; ++i)
    if (extralong_type[i] != other.extralong_type[i])
      return "extra long " + std::to_string(i) + ": " + extralong_meaning(extralong_type[i]) +
             " against " + extralong_meaning(other.extralong_type[i]);
  return {};
}

void keep_library_messages() {
  const int32_t mode = IAEA_MESSAGES_KEPT;
  int32_t result = 0;
  iaea_set_message_mode(&mode, &result);
}

std::string library_messages(int32_t id) { return library_texts::kept_messages(id); }

void print_library_messages(int32_t id) {
  const std::string text = library_messages(id);
  if (!text.empty()) std::fputs(text.c_str(), stderr);
}

void print_copy_messages(const source& in) { print_library_messages(in.id()); }

// The result of this close is lost. Code that must know whether an output is whole calls close()
// itself first, as run_merge and run_select do.
source::~source() { close(); }

bool source::open(const std::string& name, int32_t access) {
  close();
  // An empty name would make the library ask for one at the console.
  if (name.empty() || name.size() > IAEA_MAX_NAME_LENGTH) {
    result_ = IAEA_ERR_NAME_TOO_LONG;
    return false;
  }
  if (access == IAEA_READ) {
    // A FIFO or a device would hold the opening up, or feed it what is no phase space.
    for (const char* extension : {".IAEAheader", ".IAEAphsp"}) {
      const std::string file = file_of(name, extension);
      struct stat status {};
      if (!file.empty() && ::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        result_ = IAEA_ERR_HEADER_FILE;
        messages_ = file + " is not a regular file";
        return false;
      }
    }
  }
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  iaea_new_source(&id_, buffer.data(), &access, &result_, static_cast<int32_t>(buffer.size()));
  messages_ = library_texts::one_line(library_messages(IAEA_MESSAGES_OF_OPENING));
  // The result is the header's IAEA index when the opening succeeds, which may be any number:
  // the source is open when the library has its header.
  iaea_header_info header;
  int32_t found = IAEA_HEADER_NO_SOURCE;
  iaea_get_header_info(&id_, &header, &found);
  if (found == IAEA_HEADER_DONE) return true;
  if (id_ >= 0 && id_ < IAEA_MAX_SOURCES) {
    // A failed opening may still hold its id.
    int32_t ignored = 0;
    iaea_destroy_source(&id_, &ignored);
  }
  id_ = -1;
  return false;
}

int32_t source::close() {
  if (id_ < 0) return IAEA_CLOSED;
  int32_t result = 0;
  iaea_destroy_source(&id_, &result);
  messages_ = library_texts::one_line(library_messages(id_));
  id_ = -1;
  return result;
}

iaea_header_info source::info() const {
  iaea_header_info header{};
  int32_t result = 0;
  iaea_get_header_info(&id_, &header, &result);
  return header;
}

std::string source::text(const char* keyword) const {
  std::string text;
  library_texts::header_text(id_, keyword, text);
  return text;
}

layout source::read_layout() const { return layout::of(info()); }

void source::set_layout(const layout& from) {
  for (int32_t k = 0; k < n_variables; ++k) {
    // Only constants are passed on. A variable already made constant in this source is not turned
    // back into a stored one here.
    if (from.stored[k]) continue;
    float value = from.constant[k];
    iaea_set_constant_variable(&id_, &k, &value);
  }
  iaea_set_extra_numbers(&id_, &from.n_extra_float, &from.n_extra_long);
  for (int32_t i = 0; i < from.n_extra_float; ++i) {
    int32_t code = from.extrafloat_type[i];
    iaea_set_type_extrafloat_variable(&id_, &i, &code);
  }
  for (int32_t i = 0; i < from.n_extra_long; ++i) {
    int32_t code = from.extralong_type[i];
    iaea_set_type_extralong_variable(&id_, &i, &code);
  }
}

int64_t read_block(const source& s, particle_block& block, int64_t n, int32_t& stop) {
  const int32_t id = s.id();
  const int64_t asked = std::min(n, particle_block::capacity);
  const iaea_columns columns = block.columns();
  int64_t read = 0;
  stop = IAEA_COLUMNS_DONE;
  iaea_read_columns(&id, &asked, &columns, &read, &stop);
  if (stop != IAEA_COLUMNS_DONE) print_library_messages(id);
  return read;
}

int64_t particle_total(const source& s) {
  int64_t n = 0;
  // A negative type asks the library for the count over all particle types.
  const int32_t all = -1;
  const int32_t id = s.id();
  iaea_get_max_particles(&id, &all, &n);
  return n;
}

bool open_input(source& in, const std::string& name, const char* command, int& status) {
  if (!in.open(name, IAEA_READ)) {
    std::fprintf(stderr, "iaea-phsp %s: cannot open phase space %s%s\n", command, name.c_str(),
                 in.because().c_str());
    status = status_failed;
    return false;
  }
  const iaea_header_info header = in.info();
  if (header.file_type != IAEA_PHASE_SPACE_FILE) {
    std::fprintf(stderr, "iaea-phsp %s: %s is an event-generator header, not a phase space\n",
                 command, name.c_str());
    status = status_refused;
    return false;
  }
  if (header.byte_order != header.machine_byte_order) {
    std::fprintf(stderr, "iaea-phsp %s: %s has byte order %" PRId32 ", this machine %" PRId32 "\n",
                 command, name.c_str(), header.byte_order, header.machine_byte_order);
    status = status_refused;
    return false;
  }
  const int64_t size = header.particle_file_bytes;
  int64_t expected = 0;
  if (header.n_particles < 0 ||
      __builtin_mul_overflow(header.n_particles, int64_t{header.record_length}, &expected) ||
      size != expected) {
    std::fprintf(stderr,
                 "iaea-phsp %s: %s.IAEAphsp holds %" PRId64 " bytes, its header counts %" PRId64
                 " particles of %" PRId32 " bytes; iaea-phsp check tells more\n",
                 command, name.c_str(), size, header.n_particles, header.record_length);
    status = status_refused;
    return false;
  }
  return true;
}

void copy_description(const source& in, source& out, int64_t histories) {
  copy_description(in, out, histories, in.read_layout());
}

void copy_description(const source& in, source& out, int64_t histories, const layout& records) {
  const int32_t from = in.id(), to = out.id();
  int32_t result = 0;
  iaea_copy_header(&from, &to, &result);
  out.set_layout(records);
  iaea_set_total_original_particles(&to, &histories);
  // A title the library read is one it takes again; were it refused, the output would keep the
  // library's own.
  iaea_set_header_text(&to, "TITLE", in.text("TITLE").c_str(), &result);
  const double index = in.info().iaea_index;
  iaea_set_header_number(&to, "IAEA_INDEX", &index, &result);
}

int64_t copy_records(const source& in, source& out, int64_t n, bool until_history_start,
                     int32_t& stop) {
  const int32_t from = in.id(), to = out.id();
  const int32_t flags = until_history_start ? IAEA_COPY_UNTIL_HISTORY_START : 0;
  int64_t copied = 0;
  stop = IAEA_COPY_DONE;
  iaea_copy_records(&from, &to, &n, &flags, &copied, &stop);
  if (stop != IAEA_COPY_DONE) print_copy_messages(in);
  return copied;
}

std::string base_name(const std::string& name) {
  for (const std::string extension : {".IAEAheader", ".IAEAphsp"}) {
    // As the library sees an extension: after the last '.', which does not lead the name.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, extension) == 0)
      return name.substr(0, dot);
  }
  return name;
}

std::string file_of(const std::string& base, const char* extension) {
  char full_name[LINE_BUFFER_SIZE];
  if (phsp_file_name(base.c_str(), extension, full_name) != 0) return {};
  return full_name;
}

std::vector<file_id> phase_space_files(const std::string& name) {
  std::vector<file_id> ids;
  for (const char* extension : {".IAEAheader", ".IAEAphsp"}) {
    const std::string file = file_of(name, extension);
    struct stat status {};
    if (!file.empty() && stat(file.c_str(), &status) == 0)
      ids.push_back({static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)});
  }
  return ids;
}

void remove_phase_space(const std::string& name) {
  for (const char* extension : {".IAEAheader", ".IAEAphsp"}) {
    const std::string file = file_of(name, extension);
    if (!file.empty()) file_io::unlink(file.c_str());
  }
}

int64_t file_size(const std::string& path) {
  struct stat status {};
  // A directory or a device also gives -1, as its size says nothing about records.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<int64_t>(status.st_size);
}

progress::progress(int64_t total, bool quiet)
    : total_(total), shown_(!quiet && isatty(STDERR_FILENO) == 1) {
  // Since last_ starts at the start time, nothing is drawn in the first 250 ms, and a short pass
  // leaves the terminal untouched.
  start_ = last_ = std::chrono::steady_clock::now();
}

progress::~progress() { finish(); }

void progress::draw(int64_t done) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // With 2,000,000 of 8,000,000 particles done after 4 s, the rate is 500,000 per second, the
  // fraction 0.25 and the time left 6,000,000 / 500,000 = 12 s. A total of 0 shows as 100%.
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const double fraction = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1;
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
  std::fprintf(stderr, "\r%5.1f%%  %.3g particles/s  %.0f s left   ", 100 * fraction, rate, left);
  drawn_ = true;
}

void progress::finish() {
  // Blanks wipe the line and the cursor returns to its start, so the next message begins clean.
  // With drawn_ cleared, the destructor's call after an explicit finish() prints nothing.
  if (drawn_) std::fprintf(stderr, "\r%*s\r", 48, "");
  drawn_ = false;
  shown_ = false;
}

}  // namespace iaea_tool
