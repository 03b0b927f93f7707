// EGSnrc phase-space files read into and written from IAEA columns, a buffer of records at a time.
#include "egs_codec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "file_io.h"
#include "record_codec.h"

namespace egs_codec {
namespace {

constexpr std::size_t BUFFER_BYTES = std::size_t{4} << 20;  // a few MiB of records per file call
// The writer's buffer starts at this (a whole number of records of either mode) and doubles.
constexpr std::size_t FIRST_BUFFER_BYTES = MODE0_RECORD_BYTES * MODE2_RECORD_BYTES * 8;
// The IAEA header's code of a byte order, as BYTE_ORDER gives it.
constexpr int32_t LITTLE_ENDIAN_CODE = 1234;
constexpr int32_t BIG_ENDIAN_CODE = 4321;
constexpr int32_t MACHINE_BYTE_ORDER =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LITTLE_ENDIAN_CODE : BIG_ENDIAN_CODE;
// An IAEA record: the type byte and the energy, then 4 bytes for each value stored.
constexpr int32_t IAEA_TYPE_AND_ENERGY_BYTES = 5;
constexpr int32_t IAEA_VALUE_BYTES = 4;
constexpr int32_t EGS_STORED_VALUES = 5;  // x, y, u, v and the weight; w has no bytes of its own
constexpr uint32_t SIGN_BIT = uint32_t{1} << 31;
// Histories in a float beyond which the count cannot be taken as a whole number of 64 bits
// (below 2^63).
constexpr double LARGEST_HISTORY_COUNT = 9.0e18;

template <bool Swapped>
uint32_t load_bits(const unsigned char* bytes) {
  uint32_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (Swapped) bits = __builtin_bswap32(bits);
  return bits;
}

template <bool Swapped>
float load_float(const unsigned char* bytes) {
  const uint32_t bits = load_bits<Swapped>(bytes);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void store_bits(unsigned char* bytes, uint32_t bits) { std::memcpy(bytes, &bits, sizeof bits); }
void store_float(unsigned char* bytes, float value) { std::memcpy(bytes, &value, sizeof value); }
void store_int32(unsigned char* bytes, int32_t value) { std::memcpy(bytes, &value, sizeof value); }

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::size_t record_bytes_of(int mode) {
  return mode == 2 ? MODE2_RECORD_BYTES : MODE0_RECORD_BYTES;
}

// The five bytes of an unknown mode tag, with bytes that are not printable as \xNN.
std::string printable(const unsigned char* bytes, std::size_t n) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  constexpr unsigned HIGH_NIBBLE_SHIFT = 4, LOW_NIBBLE = 0xF;
  constexpr unsigned char FIRST_PRINTABLE = 0x20, LAST_PRINTABLE = 0x7E;
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] >= FIRST_PRINTABLE && bytes[i] <= LAST_PRINTABLE && bytes[i] != '\\') {
      text += static_cast<char>(bytes[i]);
    } else {
      text += "\\x";
      text += HEX_DIGITS[bytes[i] >> HIGH_NIBBLE_SHIFT];
      text += HEX_DIGITS[bytes[i] & LOW_NIBBLE];
    }
  }
  return text;
}

// The state that decoding carries from one record to the next.
struct decode_state {
  egs_losses* losses;
  int64_t* photons;
  bool* pending_new_history;
  float z;
};

// Decodes records from `bytes` (n_records of record_bytes each) into the columns from row `row`,
// at most `room` particles. Returns the records consumed; *produced gets the particles written.
template <bool Swapped, bool Mode2>
std::size_t decode_records(const unsigned char* bytes, std::size_t n_records,
                           std::size_t record_bytes, const iaea_columns& c, int64_t row,
                           int64_t room, const decode_state& state, int64_t* produced) {
  std::size_t consumed = 0;
  int64_t out = 0;
  for (; consumed < n_records && out < room; ++consumed) {
    const unsigned char* record = bytes + consumed * record_bytes;
    const uint32_t latch = load_bits<Swapped>(record + LATCH_OFFSET);
    const float total = load_float<Swapped>(record + ENERGY_OFFSET);
    const uint32_t charge = latch & CHARGE_BITS;
    const bool starts_history = std::signbit(total);
    if (charge == CHARGE_BITS) {
      ++state.losses->skipped_both_charge_bits;
      if (starts_history) *state.pending_new_history = true;
      continue;
    }
    int32_t type = IAEA_PHOTON;
    float kinetic = std::fabs(total);
    if (charge != 0) {
      type = charge == ELECTRON_BIT ? IAEA_ELECTRON : IAEA_POSITRON;
      double energy = static_cast<double>(kinetic) - ELECTRON_REST_MASS;
      if (energy < 0.0) {
        energy = 0.0;
        ++state.losses->energy_below_rest_mass;
      }
      kinetic = static_cast<float>(energy);
    } else {
      ++*state.photons;
    }
    const float signed_weight = load_float<Swapped>(record + WEIGHT_OFFSET);
    const float u = load_float<Swapped>(record + U_OFFSET);
    const float v = load_float<Swapped>(record + V_OFFSET);
    // w as an IAEA read rebuilds it from u and v; u and v themselves stay as the file has them.
    // Off the unit circle w is 0, and keeps WT's sign (-0) so that writing it back gives WT.
    float unit_u = u, unit_v = v;
    const float w = std::copysign(record_codec::rebuild_w(unit_u, unit_v, false), signed_weight);
    if (!(static_cast<double>(u) * u + static_cast<double>(v) * v <= 1.0))
      ++state.losses->direction_beyond_unit;
    if (*state.pending_new_history) {
      if (starts_history) {
        ++state.losses->histories_merged;
      } else {
        ++state.losses->histories_passed_on;
      }
    }

    const int64_t at = row + out;
    if (c.type) c.type[at] = type;
    if (c.energy) c.energy[at] = kinetic;
    if (c.weight) c.weight[at] = std::fabs(signed_weight);
    if (c.x) c.x[at] = load_float<Swapped>(record + X_OFFSET);
    if (c.y) c.y[at] = load_float<Swapped>(record + Y_OFFSET);
    if (c.z) c.z[at] = state.z;
    if (c.u) c.u[at] = u;
    if (c.v) c.v[at] = v;
    if (c.w) c.w[at] = w;
    if (c.history) c.history[at] = starts_history || *state.pending_new_history ? 1 : 0;
    if (c.extra_longs) c.extra_longs[at] = static_cast<int32_t>(latch & ~CHARGE_BITS);
    if constexpr (Mode2) {
      if (c.extra_floats) c.extra_floats[at] = load_float<Swapped>(record + ZLAST_OFFSET);
    }
    *state.pending_new_history = false;
    ++out;
  }
  *produced = out;
  return consumed;
}

}  // namespace

// ---- reader ----

reader::~reader() {
  if (file_ != nullptr) std::fclose(file_);  // a file read: nothing to lose at its closing
}

int reader::fail(std::string text) {
  message_ = std::move(text);
  return EGS_FAILED;
}

int reader::open(const char* path, float z) {
  if (file_ != nullptr) return fail("an EGS file is open already");
  if (path == nullptr) return fail("no EGS file name given");
  const int result = open_file(path, z);
  if (result != EGS_DONE && file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return result;
}

int reader::open_file(const char* path, float z) {
  // A reader whose opening was refused may open another file: nothing of the first stays.
  header_ = egs_header{};
  layout_ = iaea_header_info{};
  losses_ = egs_losses{};
  records_left_ = records_taken_ = photons_read_ = 0;
  pending_new_history_ = read_failed_ = false;
  buffer_at_ = buffer_end_ = 0;
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr)
    return fail(std::string("cannot open EGS file ") + path + ": " + std::strerror(errno));
  // The reader's buffer is the only one: each read takes the bytes from the file then.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  const std::string name = path;
  struct stat status {};
  if (::fstat(::fileno(file_), &status) != 0)
    return fail("cannot find the size of EGS file " + name + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return fail("EGS file " + name + " is not a regular file");
  const int64_t size = status.st_size;

  unsigned char head[MODE2_RECORD_BYTES] = {};
  const std::size_t head_bytes = std::fread(
      head, 1,
      size < static_cast<int64_t>(sizeof head) ? static_cast<std::size_t>(size) : sizeof head,
      file_);
  if (head_bytes < HEADER_FIELD_BYTES)
    return fail("EGS file " + name + " holds " + std::to_string(size) +
                " bytes, fewer than a header record (" + std::to_string(MODE0_RECORD_BYTES) + ")");
  if (std::memcmp(head, MODE0_TAG, MODE_TAG_BYTES) == 0) {
    header_.mode = 0;
  } else if (std::memcmp(head, MODE2_TAG, MODE_TAG_BYTES) == 0) {
    header_.mode = 2;
  } else {
    return fail("EGS file " + name + " has mode \"" + printable(head, MODE_TAG_BYTES) +
                "\": only MODE0 and MODE2 are known");
  }
  record_bytes_ = record_bytes_of(header_.mode);
  const auto record_length = static_cast<int64_t>(record_bytes_);

  const int64_t records = size / record_length;
  if (records - 1 > MAX_PARTICLES)
    return fail("EGS file " + name + " of " + std::to_string(size) + " bytes holds more than " +
                std::to_string(MAX_PARTICLES) + " particles of " + std::to_string(record_length) +
                " bytes: more than NPPHSP can count");
  const int32_t native = static_cast<int32_t>(load_bits<false>(head + NPPHSP_OFFSET));
  const int32_t swapped = static_cast<int32_t>(load_bits<true>(head + NPPHSP_OFFSET));
  const auto agrees = [&](int32_t n) { return n >= 0 && (int64_t{n} + 1) * record_length == size; };
  if (agrees(native)) {
    header_.byte_swapped = false;
  } else if (agrees(swapped)) {
    header_.byte_swapped = true;
  } else {
    return fail("EGS file " + name + " holds " + std::to_string(size) +
                " bytes, not (NPPHSP + 1) x " + std::to_string(record_length) +
                " (its record length): NPPHSP " + std::to_string(native) + " (" +
                std::to_string(swapped) + " in the other byte order) would need " +
                std::to_string((int64_t{native} + 1) * record_length) + " bytes");
  }
  const bool swap = header_.byte_swapped;
  const auto int_at = [&](std::size_t offset) {
    return static_cast<int32_t>(swap ? load_bits<true>(head + offset)
                                     : load_bits<false>(head + offset));
  };
  const auto float_at = [&](std::size_t offset) {
    return swap ? load_float<true>(head + offset) : load_float<false>(head + offset);
  };
  header_.n_particles = int_at(NPPHSP_OFFSET);
  header_.n_photons = int_at(NPHOTPHSP_OFFSET);
  header_.max_kinetic_energy = float_at(EKMAXPHSP_OFFSET);
  header_.min_charged_kinetic_energy = float_at(EKMINPHSPE_OFFSET);
  header_.original_histories = float_at(NINCPHSP_OFFSET);
  if (header_.n_photons < 0 || header_.n_photons > header_.n_particles)
    return fail("EGS file " + name + " says NPHOTPHSP " + std::to_string(header_.n_photons) +
                " photons of NPPHSP " + std::to_string(header_.n_particles) + " particles");
  const double histories = header_.original_histories;
  if (!(histories >= 0.0 && histories <= LARGEST_HISTORY_COUNT))
    return fail("EGS file " + name + " says NINCPHSP " + std::to_string(histories) +
                ": not a count of histories");
  const double whole_histories = std::nearbyint(histories);
  losses_.histories_fraction_rounded = whole_histories != histories;

  layout_.access = IAEA_READ;
  layout_.file_type = IAEA_PHASE_SPACE_FILE;
  layout_.byte_order = MACHINE_BYTE_ORDER;
  layout_.machine_byte_order = MACHINE_BYTE_ORDER;
  for (int i = 0; i < IAEA_NUM_VARIABLES; ++i) {
    layout_.stored[i] = i == IAEA_Z ? 0 : 1;
    layout_.constant[i] = i == IAEA_Z ? z : IAEA_NO_CONSTANT;
  }
  layout_.n_extra_long = 1;
  layout_.extralong_type[0] = IAEA_LATCH;
  if (header_.mode == 2) {
    layout_.n_extra_float = 1;
    layout_.extrafloat_type[0] = IAEA_ZLAST;
  }
  layout_.record_length =
      IAEA_TYPE_AND_ENERGY_BYTES +
      IAEA_VALUE_BYTES * (EGS_STORED_VALUES + layout_.n_extra_float + layout_.n_extra_long);
  layout_.orig_histories = static_cast<int64_t>(whole_histories);
  layout_.n_particles = header_.n_particles;
  layout_.particle_count[IAEA_PHOTON - 1] = header_.n_photons;
  layout_.particle_file_bytes = size - record_length;
  z_ = z;

  records_left_ = header_.n_particles;
  const std::size_t buffer_records = BUFFER_BYTES / record_bytes_;
  const std::size_t wanted = static_cast<uint64_t>(records_left_) < buffer_records
                                 ? static_cast<std::size_t>(records_left_)
                                 : buffer_records;
  buffer_.assign(wanted * record_bytes_, 0);
  if (std::fseek(file_, static_cast<long>(record_bytes_), SEEK_SET) != 0)
    return fail("cannot read EGS file " + name + ": " + std::strerror(errno));
  message_.clear();
  read_failed_ = false;
  return EGS_DONE;
}

bool reader::fill_buffer() {
  const std::size_t buffer_records = buffer_.size() / record_bytes_;
  const std::size_t records = static_cast<uint64_t>(records_left_) < buffer_records
                                  ? static_cast<std::size_t>(records_left_)
                                  : buffer_records;
  const std::size_t got = std::fread(buffer_.data(), record_bytes_, records, file_);
  buffer_at_ = 0;
  buffer_end_ = got;
  records_left_ -= static_cast<int64_t>(got);
  if (got < records) {
    read_failed_ = true;
    fail("EGS file ended after " + std::to_string(records_taken_ + static_cast<int64_t>(got)) +
         " of its " + std::to_string(header_.n_particles) + " particle records" +
         (std::ferror(file_) ? std::string(": ") + std::strerror(errno) : std::string()));
    return got > 0;
  }
  return true;
}

int reader::read(int64_t n, const iaea_columns& columns, int64_t* n_read) {
  if (n_read == nullptr) return fail("no count of particles read given");
  *n_read = 0;
  if (file_ == nullptr) return fail("no EGS file is open");
  if (n < 0) return fail("a negative number of particles asked for: " + std::to_string(n));
  int64_t got = 0;
  const decode_state state{&losses_, &photons_read_, &pending_new_history_, z_};
  while (got < n) {
    if (buffer_at_ == buffer_end_) {
      if (read_failed_) {
        *n_read = got;
        return EGS_FAILED;
      }
      if (records_left_ == 0) {
        losses_.photon_count_disagrees = photons_read_ != header_.n_photons;
        if (pending_new_history_) ++losses_.histories_lost;
        pending_new_history_ = false;
        *n_read = got;
        return EGS_END;
      }
      fill_buffer();
      continue;
    }
    const unsigned char* bytes = buffer_.data() + buffer_at_ * record_bytes_;
    const std::size_t available = buffer_end_ - buffer_at_;
    int64_t produced = 0;
    std::size_t consumed = 0;
    const bool mode2 = header_.mode == 2;
    if (header_.byte_swapped) {
      consumed = mode2 ? decode_records<true, true>(bytes, available, record_bytes_, columns, got,
                                                    n - got, state, &produced)
                       : decode_records<true, false>(bytes, available, record_bytes_, columns, got,
                                                     n - got, state, &produced);
    } else {
      consumed = mode2 ? decode_records<false, true>(bytes, available, record_bytes_, columns, got,
                                                     n - got, state, &produced)
                       : decode_records<false, false>(bytes, available, record_bytes_, columns, got,
                                                      n - got, state, &produced);
    }
    buffer_at_ += consumed;
    records_taken_ += static_cast<int64_t>(consumed);
    got += produced;
  }
  *n_read = got;
  return EGS_DONE;
}

// ---- writer ----

writer::~writer() {
  // An unfinished file: the caller that did not close it discards it, so its closing's result
  // has no one to go to.
  if (file_ != nullptr) file_io::fclose(file_);
}

int writer::fail(std::string text, int error) {
  message_ = std::move(text);
  errno_ = error;
  failed_ = true;
  return EGS_FAILED;
}

int writer::create(const char* path, const iaea_header_info& layout, int64_t original_histories,
                   const writer_options& options) {
  if (file_ != nullptr) return fail("an EGS file is open already");
  if (path == nullptr) return fail("no EGS file name given");
  if (layout.n_extra_float < 0 || layout.n_extra_float > IAEA_NUM_EXTRA_FLOAT ||
      layout.n_extra_long < 0 || layout.n_extra_long > IAEA_NUM_EXTRA_LONG)
    return fail("a layout of " + std::to_string(layout.n_extra_float) + " extra floats and " +
                std::to_string(layout.n_extra_long) + " extra longs");
  if (original_histories < 0)
    return fail("a negative number of original histories: " + std::to_string(original_histories));
  options_ = options;
  for (int i = 0; i < IAEA_NUM_VARIABLES; ++i) {
    stored_[i] = layout.stored[i] > 0;
    constant_[i] = layout.constant[i];
  }
  n_extra_float_ = layout.n_extra_float;
  n_extra_long_ = layout.n_extra_long;
  zlast_index_ = latch_index_ = -1;
  for (int i = 0; i < n_extra_float_; ++i)
    if (layout.extrafloat_type[i] == IAEA_ZLAST && zlast_index_ < 0) zlast_index_ = i;
  for (int i = 0; i < n_extra_long_; ++i)
    if (layout.extralong_type[i] == IAEA_LATCH && latch_index_ < 0) latch_index_ = i;
  losses_ = egs_losses{};
  losses_.extra_floats_dropped = n_extra_float_ - (zlast_index_ >= 0 ? 1 : 0);
  losses_.extra_longs_dropped = n_extra_long_ - (latch_index_ >= 0 ? 1 : 0);
  // A constant z is known now; a stored one from the first particle.
  z_known_ = !stored_[IAEA_Z];
  z_ = z_known_ ? constant_[IAEA_Z] : 0.0f;
  header_ = egs_header{};
  header_.mode = zlast_index_ >= 0 ? 2 : 0;
  record_bytes_ = record_bytes_of(header_.mode);
  original_histories_ = original_histories;
  written_ = photons_ = pending_histories_ = 0;
  any_charged_ = false;
  max_kinetic_ = min_charged_kinetic_ = 0.0f;
  buffer_.clear();  // grows with the particles written, to BUFFER_BYTES
  buffer_end_ = 0;
  message_.clear();
  errno_ = 0;
  failed_ = false;

  file_ = std::fopen(path, "wb");
  if (file_ == nullptr)
    return fail(std::string("cannot create EGS file ") + path + ": " + std::strerror(errno), errno);
  // The writer's buffer is the only one: each write reaches the file through the seam at once.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // The header record's place, filled at close.
  unsigned char head[MODE2_RECORD_BYTES] = {};
  std::memcpy(head, header_.mode == 2 ? MODE2_TAG : MODE0_TAG, MODE_TAG_BYTES);
  if (file_io::fwrite(head, 1, record_bytes_, file_) != record_bytes_) {
    const int error = errno;
    file_io::fclose(file_);  // the write's failure is the one reported
    file_ = nullptr;
    return fail(std::string("cannot write EGS file ") + path + ": " + std::strerror(error), error);
  }
  return EGS_DONE;
}

bool writer::flush_buffer() {
  if (buffer_end_ == 0) return true;
  const std::size_t wrote = file_io::fwrite(buffer_.data(), 1, buffer_end_, file_);
  if (wrote != buffer_end_) {
    const int error = errno;
    fail(std::string("cannot write the EGS file's particles: ") + std::strerror(error), error);
    file_io::fclose(file_);  // the write's failure is the one reported
    file_ = nullptr;
    return false;
  }
  buffer_end_ = 0;
  return true;
}

int writer::write(int64_t n, const iaea_columns& c) {
  if (failed_) return EGS_FAILED;
  if (file_ == nullptr) return fail("no EGS file is open");
  if (n < 0) return fail("a negative number of particles to write: " + std::to_string(n));
  const float* variables[IAEA_NUM_VARIABLES] = {c.x, c.y, c.z, c.u, c.v, c.w, c.weight};
  static constexpr const char* VARIABLE_NAMES[IAEA_NUM_VARIABLES] = {"x", "y", "z",     "u",
                                                                     "v", "w", "weight"};
  if (c.type == nullptr || c.energy == nullptr) return fail("no type or energy column given");
  for (int i = 0; i < IAEA_NUM_VARIABLES; ++i)
    if (stored_[i] && variables[i] == nullptr)
      return fail(std::string("no ") + VARIABLE_NAMES[i] + " column given");
  const auto value = [&](int variable, int64_t i) {
    return stored_[variable] ? variables[variable][i] : constant_[variable];
  };

  for (int64_t i = 0; i < n; ++i) {
    const int32_t type = c.type[i];
    if (type < IAEA_PHOTON || type > IAEA_PROTON)
      return fail("particle " + std::to_string(written_) + " to write has type " +
                  std::to_string(type) + ", not 1 to 5");
    const int32_t status = c.history != nullptr ? c.history[i] : 0;
    const int64_t new_histories = status > 0 ? status : 0;
    if (type == IAEA_NEUTRON || type == IAEA_PROTON) {
      if (options_.refuse_heavy_particles)
        return fail(std::string("a ") + (type == IAEA_NEUTRON ? "neutron" : "proton") +
                    " has no place in an EGS file (after " + std::to_string(written_) +
                    " particles written)");
      ++(type == IAEA_NEUTRON ? losses_.skipped_neutrons : losses_.skipped_protons);
      pending_histories_ += new_histories;
      continue;
    }
    if (stored_[IAEA_Z]) {
      const float z = c.z[i];
      if (!z_known_) {
        z_ = z;
        z_known_ = true;
      } else if (!(z == z_)) {
        return fail("the particles' z varies (" + std::to_string(z_) + ", then " +
                    std::to_string(z) + " after " + std::to_string(written_) +
                    " particles written): an EGS file holds particles of one plane");
      }
    }
    const float kinetic = c.energy[i];
    if (kinetic < 0.0f)
      return fail("particle " + std::to_string(written_) + " to write has kinetic energy " +
                  std::to_string(kinetic));
    if (written_ >= MAX_PARTICLES)
      return fail("more than " + std::to_string(MAX_PARTICLES) +
                  " particles: more than NPPHSP can count");

    float total = kinetic;
    uint32_t latch = 0;
    if (latch_index_ >= 0 && c.extra_longs != nullptr)
      latch = static_cast<uint32_t>(c.extra_longs[i * n_extra_long_ + latch_index_]);
    latch &= ~CHARGE_BITS;
    if (type == IAEA_PHOTON) {
      ++photons_;
    } else {
      latch |= type == IAEA_ELECTRON ? ELECTRON_BIT : POSITRON_BIT;
      total = static_cast<float>(static_cast<double>(kinetic) + ELECTRON_REST_MASS);
      const float back = static_cast<float>(static_cast<double>(total) - ELECTRON_REST_MASS);
      if (back != kinetic && kinetic == kinetic) ++losses_.kinetic_energy_rounded;
      if (!any_charged_ || kinetic < min_charged_kinetic_) min_charged_kinetic_ = kinetic;
      any_charged_ = true;
    }
    if (written_ == 0 || kinetic > max_kinetic_) max_kinetic_ = kinetic;

    const int64_t starts = new_histories + pending_histories_;
    if (pending_histories_ > 0 && new_histories == 0) {
      ++losses_.histories_passed_on;
      losses_.histories_merged += starts - 1;
    } else if (starts > 1) {
      losses_.histories_merged += starts - 1;
    }
    pending_histories_ = 0;
    if (starts > 0) total = -total;

    const float weight = value(IAEA_WEIGHT, i);
    if (weight < 0.0f) ++losses_.negative_weights;
    const uint32_t weight_bits =
        (bits_of(weight) & ~SIGN_BIT) | (std::signbit(value(IAEA_W, i)) ? SIGN_BIT : 0);

    if (buffer_end_ + record_bytes_ > buffer_.size()) {
      const std::size_t capacity = BUFFER_BYTES / record_bytes_ * record_bytes_;
      if (buffer_.size() < capacity) {
        buffer_.resize(std::min(capacity, std::max(2 * buffer_.size(), FIRST_BUFFER_BYTES)));
      } else if (!flush_buffer()) {
        return EGS_FAILED;
      }
    }
    unsigned char* record = buffer_.data() + buffer_end_;
    store_bits(record + LATCH_OFFSET, latch);
    store_float(record + ENERGY_OFFSET, total);
    store_float(record + X_OFFSET, value(IAEA_X, i));
    store_float(record + Y_OFFSET, value(IAEA_Y, i));
    store_float(record + U_OFFSET, value(IAEA_U, i));
    store_float(record + V_OFFSET, value(IAEA_V, i));
    store_bits(record + WEIGHT_OFFSET, weight_bits);
    if (zlast_index_ >= 0)
      store_float(record + ZLAST_OFFSET, c.extra_floats != nullptr
                                             ? c.extra_floats[i * n_extra_float_ + zlast_index_]
                                             : 0.0f);
    buffer_end_ += record_bytes_;
    ++written_;
  }
  return EGS_DONE;
}

bool writer::write_header() {
  unsigned char head[MODE2_RECORD_BYTES] = {};
  std::memcpy(head, header_.mode == 2 ? MODE2_TAG : MODE0_TAG, MODE_TAG_BYTES);
  store_int32(head + NPPHSP_OFFSET, header_.n_particles);
  store_int32(head + NPHOTPHSP_OFFSET, header_.n_photons);
  store_float(head + EKMAXPHSP_OFFSET, header_.max_kinetic_energy);
  store_float(head + EKMINPHSPE_OFFSET, header_.min_charged_kinetic_energy);
  store_float(head + NINCPHSP_OFFSET, header_.original_histories);
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    fail(std::string("cannot go back to the EGS file's header: ") + std::strerror(errno), errno);
    return false;
  }
  if (file_io::fwrite(head, 1, record_bytes_, file_) != record_bytes_) {
    fail(std::string("cannot write the EGS file's header: ") + std::strerror(errno), errno);
    return false;
  }
  return true;
}

int writer::close() {
  if (file_ == nullptr) return failed_ ? EGS_FAILED : fail("no EGS file is open");
  const bool refused_before = failed_;
  // Every particle written lies in the plane z_: no record keeps it.
  losses_.constant_z_dropped = z_known_;
  losses_.z_dropped = z_known_ ? z_ : 0.0f;
  losses_.histories_lost += pending_histories_;
  pending_histories_ = 0;
  header_.n_particles = static_cast<int32_t>(written_);
  header_.n_photons = static_cast<int32_t>(photons_);
  header_.max_kinetic_energy = max_kinetic_;
  header_.min_charged_kinetic_energy = any_charged_ ? min_charged_kinetic_ : EKMIN_WITHOUT_CHARGED;
  header_.original_histories = static_cast<float>(original_histories_);
  // The float's value is exact in a double; at 2^63 and above it lies past every int64.
  const double histories_written = header_.original_histories;
  losses_.original_histories_rounded =
      histories_written >= LARGEST_HISTORY_COUNT ||
      static_cast<int64_t>(histories_written) != original_histories_;
  // Records refused leave the file whole with the particles before them; a failed file call
  // (flush_buffer closed the file) does not come here.
  const bool written = flush_buffer() && write_header();
  std::FILE* file = file_;
  file_ = nullptr;
  if (file == nullptr) return EGS_FAILED;
  if (file_io::fclose(file) != 0 && written)
    return fail(std::string("cannot close the EGS file: ") + std::strerror(errno), errno);
  if (!written || refused_before) return EGS_FAILED;
  return EGS_DONE;
}

}  // namespace egs_codec
