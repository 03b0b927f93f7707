// Tests of the dump file: exact bytes of each encoding, buffering, and the open and rewrite rules.
#include "dump_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dump_entries.h"
#include "test_util.h"

namespace {

constexpr dump_encoding ENCODINGS[] = {dump_encoding::text, dump_encoding::record,
                                       dump_encoding::stream};

const char* encoding_name(dump_encoding encoding) {
  return encoding == dump_encoding::text     ? "text"
         : encoding == dump_encoding::record ? "record"
                                             : "stream";
}

// Bytes from hexadecimal pairs; blanks and bars between them are ignored.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

// Writes the entries to a new dump file at path and closes it. Returns close's result, or -100
// when the open fails and -101 when a write does.
int write_dump(const std::string& path, dump_encoding encoding, const std::vector<entry>& entries) {
  dump_file dump;
  if (dump.open(path, encoding) != 0) return -100;
  for (const entry& e : entries)
    if (dump.write_entry(e.code, e.values) != 0) return -101;
  return dump.close();
}

// The photon of the documented example.
const entry PHOTON = {22, {1.5f, -2.25f, 100.0f, 0.0f, 0.6f, 0.8f, 6.0f, 1.0f}};

const std::string PHOTON_RECORD = from_hex(
    "48 00 00 00 | 00 00 00 00 00 00 36 40 | 00 00 00 00 00 00 F8 3F | 00 00 00 00 00 00 02 C0 |"
    "00 00 00 00 00 00 59 40 | 00 00 00 00 00 00 00 00 | 00 00 00 40 33 33 E3 3F |"
    "00 00 00 A0 99 99 E9 3F | 00 00 00 00 00 00 18 40 | 00 00 00 00 00 00 F0 3F | 48 00 00 00");

const std::string PHOTON_TEXT =
    "   2.200000000000000D+01   1.500000000000000D+00  -2.250000000000000D+00"
    "   1.000000000000000D+02   0.000000000000000D+00   6.000000238418579D-01"
    "   8.000000119209290D-01   6.000000000000000D+00   1.000000000000000D+00\r\n";

// A positron with every special float32: -0, the two infinities, a quiet and a signalling NaN
// (which comes out quiet), the smallest subnormal and the largest finite value.
const entry SPECIAL = {
    -11,
    {-0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
     std::numeric_limits<float>::quiet_NaN(), float_from_bits(0x7F800001),
     float_from_bits(0x00000001), FLT_MAX, -FLT_MAX}};

const std::string SPECIAL_STREAM = from_hex(
    "00 00 00 00 00 00 26 C0 | 00 00 00 00 00 00 00 80 | 00 00 00 00 00 00 F0 7F |"
    "00 00 00 00 00 00 F0 FF | 00 00 00 00 00 00 F8 7F | 00 00 00 20 00 00 F8 7F |"
    "00 00 00 00 00 00 A0 36 | 00 00 00 E0 FF FF EF 47 | 00 00 00 E0 FF FF EF C7");

const std::string SPECIAL_TEXT =
    "  -1.100000000000000D+01  -0.000000000000000D+00                Infinity"
    "               -Infinity                     NaN                     NaN"
    "   1.401298464324817D-45   3.402823466385289D+38  -3.402823466385289D+38\r\n";

const std::string ELECTRON_TEXT =
    "   1.100000000000000D+01   1.000000014901161D-01   9.999999747378752D-06"
    "  -3.299999952316284D+00   1.000000000000000D+00   0.000000000000000D+00"
    "   9.999946101114760D-41   2.000000000000000D+00   5.000000000000000D-01\r\n";
const entry ELECTRON = {11, {0.1f, 1.0e-5f, -3.3f, 1.0f, 0.0f, 1.0e-40f, 2.0f, 0.5f}};

TEST(DumpFile, EntriesHaveTheirExactBytes) {
  const struct {
    dump_encoding encoding;
    std::vector<entry> entries;
    std::string expected;
  } cases[] = {
      {dump_encoding::text, {PHOTON}, PHOTON_TEXT},
      {dump_encoding::record, {PHOTON}, PHOTON_RECORD},
      {dump_encoding::stream, {PHOTON}, PHOTON_RECORD.substr(4, 72)},
      {dump_encoding::text,
       {SPECIAL, ELECTRON, PHOTON},
       SPECIAL_TEXT + ELECTRON_TEXT + PHOTON_TEXT},
      {dump_encoding::record,
       {SPECIAL},
       from_hex("48000000") + SPECIAL_STREAM + from_hex("48000000")},
      {dump_encoding::stream, {SPECIAL, PHOTON}, SPECIAL_STREAM + PHOTON_RECORD.substr(4, 72)},
  };
  scratch_dir dir;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(index);
    const std::string path = dir.file("dump" + std::to_string(index++));
    ASSERT_EQ(write_dump(path, c.encoding, c.entries), 0);
    EXPECT_EQ(read_file(path), c.expected);
  }
}

// The particle code field for any int32, also where a float32 could not hold the code.
TEST(DumpFile, ParticleCodeFieldHoldsAnyInt32) {
  const struct {
    int32_t code;
    const char* field;
  } cases[] = {
      {22, "   2.200000000000000D+01"},        {-11, "  -1.100000000000000D+01"},
      {0, "   0.000000000000000D+00"},         {16777216, "   1.677721600000000D+07"},
      {16777217, "   1.677721700000000D+07"},  {-16777217, "  -1.677721700000000D+07"},
      {INT32_MAX, "   2.147483647000000D+09"}, {INT32_MIN, "  -2.147483648000000D+09"},
      {123456789, "   1.234567890000000D+08"},
  };
  for (const auto& c : cases) {
    char line[TEXT_LINE_BYTES];
    format_text_line(line, c.code, PHOTON.values);
    EXPECT_EQ(std::string(line, TEXT_FIELD_WIDTH) + std::string(line + 24, 194),
              c.field + PHOTON_TEXT.substr(24));
  }
}

// Values of every kind: realistic ones, random bit patterns (NaN included), and special ones.
std::vector<entry> varied_entries(std::size_t count) {
  std::mt19937 generator(4242);
  std::uniform_real_distribution<float> position(-100.0f, 100.0f);
  std::uniform_real_distribution<float> cosine(-1.0f, 1.0f);
  const int32_t codes[] = {22, 11, -11};
  std::vector<entry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entry e;
    e.code = codes[i % 3];
    float* fields[] = {&e.values.x, &e.values.y, &e.values.z,      &e.values.u,
                       &e.values.v, &e.values.w, &e.values.energy, &e.values.weight};
    for (std::size_t f = 0; f < 8; ++f) {
      switch ((i + f) % 4) {
        case 0:
          *fields[f] = position(generator);
          break;
        case 1:
          *fields[f] = cosine(generator);
          break;
        case 2:
          *fields[f] = float_from_bits(static_cast<uint32_t>(generator()));
          break;
        default:
          *fields[f] = std::ldexp(1.0f, static_cast<int>(i % 277) - 149);
          break;
      }
    }
    entries.push_back(e);
  }
  return entries;
}

// Reads a text field back: with the D exponent made an E, strtod takes the digits and the words.
double parse_field(std::string field) {
  for (char& c : field)
    if (c == 'D') c = 'E';
  return std::strtod(field.c_str(), nullptr);
}

// Many entries, crossing the buffer's end at many points, read back from the file.
TEST(DumpFile, ManyEntriesReadBackInEveryEncoding) {
  const std::vector<entry> entries = varied_entries(1000);
  scratch_dir dir;
  for (dump_encoding encoding : ENCODINGS) {
    SCOPED_TRACE(encoding_name(encoding));
    const std::string path = dir.file(encoding_name(encoding));
    ASSERT_EQ(write_dump(path, encoding, entries), 0);
    const std::string bytes = read_file(path);
    const std::size_t size = dump_entry_bytes(encoding);
    ASSERT_EQ(bytes.size(), entries.size() * size);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const entry& e = entries[i];
      const float expected[8] = {e.values.x, e.values.y, e.values.z,      e.values.u,
                                 e.values.v, e.values.w, e.values.energy, e.values.weight};
      const std::string one = bytes.substr(i * size, size);
      if (encoding == dump_encoding::text) {
        bad += one.substr(216) != "\r\n";
        bad += parse_field(one.substr(0, 24)) != e.code;
        for (std::size_t f = 0; f < 8; ++f) {
          const double parsed = parse_field(one.substr((f + 1) * 24, 24));
          const bool same = std::isnan(expected[f])
                                ? std::isnan(parsed)
                                : double_bits(static_cast<float>(parsed)) ==
                                      double_bits(static_cast<double>(expected[f]));
          bad += !same;
        }
      } else {
        std::size_t offset = 0;
        if (encoding == dump_encoding::record) {
          bad += one.substr(0, 4) != from_hex("48000000") || one.substr(76) != from_hex("48000000");
          offset = 4;
        }
        double values[9];
        std::memcpy(values, one.data() + offset, sizeof values);
        bad += values[0] != e.code;
        for (std::size_t f = 0; f < 8; ++f) {
          const double widened = static_cast<double>(expected[f]);
          bad += double_bits(values[f + 1]) != double_bits(widened);
        }
      }
    }
    EXPECT_EQ(bad, 0u);
  }
}

// Entries written from columns, in batches of many sizes, are the bytes of one write_entry per
// entry in every encoding, wherever a batch starts and ends against the buffer's.
TEST(DumpFile, EntriesFromColumnsAreThoseWrittenOneByOne) {
  std::vector<entry> entries = varied_entries(700);
  for (std::size_t at : {0, 5, 6, 7, 8, 333, 699}) entries[at] = SPECIAL;
  const entry_columns columns(entries);
  const auto n = static_cast<int64_t>(entries.size());
  scratch_dir dir;
  for (dump_encoding encoding : ENCODINGS) {
    SCOPED_TRACE(encoding_name(encoding));
    ASSERT_EQ(write_dump(dir.file("one_by_one"), encoding, entries), 0);
    const std::string expected = read_file(dir.file("one_by_one"));
    for (int64_t batch : {1, 3, 4, 5, 7, 64, 101, 1000}) {
      SCOPED_TRACE(batch);
      dump_file dump;
      ASSERT_EQ(dump.open(dir.file("batches"), encoding), 0);
      for (int64_t first = 0; first < n; first += batch) {
        ASSERT_EQ(dump.write_entries(columns.columns(), first, first), 0);
        ASSERT_EQ(dump.write_entries(columns.columns(), first, std::min(n, first + batch)), 0);
      }
      ASSERT_EQ(dump.close(), 0);
      EXPECT_TRUE(read_file(dir.file("batches")) == expected);
    }
  }
}

// On a full device, the entry (counted from 1) whose write completes the first 8192 bytes, in
// each encoding: the first that fails.
struct full_device_case {
  dump_encoding encoding;
  int failing_entry;
};
constexpr full_device_case FULL_DEVICE_CASES[] = {
    {dump_encoding::text, 38}, {dump_encoding::record, 103}, {dump_encoding::stream, 114}};

// A batch of entries fails as its first failing entry would alone, and every later batch with it.
TEST(DumpFile, EntriesFromColumnsFailAsOneByOne) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const entry_columns columns(std::vector<entry>(150, PHOTON));
  for (const full_device_case& c : FULL_DEVICE_CASES) {
    SCOPED_TRACE(encoding_name(c.encoding));
    dump_file dump;
    ASSERT_EQ(dump.open("/dev/full", c.encoding), 0);
    for (int64_t first = 0; first < 150; first += 7) {
      const int64_t end = std::min<int64_t>(150, first + 7);
      EXPECT_EQ(dump.write_entries(columns.columns(), first, end),
                end >= c.failing_entry ? ENOSPC : 0)
          << first;
    }
    EXPECT_EQ(dump.close(), ENOSPC);
  }
  dump_file closed;
  EXPECT_EQ(closed.write_entries(columns.columns(), 0, 1), EBADF);
  EXPECT_EQ(closed.write_entries(columns.columns(), 0, 0), 0);
}

// Space taken ahead of the writes is given back at the close: the file holds no block past its
// last entry, and its bytes are those of the entries alone.
TEST(DumpFile, SpaceTakenAheadIsGivenBackAtTheClose) {
  const std::vector<entry> entries = varied_entries(30000);  // several megabytes in text
  scratch_dir dir;
  for (dump_encoding encoding : ENCODINGS) {
    SCOPED_TRACE(encoding_name(encoding));
    const std::string path = dir.file(encoding_name(encoding));
    dump_file dump;
    ASSERT_EQ(dump.open(path, encoding), 0);
    for (const entry& e : entries) ASSERT_EQ(dump.write_entry(e.code, e.values), 0);
    ASSERT_EQ(dump.close(), 0);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Other file systems (XFS, btrfs) take space past the end on their own.
    struct statfs file_system {};
    ASSERT_EQ(statfs(path.c_str(), &file_system), 0);
    if (file_system.f_type != EXT4_SUPER_MAGIC && file_system.f_type != TMPFS_MAGIC)
      GTEST_SKIP() << "the test knows the space that ext4 and tmpfs take";
    const uint64_t size = entries.size() * dump_entry_bytes(encoding);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), size);
    // The file system may count a few blocks of its own for the file's extents; space not given
    // back would be most of a megabyte here (the entries end well before the next step).
    const uint64_t block = static_cast<uint64_t>(status.st_blksize);
    EXPECT_LE(static_cast<uint64_t>(status.st_blocks) * 512,
              (size + block - 1) / block * block + 64 * 1024);
  }
}

// A rewritten file holds the new entries only, truncated when the first of them is written.
TEST(DumpFile, RewriteKeepsOnlyTheNewEntries) {
  const std::vector<entry> old_entries = varied_entries(1000);
  const std::vector<entry> new_entries(10, ELECTRON);
  scratch_dir dir;
  for (dump_encoding encoding : ENCODINGS) {
    SCOPED_TRACE(encoding_name(encoding));
    const std::string path = dir.file(encoding_name(encoding));
    const std::string fresh = dir.file(std::string("fresh-") + encoding_name(encoding));
    ASSERT_EQ(write_dump(path, encoding, old_entries), 0);
    ASSERT_EQ(write_dump(fresh, encoding, new_entries), 0);
    const std::string old_bytes = read_file(path);

    dump_file dump;
    ASSERT_EQ(dump.open(path, encoding), 0);
    EXPECT_EQ(read_file(path), old_bytes);  // opening empties nothing
    ASSERT_EQ(dump.write_entry(new_entries[0].code, new_entries[0].values), 0);
    EXPECT_EQ(read_file(path), "");  // the first entry truncated the file; it is still buffered
    for (std::size_t i = 1; i < new_entries.size(); ++i)
      ASSERT_EQ(dump.write_entry(new_entries[i].code, new_entries[i].values), 0);
    ASSERT_EQ(dump.close(), 0);
    EXPECT_EQ(read_file(path).size(), 10 * dump_entry_bytes(encoding));
    EXPECT_EQ(read_file(path), read_file(fresh));
  }
}

TEST(DumpFile, NoEntryLeavesAnExistingFileAloneAndCreatesAnEmptyOne) {
  scratch_dir dir;
  const mode_t saved_mask = umask(0);
  const struct {
    mode_t mask;
    mode_t expected_mode;
  } masks[] = {{022, 0644}, {077, 0600}, {0, 0666}};
  int index = 0;
  for (const auto& m : masks) {
    for (dump_encoding encoding : ENCODINGS) {
      SCOPED_TRACE(index);
      const std::string existing = dir.file("existing" + std::to_string(index));
      const std::string created = dir.file("created" + std::to_string(index));
      ++index;
      write_file(existing, "old contents\r\nsecond line\n");
      umask(m.mask);
      dump_file dump;
      ASSERT_EQ(dump.open(existing, encoding), 0);
      EXPECT_EQ(dump.close(), 0);
      ASSERT_EQ(dump.open(created, encoding), 0);
      EXPECT_EQ(dump.close(), 0);
      umask(0);
      EXPECT_EQ(read_file(existing), "old contents\r\nsecond line\n");
      struct stat status;
      ASSERT_EQ(stat(created.c_str(), &status), 0);
      EXPECT_EQ(status.st_size, 0);
      EXPECT_EQ(status.st_mode & 07777, m.expected_mode);
    }
  }
  umask(saved_mask);
}

TEST(DumpFile, OpenFailuresGiveTheirResult) {
  scratch_dir dir;
  write_file(dir.file("plain"), "x");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const struct {
    std::string name;
    int expected;
  } cases[] = {
      {"", ENOENT},
      {dir.file("missing/dump.dat"), ENOENT},
      {dir.file("plain/dump.dat"), ENOTDIR},
      {dir.file("folder"), DUMP_IS_DIRECTORY},
      {dir.file("folder/"), DUMP_IS_DIRECTORY},
      {dir.path, DUMP_IS_DIRECTORY},
      {dir.file(std::string("plain\0tail", 10)), ENOENT},
      {dir.file(std::string(300, 'n')), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (dump_encoding encoding : ENCODINGS) {
      dump_file dump;
      EXPECT_EQ(dump.open(c.name, encoding), c.expected);
      EXPECT_FALSE(dump.is_open());
      EXPECT_EQ(dump.write_entry(PHOTON.code, PHOTON.values), EBADF);
      EXPECT_EQ(dump.close(), 0);
    }
  }
  EXPECT_EQ(read_file(dir.file("plain")), "x");
}

file_identity identity_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return ::identity_of(status);
}

// A dump file that is one of the protected files, by any name, or that another open of the file
// holds a lock on, is refused at its open and left as it was; the dump file's own lock keeps
// other opens out until it is closed.
TEST(DumpFile, ProtectedAndLockedFilesAreRefused) {
  scratch_dir dir;
  write_file(dir.file("in.IAEAphsp"), "particles");
  write_file(dir.file("in.IAEAheader"), "header");
  write_file(dir.file("locked.dat"), "someone else's");
  ASSERT_EQ(symlink("in.IAEAphsp", dir.file("sym.dat").c_str()), 0);
  ASSERT_EQ(link(dir.file("in.IAEAheader").c_str(), dir.file("hard.dat").c_str()), 0);
  const std::vector<file_identity> protected_files = {identity_of(dir.file("in.IAEAheader")),
                                                      identity_of(dir.file("in.IAEAphsp"))};
  const int holder = ::open(dir.file("locked.dat").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  const struct {
    std::string name;
    int expected;
  } cases[] = {
      {dir.file("in.IAEAphsp"), DUMP_SAME_FILE}, {dir.path + "/./in.IAEAheader", DUMP_SAME_FILE},
      {dir.file("sym.dat"), DUMP_SAME_FILE},     {dir.file("hard.dat"), DUMP_SAME_FILE},
      {dir.file("locked.dat"), DUMP_LOCKED},
  };
  for (const auto& c : cases) {
    for (dump_encoding encoding : ENCODINGS) {
      dump_file dump;
      EXPECT_EQ(dump.open(c.name, encoding, protected_files), c.expected) << c.name;
      EXPECT_FALSE(dump.is_open());
    }
  }
  ::close(holder);
  EXPECT_EQ(read_file(dir.file("in.IAEAphsp")), "particles");
  EXPECT_EQ(read_file(dir.file("in.IAEAheader")), "header");
  EXPECT_EQ(read_file(dir.file("locked.dat")), "someone else's");

  // Open, the dump file is locked against every other open; closed, it is free again.
  dump_file dump;
  ASSERT_EQ(dump.open(dir.file("locked.dat"), dump_encoding::stream, protected_files), 0);
  dump_file second;
  EXPECT_EQ(second.open(dir.file("locked.dat"), dump_encoding::text), DUMP_LOCKED);
  EXPECT_EQ(dump.write_entry(PHOTON.code, PHOTON.values), 0);
  EXPECT_EQ(dump.close(), 0);
  EXPECT_EQ(second.open(dir.file("locked.dat"), dump_encoding::text), 0);
  EXPECT_EQ(second.close(), 0);
  EXPECT_EQ(read_file(dir.file("locked.dat")).size(), STREAM_ENTRY_BYTES);

  // Devices are shared by design: two dump files open on one at the same time.
  if (access("/dev/null", W_OK) == 0) {
    dump_file one, other;
    EXPECT_EQ(one.open("/dev/null", dump_encoding::text), 0);
    EXPECT_EQ(other.open("/dev/null", dump_encoding::text), 0);
  }
}

// Runs fn in a child process without root's rights over files (as nobody when the tests run as
// root); returns the values fn produced, or an empty vector when the child could not drop rights.
std::vector<int> run_unprivileged(const std::function<std::vector<int>()>& fn) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    ::close(channel[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::vector<int> results = fn();
    const ssize_t bytes = static_cast<ssize_t>(results.size() * sizeof(int));
    _exit(write(channel[1], results.data(), results.size() * sizeof(int)) == bytes ? 0 : 4);
  }
  ::close(channel[1]);
  std::vector<int> results;
  int value;
  while (read(channel[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
    results.push_back(value);
  ::close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return results;
}

TEST(DumpFile, FileThatRefusesWritingIsOpenedForReading) {
  scratch_dir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string locked = dir.file("locked");
  const std::string secret = dir.file("secret");
  const std::string closed = dir.file("closed");
  write_file(locked, "keep me\n");
  write_file(secret, "hidden\n");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);

  const std::vector<int> results = run_unprivileged([&] {
    std::vector<int> r;
    for (dump_encoding encoding : ENCODINGS) {
      dump_file dump;
      r.push_back(dump.open(locked, encoding));  // read only: the first entry is refused
      r.push_back(dump.write_entry(PHOTON.code, PHOTON.values));
      r.push_back(dump.write_entry(PHOTON.code, PHOTON.values));
      r.push_back(dump.close());
      r.push_back(dump.open(locked, encoding));  // read only, no entry: nothing to report
      r.push_back(dump.close());
      r.push_back(dump.open(secret, encoding));               // neither writing nor reading
      r.push_back(dump.open(closed + "/new.dat", encoding));  // cannot be created
    }
    return r;
  });
  if (results.empty()) GTEST_SKIP() << "cannot run without root's rights here";
  std::vector<int> expected;
  for (int i = 0; i < 3; ++i)
    expected.insert(expected.end(), {0, DUMP_READ_ONLY, DUMP_READ_ONLY, 0, 0, 0, EACCES, EACCES});
  EXPECT_EQ(results, expected);
  EXPECT_EQ(read_file(locked), "keep me\n");
  EXPECT_FALSE(file_exists(closed + "/new.dat"));
}

// Entries are written out a whole buffer at a time: on a full device the entry that completes
// the first 8192 bytes fails, and a single entry fails only when the file is closed.
TEST(DumpFile, FullDeviceFailsAtTheFirstWriteOut) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const full_device_case& c : FULL_DEVICE_CASES) {
    SCOPED_TRACE(encoding_name(c.encoding));
    dump_file many;
    ASSERT_EQ(many.open("/dev/full", c.encoding), 0);
    std::vector<int> results;
    for (int i = 1; i <= 150; ++i) results.push_back(many.write_entry(PHOTON.code, PHOTON.values));
    std::vector<int> expected(150, 0);
    for (int i = c.failing_entry; i <= 150; ++i) expected[i - 1] = ENOSPC;
    EXPECT_EQ(results, expected);
    EXPECT_EQ(many.close(), ENOSPC);

    dump_file one;
    ASSERT_EQ(one.open("/dev/full", c.encoding), 0);
    EXPECT_EQ(one.write_entry(PHOTON.code, PHOTON.values), 0);
    EXPECT_EQ(one.close(), ENOSPC);

    dump_file none;
    ASSERT_EQ(none.open("/dev/full", c.encoding), 0);
    EXPECT_EQ(none.close(), 0);
  }
}

// Devices and pipes cannot be truncated, and are written without it.
TEST(DumpFile, DevicesAndPipesAreWrittenWithoutTruncation) {
  scratch_dir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<entry> entries = {PHOTON, SPECIAL, ELECTRON};
  for (dump_encoding encoding : ENCODINGS) {
    SCOPED_TRACE(encoding_name(encoding));
    const std::string regular = dir.file(encoding_name(encoding));
    ASSERT_EQ(write_dump(regular, encoding, entries), 0);
    EXPECT_EQ(write_dump("/dev/null", encoding, entries), 0);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(write_dump(fifo, encoding, entries), 0);
    std::string piped(1024, '\0');
    const ssize_t got = read(reader, piped.data(), piped.size());
    ::close(reader);
    ASSERT_GE(got, 0);
    piped.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(piped, read_file(regular));
  }
}

TEST(DumpFile, OpeningAgainClosesTheFirstFile) {
  scratch_dir dir;
  dump_file dump;
  ASSERT_EQ(dump.open(dir.file("first"), dump_encoding::text), 0);
  ASSERT_EQ(dump.write_entry(PHOTON.code, PHOTON.values), 0);
  ASSERT_EQ(dump.open(dir.file("second"), dump_encoding::record), 0);
  EXPECT_EQ(dump.name(), dir.file("second"));
  ASSERT_EQ(dump.write_entry(PHOTON.code, PHOTON.values), 0);
  ASSERT_EQ(dump.close(), 0);
  EXPECT_EQ(dump.close(), 0);
  EXPECT_EQ(read_file(dir.file("first")), PHOTON_TEXT);
  EXPECT_EQ(read_file(dir.file("second")), PHOTON_RECORD);
}

}  // namespace
