// Fault-injection tests of the library: unwritable headers, bad particle files, full tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iaea_phsp.h"
#include "iaea_phsp_table.h"
#include "phsp_calls.h"
#include "test_util.h"

namespace {

const std::string ZERO_HISTORIES_WARNING =
    "\n The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !\n";
const std::string HEADER_NOT_WRITTEN = "\n ERROR: The header file could not be written in full \n";
const std::string NO_TYPE_BYTE = "\n ERROR: read_particle: Failed to read particle type\n";
const std::string SHORT_FLOATS = "\n ERROR: read_particle: Failed to read FLOATs \n";
const std::string SHORT_LONGS = "\n ERROR: read_particle: Failed to read LONGS\n";
constexpr std::size_t RECORD_BYTES = 33;  // every variable stored, one extra long

// ---- calling the library ------------------------------------------------------------------------

// What the caller's variables hold before a read; a read that gives no particle leaves it.
particle untouched() {
  particle p{99, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, {}, {}};
  p.extra_floats.fill(7.0f);
  p.extra_longs.fill(7);
  return p;
}

std::array<int32_t, 2> extra_numbers(int32_t id) {
  std::array<int32_t, 2> counts{-7, -7};
  iaea_get_extra_numbers(&id, &counts[0], &counts[1]);
  return counts;
}

// The header text with its first occurrence of `from` replaced by `to` (unchanged without one).
std::string replace_text(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Particle i of a layout that stores everything: exact directions, so w reads back exactly, and
// distinct extra values in every slot the layout has.
particle numbered_particle(int i, int n_floats, int n_longs) {
  struct direction {
    float u, v, w;
  };
  static constexpr direction DIRECTIONS[] = {
      {0.0f, 0.6f, 0.8f}, {0.6f, 0.0f, -0.8f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}};
  const direction d = DIRECTIONS[i % 4];
  const float f = static_cast<float>(i + 1);
  particle p{1 + i % 3, f, 0.5f * f, -f, 2.0f * f, 0.25f * f, d.u, d.v, d.w, {}, {}};
  for (int k = 0; k < n_floats; ++k) p.extra_floats[k] = f * 100.0f + static_cast<float>(k);
  for (int k = 0; k < n_longs; ++k) p.extra_longs[k] = (i + 1) * 1000 + k;
  return p;
}

// Writes the phase space `name` with every variable stored and the given extra counts: n
// numbered particles, each starting a history, and 10 original histories.
void write_numbered(const std::string& name, int n, int n_floats, int n_longs) {
  const opening o = open_source(name, WRITE);
  ASSERT_EQ(o.result, 1000);
  set_extra_numbers(o.id, n_floats, n_longs);
  ASSERT_EQ(extra_numbers(o.id), (std::array<int32_t, 2>{n_floats, n_longs}));
  int64_t histories = 10;
  iaea_set_total_original_particles(&o.id, &histories);
  for (int i = 0; i < n; ++i) ASSERT_EQ(put(o.id, 1, numbered_particle(i, n_floats, n_longs)), 1);
  ASSERT_EQ(destroy(o.id), 1);
}

// Every test runs in a scratch folder of its own and must leave the source table free.
class PhspFaults : public source_table_test {};

// ---- a header file that cannot be written -----------------------------------------------------

// The header of a write source lies on a full device: every writing of it reports -2 with the
// library's message, the particles still reach their file, and the id is freed by the destroy.
TEST_F(PhspFaults, HeaderOnAFullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct full_case {
    const char* title;
    int64_t original_histories;  // 0 adds the writer's warning before its message
    bool update_first;
  };
  const full_case cases[] = {
      {"destroy only, histories set", 5, false},
      {"destroy only, no histories", 0, false},
      {"update, more particles, destroy", 5, true},
      {"update, more particles, destroy, no histories", 0, true},
  };
  write_numbered("reference", 4, 0, 1);
  const std::string reference = read_file("reference.IAEAphsp");
  ASSERT_EQ(reference.size(), 4u * 33);
  for (const full_case& c : cases) {
    unlink("full.IAEAheader");
    ASSERT_EQ(symlink("/dev/full", "full.IAEAheader"), 0);
    const opening o = open_source("full", WRITE);
    ASSERT_EQ(o.result, 1000) << c.title;
    if (c.original_histories != 0) {
      int64_t histories = c.original_histories;
      iaea_set_total_original_particles(&o.id, &histories);
    }
    const std::string expected_out =
        (c.original_histories == 0 ? ZERO_HISTORIES_WARNING : "") + HEADER_NOT_WRITTEN;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(put(o.id, 1, numbered_particle(i, 0, 1)), 1);
    if (c.update_first) {
      int32_t result = -7;
      EXPECT_EQ(capture_stdout([&] { iaea_update_header(&o.id, &result); }), expected_out)
          << c.title;
      EXPECT_EQ(result, -2) << c.title;
    }
    // The source stays usable after a failed update.
    for (int i = 2; i < 4; ++i) EXPECT_EQ(put(o.id, 1, numbered_particle(i, 0, 1)), 1);
    EXPECT_EQ(max_particles(o.id, -1), 4) << c.title;
    int32_t result = -7;
    EXPECT_EQ(capture_stdout([&] { result = destroy(o.id); }), expected_out) << c.title;
    EXPECT_EQ(result, -2) << c.title;
    // Both files were closed and the id is free again.
    EXPECT_EQ(destroy(o.id), -1) << c.title;
    EXPECT_EQ(read_file("full.IAEAphsp"), reference) << c.title;
    const opening next = open_source("reference", READ);
    EXPECT_EQ(next.id, o.id) << c.title;
    EXPECT_EQ(destroy(next.id), 1);
  }
}

// The particle file of a write source lies on a full device. Particles that fill the stream's
// buffer fail as they are written; those still buffered at the close make the destroy report -2
// with the library's message instead of passing as written.
TEST_F(PhspFaults, ParticleFileOnAFullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string PARTICLES_NOT_WRITTEN =
      "\n ERROR: The particle file could not be written in full \n";
  ASSERT_EQ(symlink("/dev/full", "full.IAEAphsp"), 0);

  // A few particles: every write is taken into the buffer, the loss shows at the destroy.
  opening o = open_source("full", WRITE);
  ASSERT_EQ(o.result, 1000);
  int64_t histories = 5;
  iaea_set_total_original_particles(&o.id, &histories);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(put(o.id, 1, numbered_particle(i, 0, 1)), 1);
  int32_t result = -7;
  EXPECT_EQ(capture_stdout([&] { result = destroy(o.id); }), PARTICLES_NOT_WRITTEN);
  EXPECT_EQ(result, -2);
  EXPECT_EQ(destroy(o.id), -1);

  // More particles than the buffer holds: the write that needs the buffer emptied fails and
  // says so; the destroy then releases the source.
  o = open_source("full", WRITE);
  ASSERT_EQ(o.result, 1000);
  iaea_set_total_original_particles(&o.id, &histories);
  int written = 0;
  std::string messages = capture_stderr([&] {
    while (written < 100000 && put(o.id, 1, numbered_particle(written, 0, 1)) == 1) ++written;
  });
  EXPECT_LT(written, 100000);
  EXPECT_EQ(messages, "\n ERROR: write_particle: Failed to write FLOAT phsp data\n");
  quietly([&] { destroy(o.id); });
  EXPECT_EQ(destroy(o.id), -1);
}

// ---- particle files cut short -----------------------------------------------------------------

// A record of 49 bytes (type, energy, six variables, two extra floats, three extra longs) cut at
// every kind of place: the read that meets the cut gives -1 with the cause and hands out nothing,
// the next gives -2 and rewinds, and the one after it gives the first particle again.
TEST_F(PhspFaults, ParticleFileCutMidRecord) {
  constexpr std::size_t RECORD = 1 + 4 * (1 + 6 + 2) + 4 * 3;
  static_assert(RECORD == 49, "layout of the test");
  write_numbered("cut", 4, 2, 3);
  const std::string whole = read_file("cut.IAEAphsp");
  ASSERT_EQ(whole.size(), 4 * RECORD);
  struct cut_case {
    std::size_t kept;  // bytes of the fourth record that remain
    const std::string* message;
  };
  const cut_case cases[] = {
      {0, &NO_TYPE_BYTE}, {1, &SHORT_FLOATS}, {5, &SHORT_FLOATS}, {36, &SHORT_FLOATS},
      {37, &SHORT_LONGS}, {41, &SHORT_LONGS}, {48, &SHORT_LONGS},
  };
  for (const cut_case& c : cases) {
    write_file("cut.IAEAphsp", whole.substr(0, 3 * RECORD + c.kept));
    const opening o = open_source("cut", READ);
    ASSERT_EQ(o.result, 1000);
    ASSERT_EQ(max_particles(o.id, -1), 4);  // the header's count
    for (int i = 0; i < 3; ++i) {
      particle p;
      EXPECT_EQ(get(o.id, p), 1) << c.kept;
      EXPECT_EQ(p, numbered_particle(i, 2, 3)) << c.kept << " particle " << i;
    }
    particle p = untouched();
    int32_t status = -7;
    EXPECT_EQ(capture_stderr([&] { status = get(o.id, p); }), *c.message) << c.kept;
    EXPECT_EQ(status, -1) << c.kept;
    EXPECT_EQ(p, untouched()) << c.kept;
    EXPECT_EQ(capture_stderr([&] { status = get(o.id, p); }), "") << c.kept;
    EXPECT_EQ(status, -2) << c.kept;
    EXPECT_EQ(p, untouched()) << c.kept;
    p = particle{};
    EXPECT_EQ(get(o.id, p), 1) << c.kept;
    EXPECT_EQ(p, numbered_particle(0, 2, 3)) << c.kept;
    // Only the particles handed out count: the header's 4 and 4 read.
    EXPECT_EQ(max_particles(o.id, -1), 8) << c.kept;
    EXPECT_EQ(destroy(o.id), 1);
    EXPECT_EQ(read_file("cut.IAEAphsp"), whole.substr(0, 3 * RECORD + c.kept)) << c.kept;
  }
}

// ---- headers that miscount their particles ----------------------------------------------------

// The header counts 0, 3, 5 or 7 of the file's 5 records (33 bytes each): the counts, the file
// check and the record limit follow the header, the reading follows the file.
TEST_F(PhspFaults, HeaderCountsMoreOrFewerParticlesThanTheFileHolds) {
  write_numbered("counted", 5, 0, 1);
  const std::string written = read_file("counted.IAEAheader");
  struct count_case {
    int64_t counted;
    int32_t check;              // the file check's result
    const char* after_the_end;  // the read after a move to record counted + 1
  };
  const count_case cases[] = {
      {0, -3, "1:1"},
      {3, -3, "1:4"},
      {5, 0, "-1:99"},
      {7, -3, "-1:99"},
  };
  for (const count_case& c : cases) {
    std::string header = replace_block(written, "PARTICLES", std::to_string(c.counted) + "\n\n");
    header = replace_block(header, "CHECKSUM", std::to_string(33 * c.counted) + " \n\n");
    write_file("counted.IAEAheader", header);
    const opening o = open_source("counted", READ);
    ASSERT_EQ(o.result, 1000);
    EXPECT_EQ(max_particles(o.id, -1), c.counted);
    int32_t result = -7;
    EXPECT_EQ(capture_stdout([&] { iaea_check_file_size_byte_order(&o.id, &result); }),
              " phsp size = 165\n");
    EXPECT_EQ(result, c.check) << c.counted;
    EXPECT_EQ(set_record(o.id, c.counted + 2), -3) << c.counted;
    EXPECT_EQ(set_record(o.id, c.counted + 1), 0) << c.counted;
    particle p = untouched();
    int32_t status = 0;
    capture_stderr([&] { status = get(o.id, p); });
    EXPECT_EQ(std::to_string(status) + ":" + std::to_string(p.type == 99 ? 99 : int(p.energy)),
              c.after_the_end)
        << c.counted;
    // Whatever the header says, the reading runs to the end of the file.
    EXPECT_EQ(set_record(o.id, 1), 0);
    for (int i = 0; i < 5; ++i) {
      p = particle{};
      EXPECT_EQ(get(o.id, p), 1) << c.counted << " particle " << i;
      EXPECT_EQ(p, numbered_particle(i, 0, 1)) << c.counted << " particle " << i;
    }
    EXPECT_EQ(capture_stderr([&] { status = get(o.id, p); }), NO_TYPE_BYTE);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(destroy(o.id), 1);
    EXPECT_EQ(read_file("counted.IAEAheader"), header);
  }
}

// ---- layouts beyond the record ----------------------------------------------------------------

// RECORD_CONTENTS declaring more than 10 extra floats or longs: the header is refused with its
// message, the opening gives -93, and releasing the id leaves both files as they were. Ten of
// each is the largest layout and reads back whole.
TEST_F(PhspFaults, ExtraCountsBeyondTheRecordAreRefused) {
  write_numbered("wide", 2, 10, 10);
  const std::string written = read_file("wide.IAEAheader");
  const std::string particles = read_file("wide.IAEAphsp");
  ASSERT_EQ(particles.size(), 2u * 109);
  const std::string floats_line = "   10     // Extra floats stored ?\n";
  const std::string longs_line = "   10     // Extra longs stored ?\n";
  ASSERT_NE(written.find(floats_line), std::string::npos);
  ASSERT_NE(written.find(longs_line), std::string::npos);
  struct layout_case {
    const char* floats;  // the two counts as they stand in the header
    const char* longs;
    int32_t access;
    std::string out;
  };
  const layout_case cases[] = {
      {"11", "10", READ,
       "\nRECORD_CONTENTS: 11 extra floats declared, a record holds at most 10\n"},
      {"10", "11", READ, "\nRECORD_CONTENTS: 11 extra longs declared, a record holds at most 10\n"},
      {"11", "11", APPEND,
       "\nRECORD_CONTENTS: 11 extra floats declared, a record holds at most 10\n"},
      {"10", "4000000000", APPEND,
       "\nRECORD_CONTENTS: 2147483647 extra longs declared, a record holds at most 10\n"},
      {"1000", "0", READ,
       "\nRECORD_CONTENTS: 1000 extra floats declared, a record holds at most 10\n"},
  };
  for (const layout_case& c : cases) {
    std::string header = replace_text(
        written, floats_line, std::string("   ") + c.floats + "     // Extra floats stored ?\n");
    header = replace_text(header, longs_line,
                          std::string("   ") + c.longs + "     // Extra longs stored ?\n");
    write_file("wide.IAEAheader", header);
    opening o{-7, -7};
    EXPECT_EQ(capture_stdout([&] { o = open_source("wide", c.access); }), c.out)
        << c.floats << " " << c.longs;
    EXPECT_EQ(o.result, -93) << c.floats << " " << c.longs;
    EXPECT_EQ(o.id, 0);
    particle p = untouched();
    EXPECT_EQ(get(o.id, p), -1);
    EXPECT_EQ(p, untouched());
    EXPECT_EQ(extra_numbers(o.id), (std::array<int32_t, 2>{-1, -1}));
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(destroy(o.id), 1); }), "");
    EXPECT_EQ(read_file("wide.IAEAheader"), header);
    EXPECT_EQ(read_file("wide.IAEAphsp"), particles);
  }

  write_file("wide.IAEAheader", written);
  const opening o = open_source("wide", READ);
  ASSERT_EQ(o.result, 1000);
  EXPECT_EQ(extra_numbers(o.id), (std::array<int32_t, 2>{10, 10}));
  particle p;
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(p, numbered_particle(0, 10, 10));
  EXPECT_EQ(destroy(o.id), 1);
}

// RECORD_CONTENTS declaring -1 extra floats or longs describes no record: the opening for
// reading or appending gives -91 with the message, and both files stay as they were.
TEST_F(PhspFaults, NegativeExtraCountsAreRefused) {
  write_numbered("negative", 2, 1, 1);
  const std::string written = read_file("negative.IAEAheader");
  const std::string particles = read_file("negative.IAEAphsp");
  struct negative_case {
    const char* from;
    const char* to;
    int32_t access;
  };
  const negative_case cases[] = {
      {"    1     // Extra floats stored ?\n", "   -1     // Extra floats stored ?\n", READ},
      {"    1     // Extra longs stored ?\n", "   -1     // Extra longs stored ?\n", READ},
      {"    1     // Extra floats stored ?\n", "   -1     // Extra floats stored ?\n", APPEND},
      {"    1     // Extra longs stored ?\n", "   -1     // Extra longs stored ?\n", APPEND},
  };
  for (const negative_case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + (c.access == READ ? " read" : " append"));
    ASSERT_NE(written.find(c.from), std::string::npos);
    const std::string header = replace_text(written, c.from, c.to);
    write_file("negative.IAEAheader", header);
    opening o{-7, -7};
    EXPECT_EQ(capture_stdout([&] { o = open_source("negative", c.access); }),
              "\nWRONG DEFINED HEADER BLOCK RECORD_CONTENTS\n");
    EXPECT_EQ(o.result, IAEA_ERR_READ_LAYOUT);
    particle p = untouched();
    EXPECT_EQ(get(o.id, p), -1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(destroy(o.id), 1); }), "");
    EXPECT_EQ(read_file("negative.IAEAheader"), header);
    EXPECT_EQ(read_file("negative.IAEAphsp"), particles);
  }
}

// ---- appending onto a particle file that the header does not count ---------------------------

// An append goes onto a particle file of exactly PARTICLES records; stray bytes after them, or
// more or fewer records than the header counts, refuse it (-104) with its message, and nothing
// changes on disk, not even a particle file made for it.
TEST_F(PhspFaults, AppendOntoAParticleFileTheHeaderDoesNotCountIsRefused) {
  write_numbered("counted", 3, 0, 1);
  const std::string header = read_file("counted.IAEAheader");
  const std::string records = read_file("counted.IAEAphsp");
  ASSERT_EQ(records.size(), 3 * RECORD_BYTES);
  struct size_case {
    const char* title;
    std::string particles;  // the particle file's bytes; "missing" for no file
    bool missing;
  };
  const size_case cases[] = {
      {"stray bytes after the records", records + "stray", false},
      {"a record cut short", records.substr(0, 3 * RECORD_BYTES - 7), false},
      {"a record fewer", records.substr(0, 2 * RECORD_BYTES), false},
      {"a record more", records + records.substr(0, RECORD_BYTES), false},
      {"no particle file", "", true},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.title);
    write_file("counted.IAEAheader", header);
    unlink("counted.IAEAphsp");
    if (!c.missing) write_file("counted.IAEAphsp", c.particles);
    opening o{-7, -7};
    const std::string out = capture_stdout([&] { o = open_source("counted", APPEND); });
    EXPECT_EQ(out, "\n ERROR: counted.IAEAphsp holds " + std::to_string(c.particles.size()) +
                       " bytes, not the 3 records of 33 bytes that its header counts \n");
    EXPECT_EQ(o.result, IAEA_ERR_PARTICLE_SIZE);
    EXPECT_EQ(put(o.id, 1, numbered_particle(9, 0, 1)), -1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(destroy(o.id), 1); }), "");
    EXPECT_EQ(read_file("counted.IAEAheader"), header);
    EXPECT_EQ(file_exists("counted.IAEAphsp"), !c.missing);
    if (!c.missing) {
      EXPECT_EQ(read_file("counted.IAEAphsp"), c.particles);
    }
  }
  // The file that the header counts takes the append.
  write_file("counted.IAEAphsp", records);
  const opening o = open_source("counted", APPEND);
  EXPECT_EQ(o.result, 1000);
  EXPECT_EQ(put(o.id, 1, numbered_particle(3, 0, 1)), 1);
  EXPECT_EQ(destroy(o.id), 1);
  EXPECT_EQ(read_file("counted.IAEAphsp").size(), 4 * RECORD_BYTES);
}

// ---- files that are not regular files ----------------------------------------------------------

// A named pipe as header (read or append), or as the particle file of an append, and a device as
// a particle file read, are refused as files that could not be opened, at once: the opening does
// not wait for a writer. A pipe as the particle file read is opened, and without a writer reads
// as an empty file. Run in a child process that an alarm ends, so that a wait shows as a failure.
TEST_F(PhspFaults, FilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  write_numbered("regular", 2, 0, 1);
  struct kind_case {
    const char* title;
    const char* fifo;    // the file made a named pipe, or null
    const char* device;  // the particle file's link to a device, or null
    int32_t access;
    int32_t result;
    const char* out;
  };
  const kind_case cases[] = {
      {"header pipe, read", "pipe.IAEAheader", nullptr, READ, IAEA_ERR_HEADER_FILE,
       "\n ERROR OPENING FILE pipe.IAEAheader (mode rb)"},
      {"header pipe, append", "pipe.IAEAheader", nullptr, APPEND, IAEA_ERR_HEADER_FILE,
       "\n ERROR OPENING FILE pipe.IAEAheader (mode r+b)"},
      {"particle pipe, append", "pipe.IAEAphsp", nullptr, APPEND, IAEA_ERR_PARTICLE_FILE,
       "\n ERROR OPENING FILE pipe.IAEAphsp (mode a+b)"},
      {"particle device, read", nullptr, "/dev/zero", READ, IAEA_ERR_PARTICLE_FILE,
       "\n ERROR OPENING FILE pipe.IAEAphsp (mode rb)"},
      {"particle pipe, read", "pipe.IAEAphsp", nullptr, READ, 1000, ""},
  };
  constexpr unsigned ALARM_SECONDS = 20;
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.title);
    write_file("pipe.IAEAheader", read_file("regular.IAEAheader"));
    write_file("pipe.IAEAphsp", read_file("regular.IAEAphsp"));
    if (c.fifo != nullptr) {
      ASSERT_EQ(unlink(c.fifo), 0);
      ASSERT_EQ(mkfifo(c.fifo, 0600), 0);
    }
    if (c.device != nullptr) {
      ASSERT_EQ(unlink("pipe.IAEAphsp"), 0);
      ASSERT_EQ(symlink(c.device, "pipe.IAEAphsp"), 0);
    }
    const std::string out_file = dir_.file("out");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(ALARM_SECONDS);
      opening o{-7, -7};
      std::string out = capture_stdout([&] { o = open_source("pipe", c.access); });
      particle p = untouched();
      int32_t status = 0;
      capture_stderr([&] { status = get(o.id, p); });
      out += "|" + std::to_string(o.result) + "|" + std::to_string(status);
      capture_stdout([&] { destroy(o.id); });
      write_file(out_file, out);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the opening waited";
    // Without a writer the pipe gives no particle.
    EXPECT_EQ(read_file(out_file), std::string(c.out) + "|" + std::to_string(c.result) + "|-1");
    unlink("pipe.IAEAheader");
    unlink("pipe.IAEAphsp");
  }
}

// iaea_set_extra_numbers outside 0 to 10 on a source that is being read: refused with its
// message, and the following records are still read with the layout they were written with.
TEST_F(PhspFaults, ExtraNumbersOutsideTheRecordLeaveTheLayout) {
  write_numbered("layout", 6, 2, 3);
  const opening o = open_source("layout", READ);
  ASSERT_EQ(o.result, 1000);
  const int32_t refused[][2] = {{11, 3}, {2, 11}, {-1, 3}, {2, -1}, {2147483647, -2147483647 - 1}};
  int i = 0;
  for (const auto& counts : refused) {
    EXPECT_EQ(capture_stdout([&] { set_extra_numbers(o.id, counts[0], counts[1]); }),
              "\n ERROR: iaea_set_extra_numbers: " + std::to_string(counts[0]) +
                  " extra floats and " + std::to_string(counts[1]) +
                  " extra longs asked; a record holds 0 to 10 of each\n");
    EXPECT_EQ(extra_numbers(o.id), (std::array<int32_t, 2>{2, 3}));
    particle p;
    EXPECT_EQ(get(o.id, p), 1);
    EXPECT_EQ(p, numbered_particle(i, 2, 3)) << counts[0] << " " << counts[1];
    ++i;
  }
  EXPECT_EQ(destroy(o.id), 1);
}

// ---- a full source table ----------------------------------------------------------------------

// 29 ids taken, two of them by failed openings: the 30th request is refused at once, before any
// prompt or file; a destroy frees the lowest id for the next request, which then prompts.
TEST_F(PhspFaults, FullTableRefusesTheThirtiethAndReusesTheFreedId) {
  write_numbered("good", 2, 0, 1);
  write_file("bad.IAEAheader", "not a header\n");
  write_file("bad.IAEAphsp", "");
  std::vector<int32_t> ids;
  for (int i = 0; i < 27; ++i) {
    const opening o = open_source("good", READ);
    EXPECT_EQ(o.result, 1000);
    ids.push_back(o.id);
  }
  opening bad{-7, -7};
  EXPECT_EQ(capture_stdout([&] { bad = open_source("bad", READ); }),
            "\nMandatory keyword FILE_TYPE is not defined in input\n");
  EXPECT_EQ(bad.result, -93);
  opening absent{-7, -7};
  EXPECT_EQ(capture_stdout([&] { absent = open_source("absent", APPEND); }),
            "\n ERROR OPENING FILE absent.IAEAheader (mode r+b)");
  EXPECT_EQ(absent.result, -96);
  ids.push_back(bad.id);
  ids.push_back(absent.id);
  std::vector<int32_t> expected(29);
  for (int i = 0; i < 29; ++i) expected[i] = i;
  ASSERT_EQ(ids, expected);

  const std::string files_before = read_file("good.IAEAheader") + read_file("bad.IAEAheader");
  struct request {
    std::string out;
    int32_t id;
    int32_t result;
    std::string name_after;
  };
  std::vector<request> requests;
  // The three requests share one standard input: what is not read stays for the next.
  with_stdin("good\nmore\n", [&] {
    auto ask = [&](int32_t access) {
      request r{"", -7, -7, ""};
      char name[80] = {};
      r.out = capture_stdout([&] { iaea_new_source(&r.id, name, &access, &r.result, 80); });
      r.name_after = std::string(name, strnlen(name, sizeof name));
      requests.push_back(r);
    };
    ask(READ);  // refused: no prompt, the name stays empty
    EXPECT_EQ(destroy(bad.id), 1);
    EXPECT_EQ(destroy(5), 1);
    ask(READ);   // id 5, reads "good"
    ask(WRITE);  // id 27, reads "more"
    ask(WRITE);  // refused again
  });
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].out, "");
  EXPECT_EQ(requests[0].id, -1);
  EXPECT_EQ(requests[0].result, -98);
  EXPECT_EQ(requests[0].name_after, "");
  EXPECT_EQ(requests[1].out, "\n INPUT FILENAME (rb) >  FILE good opened \n");
  EXPECT_EQ(requests[1].id, 5);
  EXPECT_EQ(requests[1].result, 1000);
  EXPECT_EQ(requests[1].name_after, "good");
  EXPECT_EQ(requests[2].out, "\n INPUT FILENAME (wb) >  FILE more opened \n");
  EXPECT_EQ(requests[2].id, 27);
  EXPECT_EQ(requests[2].result, 1000);
  EXPECT_EQ(requests[2].name_after, "more");
  EXPECT_EQ(requests[3].out, "");
  EXPECT_EQ(requests[3].id, -1);
  EXPECT_EQ(requests[3].result, -98);
  EXPECT_EQ(read_file("good.IAEAheader") + read_file("bad.IAEAheader"), files_before);

  // The reused id is a working source.
  particle p;
  EXPECT_EQ(get(5, p), 1);
  EXPECT_EQ(p, numbered_particle(0, 0, 1));
  for (int32_t id = 0; id < 28; ++id) quietly([&] { EXPECT_EQ(destroy(id), 1) << id; });
  EXPECT_EQ(destroy(absent.id), 1);
  EXPECT_FALSE(file_exists("absent.IAEAheader"));
}

// ---- particle files past 4 GiB ----------------------------------------------------------------

// A sparse particle file of 109-byte records, 4 GiB and 361 bytes long, whose last four records
// are real: one of them straddles the 4 GiB boundary. Moves land on their exact byte, records
// are read whole across the boundary, and the file check gives the exact 64-bit size.
TEST_F(PhspFaults, SparseParticleFilePastFourGibibytes) {
  constexpr int64_t RECORD = 109;
  constexpr int64_t FOUR_GIB = int64_t{1} << 32;
  constexpr int64_t N = FOUR_GIB / RECORD + 4;  // 39403373 records
  constexpr int64_t SIZE = N * RECORD;
  static_assert(SIZE == 4294967657, "size of the test file");
  constexpr int64_t STRADDLING = N - 3;  // bytes 4294967221 to 4294967329
  static_assert((STRADDLING - 1) * RECORD < FOUR_GIB && STRADDLING * RECORD > FOUR_GIB,
                "the record across the boundary");

  write_numbered("big", 4, 10, 10);
  const std::string records = read_file("big.IAEAphsp");
  ASSERT_EQ(records.size(), 4u * RECORD);
  std::string header = read_file("big.IAEAheader");
  header = replace_block(header, "PARTICLES", std::to_string(N) + "\n\n");
  header = replace_block(header, "CHECKSUM", std::to_string(SIZE) + " \n\n");
  write_file("big.IAEAheader", header);
  {
    const int fd = open("big.IAEAphsp", O_RDWR);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, SIZE) != 0) {
      close(fd);
      unlink("big.IAEAphsp");
      GTEST_SKIP() << "the file system refuses a sparse file of " << SIZE << " bytes";
    }
    const ssize_t placed = pwrite(fd, records.data(), records.size(), (N - 4) * RECORD);
    close(fd);
    ASSERT_EQ(placed, static_cast<ssize_t>(records.size()));
  }

  const opening o = open_source("big", READ);
  ASSERT_EQ(o.result, 1000);
  int32_t result = -7;
  EXPECT_EQ(capture_stdout([&] { iaea_check_file_size_byte_order(&o.id, &result); }),
            " phsp size = 4294967657\n");
  EXPECT_EQ(result, 0);

  EXPECT_EQ(set_record(o.id, STRADDLING), 0);
  for (int i = 0; i < 4; ++i) {
    particle p = untouched();
    EXPECT_EQ(get(o.id, p), 1) << i;
    EXPECT_EQ(p, numbered_particle(i, 10, 10)) << "record " << STRADDLING + i;
  }
  particle p = untouched();
  EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(get(o.id, p), -1); }), NO_TYPE_BYTE);
  EXPECT_EQ(get(o.id, p), -2);
  // Rewound to byte 0, where the records were first written.
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(p, numbered_particle(0, 10, 10));

  // Shares of one record each: share N - 1 starts at record N - 1.
  EXPECT_EQ(set_parallel(o.id, static_cast<int32_t>(N - 1), static_cast<int32_t>(N)), 0);
  p = untouched();
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(p, numbered_particle(2, 10, 10));
  EXPECT_EQ(set_record(o.id, N), 0);
  p = untouched();
  EXPECT_EQ(get(o.id, p), 1);
  EXPECT_EQ(p, numbered_particle(3, 10, 10));
  EXPECT_EQ(destroy(o.id), 1);
  EXPECT_EQ(read_file("big.IAEAheader"), header);
  EXPECT_EQ(unlink("big.IAEAphsp"), 0);
}

}  // namespace
