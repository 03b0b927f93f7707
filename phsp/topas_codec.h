// Reading and writing TOPAS phase spaces (NAME.header + NAME.phsp) through the library's columns.
#ifndef KARDEL_PHSP_TOPAS_CODEC_H
#define KARDEL_PHSP_TOPAS_CODEC_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iaea_phsp_columns.h"
#include "iaea_phsp_header.h"

// A TOPAS phase space is a text header (NAME.header) and a particle file (NAME.phsp) in one of
// three forms:
//   Binary  fixed-length records whose columns the header lists as `TYPE: NAME` lines (f4, f8,
//           i4, i8 or b1); ten default columns (position, two direction cosines, energy,
//           weight, PDG code, the sign of the third cosine and a new-history flag) and any
//           further columns, in any order.
//   ASCII   one particle a line, whitespace-separated numbers, the columns numbered in the header.
//   Limited IAEA-style 29-byte records (type byte, energy, x, y, z, u, v, weight) under a short
//           IAEA-like header holding only $TITLE, $RECORD_CONTENTS, $RECORD_LENGTH,
//           $ORIG_HISTORIES, $PARTICLES, $EXTRA_FLOATS and $EXTRA_INTS.
// Particles map onto the IAEA columns: PDG 22, 11, -11, 2112 and 2212 become the types photon to
// proton; other codes are skipped and counted. A record of weight -N (Binary and ASCII) stands
// for N histories that left no particle: it is no particle, and its histories pass to the next
// particle kept, as do those of skipped particles.
namespace topas_codec {

enum class form { binary, ascii, limited };

// Results of the reader's and the writer's calls.
enum result : int32_t {
  DONE = 0,    // all asked for was done
  END = 1,     // read: the particles ended before all asked for were read
  FAILED = -1  // refused or failed: message() says why
};

// The PDG codes of the five IAEA particle types.
constexpr int32_t PDG_PHOTON = 22;
constexpr int32_t PDG_ELECTRON = 11;
constexpr int32_t PDG_POSITRON = -11;
constexpr int32_t PDG_NEUTRON = 2112;
constexpr int32_t PDG_PROTON = 2212;

// The IAEA type (1 to 5) of a PDG code, or 0 for a code with no IAEA type.
int32_t iaea_type_of_pdg(int32_t pdg);
// The PDG code of an IAEA type 1 to 5, or 0 for another number.
int32_t pdg_of_iaea_type(int32_t type);

// What did not carry over, counted as the reader or the writer goes.
struct loss_report {
  // Reading
  int64_t particles_skipped = 0;                  // particles with no IAEA type, all codes
  std::map<int32_t, int64_t> skipped_pdg_codes;   // Binary, ASCII: per PDG code
  std::map<int32_t, int64_t> skipped_type_codes;  // Limited: per type number of the record
  int64_t empty_history_records = 0;              // records of weight -N read (none is a particle)
  int64_t empty_histories = 0;                    // the N they held, all together
  // Histories begun by skipped particles or empty-history records after the last particle kept:
  // no particle carries them (ORIG_HISTORIES still counts them).
  int64_t histories_after_last_particle = 0;
  // Histories that one particle would begin together, where the layout has no incremental history
  // number to say how many: the particle begins one, and this counts the others.
  int64_t histories_merged = 0;
  int64_t columns_unused = 0;       // Binary, ASCII: columns of the file that map to nothing
  int64_t directions_rescaled = 0;  // u^2 + v^2 above 1: u and v scaled onto it, w set to 0
  // Writing
  int64_t extra_floats_dropped = 0;  // values
  int64_t extra_longs_dropped = 0;   // values
};

// The file names of the phase space `base`: base.header and base.phsp.
std::string header_name(const std::string& base);
std::string particles_name(const std::string& base);

// Reads one TOPAS phase space into IAEA columns, a block at a time.
class reader {
 public:
  reader();
  ~reader();
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Opens the header file and the particle file, reads the header and checks the particle file's
  // size against it, then goes once over every record of the particle file (see first_pass), so
  // that the layout knows before the first particle whether empty-history records need an
  // incremental history number, and how many particles of each type the file holds. DONE, or
  // FAILED with message().
  int32_t open(const std::string& header_path, const std::string& particles_path);

  // The IAEA layout of the particles handed out: every variable stored, no constants, no extra
  // floats; one extra long of meaning IAEA_INCREMENTAL_HISTORY_NUMBER when the file holds
  // empty-history records, none otherwise. orig_histories, n_particles (the particles kept) and
  // particle_count as the file gives them; no statistics.
  const iaea_header_info& layout() const { return layout_; }
  form file_form() const { return form_; }
  const std::string& title() const { return title_; }  // Limited: the $TITLE text; else empty

  // Reads up to n particles into the columns (each member that is not NULL has room for n
  // entries, extra_longs n times layout().n_extra_long; a NULL member is left out; extra_floats
  // is never written). *n_read: the particles handed out. DONE when n were read, END when the
  // file ended first (and at every call after), FAILED with message() when a record could not
  // be read (and at every call after).
  int32_t read(int64_t n, const iaea_columns& columns, int64_t* n_read);

  const std::string& message() const { return message_; }
  const loss_report& losses() const { return losses_; }

 private:
  // A column of the file, as its header declares it.
  struct column {
    char type;           // Binary: 'f', 'i' or 'b'; ASCII: 't', a field of text
    int32_t size;        // Binary: bytes
    std::size_t offset;  // Binary: from the record's start
    std::string name;
  };
  // A block of records as the file holds them, before the mapping.
  struct raw_block;

  int32_t fail(std::string text);
  int32_t parse_binary_header(const std::vector<std::string>& lines);
  int32_t parse_ascii_header(const std::vector<std::string>& lines);
  int32_t parse_limited_header(const std::vector<std::string>& lines);
  int32_t parse_counts(const std::vector<std::string>& lines, std::size_t first);
  int32_t first_pass();
  // Decodes up to `capacity` next records of the particle file into `block`; 0 at the end.
  int32_t decode_next(raw_block& block, int64_t capacity, int64_t* decoded);
  // The whole records of `length` bytes the buffer holds, at most `capacity` (refilled when it
  // holds none): 0 at the end of the file, -1 after the failure of a record cut short.
  int64_t buffered_records(std::size_t length, int64_t capacity);
  int32_t decode_binary(raw_block& block, int64_t capacity, int64_t* decoded);
  int32_t decode_ascii(raw_block& block, int64_t capacity, int64_t* decoded);
  int32_t decode_limited(raw_block& block, int64_t capacity, int64_t* decoded);
  bool refill_buffer();
  int32_t rewind();

  std::FILE* particles_ = nullptr;
  form form_ = form::binary;
  iaea_header_info layout_{};
  std::string title_;
  std::string message_;
  loss_report losses_;
  bool failed_ = false;
  bool ended_ = false;

  // From the header
  int64_t scored_particles_ = -1;    // Number of Scored Particles (Limited: $PARTICLES)
  int64_t bytes_per_particle_ = -1;  // Binary: Number of Bytes per Particle; Limited: 29
  std::vector<column> columns_;      // Binary, ASCII (ASCII: size and offset 0)
  // The place of each default column among columns_, in the order of the default columns.
  std::vector<std::size_t> default_at_;

  // The particle file's bytes read and not yet decoded: buffer_[buffer_at_, buffer_end_).
  std::vector<char> buffer_;
  std::size_t buffer_at_ = 0, buffer_end_ = 0;
  bool file_ended_ = false;
  int64_t records_decoded_ = 0;    // records (ASCII: lines of particles) decoded so far
  int64_t line_number_ = 0;        // ASCII: the particle file's line last decoded
  bool incremental_ = false;       // the layout has the incremental history number
  int64_t pending_histories_ = 0;  // histories waiting for the next particle kept
  // The most histories one particle began, while the layout has no incremental history number.
  int64_t most_begun_at_once_ = 0;
  std::unique_ptr<raw_block> raw_;  // records decoded and not yet all mapped
};

// Writes IAEA columns as a TOPAS phase space, Binary or ASCII, with the default columns.
class writer {
 public:
  writer() = default;
  ~writer();  // a writer not closed closes its files without a header written
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  // Creates the header file and the particle file under the names given. `layout` gives the
  // constants of the variables that the columns leave out (stored[k] 0 and constant[k]) and the
  // extras the columns hold (n_extra_float, n_extra_long; dropped and counted). `form_written`
  // is form::binary or form::ascii. DONE, or FAILED with message() and errno_value().
  int32_t create(const std::string& header_path, const std::string& particles_path,
                 form form_written, const iaea_header_info& layout, int64_t orig_histories);

  // Writes n particles from the columns as iaea_write_columns takes them: type and energy not
  // NULL; weight, x, y, z, u, v and w may be NULL only where the layout holds a constant; a NULL
  // history: every particle continues the history before. Types outside 1 to 5, negative
  // energies and negative weights are refused before anything of the call is written. DONE, or
  // FAILED with message() (and errno_value() for a failed write), also at every call after a
  // failed write.
  int32_t write(int64_t n, const iaea_columns& columns);

  // Writes what is buffered and the header with the counts, and closes both files. DONE, or
  // FAILED with message() and errno_value() (also when a write failed before).
  int32_t close();

  const std::string& message() const { return message_; }
  int errno_value() const { return errno_; }
  const loss_report& losses() const { return losses_; }

 private:
  int32_t fail(std::string text, int error);
  int32_t flush_buffer();
  std::string header_text() const;

  std::FILE* header_ = nullptr;
  std::FILE* particles_ = nullptr;
  form form_ = form::binary;
  iaea_header_info layout_{};
  int64_t orig_histories_ = 0;
  std::string message_;
  int errno_ = 0;
  bool failed_ = false;
  loss_report losses_;

  std::vector<char> buffer_;
  std::size_t buffer_used_ = 0;
  int64_t particles_written_ = 0;
  int64_t histories_begun_ = 0;
  int64_t count_[IAEA_NUM_TYPES] = {};
  float min_energy_[IAEA_NUM_TYPES] = {}, max_energy_[IAEA_NUM_TYPES] = {};
};

}  // namespace topas_codec

#endif
