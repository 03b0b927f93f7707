// Reading and writing MCPL particle lists (.mcpl, .mcpl.gz) as IAEA columns, with a loss report.
#ifndef KARDEL_PHSP_MCPL_CODEC_H
#define KARDEL_PHSP_MCPL_CODEC_H

// An MCPL file, in the byte order its eighth byte names ('L' little-, 'B' big-endian):
//
//   offset size  field
//   0      4     "MCPL"
//   4      3     version, "003"
//   7      1     'L' or 'B'
//   8      8     uint64 particle count (written last)
//   16     4     uint32 comment count
//   20     4     uint32 blob count
//   24     4     uint32 1: each record ends with 32 bits of user flags
//   28     4     uint32 1: each record begins with a polarisation vector
//   32     4     uint32 1: float32 values, 0: float64
//   36     4     int32 universal pdgcode, 0 when each record holds its own
//   40     4     uint32 bytes per record
//   44     4     uint32 1: one universal weight
//   48     8     float64 universal weight (only when the flag above is 1)
//   then         source name, comments, blob keys, blob data: each a uint32 length and its bytes
//
// A record (FP float32 or float64): [polarisation 3 FP] position 3 FP, packed direction and
// energy 3 FP, time FP, [weight FP], [pdgcode int32], [user flags uint32].
//
// The direction (ux, uy, uz) keeps its two smallest components and the sign s of the largest:
// (ux, uy, s) when |uz| is largest, else (1/uz, uy, s of ux) when |ux| >= |uy|, else
// (ux, 1/uz, s of uy). The third value is the kinetic energy with the sign s.
//
// How an IAEA phase space travels in an MCPL file written here:
//   type 1..5         pdgcode 22, 11, -11, 2112, 2212 (or the universal pdgcode)
//   history starts    user flags, by the convention a comment names:
//                       "iaea-phsp userflags: history"      the incremental history number where
//                                                           the layout has one, else 1 = starts
//                       "iaea-phsp userflags: latch31"      LATCH bits 0-30, bit 31 starts
//                       "iaea-phsp userflags: extralong:I"  extra long I as it stands
//   layout            comment "iaea-phsp layout: stored=x,y,z,u,v,w,wt constant=c0,..,c6
//                     extrafloats=none extralongs=none|t0,t1,.." (0/1 flags, constants as
//                     floats, meaning codes of the extras that the file carries)
//   ORIG_HISTORIES    comment "stat:sum:iaea_orig_histories:" + the value in 24 characters
//   descriptive texts blob "iaea_header": for each keyword "KEY=LENGTH\n" + LENGTH bytes + "\n"
//   extra floats, extra longs the user flags do not carry: dropped (counted)

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "iaea_phsp_columns.h"
#include "iaea_phsp_header.h"

namespace mcpl_codec {

// Results of the calls below.
enum : int32_t {
  MCPL_DONE = 0,    // the call did all it was asked
  MCPL_END = 1,     // read: the particles ended before the count asked for
  MCPL_FAILED = -1  // refused or failed: message() says why
};

// How the 32 user flags of a record carry the history starts.
enum class userflags_convention { history, latch31, extralong };

// A key and a text of the descriptive keywords (TITLE, MACHINE_TYPE ...).
using keyword_text = std::pair<std::string, std::string>;

// What the mapping could not carry, counted as the particles go by.
struct loss_report {
  // reading
  int64_t particles_skipped = 0;                   // pdgcodes outside the five types
  std::map<int32_t, int64_t> skipped_per_pdgcode;  // the same, per pdgcode
  int64_t values_rounded = 0;                      // float64 values changed by float32 rounding
  int64_t times_dropped = 0;                       // particles with a time other than 0
  int64_t polarisations_dropped = 0;               // particles with a polarisation other than 0
  bool each_particle_starts_history = false;       // no userflags comment: every one starts one
  int64_t userflags_dropped = 0;  // no userflags comment: particles whose nonzero flags go unread
  bool history_structure_lost = false;  // extralong:I: the history starts are unknown
  // The new histories of skipped particles pass to the next particle kept:
  int64_t histories_passed_on = 0;  // kept particles that start a history only for that, or
                                    // whose incremental history number grew by them
  int64_t histories_merged = 0;     // new histories folded into another
  int64_t histories_lost = 0;       // new histories of skipped particles with none kept after
  // writing
  int64_t extra_floats_dropped = 0;  // extra float values not written
  int64_t extra_longs_dropped = 0;   // extra long values the user flags do not hold
  int64_t history_starts_lost = 0;   // starts not written (extralong:I)
};

struct read_options {
  bool strict_pdgcodes = false;  // a pdgcode outside the five fails the read
  std::string orig_histories_key = "iaea_orig_histories";  // the stat:sum key of ORIG_HISTORIES
};

// A byte stream read with fread, or with gzread for a gzipped file.
struct input_stream {
  std::FILE* plain = nullptr;
  gzFile packed = nullptr;
  int64_t plain_size = -1;  // bytes of a plain file; -1 for a gzipped one
  ~input_stream();
  int64_t read(void* into, std::size_t size);  // bytes read, -1 on an error
};

class reader {
 public:
  reader() = default;
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Opens `path` (gzipped or not, as its first bytes say) and reads its header: MCPL_DONE or
  // MCPL_FAILED. A plain file that holds fewer records than its header counts is refused here;
  // a gzipped one fails at the read that meets its end.
  int32_t open(const char* path, const read_options& options = {});
  // The IAEA layout the file maps to: stored, constant, extras and their codes, record_length;
  // n_particles the records the file counts (those to be skipped included); orig_histories -1
  // when not known (the caller must then give it).
  const iaea_header_info& layout() const { return layout_; }
  bool orig_histories_known() const { return layout_.orig_histories >= 0; }
  const std::vector<keyword_text>& keywords() const { return keywords_; }
  const std::vector<std::string>& comments() const { return comments_; }
  // Reads up to n particles into the columns (NULL members left out, extra_longs row by row at
  // layout().n_extra_long, extra_floats never touched), skipping those of other pdgcodes:
  // MCPL_DONE all n read, MCPL_END the particles ended, MCPL_FAILED (a file cut short, a read
  // error, a pdgcode under strict_pdgcodes) with the particles before in the columns.
  // history: 1 starts a history, 0 continues one, or the incremental history number.
  int32_t read(int64_t n, const iaea_columns& columns, int64_t* n_read);
  const std::string& message() const { return message_; }
  const loss_report& losses() const { return losses_; }

 private:
  int32_t fail(const std::string& text);
  int32_t read_header();
  int32_t read_string(std::string* into, const char* what);
  int32_t apply_comments();
  template <typename FP>
  int64_t decode_records(const unsigned char* records, int64_t count, const iaea_columns& c,
                         int64_t wanted, int64_t* produced);

  input_stream in_;
  read_options options_;
  iaea_header_info layout_{};
  std::vector<keyword_text> keywords_;
  std::vector<std::string> comments_;
  std::string message_;
  loss_report losses_;
  bool swap_ = false, double_precision_ = false, has_polarisation_ = false, has_flags_ = false;
  bool has_universal_weight_ = false;
  int32_t universal_pdgcode_ = 0;
  double universal_weight_ = 0;
  uint32_t record_size_ = 0;
  int64_t header_bytes_ = 0, particles_left_ = 0, particles_taken_ = 0;
  userflags_convention convention_ = userflags_convention::history;
  bool has_convention_ = false;
  int32_t flags_long_ = -1;  // the extra long the user flags fill, -1 none
  bool flags_are_history_number_ = false;
  int64_t pending_histories_ = 0;  // new histories of skipped particles, for the next one kept
  std::vector<unsigned char> buffer_;
  std::size_t buffer_at_ = 0, buffer_end_ = 0;
  bool opened_ = false, broken_ = false;
  // Whether the history column holds incremental history numbers rather than 0 and 1.
  bool history_increments() const {
    return has_convention_ && flags_are_history_number_ &&
           convention_ != userflags_convention::latch31;
  }
};

struct write_options {
  userflags_convention convention = userflags_convention::history;
  int32_t extralong_index = 0;         // the extra long of userflags_convention::extralong
  int32_t universal_type = 0;          // 1..5: every particle is of this type (universal pdgcode)
  std::vector<keyword_text> keywords;  // descriptive keywords for the blob iaea_header
  // A .gz file of a count known before the first byte: compressed as it is written, with this
  // count and gzip_orig_histories in its header (the close must then meet both). -1: the file
  // is written plain and compressed at the close.
  int64_t gzip_count = -1;
  int64_t gzip_orig_histories = -1;
};

// The MCPL file of the particles written: plain, or gzipped when the name ends in ".gz" (then
// compressed as written when the count is known ahead, else written plain to NAME.plain-part and
// compressed into NAME at the close).
class writer {
 public:
  writer() = default;
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  ~writer();

  // Creates `path` for particles of the IAEA layout (stored, constant, extras and their codes).
  int32_t create(const char* path, const iaea_header_info& layout, const write_options& options);
  // Writes n particles as iaea_write_columns takes them (a NULL history: each continues the
  // history before); *n_written those the file holds. MCPL_DONE or MCPL_FAILED.
  int32_t write(int64_t n, const iaea_columns& columns, int64_t* n_written);
  // Writes the count and ORIG_HISTORIES (-1: not known) into the header and closes the file.
  int32_t close(int64_t orig_histories);
  const std::string& message() const { return message_; }
  int error_number() const { return errno_; }  // errno of the failed file call, 0 for others
  const loss_report& losses() const { return losses_; }

 private:
  int32_t fail(const std::string& text, int error = 0);
  int32_t put(const void* bytes, std::size_t size);
  int32_t flush_buffer();
  int32_t compress_into_place();
  int32_t emit(const void* bytes, std::size_t size);  // to the file, through deflate if streaming
  int32_t deflate_out(const void* bytes, std::size_t size, bool finish);

  struct deflater_end {
    void operator()(z_stream* stream) const;
  };
  std::unique_ptr<z_stream, deflater_end> deflater_;
  std::vector<unsigned char> compressed_;

  std::FILE* file_ = nullptr;
  std::string path_, plain_path_;
  bool gzipped_ = false, failed_ = false;
  iaea_header_info layout_{};
  write_options options_;
  int32_t flags_long_ = -1;  // the extra long the user flags carry, -1 none
  bool flags_are_history_number_ = false;
  int64_t particles_ = 0, orig_histories_offset_ = 0;
  std::vector<unsigned char> buffer_;
  std::string message_;
  int errno_ = 0;
  loss_report losses_;
};

// The pdgcode of IAEA type 1..5, 0 for another type; the IAEA type of a pdgcode, 0 for another.
int32_t pdgcode_of_type(int32_t type);
int32_t type_of_pdgcode(int32_t pdgcode);

// The layout comment's text for a layout, and a layout from the text (false: not one).
std::string layout_comment(const iaea_header_info& layout);
bool parse_layout_comment(const std::string& text, iaea_header_info* layout);

}  // namespace mcpl_codec

#endif
