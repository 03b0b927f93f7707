// Console lines, runtime error reports and the endings of a kardel run with their exit statuses.
#include "run_report.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "dump_file.h"
#include "stop_signal.h"

namespace {

// Appends `value` right-aligned in `width` columns; both widths hold every value of their type.
void append_number(std::string& line, int64_t value, std::size_t width) {
  // An int64 needs at most 20 characters, sign included, so to_chars cannot run out of room here.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 24 characters hold every int64
  std::size_t length = static_cast<std::size_t>(end - digits);
  // Padding only ever adds blanks: 42 in width 11 gets nine of them, while a value as wide as its
  // column or wider is appended whole, never cut.
  if (length < width) line.append(width - length, ' ');
  line.append(digits, length);
}

}  // namespace

// The separating blank comes on top of a number's own padding. For the text "error: unexpected
// typ=" and the int32 4, the line is a blank, the text, one blank, ten padding blanks, "4", CR LF.
std::string format_console_line(std::initializer_list<console_item> items) {
  std::string line = " ";
  bool first = true;
  for (const console_item& item : items) {
    if (!first) line += ' ';
    first = false;
    switch (item.what) {
      case console_item::kind::text:
        line.append(item.text);
        break;
      case console_item::kind::int32:
        append_number(line, item.number, 11);
        break;
      case console_item::kind::int64:
        append_number(line, item.number, 20);
        break;
    }
  }
  line += "\r\n";
  return line;
}

void write_console_line(std::initializer_list<console_item> items) {
  const std::string line = format_console_line(items);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

std::string format_runtime_error(int statement, int unit, std::string_view file,
                                 std::string_view message) {
  std::string report = "At line " + std::to_string(statement) +
                       " of file kardel (unit = " + std::to_string(unit) + ", file = '";
  report.append(file);
  report += "')\nKardel runtime error: ";
  report.append(message);
  report += '\n';
  return report;
}

std::string open_failure_message(int error, std::string_view name) {
  const std::string quoted = "'" + std::string(name) + "'";
  if (error == DUMP_IS_DIRECTORY || error == EISDIR) return quoted + " is a directory";
  if (error == NOT_A_REGULAR_FILE) return quoted + " is not a regular file";
  if (error == DUMP_SAME_FILE) return "File " + quoted + " is already in use by this run";
  if (error == DUMP_LOCKED) return "File " + quoted + " is locked by another process";
  // A missing directory on the path means the file does not exist either.
  if (error == ENOENT || error == ENOTDIR) return "File " + quoted + " does not exist";
  if (error == EACCES) return "Permission denied trying to open file " + quoted;
  return std::strerror(error);
}

int run_ending::runtime_error(int statement, int unit, std::string_view file,
                              std::string_view message) {
  if (!reported) {
    // Set before close_dump below, which calls back into this method when the close fails: the
    // flag keeps that second failure from printing another report.
    reported = true;
    // What the library and the driver printed so far comes first on a shared console.
    std::fflush(stdout);
    const std::string report = format_runtime_error(statement, unit, file, message);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  }
  close_dump();
  return STATUS_RUNTIME_ERROR;
}

int run_ending::close_dump() {
  if (dump == nullptr || !dump->is_open()) return 0;
  // Copied before the close, so the report's file name does not depend on what close leaves in the
  // dump file.
  const std::string name = dump->name();
  const int error = dump->close();
  if (error == 0) return 0;
  // The failure that was reported first stands; this one only shows in the status.
  if (reported) return STATUS_RUNTIME_ERROR;
  return runtime_error(STATEMENT_CLOSE_DUMP_FILE, DUMP_FILE_UNIT, name, std::strerror(error));
}

int run_ending::finish(int status) {
  std::fflush(stdout);
  // A failed close overrides whatever status the caller passed, even STATUS_INCOMPLETE.
  if (close_dump() != 0) status = STATUS_RUNTIME_ERROR;
  std::fflush(stdout);
  return status;
}

int run_ending::stop_by_signal(int number) {
  // Passing 0 makes a nonzero result mean just one thing, a failed close, whose report then
  // replaces the signal's. Otherwise SIGINT, number 2, gives 130.
  if (finish(0) != 0) return STATUS_RUNTIME_ERROR;
  report_stop_signal(number);
  return 128 + number;
}
