// Reading the control file tmp.inp: the dump file's name, the range of particles and the encoding.
#include "control_file.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "run_report.h"

namespace {

constexpr int END_OF_INPUT = -1;
constexpr uint64_t REPEAT_COUNT_LIMIT = 200000000;
// Past this a magnitude is held at the largest uint64, which every limit tells as an overflow.
constexpr uint64_t MAGNITUDE_GROWTH_LIMIT = (UINT64_MAX - 9) / 10;

constexpr const char* END_OF_FILE = "End of file";
constexpr const char* BAD_INTEGER = "Bad integer for item 1 in list input";
constexpr const char* INTEGER_OVERFLOW = "Integer overflow while reading item 1";
constexpr const char* INVALID_STRING = "Invalid string input in item 1";
constexpr const char* ZERO_REPEAT = "Zero repeat count in item 1 of list input";
constexpr const char* REPEAT_OVERFLOW = "Repeat count overflow in item 1 of list input";

// Control file bytes held in memory.
struct memory_input {
  std::string_view bytes;
  std::size_t position = 0;
  int peek() const {
    return position < bytes.size() ? static_cast<unsigned char>(bytes[position]) : END_OF_INPUT;
  }
  void advance() {
    if (position < bytes.size()) ++position;
  }
  int error() const { return 0; }
};

// A control file read through stdio, one character of look-ahead; a read error ends the input
// and is kept for the report.
struct file_input {
  std::FILE* file;
  int lookahead = 0;
  bool looked = false;
  bool ended = false;
  int read_error = 0;
  int peek() {
    if (!looked) {
      looked = true;
      lookahead = ended ? EOF : std::getc(file);
      if (lookahead == EOF) {
        if (!ended && std::ferror(file)) read_error = errno != 0 ? errno : EIO;
        ended = true;
        lookahead = END_OF_INPUT;
      }
    }
    return lookahead;
  }
  void advance() {
    peek();
    looked = false;
  }
  int error() const { return read_error; }
};

constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_separator(int c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ';' || c == '\r' || c == '\n';
}
// A comma, semicolon or slash where a value should start gives no value.
constexpr bool is_null_value(int c) { return c == ',' || c == ';' || c == '/'; }

// The magnitude with one more decimal digit, held at UINT64_MAX once it no longer fits.
constexpr uint64_t grow(uint64_t magnitude, int digit) {
  return magnitude <= MAGNITUDE_GROWTH_LIMIT ? magnitude * 10 + static_cast<uint64_t>(digit - '0')
                                             : UINT64_MAX;
}

// The six reads of the control file over one input.
template <class Input>
struct control_reader {
  Input& input;
  control_failure& failure;
  int statement = 0;
  int error_statement = 0;  // the read during which the input failed

  int peek() {
    const int c = input.peek();
    if (c == END_OF_INPUT && error_statement == 0 && input.error() != 0) {
      error_statement = statement;
    }
    return c;
  }
  void advance() { input.advance(); }

  bool fail(const char* message) {
    failure.statement = statement;
    failure.message = message;
    return false;
  }

  void skip_blanks() {
    while (is_blank(peek())) advance();
  }

  // Passes over everything up to and including the next LF; fails when the file ends first.
  bool skip_line() {
    for (;;) {
      const int c = peek();
      if (c == END_OF_INPUT) return fail(END_OF_FILE);
      advance();
      if (c == '\n') return true;
    }
  }

  // Moves to the first character of the next value, passing over the end of the current line
  // and blank lines when the value is not on it. Fails when the file ends first.
  bool find_value() {
    skip_blanks();
    int c = peek();
    if (c == END_OF_INPUT) return fail(END_OF_FILE);
    if (c != '\r' && c != '\n') return true;
    for (;;) {
      c = peek();
      if (c == END_OF_INPUT) return fail(END_OF_FILE);
      if (c != '\r' && c != '\n' && !is_blank(c)) return true;
      advance();
    }
  }

  // Passes over the rest of the line after a value, which stands at its closing separator. On
  // an unterminated last line only blanks and one comma or semicolon may follow the value.
  bool finish_line() {
    skip_blanks();
    int c = peek();
    if (c == END_OF_INPUT) return true;
    if (c == ',' || c == ';') {
      advance();
      skip_blanks();
      if (peek() == END_OF_INPUT) return true;
    }
    return skip_line();
  }

  // Reads decimal digits; gives their value, UINT64_MAX for one too large for it.
  uint64_t read_digits() {
    uint64_t magnitude = 0;
    while (is_digit(peek())) {
      magnitude = grow(magnitude, peek());
      advance();
    }
    return magnitude;
  }

  // Checks a repeat count just read (the "*" passed over). Returns false with the failure for a
  // count of 0 or one too large, or when the file ends right after the "*".
  bool accept_repeat(uint64_t count) {
    if (count == 0) return fail(ZERO_REPEAT);
    if (count > REPEAT_COUNT_LIMIT) return fail(REPEAT_OVERFLOW);
    if (peek() == END_OF_INPUT) return fail(END_OF_FILE);
    return true;
  }

  // Reads a text value into `item` (DUMP_NAME_LENGTH characters, padded with blanks); a null
  // value leaves it as it is.
  bool read_text(std::string& item) {
    if (!find_value()) return false;
    int c = peek();
    if (is_null_value(c)) return finish_line();

    std::string text;
    auto keep = [&text](int ch) {
      if (text.size() < DUMP_NAME_LENGTH) text += static_cast<char>(ch);
    };

    bool unquoted_started = false;
    if (is_digit(c)) {
      // Either a repeat count before "*" or the first characters of the text itself.
      uint64_t count = 0;
      while (is_digit(c = peek())) {
        count = grow(count, c);
        keep(c);
        advance();
      }
      if (c == '*') {
        advance();
        if (!accept_repeat(count)) return false;
        text.clear();
        c = peek();
        if (is_separator(c)) return finish_line();  // a repeated null value
      } else {
        unquoted_started = true;
      }
    }

    if (!unquoted_started && (c == '\'' || c == '"')) {
      const int quote = c;
      advance();
      bool closed = false;
      for (;;) {
        c = peek();
        if (c == END_OF_INPUT) break;  // an unclosed text ends with the file
        advance();
        if (c == quote) {
          if (peek() == quote) {
            advance();
            keep(quote);
            continue;
          }
          closed = true;
          break;
        }
        if (c == '\n') continue;  // line ends are not part of the text
        if (c == '\r' && peek() == '\n') continue;
        keep(c);
      }
      if (closed) {
        c = peek();
        if (c != END_OF_INPUT && !is_separator(c) && c != '!') return fail(INVALID_STRING);
      }
    } else {
      while ((c = peek()) != END_OF_INPUT && !is_separator(c)) {
        keep(c);
        advance();
      }
    }
    text.resize(DUMP_NAME_LENGTH, ' ');
    item = std::move(text);
    return finish_line();
  }

  // Reads an integer value into `item` (int32 or int64); a null value leaves it as it is.
  template <class Integer>
  bool read_integer(Integer& item) {
    if (!find_value()) return false;
    int c = peek();
    if (is_null_value(c)) return finish_line();

    bool negative = false;
    uint64_t magnitude = 0;
    bool have_digits = false;
    if (is_digit(c)) {
      magnitude = read_digits();
      if (peek() == '*') {
        advance();
        if (!accept_repeat(magnitude)) return false;
        if (is_separator(peek())) return finish_line();  // a repeated null value
      } else {
        have_digits = true;
      }
    }
    if (!have_digits) {
      c = peek();
      if (c == '+' || c == '-') {
        negative = c == '-';
        advance();
        if (peek() == END_OF_INPUT) return fail(END_OF_FILE);
      }
      if (!is_digit(peek())) return fail(BAD_INTEGER);
      magnitude = read_digits();
    }
    c = peek();
    if (c != END_OF_INPUT && !is_separator(c)) return fail(BAD_INTEGER);
    constexpr uint64_t largest = static_cast<uint64_t>(std::numeric_limits<Integer>::max());
    if (magnitude > largest + (negative ? 1 : 0)) return fail(INTEGER_OVERFLOW);
    // The most negative value has no positive counterpart: it is reached from one above it.
    item = negative && magnitude > 0
               ? static_cast<Integer>(-static_cast<Integer>(magnitude - 1) - 1)
               : static_cast<Integer>(magnitude);
    return finish_line();
  }

  bool read_all(control_values& values) {
    statement = STATEMENT_SKIP_FIRST_LINE;
    if (!skip_line()) return false;
    statement = STATEMENT_SKIP_SECOND_LINE;
    if (!skip_line()) return false;
    statement = STATEMENT_READ_DUMP_NAME;
    if (!read_text(values.dump_name)) return false;
    statement = STATEMENT_READ_INITIAL_LINE;
    if (!read_integer(values.initial_line)) return false;
    statement = STATEMENT_READ_FINAL_LINE;
    if (!read_integer(values.final_line)) return false;
    statement = STATEMENT_READ_DUMP_ENCODING;
    return read_integer(values.dump_encoding);
  }
};

template <class Input>
int read_from(Input& input, control_values& values, control_failure& failure) {
  values = control_values{};
  failure = control_failure{};
  control_reader<Input> reader{input, failure};
  const bool complete = reader.read_all(values);
  if (reader.error_statement != 0) {
    // A failing device looks like the end of the file; the report names the real cause.
    failure.statement = reader.error_statement;
    failure.message = std::strerror(input.error());
    return -1;
  }
  return complete ? 0 : -1;
}

}  // namespace

int read_control_file(std::FILE* file, control_values& values, control_failure& failure) {
  file_input input{file};
  return read_from(input, values, failure);
}

int read_control_bytes(std::string_view bytes, control_values& values, control_failure& failure) {
  memory_input input{bytes};
  return read_from(input, values, failure);
}
