// MCPL particle lists read into and written from IAEA columns, a block of records at a time.
#include "mcpl_codec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "file_io.h"
#include "iaea_phsp.h"
#include "record_codec.h"

namespace mcpl_codec {

namespace {

constexpr char MAGIC[] = "MCPL";
constexpr std::size_t MAGIC_SIZE = 4;
constexpr char VERSION[] = "003";
constexpr std::size_t VERSION_SIZE = 3;
constexpr std::size_t ENDIANNESS_OFFSET = 7;
constexpr char LITTLE_ENDIAN_MARK = 'L';
constexpr char BIG_ENDIAN_MARK = 'B';
constexpr std::size_t COUNT_OFFSET = 8;
constexpr std::size_t FIXED_HEADER_SIZE = 48;  // up to the universal weight
constexpr std::size_t COMMENTS_OFFSET = 16, BLOBS_OFFSET = 20, USERFLAGS_OFFSET = 24;
constexpr std::size_t POLARISATION_OFFSET = 28, SINGLE_PRECISION_OFFSET = 32;
constexpr std::size_t UNIVERSAL_PDGCODE_OFFSET = 36, RECORD_SIZE_OFFSET = 40;
constexpr std::size_t UNIVERSAL_WEIGHT_FLAG_OFFSET = 44;
constexpr std::size_t UNIVERSAL_WEIGHT_SIZE = 8;
constexpr std::size_t LENGTH_SIZE = 4;  // the uint32 before each string of the header
constexpr std::size_t PDGCODE_SIZE = 4, USERFLAGS_SIZE = 4;
constexpr int POLARISATION_VALUES = 3, POSITION_VALUES = 3, PACKED_VALUES = 3, TIME_VALUES = 1;
constexpr int WEIGHT_VALUES = 1;
constexpr bool HOST_IS_BIG_ENDIAN = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr int32_t LITTLE_ENDIAN_CODE = 1234, BIG_ENDIAN_CODE = 4321;

constexpr std::size_t IO_BUFFER_BYTES = std::size_t{4} << 20;
constexpr uint32_t MAX_KEPT_STRING = uint32_t{16} << 20;  // longest comment or kept blob
constexpr std::size_t DISCARD_CHUNK = std::size_t{1} << 20;

constexpr double DIRECTION_TOLERANCE = 1e-5;  // |ux^2 + uy^2 + uz^2 - 1| written at most
constexpr uint32_t HISTORY_START_BIT = uint32_t{1} << 31;
constexpr uint32_t LATCH_BITS = HISTORY_START_BIT - 1;
constexpr int ORIG_HISTORIES_WIDTH = 24;
constexpr double LARGEST_COUNT = 9223372036854775807.0;  // int64 range, as a double bound

constexpr char USERFLAGS_PREFIX[] = "iaea-phsp userflags: ";
constexpr char LAYOUT_PREFIX[] = "iaea-phsp layout: ";
constexpr char STAT_SUM_PREFIX[] = "stat:sum:";
constexpr char KEYWORD_BLOB[] = "iaea_header";
constexpr char SOURCE_NAME[] = "iaea-phsp";
constexpr char PLAIN_PART_SUFFIX[] = ".plain-part";
constexpr char GZIP_SUFFIX[] = ".gz";
constexpr int GZIP_WINDOW_BITS = 15 + 16;  // deflate's largest window, with a gzip wrapper
constexpr int DEFLATE_MEMORY_LEVEL = 8;
constexpr unsigned char GZIP_MAGIC_0 = 0x1f, GZIP_MAGIC_1 = 0x8b;

struct type_pdgcode {
  int32_t type, pdgcode;
};
constexpr type_pdgcode TYPE_PDGCODES[] = {{IAEA_PHOTON, 22},
                                          {IAEA_ELECTRON, 11},
                                          {IAEA_POSITRON, -11},
                                          {IAEA_NEUTRON, 2112},
                                          {IAEA_PROTON, 2212}};

uint32_t swap_bytes(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap_bytes(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
T load(const unsigned char* p, bool swap) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  using bits_type = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  bits_type bits;
  std::memcpy(&bits, p, sizeof bits);
  if (swap) bits = swap_bytes(bits);
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <typename T>
unsigned char* store(unsigned char* p, T value) {
  std::memcpy(p, &value, sizeof value);
  return p + sizeof value;
}

// The direction of the stored values a and b and the sign of the largest component, as the
// packing defines it: a value of magnitude above 1 is the inverse of uz.
struct direction {
  double x, y, z;
};
inline direction unpack_direction(double a, double b, bool negative) {
  const double s = negative ? -1.0 : 1.0;
  if (std::fabs(a) > 1.0) {
    const double z = 1.0 / a;
    return {s * std::sqrt(std::max(0.0, 1.0 - z * z - b * b)), b, z};
  }
  if (std::fabs(b) > 1.0) {
    const double z = 1.0 / b;
    return {a, s * std::sqrt(std::max(0.0, 1.0 - a * a - z * z)), z};
  }
  return {a, b, s * std::sqrt(std::max(0.0, 1.0 - a * a - b * b))};
}

// float32 of 1/uz whose unpacking gives `wanted` back for the component it stands in for (the
// nearest float, or a neighbour of it when the nearest comes back one unit off).
float inverse_keeping(double uz, float other, float wanted, bool first_slot, bool negative) {
  const float nearest = static_cast<float>(1.0 / uz);
  if (!std::isfinite(nearest)) return nearest;
  const float candidates[] = {nearest, std::nextafter(nearest, std::numeric_limits<float>::max()),
                              std::nextafter(nearest, std::numeric_limits<float>::lowest())};
  for (const float candidate : candidates) {
    const direction d = first_slot ? unpack_direction(candidate, other, negative)
                                   : unpack_direction(other, candidate, negative);
    if (static_cast<float>(first_slot ? d.x : d.y) == wanted) return candidate;
  }
  return nearest;
}

bool ends_with(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool starts_with(const std::string& text, const char* head) {
  return text.compare(0, std::strlen(head), head) == 0;
}

bool parse_int(std::string_view text, int32_t* value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && at == end && !text.empty();
}

// Splits "a,b,c" at the commas.
std::vector<std::string_view> split(std::string_view text, char mark) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(mark, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A list of meaning codes ("none" or "c0,c1,.."), at most `most` of them.
bool parse_codes(std::string_view text, int most, int32_t* codes, int32_t* count) {
  *count = 0;
  if (text == "none") return true;
  const auto parts = split(text, ',');
  if (parts.size() > static_cast<std::size_t>(most)) return false;
  for (const auto part : parts) {
    int32_t code = 0;
    if (!parse_int(part, &code) || code < 0) return false;
    codes[(*count)++] = code;
  }
  return true;
}

std::string codes_text(const int32_t* codes, int32_t count) {
  if (count == 0) return "none";
  std::string text;
  for (int32_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(codes[i]);
  return text;
}

std::string float_text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

int64_t record_length_of(const iaea_header_info& layout) {
  int64_t stored = 0;
  for (const int k : {IAEA_X, IAEA_Y, IAEA_Z, IAEA_U, IAEA_V, IAEA_WEIGHT})
    stored += layout.stored[k] != 0;
  constexpr int64_t TYPE_AND_ENERGY = 5, VALUE_SIZE = 4;
  return TYPE_AND_ENERGY + VALUE_SIZE * (stored + layout.n_extra_float + layout.n_extra_long);
}

// The layout of a file without a layout comment: every variable stored, no extras.
void default_layout(iaea_header_info* layout) {
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    layout->stored[k] = 1;
    layout->constant[k] = IAEA_NO_CONSTANT;
  }
  layout->n_extra_float = layout->n_extra_long = 0;
}

int find_long(const iaea_header_info& layout, int32_t code) {
  for (int i = 0; i < layout.n_extra_long; ++i)
    if (layout.extralong_type[i] == code) return i;
  return -1;
}

std::string convention_text(userflags_convention convention, int32_t index) {
  switch (convention) {
    case userflags_convention::history:
      return "history";
    case userflags_convention::latch31:
      return "latch31";
    case userflags_convention::extralong:
      return "extralong:" + std::to_string(index);
  }
  return "";
}

std::string orig_histories_text(int64_t value) {
  char text[ORIG_HISTORIES_WIDTH + 8];
  std::snprintf(text, sizeof text, "%24.17g", static_cast<double>(value));
  return text;
}

}  // namespace

int32_t pdgcode_of_type(int32_t type) {
  for (const auto& entry : TYPE_PDGCODES)
    if (entry.type == type) return entry.pdgcode;
  return 0;
}

int32_t type_of_pdgcode(int32_t pdgcode) {
  for (const auto& entry : TYPE_PDGCODES)
    if (entry.pdgcode == pdgcode) return entry.type;
  return 0;
}

std::string layout_comment(const iaea_header_info& layout) {
  std::string text = LAYOUT_PREFIX;
  text += "stored=";
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k)
    text += (k ? "," : "") + std::to_string(layout.stored[k] != 0);
  text += " constant=";
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k)
    text += (k ? "," : "") + float_text(layout.constant[k]);
  text += " extrafloats=" + codes_text(layout.extrafloat_type, layout.n_extra_float);
  text += " extralongs=" + codes_text(layout.extralong_type, layout.n_extra_long);
  return text;
}

bool parse_layout_comment(const std::string& text, iaea_header_info* layout) {
  if (!starts_with(text, LAYOUT_PREFIX)) return false;
  const auto fields = split(std::string_view(text).substr(std::strlen(LAYOUT_PREFIX)), ' ');
  constexpr const char* NAMES[] = {"stored=", "constant=", "extrafloats=", "extralongs="};
  constexpr std::size_t FIELD_COUNT = std::size(NAMES);
  if (fields.size() != FIELD_COUNT) return false;
  std::string_view values[FIELD_COUNT];
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    const std::size_t n = std::strlen(NAMES[f]);
    if (fields[f].substr(0, n) != NAMES[f]) return false;
    values[f] = fields[f].substr(n);
  }
  iaea_header_info parsed = *layout;
  const auto stored = split(values[0], ',');
  const auto constants = split(values[1], ',');
  if (stored.size() != IAEA_NUM_VARIABLES || constants.size() != IAEA_NUM_VARIABLES) return false;
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    if (stored[k] != "0" && stored[k] != "1") return false;
    parsed.stored[k] = stored[k] == "1";
    const char* end = constants[k].data() + constants[k].size();
    const auto [at, error] = std::from_chars(constants[k].data(), end, parsed.constant[k]);
    if (error != std::errc() || at != end || constants[k].empty() ||
        !std::isfinite(parsed.constant[k]))
      return false;
  }
  std::fill(std::begin(parsed.extrafloat_type), std::end(parsed.extrafloat_type), 0);
  std::fill(std::begin(parsed.extralong_type), std::end(parsed.extralong_type), 0);
  if (!parse_codes(values[2], IAEA_NUM_EXTRA_FLOAT, parsed.extrafloat_type,
                   &parsed.n_extra_float) ||
      !parse_codes(values[3], IAEA_NUM_EXTRA_LONG, parsed.extralong_type, &parsed.n_extra_long))
    return false;
  *layout = parsed;
  return true;
}

// ---- reading ----

input_stream::~input_stream() {
  if (plain != nullptr) std::fclose(plain);  // a read stream: nothing to lose at its close
  if (packed != nullptr) gzclose(packed);
}

int64_t input_stream::read(void* into, std::size_t size) {
  if (plain != nullptr) {
    const std::size_t got = std::fread(into, 1, size, plain);
    return got < size && std::ferror(plain) ? -1 : static_cast<int64_t>(got);
  }
  std::size_t total = 0;
  auto* bytes = static_cast<unsigned char*>(into);
  while (total < size) {
    const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size - total, 1u << 30));
    const int got = gzread(packed, bytes + total, part);
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<int64_t>(total);
}

int32_t reader::fail(const std::string& text) {
  message_ = text;
  broken_ = true;
  return MCPL_FAILED;
}

int32_t reader::open(const char* path, const read_options& options) {
  if (opened_) return fail("the reader has a file open already");
  opened_ = true;
  options_ = options;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr)
    return fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
  unsigned char magic[2] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  if (got == sizeof magic && magic[0] == GZIP_MAGIC_0 && magic[1] == GZIP_MAGIC_1) {
    std::fclose(file);
    in_.packed = gzopen(path, "rb");
    if (in_.packed == nullptr)
      return fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    gzbuffer(in_.packed, static_cast<unsigned>(DISCARD_CHUNK));
  } else {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
      std::fclose(file);
      return fail(std::string("cannot read ") + path);
    }
    in_.plain = file;
    in_.plain_size = status.st_size;
  }
  const int32_t result = read_header();
  if (result != MCPL_DONE) return result;
  return apply_comments();
}

int32_t reader::read_string(std::string* into, const char* what) {
  unsigned char length_bytes[LENGTH_SIZE];
  if (in_.read(length_bytes, LENGTH_SIZE) != static_cast<int64_t>(LENGTH_SIZE))
    return fail(std::string("the file ends before the length of the ") + what);
  header_bytes_ += LENGTH_SIZE;
  const uint32_t length = load<uint32_t>(length_bytes, swap_);
  if (in_.plain_size >= 0 && header_bytes_ + length > in_.plain_size)
    return fail(std::string("the ") + what + " of " + std::to_string(length) +
                " bytes runs past the end of the file");
  if (into != nullptr && length > MAX_KEPT_STRING)
    return fail(std::string("the ") + what + " of " + std::to_string(length) +
                " bytes is longer than the reader takes");
  std::string discarded;
  std::string& text = into != nullptr ? *into : discarded;
  text.clear();
  uint32_t left = length;
  while (left > 0) {
    const std::size_t part = std::min<std::size_t>(left, DISCARD_CHUNK);
    const std::size_t at = into != nullptr ? text.size() : 0;
    text.resize(at + part);
    if (in_.read(&text[at], part) != static_cast<int64_t>(part))
      return fail(std::string("the file ends inside the ") + what);
    left -= static_cast<uint32_t>(part);
  }
  header_bytes_ += length;
  return MCPL_DONE;
}

int32_t reader::read_header() {
  unsigned char fixed[FIXED_HEADER_SIZE];
  if (in_.read(fixed, FIXED_HEADER_SIZE) != static_cast<int64_t>(FIXED_HEADER_SIZE))
    return fail("not an MCPL file: shorter than its header");
  header_bytes_ = FIXED_HEADER_SIZE;
  if (std::memcmp(fixed, MAGIC, MAGIC_SIZE) != 0) return fail("not an MCPL file: no MCPL mark");
  if (std::memcmp(fixed + MAGIC_SIZE, VERSION, VERSION_SIZE) != 0) {
    std::string version;
    for (std::size_t i = 0; i < VERSION_SIZE; ++i) {
      const unsigned char c = fixed[MAGIC_SIZE + i];
      version +=
          c >= ' ' && c < 0x7f ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    }
    return fail("MCPL format version " + version + " is not read (only version 003)");
  }
  const char mark = static_cast<char>(fixed[ENDIANNESS_OFFSET]);
  if (mark != LITTLE_ENDIAN_MARK && mark != BIG_ENDIAN_MARK)
    return fail("MCPL file of unknown byte order (neither L nor B)");
  swap_ = (mark == BIG_ENDIAN_MARK) != HOST_IS_BIG_ENDIAN;
  const uint64_t count = load<uint64_t>(fixed + COUNT_OFFSET, swap_);
  const uint32_t n_comments = load<uint32_t>(fixed + COMMENTS_OFFSET, swap_);
  const uint32_t n_blobs = load<uint32_t>(fixed + BLOBS_OFFSET, swap_);
  const uint32_t flags = load<uint32_t>(fixed + USERFLAGS_OFFSET, swap_);
  const uint32_t polarisation = load<uint32_t>(fixed + POLARISATION_OFFSET, swap_);
  const uint32_t single = load<uint32_t>(fixed + SINGLE_PRECISION_OFFSET, swap_);
  universal_pdgcode_ =
      static_cast<int32_t>(load<uint32_t>(fixed + UNIVERSAL_PDGCODE_OFFSET, swap_));
  record_size_ = load<uint32_t>(fixed + RECORD_SIZE_OFFSET, swap_);
  const uint32_t universal_weight = load<uint32_t>(fixed + UNIVERSAL_WEIGHT_FLAG_OFFSET, swap_);
  if (flags > 1 || polarisation > 1 || single > 1 || universal_weight > 1)
    return fail("MCPL header flags other than 0 or 1");
  has_flags_ = flags == 1;
  has_polarisation_ = polarisation == 1;
  double_precision_ = single == 0;
  has_universal_weight_ = universal_weight == 1;
  if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fail("MCPL particle count " + std::to_string(count) + " beyond any file");
  if (has_universal_weight_) {
    unsigned char weight_bytes[UNIVERSAL_WEIGHT_SIZE];
    if (in_.read(weight_bytes, UNIVERSAL_WEIGHT_SIZE) !=
        static_cast<int64_t>(UNIVERSAL_WEIGHT_SIZE))
      return fail("the file ends inside the universal weight");
    header_bytes_ += UNIVERSAL_WEIGHT_SIZE;
    universal_weight_ = load<double>(weight_bytes, swap_);
  }
  const uint32_t value_size = double_precision_ ? sizeof(double) : sizeof(float);
  const uint32_t values = (has_polarisation_ ? POLARISATION_VALUES : 0) + POSITION_VALUES +
                          PACKED_VALUES + TIME_VALUES + (has_universal_weight_ ? 0 : WEIGHT_VALUES);
  const uint32_t expected = values * value_size + (universal_pdgcode_ == 0 ? PDGCODE_SIZE : 0) +
                            (has_flags_ ? USERFLAGS_SIZE : 0);
  if (record_size_ != expected)
    return fail("MCPL record size " + std::to_string(record_size_) + " does not match its flags (" +
                std::to_string(expected) + " bytes)");
  // Each string takes at least its length: counts of them past the file are refused at once.
  const uint64_t least_strings = (uint64_t{1} + n_comments + 2 * uint64_t{n_blobs}) * LENGTH_SIZE;
  if (in_.plain_size >= 0 &&
      static_cast<uint64_t>(header_bytes_) + least_strings > static_cast<uint64_t>(in_.plain_size))
    return fail("MCPL header counts more comments and blobs than the file holds");

  std::string source;
  if (read_string(&source, "source name") != MCPL_DONE) return MCPL_FAILED;
  comments_.clear();
  for (uint32_t i = 0; i < n_comments; ++i) {
    std::string comment;
    if (read_string(&comment, "comment") != MCPL_DONE) return MCPL_FAILED;
    comments_.push_back(std::move(comment));
  }
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < n_blobs; ++i) {
    std::string key;
    if (read_string(&key, "blob key") != MCPL_DONE) return MCPL_FAILED;
    keys.push_back(std::move(key));
  }
  bool seen_keywords = false;
  for (uint32_t i = 0; i < n_blobs; ++i) {
    const bool wanted = keys[i] == KEYWORD_BLOB && !seen_keywords;
    std::string data;
    if (read_string(wanted ? &data : nullptr, "blob") != MCPL_DONE) return MCPL_FAILED;
    if (!wanted) continue;
    seen_keywords = true;
    // "KEY=LENGTH\n" + LENGTH bytes + "\n", again and again.
    std::size_t at = 0;
    while (at < data.size()) {
      const std::size_t equals = data.find('=', at), newline = data.find('\n', at);
      int32_t length = 0;
      if (equals == std::string::npos || newline == std::string::npos || equals > newline ||
          equals == at ||
          !parse_int(std::string_view(data).substr(equals + 1, newline - equals - 1), &length) ||
          length < 0 || static_cast<std::size_t>(length) + 1 > data.size() - newline - 1 ||
          data[newline + 1 + static_cast<std::size_t>(length)] != '\n')
        return fail("MCPL blob iaea_header is not a list of KEY=LENGTH entries");
      keywords_.emplace_back(data.substr(at, equals - at),
                             data.substr(newline + 1, static_cast<std::size_t>(length)));
      at = newline + 1 + static_cast<std::size_t>(length) + 1;
    }
  }
  const int64_t n_particles = static_cast<int64_t>(count);
  if (in_.plain_size >= 0) {
    const int64_t holds = (in_.plain_size - header_bytes_) / record_size_;
    if (holds < n_particles)
      return fail("MCPL header counts " + std::to_string(n_particles) +
                  " particles, the file holds " + std::to_string(holds));
  }
  particles_left_ = n_particles;
  layout_.n_particles = n_particles;
  return MCPL_DONE;
}

int32_t reader::apply_comments() {
  layout_.access = IAEA_READ;
  layout_.file_type = IAEA_PHASE_SPACE_FILE;
  layout_.byte_order = layout_.machine_byte_order =
      HOST_IS_BIG_ENDIAN ? BIG_ENDIAN_CODE : LITTLE_ENDIAN_CODE;
  layout_.orig_histories = -1;
  default_layout(&layout_);
  bool has_layout = false;
  std::string stat_prefix = std::string(STAT_SUM_PREFIX) + options_.orig_histories_key + ":";
  bool has_orig_histories = false;
  int32_t extralong_index = 0;
  for (const std::string& comment : comments_) {
    if (starts_with(comment, LAYOUT_PREFIX)) {
      if (has_layout) return fail("MCPL file with two layout comments");
      if (!parse_layout_comment(comment, &layout_))
        return fail("MCPL layout comment not understood: " + comment);
      has_layout = true;
    } else if (starts_with(comment, USERFLAGS_PREFIX)) {
      if (has_convention_) return fail("MCPL file with two userflags comments");
      const std::string name = comment.substr(std::strlen(USERFLAGS_PREFIX));
      constexpr char EXTRALONG_PREFIX[] = "extralong:";
      if (name == "history") {
        convention_ = userflags_convention::history;
      } else if (name == "latch31") {
        convention_ = userflags_convention::latch31;
      } else if (starts_with(name, EXTRALONG_PREFIX) &&
                 parse_int(std::string_view(name).substr(std::strlen(EXTRALONG_PREFIX)),
                           &extralong_index) &&
                 extralong_index >= 0 && extralong_index < IAEA_NUM_EXTRA_LONG) {
        convention_ = userflags_convention::extralong;
      } else {
        return fail("MCPL userflags comment not understood: " + comment);
      }
      has_convention_ = true;
    } else if (starts_with(comment, stat_prefix.c_str())) {
      if (has_orig_histories) return fail("MCPL file with two comments " + stat_prefix);
      has_orig_histories = true;
      const std::string value = comment.substr(stat_prefix.size());
      std::size_t first = value.find_first_not_of(' ');
      double number = 0;
      const char* end = value.data() + value.size();
      const auto [at, error] = first == std::string::npos
                                   ? std::from_chars_result{end, std::errc::invalid_argument}
                                   : std::from_chars(value.data() + first, end, number);
      if (value.size() != ORIG_HISTORIES_WIDTH || error != std::errc() || at != end)
        return fail("MCPL comment " + stat_prefix + " without a value of 24 characters");
      if (number == -1.0) continue;
      if (!(number >= 0 && number <= LARGEST_COUNT) || number != std::floor(number))
        return fail("MCPL comment " + stat_prefix + " holds no count of histories: " + value);
      layout_.orig_histories = static_cast<int64_t>(number);
    }
  }
  if (layout_.n_extra_float > 0) return fail("MCPL layout comment names extra floats");
  if (has_flags_ && has_convention_) {
    switch (convention_) {
      case userflags_convention::history:
        flags_long_ = find_long(layout_, IAEA_INCREMENTAL_HISTORY_NUMBER);
        flags_are_history_number_ = flags_long_ >= 0;
        break;
      case userflags_convention::latch31:
        if (!has_layout) {
          layout_.n_extra_long = 1;
          layout_.extralong_type[0] = IAEA_LATCH;
        }
        flags_long_ = find_long(layout_, IAEA_LATCH);
        if (flags_long_ < 0) return fail("MCPL userflags latch31 without a LATCH in the layout");
        break;
      case userflags_convention::extralong:
        if (!has_layout) {
          layout_.n_extra_long = extralong_index + 1;
          std::fill(std::begin(layout_.extralong_type), std::end(layout_.extralong_type), 0);
        }
        if (extralong_index >= layout_.n_extra_long)
          return fail("MCPL userflags extralong:" + std::to_string(extralong_index) +
                      " past the layout's extra longs");
        flags_long_ = extralong_index;
        flags_are_history_number_ =
            layout_.extralong_type[flags_long_] == IAEA_INCREMENTAL_HISTORY_NUMBER;
        losses_.history_structure_lost = !flags_are_history_number_;
        break;
    }
  } else if (has_convention_) {
    return fail("MCPL userflags comment, but the records hold no user flags");
  } else {
    losses_.each_particle_starts_history = true;
  }
  if (has_universal_weight_ && !std::isnan(universal_weight_) &&
      static_cast<double>(static_cast<float>(universal_weight_)) != universal_weight_)
    ++losses_.values_rounded;  // the one weight of every particle
  layout_.record_length = static_cast<int32_t>(record_length_of(layout_));
  // A few MiB of whole records, or fewer when the file counts fewer.
  const int64_t buffer_records = std::max<int64_t>(
      1, std::min<int64_t>(particles_left_, static_cast<int64_t>(IO_BUFFER_BYTES / record_size_)));
  buffer_.resize(static_cast<std::size_t>(buffer_records) * record_size_);
  return MCPL_DONE;
}

int32_t reader::read(int64_t n, const iaea_columns& columns, int64_t* n_read) {
  *n_read = 0;
  if (!opened_ || broken_) return fail(message_.empty() ? "no MCPL file open" : message_);
  if (n < 0) return fail("a negative count of particles to read");
  int64_t produced = 0;
  while (produced < n) {
    if (buffer_at_ == buffer_end_) {
      if (particles_left_ == 0) {
        losses_.histories_lost += pending_histories_;  // no particle kept after them
        pending_histories_ = 0;
        break;
      }
      const int64_t records =
          std::min<int64_t>(particles_left_, static_cast<int64_t>(buffer_.size() / record_size_));
      const std::size_t want = static_cast<std::size_t>(records) * record_size_;
      const int64_t got = in_.read(buffer_.data(), want);
      if (got < 0) {
        *n_read = produced;
        return fail("MCPL particles cannot be read after particle " +
                    std::to_string(particles_taken_));
      }
      buffer_at_ = 0;
      buffer_end_ = static_cast<std::size_t>(got) / record_size_ * record_size_;
      if (buffer_end_ == 0) {
        *n_read = produced;
        return fail("the MCPL file ends after " + std::to_string(particles_taken_) + " of " +
                    std::to_string(layout_.n_particles) + " particles");
      }
    }
    const int64_t records = static_cast<int64_t>((buffer_end_ - buffer_at_) / record_size_);
    const unsigned char* from = buffer_.data() + buffer_at_;
    const int64_t used = double_precision_
                             ? decode_records<double>(from, records, columns, n, &produced)
                             : decode_records<float>(from, records, columns, n, &produced);
    if (used < 0) {
      *n_read = produced;
      return MCPL_FAILED;
    }
    buffer_at_ += static_cast<std::size_t>(used) * record_size_;
    particles_left_ -= used;
    particles_taken_ += used;
    if (produced == n) break;
  }
  *n_read = produced;
  return produced == n ? MCPL_DONE : MCPL_END;
}

// Decodes records into the columns from index *produced on, stopping when `count` records are
// used or `wanted` particles made; returns the records used, or MCPL_FAILED.
template <typename FP>
int64_t reader::decode_records(const unsigned char* records, int64_t count, const iaea_columns& c,
                               int64_t wanted, int64_t* produced) {
  constexpr std::size_t FP_SIZE = sizeof(FP);
  const bool swap = swap_;
  const std::size_t record_size = record_size_;
  const int n_longs = layout_.n_extra_long;
  const float universal_weight = static_cast<float>(universal_weight_);
  int64_t at = *produced;
  int64_t used = 0;
  int64_t rounded = 0;
  // Counts the values that float32 cannot hold exactly; float32 files have none.
  auto narrow = [&rounded](FP value) {
    const float narrowed = static_cast<float>(value);
    rounded += sizeof(FP) == sizeof(double) && static_cast<double>(narrowed) != value &&
               !std::isnan(value);
    return narrowed;
  };
  for (; used < count && at < wanted; ++used) {
    const unsigned char* p = records + static_cast<std::size_t>(used) * record_size;
    bool polarised = false;
    if (has_polarisation_) {
      polarised = load<FP>(p, swap) != 0 || load<FP>(p + FP_SIZE, swap) != 0 ||
                  load<FP>(p + 2 * FP_SIZE, swap) != 0;
      p += POLARISATION_VALUES * FP_SIZE;
    }
    const FP x = load<FP>(p, swap), y = load<FP>(p + FP_SIZE, swap),
             z = load<FP>(p + 2 * FP_SIZE, swap);
    p += POSITION_VALUES * FP_SIZE;
    const FP a = load<FP>(p, swap), b = load<FP>(p + FP_SIZE, swap),
             third = load<FP>(p + 2 * FP_SIZE, swap);
    p += PACKED_VALUES * FP_SIZE;
    const FP time = load<FP>(p, swap);
    p += TIME_VALUES * FP_SIZE;
    const unsigned char* weight_at = nullptr;  // narrowed only for a particle kept
    if (!has_universal_weight_) {
      weight_at = p;
      p += FP_SIZE;
    }
    int32_t pdgcode = universal_pdgcode_;
    if (pdgcode == 0) {
      pdgcode = static_cast<int32_t>(load<uint32_t>(p, swap));
      p += PDGCODE_SIZE;
    }
    uint32_t flags = 0;
    if (has_flags_) flags = load<uint32_t>(p, swap);
    int32_t history = 1;
    int32_t long_value = 0;
    if (has_convention_) {
      switch (convention_) {
        case userflags_convention::history:
          history = flags_are_history_number_ ? static_cast<int32_t>(flags) : flags != 0;
          long_value = static_cast<int32_t>(flags);
          break;
        case userflags_convention::latch31:
          history = (flags & HISTORY_START_BIT) != 0;
          long_value = static_cast<int32_t>(flags & LATCH_BITS);
          break;
        case userflags_convention::extralong:
          long_value = static_cast<int32_t>(flags);
          if (flags_are_history_number_) history = long_value;
          break;
      }
    }
    const int32_t type = type_of_pdgcode(pdgcode);
    if (type == 0) {
      if (options_.strict_pdgcodes) {
        *produced = at;
        particles_left_ -= used;
        particles_taken_ += used;
        fail("MCPL particle " + std::to_string(particles_taken_ + 1) + " has pdgcode " +
             std::to_string(pdgcode) + ", which is none of the five IAEA types");
        return MCPL_FAILED;
      }
      ++losses_.particles_skipped;
      ++losses_.skipped_per_pdgcode[pdgcode];
      // Its new histories go to the next particle kept.
      if (history > 0) pending_histories_ += history;
      continue;
    }
    if (pending_histories_ > 0) {
      if (history_increments()) {
        // An incremental history number counts the histories since the particle before.
        const int64_t increment = std::min<int64_t>(history + pending_histories_, INT32_MAX);
        history = static_cast<int32_t>(increment);
        if (flags_long_ >= 0) long_value = history;
        ++losses_.histories_passed_on;
      } else if (history == 0) {
        history = 1;
        ++losses_.histories_passed_on;
        losses_.histories_merged += pending_histories_ - 1;
      } else {
        losses_.histories_merged += pending_histories_;
      }
      pending_histories_ = 0;
    }
    losses_.polarisations_dropped += polarised;
    losses_.times_dropped += time != 0;
    const bool negative = std::signbit(third);
    const direction d = unpack_direction(static_cast<double>(a), static_cast<double>(b), negative);
    float u = static_cast<float>(d.x), v = static_cast<float>(d.y);
    if constexpr (sizeof(FP) == sizeof(double)) {
      rounded += static_cast<double>(u) != d.x && !std::isnan(d.x);
      rounded += static_cast<double>(v) != d.y && !std::isnan(d.y);
    }
    const float w = record_codec::rebuild_w(u, v, std::signbit(d.z));
    if (c.type) c.type[at] = type;
    if (c.energy) c.energy[at] = std::fabs(narrow(third));
    const float weight =
        weight_at != nullptr ? narrow(load<FP>(weight_at, swap)) : universal_weight;
    if (c.weight) c.weight[at] = weight;
    if (c.x) c.x[at] = narrow(x);
    if (c.y) c.y[at] = narrow(y);
    if (c.z) c.z[at] = narrow(z);
    if (c.u) c.u[at] = u;
    if (c.v) c.v[at] = v;
    if (c.w) c.w[at] = w;
    if (has_flags_ && !has_convention_) losses_.userflags_dropped += flags != 0;
    if (c.history) c.history[at] = history;
    if (c.extra_longs && n_longs > 0) {
      int32_t* row = c.extra_longs + at * n_longs;
      for (int i = 0; i < n_longs; ++i) row[i] = 0;
      if (flags_long_ >= 0) row[flags_long_] = long_value;
    }
    ++at;
  }
  losses_.values_rounded += rounded;
  *produced = at;
  return used;
}

// ---- writing ----

writer::~writer() {
  if (file_ == nullptr) return;
  file_io::fclose(file_);  // abandoned without close(): nothing to report
  // The plain part of a file compressed at the close is the writer's own: an abandoned one goes.
  if (plain_path_ != path_) file_io::unlink(plain_path_.c_str());
}

int32_t writer::fail(const std::string& text, int error) {
  message_ = text;
  errno_ = error;
  failed_ = true;
  return MCPL_FAILED;
}

int32_t writer::put(const void* bytes, std::size_t size) {
  if (size == 0) return MCPL_DONE;
  errno = 0;
  if (file_io::fwrite(bytes, 1, size, file_) != size)
    return fail("cannot write " + plain_path_ + ": " + std::strerror(errno ? errno : EIO),
                errno ? errno : EIO);
  return MCPL_DONE;
}

void writer::deflater_end::operator()(z_stream* stream) const {
  deflateEnd(stream);
  delete stream;
}

// Compresses bytes through the deflater and writes what comes out; `finish` ends the stream.
int32_t writer::deflate_out(const void* bytes, std::size_t size, bool finish) {
  z_stream& stream = *deflater_;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  stream.avail_in = static_cast<uInt>(size);
  compressed_.resize(IO_BUFFER_BYTES);
  while (true) {
    stream.next_out = compressed_.data();
    stream.avail_out = static_cast<uInt>(compressed_.size());
    const int status = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) return fail("compression failed");
    if (put(compressed_.data(), compressed_.size() - stream.avail_out) != MCPL_DONE)
      return MCPL_FAILED;
    if (finish ? status == Z_STREAM_END : stream.avail_out != 0) return MCPL_DONE;
  }
}

int32_t writer::emit(const void* bytes, std::size_t size) {
  if (deflater_ == nullptr) return put(bytes, size);
  return deflate_out(bytes, size, false);
}

int32_t writer::flush_buffer() {
  const int32_t result = emit(buffer_.data(), buffer_.size());
  buffer_.clear();
  return result;
}

int32_t writer::create(const char* path, const iaea_header_info& layout,
                       const write_options& options) {
  if (file_ != nullptr || !path_.empty()) return fail("the writer has a file already");
  path_ = path;
  layout_ = layout;
  options_ = options;
  if (layout.n_extra_float < 0 || layout.n_extra_float > IAEA_NUM_EXTRA_FLOAT ||
      layout.n_extra_long < 0 || layout.n_extra_long > IAEA_NUM_EXTRA_LONG)
    return fail("a layout of more extra numbers than a record holds");
  if (options.universal_type != 0 && pdgcode_of_type(options.universal_type) == 0)
    return fail("universal type " + std::to_string(options.universal_type) + " is no IAEA type");
  switch (options.convention) {
    case userflags_convention::history:
      flags_long_ = find_long(layout, IAEA_INCREMENTAL_HISTORY_NUMBER);
      flags_are_history_number_ = flags_long_ >= 0;
      break;
    case userflags_convention::latch31:
      if (find_long(layout, IAEA_INCREMENTAL_HISTORY_NUMBER) >= 0 ||
          find_long(layout, IAEA_LATCH) < 0)
        return fail("userflags latch31 needs a LATCH extra long and no incremental history number");
      flags_long_ = find_long(layout, IAEA_LATCH);
      break;
    case userflags_convention::extralong:
      if (options.extralong_index < 0 || options.extralong_index >= layout.n_extra_long)
        return fail("userflags extralong:" + std::to_string(options.extralong_index) +
                    " names no extra long of the layout");
      flags_long_ = options.extralong_index;
      flags_are_history_number_ =
          layout.extralong_type[flags_long_] == IAEA_INCREMENTAL_HISTORY_NUMBER;
      break;
  }
  for (const auto& [key, text] : options.keywords) {
    if (key.empty() ||
        key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
      return fail("keyword name not of capitals, digits and _: " + key);
  }

  // The layout the file restores: no extra floats, and only the extra long the flags carry.
  iaea_header_info kept = layout;
  kept.n_extra_float = 0;
  std::fill(std::begin(kept.extrafloat_type), std::end(kept.extrafloat_type), 0);
  std::fill(std::begin(kept.extralong_type), std::end(kept.extralong_type), 0);
  kept.n_extra_long = flags_long_ >= 0 ? 1 : 0;
  if (flags_long_ >= 0) kept.extralong_type[0] = layout.extralong_type[flags_long_];
  const bool universal_weight =
      layout.stored[IAEA_WEIGHT] == 0 && layout.constant[IAEA_WEIGHT] != IAEA_NO_CONSTANT;

  gzipped_ = ends_with(path_, GZIP_SUFFIX);
  const bool streaming = gzipped_ && options.gzip_count >= 0;
  plain_path_ = gzipped_ && !streaming ? path_ + PLAIN_PART_SUFFIX : path_;
  if (streaming) {
    deflater_.reset(new z_stream{});
    if (deflateInit2(deflater_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS,
                     DEFLATE_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
      deflater_.reset();  // deflateEnd of a stream never started is harmless
      return fail("cannot start the compression");
    }
  }
  file_ = std::fopen(plain_path_.c_str(), "wb");
  if (file_ == nullptr)
    return fail("cannot create " + plain_path_ + ": " + std::strerror(errno), errno);

  std::vector<unsigned char> header(FIXED_HEADER_SIZE);
  std::memcpy(header.data(), MAGIC, MAGIC_SIZE);
  std::memcpy(header.data() + MAGIC_SIZE, VERSION, VERSION_SIZE);
  header[ENDIANNESS_OFFSET] = HOST_IS_BIG_ENDIAN ? BIG_ENDIAN_MARK : LITTLE_ENDIAN_MARK;
  const std::string comments[] = {
      USERFLAGS_PREFIX + convention_text(options.convention, 0), layout_comment(kept),
      std::string(STAT_SUM_PREFIX) + "iaea_orig_histories:" +
          orig_histories_text(streaming ? std::max<int64_t>(options.gzip_orig_histories, -1) : -1)};
  constexpr uint32_t N_COMMENTS = std::size(comments), N_BLOBS = 1;
  const uint32_t record_size =
      (POSITION_VALUES + PACKED_VALUES + TIME_VALUES + (universal_weight ? 0 : WEIGHT_VALUES)) *
          static_cast<uint32_t>(sizeof(float)) +
      (options.universal_type != 0 ? 0 : PDGCODE_SIZE) + USERFLAGS_SIZE;
  store<uint64_t>(header.data() + COUNT_OFFSET,
                  streaming ? static_cast<uint64_t>(options.gzip_count) : 0);
  store<uint32_t>(header.data() + COMMENTS_OFFSET, N_COMMENTS);
  store<uint32_t>(header.data() + BLOBS_OFFSET, N_BLOBS);
  store<uint32_t>(header.data() + USERFLAGS_OFFSET, 1);
  store<uint32_t>(header.data() + POLARISATION_OFFSET, 0);
  store<uint32_t>(header.data() + SINGLE_PRECISION_OFFSET, 1);
  store<int32_t>(header.data() + UNIVERSAL_PDGCODE_OFFSET, pdgcode_of_type(options.universal_type));
  store<uint32_t>(header.data() + RECORD_SIZE_OFFSET, record_size);
  store<uint32_t>(header.data() + UNIVERSAL_WEIGHT_FLAG_OFFSET, universal_weight ? 1 : 0);
  if (universal_weight) {
    header.resize(FIXED_HEADER_SIZE + UNIVERSAL_WEIGHT_SIZE);
    store<double>(header.data() + FIXED_HEADER_SIZE,
                  static_cast<double>(layout.constant[IAEA_WEIGHT]));
  }
  auto add_string = [&header](const std::string& text) {
    const std::size_t at = header.size();
    header.resize(at + LENGTH_SIZE + text.size());
    store<uint32_t>(header.data() + at, static_cast<uint32_t>(text.size()));
    std::memcpy(header.data() + at + LENGTH_SIZE, text.data(), text.size());
  };
  add_string(std::string(SOURCE_NAME) + " " + std::to_string(IAEA_PHSP_VERSION_MAJOR) + "." +
             std::to_string(IAEA_PHSP_VERSION_MINOR) + "." +
             std::to_string(IAEA_PHSP_VERSION_PATCH));
  for (const std::string& comment : comments) add_string(comment);
  orig_histories_offset_ = static_cast<int64_t>(header.size()) - ORIG_HISTORIES_WIDTH;
  add_string(KEYWORD_BLOB);
  std::string blob;
  for (const auto& [key, text] : options.keywords)
    blob += key + "=" + std::to_string(text.size()) + "\n" + text + "\n";
  add_string(blob);
  if (blob.size() > MAX_KEPT_STRING) return fail("descriptive keywords longer than a reader takes");
  buffer_.reserve(IO_BUFFER_BYTES);
  return emit(header.data(), header.size());
}

int32_t writer::write(int64_t n, const iaea_columns& c, int64_t* n_written) {
  *n_written = 0;
  if (failed_) return MCPL_FAILED;
  if (file_ == nullptr) return fail("no MCPL file created");
  if (n < 0 || c.type == nullptr || c.energy == nullptr)
    return fail("columns of particles without types or energies, or a negative count");
  const float* column[IAEA_NUM_VARIABLES] = {c.x, c.y, c.z, c.u, c.v, c.w, c.weight};
  // A variable comes from its column where the layout stores it or gives it no constant (w only
  // gives its sign, and is positive where it has neither).
  bool from_column[IAEA_NUM_VARIABLES];
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    from_column[k] = layout_.stored[k] != 0 || layout_.constant[k] == IAEA_NO_CONSTANT;
    if (column[k] == nullptr && k != IAEA_W && from_column[k])
      return fail("a column the layout stores is missing");
    from_column[k] = from_column[k] && column[k] != nullptr;
  }
  const bool universal_weight =
      layout_.stored[IAEA_WEIGHT] == 0 && layout_.constant[IAEA_WEIGHT] != IAEA_NO_CONSTANT;
  const int32_t universal_pdgcode = pdgcode_of_type(options_.universal_type);
  const int n_longs = layout_.n_extra_long;
  // A value of each variable: the column's where the layout stores it (or it is given), else the
  // layout's constant.
  auto value = [&](int k, int64_t i) {
    return from_column[k] ? column[k][i] : layout_.constant[k];
  };
  constexpr std::size_t LARGEST_RECORD = 64;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t type = c.type[i];
    const int32_t pdgcode = pdgcode_of_type(type);
    if (pdgcode == 0 || (universal_pdgcode != 0 && pdgcode != universal_pdgcode))
      return fail("particle " + std::to_string(particles_ + 1) + " of type " +
                  std::to_string(type) +
                  (pdgcode == 0 ? ", which is no IAEA type" : ", not the file's one type"));
    const float energy = c.energy[i];
    if (!(energy >= 0.0f))
      return fail("particle " + std::to_string(particles_ + 1) + " of negative kinetic energy");
    const float u = value(IAEA_U, i), v = value(IAEA_V, i), w_given = value(IAEA_W, i);
    const double uu = static_cast<double>(u) * u + static_cast<double>(v) * v;
    const double w = std::copysign(std::sqrt(std::max(0.0, 1.0 - uu)), w_given);
    if (!(std::fabs(uu + w * w - 1.0) <= DIRECTION_TOLERANCE))
      return fail("particle " + std::to_string(particles_ + 1) +
                  " of a direction whose squared length is not 1");
    float a = u, b = v;
    bool negative;
    if (std::fabs(w) >= std::max(std::fabs(u), std::fabs(v))) {
      negative = std::signbit(w);
    } else if (std::fabs(u) >= std::fabs(v)) {
      negative = std::signbit(u);
      a = inverse_keeping(w, v, u, true, negative);
    } else {
      negative = std::signbit(v);
      b = inverse_keeping(w, u, v, false, negative);
    }
    uint32_t flags = 0;
    const int32_t history = c.history != nullptr ? c.history[i] : 0;
    const int32_t long_value =
        flags_long_ >= 0 && c.extra_longs != nullptr ? c.extra_longs[i * n_longs + flags_long_] : 0;
    switch (options_.convention) {
      case userflags_convention::history:
        flags = flags_are_history_number_
                    ? static_cast<uint32_t>(c.extra_longs != nullptr ? long_value
                                                                     : std::max(history, 0))
                    : history > 0;
        break;
      case userflags_convention::latch31:
        if (static_cast<uint32_t>(long_value) & HISTORY_START_BIT)
          return fail("particle " + std::to_string(particles_ + 1) +
                      ": a LATCH with bit 31 set, which userflags latch31 takes for history "
                      "starts; pick userflags history or extralong:I instead");
        flags = static_cast<uint32_t>(long_value) | (history > 0 ? HISTORY_START_BIT : 0);
        break;
      case userflags_convention::extralong:
        flags = static_cast<uint32_t>(long_value);
        if (!flags_are_history_number_) losses_.history_starts_lost += history > 0;
        break;
    }
    losses_.extra_floats_dropped += layout_.n_extra_float;
    losses_.extra_longs_dropped += n_longs - (flags_long_ >= 0 ? 1 : 0);
    unsigned char record[LARGEST_RECORD];
    unsigned char* p = record;
    p = store(p, value(IAEA_X, i));
    p = store(p, value(IAEA_Y, i));
    p = store(p, value(IAEA_Z, i));
    p = store(p, a);
    p = store(p, b);
    p = store(p, std::copysign(energy, negative ? -1.0f : 1.0f));
    p = store(p, 0.0f);  // time
    if (!universal_weight) p = store(p, value(IAEA_WEIGHT, i));
    if (universal_pdgcode == 0) p = store(p, pdgcode);
    p = store(p, flags);
    if (buffer_.size() + LARGEST_RECORD > IO_BUFFER_BYTES && flush_buffer() != MCPL_DONE)
      return MCPL_FAILED;
    buffer_.insert(buffer_.end(), record, p);
    ++particles_;
    ++*n_written;
  }
  return MCPL_DONE;
}

int32_t writer::close(int64_t orig_histories) {
  if (file_ == nullptr) return failed_ ? MCPL_FAILED : fail("no MCPL file created");
  std::FILE* file = file_;
  int32_t result = failed_ ? MCPL_FAILED : flush_buffer();
  if (result == MCPL_DONE && deflater_ != nullptr) {
    const int64_t histories = std::max<int64_t>(orig_histories, -1);
    const int64_t ahead = std::max<int64_t>(options_.gzip_orig_histories, -1);
    if (particles_ != options_.gzip_count)
      result = fail(std::to_string(particles_) +
                    " particles written, but the header written "
                    "ahead counts " +
                    std::to_string(options_.gzip_count));
    else if (histories != ahead)
      result = fail("ORIG_HISTORIES " + std::to_string(histories) +
                    " at the close, but the header written ahead gives " + std::to_string(ahead));
    else
      result = deflate_out(nullptr, 0, true);
  } else if (result == MCPL_DONE) {
    unsigned char count[sizeof(uint64_t)];
    store<uint64_t>(count, static_cast<uint64_t>(particles_));
    const std::string histories = orig_histories_text(orig_histories < 0 ? -1 : orig_histories);
    if (std::fseek(file, static_cast<long>(COUNT_OFFSET), SEEK_SET) != 0)
      result = fail("cannot move in " + plain_path_ + ": " + std::strerror(errno), errno);
    else if (put(count, sizeof count) != MCPL_DONE)
      result = MCPL_FAILED;
    else if (std::fseek(file, static_cast<long>(orig_histories_offset_), SEEK_SET) != 0)
      result = fail("cannot move in " + plain_path_ + ": " + std::strerror(errno), errno);
    else
      result = put(histories.data(), histories.size());
  }
  file_ = nullptr;
  errno = 0;
  if (file_io::fclose(file) != 0 && result == MCPL_DONE)
    result = fail("cannot close " + plain_path_ + ": " + std::strerror(errno ? errno : EIO),
                  errno ? errno : EIO);
  deflater_.reset();
  if (gzipped_ && options_.gzip_count < 0) {
    if (result == MCPL_DONE) result = compress_into_place();
    errno = 0;
    if (file_io::unlink(plain_path_.c_str()) != 0 && result == MCPL_DONE)
      result = fail("cannot remove " + plain_path_ + ": " + std::strerror(errno), errno);
  }
  return result;
}

// Compresses the plain file into the file of the name given, through deflate in memory.
int32_t writer::compress_into_place() {
  std::FILE* from = std::fopen(plain_path_.c_str(), "rb");
  if (from == nullptr)
    return fail("cannot read " + plain_path_ + ": " + std::strerror(errno), errno);
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) {
    std::fclose(from);
    return fail("cannot create " + path_ + ": " + std::strerror(errno), errno);
  }
  plain_path_.swap(path_);  // the messages of put() name the file written
  int32_t result = MCPL_DONE;
  deflater_.reset(new z_stream{});
  if (deflateInit2(deflater_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS,
                   DEFLATE_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
    result = fail("cannot start the compression");
  std::vector<unsigned char> in(IO_BUFFER_BYTES);
  while (result == MCPL_DONE) {
    const std::size_t got = std::fread(in.data(), 1, in.size(), from);
    if (got < in.size() && std::ferror(from)) {
      result = fail("cannot read " + path_);
      break;
    }
    const bool last = got < in.size();
    result = deflate_out(in.data(), got, last);
    if (last) break;
  }
  deflater_.reset();
  std::fclose(from);
  plain_path_.swap(path_);
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  if (file_io::fclose(file) != 0 && result == MCPL_DONE)
    result = fail("cannot close " + path_ + ": " + std::strerror(errno ? errno : EIO),
                  errno ? errno : EIO);
  return result;
}

}  // namespace mcpl_codec
