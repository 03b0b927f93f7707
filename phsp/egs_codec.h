// Reads and writes EGSnrc phase-space files (.egsphsp1 and the like) as columns of IAEA particles.
#ifndef KARDEL_PHSP_EGS_CODEC_H
#define KARDEL_PHSP_EGS_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "iaea_phsp.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_header.h"

// An EGSnrc phase space is one file of fixed-length records in the byte order of the machine that
// wrote it (not recorded). The first record is the header, padded with zero bytes to the record
// length; one record per particle follows, so the file holds (NPPHSP + 1) records.
//
// Header record:                          Particle record:
//   offset size field                       offset size field
//   0      5    "MODE0" (28-byte records)   0      4    LATCH, bits: 30 electron, 29 positron,
//                or "MODE2" (32-byte)                   neither photon; 31 and 0-28 the user's
//   5      4    NPPHSP int32: particles     4      4    E float: total energy (MeV), the rest
//   9      4    NPHOTPHSP int32: photons                mass included for e-/e+; negative for
//   13     4    EKMAXPHSP float: largest                the first particle of a history
//               kinetic energy              8      4    X float (cm)
//   17     4    EKMINPHSPE float: smallest  12     4    Y float (cm)
//               kinetic energy of e-/e+     16     4    U float: direction cosine
//   21     4    NINCPHSP float: original    20     4    V float: direction cosine
//               histories                   24     4    WT float: weight, with the sign of W
//                                           28     4    ZLAST float (MODE2 only)
//
// No z is stored: the reader takes the scoring plane from its caller, the writer drops a constant
// one. W is rebuilt from U and V as an IAEA read rebuilds it.
namespace egs_codec {

constexpr std::size_t MODE_TAG_BYTES = 5;
constexpr char MODE0_TAG[] = "MODE0";
constexpr char MODE2_TAG[] = "MODE2";
constexpr std::size_t NPPHSP_OFFSET = 5;
constexpr std::size_t NPHOTPHSP_OFFSET = 9;
constexpr std::size_t EKMAXPHSP_OFFSET = 13;
constexpr std::size_t EKMINPHSPE_OFFSET = 17;
constexpr std::size_t NINCPHSP_OFFSET = 21;
constexpr std::size_t HEADER_FIELD_BYTES = 25;  // the header's fields; zero bytes pad the rest

constexpr std::size_t LATCH_OFFSET = 0;
constexpr std::size_t ENERGY_OFFSET = 4;
constexpr std::size_t X_OFFSET = 8;
constexpr std::size_t Y_OFFSET = 12;
constexpr std::size_t U_OFFSET = 16;
constexpr std::size_t V_OFFSET = 20;
constexpr std::size_t WEIGHT_OFFSET = 24;
constexpr std::size_t ZLAST_OFFSET = 28;
constexpr std::size_t MODE0_RECORD_BYTES = 28;
constexpr std::size_t MODE2_RECORD_BYTES = 32;

constexpr uint32_t POSITRON_BIT = uint32_t{1} << 29;
constexpr uint32_t ELECTRON_BIT = uint32_t{1} << 30;
constexpr uint32_t CHARGE_BITS = POSITRON_BIT | ELECTRON_BIT;

// The electron's rest mass in MeV; total and kinetic energies convert in double precision.
constexpr double ELECTRON_REST_MASS = 0.5109989461;
// NPPHSP is an int32.
constexpr int64_t MAX_PARTICLES = INT32_MAX;
// EKMINPHSPE written when the file holds no electron or positron: 0, the smallest energy a
// particle can have, so that no reader takes it for a bound that excludes any.
constexpr float EKMIN_WITHOUT_CHARGED = 0.0f;

// Results of the reader's and writer's calls.
enum { EGS_DONE = 0, EGS_END = 1, EGS_FAILED = -1 };

// The numbers of a file's header record, in this machine's byte order.
struct egs_header {
  int mode = 0;  // 0 or 2
  int32_t n_particles = 0;
  int32_t n_photons = 0;
  float max_kinetic_energy = 0.0f;
  float min_charged_kinetic_energy = 0.0f;
  float original_histories = 0.0f;
  bool byte_swapped = false;  // the file's byte order is not this machine's
};

// What did not carry over, counted as the particles pass. Every member counts particles unless
// it says otherwise.
struct egs_losses {
  // Reading.
  int64_t skipped_both_charge_bits = 0;     // LATCH with bits 29 and 30 set: no type; skipped
  int64_t energy_below_rest_mass = 0;       // e-/e+ with |E| below the rest mass: kinetic energy 0
  int64_t direction_beyond_unit = 0;        // U^2 + V^2 above 1: w 0, as an IAEA read makes it
  bool histories_fraction_rounded = false;  // NINCPHSP not whole: rounded to the nearest
  bool photon_count_disagrees = false;      // at the end: NPHOTPHSP is not the photons read
  // Writing.
  int64_t skipped_neutrons = 0;
  int64_t skipped_protons = 0;
  int64_t kinetic_energy_rounded = 0;  // the total energy's float gives another kinetic energy
  int64_t negative_weights = 0;        // a negative weight written as its magnitude
  int64_t extra_floats_dropped = 0;    // extra floats of the layout with no place (not ZLAST)
  int64_t extra_longs_dropped = 0;     // extra longs of the layout with no place (not LATCH)
  bool constant_z_dropped = false;     // at close: the one z of the particles, not written
  float z_dropped = 0.0f;
  bool original_histories_rounded = false;  // NINCPHSP is not exactly the histories given
  // Reading and writing: the history structure. A skipped particle's new history passes to the
  // next particle kept.
  int64_t histories_merged = 0;     // new histories folded into another (status > 1, or one
                                    // passed on to a particle that starts its own)
  int64_t histories_passed_on = 0;  // kept particles that start a history only for that
  int64_t histories_lost = 0;       // new histories of skipped particles with none kept after
};

// Reads an EGSnrc file a block at a time into IAEA columns.
class reader {
 public:
  reader() = default;
  ~reader();
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Opens file `path`, whose particles lie in the plane z = `z`. EGS_DONE, or EGS_FAILED with
  // message() saying why (the file cannot be opened or read, an unknown mode, a size that is not
  // (NPPHSP + 1) records in either byte order, a header that contradicts itself).
  int open(const char* path, float z);

  // Reads up to n particles into the columns (NULL members left out; extra_floats holds
  // layout().n_extra_float per particle, extra_longs one). *n_read: the particles read.
  // EGS_DONE when n were read, EGS_END when the file's particles ended first (a further call
  // reads none and gives EGS_END again), EGS_FAILED with message() when a record could not be
  // read (n < 0 or no open file included); the particles before it are in the columns.
  int read(int64_t n, const iaea_columns& columns, int64_t* n_read);

  // The IAEA layout of the file's particles: stored x, y, u, v, w and weight, z the constant
  // given, one extra long (IAEA_LATCH) and for MODE2 one extra float (IAEA_ZLAST); n_particles
  // is NPPHSP, particle_count holds NPHOTPHSP for photons (the file does not split the others),
  // orig_histories NINCPHSP to the nearest whole number; the statistics are left empty.
  const iaea_header_info& layout() const { return layout_; }
  const egs_header& header() const { return header_; }
  const egs_losses& losses() const { return losses_; }
  const std::string& message() const { return message_; }

 private:
  int fail(std::string text);
  int open_file(const char* path, float z);
  bool fill_buffer();

  std::FILE* file_ = nullptr;
  egs_header header_;
  iaea_header_info layout_{};
  egs_losses losses_;
  std::string message_;
  std::size_t record_bytes_ = 0;
  float z_ = 0.0f;
  int64_t records_left_ = 0;  // in the file, past those in the buffer
  int64_t records_taken_ = 0;
  int64_t photons_read_ = 0;
  bool pending_new_history_ = false;  // a skipped particle started a history
  bool read_failed_ = false;          // a record could not be read: no more are
  std::vector<unsigned char> buffer_;
  std::size_t buffer_at_ = 0, buffer_end_ = 0;  // records of the buffer taken, and held
};

// Options of the writer.
struct writer_options {
  bool refuse_heavy_particles = false;  // refuse neutrons and protons instead of skipping them
};

// Writes IAEA columns as an EGSnrc file in this machine's byte order.
class writer {
 public:
  writer() = default;
  ~writer();  // closes an unfinished file without its header's counts
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  // Creates file `path` for particles of IAEA layout `layout` (stored[], constant[],
  // n_extra_float, n_extra_long and their meaning codes are used) from `original_histories`
  // histories. MODE2 when the layout has an extra float of meaning IAEA_ZLAST. EGS_DONE, or
  // EGS_FAILED with message() (a z stored in the layout is refused unless all particles share
  // it: see write).
  int create(const char* path, const iaea_header_info& layout, int64_t original_histories,
             const writer_options& options = {});

  // Writes n particles from the columns as iaea_write_columns takes them (type and energy always;
  // weight, x, y, u, v, w where the layout stores them; z where the layout stores it, every
  // particle's equal to the first's; a NULL history: each particle continues the history before;
  // NULL extras: 0). EGS_DONE, or EGS_FAILED with message() and the particles before the one at
  // fault written: a z that differs, a type out of range, a neutron or proton with
  // refuse_heavy_particles, a negative n, more than MAX_PARTICLES, a failed write (errno() kept).
  // After a failure the writer writes no more.
  int write(int64_t n, const iaea_columns& columns);

  // Writes what is buffered and the header record with the counts, and closes the file.
  // EGS_DONE, or EGS_FAILED (also when an earlier call failed, or no file is open).
  int close();

  const egs_header& header() const { return header_; }
  const egs_losses& losses() const { return losses_; }
  const std::string& message() const { return message_; }
  int error_number() const { return errno_; }  // of the failed file call, 0 if none

 private:
  int fail(std::string text, int error = 0);
  bool flush_buffer();
  bool write_header();

  std::FILE* file_ = nullptr;
  egs_header header_;
  egs_losses losses_;
  std::string message_;
  int errno_ = 0;
  writer_options options_;
  std::size_t record_bytes_ = 0;
  int zlast_index_ = -1;  // the extra float of meaning IAEA_ZLAST, -1 when none
  int latch_index_ = -1;  // the extra long of meaning IAEA_LATCH, -1 when none
  int n_extra_float_ = 0, n_extra_long_ = 0;
  bool stored_[IAEA_NUM_VARIABLES] = {};
  float constant_[IAEA_NUM_VARIABLES] = {};
  bool z_known_ = false;
  float z_ = 0.0f;
  int64_t original_histories_ = 0;
  int64_t written_ = 0, photons_ = 0;
  bool any_charged_ = false;
  float max_kinetic_ = 0.0f, min_charged_kinetic_ = 0.0f;
  int64_t pending_histories_ = 0;  // new histories of skipped particles, for the next one kept
  bool failed_ = false;
  std::vector<unsigned char> buffer_;
  std::size_t buffer_end_ = 0;
};

}  // namespace egs_codec

#endif
