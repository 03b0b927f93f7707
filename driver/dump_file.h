// The dump file: nine numbers per selected particle as text lines, framed records or a raw stream.
#ifndef KARDEL_DRIVER_DUMP_FILE_H
#define KARDEL_DRIVER_DUMP_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class dump_encoding { text, record, stream };

constexpr std::size_t TEXT_FIELD_WIDTH = 24;
constexpr std::size_t TEXT_LINE_BYTES = 9 * TEXT_FIELD_WIDTH + 2;  // nine fields and CR LF
constexpr std::size_t RECORD_BYTES = 80;                           // marker, 9 float64, marker
constexpr std::size_t STREAM_ENTRY_BYTES = 72;
constexpr std::size_t DUMP_BUFFER_BYTES = 8192;

// Result of the dump file operations: 0, an errno value, or one of these.
constexpr int DUMP_READ_ONLY = -1;      // "Cannot write to file opened for READ"
constexpr int DUMP_IS_DIRECTORY = -2;   // "'%s' is a directory"

// The nine values of one entry after the particle code, in file order.
struct dump_values {
  float x, y, z, u, v, w, energy, weight;
};

struct dump_file {
  // Opens `name` (trailing blanks already removed) for reading and writing, creating it when it
  // does not exist; an existing file is not emptied until the first entry is written. A file that
  // refuses writing is opened for reading only. Returns 0, DUMP_IS_DIRECTORY or the errno of the
  // failed open.
  int open(const std::string& name, dump_encoding encoding);
  // Appends one entry to the buffer, writing the buffer out when it is full; the first entry
  // truncates a regular file to zero length first. Returns 0, DUMP_READ_ONLY or the errno of the
  // failed write (the run ends then).
  int write_entry(int32_t dump_code, const dump_values& values);
  // Writes out what is buffered and closes the file. Returns 0 or the errno of the failure.
  // Closing a file that is not open returns 0.
  int close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  ~dump_file();  // closes without reporting; the driver closes explicitly on every ending

 private:
  int flush();
  int fd_ = -1;
  bool read_only_ = false;
  bool written_ = false;
  dump_encoding encoding_ = dump_encoding::stream;
  std::string name_;
  std::size_t used_ = 0;
  unsigned char buffer_[DUMP_BUFFER_BYTES];
};

// Formats one text field of 24 characters (no terminator) into out.
void format_text_field(char* out, double value);
// The same for a float32 widened exactly to double; fast and exact.
void format_text_field(char* out, float value);

#endif
