// cxx_caller.cpp -- a C++ caller of the shared library: the public header compiled as C++, and its
// named result codes checked against what the operations report
#include <iaea_phsp.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Runs a table of library calls and compares the code each one reports with its named constant
// from the public header. The rows form a sequence rather than independent tests: one row opens a
// write source, later rows probe it and close it, and the last rows read the same, still empty,
// phase space back. The ids pass between rows through local variables of main that the lambdas
// capture by reference. Mismatches are printed and counted, and the count decides the exit status.
struct result_case {
  const char* what;
  std::function<int32_t()> call;  // runs the operation and returns the code it reported
  int32_t expected;
};

// The name length is passed separately from the buffer, so a row can claim a length of 0 or 512
// while the 600 bytes here still cover it. The id starts at -2, and id_out receives whatever the
// library left in it, also when the open was refused.
int32_t new_source(const char* base, int32_t access, int32_t name_length, int32_t* id_out) {
  char name[600];
  std::memset(name, 0, sizeof name);
  std::strncpy(name, base, sizeof name - 1);
  int32_t id = -2, result = 0;
  iaea_new_source(&id, name, &access, &result, name_length);
  if (id_out != nullptr) *id_out = id;
  return result;
}

// Works on its own copy of the id, so the caller's variable keeps its number after the source is
// closed.
int32_t destroy(int32_t id) {
  int32_t result = 0;
  iaea_destroy_source(&id, &result);
  return result;
}

}  // namespace

int main() {
  // Starts at 0, which differs from the -1 that the second row expects after the refused open.
  int32_t refused_id = 0;
  int32_t write_id = -1;
  int32_t read_id = -1;
  const int32_t missing = 7;  // never opened

  // Building the table runs none of the calls; they run in the loop below, from top to bottom.
  // Capturing the ids by reference is therefore essential: a copy taken here would still hold the
  // starting values when a later row used it. Moving a row can change its result, for example by
  // using write_id before it is opened.
  const std::vector<result_case> cases = {
      {"no name buffer",
       [&] {
         int32_t id = 0, access = IAEA_WRITE, result = 0;
         iaea_new_source(&id, nullptr, &access, &result, 80);
         refused_id = id;
         return result;
       },
       IAEA_ERR_NO_NAME},
      {"no name buffer: id", [&] { return refused_id; }, -1},
      {"access 4", [] { return new_source("x", 4, 80, nullptr); }, IAEA_ERR_ACCESS},
      {"name length 512", [] { return new_source("x", IAEA_WRITE, 512, nullptr); },
       IAEA_ERR_NAME_TOO_LONG},
      {"name length 0", [] { return new_source("x", IAEA_WRITE, 0, nullptr); },
       IAEA_ERR_NAME_LENGTH},
      {"read source without files", [&] { return new_source("absent", IAEA_READ, 80, &read_id); },
       IAEA_ERR_HEADER_FILE},
      {"destroy id -1", [] { return destroy(-1); }, IAEA_ERR_ID_NEGATIVE},
      {"destroy id 30", [] { return destroy(30); }, IAEA_ERR_ID_TOO_LARGE},
      {"destroy a closed id", [&] { return destroy(missing); }, IAEA_NO_SOURCE},
      {"write source", [&] { return new_source("cxx_caller", IAEA_WRITE, 80, &write_id); },
       IAEA_NEW_WRITE_INDEX},
      {"record 0",
       [&] {
         // Record numbers start at 1, so 0 is the first value that is too low.
         int64_t record = 0;
         int32_t result = 0;
         iaea_set_record(&write_id, &record, &result);
         return result;
       },
       IAEA_ERR_RECORD_NUMBER_LOW},
      {"record 2 of none",
       [&] {
         // The source holds no particles yet. Record 1, one past the last, is still a valid
         // position, as the next row shows, so 2 is the lowest number that is too high.
         int64_t record = 2;
         int32_t result = 0;
         iaea_set_record(&write_id, &record, &result);
         return result;
       },
       IAEA_ERR_RECORD_NUMBER_HIGH},
      {"record 1 of none",
       [&] {
         int64_t record = 1;
         int32_t result = 0;
         iaea_set_record(&write_id, &record, &result);
         return result;
       },
       IAEA_MOVED},
      {"no chunks",
       [&] {
         // Chunks count from 1, so chunk 1 is in order and the count of 0 is what gets refused.
         int32_t unused = 0, chunk = 1, chunks = 0, result = 0;
         iaea_set_parallel(&write_id, &unused, &chunk, &chunks, &result);
         return result;
       },
       IAEA_ERR_CHUNK_COUNT},
      {"chunk 2 of 1",
       [&] {
         int32_t unused = 0, chunk = 2, chunks = 1, result = 0;
         iaea_set_parallel(&write_id, &unused, &chunk, &chunks, &result);
         return result;
       },
       IAEA_ERR_CHUNK_NUMBER},
      {"extra long 10",
       [&] {
         // Indices start at 0, so the array size itself is the first index out of range. The label
         // functions have no separate result argument; the error comes back in code.
         int32_t index = IAEA_NUM_EXTRA_LONG, code = IAEA_LATCH;
         iaea_set_type_extralong_variable(&write_id, &index, &code);
         return code;
       },
       IAEA_ERR_INDEX},
      {"extra long code beyond ILB1",
       [&] {
         int32_t index = 0, code = IAEA_ILB1 + 1;
         iaea_set_type_extralong_variable(&write_id, &index, &code);
         return code;
       },
       IAEA_ERR_CODE},
      {"extra float code beyond ZLAST",
       [&] {
         int32_t index = 0, code = IAEA_ZLAST + 1;
         iaea_set_type_extrafloat_variable(&write_id, &index, &code);
         return code;
       },
       IAEA_ERR_CODE},
      {"extra long labelled",
       [&] {
         // Reads the label back through the query function instead of trusting the setter alone.
         // It is expected at entry 0 although this source was never given a number of extras.
         int32_t index = 0, code = IAEA_INCREMENTAL_HISTORY_NUMBER;
         iaea_set_type_extralong_variable(&write_id, &index, &code);
         int32_t result = 0, long_codes[IAEA_NUM_EXTRA_LONG] = {},
                 float_codes[IAEA_NUM_EXTRA_FLOAT] = {};
         iaea_get_type_extra_variables(&write_id, &result, long_codes, float_codes);
         return long_codes[0];
       },
       IAEA_INCREMENTAL_HISTORY_NUMBER},
      {"constant of a stored variable",
       [&] {
         // X was not made constant on this source, so asking for its constant value must fail.
         int32_t index = IAEA_X, result = 0;
         float value = 0.0f;
         iaea_get_constant_variable(&write_id, &index, &value, &result);
         return result;
       },
       IAEA_ERR_STORED},
      {"constant of variable 7",
       [&] {
         // The variables run from 0 to 6, with the weight last, so this index is 7.
         int32_t index = IAEA_WEIGHT + 1, result = 0;
         float value = 0.0f;
         iaea_get_constant_variable(&write_id, &index, &value, &result);
         return result;
       },
       IAEA_ERR_INDEX},
      {"print a closed id",
       [&] {
         int32_t result = 0;
         iaea_print_header(&missing, &result);
         return result;
       },
       IAEA_NO_SOURCE},
      {"read from a write source",
       [&] {
         // Reading reports its status through the history argument, which is why that is returned.
         int32_t history = 0, type = 0, longs[IAEA_NUM_EXTRA_LONG];
         float e, wt, x, y, z, u, v, w, floats[IAEA_NUM_EXTRA_FLOAT];
         iaea_get_particle(&write_id, &history, &type, &e, &wt, &x, &y, &z, &u, &v, &w, floats,
                           longs);
         return history;
       },
       IAEA_PARTICLE_NOT_READ},
      {"close the write source", [&] { return destroy(write_id); }, IAEA_CLOSED},
      {"read it back", [&] { return new_source("cxx_caller", IAEA_READ, 80, &read_id); },
       IAEA_NEW_WRITE_INDEX},
      {"particle file matches its header",
       [&] {
         int32_t result = 0;
         iaea_check_file_size_byte_order(&read_id, &result);
         return result;
       },
       IAEA_FILE_MATCHES},
      {"read past the end, then again",
       [&] {
         // No particle was written, so already the first read is past the end and reports a
         // particle not read. Only the next read gives the end-of-file code. An unexpected first
         // code is returned as it is, so it shows up in the failure message.
         int32_t history = 0, type = 0, longs[IAEA_NUM_EXTRA_LONG];
         float e, wt, x, y, z, u, v, w, floats[IAEA_NUM_EXTRA_FLOAT];
         iaea_get_particle(&read_id, &history, &type, &e, &wt, &x, &y, &z, &u, &v, &w, floats,
                           longs);
         if (history != IAEA_PARTICLE_NOT_READ) return history;
         iaea_get_particle(&read_id, &history, &type, &e, &wt, &x, &y, &z, &u, &v, &w, floats,
                           longs);
         return history;
       },
       IAEA_PARTICLE_END_OF_FILE},
      {"close the read source", [&] { return destroy(read_id); }, IAEA_CLOSED},
  };

  int failures = 0;
  for (const result_case& c : cases) {
    // The call changes library state, so it runs once and its code is kept for both the comparison
    // and the message.
    const int32_t got = c.call();
    if (got != c.expected) {
      std::fprintf(stderr, "check failed: %s: %d, expected %d\n", c.what, static_cast<int>(got),
                   static_cast<int>(c.expected));
      ++failures;
    }
  }
  if (failures == 0) std::printf("cxx_caller: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
