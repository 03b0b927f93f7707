// The keywords of the .IAEAheader format in one table, which the header reader and writer follow.
#ifndef KARDEL_PHSP_HEADER_KEYWORDS_H
#define KARDEL_PHSP_HEADER_KEYWORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iaea_header.h"
#include "iaea_phsp.h"

enum class keyword_kind : uint8_t {
  integer,              // decimal integer into an int32 field
  count,                // decimal number, truncated toward zero into an int64 field
  real,                 // decimal number into a float32 field
  text,                 // the lines of the block into a text field
  record_contents,      // nine layout lines, then one type line per extra float and extra long
  record_constant,      // one line per variable that is not stored
  particle_statistics,  // one row per present particle type
  geometry_statistics,  // one row per stored coordinate
};

// When the reader looks for the keyword.
enum class read_when : uint8_t { always, phase_space, event_generator };

// What the reader does when the keyword is missing (no name line, or a block without lines).
enum class when_missing : uint8_t { fail, warn, nothing };

// When the writer writes the block.
enum class write_when : uint8_t { always, event_generator, positive_count };

// Where a written number comes from.
enum class written_value : uint8_t { field, checksum, machine_byte_order };

struct header_keyword {
  const char* name;
  keyword_kind kind;
  read_when read;
  when_missing missing;
  const char* missing_message;  // printed on standard output when missing (fail or warn)
  int write_rank;               // position of the block in a written header, 0 first
  write_when write;
  written_value value;
  const char* value_format;     // the block's text for integer, count, real and the title
  const char* preamble;         // written just before the name line, or null
  const char* text_when_blank;  // written in place of a text with nothing but white space
  bool warn_when_zero;          // the zero-histories warning, read and written
  int32_t iaea_header_type::*integer_field;
  int64_t iaea_header_type::*count_field;
  int count_index;  // >= 0: the field is particle_count[count_index]
  float iaea_header_type::*real_field;
  char (iaea_header_type::*text_field)[BLOCK_TEXT_SIZE];
};

// Printed when a header reads or writes ORIG_HISTORIES as zero.
inline constexpr const char* zero_histories_warning =
    "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n";

// Names of the particle types in type order, as the statistics rows end with them.
inline constexpr const char* particle_type_names[NUM_PARTICLE_TYPES] = {
    "PHOTONS", "ELECTRONS", "POSITRONS", "NEUTRONS", "PROTONS"};

// What each meaning code of an extra variable stands for, in the comment that a written header
// and the listing give each extra float and extra long.
inline constexpr const char* extrafloat_meanings[IAEA_ZLAST + 1] = {
    "Generic float variable", "XLAST variable", "YLAST variable", "ZLAST variable"};
inline constexpr const char* extralong_meanings[IAEA_ILB1 + 1] = {
    "Generic integer variable", "Incremental history number", "LATCH EGS variable",
    "ILB5 PENELOPE variable",   "ILB4 PENELOPE variable",     "ILB3 PENELOPE variable",
    "ILB2 PENELOPE variable",   "ILB1 PENELOPE variable"};

// The meaning text of code `code` in `meanings`, or null for a code outside the table.
template <std::size_t N>
constexpr const char* meaning_of(const char* const (&meanings)[N], int32_t code) {
  return code >= 0 && static_cast<std::size_t>(code) < N ? meanings[code] : nullptr;
}

namespace header_keyword_rows {

constexpr header_keyword base(const char* name, keyword_kind kind, int rank, when_missing missing,
                              const char* message) {
  header_keyword k{};
  k.name = name;
  k.kind = kind;
  k.read = read_when::always;
  k.missing = missing;
  k.missing_message = message;
  k.write_rank = rank;
  k.write = write_when::always;
  k.value = written_value::field;
  k.count_index = -1;
  return k;
}

constexpr header_keyword integer(const char* name, const char* message, int rank,
                                 int32_t iaea_header_type::*field, const char* format,
                                 written_value value = written_value::field) {
  header_keyword k = base(name, keyword_kind::integer, rank, when_missing::fail, message);
  k.integer_field = field;
  k.value_format = format;
  k.value = value;
  return k;
}

constexpr header_keyword count(const char* name, read_when read, const char* message, int rank,
                               int64_t iaea_header_type::*field, const char* format,
                               written_value value = written_value::field, bool warn_zero = false) {
  header_keyword k = base(name, keyword_kind::count, rank, when_missing::fail, message);
  k.read = read;
  k.count_field = field;
  k.value_format = format;
  k.value = value;
  k.warn_when_zero = warn_zero;
  return k;
}

constexpr header_keyword particle_count(const char* name, int rank, int index) {
  header_keyword k = base(name, keyword_kind::count, rank, when_missing::nothing, nullptr);
  k.read = read_when::phase_space;
  k.write = write_when::positive_count;
  k.count_index = index;
  k.value_format = "%llu\n\n";
  return k;
}

constexpr header_keyword real(const char* name, const char* message, int rank,
                              float iaea_header_type::*field) {
  header_keyword k = base(name, keyword_kind::real, rank, when_missing::fail, message);
  k.real_field = field;
  k.value_format = " %8.5f \n";
  return k;
}

constexpr header_keyword text(const char* name, when_missing missing, const char* message, int rank,
                              char (iaea_header_type::*field)[BLOCK_TEXT_SIZE]) {
  header_keyword k = base(name, keyword_kind::text, rank, missing, message);
  k.text_field = field;
  return k;
}

constexpr header_keyword event_generator_text(header_keyword k) {
  k.read = read_when::event_generator;
  k.write = write_when::event_generator;
  return k;
}

constexpr header_keyword with_format(header_keyword k, const char* format) {
  k.value_format = format;
  return k;
}

constexpr header_keyword with_preamble(header_keyword k, const char* preamble) {
  k.preamble = preamble;
  return k;
}

constexpr header_keyword with_text_when_blank(header_keyword k, const char* text) {
  k.text_when_blank = text;
  return k;
}

constexpr header_keyword block(const char* name, keyword_kind kind, int rank, when_missing missing,
                               const char* message) {
  return base(name, kind, rank, missing, message);
}

using H = iaea_header_type;
constexpr when_missing FAIL = when_missing::fail;
constexpr when_missing WARN = when_missing::warn;

}  // namespace header_keyword_rows

// Every keyword in the order the reader handles them; write_rank gives the order of the writer.
inline constexpr std::array<header_keyword, 35> header_keywords = [] {
  using namespace header_keyword_rows;
  return std::array<header_keyword, 35>{{
      integer("FILE_TYPE", "\nMandatory keyword FILE_TYPE is not defined in input\n", 2,
              &H::file_type, "%i\n\n"),
      count("CHECKSUM", read_when::always, "\nMandatory keyword CHECKSUM is not defined in input\n",
            3, &H::checksum, "%llu \n\n", written_value::checksum),
      integer("RECORD_LENGTH", "\nMandatory keyword RECORD_LENGTH is not defined in input\n", 6,
              &H::record_length, "%i\n\n"),
      integer("BYTE_ORDER", "\nMandatory keyword BYTE_ORDER is not defined in input\n", 7,
              &H::byte_order, "%i\n\n", written_value::machine_byte_order),
      block("RECORD_CONTENTS", keyword_kind::record_contents, 4, FAIL,
            "\nMandatory keyword RECORD_CONTENTS is not defined in input\n"),
      block("RECORD_CONSTANT", keyword_kind::record_constant, 5, FAIL,
            "\nMandatory keyword RECORD_CONSTANT is not defined in input\n"),
      text("COORDINATE_SYSTEM_DESCRIPTION", FAIL,
           "\nMandatory keyword COORDINATE_SYSTEM_DESCRIPTION is not defined in input\n", 20,
           &H::coordinate_system_description),
      event_generator_text(
          text("INPUT_FILE_FOR_EVENT_GENERATOR", FAIL,
               "\nMandatory keyword INPUT_FILE_FOR_EVENT_GENERATOR is not defined in input\n", 21,
               &H::input_file_for_event_generator)),
      count("ORIG_HISTORIES", read_when::phase_space,
            "\nMandatory keyword ORIG_HISTORIES is not defined in input\n", 8, &H::orig_histories,
            "%llu\n\n", written_value::field, true),
      count("PARTICLES", read_when::phase_space,
            "\nMandatory keyword PARTICLES is not defined in input\n", 9, &H::n_particles,
            "%llu\n\n"),
      particle_count("PHOTONS", 10, 0),
      particle_count("ELECTRONS", 11, 1),
      particle_count("POSITRONS", 12, 2),
      particle_count("NEUTRONS", 13, 3),
      particle_count("PROTONS", 14, 4),
      integer("IAEA_INDEX", "\nMandatory keyword IAEA_INDEX is not defined in input\n", 0,
              &H::iaea_index, "%i   // Test header\n\n"),
      with_format(
          text("TITLE", FAIL, "\nMandatory keyword TITLE is not defined in input\n", 1, &H::title),
          "%s \n\n"),
      text("MACHINE_TYPE", FAIL, "\nMandatory keyword MACHINE_TYPE is not defined in input\n", 16,
           &H::machine_type),
      text("MONTE_CARLO_CODE_VERSION", FAIL,
           "\nMandatory keyword MONTE_CARLO_CODE_VERSION is not defined in input\n", 17,
           &H::monte_carlo_code_version),
      real("GLOBAL_PHOTON_ENERGY_CUTOFF",
           "\nMandatory keyword GLOBAL_PHOTON_ENERGY_CUTOFF is not defined in input\n", 18,
           &H::global_photon_energy_cutoff),
      real("GLOBAL_PARTICLE_ENERGY_CUTOFF",
           "\nMandatory keyword GLOBAL_PARTICLE_ENERGY_CUTOFF is not defined in input\n", 19,
           &H::global_particle_energy_cutoff),
      text("TRANSPORT_PARAMETERS", FAIL,
           "\nMandatory keyword TRANSPORT_PARAMETERS is not defined in input\n", 15,
           &H::transport_parameters),
      with_preamble(text("BEAM_NAME", WARN, "ERROR reading BEAM_NAME\n", 22, &H::beam_name),
                    "//  OPTIONAL INFORMATION\n\n"),
      text("FIELD_SIZE", WARN, "ERROR reading FIELD_SIZE\n", 23, &H::field_size),
      text("NOMINAL_SSD", WARN, "ERROR reading NOMINAL_SSD\n", 24, &H::nominal_ssd),
      text("VARIANCE_REDUCTION_TECHNIQUES", WARN, "VARIANCE_REDUCTION_TECHNIQUES\n", 26,
           &H::variance_reduction_techniques),
      text("INITIAL_SOURCE_DESCRIPTION", WARN, "INITIAL_SOURCE_DESCRIPTION:\n", 27,
           &H::initial_source_description),
      text("MC_INPUT_FILENAME", WARN, "MC_INPUT_FILENAME\n", 25, &H::mc_input_filename),
      text("PUBLISHED_REFERENCE", WARN, "PUBLISHED_REFERENCE\n", 28, &H::published_reference),
      text("AUTHORS", WARN, "AUTHORS\n", 29, &H::authors),
      text("INSTITUTION", WARN, "INSTITUTION\n", 30, &H::institution),
      text("LINK_VALIDATION", WARN, "LINK_VALIDATION\n", 31, &H::link_validation),
      with_text_when_blank(
          text("ADDITIONAL_NOTES", WARN, "ADDITIONAL_NOTES\n", 32, &H::additional_notes),
          "This is IAEA header as defined in the technical \n"
          "report IAEA(NDS)-0484, Vienna, 2006\n"),
      block("STATISTICAL_INFORMATION_PARTICLES", keyword_kind::particle_statistics, 33,
            when_missing::nothing, nullptr),
      block("STATISTICAL_INFORMATION_GEOMETRY", keyword_kind::geometry_statistics, 34,
            when_missing::nothing, nullptr),
  }};
}();

// Indices into header_keywords in the order of a written header.
inline constexpr std::array<int, header_keywords.size()> header_write_order = [] {
  std::array<int, header_keywords.size()> order{};
  for (auto& slot : order) slot = -1;
  for (int i = 0; i < static_cast<int>(header_keywords.size()); ++i) {
    order[static_cast<std::size_t>(header_keywords[static_cast<std::size_t>(i)].write_rank)] = i;
  }
  return order;
}();

constexpr bool header_write_order_is_complete() {
  for (int index : header_write_order) {
    if (index < 0) return false;
  }
  return true;
}
static_assert(header_write_order_is_complete(), "every write rank is given exactly once");

// The row of text keyword `name` (TITLE, MACHINE_TYPE and the others a text block holds), or
// null for a name that is no text keyword.
inline const header_keyword* text_keyword(const char* name) {
  for (const header_keyword& k : header_keywords)
    if (k.kind == keyword_kind::text && std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

#endif
