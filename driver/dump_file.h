// The dump file: nine numbers per selected particle as text lines, framed records or a raw stream.
#ifndef KARDEL_DRIVER_DUMP_FILE_H
#define KARDEL_DRIVER_DUMP_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "disk_space.h"
#include "text_field.h"

enum class dump_encoding { text, record, stream };

constexpr std::size_t TEXT_LINE_BYTES = 9 * TEXT_FIELD_WIDTH + 2;  // nine fields and CR LF
constexpr std::size_t RECORD_BYTES = 80;                           // marker, 9 float64, marker
constexpr std::size_t STREAM_ENTRY_BYTES = 72;
constexpr std::size_t DUMP_BUFFER_BYTES = 8192;
constexpr int32_t RECORD_MARKER = 72;  // body bytes of a record, before and after it

// Result of the dump file operations: 0, an errno value, or one of these.
constexpr int DUMP_READ_ONLY = -1;     // "Cannot write to file opened for READ"
constexpr int DUMP_IS_DIRECTORY = -2;  // "'%s' is a directory"
constexpr int DUMP_SAME_FILE = -3;     // the file is one the run reads or writes otherwise
constexpr int DUMP_LOCKED = -4;        // another open of the file, in any process, holds a lock

// A file by its device and inode: the same for every name and link of it.
struct file_identity {
  uint64_t device;
  uint64_t inode;
  bool operator==(const file_identity& other) const {
    return device == other.device && inode == other.inode;
  }
};
// The identity of the file that `status` (from stat or fstat) describes.
file_identity identity_of(const struct stat& status);

// The nine values of one entry after the particle code, in file order.
struct dump_values {
  float x, y, z, u, v, w, energy, weight;
};

// Entries in columns: the particle code and the eight values of entry i at index i of each.
struct dump_columns {
  const int32_t* code;
  const float *x, *y, *z, *u, *v, *w, *energy, *weight;
};

// One entry in each encoding, written to out (TEXT_LINE_BYTES, RECORD_BYTES or
// STREAM_ENTRY_BYTES bytes). Binary numbers are little-endian float64; each float32 is widened by
// the ordinary conversion, so a signalling NaN comes out quiet.
void format_text_line(char* out, int32_t dump_code, const dump_values& values);
void pack_record_entry(unsigned char* out, int32_t dump_code, const dump_values& values);
void pack_stream_entry(unsigned char* out, int32_t dump_code, const dump_values& values);

// Bytes of one entry in `encoding`.
constexpr std::size_t dump_entry_bytes(dump_encoding encoding) {
  return encoding == dump_encoding::text     ? TEXT_LINE_BYTES
         : encoding == dump_encoding::record ? RECORD_BYTES
                                             : STREAM_ENTRY_BYTES;
}

struct dump_file {
  dump_file() = default;
  dump_file(const dump_file&) = delete;
  dump_file& operator=(const dump_file&) = delete;
  ~dump_file();  // closes without reporting; the driver closes explicitly on every ending

  // Opens `name` (trailing blanks already removed) for reading and writing, creating it with mode
  // 0666 less the umask when it does not exist; an existing file is not emptied until the first
  // entry is written. An existing file that refuses writing (EACCES, EPERM, EROFS) is opened for
  // reading only. A file opened for writing is locked exclusively until it is closed. A dump
  // file already open is closed first, without reporting. Returns 0, DUMP_IS_DIRECTORY,
  // DUMP_SAME_FILE when the file is one of `protected_files` (closed again, untouched),
  // DUMP_LOCKED when another open holds a lock on it (closed again, untouched), or the errno of
  // the failed open (ENOENT for a name holding a NUL).
  int open(const std::string& name, dump_encoding encoding,
           const std::vector<file_identity>& protected_files = {});
  // Writes to `fd`, a descriptor open for writing that stays the caller's (standard output), as
  // to a device: nothing is truncated, locked or taken ahead, the entries go where the
  // descriptor stands, and close writes out what is buffered but leaves `fd` open. `name` is
  // the file's name for messages. A dump file already open is closed first, without reporting.
  void attach(int fd, dump_encoding encoding, const std::string& name);
  // Appends one entry to the buffer, writing the buffer out whenever it fills; the first entry
  // truncates a regular file that is not empty to zero length first (other files, such as
  // devices and pipes, are not truncated). Returns 0, DUMP_READ_ONLY, EBADF when no file is
  // open, or the errno of the failed write; after a failure every later entry returns that errno
  // and writes nothing, and a regular file is cut back to its last whole entry.
  int write_entry(int32_t dump_code, const dump_values& values);
  // Appends entries first to end - 1 of `columns`, the same bytes as write_entry called for each
  // in turn, and with the same results: returns 0, or what write_entry returns for the first
  // entry that fails, the later ones not written. Writes nothing, and returns 0, when first >=
  // end.
  int write_entries(const dump_columns& columns, int64_t first, int64_t end);
  // Writes out what is buffered and closes the file. Returns 0 or the errno of the first failure,
  // including one that an earlier write_entry already returned. Closing a file that is not open
  // returns 0.
  int close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  // Checks that entries may be written and makes the first one cut the file. Returns 0 (and
  // sets accepting_) or what write_entry returns for a refused entry.
  int start_entries();
  int flush();
  void cut_to_whole_entries();
  int fd_ = -1;
  bool owned_ = true;  // closed with the dump file; an attached descriptor stays open
  bool read_only_ = false;
  bool regular_ = false;  // truncated at the first entry; devices and pipes are not
  bool written_ = false;
  bool accepting_ = false;  // open for writing, past the first entry's truncation, no failure
  int error_ = 0;           // first failed write, truncation or close
  dump_encoding encoding_ = dump_encoding::stream;
  std::string name_;
  std::size_t used_ = 0;
  uint64_t bytes_out_ = 0;  // written since the first entry's truncation
  disk_space_ahead space_;  // taken a mebibyte ahead of the writes of a regular file
  unsigned char buffer_[DUMP_BUFFER_BYTES];
};

#endif
