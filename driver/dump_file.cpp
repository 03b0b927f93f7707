// The dump file writer: entries formatted or packed straight into an 8192-byte buffer.
#include "dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <iaea_phsp/utilities.h>

#include "file_io.h"

namespace {

constexpr int32_t FLOAT_EXACT_LIMIT = 1 << 24;  // every int32 of smaller magnitude is a float32

inline void store_le32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void store_le64(unsigned char* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void store_double(unsigned char* out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  store_le64(out, bits);
}

// The particle code's field, from any int32.
void format_code_field(char* out, int32_t dump_code) {
  // A particle code that a float32 holds exactly prints the same on the fast path.
  if (dump_code > -FLOAT_EXACT_LIMIT && dump_code < FLOAT_EXACT_LIMIT)
    format_text_field(out, static_cast<float>(dump_code));
  else
    format_text_field(out, static_cast<double>(dump_code));
}

// Fields of the codes from -11 (positron) to 22 (photon), built by the formatter itself.
constexpr int32_t LOWEST_CACHED_CODE = -11;
constexpr uint32_t CACHED_CODE_COUNT = 22 - LOWEST_CACHED_CODE + 1;

struct code_fields {
  char text[CACHED_CODE_COUNT][TEXT_FIELD_WIDTH];
  code_fields() {
    for (uint32_t i = 0; i < CACHED_CODE_COUNT; ++i)
      format_code_field(text[i], LOWEST_CACHED_CODE + static_cast<int32_t>(i));
  }
};

// The particle code's field of a text line.
inline void write_code_field(char* out, int32_t dump_code) {
  // The three particle codes come back on every line: their fields (and those of the codes
  // between them) are made once, on first use.
  static const code_fields CODE_FIELDS;
  const uint32_t cached =
      static_cast<uint32_t>(dump_code) - static_cast<uint32_t>(LOWEST_CACHED_CODE);  // wraps
  if (cached < CACHED_CODE_COUNT)
    std::memcpy(out, CODE_FIELDS.text[cached], TEXT_FIELD_WIDTH);
  else
    format_code_field(out, dump_code);
}

void end_text_line(char* out) {
  out[9 * TEXT_FIELD_WIDTH] = '\r';
  out[9 * TEXT_FIELD_WIDTH + 1] = '\n';
}

}  // namespace

void format_text_line(char* out, int32_t dump_code, const dump_values& values) {
  write_code_field(out, dump_code);
  const float fields[8] = {values.x, values.y, values.z,      values.u,
                           values.v, values.w, values.energy, values.weight};
  format_text_fields(out + TEXT_FIELD_WIDTH, fields, 8);
  end_text_line(out);
}

void pack_stream_entry(unsigned char* out, int32_t dump_code, const dump_values& values) {
  store_double(out, static_cast<double>(dump_code));
  const float fields[8] = {values.x, values.y, values.z,      values.u,
                           values.v, values.w, values.energy, values.weight};
  for (std::size_t i = 0; i < 8; ++i)
    store_double(out + (i + 1) * 8, static_cast<double>(fields[i]));
}

void pack_record_entry(unsigned char* out, int32_t dump_code, const dump_values& values) {
  store_le32(out, static_cast<uint32_t>(RECORD_MARKER));
  pack_stream_entry(out + 4, dump_code, values);
  store_le32(out + 4 + STREAM_ENTRY_BYTES, static_cast<uint32_t>(RECORD_MARKER));
}

file_identity identity_of(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

dump_file::~dump_file() { close(); }

int dump_file::open(const std::string& name, dump_encoding encoding,
                    const std::vector<file_identity>& protected_files) {
  close();
  name_ = name;
  encoding_ = encoding;
  if (name.find('\0') != std::string::npos) return ENOENT;  // no file has such a name

  bool read_only = false;
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == EISDIR) return DUMP_IS_DIRECTORY;
    if (error != EACCES && error != EPERM && error != EROFS) return error;
    // A file that refuses writing may still be there to read; a missing one reports the refusal.
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return error;
    read_only = true;
  }

  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    return DUMP_IS_DIRECTORY;
  }
  // Opening changed nothing yet: a file the open created is new and cannot be protected.
  if (std::find(protected_files.begin(), protected_files.end(), identity_of(status)) !=
      protected_files.end()) {
    ::close(fd);
    return DUMP_SAME_FILE;
  }
  // A file only read is never written: it needs no lock.
  if (!read_only && lock_whole_file(fd, 1) != 0) {
    ::close(fd);
    return DUMP_LOCKED;
  }
  fd_ = fd;
  read_only_ = read_only;
  regular_ = S_ISREG(status.st_mode);
  written_ = false;
  accepting_ = false;
  error_ = 0;
  used_ = 0;
  bytes_out_ = 0;
  space_.start(regular_ && !read_only, 0);
  return 0;
}

void dump_file::attach(int fd, dump_encoding encoding, const std::string& name) {
  close();
  name_ = name;
  encoding_ = encoding;
  fd_ = fd;
  owned_ = false;
  read_only_ = false;
  regular_ = false;
  written_ = false;
  accepting_ = false;
  error_ = 0;
  used_ = 0;
  bytes_out_ = 0;
  space_.start(false, 0);
}

namespace {

// One entry of `encoding` at out (dump_entry_bytes(encoding) bytes).
inline void build_entry(unsigned char* out, dump_encoding encoding, int32_t dump_code,
                        const dump_values& values) {
  switch (encoding) {
    case dump_encoding::text:
      format_text_line(reinterpret_cast<char*>(out), dump_code, values);
      break;
    case dump_encoding::record:
      pack_record_entry(out, dump_code, values);
      break;
    case dump_encoding::stream:
      pack_stream_entry(out, dump_code, values);
      break;
  }
}

inline dump_values values_at(const dump_columns& c, int64_t i) {
  const auto k = static_cast<std::size_t>(i);
  return {c.x[k], c.y[k], c.z[k], c.u[k], c.v[k], c.w[k], c.energy[k], c.weight[k]};
}

// The stream bodies (the nine float64 numbers) of the n entries from `first` on of `c`, at out,
// `step` bytes apart.
void pack_stream_bodies(unsigned char* out, std::size_t step, const dump_columns& c, int64_t first,
                        int64_t n) {
  int64_t i = 0;
#if defined(__SSE2__)
  // Four entries at a time: four values of each column turned into four rows, each widened two
  // values at a time (the same conversion as one value's, which quiets a signalling NaN alike).
  for (; i + 4 <= n; i += 4) {
    const auto k = static_cast<std::size_t>(first + i);
    __m128 front[4] = {_mm_loadu_ps(c.x + k), _mm_loadu_ps(c.y + k), _mm_loadu_ps(c.z + k),
                       _mm_loadu_ps(c.u + k)};
    __m128 back[4] = {_mm_loadu_ps(c.v + k), _mm_loadu_ps(c.w + k), _mm_loadu_ps(c.energy + k),
                      _mm_loadu_ps(c.weight + k)};
    _MM_TRANSPOSE4_PS(front[0], front[1], front[2], front[3]);
    _MM_TRANSPOSE4_PS(back[0], back[1], back[2], back[3]);
    for (int j = 0; j < 4; ++j) {
      unsigned char* entry = out + static_cast<std::size_t>(i + j) * step;
      store_double(entry, static_cast<double>(c.code[k + j]));
      double* numbers = reinterpret_cast<double*>(entry + 8);
      _mm_storeu_pd(numbers, _mm_cvtps_pd(front[j]));
      _mm_storeu_pd(numbers + 2, _mm_cvtps_pd(_mm_movehl_ps(front[j], front[j])));
      _mm_storeu_pd(numbers + 4, _mm_cvtps_pd(back[j]));
      _mm_storeu_pd(numbers + 6, _mm_cvtps_pd(_mm_movehl_ps(back[j], back[j])));
    }
  }
#endif
  for (; i < n; ++i)
    pack_stream_entry(out + static_cast<std::size_t>(i) * step, c.code[first + i],
                      values_at(c, first + i));
}

// The n entries of `encoding` from `first` on of `c`, side by side from out on.
void build_entries(unsigned char* out, dump_encoding encoding, const dump_columns& c, int64_t first,
                   int64_t n) {
  switch (encoding) {
    case dump_encoding::text: {
      const float* const values[8] = {c.x, c.y, c.z, c.u, c.v, c.w, c.energy, c.weight};
      for (int64_t i = 0; i < n; ++i) {
        char* line = reinterpret_cast<char*>(out) + static_cast<std::size_t>(i) * TEXT_LINE_BYTES;
        write_code_field(line, c.code[first + i]);
        format_text_fields_at(line + TEXT_FIELD_WIDTH, values, static_cast<std::size_t>(first + i));
        end_text_line(line);
      }
      break;
    }
    case dump_encoding::record:
      pack_stream_bodies(out + 4, RECORD_BYTES, c, first, n);
      for (int64_t i = 0; i < n; ++i) {
        unsigned char* entry = out + static_cast<std::size_t>(i) * RECORD_BYTES;
        store_le32(entry, static_cast<uint32_t>(RECORD_MARKER));
        store_le32(entry + 4 + STREAM_ENTRY_BYTES, static_cast<uint32_t>(RECORD_MARKER));
      }
      break;
    case dump_encoding::stream:
      pack_stream_bodies(out, STREAM_ENTRY_BYTES, c, first, n);
      break;
  }
}

}  // namespace

int dump_file::start_entries() {
  if (fd_ < 0) return EBADF;
  if (read_only_) return DUMP_READ_ONLY;
  if (error_ != 0) return error_;
  if (!written_) {
    // From the first entry on, the file ends after the last entry written. A file that holds
    // nothing has nothing to cut, and is left alone: on ext4 a truncation to zero length also
    // makes the close send the whole new file out to the disk.
    written_ = true;
    struct stat status;
    if (regular_ && (fstat(fd_, &status) != 0 || status.st_size != 0)) {
      int result;
      do {
        result = file_io::ftruncate(fd_, 0);
      } while (result != 0 && errno == EINTR);
      if (result != 0) return error_ = errno;
    }
    bytes_out_ = 0;
  }
  accepting_ = true;
  return 0;
}

int dump_file::write_entry(int32_t dump_code, const dump_values& values) {
  if (!accepting_) {
    if (const int refusal = start_entries(); refusal != 0) return refusal;
  }
  const std::size_t size = dump_entry_bytes(encoding_);
  if (used_ + size <= DUMP_BUFFER_BYTES) {
    // Entries go straight into the buffer, which goes out as soon as it is full.
    build_entry(buffer_ + used_, encoding_, dump_code, values);
    used_ += size;
    return used_ == DUMP_BUFFER_BYTES ? flush() : 0;
  }
  // An entry that would cross the buffer's end is built aside and split, so that every write but
  // the last is a whole buffer.
  unsigned char spill[TEXT_LINE_BYTES];
  build_entry(spill, encoding_, dump_code, values);
  const std::size_t room = DUMP_BUFFER_BYTES - used_;
  std::memcpy(buffer_ + used_, spill, room);
  used_ = DUMP_BUFFER_BYTES;
  if (const int result = flush(); result != 0) return result;
  std::memcpy(buffer_, spill + room, size - room);
  used_ = size - room;
  return 0;
}

int dump_file::write_entries(const dump_columns& columns, int64_t first, int64_t end) {
  const std::size_t size = dump_entry_bytes(encoding_);
  for (int64_t i = first; i < end;) {
    if (!accepting_) {
      if (const int refusal = start_entries(); refusal != 0) return refusal;
    }
    // The entries that fit whole go straight into the buffer; one that would cross its end goes
    // through write_entry, which splits it.
    const auto fitting = static_cast<int64_t>((DUMP_BUFFER_BYTES - used_) / size);
    const int64_t n = std::min(fitting, end - i);
    build_entries(buffer_ + used_, encoding_, columns, i, n);
    used_ += static_cast<std::size_t>(n) * size;
    i += n;
    if (used_ == DUMP_BUFFER_BYTES) {
      if (const int result = flush(); result != 0) return result;
    } else if (i < end) {
      if (const int result = write_entry(columns.code[i], values_at(columns, i)); result != 0)
        return result;
      ++i;
    }
  }
  return 0;
}

// Writes the buffer out whole, retrying short and interrupted writes. Returns 0 or the errno of
// the failure, which is kept; the buffer is empty afterwards either way.
int dump_file::flush() {
  const unsigned char* next = buffer_;
  std::size_t left = used_;
  used_ = 0;
  space_.take(fd_, bytes_out_ + left);
  while (left > 0) {
    const ssize_t written = file_io::write(fd_, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      accepting_ = false;
      error_ = errno;
      cut_to_whole_entries();
      return error_;
    }
    if (written == 0) {  // no progress: give up rather than spin
      accepting_ = false;
      cut_to_whole_entries();
      return error_ = EIO;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
    bytes_out_ += static_cast<uint64_t>(written);
  }
  return 0;
}

// A write that failed part way (a full disk, the file size limit) may have left part of an
// entry at the end: a regular file is cut back to its last whole entry, so that what a failed
// run leaves is still a dump file that readers take entry by entry.
void dump_file::cut_to_whole_entries() {
  if (!regular_) return;
  const uint64_t size = dump_entry_bytes(encoding_);
  const uint64_t whole = bytes_out_ / size * size;
  if (whole == bytes_out_) return;
  int result;
  do {
    result = file_io::ftruncate(fd_, static_cast<off_t>(whole));
  } while (result != 0 && errno == EINTR);
  if (result == 0) bytes_out_ = whole;
}

int dump_file::close() {
  if (fd_ < 0) return 0;
  int result = error_;
  if (result == 0 && used_ > 0) result = flush();
  // The space taken past the last entry goes back; the entries stay as they are.
  if (written_) space_.give_back(fd_, bytes_out_);
  // Linux releases the descriptor even when close is interrupted, so EINTR is no failure.
  if (owned_ && ::close(fd_) != 0 && result == 0 && errno != EINTR) result = errno;
  fd_ = -1;
  owned_ = true;
  read_only_ = false;
  regular_ = false;
  written_ = false;
  accepting_ = false;
  error_ = 0;
  used_ = 0;
  space_ = disk_space_ahead{};
  return result;
}
