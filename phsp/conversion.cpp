// The calls of iaea_phsp/convert.h: a reader of one format and a writer of another, joined by
// blocks of columns, and the report of what did not carry over; and the reading half alone,
// its particles passed through the IAEA record codec as a conversion into IAEA would pass them.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "block_codec.h"
#include "conversion_endpoints.h"
#include "conversion_formats.h"
#include "conversion_report.h"
#include "header_keywords.h"
#include "iaea_header.h"
#include "iaea_phsp_convert.h"
#include "iaea_phsp_header.h"
#include "library_messages.h"
#include "particle_columns.h"
#include "record_codec.h"
#include "record_handout.h"

using conversion_endpoints::outcome;

namespace {

// Particles a step moves from the reader to the writer at a time.
constexpr int64_t BLOCK_PARTICLES = int64_t{1} << 16;
// The longest stat:sum key an MCPL file names.
constexpr std::size_t LONGEST_STAT_KEY = 64;
constexpr int32_t LAST_INPUT_FORMAT = IAEA_FORMAT_TOPAS_LIMITED;
constexpr int32_t LAST_OUTPUT_FORMAT = IAEA_FORMAT_TOPAS_ASCII;
constexpr int32_t LAST_USERFLAGS = IAEA_USERFLAGS_EXTRALONG;

// The words of the latest failed iaea_convert_open, which hands out no conversion to keep them.
std::string& open_failure() {
  static std::string words;
  return words;
}

int32_t result_of(outcome o) {
  switch (o) {
    case outcome::done:
      return IAEA_CONVERT_DONE;
    case outcome::end:
      return IAEA_CONVERT_END;
    case outcome::bad_argument:
      return IAEA_CONVERT_BAD_ARGUMENT;
    case outcome::refused:
      return IAEA_CONVERT_INPUT_REFUSED;
    case outcome::unreadable:
      return IAEA_CONVERT_INPUT_UNREADABLE;
    case outcome::output_failed:
      return IAEA_CONVERT_OUTPUT_FAILED;
  }
  return IAEA_CONVERT_BAD_ARGUMENT;
}

// While it lives, the library's own messages are kept and not printed: the conversion's message
// takes their words on a failure. The mode of the process comes back at its end.
class quiet_library {
 public:
  explicit quiet_library(const int32_t* source_id, const int32_t* other_id)
      : printed_(library_messages::printed()), scope_(source_id, other_id) {
    library_messages::set_printed(false);
  }
  explicit quiet_library(library_messages::message_scope::opening_tag tag)
      : printed_(library_messages::printed()), scope_(tag) {
    library_messages::set_printed(false);
  }
  ~quiet_library() { library_messages::set_printed(printed_); }
  quiet_library(const quiet_library&) = delete;
  quiet_library& operator=(const quiet_library&) = delete;

  void add_source(int32_t id) {
    if (id >= 0) scope_.add_source(id);
  }

 private:
  bool printed_;
  library_messages::message_scope scope_;
};

// Copies `text` into a caller's buffer of *capacity bytes: IAEA_CONVERT_DONE or _CUT.
int32_t copy_out(const std::string& text, char* into, int64_t capacity, int64_t* length) {
  return conversion_report::copy_out(text, into, capacity, length) ? IAEA_CONVERT_CUT
                                                                   : IAEA_CONVERT_DONE;
}

// The report of `facts` into a caller's buffer, in form *form: IAEA_CONVERT_DONE or _CUT, or
// IAEA_CONVERT_BAD_ARGUMENT for an argument refused.
int32_t report_out(const conversion_report::facts& facts, const int32_t* form, char* text,
                   const int64_t* capacity, int64_t* length) {
  if (form == nullptr || text == nullptr || capacity == nullptr || length == nullptr ||
      *capacity < 1 || (*form != IAEA_REPORT_TEXT && *form != IAEA_REPORT_JSON))
    return IAEA_CONVERT_BAD_ARGUMENT;
  const std::string report =
      *form == IAEA_REPORT_JSON ? conversion_report::json(facts) : conversion_report::text(facts);
  return copy_out(report, text, *capacity, length);
}

// A message into a caller's buffer: IAEA_CONVERT_DONE or _CUT, or IAEA_CONVERT_BAD_ARGUMENT.
int32_t message_out(const std::string& words, char* text, const int64_t* capacity,
                    int64_t* length) {
  if (text == nullptr || capacity == nullptr || length == nullptr || *capacity < 1)
    return IAEA_CONVERT_BAD_ARGUMENT;
  return copy_out(words, text, *capacity, length);
}

// The files a phase space of `format` named `name` is made of.
std::vector<std::string> files_of(int32_t format, const std::string& name) {
  switch (format) {
    case IAEA_FORMAT_IAEA: {
      const std::string base = conversion_formats::iaea_base_name(name);
      return {base + ".IAEAheader", base + ".IAEAphsp"};
    }
    case IAEA_FORMAT_TOPAS:
    case IAEA_FORMAT_TOPAS_ASCII:
    case IAEA_FORMAT_TOPAS_LIMITED: {
      const std::string base = conversion_formats::topas_base_name(name);
      return {base + ".header", base + ".phsp"};
    }
    default:
      return {name};
  }
}

// Whether a file of the output would be a file of the input.
bool output_is_input(int32_t in_format, const std::string& in, int32_t out_format,
                     const std::string& out) {
  for (const std::string& written : files_of(out_format, out)) {
    struct stat written_status;
    if (stat(written.c_str(), &written_status) != 0) continue;
    for (const std::string& read : files_of(in_format, in)) {
      struct stat read_status;
      if (stat(read.c_str(), &read_status) == 0 && read_status.st_dev == written_status.st_dev &&
          read_status.st_ino == written_status.st_ino)
        return true;
    }
  }
  return false;
}

// The one type (1 to 5) of every particle the header counts, or 0 for none or several.
int32_t only_type(const iaea_header_info& layout) {
  if (layout.n_particles <= 0) return 0;
  for (int32_t t = 0; t < IAEA_NUM_TYPES; ++t)
    if (layout.particle_count[t] == layout.n_particles) return t + 1;
  return 0;
}

// Why the options cannot be taken, or empty.
std::string options_refusal(const iaea_convert_options& o) {
  if (o.from_format < IAEA_FORMAT_FROM_NAME || o.from_format > LAST_INPUT_FORMAT)
    return "unknown input format " + std::to_string(o.from_format);
  if (o.to_format < IAEA_FORMAT_FROM_NAME || o.to_format > LAST_OUTPUT_FORMAT)
    return "unknown output format " + std::to_string(o.to_format) +
           (o.to_format == IAEA_FORMAT_TOPAS_LIMITED ? " (TOPAS Limited is read only)" : "");
  if (o.z_given != 0 && o.z_given != 1) return "z_given is neither 0 nor 1";
  if (o.z_given == 1 && !std::isfinite(o.z)) return "the z given is not a finite number";
  if (o.orig_histories < -1) return "orig_histories below -1";
  if (o.userflags < IAEA_USERFLAGS_DEFAULT || o.userflags > LAST_USERFLAGS)
    return "unknown userflags convention " + std::to_string(o.userflags);
  if (o.userflags == IAEA_USERFLAGS_EXTRALONG &&
      (o.userflags_extralong < 0 || o.userflags_extralong >= IAEA_NUM_EXTRA_LONG))
    return "userflags_extralong outside 0 to 9";
  if (o.strict != 0 && o.strict != 1) return "strict is neither 0 nor 1";
  if (o.orig_histories_key != nullptr) {
    const std::string key = o.orig_histories_key;
    const bool letter_first = !key.empty() && std::isalpha(static_cast<unsigned char>(key[0]));
    const bool rest = std::all_of(key.begin(), key.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (!letter_first || !rest || key.size() > LONGEST_STAT_KEY)
      return "orig_histories_key is not 1 to 64 letters, digits and _ beginning with a letter";
  }
  return "";
}

// The format of input `name` from the options or the name, IAEA_FORMAT_FROM_NAME for none.
int32_t input_format(const std::string& name, const iaea_convert_options& o) {
  return o.from_format != IAEA_FORMAT_FROM_NAME ? o.from_format
                                                : conversion_formats::format_of_name(name, true);
}

conversion_endpoints::input_settings input_settings_of(const iaea_convert_options& o) {
  conversion_endpoints::input_settings settings;
  settings.z_given = o.z_given == 1;
  settings.z = o.z;
  settings.orig_histories_key = o.orig_histories_key != nullptr ? o.orig_histories_key : "";
  settings.strict = o.strict == 1;
  return settings;
}

}  // namespace

namespace conversion_calls {

// What a conversion and a foreign output share: the end that writes, what was counted, how it
// failed, and its finish, which happens once.
struct writing_end {
  std::unique_ptr<conversion_endpoints::output> out;
  int32_t out_id = -1;               // the library's source an output writes through, or -1
  conversion_report::facts counted;  // read (or given), written and the original histories
  std::string message;
  int32_t failure = IAEA_CONVERT_DONE;  // the result of the failure that ended it
  int error_number = 0;
  bool finished = false;
  int32_t finish_result = IAEA_CONVERT_DONE;

  int32_t fail(outcome why, const std::string& words, int error) {
    failure = result_of(why);
    message = words;
    error_number = error;
    return failure;
  }

  // Finishes the output unless a failure ended it, then `also` (the input's close), with the
  // library's messages kept for source `other_id` and the output's; a second call gives the
  // first one's result. IAEA_CONVERT_DONE or IAEA_CONVERT_OUTPUT_FAILED, errno set for it.
  template <typename Also>
  int32_t finish_once(int32_t& other_id, Also also) {
    if (finished) return finish_result;
    finished = true;
    if (failure == IAEA_CONVERT_DONE) {
      {
        quiet_library quiet(&other_id, &out_id);
        const outcome done = out->finish();
        also();
        if (done != outcome::done)
          fail(outcome::output_failed, out->message(), out->error_number());
      }
      other_id = out_id = -1;
    }
    finish_result = failure == IAEA_CONVERT_DONE ? IAEA_CONVERT_DONE : IAEA_CONVERT_OUTPUT_FAILED;
    if (finish_result != IAEA_CONVERT_DONE) errno = error_number;
    return finish_result;
  }
};

}  // namespace conversion_calls

struct iaea_conversion : conversion_calls::writing_end {
  std::unique_ptr<conversion_endpoints::input> in;
  int32_t in_id = -1;  // the library's source of an IAEA input
  particle_columns block;
  bool ended = false;
  int64_t done = 0;
};

namespace {

// Opens both ends; the conversion keeps its message on a failure.
int32_t open_conversion(iaea_conversion& c, const std::string& in, const std::string& out,
                        const iaea_convert_options& o, quiet_library& quiet) {
  if (in.empty() || out.empty())
    return c.fail(outcome::bad_argument, "an empty name of the input or output", 0);
  const std::string refusal = options_refusal(o);
  if (!refusal.empty()) return c.fail(outcome::bad_argument, refusal, 0);
  const int32_t in_format = input_format(in, o);
  if (in_format == IAEA_FORMAT_FROM_NAME) {
    c.failure = IAEA_CONVERT_NO_FORMAT;
    c.message = "the name " + in + " tells no format: give the input's format";
    return c.failure;
  }
  const int32_t out_format = o.to_format != IAEA_FORMAT_FROM_NAME
                                 ? o.to_format
                                 : conversion_formats::format_of_name(out, false);
  c.in = conversion_endpoints::make_input(in_format);
  if (c.in == nullptr)
    return c.fail(outcome::bad_argument,
                  std::string(conversion_formats::format_name(in_format)) +
                      " phase spaces are not read by this build",
                  0);
  c.out = conversion_endpoints::make_output(out_format);
  if (c.out == nullptr)
    return c.fail(outcome::bad_argument,
                  std::string(conversion_formats::format_name(out_format)) +
                      " phase spaces are not written by this build",
                  0);

  const outcome opened = c.in->open(in, input_settings_of(o));
  c.in_id = c.in->source_id();
  quiet.add_source(c.in_id);
  if (opened != outcome::done) return c.fail(opened, c.in->message(), 0);
  const iaea_header_info& layout = c.in->layout();

  conversion_endpoints::output_settings out_settings;
  out_settings.orig_histories = o.orig_histories >= 0 ? o.orig_histories : layout.orig_histories;
  if (out_settings.orig_histories < 0 && c.out->needs_orig_histories()) {
    std::string words = "the input gives no ORIG_HISTORIES: give the number of original histories";
    if (in_format == IAEA_FORMAT_MCPL) words += ", or the stat:sum key that holds it";
    return c.fail(outcome::refused, words, 0);
  }
  if (output_is_input(in_format, in, out_format, out))
    return c.fail(outcome::bad_argument, "the output " + out + " is a file of the input", 0);
  out_settings.keywords = c.in->keywords();
  out_settings.note = c.in->note();
  out_settings.userflags = o.userflags;
  out_settings.userflags_extralong = o.userflags_extralong;
  out_settings.strict = o.strict == 1;
  // Every particle of an IAEA input has a place in the output (MCPL's .gz takes the count ahead),
  // and its header counts the particles of each type (MCPL's universal pdgcode takes one type).
  if (in_format == IAEA_FORMAT_IAEA) {
    out_settings.count_ahead = layout.n_particles;
    out_settings.universal_type = only_type(layout);
  }
  c.counted.orig_histories = out_settings.orig_histories;
  const outcome created = c.out->create(out, layout, out_settings);
  c.out_id = c.out->source_id();
  quiet.add_source(c.out_id);
  if (created != outcome::done) return c.fail(created, c.out->message(), c.out->error_number());
  const int64_t total = c.in->total();
  c.block.assign(total < 0 ? BLOCK_PARTICLES : std::clamp<int64_t>(total, 1, BLOCK_PARTICLES),
                 layout.n_extra_float, layout.n_extra_long);
  return IAEA_CONVERT_DONE;
}

int32_t step_conversion(iaea_conversion& c, int64_t n, int64_t* n_done) {
  const int64_t capacity = static_cast<int64_t>(c.block.size());
  while (*n_done < n && !c.ended) {
    const int64_t want = std::min(n - *n_done, capacity);
    int64_t got = 0, taken = 0;
    const outcome read = c.in->read(want, c.block.view(), &got, &taken);
    *n_done += taken;
    c.done += taken;
    c.counted.particles_read += taken;
    if (got > 0) {
      int64_t written = 0;
      const outcome wrote = c.out->write(got, c.block.view(), &written);
      c.counted.particles_written += written;
      if (wrote != outcome::done) return c.fail(wrote, c.out->message(), c.out->error_number());
    }
    if (read == outcome::end) {
      c.ended = true;
    } else if (read != outcome::done) {
      return c.fail(read, c.in->message(), 0);
    }
  }
  return c.ended ? IAEA_CONVERT_END : IAEA_CONVERT_DONE;
}

}  // namespace

extern "C" {

void iaea_convert_open(const char* in, const char* out, const iaea_convert_options* options,
                       iaea_conversion** conversion, int32_t* result) {
  if (result == nullptr) return;
  open_failure().clear();
  if (conversion != nullptr) *conversion = nullptr;
  if (in == nullptr || out == nullptr || options == nullptr || conversion == nullptr) {
    open_failure() = "a NULL argument";
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  auto made = std::make_unique<iaea_conversion>();
  int error = 0;
  {
    quiet_library quiet(library_messages::message_scope::opening);
    *result = open_conversion(*made, in, out, *options, quiet);
    error = made->error_number;
    if (*result != IAEA_CONVERT_DONE) {
      open_failure() = made->message;
      made.reset();  // closes what was opened, its messages kept like the others
    }
  }
  if (*result == IAEA_CONVERT_DONE) *conversion = made.release();
  if (*result == IAEA_CONVERT_OUTPUT_FAILED) errno = error;
}

void iaea_convert_step(iaea_conversion* conversion, const int64_t* n, int64_t* n_done,
                       int32_t* result) {
  if (result == nullptr) return;
  if (n_done != nullptr) *n_done = 0;
  if (conversion == nullptr || n == nullptr || n_done == nullptr || *n < 0) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  iaea_conversion& c = *conversion;
  if (c.failure != IAEA_CONVERT_DONE) {
    *result = c.failure;
    errno = c.error_number;
    return;
  }
  if (c.finished) {
    c.message = "the conversion is finished";
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  {
    quiet_library quiet(&c.in_id, &c.out_id);
    *result = step_conversion(c, *n, n_done);
  }
  if (*result == IAEA_CONVERT_OUTPUT_FAILED) errno = c.error_number;
}

void iaea_convert_progress(const iaea_conversion* conversion, int64_t* done, int64_t* total) {
  if (done != nullptr) *done = conversion != nullptr ? conversion->done : 0;
  if (total != nullptr) *total = conversion != nullptr ? conversion->in->total() : -1;
}

void iaea_convert_finish(iaea_conversion* conversion, int32_t* result) {
  if (result == nullptr) return;
  if (conversion == nullptr) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  iaea_conversion& c = *conversion;
  *result = c.finish_once(c.in_id, [&c] { c.in->close(); });
}

void iaea_convert_report(const iaea_conversion* conversion, const int32_t* form, char* text,
                         const int64_t* capacity, int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  if (conversion == nullptr) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  conversion_report::facts facts = conversion->counted;
  conversion->in->add_losses(&facts);
  conversion->out->add_losses(&facts);
  *result = report_out(facts, form, text, capacity, length);
}

void iaea_convert_last_message(const iaea_conversion* conversion, char* text,
                               const int64_t* capacity, int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  *result = message_out(conversion != nullptr ? conversion->message : open_failure(), text,
                        capacity, length);
}

void iaea_convert_free(iaea_conversion* conversion) {
  if (conversion == nullptr) return;
  quiet_library quiet(&conversion->in_id, &conversion->out_id);
  delete conversion;
}

}  // extern "C"

// ---- A foreign input: the reading half of a conversion into IAEA ----

namespace {

constexpr int32_t LITTLE_ENDIAN_ORDER = 1234, BIG_ENDIAN_ORDER = 4321;
constexpr int W_INDEX = 5;  // w has no bytes of its own in a record
constexpr int64_t BYTES_PER_VALUE = 4;
constexpr char INDEX_KEYWORD[] = "IAEA_INDEX";
constexpr char PHOTON_CUTOFF_KEYWORD[] = "GLOBAL_PHOTON_ENERGY_CUTOFF";
constexpr char PARTICLE_CUTOFF_KEYWORD[] = "GLOBAL_PARTICLE_ENERGY_CUTOFF";
constexpr char NOTES_KEYWORD[] = "ADDITIONAL_NOTES";
constexpr char TITLE_KEYWORD[] = "TITLE";
constexpr char NEW_TITLE[] = "PHASESPACE in IAEA format";  // the title of a new IAEA source

int32_t machine_byte_order() {
  const uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, sizeof first);
  return first == 1 ? LITTLE_ENDIAN_ORDER : BIG_ENDIAN_ORDER;
}

// The number a keyword's text gives, as the IAEA output takes it; false for none.
bool number_of(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

// Whether the columns hold every per-particle column, and the extras the layout has.
bool all_columns_given(const iaea_columns& c, const iaea_header_info& layout) {
  return c.type != nullptr && c.energy != nullptr && c.weight != nullptr && c.x != nullptr &&
         c.y != nullptr && c.z != nullptr && c.u != nullptr && c.v != nullptr && c.w != nullptr &&
         c.history != nullptr && (layout.n_extra_float == 0 || c.extra_floats != nullptr) &&
         (layout.n_extra_long == 0 || c.extra_longs != nullptr);
}

// A record of `layout`: stored as the layout says, the constants `constants` in what it does
// not store.
iaea_record_type record_of(const iaea_header_info& layout, const float* constants) {
  iaea_record_type record{};
  int32_t* stored[IAEA_NUM_VARIABLES] = {&record.x_stored,     &record.y_stored, &record.z_stored,
                                         &record.u_stored,     &record.v_stored, &record.w_stored,
                                         &record.weight_stored};
  float* value[IAEA_NUM_VARIABLES] = {&record.x, &record.y, &record.z,     &record.u,
                                      &record.v, &record.w, &record.weight};
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    *stored[k] = layout.stored[k] > 0 ? 1 : 0;
    *value[k] = constants[k];
  }
  record.n_extra_float = static_cast<int16_t>(std::clamp(layout.n_extra_float, 0, NUM_EXTRA_FLOAT));
  record.n_extra_long = static_cast<int16_t>(std::clamp(layout.n_extra_long, 0, NUM_EXTRA_LONG));
  return record;
}

}  // namespace

struct iaea_foreign_input {
  std::unique_ptr<conversion_endpoints::input> in;
  iaea_header_info layout{};                // as the converted header would hold it
  float set_constants[IAEA_NUM_VARIABLES];  // the constants the output is given
  iaea_record_type written{}, reading{};    // the writer's record and the reader's
  record_codec::extra_counts extras{};
  particle_columns block;              // the particles as the input gives them
  std::vector<unsigned char> records;  // and as the IAEA records they become
  conversion_report::facts counted;
  std::string message;
  int32_t failure = IAEA_CONVERT_DONE;
  bool ended = false;

  int32_t fail(outcome why, const std::string& words) {
    failure = result_of(why);
    message = words;
    return failure;
  }
};

namespace {

// The layout of the IAEA phase space that the conversion would make of the input.
void make_layout(iaea_foreign_input& f, const iaea_convert_options& o) {
  iaea_header_info& l = f.layout;
  l = f.in->layout();
  l.access = IAEA_READ;
  l.file_type = IAEA_PHASE_SPACE_FILE;
  l.byte_order = l.machine_byte_order = machine_byte_order();
  l.n_extra_float = std::clamp<int32_t>(l.n_extra_float, 0, IAEA_NUM_EXTRA_FLOAT);
  l.n_extra_long = std::clamp<int32_t>(l.n_extra_long, 0, IAEA_NUM_EXTRA_LONG);
  int64_t values = 1 + l.n_extra_float;
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    f.set_constants[k] = l.constant[k];
    l.stored[k] = l.stored[k] > 0 ? 1 : 0;
    if (l.stored[k] == 1) {
      l.constant[k] = IAEA_NO_CONSTANT;
      if (k != W_INDEX) ++values;
    } else {
      l.constant[k] = constant_as_written(k, l.constant[k]);
    }
  }
  l.record_length = static_cast<int32_t>(1 + BYTES_PER_VALUE * (values + l.n_extra_long));
  if (o.orig_histories >= 0) l.orig_histories = o.orig_histories;
  if (l.n_particles < 0) l.n_particles = 0;
  l.iaea_index = IAEA_NEW_WRITE_INDEX;
  l.photon_energy_cutoff = l.particle_energy_cutoff = 0.0f;
  for (const auto& [keyword, text] : f.in->keywords()) {
    double value = 0.0;
    if (!number_of(text, &value)) continue;
    if (keyword == INDEX_KEYWORD && value == std::trunc(value) &&
        value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
      l.iaea_index = static_cast<int32_t>(value);
    if (keyword == PHOTON_CUTOFF_KEYWORD) l.photon_energy_cutoff = static_cast<float>(value);
    if (keyword == PARTICLE_CUTOFF_KEYWORD) l.particle_energy_cutoff = static_cast<float>(value);
  }
  l.checksum = l.histories_read = l.particle_file_bytes = 0;
  for (int t = 0; t < IAEA_NUM_TYPES; ++t)
    l.sum_weight[t] = l.sum_energy[t] = l.min_weight[t] = l.max_weight[t] = l.min_energy[t] =
        l.max_energy[t] = 0.0;
  l.x_min = l.x_max = l.y_min = l.y_max = l.z_min = l.z_max = 0.0;
  f.written = record_of(l, f.set_constants);
  f.reading = record_of(l, l.constant);
  f.extras = record_codec::extras_of(f.written);
}

int32_t open_foreign(iaea_foreign_input& f, const std::string& name,
                     const iaea_convert_options& o) {
  if (name.empty()) return f.fail(outcome::bad_argument, "an empty name of the input");
  const std::string refusal = options_refusal(o);
  if (!refusal.empty()) return f.fail(outcome::bad_argument, refusal);
  const int32_t format = input_format(name, o);
  if (format == IAEA_FORMAT_FROM_NAME) {
    f.failure = IAEA_CONVERT_NO_FORMAT;
    f.message = "the name " + name + " tells no format: give the input's format";
    return f.failure;
  }
  if (format == IAEA_FORMAT_IAEA)
    return f.fail(outcome::bad_argument,
                  "IAEA phase space " + name + " is read as a source of its own (iaea_new_source)");
  f.in = conversion_endpoints::make_input(format);
  if (f.in == nullptr)
    return f.fail(outcome::bad_argument, std::string(conversion_formats::format_name(format)) +
                                             " phase spaces are not read by this build");
  const outcome opened = f.in->open(name, input_settings_of(o));
  if (opened != outcome::done) return f.fail(opened, f.in->message());
  make_layout(f, o);
  f.counted.orig_histories = f.layout.orig_histories;
  const int64_t total = f.in->total();
  const int64_t capacity =
      total < 0 ? BLOCK_PARTICLES : std::clamp<int64_t>(total, 1, BLOCK_PARTICLES);
  f.block.assign(capacity, f.layout.n_extra_float, f.layout.n_extra_long);
  f.records.assign(static_cast<std::size_t>(capacity * f.layout.record_length), 0);
  return IAEA_CONVERT_DONE;
}

// The text that keyword `keyword` of the converted header would hold, as the output sets it.
std::string foreign_text(const iaea_foreign_input& f, const std::string& keyword) {
  std::string text = keyword == TITLE_KEYWORD ? NEW_TITLE : "";
  for (const auto& [name, value] : f.in->keywords())
    if (name == keyword) text = value;
  if (keyword == NOTES_KEYWORD) {
    const std::string note = f.in->note();
    if (!note.empty()) text += (text.empty() ? "" : "\n") + note;
  }
  return text_as_written(keyword.c_str(), text);
}

// The `got` particles of the block as the IAEA records they become, read back into `out` from
// particle `first` on.
void pass_through_records(iaea_foreign_input& f, int64_t got, const iaea_columns& out,
                          int64_t first) {
  const iaea_columns in = f.block.view();
  const int64_t floats_step = f.extras.floats, longs_step = f.extras.longs;
  const iaea_bulk::const_particle_columns given{
      in.history, in.type, in.energy, in.weight,       in.x,          in.y, in.z,
      in.u,       in.v,    in.w,      in.extra_floats, in.extra_longs};
  float no_floats[NUM_EXTRA_FLOAT] = {};
  int32_t no_longs[NUM_EXTRA_LONG] = {};
  const iaea_bulk::const_particle_columns columns{given.history,
                                                  given.type,
                                                  given.energy,
                                                  given.weight,
                                                  given.x,
                                                  given.y,
                                                  given.z,
                                                  given.u,
                                                  given.v,
                                                  given.w,
                                                  floats_step > 0 ? given.extra_floats : no_floats,
                                                  longs_step > 0 ? given.extra_longs : no_longs};
  const std::size_t length = static_cast<std::size_t>(f.layout.record_length);
  block_codec::encode_block(f.written, f.extras, columns, 0, got, floats_step, longs_step,
                            f.records.data(), f.records.size());
  const record_codec::handout_plan plan(f.layout.constant, f.layout.extralong_type, f.extras);
  iaea_bulk::particle_columns into{
      out.history, out.type, out.energy, out.weight,       out.x,          out.y, out.z,
      out.u,       out.v,    out.w,      out.extra_floats, out.extra_longs};
  if (floats_step == 0) into.extra_floats = no_floats;
  if (longs_step == 0) into.extra_longs = no_longs;
  // Column by column where the layout decodes without the record's state, as a read of the
  // records written would decode them.
  if (record_codec::decodes_without_state(f.reading)) {
    block_codec::decode_block(f.reading, nullptr, plan, f.records.data(), got, into, first,
                              floats_step, longs_step);
    return;
  }
  const unsigned char* bytes = f.records.data();
  for (int64_t i = 0; i < got; ++i, bytes += length) {
    record_codec::decode_whole_record(f.reading, bytes, f.extras);
    const iaea_bulk::particle_columns one = into.from(first + i, floats_step, longs_step);
    *one.history = record_codec::history_status(f.reading, plan);
    record_codec::hand_out(f.reading, plan, one);
  }
}

int32_t read_foreign(iaea_foreign_input& f, int64_t n, const iaea_columns& out, int64_t* n_read) {
  const int64_t capacity = static_cast<int64_t>(f.block.size());
  while (*n_read < n && !f.ended) {
    const int64_t want = std::min(n - *n_read, capacity);
    int64_t got = 0, taken = 0;
    const outcome read = f.in->read(want, f.block.view(), &got, &taken);
    f.counted.particles_read += taken;
    if (got > 0) {
      pass_through_records(f, got, out, *n_read);
      *n_read += got;
      f.counted.particles_written += got;
    }
    if (read == outcome::end) {
      f.ended = true;
    } else if (read != outcome::done) {
      return f.fail(read, f.in->message());
    }
  }
  return *n_read == n ? IAEA_CONVERT_DONE : IAEA_CONVERT_END;
}

// The words of the latest failed iaea_foreign_open.
std::string& foreign_open_failure() {
  static std::string words;
  return words;
}

}  // namespace

extern "C" {

void iaea_foreign_open(const char* name, const iaea_convert_options* options,
                       iaea_foreign_input** input, int32_t* result) {
  if (result == nullptr) return;
  foreign_open_failure().clear();
  if (input != nullptr) *input = nullptr;
  if (name == nullptr || options == nullptr || input == nullptr) {
    foreign_open_failure() = "a NULL argument";
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  auto made = std::make_unique<iaea_foreign_input>();
  {
    quiet_library quiet(library_messages::message_scope::opening);
    *result = open_foreign(*made, name, *options);
    if (*result != IAEA_CONVERT_DONE) {
      foreign_open_failure() = made->message;
      made.reset();
    }
  }
  if (*result == IAEA_CONVERT_DONE) *input = made.release();
}

void iaea_foreign_layout(const iaea_foreign_input* input, iaea_header_info* info, int32_t* result) {
  if (result == nullptr) return;
  if (input == nullptr || info == nullptr) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  *info = input->layout;
  *result = IAEA_CONVERT_DONE;
}

void iaea_foreign_text(const iaea_foreign_input* input, const char* keyword, char* text,
                       const int64_t* capacity, int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  if (input == nullptr || keyword == nullptr || text == nullptr || capacity == nullptr ||
      length == nullptr || *capacity < 1) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  if (text_keyword(keyword) == nullptr) {
    *result = IAEA_CONVERT_UNKNOWN_KEYWORD;
    return;
  }
  *result = copy_out(foreign_text(*input, keyword), text, *capacity, length);
}

void iaea_foreign_read(iaea_foreign_input* input, const int64_t* n, const iaea_columns* columns,
                       int64_t* n_read, int32_t* result) {
  if (result == nullptr) return;
  if (n_read != nullptr) *n_read = 0;
  if (input == nullptr || n == nullptr || columns == nullptr || n_read == nullptr || *n < 0 ||
      columns->flags != 0 || !all_columns_given(*columns, input->layout)) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  iaea_foreign_input& f = *input;
  if (f.failure != IAEA_CONVERT_DONE) {
    *result = f.failure;
    return;
  }
  if (f.ended) {
    *result = IAEA_CONVERT_END;
    return;
  }
  quiet_library quiet(library_messages::message_scope::opening);
  *result = read_foreign(f, *n, *columns, n_read);
}

void iaea_foreign_report(const iaea_foreign_input* input, const int32_t* form, char* text,
                         const int64_t* capacity, int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  if (input == nullptr) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  conversion_report::facts facts = input->counted;
  input->in->add_losses(&facts);
  *result = report_out(facts, form, text, capacity, length);
}

void iaea_foreign_last_message(const iaea_foreign_input* input, char* text, const int64_t* capacity,
                               int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  *result = message_out(input != nullptr ? input->message : foreign_open_failure(), text, capacity,
                        length);
}

void iaea_foreign_free(iaea_foreign_input* input) {
  if (input == nullptr) return;
  quiet_library quiet(library_messages::message_scope::opening);
  delete input;
}

}  // extern "C"

// ---- A foreign output: the writing half of a conversion from IAEA ----

struct iaea_foreign_output : conversion_calls::writing_end {
  iaea_header_info layout{};
};

namespace {

// The words of the latest failed iaea_foreign_create.
std::string& foreign_create_failure() {
  static std::string words;
  return words;
}

int32_t create_foreign(iaea_foreign_output& f, const std::string& name,
                       const iaea_header_info& layout, const iaea_convert_options& o) {
  if (name.empty()) return f.fail(outcome::bad_argument, "an empty name of the output", 0);
  const std::string refusal = options_refusal(o);
  if (!refusal.empty()) return f.fail(outcome::bad_argument, refusal, 0);
  const int32_t format = o.to_format != IAEA_FORMAT_FROM_NAME
                             ? o.to_format
                             : conversion_formats::format_of_name(name, false);
  if (format == IAEA_FORMAT_IAEA)
    return f.fail(outcome::bad_argument,
                  "an IAEA phase space is written through a library source, not a foreign output",
                  0);
  f.out = conversion_endpoints::make_output(format);
  if (f.out == nullptr)
    return f.fail(outcome::bad_argument,
                  std::string(conversion_formats::format_name(format)) +
                      " phase spaces are not written by this build",
                  0);
  conversion_endpoints::output_settings settings;
  settings.orig_histories = o.orig_histories >= 0 ? o.orig_histories : layout.orig_histories;
  if (settings.orig_histories < 0 && f.out->needs_orig_histories())
    return f.fail(outcome::bad_argument, "no ORIG_HISTORIES: give the number of original histories",
                  0);
  settings.userflags = o.userflags;
  settings.userflags_extralong = o.userflags_extralong;
  settings.strict = o.strict == 1;
  f.layout = layout;
  f.counted.orig_histories = settings.orig_histories;
  const outcome created = f.out->create(name, layout, settings);
  f.out_id = f.out->source_id();
  if (created != outcome::done) return f.fail(created, f.out->message(), f.out->error_number());
  return IAEA_CONVERT_DONE;
}

}  // namespace

extern "C" {

void iaea_foreign_create(const char* name, const iaea_header_info* layout,
                         const iaea_convert_options* options, iaea_foreign_output** output,
                         int32_t* result) {
  if (result == nullptr) return;
  foreign_create_failure().clear();
  if (output != nullptr) *output = nullptr;
  if (name == nullptr || layout == nullptr || options == nullptr || output == nullptr) {
    foreign_create_failure() = "a NULL argument";
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  auto made = std::make_unique<iaea_foreign_output>();
  int error = 0;
  {
    quiet_library quiet(library_messages::message_scope::opening);
    *result = create_foreign(*made, name, *layout, *options);
    error = made->error_number;
    if (*result != IAEA_CONVERT_DONE) {
      foreign_create_failure() = made->message;
      made.reset();
    }
  }
  if (*result == IAEA_CONVERT_DONE) *output = made.release();
  if (*result == IAEA_CONVERT_OUTPUT_FAILED) errno = error;
}

void iaea_foreign_write(iaea_foreign_output* output, const int64_t* n, const iaea_columns* columns,
                        int64_t* n_written, int32_t* result) {
  if (result == nullptr) return;
  if (n_written != nullptr) *n_written = 0;
  if (output == nullptr || n == nullptr || columns == nullptr || n_written == nullptr || *n < 0 ||
      columns->flags != 0 || !all_columns_given(*columns, output->layout)) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  iaea_foreign_output& f = *output;
  if (f.failure != IAEA_CONVERT_DONE) {
    *result = f.failure;
    errno = f.error_number;
    return;
  }
  if (f.finished) {
    f.message = "the output is closed";
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  {
    quiet_library quiet(&f.out_id, &f.out_id);
    const outcome wrote = f.out->write(*n, *columns, n_written);
    f.counted.particles_read += *n;
    f.counted.particles_written += *n_written;
    *result = wrote == outcome::done ? IAEA_CONVERT_DONE
                                     : f.fail(wrote, f.out->message(), f.out->error_number());
  }
  if (*result == IAEA_CONVERT_OUTPUT_FAILED) errno = f.error_number;
}

void iaea_foreign_close(iaea_foreign_output* output, int32_t* result) {
  if (result == nullptr) return;
  if (output == nullptr) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  int32_t no_other = -1;
  *result = output->finish_once(no_other, [] {});
}

void iaea_foreign_output_report(const iaea_foreign_output* output, const int32_t* form, char* text,
                                const int64_t* capacity, int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  if (output == nullptr) {
    *result = IAEA_CONVERT_BAD_ARGUMENT;
    return;
  }
  conversion_report::facts facts = output->counted;
  output->out->add_losses(&facts);
  *result = report_out(facts, form, text, capacity, length);
}

void iaea_foreign_output_message(const iaea_foreign_output* output, char* text,
                                 const int64_t* capacity, int64_t* length, int32_t* result) {
  if (result == nullptr) return;
  *result = message_out(output != nullptr ? output->message : foreign_create_failure(), text,
                        capacity, length);
}

void iaea_foreign_output_free(iaea_foreign_output* output) {
  if (output == nullptr) return;
  quiet_library quiet(&output->out_id, &output->out_id);
  delete output;
}

}  // extern "C"
