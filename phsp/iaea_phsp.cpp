// The source table: opening, closing and updating sources; every operation's further names.
#include "iaea_phsp.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "iaea_phsp_table.h"
#include "utilities.h"

iaea_header_type* p_iaea_header[MAX_NUM_SOURCES];
iaea_record_type* p_iaea_record[MAX_NUM_SOURCES];
int32_t __iaea_source_used[MAX_NUM_SOURCES];
int32_t __iaea_n_source = 0;

namespace iaea_sources {
source_slot source_slots[MAX_NUM_SOURCES];
}  // namespace iaea_sources

using iaea_sources::find_open_source;
using iaea_sources::open_source;
using iaea_sources::source_slot;
using iaea_sources::source_slots;

namespace {

constexpr int32_t ACCESS_READ = 1;
constexpr int32_t ACCESS_WRITE = 2;
constexpr int32_t ACCESS_APPEND = 3;
constexpr int32_t MAX_NAME_LENGTH = LINE_BUFFER_SIZE - 1;

constexpr const char* HEADER_EXTENSION = ".IAEAheader";
constexpr const char* PARTICLE_EXTENSION = ".IAEAphsp";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void refuse(int32_t* source_id, int32_t* result, int32_t code) {
  if (source_id != nullptr) *source_id = -1;
  if (result != nullptr) *result = code;
}

// The lowest released id, else a never-used one; -1 when 29 sources exist. Marks it taken.
int32_t take_source_id() {
  if (__iaea_n_source == 0)
    for (int32_t& used : __iaea_source_used) used = 0;
  for (int32_t id = 0; id < __iaea_n_source; ++id) {
    if (__iaea_source_used[id] == 0) {
      __iaea_source_used[id] = 1;
      return id;
    }
  }
  if (__iaea_n_source >= MAX_OPEN_SOURCES) return -1;
  const int32_t id = __iaea_n_source++;
  __iaea_source_used[id] = 1;
  return id;
}

// Opens the particle file under the name the header file was opened under, never prompting:
// after an empty reply at the header's prompt the file is the bare extension. Gives the slot the
// file's buffers. Returns the stream or null (after a message).
std::FILE* open_particle_file(char* name, const char* mode, int capacity, source_slot& slot) {
  std::FILE* file = nullptr;
  if (name[0] != '\0') {
    file = open_file(name, PARTICLE_EXTENSION, mode, capacity);
  } else {
    file = std::fopen(PARTICLE_EXTENSION, mode);
    if (file == nullptr)
      std::printf("\n ERROR OPENING FILE %s (mode %s)", PARTICLE_EXTENSION, mode);
  }
  if (file == nullptr) return nullptr;
  slot.particles.set_up(file, mode[0] != 'r');
  return file;
}

// Closes both files of slot `id` and releases its objects and the id. Returns false when a file
// of a write or append source could not be closed cleanly: its header text is then not known to
// be whole, or particles still buffered were lost (a full disk shows only at this last flush).
bool release_source(int32_t id) {
  source_slot& slot = source_slots[id];
  const bool written = slot.opened == 1 && slot.access != ACCESS_READ;
  bool files_whole = true;
  if (iaea_header_type* header = p_iaea_header[id]) {
    if (header->header_file != nullptr && std::fclose(header->header_file) != 0 && written)
      files_whole = false;
    header->header_file = nullptr;
    delete header;
  }
  if (iaea_record_type* record = p_iaea_record[id]) {
    // Particles still buffered are written by the close: its failure means they were lost.
    if (std::FILE* file = record->phsp_file) {
      if (std::fclose(file) != 0 && written) {
        std::printf("\n ERROR: The particle file could not be written in full \n");
        files_whole = false;
      }
    }
    record->phsp_file = nullptr;
    delete record;
  }
  slot.particles.release();
  slot = source_slot{};
  p_iaea_header[id] = nullptr;
  p_iaea_record[id] = nullptr;
  __iaea_source_used[id] = 0;
  return files_whole;
}

}  // namespace

extern "C" {

void iaea_new_source(int32_t* source_id, char* name, const int32_t* access, int32_t* result,
                     int32_t name_length) {
  if (name == nullptr) return refuse(source_id, result, 105);
  if (access == nullptr || *access < ACCESS_READ || *access > ACCESS_APPEND)
    return refuse(source_id, result, -99);
  if (name_length > MAX_NAME_LENGTH) return refuse(source_id, result, -100);
  if (name_length <= 0) return refuse(source_id, result, -101);
  const int32_t mode = *access;

  const int32_t id = take_source_id();
  if (id < 0) return refuse(source_id, result, -98);
  *source_id = id;
  source_slot& slot = source_slots[id];
  slot = source_slot{};
  slot.access = mode;

  // The name as both files are opened under: a copy of its own, so that cutting the trailing
  // blanks of a name that fills the caller's buffer writes nothing past that buffer.
  char base_name[LINE_BUFFER_SIZE];
  std::memcpy(base_name, name, static_cast<std::size_t>(name_length));
  base_name[name_length] = '\0';
  if (name[name_length - 1] != '\0') {
    int32_t end = name_length;
    while (end > 0 && is_blank(base_name[end - 1])) --end;
    if (end == 0) end = 1;  // a name of blanks only keeps one blank and is not prompted for
    base_name[end] = '\0';
    if (end < name_length) name[end] = '\0';
  }

  iaea_header_type* header = new (std::nothrow) iaea_header_type();
  p_iaea_header[id] = header;
  if (header == nullptr) {
    *result = -96;
    return;
  }
  static constexpr const char* header_modes[] = {"rb", "wb", "r+b"};
  const char* header_mode = header_modes[mode - 1];
  if (base_name[0] == '\0') {
    // open_file asks at the console and stores the typed word, NUL included, in the caller's
    // buffer; the particle file is then opened under that word.
    header->header_file = open_file(name, HEADER_EXTENSION, header_mode, name_length);
    const std::size_t typed = strnlen(name, static_cast<std::size_t>(name_length));
    std::memcpy(base_name, name, typed);
    base_name[typed] = '\0';
  } else {
    header->header_file = open_file(base_name, HEADER_EXTENSION, header_mode, sizeof base_name);
  }
  if (header->header_file == nullptr) {
    *result = -96;
    return;
  }

  iaea_record_type* record = new (std::nothrow) iaea_record_type();
  p_iaea_record[id] = record;
  if (record == nullptr) {
    *result = -1;
    return;
  }
  header->initialize_counters();

  if (mode == ACCESS_WRITE) {
    std::strcpy(header->title, "PHASESPACE in IAEA format");
    header->iaea_index = 1000;
    *result = 1000;
    record->phsp_file = open_particle_file(base_name, "wb", sizeof base_name, slot);
    if (record->phsp_file == nullptr) {
      *result = -94;
      return;
    }
    if (record->initialize() != 0) {
      *result = -1;
      return;
    }
    if (header->set_record_contents(record) != 0) {
      *result = -95;
      return;
    }
    slot.opened = 1;
    return;
  }

  if (header->read_header() != 0) {
    *result = -93;
    return;
  }
  // The header gives each type's mean energy; the statistics keep the weighted sum.
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) header->sum_energy[t] *= header->sum_weight[t];
  record->phsp_file =
      open_particle_file(base_name, mode == ACCESS_READ ? "rb" : "a+b", sizeof base_name, slot);
  if (record->phsp_file == nullptr) {
    *result = -94;
    return;
  }
  if (record->initialize() != 0) {
    *result = -1;
    return;
  }
  if (header->get_record_contents(record) != 0) {
    *result = -91;
    return;
  }
  slot.opened = 1;
  *result = header->iaea_index;
}

void iaea_destroy_source(const int32_t* source_id, int32_t* result) {
  if (source_id == nullptr) {
    *result = -1;
    return;
  }
  const int32_t id = *source_id;
  if (id >= MAX_NUM_SOURCES) {
    *result = -98;
    return;
  }
  if (id < 0) {
    *result = -97;
    return;
  }
  iaea_header_type* header = p_iaea_header[id];
  if (header == nullptr || header->header_file == nullptr) {
    *result = -1;
    return;
  }
  // A failed opening is released without a header written: its header may be partly read, and
  // the file on disk must stay as it was.
  bool files_whole = true;
  if (source_slots[id].opened == 1) files_whole = header->write_header() == 0;
  if (!release_source(id)) files_whole = false;
  *result = files_whole ? 1 : -2;
}

void iaea_update_header(const int32_t* source_id, int32_t* result) {
  const open_source source = find_open_source(source_id);
  if (source.header == nullptr) {
    *result = -1;
    return;
  }
  *result = source.header->write_header() == 0 ? 1 : -2;
}

// Every operation's five further names pass their arguments on to the operation unchanged.
#define IAEA_PHSP_DEFINE_FURTHER_NAMES_(name, NAME, params, args) \
  void name##_ params { name args; }                              \
  void name##__ params { name args; }                             \
  void NAME params { name args; }                                 \
  void NAME##_ params { name args; }                              \
  void NAME##__ params { name args; }

IAEA_PHSP_OPERATIONS(IAEA_PHSP_DEFINE_FURTHER_NAMES_)

#undef IAEA_PHSP_DEFINE_FURTHER_NAMES_

}  // extern "C"
