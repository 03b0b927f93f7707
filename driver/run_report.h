// Console lines, runtime error reports and the endings of a kardel run with their exit statuses.
#ifndef KARDEL_DRIVER_RUN_REPORT_H
#define KARDEL_DRIVER_RUN_REPORT_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct dump_file;

// Units named in runtime error reports.
constexpr int CONTROL_FILE_UNIT = 99;
constexpr int DUMP_FILE_UNIT = 100;

// Statement numbers of the file operations that can fail; a runtime error report names the one
// that failed.
constexpr int STATEMENT_OPEN_CONTROL_FILE = 136;
constexpr int STATEMENT_SKIP_FIRST_LINE = 137;
constexpr int STATEMENT_SKIP_SECOND_LINE = 138;
constexpr int STATEMENT_READ_DUMP_NAME = 139;
constexpr int STATEMENT_READ_INITIAL_LINE = 140;
constexpr int STATEMENT_READ_FINAL_LINE = 141;
constexpr int STATEMENT_READ_DUMP_ENCODING = 142;
constexpr int STATEMENT_OPEN_TEXT_DUMP = 151;
constexpr int STATEMENT_OPEN_RECORD_DUMP = 155;
constexpr int STATEMENT_OPEN_STREAM_DUMP = 158;
constexpr int STATEMENT_WRITE_TEXT_ENTRY = 183;
constexpr int STATEMENT_WRITE_BINARY_ENTRY = 187;
constexpr int STATEMENT_CLOSE_DUMP_FILE = 202;

// Exit statuses; a signal that ends the run gives 128 + its number.
constexpr int STATUS_NORMAL = 0;           // every particle of the phase space copied
constexpr int STATUS_LIBRARY_FAILURE = 1;  // a source not created, or the header not written
constexpr int STATUS_RUNTIME_ERROR = 2;    // after a runtime error report
constexpr int STATUS_INCOMPLETE = 3;  // stopped: range reversed, a foreign particle, a short copy

// One item of a console line: a text, an int32 (11 columns) or an int64 (20 columns).
struct console_item {
  enum class kind { text, int32, int64 };
  kind what = kind::text;
  std::string_view text;
  int64_t number = 0;
};

constexpr console_item console_text(std::string_view text) {
  return console_item{console_item::kind::text, text, 0};
}
constexpr console_item console_int32(int32_t value) {
  return console_item{console_item::kind::int32, {}, value};
}
constexpr console_item console_int64(int64_t value) {
  return console_item{console_item::kind::int64, {}, value};
}
// An int32 item for a value that fits 32 bits, else an int64 item.
constexpr console_item console_integer(int64_t value) {
  return value >= INT32_MIN && value <= INT32_MAX ? console_int32(static_cast<int32_t>(value))
                                                  : console_int64(value);
}

// The bytes of a console line: a blank, the items with one blank between them, CR LF.
std::string format_console_line(std::initializer_list<console_item> items);
// Writes a console line to standard output (stdio, so that it keeps its place among the
// library's text).
void write_console_line(std::initializer_list<console_item> items);

// The two lines of a runtime error report, each ended by LF.
std::string format_runtime_error(int statement, int unit, std::string_view file,
                                 std::string_view message);

// The refusal of a file that is to be read whole but is a named pipe, a device or a socket; apart
// from the dump file's refusals (dump_file.h).
constexpr int NOT_A_REGULAR_FILE = -5;

// The message for a failed open of `name`: `error` is an errno value, one of the dump file's
// refusals (DUMP_IS_DIRECTORY, DUMP_SAME_FILE, DUMP_LOCKED) or NOT_A_REGULAR_FILE.
std::string open_failure_message(int error, std::string_view name);

// Every ending of a run goes through here: it flushes standard output, closes the dump file once
// it is open, and gives the exit status. A run prints at most one runtime error report.
struct run_ending {
  // The dump file to close on the way out; set once it is open.
  dump_file* dump = nullptr;
  bool reported = false;

  // Writes a runtime error report on standard error (unless one was written already), closes
  // the dump file without a further report, and returns STATUS_RUNTIME_ERROR.
  int runtime_error(int statement, int unit, std::string_view file, std::string_view message);
  // Closes the dump file if it is open. Returns 0, or STATUS_RUNTIME_ERROR after the report for
  // the close (statement 202) when its final flush or close failed.
  int close_dump();
  // Ends the run with `status`: flushes standard output, closes the dump file (a failure turns
  // the status into STATUS_RUNTIME_ERROR) and returns the status to leave with.
  int finish(int status);
  // Ends the run for the stop signal `number`: closes the dump file (its buffer holds whole
  // entries only), then reports the signal on standard error. Returns 128 + number, or
  // STATUS_RUNTIME_ERROR after the report of a failed close.
  int stop_by_signal(int number);
};

#endif
