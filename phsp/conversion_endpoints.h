// The two ends of a conversion: a phase space of one format read into columns, another written.
#ifndef KARDEL_PHSP_CONVERSION_ENDPOINTS_H
#define KARDEL_PHSP_CONVERSION_ENDPOINTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversion_report.h"
#include "iaea_phsp_columns.h"
#include "iaea_phsp_header.h"

namespace conversion_endpoints {

// How a call of an end went; each failure names the result of the conversion call it gives.
enum class outcome {
  done,           // all asked for was done
  end,            // read: the input's particles ended
  bad_argument,   // the options do not fit the phase space
  refused,        // the input is not what its format says, or a particle cannot go
  unreadable,     // the input cannot be opened or read
  output_failed,  // the output cannot be created or written
};

// A descriptive keyword of a header (TITLE, IAEA_INDEX, MACHINE_TYPE ...) and its text.
using keyword_text = std::pair<std::string, std::string>;

struct input_settings {
  bool z_given = false;  // EGS: z is the plane of the particles
  float z = 0.0f;
  std::string orig_histories_key;  // MCPL: the stat:sum key of ORIG_HISTORIES
  bool strict = false;             // refuse a particle the output cannot hold
};

// An input: opened, then read a block of particles at a time.
class input {
 public:
  virtual ~input() = default;
  virtual outcome open(const std::string& name, const input_settings& settings) = 0;
  // The layout of the particles read: stored, constant, the extras and their codes;
  // orig_histories -1 when the input does not say; n_particles as the input counts them.
  virtual const iaea_header_info& layout() const = 0;
  // The descriptive keywords the input carries, in the order a header holds them.
  virtual std::vector<keyword_text> keywords() const { return {}; }
  // A sentence for ADDITIONAL_NOTES about what the input does not tell, or empty.
  virtual std::string note() const { return ""; }
  // The particles the input says it holds, -1 when it does not say before they are read.
  virtual int64_t total() const { return layout().n_particles; }
  // Reads up to n particles into the columns: *n_read those in the columns, *n_taken the
  // input's particles used (those skipped and counted included).
  virtual outcome read(int64_t n, const iaea_columns& columns, int64_t* n_read,
                       int64_t* n_taken) = 0;
  virtual void add_losses(conversion_report::facts* report) const = 0;
  // The library source the input reads through, -1 for none.
  virtual int32_t source_id() const { return -1; }
  // Closes what the input holds open; its losses stay to be reported.
  virtual void close() {}
  const std::string& message() const { return message_; }

 protected:
  outcome fail(outcome why, std::string words);
  std::string message_;
};

// How an output is written.
struct output_settings {
  int64_t orig_histories = -1;         // -1: not known (only MCPL holds that)
  std::vector<keyword_text> keywords;  // descriptive keywords of the input
  std::string note;                    // added to ADDITIONAL_NOTES
  int32_t userflags = 0;               // IAEA_USERFLAGS_* of an MCPL output
  int32_t userflags_extralong = 0;
  bool strict = false;
  int64_t count_ahead = -1;  // the particles to be written, where known for certain
};

// An output: created for a layout, then written a block of particles at a time.
class output {
 public:
  virtual ~output() = default;
  // Whether ORIG_HISTORIES must be known to create the output.
  virtual bool needs_orig_histories() const { return true; }
  virtual outcome create(const std::string& name, const iaea_header_info& layout,
                         const output_settings& settings) = 0;
  // Writes n particles of the columns; *n_written those the output holds (skipped ones not).
  virtual outcome write(int64_t n, const iaea_columns& columns, int64_t* n_written) = 0;
  virtual outcome finish() = 0;
  virtual void add_losses(conversion_report::facts* report) const = 0;
  virtual int32_t source_id() const { return -1; }
  const std::string& message() const { return message_; }
  int error_number() const { return errno_; }

 protected:
  outcome fail(outcome why, std::string words, int error = 0);
  std::string message_;
  int errno_ = 0;
};

// The ends of each format, or null for a format this build does not read (write).
std::unique_ptr<input> make_input(int32_t format);
std::unique_ptr<output> make_output(int32_t format);

// The words of one or more library messages on one line: runs of white space made one space.
std::string one_line(const std::string& text);

}  // namespace conversion_endpoints

#endif
