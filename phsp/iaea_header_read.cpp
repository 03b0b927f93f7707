// Reads a .IAEAheader text file into the header: block lookup, conversions, layout and statistics.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "header_keywords.h"
#include "header_lines.h"
#include "iaea_header.h"
#include "library_messages.h"
#include "text_conversions.h"

namespace {

// Leading decimal integer of text (white space skipped, the rest ignored), 0 when there is none;
// values beyond the int32 range saturate.
int32_t to_int32(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);  // saturates at the int64 range
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Leading decimal number of text truncated toward zero, 0 when there is none or it is NaN; values
// beyond the int64 range saturate.
int64_t to_count(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text) return 0;
  // A plain run of digits is taken exactly: a double would lose the digits of counts past 2^53.
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* number = p;
  if (*p == '+' || *p == '-') ++p;
  bool plain = p < end;
  for (const char* q = p; q < end; ++q)
    plain = plain && std::isdigit(static_cast<unsigned char>(*q));
  if (plain) return std::strtoll(number, nullptr, 10);  // saturates at the int64 range

  if (std::isnan(value)) return 0;
  constexpr double two_to_63 = 9223372036854775808.0;
  if (value >= two_to_63) return std::numeric_limits<int64_t>::max();
  if (value <= -two_to_63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

float to_real(const char* text) { return to_float(std::strtod(text, nullptr)); }

bool is_blank_line(const char* line) {
  for (; *line != '\0'; ++line) {
    if (!is_blank(*line)) return false;
  }
  return true;
}

// Type index (0 photons .. 4 protons) named by the last field of a statistics row, or -1.
int row_particle_type(const char* row) {
  std::size_t end = std::strlen(row);
  while (end > 0 && std::isspace(static_cast<unsigned char>(row[end - 1]))) --end;
  std::size_t start = end;
  while (start > 0 && !std::isspace(static_cast<unsigned char>(row[start - 1]))) --start;
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
    const char* name = particle_type_names[t];
    if (std::strlen(name) == end - start && std::strncmp(row + start, name, end - start) == 0) {
      return t;
    }
  }
  return -1;
}

// Reads `count` numbers of a statistics row, each after moving the cursor over one field and the
// white space after it, each rounded to single precision; numbers missing at the end read as 0.
void read_row_numbers(const char* row, double* values, int count) {
  const int length = static_cast<int>(std::strlen(row));
  int cursor = 0;
  for (int i = 0; i < count; ++i) {
    advance(row, cursor, length);
    values[i] = to_float(std::strtod(row + cursor, nullptr));
  }
}

void report_missing(const header_keyword& keyword) {
  if (keyword.missing_message != nullptr)
    library_messages::say(stdout, "%s", keyword.missing_message);
}

}  // namespace

int iaea_header_type::get_blockname(char* line, const char* keyword) {
  if (header_file == nullptr) {
    library_messages::say(stdout, "\n ERROR: Opening header file to Get Block \n");
    return -1;
  }
  if (line == nullptr || keyword == nullptr) return -1;
  std::rewind(header_file);
  while (get_string(header_file, line) == 0) {
    if (line[0] != '$') continue;
    char* colon = std::strchr(line + 1, ':');
    if (colon == nullptr) continue;
    *colon = '\0';
    if (std::strcmp(line + 1, keyword) == 0) return 0;
  }
  return -1;
}

int iaea_header_type::get_block(char* destination, int capacity) {
  if (destination == nullptr || capacity < 1) return -1;
  destination[0] = '\0';
  int result = -1;
  std::size_t used = 0;
  const std::size_t room = static_cast<std::size_t>(capacity) - 1;
  char line[LINE_BUFFER_SIZE] = {};
  while (get_string(header_file, line) == 0 && line[0] != '$') {
    // Lines beyond the destination's capacity are still read, so the block ends where it ends.
    const std::size_t take = std::min(std::strlen(line), room - used);
    std::memcpy(destination + used, line, take);
    used += take;
    destination[used] = '\0';
    result = 0;
  }
  return result;
}

int iaea_header_type::get_block(char* destination) {
  return get_block(destination, BLOCK_TEXT_SIZE);
}

int iaea_header_type::read_block(char* destination, int capacity, const char* keyword) {
  char line[LINE_BUFFER_SIZE] = {};
  if (get_blockname(line, keyword) < 0) return -1;
  if (get_block(destination, capacity) < 0) return -1;
  return 0;
}

int iaea_header_type::read_block(char* destination, const char* keyword) {
  return read_block(destination, BLOCK_TEXT_SIZE, keyword);
}

namespace {

// Each reads one keyword of the table into the header. Results: 0 read, 1 missing (reading goes
// on; the caller reports it), -1 the header is refused (any message already printed).

int read_number(iaea_header_type& header, const header_keyword& keyword) {
  char scratch[LINE_BUFFER_SIZE] = {};
  if (header.read_block(scratch, LINE_BUFFER_SIZE, keyword.name) < 0) return 1;
  switch (keyword.kind) {
    case keyword_kind::integer:
      header.*keyword.integer_field = to_int32(scratch);
      break;
    case keyword_kind::real:
      header.*keyword.real_field = to_real(scratch);
      break;
    default: {
      const int64_t value = to_count(scratch);
      if (keyword.count_index >= 0) {
        header.particle_count[keyword.count_index] = value;
      } else {
        header.*keyword.count_field = value;
      }
      if (keyword.warn_when_zero && value == 0)
        library_messages::say(stdout, "%s", zero_histories_warning);
      break;
    }
  }
  return 0;
}

int read_text(iaea_header_type& header, const header_keyword& keyword) {
  char* field = header.*keyword.text_field;
  if (header.read_block(field, BLOCK_TEXT_SIZE, keyword.name) < 0) {
    field[0] = '\0';
    return 1;
  }
  return 0;
}

int read_record_contents(iaea_header_type& header, const header_keyword& keyword) {
  char line[LINE_BUFFER_SIZE] = {};
  if (header.get_blockname(line, keyword.name) < 0) return 1;
  std::FILE* file = header.header_file;
  for (int32_t& entry : header.record_contents) entry = 0;
  for (int i = 0; i < 9; ++i) {
    if (get_string(file, line) < 0) return -1;
    if (line[0] == '$') return 0;  // the block ended: no type lines follow
    header.record_contents[i] = to_int32(line);
  }
  const int32_t n_float = header.record_contents[7];
  const int32_t n_long = header.record_contents[8];
  if (n_float > NUM_EXTRA_FLOAT) {
    library_messages::say(
        stdout, "\nRECORD_CONTENTS: %d extra floats declared, a record holds at most %d\n", n_float,
        NUM_EXTRA_FLOAT);
    return -1;
  }
  if (n_long > NUM_EXTRA_LONG) {
    library_messages::say(stdout,
                          "\nRECORD_CONTENTS: %d extra longs declared, a record holds at most %d\n",
                          n_long, NUM_EXTRA_LONG);
    return -1;
  }
  for (int i = 0; i < n_float; ++i) {
    if (get_string(file, line) < 0) return -1;
    if (line[0] == '$') break;
    header.extrafloat_type[i] = to_int32(line);
  }
  for (int i = 0; i < n_long; ++i) {
    if (get_string(file, line) < 0) return -1;
    if (line[0] == '$') break;
    header.extralong_type[i] = to_int32(line);
  }
  return 0;
}

int read_record_constant(iaea_header_type& header, const header_keyword& keyword) {
  char line[LINE_BUFFER_SIZE] = {};
  if (header.get_blockname(line, keyword.name) < 0) return 1;
  for (int k = 0; k < NUM_VARIABLES; ++k) {
    header.record_constant[k] = NO_CONSTANT;
    if (header.record_contents[k] > 0) continue;  // stored: no line of its own
    if (get_string(header.header_file, line) < 0) return -1;
    if (line[0] == '$') break;
    header.record_constant[k] = to_real(line);
  }
  return 0;
}

// Rows pair with the present types by the name at their end; a row without a known name goes to
// the first present type still without a row. Rows for absent types, second rows for a type and
// blank lines are passed over; the end of the file ends the block.
int read_particle_statistics(iaea_header_type& header, const header_keyword& keyword) {
  char line[LINE_BUFFER_SIZE] = {};
  if (header.get_blockname(line, keyword.name) < 0) return 0;
  bool given[NUM_PARTICLE_TYPES] = {};
  for (int rows = 0; rows < NUM_PARTICLE_TYPES;) {
    const line_result got = read_logical_line(line, LINE_BUFFER_SIZE, header.header_file);
    if (got == line_result::failed) return -1;
    if (got == line_result::end_of_file || line[0] == '$') break;
    if (is_blank_line(line)) continue;
    ++rows;
    int t = row_particle_type(line);
    if (t < 0) {
      for (int u = 0; u < NUM_PARTICLE_TYPES && t < 0; ++u) {
        if (header.particle_count[u] > 0 && !given[u]) t = u;
      }
    } else if (header.particle_count[t] <= 0 || given[t]) {
      t = -1;
    }
    if (t < 0) continue;
    given[t] = true;
    double values[6];
    read_row_numbers(line, values, 6);
    header.sum_weight[t] = values[0];
    header.min_weight[t] = values[1];
    header.max_weight[t] = values[2];
    header.sum_energy[t] = values[3];  // the mean energy; opening a source weights it again
    header.min_energy[t] = values[4];
    header.max_energy[t] = values[5];
  }
  return 0;
}

int read_geometry_statistics(iaea_header_type& header, const header_keyword& keyword) {
  char line[LINE_BUFFER_SIZE] = {};
  if (header.get_blockname(line, keyword.name) < 0) return 0;
  header.x_min = header.y_min = header.z_min = 32000.0;
  header.x_max = header.y_max = header.z_max = 0.0;
  double* const minimum[3] = {&header.x_min, &header.y_min, &header.z_min};
  double* const maximum[3] = {&header.x_max, &header.y_max, &header.z_max};
  for (int c = 0; c < 3; ++c) {
    if (header.record_contents[c] != 1) continue;  // a constant coordinate has no row
    const line_result got = read_logical_line(line, LINE_BUFFER_SIZE, header.header_file);
    if (got == line_result::failed) return -1;
    if (got == line_result::end_of_file || line[0] == '$') break;
    double values[2];
    read_row_numbers(line, values, 2);
    *minimum[c] = values[0];
    *maximum[c] = values[1];
  }
  return 0;
}

}  // namespace

int iaea_header_type::read_header() {
  if (header_file == nullptr) {
    library_messages::say(stdout, "\n ERROR: Unable to open header file \n");
    return -1;
  }
  // Every keyword is looked for from the top of the file again, so the header must be a file
  // that ends: a device such as /dev/zero would be read for ever.
  struct stat status {};
  if (::fstat(::fileno(header_file), &status) == 0 && !S_ISREG(status.st_mode)) {
    library_messages::say(stdout, "\n ERROR: The header file is not a regular file \n");
    return -1;
  }
  for (const header_keyword& keyword : header_keywords) {
    if (keyword.read == read_when::phase_space && file_type != 0) continue;
    if (keyword.read == read_when::event_generator && file_type != 1) continue;
    if (keyword.count_index == 0) {
      // The per-type counts of a phase-space header are all reread, present or not.
      for (int64_t& count : particle_count) count = 0;
    }
    int status = 0;
    switch (keyword.kind) {
      case keyword_kind::integer:
      case keyword_kind::count:
      case keyword_kind::real:
        status = read_number(*this, keyword);
        break;
      case keyword_kind::text:
        status = read_text(*this, keyword);
        break;
      case keyword_kind::record_contents:
        status = read_record_contents(*this, keyword);
        break;
      case keyword_kind::record_constant:
        status = read_record_constant(*this, keyword);
        break;
      case keyword_kind::particle_statistics:
        status = read_particle_statistics(*this, keyword);
        break;
      case keyword_kind::geometry_statistics:
        status = read_geometry_statistics(*this, keyword);
        break;
    }
    if (status < 0) return -1;
    if (status > 0) {
      report_missing(keyword);
      if (keyword.missing == when_missing::fail) return -1;
    }
  }
  return 0;
}
