// TOPAS phase spaces read into IAEA columns and written from them, a block of particles at a time.
#include "topas_codec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "file_io.h"
#include "record_codec.h"
#include "text_conversions.h"

namespace topas_codec {

namespace {

// The first lines of the two TOPAS headers, as TOPAS writes them.
constexpr std::string_view BINARY_FIRST_LINE = "TOPAS Binary Phase Space";
constexpr std::string_view ASCII_FIRST_LINE = "TOPAS ASCII Phase Space";
// The lines that give the counts, each followed by its number.
constexpr std::string_view ORIGINAL_HISTORIES_LINE = "Number of Original Histories: ";
constexpr std::string_view REACHED_HISTORIES_LINE =
    "Number of Original Histories that Reached Phase Space: ";
constexpr std::string_view SCORED_PARTICLES_LINE = "Number of Scored Particles: ";
constexpr std::string_view BYTES_PER_PARTICLE_LINE = "Number of Bytes per Particle: ";
// The lines after which the columns are listed.
constexpr std::string_view BINARY_COLUMNS_LINE = "Byte order of each record is as follows:";
constexpr std::string_view ASCII_COLUMNS_LINE = "Columns of data are as follows:";
// The file name extensions.
constexpr std::string_view HEADER_EXTENSION = ".header";
constexpr std::string_view PARTICLES_EXTENSION = ".phsp";

// The default columns, in the order TOPAS writes them, each with its Binary type.
enum default_column : std::size_t {
  POSITION_X,
  POSITION_Y,
  POSITION_Z,
  COSINE_X,
  COSINE_Y,
  ENERGY,
  WEIGHT,
  PDG_CODE,
  NEGATIVE_THIRD_COSINE,
  FIRST_IN_HISTORY,
  DEFAULT_COLUMNS
};
struct column_description {
  std::string_view type;
  std::string_view name;
};
constexpr column_description DEFAULT_COLUMN[DEFAULT_COLUMNS] = {
    {"f4", "Position X [cm]"},
    {"f4", "Position Y [cm]"},
    {"f4", "Position Z [cm]"},
    {"f4", "Direction Cosine X"},
    {"f4", "Direction Cosine Y"},
    {"f4", "Energy [MeV]"},
    {"f4", "Weight"},
    {"i4", "Particle Type (in PDG Format)"},
    {"b1", "Flag to tell if Third Direction Cosine is Negative (1 means true)"},
    {"b1", "Flag to tell if this is the First Scored Particle from this History (1 means true)"}};

// The types a Binary column may have and their sizes.
struct column_type {
  std::string_view name;
  char kind;
  int32_t size;
};
constexpr column_type COLUMN_TYPES[] = {
    {"f4", 'f', 4}, {"f8", 'f', 8}, {"i4", 'i', 4}, {"i8", 'i', 8}, {"b1", 'b', 1}};

// A default Binary record: seven float32 values, the int32 PDG code and two flag bytes.
constexpr std::size_t FLOAT_BYTES = 4;
constexpr std::size_t DEFAULT_RECORD_BYTES = 7 * FLOAT_BYTES + 4 + 1 + 1;  // 34

// A Limited record: the IAEA type byte, then energy, x, y, z, u, v and weight as float32.
constexpr std::size_t LIMITED_RECORD_BYTES = 1 + 7 * FLOAT_BYTES;  // 29
constexpr int LIMITED_STORED_FLAGS = 7;  // x y z u v w weight in $RECORD_CONTENTS
// The IAEA record of the layout handed out: type byte, energy, x, y, z, u, v, weight, extra longs.
constexpr int32_t IAEA_RECORD_BYTES = 1 + 7 * 4;
constexpr int32_t IAEA_LONG_BYTES = 4;
constexpr int32_t LITTLE_ENDIAN_ORDER = 1234;  // the IAEA byte order code of this machine's order

// The names of the kinds in a TOPAS header, by IAEA type.
constexpr std::string_view KIND_NAME[IAEA_NUM_TYPES] = {"gamma", "e-", "e+", "neutron", "proton"};
constexpr int32_t PDG_OF_TYPE[IAEA_NUM_TYPES] = {PDG_PHOTON, PDG_ELECTRON, PDG_POSITRON,
                                                 PDG_NEUTRON, PDG_PROTON};

// Sizes of the reader's and the writer's buffers and blocks.
constexpr std::size_t HEADER_MAX_BYTES = std::size_t{1} << 20;
constexpr std::size_t READ_BUFFER_BYTES = std::size_t{4} << 20;
constexpr std::size_t ASCII_MAX_LINE_BYTES = std::size_t{1} << 20;
constexpr std::size_t WRITE_BUFFER_BYTES = std::size_t{4} << 20;
constexpr std::size_t ASCII_MAX_RECORD_CHARS = 256;  // ten numbers, the longest of each
constexpr int64_t RAW_BLOCK_RECORDS = 4096;
constexpr int64_t FIRST_PASS_BLOCK = 4096;
// Empty-history counts are whole numbers of a float: exact up to 2^24, never above 2^62 here.
constexpr double MAX_EMPTY_HISTORIES = 0x1p62;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A whole text as one integer, blanks around it allowed; false for anything else.
template <typename Integer>
bool parse_integer(std::string_view text, Integer& value) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_float(std::string_view text, float& value) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string quoted(std::string_view text) {
  constexpr std::size_t MAX_QUOTED = 80;
  std::string out = "'";
  for (char c : text.substr(0, MAX_QUOTED))
    out += (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > '~') ? '?' : c;
  if (text.size() > MAX_QUOTED) out += "...";
  return out + "'";
}

std::string number_text(int64_t value) { return std::to_string(value); }

// The shortest text that reads back as the same float.
std::string float_text(float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The header file's lines, their ends (\n, \r\n) taken off.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

bool all_blank(std::string_view text) { return trimmed(text).empty(); }

}  // namespace

int32_t iaea_type_of_pdg(int32_t pdg) {
  for (int32_t t = 0; t < IAEA_NUM_TYPES; ++t)
    if (PDG_OF_TYPE[t] == pdg) return t + 1;
  return 0;
}

int32_t pdg_of_iaea_type(int32_t type) {
  return type >= IAEA_PHOTON && type <= IAEA_PROTON ? PDG_OF_TYPE[type - 1] : 0;
}

std::string header_name(const std::string& base) { return base + std::string(HEADER_EXTENSION); }
std::string particles_name(const std::string& base) {
  return base + std::string(PARTICLES_EXTENSION);
}

// ---- Reader ------------------------------------------------------------------------------------

// A block of records as the file gives them, before the mapping.
struct reader::raw_block {
  std::vector<float> x, y, z, u, v, energy, weight;
  std::vector<int32_t> code;  // PDG code; Limited: the type number of the record
  std::vector<uint8_t> negative_w, first;
  std::vector<int64_t> place;  // record number (ASCII: line number), for messages
  int64_t count = 0, at = 0;   // records held, and the next to map

  explicit raw_block(int64_t capacity) {
    const auto n = static_cast<std::size_t>(capacity);
    for (auto* column : {&x, &y, &z, &u, &v, &energy, &weight}) column->resize(n);
    code.resize(n), negative_w.resize(n), first.resize(n), place.resize(n);
  }
};

reader::reader() = default;

reader::~reader() {
  // A read file: closing it cannot lose data.
  if (particles_ != nullptr) std::fclose(particles_);
}

int32_t reader::fail(std::string text) {
  message_ = std::move(text);
  failed_ = true;
  return FAILED;
}

int32_t reader::open(const std::string& header_path, const std::string& particles_path) {
  if (particles_ != nullptr || failed_) return fail("the reader is already in use");
  std::FILE* header = std::fopen(header_path.c_str(), "rb");
  if (header == nullptr) {
    const int error = errno;
    return fail("cannot open the header file " + header_path + ": " + std::strerror(error));
  }
  std::string text;
  std::vector<char> chunk(HEADER_MAX_BYTES + 1);
  const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), header);
  const bool read_error = std::ferror(header) != 0;
  std::fclose(header);
  if (read_error) return fail("cannot read the header file " + header_path);
  if (got > HEADER_MAX_BYTES)
    return fail("the header file " + header_path + " is longer than " +
                number_text(static_cast<int64_t>(HEADER_MAX_BYTES)) + " bytes");
  text.assign(chunk.data(), got);
  if (text.find('\0') != std::string::npos)
    return fail("the header file " + header_path + " holds a NUL byte: it is not text");
  const std::vector<std::string> lines = split_lines(text);

  std::size_t first_line = 0;
  while (first_line < lines.size() && all_blank(lines[first_line])) ++first_line;
  int32_t parsed;
  if (!lines.empty() && lines[0] == BINARY_FIRST_LINE) {
    form_ = form::binary;
    parsed = parse_binary_header(lines);
  } else if (!lines.empty() && lines[0] == ASCII_FIRST_LINE) {
    form_ = form::ascii;
    parsed = parse_ascii_header(lines);
  } else if (first_line < lines.size() && trimmed(lines[first_line]).front() == '$') {
    form_ = form::limited;
    parsed = parse_limited_header(lines);
  } else {
    return fail("the header file " + header_path + " begins with " +
                quoted(lines.empty() ? std::string() : lines[0]) + ", not '" +
                std::string(BINARY_FIRST_LINE) + "', '" + std::string(ASCII_FIRST_LINE) +
                "' or a $TITLE block");
  }
  if (parsed != DONE) return FAILED;

  particles_ = std::fopen(particles_path.c_str(), "rb");
  if (particles_ == nullptr) {
    const int error = errno;
    return fail("cannot open the particle file " + particles_path + ": " + std::strerror(error));
  }
  struct stat status {};
  if (::fstat(fileno(particles_), &status) != 0 || !S_ISREG(status.st_mode))
    return fail("the particle file " + particles_path + " is not a regular file");
  const auto file_bytes = static_cast<int64_t>(status.st_size);
  if (form_ != form::ascii) {
    const auto record = static_cast<int64_t>(bytes_per_particle_);
    if (file_bytes % record != 0)
      return fail("the particle file " + particles_path + " holds " + number_text(file_bytes) +
                  " bytes, not a whole number of " + number_text(record) + "-byte records");
  }
  buffer_.resize(std::max<std::size_t>(
      READ_BUFFER_BYTES, 2 * static_cast<std::size_t>(std::max<int64_t>(bytes_per_particle_, 1))));
  return first_pass();
}

// The counts of a Binary or ASCII header, from line `first` on.
int32_t reader::parse_counts(const std::vector<std::string>& lines, std::size_t first) {
  int64_t orig = -1, reached = -1;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    struct count_line {
      std::string_view start;
      int64_t* value;
    };
    const count_line counts[] = {{REACHED_HISTORIES_LINE, &reached},
                                 {ORIGINAL_HISTORIES_LINE, &orig},
                                 {SCORED_PARTICLES_LINE, &scored_particles_},
                                 {BYTES_PER_PARTICLE_LINE, &bytes_per_particle_}};
    for (const count_line& count : counts) {
      if (!starts_with(line, count.start)) continue;
      if (!parse_integer(line.substr(count.start.size()), *count.value) || *count.value < 0)
        return fail("header line " + number_text(static_cast<int64_t>(i + 1)) + ": " +
                    quoted(line) + " does not end in a count");
      break;
    }
  }
  if (orig < 0)
    return fail("the header has no line '" + std::string(ORIGINAL_HISTORIES_LINE) + "N'");
  if (scored_particles_ < 0)
    return fail("the header has no line '" + std::string(SCORED_PARTICLES_LINE) + "N'");
  layout_.orig_histories = orig;
  return DONE;
}

int32_t reader::parse_binary_header(const std::vector<std::string>& lines) {
  if (parse_counts(lines, 1) != DONE) return FAILED;
  if (bytes_per_particle_ < 0)
    return fail("the header has no line '" + std::string(BYTES_PER_PARTICLE_LINE) + "N'");
  std::size_t i = 1;
  while (i < lines.size() && trimmed(lines[i]) != BINARY_COLUMNS_LINE) ++i;
  if (i == lines.size())
    return fail("the header has no line '" + std::string(BINARY_COLUMNS_LINE) + "'");
  std::size_t offset = 0;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = trimmed(lines[i]);
    const std::size_t colon = line.find(':');
    // The list ends at a blank line or at a line of another kind ("Number of e-: 7").
    if (line.empty() || colon == std::string_view::npos) break;
    const std::string_view type = trimmed(line.substr(0, colon));
    if (type.empty() || type.find_first_of(" \t") != std::string_view::npos) break;
    const column_type* known = nullptr;
    for (const column_type& candidate : COLUMN_TYPES)
      if (candidate.name == type) known = &candidate;
    const std::string name(trimmed(line.substr(colon + 1)));
    if (known == nullptr)
      return fail("header line " + number_text(static_cast<int64_t>(i + 1)) + ": column " +
                  quoted(name) + " has the unknown type " + quoted(type) +
                  " (known: f4, f8, i4, i8, b1)");
    columns_.push_back({known->kind, known->size, offset, name});
    offset += static_cast<std::size_t>(known->size);
  }
  default_at_.assign(DEFAULT_COLUMNS, columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    for (std::size_t d = 0; d < DEFAULT_COLUMNS; ++d) {
      if (columns_[c].name != DEFAULT_COLUMN[d].name) continue;
      if (default_at_[d] != columns_.size())
        return fail("the header lists the column " + quoted(columns_[c].name) + " twice");
      const column_type* declared = nullptr;
      for (const column_type& candidate : COLUMN_TYPES)
        if (candidate.kind == columns_[c].type && candidate.size == columns_[c].size)
          declared = &candidate;
      if (declared == nullptr || declared->name != DEFAULT_COLUMN[d].type)
        return fail("the header declares the column " + quoted(columns_[c].name) + " as " +
                    std::string(declared == nullptr ? "?" : declared->name) + ", not " +
                    std::string(DEFAULT_COLUMN[d].type));
      default_at_[d] = c;
    }
  }
  for (std::size_t d = 0; d < DEFAULT_COLUMNS; ++d)
    if (default_at_[d] == columns_.size())
      return fail("the header lists no column " + quoted(DEFAULT_COLUMN[d].name));
  if (static_cast<int64_t>(offset) != bytes_per_particle_)
    return fail("the header gives " + number_text(bytes_per_particle_) +
                " bytes per particle, but its columns take " +
                number_text(static_cast<int64_t>(offset)));
  losses_.columns_unused = static_cast<int64_t>(columns_.size() - DEFAULT_COLUMNS);
  return DONE;
}

int32_t reader::parse_ascii_header(const std::vector<std::string>& lines) {
  if (parse_counts(lines, 1) != DONE) return FAILED;
  std::size_t i = 1;
  while (i < lines.size() && trimmed(lines[i]) != ASCII_COLUMNS_LINE) ++i;
  if (i == lines.size())
    return fail("the header has no line '" + std::string(ASCII_COLUMNS_LINE) + "'");
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = trimmed(lines[i]);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) break;
    int64_t number = 0;
    if (!parse_integer(line.substr(0, colon), number)) break;  // a line of another kind
    if (number != static_cast<int64_t>(columns_.size()) + 1)
      return fail("header line " + number_text(static_cast<int64_t>(i + 1)) + " numbers a column " +
                  number_text(number) + " where column " +
                  number_text(static_cast<int64_t>(columns_.size()) + 1) + " is due");
    columns_.push_back({'t', 0, 0, std::string(trimmed(line.substr(colon + 1)))});
  }
  default_at_.assign(DEFAULT_COLUMNS, columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    for (std::size_t d = 0; d < DEFAULT_COLUMNS; ++d) {
      if (columns_[c].name != DEFAULT_COLUMN[d].name) continue;
      if (default_at_[d] != columns_.size())
        return fail("the header lists the column " + quoted(columns_[c].name) + " twice");
      default_at_[d] = c;
    }
  }
  for (std::size_t d = 0; d < DEFAULT_COLUMNS; ++d)
    if (default_at_[d] == columns_.size())
      return fail("the header lists no column " + quoted(DEFAULT_COLUMN[d].name));
  losses_.columns_unused = static_cast<int64_t>(columns_.size() - DEFAULT_COLUMNS);
  return DONE;
}

// The short IAEA-like header of a Limited phase space: blocks `$NAME:` each followed by its lines,
// `//` beginning a comment. Blocks other than the seven it may hold are passed over.
int32_t reader::parse_limited_header(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> blocks;
  std::vector<std::string>* current = nullptr;
  for (const std::string& whole : lines) {
    std::string_view line = whole;
    const std::size_t comment = line.find("//");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    const std::string_view content = trimmed(line);
    if (!content.empty() && content.front() == '$') {
      const std::size_t colon = content.find(':');
      const std::string name(trimmed(
          content.substr(1, colon == std::string_view::npos ? std::string_view::npos : colon - 1)));
      current = &blocks[name];
      if (colon != std::string_view::npos && !all_blank(content.substr(colon + 1)))
        current->emplace_back(trimmed(content.substr(colon + 1)));
      continue;
    }
    if (current != nullptr) current->emplace_back(trimmed(line));
  }
  // The first number of a block, or -1 when the block is missing; false when it holds none.
  auto number_of = [&blocks](const std::string& name, int64_t& value) {
    value = -1;
    const auto found = blocks.find(name);
    if (found == blocks.end()) return true;
    for (const std::string& line : found->second) {
      if (line.empty()) continue;
      const std::string_view first = std::string_view(line).substr(0, line.find_first_of(" \t"));
      return parse_integer(first, value) && value >= 0;
    }
    return false;
  };
  int64_t record_length, orig, particles, extra_floats, extra_ints;
  for (const auto& [name, value] :
       {std::pair<const char*, int64_t*>{"RECORD_LENGTH", &record_length},
        {"ORIG_HISTORIES", &orig},
        {"PARTICLES", &particles},
        {"EXTRA_FLOATS", &extra_floats},
        {"EXTRA_INTS", &extra_ints}})
    if (!number_of(name, *value))
      return fail(std::string("the header's $") + name + " holds no count");
  if (record_length < 0) return fail("the header has no $RECORD_LENGTH");
  if (record_length != static_cast<int64_t>(LIMITED_RECORD_BYTES))
    return fail("the header gives records of " + number_text(record_length) +
                " bytes; a Limited TOPAS particle file holds records of " +
                number_text(static_cast<int64_t>(LIMITED_RECORD_BYTES)));
  if (orig < 0) return fail("the header has no $ORIG_HISTORIES");
  if (extra_floats > 0 || extra_ints > 0)
    return fail("the header gives " + number_text(std::max<int64_t>(extra_floats, 0)) +
                " extra floats and " + number_text(std::max<int64_t>(extra_ints, 0)) +
                " extra longs; a Limited TOPAS record holds none");
  const auto contents = blocks.find("RECORD_CONTENTS");
  if (contents != blocks.end()) {
    int flag = 0;
    for (const std::string& line : contents->second) {
      if (line.empty()) continue;
      int64_t value = 0;
      if (!parse_integer(std::string_view(line).substr(0, line.find_first_of(" \t")), value))
        return fail("the header's $RECORD_CONTENTS holds " + quoted(line) + ", not a number");
      const int64_t expected = flag < LIMITED_STORED_FLAGS ? 1 : 0;
      if (value != expected)
        return fail("the header's $RECORD_CONTENTS gives " + number_text(value) + " in line " +
                    number_text(flag + 1) + " where a Limited TOPAS record has " +
                    number_text(expected) + ": every variable stored, no extras");
      ++flag;
    }
  }
  const auto title = blocks.find("TITLE");
  if (title != blocks.end()) {
    std::vector<std::string> text = title->second;
    while (!text.empty() && text.back().empty()) text.pop_back();
    std::size_t from = 0;
    while (from < text.size() && text[from].empty()) ++from;
    for (std::size_t i = from; i < text.size(); ++i) title_ += (i > from ? "\n" : "") + text[i];
  }
  layout_.orig_histories = orig;
  scored_particles_ = particles;
  bytes_per_particle_ = static_cast<int64_t>(LIMITED_RECORD_BYTES);
  return DONE;
}

// Reads the whole particle file once, through the same decoding and mapping as the reads after,
// so that every record is checked at the opening, empty-history records are known before the
// first particle is handed out (the layout gets an incremental history number for them), and the
// layout counts the particles of each type. Then the file is read again from its start.
int32_t reader::first_pass() {
  const iaea_columns none{};
  std::vector<int32_t> types(static_cast<std::size_t>(FIRST_PASS_BLOCK));
  iaea_columns only_types = none;
  only_types.type = types.data();
  int64_t kept = 0, per_type[IAEA_NUM_TYPES] = {};
  for (;;) {
    int64_t n_read = 0;
    const int32_t status = read(FIRST_PASS_BLOCK, only_types, &n_read);
    if (status == FAILED) return FAILED;
    for (int64_t i = 0; i < n_read; ++i) ++per_type[types[static_cast<std::size_t>(i)] - 1];
    kept += n_read;
    if (status == END) break;
  }
  const int64_t records = records_decoded_;
  const int64_t empty_records = losses_.empty_history_records;
  // A header without a count ($PARTICLES of a Limited header) is taken at the file's word.
  if (scored_particles_ >= 0 && records != scored_particles_ &&
      records - empty_records != scored_particles_) {
    const std::string held = form_ == form::ascii ? " lines of particles" : " records";
    return fail("the particle file holds " + number_text(records) + held +
                (empty_records > 0 ? " (" + number_text(empty_records) + " of empty histories)"
                                   : std::string()) +
                ", but the header counts " + number_text(scored_particles_) + " scored particles");
  }
  incremental_ = empty_records > 0;
  if (incremental_ && most_begun_at_once_ > std::numeric_limits<int32_t>::max())
    return fail("a particle of the file begins " + number_text(most_begun_at_once_) +
                " histories, more than an incremental history number holds");
  layout_.access = IAEA_READ;
  layout_.file_type = IAEA_PHASE_SPACE_FILE;
  layout_.byte_order = LITTLE_ENDIAN_ORDER;
  layout_.machine_byte_order = LITTLE_ENDIAN_ORDER;
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    layout_.stored[k] = 1;
    layout_.constant[k] = IAEA_NO_CONSTANT;
  }
  layout_.n_extra_float = 0;
  layout_.n_extra_long = incremental_ ? 1 : 0;
  if (incremental_) layout_.extralong_type[0] = IAEA_INCREMENTAL_HISTORY_NUMBER;
  layout_.record_length = IAEA_RECORD_BYTES + IAEA_LONG_BYTES * layout_.n_extra_long;
  layout_.n_particles = kept;
  for (int t = 0; t < IAEA_NUM_TYPES; ++t) layout_.particle_count[t] = per_type[t];
  layout_.checksum = kept * layout_.record_length;
  layout_.particle_file_bytes = layout_.checksum;
  const int64_t unused = losses_.columns_unused;
  losses_ = loss_report{};
  losses_.columns_unused = unused;
  return rewind();
}

int32_t reader::rewind() {
  if (std::fseek(particles_, 0, SEEK_SET) != 0) return fail("cannot read the particle file again");
  std::clearerr(particles_);
  buffer_at_ = buffer_end_ = 0;
  file_ended_ = ended_ = false;
  records_decoded_ = line_number_ = pending_histories_ = 0;
  if (raw_) raw_->count = raw_->at = 0;
  return DONE;
}

// Moves the bytes not yet decoded to the buffer's start and reads more after them. False when
// nothing more came.
bool reader::refill_buffer() {
  if (file_ended_) return false;
  if (buffer_at_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + buffer_at_, buffer_end_ - buffer_at_);
    buffer_end_ -= buffer_at_;
    buffer_at_ = 0;
  }
  const std::size_t room = buffer_.size() - buffer_end_;
  if (room == 0) return false;
  const std::size_t got = std::fread(buffer_.data() + buffer_end_, 1, room, particles_);
  buffer_end_ += got;
  if (got < room) file_ended_ = true;
  return got > 0;
}

int32_t reader::decode_next(raw_block& block, int64_t capacity, int64_t* decoded) {
  *decoded = 0;
  block.count = block.at = 0;
  switch (form_) {
    case form::binary:
      return decode_binary(block, capacity, decoded);
    case form::ascii:
      return decode_ascii(block, capacity, decoded);
    case form::limited:
      return decode_limited(block, capacity, decoded);
  }
  return fail("unknown form");
}

int64_t reader::buffered_records(std::size_t length, int64_t capacity) {
  if (buffer_end_ - buffer_at_ < length) refill_buffer();
  const std::size_t available = buffer_end_ - buffer_at_;
  if (available < length) {
    if (available > 0 || std::ferror(particles_)) {
      fail("the particle file ends inside record " + number_text(records_decoded_ + 1));
      return -1;
    }
    return 0;
  }
  return std::min<int64_t>(capacity, static_cast<int64_t>(available / length));
}

int32_t reader::decode_binary(raw_block& block, int64_t capacity, int64_t* decoded) {
  const auto length = static_cast<std::size_t>(bytes_per_particle_);
  const int64_t n = buffered_records(length, capacity);
  if (n <= 0) return n < 0 ? FAILED : DONE;
  const unsigned char* records =
      reinterpret_cast<const unsigned char*>(buffer_.data()) + buffer_at_;
  std::size_t offset[DEFAULT_COLUMNS];
  for (std::size_t d = 0; d < DEFAULT_COLUMNS; ++d) offset[d] = columns_[default_at_[d]].offset;
  float* const floats[] = {block.x.data(), block.y.data(),      block.z.data(),     block.u.data(),
                           block.v.data(), block.energy.data(), block.weight.data()};
  for (std::size_t d = POSITION_X; d <= WEIGHT; ++d) {
    const unsigned char* in = records + offset[d];
    float* out = floats[d];
    for (int64_t i = 0; i < n; ++i)
      out[i] = record_codec::load_float(in + static_cast<std::size_t>(i) * length);
  }
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char* record = records + static_cast<std::size_t>(i) * length;
    const auto k = static_cast<std::size_t>(i);
    block.code[k] = record_codec::load_int32(record + offset[PDG_CODE]);
    block.negative_w[k] = record[offset[NEGATIVE_THIRD_COSINE]] != 0;
    block.first[k] = record[offset[FIRST_IN_HISTORY]] != 0;
    block.place[k] = records_decoded_ + i + 1;
  }
  buffer_at_ += static_cast<std::size_t>(n) * length;
  records_decoded_ += n;
  block.count = *decoded = n;
  return DONE;
}

int32_t reader::decode_limited(raw_block& block, int64_t capacity, int64_t* decoded) {
  const std::size_t length = LIMITED_RECORD_BYTES;
  const int64_t n = buffered_records(length, capacity);
  if (n <= 0) return n < 0 ? FAILED : DONE;
  const unsigned char* records =
      reinterpret_cast<const unsigned char*>(buffer_.data()) + buffer_at_;
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char* record = records + static_cast<std::size_t>(i) * length;
    const auto k = static_cast<std::size_t>(i);
    block.code[k] = record_codec::type_of(record[0]);
    block.negative_w[k] = static_cast<int8_t>(record[0]) < 0;
    const float signed_energy = record_codec::load_float(record + 1);
    // As the IAEA records: a negative energy marks a new history (neither -0 nor a NaN does).
    block.first[k] = signed_energy < 0.0f;
    block.energy[k] = std::fabs(signed_energy);
    block.x[k] = record_codec::load_float(record + 5);
    block.y[k] = record_codec::load_float(record + 9);
    block.z[k] = record_codec::load_float(record + 13);
    block.u[k] = record_codec::load_float(record + 17);
    block.v[k] = record_codec::load_float(record + 21);
    block.weight[k] = record_codec::load_float(record + 25);
    block.place[k] = records_decoded_ + i + 1;
  }
  buffer_at_ += static_cast<std::size_t>(n) * length;
  records_decoded_ += n;
  block.count = *decoded = n;
  return DONE;
}

// ASCII: one particle a line; blank lines are passed over. Fields of columns the mapping does not
// use are passed over as they are (they may be text); the mapped ones must be numbers, and the
// PDG code and the flags integers.
int32_t reader::decode_ascii(raw_block& block, int64_t capacity, int64_t* decoded) {
  const std::size_t n_columns = columns_.size();
  std::vector<int> mapped(n_columns, -1);
  for (std::size_t d = 0; d < DEFAULT_COLUMNS; ++d) mapped[default_at_[d]] = static_cast<int>(d);
  int64_t n = 0;
  while (n < capacity) {
    const char* begin = buffer_.data() + buffer_at_;
    const char* end = buffer_.data() + buffer_end_;
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    if (newline == nullptr && !file_ended_) {
      if (buffer_at_ == 0 && buffer_end_ >= ASCII_MAX_LINE_BYTES)
        return fail("line " + number_text(line_number_ + 1) +
                    " of the particle file is longer than " +
                    number_text(static_cast<int64_t>(ASCII_MAX_LINE_BYTES)) + " bytes");
      refill_buffer();
      if (std::ferror(particles_)) return fail("cannot read the particle file");
      continue;
    }
    if (newline == nullptr && begin == end) break;  // the file ended after its last line
    const char* line_end = newline == nullptr ? end : newline;
    buffer_at_ =
        static_cast<std::size_t>((newline == nullptr ? end : newline + 1) - buffer_.data());
    ++line_number_;
    const std::string_view line(begin, static_cast<std::size_t>(line_end - begin));
    if (all_blank(line)) continue;
    const auto k = static_cast<std::size_t>(n);
    std::size_t at = 0, field = 0;
    auto where = [this] { return "line " + number_text(line_number_) + " of the particle file: "; };
    for (;;) {
      while (at < line.size() && is_blank(line[at])) ++at;
      if (at == line.size()) break;
      std::size_t stop = at;
      while (stop < line.size() && !is_blank(line[stop])) ++stop;
      const std::string_view token = line.substr(at, stop - at);
      at = stop;
      if (field >= n_columns)
        return fail(where() + "more than the " + number_text(static_cast<int64_t>(n_columns)) +
                    " fields the header lists");
      const int d = mapped[field];
      if (d >= 0) {
        bool good;
        if (d <= static_cast<int>(WEIGHT)) {
          float* const floats[] = {block.x.data(),     block.y.data(), block.z.data(),
                                   block.u.data(),     block.v.data(), block.energy.data(),
                                   block.weight.data()};
          good = parse_float(token, floats[d][k]);
        } else {
          int32_t value = 0;
          good = parse_integer(token, value);
          if (d == static_cast<int>(PDG_CODE))
            block.code[k] = value;
          else if (d == static_cast<int>(NEGATIVE_THIRD_COSINE))
            block.negative_w[k] = value != 0;
          else
            block.first[k] = value != 0;
        }
        if (!good)
          return fail(where() + "field " + number_text(static_cast<int64_t>(field + 1)) + " (" +
                      columns_[field].name + ") " + quoted(token) +
                      (d <= static_cast<int>(WEIGHT) ? " is not a number" : " is not an integer"));
      }
      ++field;
    }
    if (field < n_columns)
      return fail(where() + number_text(static_cast<int64_t>(field)) +
                  " fields where the header lists " + number_text(static_cast<int64_t>(n_columns)));
    block.place[k] = line_number_;
    ++records_decoded_;
    ++n;
  }
  block.count = *decoded = n;
  return DONE;
}

int32_t reader::read(int64_t n, const iaea_columns& c, int64_t* n_read) {
  if (n_read == nullptr) return fail("no place for the count of particles read");
  *n_read = 0;
  if (failed_) return FAILED;
  if (particles_ == nullptr) return fail("the reader has no phase space open");
  if (n < 0) return fail("a negative count of particles to read");
  if (!raw_) raw_ = std::make_unique<raw_block>(RAW_BLOCK_RECORDS);
  raw_block& raw = *raw_;
  int64_t out = 0;
  const bool binary_or_ascii = form_ != form::limited;
  while (out < n) {
    if (ended_) break;
    if (raw.at == raw.count) {
      int64_t decoded = 0;
      if (decode_next(raw, RAW_BLOCK_RECORDS, &decoded) != DONE) {
        *n_read = out;
        return FAILED;
      }
      if (decoded == 0) {
        ended_ = true;
        losses_.histories_after_last_particle += pending_histories_;
        pending_histories_ = 0;
        break;
      }
    }
    for (; raw.at < raw.count && out < n; ++raw.at) {
      const auto i = static_cast<std::size_t>(raw.at);
      const float weight = raw.weight[i];
      auto where = [this, &raw, i] {
        return (form_ == form::ascii ? "line " : "record ") + number_text(raw.place[i]) +
               " of the particle file: ";
      };
      if (binary_or_ascii && weight < 0.0f) {
        // A record of weight -N: N histories that left no particle.
        const double histories = -static_cast<double>(weight);
        if (histories != std::floor(histories) || histories > MAX_EMPTY_HISTORIES) {
          *n_read = out;
          return fail(where() + "the weight " + float_text(weight) +
                      " is neither a weight nor a whole count of empty histories");
        }
        const auto count = static_cast<int64_t>(histories);
        if (pending_histories_ > std::numeric_limits<int64_t>::max() - count) {
          *n_read = out;
          return fail(where() + "more empty histories than 64 bits count");
        }
        pending_histories_ += count;
        ++losses_.empty_history_records;
        losses_.empty_histories += count;
        continue;
      }
      const int32_t code = raw.code[i];
      const int32_t type = binary_or_ascii
                               ? iaea_type_of_pdg(code)
                               : (code >= IAEA_PHOTON && code <= IAEA_PROTON ? code : 0);
      if (type == 0) {
        ++losses_.particles_skipped;
        ++(binary_or_ascii ? losses_.skipped_pdg_codes : losses_.skipped_type_codes)[code];
        pending_histories_ += raw.first[i];
        continue;
      }
      const float energy = raw.energy[i];
      if (energy < 0.0f) {
        *n_read = out;
        return fail(where() + "the energy " + float_text(energy) + " is negative");
      }
      const int64_t started = pending_histories_ + raw.first[i];
      int32_t history;
      if (incremental_) {
        if (started > std::numeric_limits<int32_t>::max()) {
          *n_read = out;
          return fail(where() + "the particle begins " + number_text(started) +
                      " histories, more than an incremental history number holds");
        }
        history = static_cast<int32_t>(started);
        if (c.extra_longs != nullptr) c.extra_longs[out] = history;
      } else {
        history = started > 0 ? 1 : 0;
        if (started > 1) losses_.histories_merged += started - 1;
        most_begun_at_once_ = std::max(most_begun_at_once_, started);
      }
      pending_histories_ = 0;
      float u = raw.u[i], v = raw.v[i];
      const double length = static_cast<double>(u) * u + static_cast<double>(v) * v;
      if (!(length <= 1.0)) ++losses_.directions_rescaled;
      const float w = record_codec::rebuild_w(u, v, raw.negative_w[i] != 0);
      if (c.type != nullptr) c.type[out] = type;
      if (c.energy != nullptr) c.energy[out] = energy;
      if (c.weight != nullptr) c.weight[out] = weight;
      if (c.x != nullptr) c.x[out] = raw.x[i];
      if (c.y != nullptr) c.y[out] = raw.y[i];
      if (c.z != nullptr) c.z[out] = raw.z[i];
      if (c.u != nullptr) c.u[out] = u;
      if (c.v != nullptr) c.v[out] = v;
      if (c.w != nullptr) c.w[out] = w;
      if (c.history != nullptr) c.history[out] = history;
      ++out;
    }
  }
  *n_read = out;
  return out == n ? DONE : END;
}

// ---- Writer ------------------------------------------------------------------------------------

writer::~writer() {
  // Abandoned without close(): the files are closed as they stand, their header never written.
  if (particles_ != nullptr) file_io::fclose(particles_);
  if (header_ != nullptr) file_io::fclose(header_);
}

int32_t writer::fail(std::string text, int error) {
  message_ = std::move(text);
  errno_ = error;
  failed_ = true;
  return FAILED;
}

int32_t writer::create(const std::string& header_path, const std::string& particles_path,
                       form form_written, const iaea_header_info& layout, int64_t orig_histories) {
  if (header_ != nullptr || particles_ != nullptr || failed_)
    return fail("the writer is already in use", 0);
  if (form_written == form::limited)
    return fail("TOPAS phase spaces are written Binary or ASCII, not Limited", 0);
  if (orig_histories < 0) return fail("a negative count of original histories", 0);
  if (layout.n_extra_float < 0 || layout.n_extra_float > IAEA_NUM_EXTRA_FLOAT ||
      layout.n_extra_long < 0 || layout.n_extra_long > IAEA_NUM_EXTRA_LONG)
    return fail("the layout's extra counts are not 0 to 10", 0);
  form_ = form_written;
  layout_ = layout;
  orig_histories_ = orig_histories;
  particles_ = std::fopen(particles_path.c_str(), "wb");
  if (particles_ == nullptr) {
    const int error = errno;
    return fail("cannot create the particle file " + particles_path + ": " + std::strerror(error),
                error);
  }
  header_ = std::fopen(header_path.c_str(), "wb");
  if (header_ == nullptr) {
    const int error = errno;
    return fail("cannot create the header file " + header_path + ": " + std::strerror(error),
                error);
  }
  buffer_.resize(WRITE_BUFFER_BYTES);
  return DONE;
}

int32_t writer::flush_buffer() {
  if (buffer_used_ == 0) return DONE;
  errno = 0;
  const std::size_t written = file_io::fwrite(buffer_.data(), 1, buffer_used_, particles_);
  if (written != buffer_used_) {
    const int error = errno;
    return fail("cannot write the particle file: " + std::string(std::strerror(error)), error);
  }
  buffer_used_ = 0;
  return DONE;
}

int32_t writer::write(int64_t n, const iaea_columns& c) {
  if (failed_) return FAILED;
  if (particles_ == nullptr) {
    message_ = "the writer has no phase space open";
    return FAILED;
  }
  auto refuse = [this](std::string text) {
    message_ = std::move(text);  // a refused call writes nothing and leaves the writer usable
    return FAILED;
  };
  if (n < 0) return refuse("a negative count of particles to write");
  if (c.type == nullptr || c.energy == nullptr) return refuse("no type or energy column");
  const float* variable[IAEA_NUM_VARIABLES] = {c.x, c.y, c.z, c.u, c.v, c.w, c.weight};
  constexpr const char* VARIABLE_NAME[IAEA_NUM_VARIABLES] = {"x", "y", "z",     "u",
                                                             "v", "w", "weight"};
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k)
    if (variable[k] == nullptr && layout_.stored[k] != 0)
      return refuse(std::string("no ") + VARIABLE_NAME[k] + " column, which the layout stores");
  for (int64_t i = 0; i < n; ++i) {
    // The words are made only for a particle refused: this loop looks at every particle.
    const auto which = [i] { return "particle " + number_text(i) + " of the call: "; };
    if (c.type[i] < IAEA_PHOTON || c.type[i] > IAEA_PROTON)
      return refuse(which() + "the type " + number_text(c.type[i]) + " is not 1 to 5");
    if (c.energy[i] < 0.0f) return refuse(which() + "the energy is negative");
    const float weight = c.weight != nullptr ? c.weight[i] : layout_.constant[IAEA_WEIGHT];
    // A negative weight would read back as a record of empty histories.
    if (weight < 0.0f) return refuse(which() + "the weight is negative");
  }
  losses_.extra_floats_dropped += n * layout_.n_extra_float;
  losses_.extra_longs_dropped += n * layout_.n_extra_long;
  for (int64_t i = 0; i < n; ++i) {
    float value[IAEA_NUM_VARIABLES];
    for (int k = 0; k < IAEA_NUM_VARIABLES; ++k)
      value[k] = variable[k] != nullptr ? variable[k][i] : layout_.constant[k];
    const int32_t type = c.type[i];
    const float energy = c.energy[i];
    const int32_t history = c.history != nullptr ? c.history[i] : 0;
    const bool first = history > 0;
    const bool negative_w = value[IAEA_W] < 0.0f;  // as the IAEA type byte takes w's sign
    if (history > 1) losses_.histories_merged += history - 1;
    histories_begun_ += first;
    const int t = type - 1;
    if (count_[t] == 0 || energy < min_energy_[t]) min_energy_[t] = energy;
    if (count_[t] == 0 || energy > max_energy_[t]) max_energy_[t] = energy;
    ++count_[t];
    const int32_t pdg = pdg_of_iaea_type(type);
    if (buffer_.size() - buffer_used_ < ASCII_MAX_RECORD_CHARS && flush_buffer() != DONE)
      return FAILED;
    char* out = buffer_.data() + buffer_used_;
    if (form_ == form::binary) {
      const float floats[] = {value[IAEA_X], value[IAEA_Y], value[IAEA_Z],     value[IAEA_U],
                              value[IAEA_V], energy,        value[IAEA_WEIGHT]};
      std::memcpy(out, floats, sizeof floats);
      std::memcpy(out + sizeof floats, &pdg, sizeof pdg);
      out[sizeof floats + sizeof pdg] = negative_w ? 1 : 0;
      out[sizeof floats + sizeof pdg + 1] = first ? 1 : 0;
      buffer_used_ += DEFAULT_RECORD_BYTES;
    } else {
      char* const limit = buffer_.data() + buffer_.size();
      const float floats[] = {value[IAEA_X], value[IAEA_Y], value[IAEA_Z],     value[IAEA_U],
                              value[IAEA_V], energy,        value[IAEA_WEIGHT]};
      for (float f : floats) {
        out = std::to_chars(out, limit, f).ptr;
        *out++ = ' ';
      }
      out = std::to_chars(out, limit, pdg).ptr;
      *out++ = ' ';
      *out++ = negative_w ? '1' : '0';
      *out++ = ' ';
      *out++ = first ? '1' : '0';
      *out++ = '\n';
      buffer_used_ = static_cast<std::size_t>(out - buffer_.data());
    }
    ++particles_written_;
  }
  return DONE;
}

std::string writer::header_text() const {
  std::string text(form_ == form::binary ? BINARY_FIRST_LINE : ASCII_FIRST_LINE);
  text += "\n\n";
  text += std::string(ORIGINAL_HISTORIES_LINE) + number_text(orig_histories_) + "\n";
  text += std::string(REACHED_HISTORIES_LINE) + number_text(histories_begun_) + "\n";
  text += std::string(SCORED_PARTICLES_LINE) + number_text(particles_written_) + "\n";
  if (form_ == form::binary) {
    text += std::string(BYTES_PER_PARTICLE_LINE) +
            number_text(static_cast<int64_t>(DEFAULT_RECORD_BYTES)) + "\n\n";
    text += std::string(BINARY_COLUMNS_LINE) + "\n";
    for (const column_description& column : DEFAULT_COLUMN)
      text += std::string(column.type) + ": " + std::string(column.name) + "\n";
  } else {
    text += "\n" + std::string(ASCII_COLUMNS_LINE) + "\n";
    for (std::size_t d = 0; d < DEFAULT_COLUMNS; ++d) {
      const std::string number = number_text(static_cast<int64_t>(d + 1));
      text += (number.size() < 2 ? " " : "") + number + ": " + std::string(DEFAULT_COLUMN[d].name) +
              "\n";
    }
  }
  text += "\n";
  for (int t = 0; t < IAEA_NUM_TYPES; ++t)
    text += "Number of " + std::string(KIND_NAME[t]) + ": " + number_text(count_[t]) + "\n";
  for (int t = 0; t < IAEA_NUM_TYPES; ++t) {
    if (count_[t] == 0) continue;
    text += "\nMinimum Kinetic Energy of " + std::string(KIND_NAME[t]) + ": " +
            float_text(min_energy_[t]) + " MeV\n";
    text += "Maximum Kinetic Energy of " + std::string(KIND_NAME[t]) + ": " +
            float_text(max_energy_[t]) + " MeV\n";
  }
  return text;
}

int32_t writer::close() {
  if (particles_ == nullptr && header_ == nullptr) {
    if (!failed_) message_ = "the writer has no phase space open";
    return FAILED;
  }
  if (!failed_) flush_buffer();
  if (!failed_ && header_ != nullptr) {
    const std::string text = header_text();
    errno = 0;
    if (file_io::fwrite(text.data(), 1, text.size(), header_) != text.size()) {
      const int error = errno;
      fail("cannot write the header file: " + std::string(std::strerror(error)), error);
    }
  }
  std::FILE* files[] = {particles_, header_};
  constexpr const char* FILE_NAME[] = {"particle", "header"};
  particles_ = header_ = nullptr;
  for (int f = 0; f < 2; ++f) {
    if (files[f] == nullptr) continue;
    errno = 0;
    if (file_io::fclose(files[f]) != 0 && !failed_) {
      const int error = errno;
      fail(std::string("cannot close the ") + FILE_NAME[f] + " file: " + std::strerror(error),
           error);
    }
  }
  return failed_ ? FAILED : DONE;
}

}  // namespace topas_codec
