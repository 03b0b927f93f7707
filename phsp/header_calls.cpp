// The calls of iaea_phsp/header.h: a source's header numbers and texts for callers outside.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "header_keywords.h"
#include "iaea_phsp_bulk.h"
#include "iaea_phsp_header.h"
#include "iaea_phsp_table.h"
#include "library_messages.h"

namespace {

using iaea_sources::find_open_source;
using iaea_sources::open_source;
using library_messages::message_scope;

static_assert(IAEA_NUM_TYPES == NUM_PARTICLE_TYPES && IAEA_NUM_VARIABLES == NUM_VARIABLES);
static_assert(IAEA_MAX_TEXT_LENGTH == BLOCK_TEXT_SIZE - 1);
static_assert(IAEA_MAX_TEXT_LINE == LINE_BUFFER_SIZE - 2);
static_assert(IAEA_NO_CONSTANT == NO_CONSTANT);

template <typename T, std::size_t N>
void copy_array(const T (&from)[N], T (&to)[N]) {
  std::copy(std::begin(from), std::end(from), to);
}

void fill_info(int32_t id, const open_source& source, iaea_header_info& info) {
  const iaea_header_type& h = *source.header;
  info = {};
  info.access = source.slot->access;
  info.file_type = h.file_type;
  info.byte_order = h.byte_order;
  info.machine_byte_order = source.header->check_byte_order();
  info.iaea_index = h.iaea_index;
  info.record_length = h.record_length;
  std::copy(h.record_contents, h.record_contents + NUM_VARIABLES, info.stored);
  copy_array(h.record_constant, info.constant);
  info.n_extra_float = h.record_contents[NUM_VARIABLES];
  info.n_extra_long = h.record_contents[NUM_VARIABLES + 1];
  const int floats = std::clamp(info.n_extra_float, 0, NUM_EXTRA_FLOAT);
  const int longs = std::clamp(info.n_extra_long, 0, NUM_EXTRA_LONG);
  std::copy(h.extrafloat_type, h.extrafloat_type + floats, info.extrafloat_type);
  std::copy(h.extralong_type, h.extralong_type + longs, info.extralong_type);
  info.checksum = h.checksum;
  info.orig_histories = h.orig_histories;
  info.n_particles = h.n_particles;
  copy_array(h.particle_count, info.particle_count);
  info.histories_read = h.read_indep_histories;
  info.particle_file_bytes = iaea_bulk::particle_file_size(id);
  info.photon_energy_cutoff = h.global_photon_energy_cutoff;
  info.particle_energy_cutoff = h.global_particle_energy_cutoff;
  copy_array(h.sum_weight, info.sum_weight);
  copy_array(h.sum_energy, info.sum_energy);
  copy_array(h.min_weight, info.min_weight);
  copy_array(h.max_weight, info.max_weight);
  copy_array(h.min_energy, info.min_energy);
  copy_array(h.max_energy, info.max_energy);
  info.x_min = h.x_min, info.x_max = h.x_max;
  info.y_min = h.y_min, info.y_max = h.y_max;
  info.z_min = h.z_min, info.z_max = h.z_max;
}

// The text field of header keyword `name`, or null for a name that is no text keyword.
char* text_field(iaea_header_type& h, const char* name) {
  const header_keyword* k = text_keyword(name);
  return k != nullptr ? h.*(k->text_field) : nullptr;
}

// Why a header file could not hold `text` as it is, or IAEA_HEADER_DONE: a line that begins with
// $ would be read as the next block's name, a comment marker would cut the text there.
int32_t text_refusal(std::string_view text) {
  if (text.size() > IAEA_MAX_TEXT_LENGTH) return IAEA_HEADER_TEXT_TOO_LONG;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (line.size() > IAEA_MAX_TEXT_LINE) return IAEA_HEADER_LINE_TOO_LONG;
    if (!line.empty() && line.front() == '$') return IAEA_HEADER_LINE_BLOCK_NAME;
    if (line.find("//") != std::string_view::npos || line.find("/*") != std::string_view::npos)
      return IAEA_HEADER_TEXT_COMMENT;
    start = end + 1;
  }
  return IAEA_HEADER_DONE;
}

int32_t set_number(iaea_header_type& h, const char* keyword, double value) {
  if (std::strcmp(keyword, "IAEA_INDEX") == 0) {
    if (!(value >= std::numeric_limits<int32_t>::min() &&
          value <= std::numeric_limits<int32_t>::max() && value == std::trunc(value)))
      return IAEA_HEADER_OUT_OF_RANGE;
    h.iaea_index = static_cast<int32_t>(value);
    return IAEA_HEADER_DONE;
  }
  float* field = std::strcmp(keyword, "GLOBAL_PHOTON_ENERGY_CUTOFF") == 0
                     ? &h.global_photon_energy_cutoff
                 : std::strcmp(keyword, "GLOBAL_PARTICLE_ENERGY_CUTOFF") == 0
                     ? &h.global_particle_energy_cutoff
                     : nullptr;
  if (field == nullptr) return IAEA_HEADER_UNKNOWN_KEYWORD;
  // A finite value past the float's range would become an infinity the header file cannot hold
  // for it; infinities and NaN given as such stay what they are.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
    return IAEA_HEADER_OUT_OF_RANGE;
  *field = static_cast<float>(value);
  return IAEA_HEADER_DONE;
}

}  // namespace

extern "C" {

void iaea_get_header_info(const int32_t* source_id, iaea_header_info* info, int32_t* result) {
  const message_scope messages(source_id);
  if (result == nullptr) return;
  if (info == nullptr) {
    *result = IAEA_HEADER_BAD_ARGUMENT;
    return;
  }
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_HEADER_NO_SOURCE;
    return;
  }
  fill_info(*source_id, source, *info);
  *result = IAEA_HEADER_DONE;
}

void iaea_get_header_text(const int32_t* source_id, const char* keyword, char* text,
                          const int64_t* capacity, int64_t* length, int32_t* result) {
  const message_scope messages(source_id);
  if (result == nullptr) return;
  if (keyword == nullptr || text == nullptr || capacity == nullptr || length == nullptr ||
      *capacity < 1) {
    *result = IAEA_HEADER_BAD_ARGUMENT;
    return;
  }
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_HEADER_NO_SOURCE;
    return;
  }
  const char* field = text_field(*source.header, keyword);
  if (field == nullptr) {
    *result = IAEA_HEADER_UNKNOWN_KEYWORD;
    return;
  }
  const std::size_t whole = strnlen(field, BLOCK_TEXT_SIZE);
  const std::size_t copied = std::min<std::size_t>(whole, static_cast<uint64_t>(*capacity) - 1);
  std::memcpy(text, field, copied);
  text[copied] = '\0';
  *length = static_cast<int64_t>(whole);
  *result = copied < whole ? IAEA_HEADER_TEXT_CUT : IAEA_HEADER_DONE;
}

void iaea_set_header_text(const int32_t* source_id, const char* keyword, const char* text,
                          int32_t* result) {
  const message_scope messages(source_id);
  if (result == nullptr) return;
  if (keyword == nullptr || text == nullptr) {
    *result = IAEA_HEADER_BAD_ARGUMENT;
    return;
  }
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_HEADER_NO_SOURCE;
    return;
  }
  char* field = text_field(*source.header, keyword);
  if (field == nullptr) {
    *result = IAEA_HEADER_UNKNOWN_KEYWORD;
    return;
  }
  // Only as far as the longest text that is taken: a longer one is refused unread past it.
  const std::string_view given(text, strnlen(text, BLOCK_TEXT_SIZE));
  *result = text_refusal(given);
  if (*result != IAEA_HEADER_DONE) return;
  std::memcpy(field, given.data(), given.size());
  field[given.size()] = '\0';
}

void iaea_set_header_number(const int32_t* source_id, const char* keyword, const double* value,
                            int32_t* result) {
  const message_scope messages(source_id);
  if (result == nullptr) return;
  if (keyword == nullptr || value == nullptr) {
    *result = IAEA_HEADER_BAD_ARGUMENT;
    return;
  }
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = IAEA_HEADER_NO_SOURCE;
    return;
  }
  *result = set_number(*source.header, keyword, *value);
}

}  // extern "C"
