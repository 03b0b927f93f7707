// The ends of a conversion for each format: IAEA through the library's sources, the others
// through their codecs.
#include "conversion_endpoints.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversion_formats.h"
#include "egs_codec.h"
#include "iaea_phsp.h"
#include "iaea_phsp_convert.h"
#include "library_messages.h"
#include "mcpl_codec.h"
#include "topas_codec.h"

namespace conversion_endpoints {

namespace {

using conversion_report::facts;

// The text keywords of an IAEA header, in the order the header holds them.
constexpr const char* TEXT_KEYWORDS[] = {"TITLE",
                                         "MACHINE_TYPE",
                                         "MONTE_CARLO_CODE_VERSION",
                                         "TRANSPORT_PARAMETERS",
                                         "COORDINATE_SYSTEM_DESCRIPTION",
                                         "BEAM_NAME",
                                         "FIELD_SIZE",
                                         "NOMINAL_SSD",
                                         "MC_INPUT_FILENAME",
                                         "VARIANCE_REDUCTION_TECHNIQUES",
                                         "INITIAL_SOURCE_DESCRIPTION",
                                         "PUBLISHED_REFERENCE",
                                         "AUTHORS",
                                         "INSTITUTION",
                                         "LINK_VALIDATION",
                                         "ADDITIONAL_NOTES"};
constexpr char INDEX_KEYWORD[] = "IAEA_INDEX";
constexpr char PHOTON_CUTOFF_KEYWORD[] = "GLOBAL_PHOTON_ENERGY_CUTOFF";
constexpr char PARTICLE_CUTOFF_KEYWORD[] = "GLOBAL_PARTICLE_ENERGY_CUTOFF";
constexpr char NOTES_KEYWORD[] = "ADDITIONAL_NOTES";
constexpr char NOTE_EACH_PARTICLE_STARTS_HISTORY[] =
    "Converted from an MCPL file without a userflags comment: each particle is taken as "
    "starting a history.";

constexpr unsigned char GZIP_MAGIC_0 = 0x1f, GZIP_MAGIC_1 = 0x8b;
constexpr std::size_t GZIP_MAGIC_BYTES = 2;
constexpr std::size_t FLOAT_TEXT_BYTES = 32;  // room for any float printed as %.9g

std::string float_text(float value) {
  char text[FLOAT_TEXT_BYTES];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The words the library kept in its buffer of openings past `mark`, on one line.
std::string opening_words(std::size_t mark) {
  const library_messages::kept_text kept = library_messages::kept_for_opening();
  if (kept.length <= mark) return "";
  return one_line(std::string(kept.text + mark, kept.length - mark));
}

// The words the library kept for source `id` past `mark`, on one line.
std::string source_words(int32_t id, std::size_t mark) {
  const library_messages::kept_text kept = library_messages::kept_for_source(id);
  if (kept.length <= mark) return "";
  return one_line(std::string(kept.text + mark, kept.length - mark));
}

std::size_t source_mark(int32_t id) { return library_messages::kept_for_source(id).length; }
std::size_t opening_mark() { return library_messages::kept_for_opening().length; }

std::string with_words(std::string text, const std::string& words) {
  return words.empty() ? text : text + ": " + words;
}

// Whether `path` can be opened for reading; errno tells why not.
bool readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);  // a file read: nothing to lose at its close
  return true;
}

bool gzipped(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char magic[GZIP_MAGIC_BYTES] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);  // a file read: nothing to lose at its close
  return got == sizeof magic && magic[0] == GZIP_MAGIC_0 && magic[1] == GZIP_MAGIC_1;
}

// Opens the library's source `base` with `access`: the id, or -1 with the words of the failure.
int32_t open_source(const std::string& base, int32_t access, int32_t* result, std::string* words) {
  const std::size_t mark = opening_mark();
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  int32_t id = -1;
  *result = IAEA_ERR_NO_NAME;
  iaea_new_source(&id, name.data(), &access, result, static_cast<int32_t>(name.size() - 1));
  // A header may declare any index: the source is open when it has a header to give.
  iaea_header_info info;
  int32_t info_result = IAEA_HEADER_NO_SOURCE;
  if (id >= 0) iaea_get_header_info(&id, &info, &info_result);
  if (info_result == IAEA_HEADER_DONE) return id;
  *words = opening_words(mark);
  if (id >= 0) {
    int32_t destroyed = 0;
    iaea_destroy_source(&id, &destroyed);  // releases the id of the failed opening
  }
  return -1;
}

// ---- IAEA ----

class iaea_input : public input {
 public:
  ~iaea_input() override { close(); }

  outcome open(const std::string& name, const input_settings&) override {
    base_ = conversion_formats::iaea_base_name(name);
    int32_t result = 0;
    std::string words;
    id_ = open_source(base_, IAEA_READ, &result, &words);
    if (id_ < 0)
      return fail(result == IAEA_ERR_HEADER_FILE || result == IAEA_ERR_PARTICLE_FILE
                      ? outcome::unreadable
                      : outcome::refused,
                  with_words("cannot open IAEA phase space " + base_, words));
    int32_t info_result = 0;
    iaea_get_header_info(&id_, &layout_, &info_result);
    if (layout_.file_type == IAEA_EVENT_GENERATOR)
      return fail(outcome::refused,
                  "IAEA phase space " + base_ + " is an event generator: it holds no particles");
    return outcome::done;
  }

  const iaea_header_info& layout() const override { return layout_; }

  std::vector<keyword_text> keywords() const override {
    std::vector<keyword_text> keywords;
    std::vector<char> text(IAEA_MAX_TEXT_LENGTH + 1);
    const int64_t capacity = static_cast<int64_t>(text.size());
    for (const char* keyword : TEXT_KEYWORDS) {
      int64_t length = 0;
      int32_t result = IAEA_HEADER_BAD_ARGUMENT;
      iaea_get_header_text(&id_, keyword, text.data(), &capacity, &length, &result);
      if (result == IAEA_HEADER_DONE) keywords.emplace_back(keyword, text.data());
      if (std::strcmp(keyword, "TITLE") == 0)
        keywords.emplace_back(INDEX_KEYWORD, std::to_string(layout_.iaea_index));
    }
    keywords.emplace_back(PHOTON_CUTOFF_KEYWORD, float_text(layout_.photon_energy_cutoff));
    keywords.emplace_back(PARTICLE_CUTOFF_KEYWORD, float_text(layout_.particle_energy_cutoff));
    return keywords;
  }

  outcome read(int64_t n, const iaea_columns& columns, int64_t* n_read, int64_t* n_taken) override {
    *n_read = *n_taken = 0;
    iaea_columns c = columns;
    c.flags = IAEA_COLUMNS_NO_STATISTICS;
    const std::size_t mark = source_mark(id_);
    int32_t result = IAEA_COLUMNS_BAD_ARGUMENT;
    iaea_read_columns(&id_, &n, &c, n_read, &result);
    *n_taken = *n_read;
    read_ += *n_read;
    switch (result) {
      case IAEA_COLUMNS_DONE:
        return outcome::done;
      case IAEA_COLUMNS_END:
        if (read_ < layout_.n_particles)
          return fail(outcome::refused, with_words("IAEA phase space " + base_ + " ends after " +
                                                       std::to_string(read_) + " of the " +
                                                       std::to_string(layout_.n_particles) +
                                                       " particles its header counts",
                                                   source_words(id_, mark)));
        return outcome::end;
      default:
        return fail(outcome::unreadable, with_words("cannot read IAEA phase space " + base_ +
                                                        " after particle " + std::to_string(read_),
                                                    source_words(id_, mark)));
    }
  }

  void add_losses(facts*) const override {}
  int32_t source_id() const override { return id_; }

  void close() override {
    if (id_ < 0) return;
    int32_t result = 0;
    iaea_destroy_source(&id_, &result);  // a read source: its files are left as they are
    id_ = -1;
  }

 private:
  std::string base_;
  int32_t id_ = -1;
  iaea_header_info layout_{};
  int64_t read_ = 0;
};

class iaea_output : public output {
 public:
  ~iaea_output() override {
    if (id_ < 0) return;
    int32_t result = 0;
    iaea_destroy_source(&id_, &result);
  }

  outcome create(const std::string& name, const iaea_header_info& layout,
                 const output_settings& settings) override {
    base_ = conversion_formats::iaea_base_name(name);
    int32_t result = 0;
    std::string words;
    errno = 0;
    id_ = open_source(base_, IAEA_WRITE, &result, &words);
    if (id_ < 0)
      return fail(outcome::output_failed,
                  with_words("cannot create IAEA phase space " + base_, words), errno);
    const std::size_t mark = opening_mark();
    iaea_set_extra_numbers(&id_, &layout.n_extra_float, &layout.n_extra_long);
    for (int32_t i = 0; i < layout.n_extra_float; ++i) {
      int32_t code = layout.extrafloat_type[i];
      iaea_set_type_extrafloat_variable(&id_, &i, &code);
    }
    for (int32_t i = 0; i < layout.n_extra_long; ++i) {
      int32_t code = layout.extralong_type[i];
      iaea_set_type_extralong_variable(&id_, &i, &code);
      numbered_ = numbered_ || code == IAEA_INCREMENTAL_HISTORY_NUMBER;
    }
    for (int32_t k = 0; k < IAEA_NUM_VARIABLES; ++k) {
      if (layout.stored[k] > 0) continue;
      float value = layout.constant[k];
      iaea_set_constant_variable(&id_, &k, &value);
    }
    int64_t histories = settings.orig_histories;
    iaea_set_total_original_particles(&id_, &histories);
    std::string notes;
    for (const auto& [keyword, text] : settings.keywords) {
      int32_t set = 0;
      if (keyword == INDEX_KEYWORD || keyword == PHOTON_CUTOFF_KEYWORD ||
          keyword == PARTICLE_CUTOFF_KEYWORD) {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0')
          iaea_set_header_number(&id_, keyword.c_str(), &value, &set);
      } else if (keyword == NOTES_KEYWORD) {
        notes = text;
      } else {
        iaea_set_header_text(&id_, keyword.c_str(), text.c_str(), &set);
      }
    }
    if (!settings.note.empty()) notes += (notes.empty() ? "" : "\n") + settings.note;
    if (!notes.empty()) {
      int32_t set = 0;
      iaea_set_header_text(&id_, NOTES_KEYWORD, notes.c_str(), &set);
    }
    iaea_header_info made;
    int32_t info_result = 0;
    iaea_get_header_info(&id_, &made, &info_result);
    if (made.n_extra_float != layout.n_extra_float || made.n_extra_long != layout.n_extra_long)
      return fail(
          outcome::refused,
          with_words("the layout cannot be set on IAEA phase space " + base_, opening_words(mark)));
    return outcome::done;
  }

  outcome write(int64_t n, const iaea_columns& columns, int64_t* n_written) override {
    *n_written = 0;
    iaea_columns c = columns;
    c.flags = 0;
    const std::size_t mark = source_mark(id_);
    int32_t result = IAEA_COLUMNS_BAD_ARGUMENT;
    errno = 0;
    iaea_write_columns(&id_, &n, &c, n_written, &result);
    // A record marks a new history by its energy's sign, which an energy of 0 does not carry:
    // such a start is lost, unless an incremental history number holds it.
    if (!numbered_ && c.history != nullptr && c.energy != nullptr) {
      for (int64_t i = 0; i < *n_written; ++i)
        zero_energy_starts_ += c.history[i] > 0 && c.energy[i] == 0.0f;
    }
    if (result == IAEA_COLUMNS_DONE) return outcome::done;
    return fail(outcome::output_failed,
                with_words("cannot write IAEA phase space " + base_, source_words(id_, mark)),
                errno);
  }

  outcome finish() override {
    if (id_ < 0) return fail(outcome::output_failed, "IAEA phase space " + base_ + " not open");
    const std::size_t mark = source_mark(id_);
    int32_t result = 0;
    errno = 0;
    iaea_destroy_source(&id_, &result);
    const int error = errno;
    const int32_t id = id_;
    id_ = -1;
    if (result == IAEA_CLOSED) return outcome::done;
    return fail(outcome::output_failed,
                with_words("cannot write IAEA phase space " + base_, source_words(id, mark)),
                error);
  }

  void add_losses(facts* r) const override { r->history_starts_lost += zero_energy_starts_; }
  int32_t source_id() const override { return id_; }

 private:
  std::string base_;
  int32_t id_ = -1;
  bool numbered_ = false;           // an incremental history number marks the starts
  int64_t zero_energy_starts_ = 0;  // history starts of kinetic energy 0, which no record holds
};

// ---- MCPL ----

class mcpl_input : public input {
 public:
  outcome open(const std::string& name, const input_settings& settings) override {
    if (!readable(name))
      return fail(outcome::unreadable, "cannot open " + name + ": " + std::strerror(errno));
    gzipped_ = gzipped(name);
    mcpl_codec::read_options options;
    options.strict_pdgcodes = settings.strict;
    if (!settings.orig_histories_key.empty())
      options.orig_histories_key = settings.orig_histories_key;
    if (reader_.open(name.c_str(), options) != mcpl_codec::MCPL_DONE)
      return fail(outcome::refused, reader_.message());
    return outcome::done;
  }

  const iaea_header_info& layout() const override { return reader_.layout(); }
  std::vector<keyword_text> keywords() const override { return reader_.keywords(); }
  std::string note() const override {
    return reader_.losses().each_particle_starts_history ? NOTE_EACH_PARTICLE_STARTS_HISTORY : "";
  }
  int64_t total() const override { return gzipped_ ? -1 : reader_.layout().n_particles; }

  outcome read(int64_t n, const iaea_columns& columns, int64_t* n_read, int64_t* n_taken) override {
    const int64_t skipped_before = reader_.losses().particles_skipped;
    const int32_t result = reader_.read(n, columns, n_read);
    *n_taken = *n_read + reader_.losses().particles_skipped - skipped_before;
    if (result == mcpl_codec::MCPL_DONE) return outcome::done;
    if (result == mcpl_codec::MCPL_END) return outcome::end;
    return fail(outcome::refused, reader_.message());
  }

  void add_losses(facts* r) const override {
    const mcpl_codec::loss_report& l = reader_.losses();
    for (const auto& [pdgcode, n] : l.skipped_per_pdgcode) r->skipped_pdgcodes[pdgcode] += n;
    r->doubles_rounded += l.values_rounded;
    r->times_dropped += l.times_dropped;
    r->polarisations_dropped += l.polarisations_dropped;
    r->each_particle_starts_history |= l.each_particle_starts_history;
    r->userflags_dropped += l.userflags_dropped;
    r->history_structure_lost |= l.history_structure_lost;
    r->histories_passed_on += l.histories_passed_on;
    r->histories_merged += l.histories_merged;
    r->histories_lost += l.histories_lost;
  }

 private:
  mcpl_codec::reader reader_;
  bool gzipped_ = false;
};

class mcpl_output : public output {
 public:
  bool needs_orig_histories() const override { return false; }

  outcome create(const std::string& name, const iaea_header_info& layout,
                 const output_settings& settings) override {
    mcpl_codec::write_options options;
    bool has_latch = false, has_history_number = false;
    for (int i = 0; i < layout.n_extra_long; ++i) {
      has_latch |= layout.extralong_type[i] == IAEA_LATCH;
      has_history_number |= layout.extralong_type[i] == IAEA_INCREMENTAL_HISTORY_NUMBER;
    }
    switch (settings.userflags) {
      case IAEA_USERFLAGS_DEFAULT:
        options.convention = has_latch && !has_history_number
                                 ? mcpl_codec::userflags_convention::latch31
                                 : mcpl_codec::userflags_convention::history;
        break;
      case IAEA_USERFLAGS_HISTORY:
        options.convention = mcpl_codec::userflags_convention::history;
        break;
      case IAEA_USERFLAGS_LATCH31:
        options.convention = mcpl_codec::userflags_convention::latch31;
        break;
      default:
        options.convention = mcpl_codec::userflags_convention::extralong;
        options.extralong_index = settings.userflags_extralong;
        break;
    }
    options.keywords = settings.keywords;
    options.universal_type = settings.universal_type;
    options.gzip_count = settings.count_ahead;
    options.gzip_orig_histories = settings.orig_histories;
    orig_histories_ = settings.orig_histories;
    errno = 0;
    if (writer_.create(name.c_str(), layout, options) != mcpl_codec::MCPL_DONE)
      return fail(writer_.error_number() != 0 ? outcome::output_failed : outcome::bad_argument,
                  writer_.message(), writer_.error_number());
    return outcome::done;
  }

  outcome write(int64_t n, const iaea_columns& columns, int64_t* n_written) override {
    if (writer_.write(n, columns, n_written) == mcpl_codec::MCPL_DONE) return outcome::done;
    return fail(writer_.error_number() != 0 ? outcome::output_failed : outcome::refused,
                writer_.message(), writer_.error_number());
  }

  outcome finish() override {
    if (writer_.close(orig_histories_) == mcpl_codec::MCPL_DONE) return outcome::done;
    return fail(outcome::output_failed, writer_.message(), writer_.error_number());
  }

  void add_losses(facts* r) const override {
    const mcpl_codec::loss_report& l = writer_.losses();
    r->extra_float_values_dropped += l.extra_floats_dropped;
    r->extra_long_values_dropped += l.extra_longs_dropped;
    r->history_starts_lost += l.history_starts_lost;
  }

 private:
  mcpl_codec::writer writer_;
  int64_t orig_histories_ = -1;
};

// ---- EGS ----

class egs_input : public input {
 public:
  outcome open(const std::string& name, const input_settings& settings) override {
    if (!settings.z_given)
      return fail(outcome::refused, "EGS file " + name +
                                        " holds no z: the z of its particles' plane must be "
                                        "given (z_given and z)");
    if (!readable(name))
      return fail(outcome::unreadable, "cannot open " + name + ": " + std::strerror(errno));
    if (reader_.open(name.c_str(), settings.z) != egs_codec::EGS_DONE)
      return fail(outcome::refused, reader_.message());
    return outcome::done;
  }

  const iaea_header_info& layout() const override { return reader_.layout(); }

  outcome read(int64_t n, const iaea_columns& columns, int64_t* n_read, int64_t* n_taken) override {
    const int64_t skipped_before = reader_.losses().skipped_both_charge_bits;
    const int result = reader_.read(n, columns, n_read);
    *n_taken = *n_read + reader_.losses().skipped_both_charge_bits - skipped_before;
    if (result == egs_codec::EGS_DONE) return outcome::done;
    if (result == egs_codec::EGS_END) return outcome::end;
    return fail(outcome::refused, reader_.message());
  }

  void add_losses(facts* r) const override {
    const egs_codec::egs_losses& l = reader_.losses();
    r->skipped_both_charge_bits += l.skipped_both_charge_bits;
    r->energies_below_rest_mass += l.energy_below_rest_mass;
    r->directions_beyond_unit += l.direction_beyond_unit;
    r->histories_fraction_rounded |= l.histories_fraction_rounded;
    r->photon_count_disagrees |= l.photon_count_disagrees;
    r->histories_merged += l.histories_merged;
    r->histories_passed_on += l.histories_passed_on;
    r->histories_lost += l.histories_lost;
  }

 private:
  egs_codec::reader reader_;
};

class egs_output : public output {
 public:
  outcome create(const std::string& name, const iaea_header_info& layout,
                 const output_settings& settings) override {
    egs_codec::writer_options options;
    options.refuse_heavy_particles = settings.strict;
    errno = 0;
    if (writer_.create(name.c_str(), layout, settings.orig_histories, options) !=
        egs_codec::EGS_DONE)
      return fail(writer_.error_number() != 0 ? outcome::output_failed : outcome::refused,
                  writer_.message(), writer_.error_number());
    return outcome::done;
  }

  outcome write(int64_t n, const iaea_columns& columns, int64_t* n_written) override {
    const int64_t skipped_before = skipped();
    const int result = writer_.write(n, columns);
    *n_written = n - (skipped() - skipped_before);
    if (result == egs_codec::EGS_DONE) {
      written_ += *n_written;
      return outcome::done;
    }
    *n_written = 0;
    return fail(writer_.error_number() != 0 ? outcome::output_failed : outcome::refused,
                writer_.message(), writer_.error_number());
  }

  outcome finish() override {
    if (writer_.close() == egs_codec::EGS_DONE) return outcome::done;
    return fail(outcome::output_failed, writer_.message(), writer_.error_number());
  }

  void add_losses(facts* r) const override {
    const egs_codec::egs_losses& l = writer_.losses();
    r->skipped_neutrons += l.skipped_neutrons;
    r->skipped_protons += l.skipped_protons;
    r->kinetic_energies_rounded += l.kinetic_energy_rounded;
    r->negative_weights += l.negative_weights;
    r->extra_float_values_dropped += l.extra_floats_dropped * written_;
    r->extra_long_values_dropped += l.extra_longs_dropped * written_;
    if (l.constant_z_dropped) {
      r->z_dropped = true;
      r->dropped_z = l.z_dropped;
    }
    r->orig_histories_rounded |= l.original_histories_rounded;
    r->histories_merged += l.histories_merged;
    r->histories_passed_on += l.histories_passed_on;
    r->histories_lost += l.histories_lost;
  }

 private:
  int64_t skipped() const {
    return writer_.losses().skipped_neutrons + writer_.losses().skipped_protons;
  }

  egs_codec::writer writer_;
  int64_t written_ = 0;
};

// ---- TOPAS ----

class topas_input : public input {
 public:
  outcome open(const std::string& name, const input_settings&) override {
    const std::string base = conversion_formats::topas_base_name(name);
    const std::string header = topas_codec::header_name(base);
    const std::string particles = topas_codec::particles_name(base);
    for (const std::string& path : {header, particles})
      if (!readable(path))
        return fail(outcome::unreadable, "cannot open " + path + ": " + std::strerror(errno));
    if (reader_.open(header, particles) != topas_codec::DONE)
      return fail(outcome::refused, reader_.message());
    return outcome::done;
  }

  const iaea_header_info& layout() const override { return reader_.layout(); }

  std::vector<keyword_text> keywords() const override {
    if (reader_.title().empty()) return {};
    return {{TEXT_KEYWORDS[0], reader_.title()}};
  }

  outcome read(int64_t n, const iaea_columns& columns, int64_t* n_read, int64_t* n_taken) override {
    const int64_t skipped_before = reader_.losses().particles_skipped;
    const int32_t result = reader_.read(n, columns, n_read);
    *n_taken = *n_read + reader_.losses().particles_skipped - skipped_before;
    if (result == topas_codec::DONE) return outcome::done;
    if (result == topas_codec::END) return outcome::end;
    return fail(outcome::refused, reader_.message());
  }

  void add_losses(facts* r) const override {
    const topas_codec::loss_report& l = reader_.losses();
    for (const auto& [pdgcode, n] : l.skipped_pdg_codes) r->skipped_pdgcodes[pdgcode] += n;
    for (const auto& [type, n] : l.skipped_type_codes) r->skipped_type_codes[type] += n;
    r->histories_lost += l.histories_after_last_particle;
    r->histories_merged += l.histories_merged;
    r->columns_dropped += l.columns_unused;
    r->directions_rescaled += l.directions_rescaled;
  }

 private:
  topas_codec::reader reader_;
};

class topas_output : public output {
 public:
  explicit topas_output(topas_codec::form form) : form_(form) {}

  outcome create(const std::string& name, const iaea_header_info& layout,
                 const output_settings& settings) override {
    const std::string base = conversion_formats::topas_base_name(name);
    if (writer_.create(topas_codec::header_name(base), topas_codec::particles_name(base), form_,
                       layout, settings.orig_histories) != topas_codec::DONE)
      return fail(writer_.errno_value() != 0 ? outcome::output_failed : outcome::refused,
                  writer_.message(), writer_.errno_value());
    return outcome::done;
  }

  outcome write(int64_t n, const iaea_columns& columns, int64_t* n_written) override {
    *n_written = 0;
    if (writer_.write(n, columns) != topas_codec::DONE)
      return fail(writer_.errno_value() != 0 ? outcome::output_failed : outcome::refused,
                  writer_.message(), writer_.errno_value());
    *n_written = n;
    return outcome::done;
  }

  outcome finish() override {
    if (writer_.close() == topas_codec::DONE) return outcome::done;
    return fail(outcome::output_failed, writer_.message(), writer_.errno_value());
  }

  void add_losses(facts* r) const override {
    r->extra_float_values_dropped += writer_.losses().extra_floats_dropped;
    r->extra_long_values_dropped += writer_.losses().extra_longs_dropped;
  }

 private:
  topas_codec::form form_;
  topas_codec::writer writer_;
};

}  // namespace

outcome input::fail(outcome why, std::string words) {
  message_ = one_line(words);
  return why;
}

outcome output::fail(outcome why, std::string words, int error) {
  message_ = one_line(words);
  errno_ = error;
  return why;
}

std::unique_ptr<input> make_input(int32_t format) {
  switch (format) {
    case IAEA_FORMAT_IAEA:
      return std::make_unique<iaea_input>();
    case IAEA_FORMAT_MCPL:
      return std::make_unique<mcpl_input>();
    case IAEA_FORMAT_EGS:
      return std::make_unique<egs_input>();
    case IAEA_FORMAT_TOPAS:
    case IAEA_FORMAT_TOPAS_ASCII:
    case IAEA_FORMAT_TOPAS_LIMITED:
      return std::make_unique<topas_input>();
    default:
      return nullptr;
  }
}

std::unique_ptr<output> make_output(int32_t format) {
  switch (format) {
    case IAEA_FORMAT_IAEA:
      return std::make_unique<iaea_output>();
    case IAEA_FORMAT_MCPL:
      return std::make_unique<mcpl_output>();
    case IAEA_FORMAT_EGS:
      return std::make_unique<egs_output>();
    case IAEA_FORMAT_TOPAS:
      return std::make_unique<topas_output>(topas_codec::form::binary);
    case IAEA_FORMAT_TOPAS_ASCII:
      return std::make_unique<topas_output>(topas_codec::form::ascii);
    default:
      return nullptr;
  }
}

std::string one_line(const std::string& text) {
  std::string line;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

}  // namespace conversion_endpoints
