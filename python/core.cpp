// The compiled core of the Python module: phase-space sources and whole numpy arrays of particles.
#include <fcntl.h>
#include <iaea_phsp.h>
#include <iaea_phsp/columns.h>
#include <iaea_phsp/convert.h>
#include <iaea_phsp/copies.h>
#include <iaea_phsp/header.h>
#include <iaea_phsp/messages.h>
#include <iaea_phsp/partitions.h>
#include <iaea_phsp/statistics.h>
#include <iaea_phsp/utilities.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "column_arrays.h"
#include "file_io.h"
#include "library_texts.h"
#include "replace_files.h"

namespace py = pybind11;

namespace {

// The library's source table is process-wide and unguarded: every call the module makes into the
// library runs under this one lock. It is only ever waited for with the interpreter lock
// released, so a thread that holds it may take the interpreter lock back without a deadlock.
std::mutex library_mutex;

std::unique_lock<std::mutex> lock_library() {
  py::gil_scoped_release release;
  return std::unique_lock<std::mutex>(library_mutex);
}

[[noreturn]] void raise_os_error(int error, const std::string& message, const std::string& file) {
  // OSError picks its subclass from the error number: FileNotFoundError, PermissionError, ...
  PyObject* args = Py_BuildValue("(iss)", error, message.c_str(), file.c_str());
  if (args != nullptr) {
    PyObject* exception = PyObject_Call(PyExc_OSError, args, nullptr);
    Py_DECREF(args);
    if (exception != nullptr) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
      Py_DECREF(exception);
    }
  }
  throw py::error_already_set();
}

// The module's own changes to files go through the seam too, so that a fault-injection build of
// the module fails them as it fails the library's.

// Raises OSError for errno, about `file`.
[[noreturn]] void raise_errno(const std::string& message, const std::string& file) {
  raise_os_error(errno != 0 ? errno : EIO, message, file);
}

// Opens the existing file `name` for writing without waiting on a FIFO or a device, and refuses
// anything but a regular file. Returns the descriptor.
int open_regular_for_writing(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) raise_errno("cannot open the file to restore it", name);
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    const int error = known ? EINVAL : errno;
    ::close(fd);
    raise_os_error(error, "not a regular file", name);
  }
  return fd;
}

// Writes all of `data` at the descriptor's position; false with errno set when it could not.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = file_io::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the file `name`, which must not exist, with the bytes `data` and the permission bits
// `mode`. A file that could not be written in full is removed again; raises OSError.
void create_file(const std::string& name, const py::bytes& data, int mode) {
  const std::string bytes = data;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        static_cast<mode_t>(mode));
  if (fd < 0) raise_errno("cannot create the file", name);
  bool whole = write_all(fd, bytes) && ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  const int error = errno;
  ::close(fd);
  if (!whole) {
    file_io::unlink(name.c_str());
    errno = error;
    raise_errno("cannot write the file in full", name);
  }
}

// Writes `data` over the regular file `name` from its start and cuts it to that length.
void overwrite_file(const std::string& name, const py::bytes& data) {
  const std::string bytes = data;
  const int fd = open_regular_for_writing(name);
  const bool whole =
      write_all(fd, bytes) && file_io::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  if (!whole) raise_errno("cannot write the file in full", name);
}

// Cuts the regular file `name` to `size` bytes.
void truncate_file(const std::string& name, int64_t size) {
  if (size < 0) throw py::value_error("a file cannot be cut to a negative length");
  const int fd = open_regular_for_writing(name);
  const bool cut = file_io::ftruncate(fd, static_cast<off_t>(size)) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  if (!cut) raise_errno("cannot cut the file back", name);
}

// Removes the file `name`; one that is not there is no error.
void remove_file(const std::string& name) {
  if (file_io::unlink(name.c_str()) != 0 && errno != ENOENT)
    raise_errno("cannot remove the file", name);
}

// Gives each finished file (`from`) its name (`to`) as one step: when any rename fails, every
// `to` holds what it held before and OSError is raised.
void replace_all(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<replace_files::move> moves;
  for (const auto& [from, to] : pairs) moves.push_back({from, to});
  if (moves.empty()) return;
  errno = 0;
  if (replace_files::replace_all(moves) != 0)
    raise_errno("the new files could not take their names; the old ones are kept", moves.back().to);
}

// Why the existing file `name` may not be replaced, as the module's constants REPLACEABLE,
// LOCKED and NOT_WRITABLE tell it.
int may_replace(const std::string& name) {
  return static_cast<int>(replace_files::may_replace(name));
}

constexpr const char* VARIABLE_NAMES[IAEA_NUM_VARIABLES] = {"x", "y", "z", "u", "v", "w", "weight"};
constexpr const char* TYPE_NAMES[IAEA_NUM_TYPES] = {"photon", "electron", "positron", "neutron",
                                                    "proton"};

// The three coordinates, the first of the variables.
constexpr int N_COORDINATES = 3;

// The messages the library kept of the latest operation on source `id` (or, with
// IAEA_MESSAGES_OF_OPENING, of the latest opening), on one line; empty when it gave none.
std::string kept_messages(int32_t id) {
  return library_texts::one_line(library_texts::kept_messages(id));
}

// The text without the white space around it.
std::string trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// What a keyword of the header holds, as the module hands it out.
enum class keyword_kind : uint8_t {
  integer,              // a 32-bit number of the header's numbers
  count,                // a 64-bit number of them
  type_count,           // the PARTICLES of one type
  real,                 // a 32-bit float of them
  text,                 // a text, taken by its name
  record_contents,      // the layout
  record_constant,      // the values of the variables not stored
  particle_statistics,  // the statistics of each type present
  geometry_statistics,  // the extremes of each stored coordinate
};

struct header_keyword {
  const char* name;
  keyword_kind kind;
  int32_t iaea_header_info::*integer_field = nullptr;
  int64_t iaea_header_info::*count_field = nullptr;
  float iaea_header_info::*real_field = nullptr;
  int type_index = 0;  // for a type_count: 0 photons .. 4 protons
};

constexpr header_keyword integer(const char* name, int32_t iaea_header_info::*field) {
  return {name, keyword_kind::integer, field};
}
constexpr header_keyword count(const char* name, int64_t iaea_header_info::*field) {
  return {name, keyword_kind::count, nullptr, field};
}
constexpr header_keyword type_count(const char* name, int type_index) {
  return {name, keyword_kind::type_count, nullptr, nullptr, nullptr, type_index};
}
constexpr header_keyword real(const char* name, float iaea_header_info::*field) {
  return {name, keyword_kind::real, nullptr, nullptr, field};
}
constexpr header_keyword of_kind(const char* name, keyword_kind kind) { return {name, kind}; }

// Every keyword of the format, in the order of the header dictionary (the order in which the
// library reads a header file).
constexpr header_keyword header_keywords[] = {
    integer("FILE_TYPE", &iaea_header_info::file_type),
    count("CHECKSUM", &iaea_header_info::checksum),
    integer("RECORD_LENGTH", &iaea_header_info::record_length),
    integer("BYTE_ORDER", &iaea_header_info::byte_order),
    of_kind("RECORD_CONTENTS", keyword_kind::record_contents),
    of_kind("RECORD_CONSTANT", keyword_kind::record_constant),
    of_kind("COORDINATE_SYSTEM_DESCRIPTION", keyword_kind::text),
    of_kind("INPUT_FILE_FOR_EVENT_GENERATOR", keyword_kind::text),
    count("ORIG_HISTORIES", &iaea_header_info::orig_histories),
    count("PARTICLES", &iaea_header_info::n_particles),
    type_count("PHOTONS", IAEA_PHOTON - 1),
    type_count("ELECTRONS", IAEA_ELECTRON - 1),
    type_count("POSITRONS", IAEA_POSITRON - 1),
    type_count("NEUTRONS", IAEA_NEUTRON - 1),
    type_count("PROTONS", IAEA_PROTON - 1),
    integer("IAEA_INDEX", &iaea_header_info::iaea_index),
    of_kind("TITLE", keyword_kind::text),
    of_kind("MACHINE_TYPE", keyword_kind::text),
    of_kind("MONTE_CARLO_CODE_VERSION", keyword_kind::text),
    real("GLOBAL_PHOTON_ENERGY_CUTOFF", &iaea_header_info::photon_energy_cutoff),
    real("GLOBAL_PARTICLE_ENERGY_CUTOFF", &iaea_header_info::particle_energy_cutoff),
    of_kind("TRANSPORT_PARAMETERS", keyword_kind::text),
    of_kind("BEAM_NAME", keyword_kind::text),
    of_kind("FIELD_SIZE", keyword_kind::text),
    of_kind("NOMINAL_SSD", keyword_kind::text),
    of_kind("VARIANCE_REDUCTION_TECHNIQUES", keyword_kind::text),
    of_kind("INITIAL_SOURCE_DESCRIPTION", keyword_kind::text),
    of_kind("MC_INPUT_FILENAME", keyword_kind::text),
    of_kind("PUBLISHED_REFERENCE", keyword_kind::text),
    of_kind("AUTHORS", keyword_kind::text),
    of_kind("INSTITUTION", keyword_kind::text),
    of_kind("LINK_VALIDATION", keyword_kind::text),
    of_kind("ADDITIONAL_NOTES", keyword_kind::text),
    of_kind("STATISTICAL_INFORMATION_PARTICLES", keyword_kind::particle_statistics),
    of_kind("STATISTICAL_INFORMATION_GEOMETRY", keyword_kind::geometry_statistics),
};

// The text of header keyword `keyword` of open source `id`, as the header holds it.
std::string header_text(int32_t id, const char* keyword) {
  std::string text;
  if (!library_texts::header_text(id, keyword, text))
    throw py::value_error(std::string("the header gives no text for ") + keyword);
  return text;
}

// Every keyword of a header as a Python value: numbers, texts (`text_of` gives each as the
// header holds it), and dictionaries for the layout and the two statistics blocks.
template <typename TextOf>
py::dict header_dict(const iaea_header_info& h, const TextOf& text_of) {
  py::dict d;
  for (const header_keyword& k : header_keywords) {
    switch (k.kind) {
      case keyword_kind::integer:
        d[k.name] = h.*k.integer_field;
        break;
      case keyword_kind::count:
        d[k.name] = h.*k.count_field;
        break;
      case keyword_kind::type_count:
        d[k.name] = h.particle_count[k.type_index];
        break;
      case keyword_kind::real:
        d[k.name] = static_cast<double>(h.*k.real_field);
        break;
      case keyword_kind::text:
        d[k.name] = py::bytes(trimmed(text_of(k.name))).attr("decode")("utf-8", "replace");
        break;
      case keyword_kind::record_contents: {
        py::dict contents;
        for (int v = 0; v < IAEA_NUM_VARIABLES; ++v) contents[VARIABLE_NAMES[v]] = h.stored[v];
        contents["extra_floats"] = h.n_extra_float;
        contents["extra_longs"] = h.n_extra_long;
        py::list float_types, long_types;
        for (int i = 0; i < h.n_extra_float && i < IAEA_NUM_EXTRA_FLOAT; ++i)
          float_types.append(h.extrafloat_type[i]);
        for (int i = 0; i < h.n_extra_long && i < IAEA_NUM_EXTRA_LONG; ++i)
          long_types.append(h.extralong_type[i]);
        contents["extra_float_types"] = float_types;
        contents["extra_long_types"] = long_types;
        d[k.name] = contents;
        break;
      }
      case keyword_kind::record_constant: {
        py::dict constants;
        for (int v = 0; v < IAEA_NUM_VARIABLES; ++v)
          if (h.stored[v] != 1) constants[VARIABLE_NAMES[v]] = h.constant[v];
        d[k.name] = constants;
        break;
      }
      case keyword_kind::particle_statistics: {
        py::dict stats;
        for (int t = 0; t < IAEA_NUM_TYPES; ++t) {
          if (h.particle_count[t] <= 0) continue;
          py::dict row;
          row["weight"] = h.sum_weight[t];
          row["min_weight"] = h.min_weight[t];
          row["max_weight"] = h.max_weight[t];
          row["mean_energy"] = h.sum_weight[t] > 0 ? h.sum_energy[t] / h.sum_weight[t] : 0.0;
          row["min_energy"] = h.min_energy[t];
          row["max_energy"] = h.max_energy[t];
          stats[TYPE_NAMES[t]] = row;
        }
        d[k.name] = stats;
        break;
      }
      case keyword_kind::geometry_statistics: {
        py::dict geometry;
        const double minimum[N_COORDINATES] = {h.x_min, h.y_min, h.z_min};
        const double maximum[N_COORDINATES] = {h.x_max, h.y_max, h.z_max};
        for (int c = 0; c < N_COORDINATES; ++c)
          if (h.stored[c] == 1)
            geometry[VARIABLE_NAMES[c]] = py::make_tuple(minimum[c], maximum[c]);
        d[k.name] = geometry;
        break;
      }
    }
  }
  return d;
}

template <typename T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// What a phase space must not hold, in the order a particle's faults are told; the Python layer
// words each one.
enum particle_fault : int {
  TYPE_FAULT,
  ENERGY_FAULT,
  WEIGHT_FAULT,
  X_FAULT,
  Y_FAULT,
  Z_FAULT,
  DIRECTION_FAULT,  // u^2 + v^2 above 1 + tolerance
  W_FAULT,          // a given w whose magnitude does not go with u and v
};

// The first particle at fault and its first fault, or (-1, -1) when every particle passes: a type
// outside 1 to 5, an energy, weight or position that is not finite, a negative weight,
// u^2 + v^2 above 1 + `tolerance`, or w^2 + u^2 + v^2 apart from 1 by more than `tolerance` when
// `w` is given. A column of one value is a constant of the layout. One pass over the particles,
// the interpreter free meanwhile.
std::pair<int64_t, int> first_fault(const carray<int32_t>& type, const carray<float>& energy,
                                    const carray<float>& weight, const carray<float>& x,
                                    const carray<float>& y, const carray<float>& z,
                                    const carray<float>& u, const carray<float>& v,
                                    const std::optional<carray<float>>& w, double tolerance) {
  const py::ssize_t n = type.size();
  struct column {
    const float* values;
    py::ssize_t step;  // 0 for a constant
  };
  const auto column_of = [n](const carray<float>& a, const char* name) {
    if (a.size() != n && a.size() != 1)
      throw py::value_error(std::string(name) + " has neither one value per particle nor one");
    return column{a.data(), a.size() == 1 ? 0 : 1};
  };
  const column e = column_of(energy, "energy"), wt = column_of(weight, "weight");
  const column positions[] = {column_of(x, "x"), column_of(y, "y"), column_of(z, "z")};
  const column cu = column_of(u, "u"), cv = column_of(v, "v");
  const std::optional<column> cw = w ? std::optional<column>(column_of(*w, "w")) : std::nullopt;
  const int32_t* types = type.data();
  py::gil_scoped_release free;
  for (py::ssize_t i = 0; i < n; ++i) {
    if (types[i] < 1 || types[i] > IAEA_NUM_TYPES) return {i, TYPE_FAULT};
    if (!std::isfinite(e.values[i * e.step])) return {i, ENERGY_FAULT};
    const float weight_i = wt.values[i * wt.step];
    if (!(std::isfinite(weight_i) && weight_i >= 0)) return {i, WEIGHT_FAULT};
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(positions[k].values[i * positions[k].step])) return {i, X_FAULT + k};
    const double ui = cu.values[i * cu.step], vi = cv.values[i * cv.step];
    const double across = ui * ui + vi * vi;
    if (!(across <= 1 + tolerance)) return {i, DIRECTION_FAULT};
    if (cw) {
      const double wi = cw->values[i * cw->step];
      if (!(std::abs(wi * wi + across - 1) <= tolerance)) return {i, W_FAULT};
    }
  }
  return {-1, -1};
}

// The arrays that a read fills: new ones, or with `into` those of a read before, whose first
// rows it then overwrites. Of `into`, only arrays that own their memory, one for each column, are
// taken, so that no two columns share memory: one column's values would overwrite another's.
class read_arrays {
 public:
  explicit read_arrays(const std::optional<py::dict>& into) : into_(into) {}

  // The array of `column` for `count` particles; `width` is the number of columns of a 2-D
  // array, or -1 for a 1-D one. Raises ValueError for an array of `into` that no such read gave:
  // another type, shape or order, fewer rows, read-only, a view, or one taken already.
  template <typename T>
  py::array_t<T> take(const char* column, py::ssize_t count, py::ssize_t width) {
    if (!into_) return width < 0 ? py::array_t<T>(count) : py::array_t<T>({count, width});
    const py::object given = into_->contains(column) ? py::object((*into_)[column]) : py::none();
    if (py::isinstance<py::array_t<T>>(given) &&
        std::find(taken_.begin(), taken_.end(), given.ptr()) == taken_.end()) {
      auto array = py::reinterpret_borrow<py::array_t<T>>(given);
      const bool fits = (array.flags() & py::array::c_style) && array.writeable() &&
                        array.owndata() && array.ndim() == (width < 0 ? 1 : 2) &&
                        array.shape(0) >= count && (width < 0 || array.shape(1) == width);
      if (fits) {
        taken_.push_back(given.ptr());
        return array;
      }
    }
    throw py::value_error(std::string("cannot read into the arrays given: ") + column +
                          " is not an array of its own that a read of as many particles gave");
  }

 private:
  const std::optional<py::dict>& into_;
  std::vector<PyObject*> taken_;
};

// One open source of the library, closed when the object is closed or collected.
class source {
 public:
  source(const std::string& name, int32_t access) : name_(name) {
    if (name.empty()) throw py::value_error("a phase space needs a name");
    if (name.find('\0') != std::string::npos)
      throw py::value_error("a phase-space name cannot hold a NUL character");
    if (name.size() >= IAEA_MAX_NAME_LENGTH)
      throw py::value_error("phase-space name longer than " +
                            std::to_string(IAEA_MAX_NAME_LENGTH - 1) + " characters: " + name);
    auto lock = lock_library();
    int32_t result = 0;
    int32_t id = new_source(name, access, result);
    const int error = errno;
    const std::string message = kept_messages(IAEA_MESSAGES_OF_OPENING);
    const bool opened = id >= 0 && is_open(id);
    if (!opened && id >= 0) {
      int32_t released = 0;
      iaea_destroy_source(&id, &released);
    }
    if (opened) {
      id_ = id;
      messages_ = message;
      return;
    }
    const std::string header_file = name + ".IAEAheader";
    const std::string particle_file = name + ".IAEAphsp";
    switch (result) {
      case IAEA_ERR_HEADER_FILE:
        raise_os_error(error != 0 ? error : EIO, message, header_file);
      case IAEA_ERR_PARTICLE_FILE:
        raise_os_error(error != 0 ? error : EIO, message, particle_file);
      case IAEA_ERR_TABLE_FULL:
        throw py::value_error("no more than " + std::to_string(IAEA_MAX_SOURCES) +
                              " phase spaces can be open at once");
      case IAEA_ERR_SAME_FILE:
        throw py::value_error("the phase space " + name + " is open in this process already");
      case IAEA_ERR_LOCKED:
        raise_os_error(EBUSY, "another process is writing the phase space", header_file);
      default:
        throw py::value_error(header_file + ": " +
                              (message.empty() ? "not a readable phase-space header" : message));
    }
  }
  source(const source&) = delete;
  source& operator=(const source&) = delete;
  ~source() {
    if (id_ < 0) return;
    try {
      auto lock = lock_library();
      close_quietly(id_);
    } catch (...) {
    }
    id_ = -1;
  }

  // Writes the header and closes both files; returns the library's messages. Raises OSError
  // when a file could not be written in full.
  std::string close() {
    if (id_ < 0) return {};
    auto lock = lock_library();
    int32_t result = 0;
    const int32_t id = id_;
    iaea_destroy_source(&id, &result);
    const int error = errno;
    id_ = -1;
    const std::string message = kept_messages(id);
    if (result != IAEA_CLOSED)
      raise_os_error(error != 0 ? error : EIO, message.empty() ? "not written" : message, name_);
    return message;
  }

  const std::string& messages() const { return messages_; }

  // The device and inode numbers of the header file and the particle file of the source, found
  // by the names the library gave them.
  std::vector<std::pair<uint64_t, uint64_t>> files() {
    auto lock = lock_library();
    require_open();
    std::vector<std::pair<uint64_t, uint64_t>> ids;
    for (const char* extension : {".IAEAheader", ".IAEAphsp"}) {
      char file_name[LINE_BUFFER_SIZE] = {};
      struct stat status {};
      if (phsp_file_name(name_.c_str(), extension, file_name) == 0 &&
          ::stat(file_name, &status) == 0)
        ids.emplace_back(static_cast<uint64_t>(status.st_dev),
                         static_cast<uint64_t>(status.st_ino));
    }
    return ids;
  }

  py::dict header() {
    auto lock = lock_library();
    // Statistics are those of the header file as read, grown by the particles written.
    return header_dict(header_info(),
                       [this](const char* keyword) { return header_text(id_, keyword); });
  }

  int64_t particle_file_size() {
    auto lock = lock_library();
    return header_info().particle_file_bytes;
  }

  // Moves to record `number` (the first is 1); raises IndexError for a refused number, told as
  // the module counts particles, from 0.
  void set_record(int64_t number) {
    auto lock = lock_library();
    require_open();
    int32_t result = 0;
    iaea_set_record(&id_, &number, &result);
    if (result == IAEA_ERR_RECORD_NUMBER_LOW || result == IAEA_ERR_RECORD_NUMBER_HIGH)
      throw py::index_error("particle " + std::to_string(number - 1) +
                            " is outside the phase space (particles count from 0)");
    if (result != IAEA_MOVED)
      raise_os_error(errno != 0 ? errno : EIO, "cannot move in the particle file", name_);
  }

  // The first particle and the particles of each of n parts cut at starts of histories, as the
  // library finds them; the source is at its first record afterwards.
  std::vector<std::pair<int64_t, int64_t>> partitions(int64_t n) {
    if (n < 1)
      throw py::value_error("a phase space is cut into 1 part or more, not " + std::to_string(n));
    std::vector<int64_t> first(static_cast<std::size_t>(n)), count(first.size());
    auto lock = lock_library();
    require_open();
    int32_t result = 0;
    iaea_find_partitions(&id_, &n, first.data(), count.data(), &result);
    if (result == IAEA_PARTITIONS_READ_FAILED) {
      const std::string message = kept_messages(id_);
      throw py::value_error(name_ + ".IAEAphsp: the parts could not be found" +
                            (message.empty() ? std::string(": it ends too soon") : ": " + message));
    }
    if (result != IAEA_PARTITIONS_DONE) throw_closed();
    std::vector<std::pair<int64_t, int64_t>> parts;
    for (std::size_t i = 0; i < first.size(); ++i) parts.emplace_back(first[i], count[i]);
    return parts;
  }

  // Moves to the first record of share `chunk` (from 1) of `n_chunks`.
  void set_parallel(int32_t chunk, int32_t n_chunks) {
    auto lock = lock_library();
    require_open();
    int32_t result = 0, unused = 0;
    iaea_set_parallel(&id_, &unused, &chunk, &n_chunks, &result);
    if (result == IAEA_ERR_CHUNK_COUNT || result == IAEA_ERR_CHUNK_NUMBER)
      throw py::index_error("share " + std::to_string(chunk - 1) + " of " +
                            std::to_string(n_chunks) + " does not exist (shares count from 0)");
    if (result != IAEA_MOVED)
      raise_os_error(errno != 0 ? errno : EIO, "cannot move in the particle file", name_);
  }

  // The next n particles as numpy arrays. With `into`, the arrays of a read of n particles or more
  // before, they are read into the first n rows of those arrays, which are returned. Raises
  // ValueError with the library's message when the particle file ends before them.
  py::dict read(int64_t n, const std::optional<py::dict>& into) {
    if (n < 0) throw py::value_error("a negative number of particles");
    auto lock = lock_library();
    const auto [n_floats, n_longs] = extra_counts();
    const py::ssize_t count = static_cast<py::ssize_t>(n);
    read_arrays arrays(into);
    auto history = arrays.take<int32_t>("history", count, -1);
    auto type = arrays.take<int32_t>("type", count, -1);
    auto energy = arrays.take<float>("energy", count, -1);
    auto weight = arrays.take<float>("weight", count, -1);
    auto x = arrays.take<float>("x", count, -1);
    auto y = arrays.take<float>("y", count, -1);
    auto z = arrays.take<float>("z", count, -1);
    auto u = arrays.take<float>("u", count, -1);
    auto v = arrays.take<float>("v", count, -1);
    auto w = arrays.take<float>("w", count, -1);
    auto extra_floats = arrays.take<float>("extra_floats", count, n_floats);
    auto extra_longs = arrays.take<int32_t>("extra_longs", count, n_longs);
    const iaea_columns columns{type.mutable_data(),
                               energy.mutable_data(),
                               weight.mutable_data(),
                               x.mutable_data(),
                               y.mutable_data(),
                               z.mutable_data(),
                               u.mutable_data(),
                               v.mutable_data(),
                               w.mutable_data(),
                               history.mutable_data(),
                               extra_floats.mutable_data(),
                               extra_longs.mutable_data(),
                               IAEA_COLUMNS_NO_STATISTICS};
    int64_t got = 0;
    int32_t result = IAEA_COLUMNS_DONE;
    std::string message;
    {
      // The source's statistics are not kept: the header was taken before the particles.
      py::gil_scoped_release release;
      iaea_read_columns(&id_, &n, &columns, &got, &result);
      if (result != IAEA_COLUMNS_DONE) message = kept_messages(id_);
    }
    if (result != IAEA_COLUMNS_DONE)
      throw py::value_error(name_ + ".IAEAphsp: particle " + std::to_string(got) +
                            " of those asked for (from 0) could not be read" +
                            (message.empty() ? "" : ": " + message));
    py::dict d;
    d["history"] = history;
    d["type"] = type;
    d["energy"] = energy;
    d["weight"] = weight;
    d["x"] = x;
    d["y"] = y;
    d["z"] = z;
    d["u"] = u;
    d["v"] = v;
    d["w"] = w;
    d["extra_floats"] = extra_floats;
    d["extra_longs"] = extra_longs;
    return d;
  }

  // Writes n particles from 1-D arrays of n entries (2-D n by the extra counts for the extras).
  void write(const carray<int32_t>& history, const carray<int32_t>& type,
             const carray<float>& energy, const carray<float>& weight, const carray<float>& x,
             const carray<float>& y, const carray<float>& z, const carray<float>& u,
             const carray<float>& v, const carray<float>& w, const carray<float>& extra_floats,
             const carray<int32_t>& extra_longs) {
    auto lock = lock_library();
    const auto [n_floats, n_longs] = extra_counts();
    const py::ssize_t n = type.size();
    const py::array* one_per_particle[] = {&history, &energy, &weight, &x, &y, &z, &u, &v, &w};
    for (const py::array* column : one_per_particle) {
      if (column->ndim() != 1 || column->size() != n)
        throw py::value_error("every particle array needs one entry per particle");
    }
    if (type.ndim() != 1)
      throw py::value_error("every particle array needs one entry per particle");
    if (extra_floats.ndim() != 2 || extra_floats.shape(0) != n || extra_floats.shape(1) != n_floats)
      throw py::value_error("extra_floats needs " + std::to_string(n_floats) +
                            " columns, one row per particle");
    if (extra_longs.ndim() != 2 || extra_longs.shape(0) != n || extra_longs.shape(1) != n_longs)
      throw py::value_error("extra_longs needs " + std::to_string(n_longs) +
                            " columns, one row per particle");
    // The library takes the columns of a write as they are and changes none of them.
    const iaea_columns columns{const_cast<int32_t*>(type.data()),
                               const_cast<float*>(energy.data()),
                               const_cast<float*>(weight.data()),
                               const_cast<float*>(x.data()),
                               const_cast<float*>(y.data()),
                               const_cast<float*>(z.data()),
                               const_cast<float*>(u.data()),
                               const_cast<float*>(v.data()),
                               const_cast<float*>(w.data()),
                               const_cast<int32_t*>(history.data()),
                               const_cast<float*>(extra_floats.data()),
                               const_cast<int32_t*>(extra_longs.data()),
                               0};
    const int64_t given = n;
    int64_t written = 0;
    int32_t result = IAEA_COLUMNS_DONE;
    int error = 0;
    {
      py::gil_scoped_release release;
      errno = 0;
      iaea_write_columns(&id_, &given, &columns, &written, &result);
      error = errno;
    }
    if (result != IAEA_COLUMNS_DONE || written != n)
      raise_os_error(
          error != 0 ? error : EIO,
          "particle " + std::to_string(written) + " of those given (from 0) could not be written",
          name_ + ".IAEAphsp");
  }

  // Copies the next n records of read source `from` to this write source as they stand, through
  // the library's record copy, in blocks so that the interpreter lock is given up between them.
  // Raises ValueError for another layout or a record that cannot be read, OSError for a record
  // that cannot be written.
  void copy_from(source& from, int64_t n) {
    constexpr int64_t BLOCK = int64_t{1} << 20;
    int64_t done = 0;
    while (done < n) {
      auto lock = lock_library();
      require_open();
      from.require_open();
      const int64_t asked = std::min(BLOCK, n - done);
      const int32_t flags = 0;
      int64_t copied = 0;
      int32_t result = IAEA_COPY_DONE;
      int error = 0;
      {
        py::gil_scoped_release release;
        errno = 0;
        iaea_copy_records(&from.id_, &id_, &asked, &flags, &copied, &result);
        error = errno;
      }
      done += copied;
      if (result == IAEA_COPY_WRITE_FAILED)
        raise_os_error(error != 0 ? error : EIO,
                       "particle " + std::to_string(done) + " of the copy could not be written",
                       name_ + ".IAEAphsp");
      if (result == IAEA_COPY_NOT_A_PAIR)
        throw py::value_error(from.name_ + " and " + name_ + " differ in layout");
      if (result != IAEA_COPY_DONE || copied != asked)
        throw py::value_error(from.name_ + ".IAEAphsp: particle " + std::to_string(done) +
                              " (from 0) could not be read: " + kept_messages(from.id_));
    }
  }

  // Sets the record layout of a source that is written: the constant variables (index 0 x to 6
  // weight) and the meaning codes of the extra floats and longs, whose counts follow from them.
  void set_layout(const std::vector<std::pair<int32_t, float>>& constants,
                  const std::vector<int32_t>& float_types, const std::vector<int32_t>& long_types) {
    if (float_types.size() > IAEA_NUM_EXTRA_FLOAT || long_types.size() > IAEA_NUM_EXTRA_LONG)
      throw py::value_error("a record holds at most 10 extra floats and 10 extra longs");
    auto lock = lock_library();
    require_open();
    for (auto [index, value] : constants) {
      if (!std::isfinite(value)) throw py::value_error("a constant must be a finite number");
      float given = value;
      iaea_set_constant_variable(&id_, &index, &given);
      if (given != value) throw py::value_error("no variable of index " + std::to_string(index));
    }
    const int32_t n_floats = static_cast<int32_t>(float_types.size());
    const int32_t n_longs = static_cast<int32_t>(long_types.size());
    iaea_set_extra_numbers(&id_, &n_floats, &n_longs);
    for (int32_t i = 0; i < n_floats; ++i) {
      int32_t code = float_types[static_cast<std::size_t>(i)];
      iaea_set_type_extrafloat_variable(&id_, &i, &code);
      if (code < 0)
        throw py::value_error("extra float meaning code " +
                              std::to_string(float_types[static_cast<std::size_t>(i)]) +
                              " is not 0 to 3");
    }
    for (int32_t i = 0; i < n_longs; ++i) {
      int32_t code = long_types[static_cast<std::size_t>(i)];
      iaea_set_type_extralong_variable(&id_, &i, &code);
      if (code < 0)
        throw py::value_error("extra long meaning code " +
                              std::to_string(long_types[static_cast<std::size_t>(i)]) +
                              " is not 0 to 7");
    }
  }

  // Takes the descriptive keywords of a header dictionary (texts, IAEA_INDEX, ORIG_HISTORIES,
  // the two cut-offs) into the header of a source that is written. Others are ignored.
  void set_descriptions(const py::dict& values) {
    auto lock = lock_library();
    require_open();
    for (const header_keyword& k : header_keywords) {
      if (!values.contains(k.name)) continue;
      const py::object value = values[k.name];
      if (value.is_none()) continue;
      if (k.kind == keyword_kind::text) {
        set_text(k.name, value.cast<std::string>());
      } else if (k.kind == keyword_kind::real) {
        set_number(k.name, real_value(k.name, value));
      } else if (std::strcmp(k.name, "IAEA_INDEX") == 0) {
        set_number(k.name, static_cast<double>(integer_value(k.name, value,
                                                             std::numeric_limits<int32_t>::min(),
                                                             std::numeric_limits<int32_t>::max())));
      } else if (std::strcmp(k.name, "ORIG_HISTORIES") == 0) {
        int64_t histories = integer_value(k.name, value, 0, std::numeric_limits<int64_t>::max());
        iaea_set_total_original_particles(&id_, &histories);
      }
    }
  }

 private:
  static py::ssize_t clamp(int32_t count, int capacity) {
    return count < 0 ? 0 : (count > capacity ? capacity : count);
  }

  // The whole number `value` of keyword `keyword`; raises TypeError for anything else and
  // OverflowError, naming it, for one outside least..most, which the header cannot hold (a
  // negative one, where least is 0, is a ValueError).
  static int64_t integer_value(const char* keyword, const py::object& value, int64_t least,
                               int64_t most) {
    if (!py::isinstance<py::int_>(value) && !py::hasattr(value, "__index__"))
      throw py::type_error(std::string(keyword) + " needs a whole number, not " +
                           std::string(py::str(value.get_type().attr("__name__"))));
    const py::int_ number(value);
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow == 0 && n < least && least == 0)
      throw py::value_error(std::string(keyword) + " cannot be negative: " +
                            std::string(py::str(static_cast<const py::object&>(number))));
    if (overflow != 0 || n < least || n > most) {
      PyErr_SetString(PyExc_OverflowError,
                      (std::string(keyword) + " " +
                       std::string(py::str(static_cast<const py::object&>(number))) +
                       " is outside what the header holds, " + std::to_string(least) + " to " +
                       std::to_string(most))
                          .c_str());
      throw py::error_already_set();
    }
    return n;
  }

  // The number `value` of keyword `keyword` as the header's float; raises TypeError for
  // anything else and OverflowError, naming it, for a finite one beyond the float's range.
  static float real_value(const char* keyword, const py::object& value) {
    if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value) &&
        !py::hasattr(value, "__float__"))
      throw py::type_error(std::string(keyword) + " needs a number, not " +
                           std::string(py::str(value.get_type().attr("__name__"))));
    const double number = py::float_(value);
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
      PyErr_SetString(PyExc_OverflowError,
                      (std::string(keyword) + " " + std::string(py::str(value)) +
                       " is outside what the header holds, a 32-bit float")
                          .c_str());
      throw py::error_already_set();
    }
    return static_cast<float>(number);
  }

  // Sets text keyword `keyword` to `text`. A text has to survive the header file: it fits its
  // field and no line of it could be taken for a block name or a comment; the library refuses
  // any other, and ValueError tells why. A NUL, which would end the text early, is refused here.
  void set_text(const char* keyword, const std::string& text) {
    const std::string about = std::string(keyword) + ": ";
    const std::string too_long =
        about + "a text holds at most " + std::to_string(IAEA_MAX_TEXT_LENGTH) + " characters";
    if (text.find('\0') != std::string::npos) {
      // Its length is told first, as for every other text.
      if (text.size() > static_cast<std::size_t>(IAEA_MAX_TEXT_LENGTH))
        throw py::value_error(too_long);
      throw py::value_error(about + "a text cannot hold a NUL character");
    }
    int32_t result = IAEA_HEADER_DONE;
    iaea_set_header_text(&id_, keyword, text.c_str(), &result);
    switch (result) {
      case IAEA_HEADER_DONE:
        return;
      case IAEA_HEADER_TEXT_TOO_LONG:
        throw py::value_error(too_long);
      case IAEA_HEADER_LINE_TOO_LONG:
        throw py::value_error(about + "a line of a text holds at most " +
                              std::to_string(IAEA_MAX_TEXT_LINE) + " characters");
      case IAEA_HEADER_LINE_BLOCK_NAME:
        throw py::value_error(about + "a line of a text cannot begin with $");
      case IAEA_HEADER_TEXT_COMMENT:
        throw py::value_error(about + "a text cannot hold // or /*");
      case IAEA_HEADER_NO_SOURCE:
        throw_closed();
      default:
        throw py::value_error(about + "the header refused the text (result " +
                              std::to_string(result) + ")");
    }
  }

  // Sets number keyword `keyword` to `value`, which integer_value or real_value found to fit.
  void set_number(const char* keyword, double value) {
    int32_t result = IAEA_HEADER_DONE;
    iaea_set_header_number(&id_, keyword, &value, &result);
    if (result == IAEA_HEADER_DONE) return;
    if (result == IAEA_HEADER_NO_SOURCE) throw_closed();
    PyErr_SetString(PyExc_OverflowError,
                    (std::string(keyword) + " is outside what the header holds").c_str());
    throw py::error_already_set();
  }

  // Opens phase space `name` with `access`; returns the id the library gave, -1 for none, and
  // its result in `result`.
  static int32_t new_source(const std::string& name, int32_t access, int32_t& result) {
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int32_t id = -1;
    iaea_new_source(&id, buffer.data(), &access, &result, static_cast<int32_t>(buffer.size()));
    return id;
  }

  // Whether `id` names an open source (not one whose opening failed).
  static bool is_open(int32_t id) {
    int32_t n_floats = 0, n_longs = 0;
    iaea_get_extra_numbers(&id, &n_floats, &n_longs);
    return n_floats != IAEA_NO_SOURCE;
  }

  // Destroys source `id`; the messages the library keeps of it are dropped.
  static void close_quietly(int32_t id) {
    int32_t result = 0;
    iaea_destroy_source(&id, &result);
  }

  [[noreturn]] void throw_closed() const {
    throw py::value_error("the phase space " + name_ + " is closed");
  }

  void require_open() const {
    if (id_ < 0) throw_closed();
  }

  // The numbers of the source's header as the library holds them now.
  iaea_header_info header_info() const {
    require_open();
    iaea_header_info info{};
    int32_t result = IAEA_HEADER_DONE;
    iaea_get_header_info(&id_, &info, &result);
    if (result != IAEA_HEADER_DONE) throw_closed();
    return info;
  }

  // The extra floats and extra longs of each of the source's records.
  std::pair<py::ssize_t, py::ssize_t> extra_counts() const {
    require_open();
    int32_t n_floats = 0, n_longs = 0;
    iaea_get_extra_numbers(&id_, &n_floats, &n_longs);
    if (n_floats == IAEA_NO_SOURCE) throw_closed();
    return {clamp(n_floats, IAEA_NUM_EXTRA_FLOAT), clamp(n_longs, IAEA_NUM_EXTRA_LONG)};
  }

  std::string name_;
  std::string messages_;
  int32_t id_ = -1;
};

// The format that the name `name` tells, for reading or for writing: an IAEA_FORMAT_* code, 0
// when an input's name tells none.
int format_of_name(const std::string& name, bool reading) {
  if (name.find('\0') != std::string::npos)
    throw py::value_error("a phase-space name cannot hold a NUL character");
  const int32_t for_reading = reading ? 1 : 0;
  int32_t format = IAEA_FORMAT_FROM_NAME;
  auto lock = lock_library();
  iaea_format_of_name(name.c_str(), &for_reading, &format);
  return static_cast<int>(format);
}

// The texts that a conversion or a foreign input hands out (the report, the words of a failure):
// `call` is iaea_convert_report or iaea_foreign_report, iaea_convert_last_message or
// iaea_foreign_last_message, for `of`.
template <typename Handle>
using report_call = void (*)(const Handle*, const int32_t*, char*, const int64_t*, int64_t*,
                             int32_t*);
template <typename Handle>
using message_call = void (*)(const Handle*, char*, const int64_t*, int64_t*, int32_t*);

// The report of `of` as text or JSON; false when the library gives none.
template <typename Handle>
bool report_of(report_call<Handle> call, const Handle* of, bool json, std::string& text) {
  const int32_t form = json ? IAEA_REPORT_JSON : IAEA_REPORT_TEXT;
  return library_texts::fetch_text(
      [&](char* buffer, const int64_t* capacity, int64_t* length, int32_t* result) {
        call(of, &form, buffer, capacity, length, result);
      },
      IAEA_CONVERT_DONE, IAEA_CONVERT_CUT, text);
}

// The words of the latest failure of `of` (NULL: of the latest opening), on one line.
template <typename Handle>
std::string last_words(message_call<Handle> call, const Handle* of) {
  std::string text;
  library_texts::fetch_text([&](char* buffer, const int64_t* capacity, int64_t* length,
                                int32_t* result) { call(of, buffer, capacity, length, result); },
                            IAEA_CONVERT_DONE, IAEA_CONVERT_CUT, text);
  return library_texts::one_line(text);
}

// One conversion of the library, from its opening to its finish, freed when the object is
// closed or collected: a Python exception never leaves one open.
class conversion {
 public:
  conversion(const std::string& input, const std::string& output, int32_t from_format,
             int32_t to_format, std::optional<float> z, int64_t orig_histories,
             const std::optional<std::string>& orig_histories_key, int32_t userflags,
             int32_t userflags_extralong, bool strict)
      : input_(input), output_(output) {
    for (const std::string* name : {&input, &output})
      if (name->find('\0') != std::string::npos)
        throw py::value_error("a phase-space name cannot hold a NUL character");
    if (orig_histories_key && orig_histories_key->find('\0') != std::string::npos)
      throw py::value_error("orig_histories_from cannot hold a NUL character");
    iaea_convert_options options{};
    options.from_format = from_format;
    options.to_format = to_format;
    options.z_given = z ? 1 : 0;
    options.z = z ? *z : 0.0f;
    options.orig_histories = orig_histories;
    options.orig_histories_key = orig_histories_key ? orig_histories_key->c_str() : nullptr;
    options.userflags = userflags;
    options.userflags_extralong = userflags_extralong;
    options.strict = strict ? 1 : 0;
    auto lock = lock_library();
    int32_t result = IAEA_CONVERT_DONE;
    int error = 0;
    {
      py::gil_scoped_release release;
      errno = 0;
      iaea_convert_open(input.c_str(), output.c_str(), &options, &conversion_, &result);
      error = errno;
    }
    if (result != IAEA_CONVERT_DONE || conversion_ == nullptr) {
      const std::string message = last_message(nullptr);
      iaea_convert_free(conversion_);
      conversion_ = nullptr;
      raise_failure(result, error, message);
    }
  }
  conversion(const conversion&) = delete;
  conversion& operator=(const conversion&) = delete;
  ~conversion() {
    if (conversion_ == nullptr) return;
    try {
      auto lock = lock_library();
      iaea_convert_free(conversion_);
    } catch (...) {
    }
    conversion_ = nullptr;
  }

  // Converts up to n further particles, the interpreter free meanwhile. Returns the particles of
  // the input taken and whether the input has no more.
  std::pair<int64_t, bool> step(int64_t n) {
    if (n < 1) throw py::value_error("a conversion step takes at least one particle");
    auto lock = lock_library();
    require_open();
    int64_t done = 0;
    int32_t result = IAEA_CONVERT_DONE;
    int error = 0;
    {
      py::gil_scoped_release release;
      errno = 0;
      iaea_convert_step(conversion_, &n, &done, &result);
      error = errno;
    }
    if (result != IAEA_CONVERT_DONE && result != IAEA_CONVERT_END)
      raise_failure(result, error, last_message(conversion_));
    return {done, result == IAEA_CONVERT_END};
  }

  // The input's particles taken so far, and those it says it holds (-1: it does not say).
  std::pair<int64_t, int64_t> progress() {
    auto lock = lock_library();
    require_open();
    int64_t done = 0, total = -1;
    iaea_convert_progress(conversion_, &done, &total);
    return {done, total};
  }

  // Ends the output: counts, header and statistics written, files closed.
  void finish() {
    auto lock = lock_library();
    require_open();
    int32_t result = IAEA_CONVERT_DONE;
    int error = 0;
    {
      py::gil_scoped_release release;
      errno = 0;
      iaea_convert_finish(conversion_, &result);
      error = errno;
    }
    if (result != IAEA_CONVERT_DONE) raise_failure(result, error, last_message(conversion_));
  }

  // The report of what did not carry over, as text for a person or as one JSON object.
  std::string report(bool json) {
    auto lock = lock_library();
    require_open();
    std::string text;
    if (!report_of<iaea_conversion>(iaea_convert_report, conversion_, json, text))
      throw py::value_error("the conversion gives no report");
    return text;
  }

  // Frees the conversion, closing what it still holds open without finishing it.
  void close() {
    if (conversion_ == nullptr) return;
    auto lock = lock_library();
    iaea_convert_free(conversion_);
    conversion_ = nullptr;
  }

 private:
  static std::string last_message(const iaea_conversion* of) {
    return last_words<iaea_conversion>(iaea_convert_last_message, of);
  }

  // Raises the exception of failure `result`: ValueError for an input or options refused,
  // OSError with `error` for an input that cannot be read or an output that cannot be written.
  [[noreturn]] void raise_failure(int32_t result, int error, const std::string& message) const {
    switch (result) {
      case IAEA_CONVERT_INPUT_UNREADABLE:
        raise_os_error(error != 0 ? error : EIO,
                       message.empty() ? "the input cannot be read" : message, input_);
      case IAEA_CONVERT_OUTPUT_FAILED:
        raise_os_error(error != 0 ? error : EIO,
                       message.empty() ? "the output could not be written" : message, output_);
      case IAEA_CONVERT_NO_FORMAT:
        throw py::value_error(message.empty() ? input_ + ": the name tells no format" : message);
      default:
        throw py::value_error(message.empty() ? "the conversion was refused (result " +
                                                    std::to_string(result) + ")"
                                              : message);
    }
  }

  void require_open() const {
    if (conversion_ == nullptr) throw py::value_error("the conversion is closed");
  }

  std::string input_, output_;
  iaea_conversion* conversion_ = nullptr;
};

// An MCPL, EGS or TOPAS phase space read as the library's conversion into IAEA reads it, freed
// when the object is closed or collected.
class foreign {
 public:
  foreign(const std::string& name, int32_t from_format, std::optional<float> z,
          int64_t orig_histories, const std::optional<std::string>& orig_histories_key, bool strict)
      : name_(name) {
    if (name.find('\0') != std::string::npos)
      throw py::value_error("a phase-space name cannot hold a NUL character");
    if (orig_histories_key && orig_histories_key->find('\0') != std::string::npos)
      throw py::value_error("orig_histories_from cannot hold a NUL character");
    iaea_convert_options options{};
    options.from_format = from_format;
    options.z_given = z ? 1 : 0;
    options.z = z ? *z : 0.0f;
    options.orig_histories = orig_histories;
    options.orig_histories_key = orig_histories_key ? orig_histories_key->c_str() : nullptr;
    options.strict = strict ? 1 : 0;
    auto lock = lock_library();
    int32_t result = IAEA_CONVERT_DONE;
    int error = 0;
    {
      py::gil_scoped_release release;
      errno = 0;
      iaea_foreign_open(name.c_str(), &options, &input_, &result);
      error = errno;
    }
    if (result != IAEA_CONVERT_DONE || input_ == nullptr) {
      const std::string message = last_message(nullptr);
      iaea_foreign_free(input_);
      input_ = nullptr;
      raise_failure(result, error, message);
    }
  }
  foreign(const foreign&) = delete;
  foreign& operator=(const foreign&) = delete;
  ~foreign() {
    if (input_ == nullptr) return;
    try {
      auto lock = lock_library();
      iaea_foreign_free(input_);
    } catch (...) {
    }
    input_ = nullptr;
  }

  // The header of the converted phase space as far as the layout and the texts give it.
  py::dict header() {
    auto lock = lock_library();
    require_open();
    iaea_header_info info{};
    int32_t result = IAEA_CONVERT_DONE;
    iaea_foreign_layout(input_, &info, &result);
    return header_dict(info, [this](const char* keyword) {
      std::string text;
      library_texts::fetch_text(
          [&](char* buffer, const int64_t* capacity, int64_t* length, int32_t* result) {
            iaea_foreign_text(input_, keyword, buffer, capacity, length, result);
          },
          IAEA_CONVERT_DONE, IAEA_CONVERT_CUT, text);
      return text;
    });
  }

  // Every further particle as numpy arrays, read a block at a time.
  py::dict read_all() {
    auto lock = lock_library();
    require_open();
    iaea_header_info info{};
    int32_t result = IAEA_CONVERT_DONE;
    iaea_foreign_layout(input_, &info, &result);
    const std::size_t n_floats = static_cast<std::size_t>(info.n_extra_float);
    const std::size_t n_longs = static_cast<std::size_t>(info.n_extra_long);
    particle_columns block;
    int64_t n = 0;
    int error = 0;
    result = IAEA_CONVERT_DONE;
    {
      py::gil_scoped_release release;
      while (result == IAEA_CONVERT_DONE) {
        block.grow(static_cast<std::size_t>(n + BLOCK), n_floats, n_longs);
        const iaea_columns columns = block.view_from(n, info.n_extra_float, info.n_extra_long);
        int64_t got = 0;
        errno = 0;
        iaea_foreign_read(input_, &BLOCK, &columns, &got, &result);
        error = errno;
        n += got;
      }
    }
    if (result != IAEA_CONVERT_END) raise_failure(result, error, last_message(input_));
    return arrays_of(block, static_cast<std::size_t>(n), n_floats, n_longs);
  }

  // The report of what the reading dropped or rounded, as text or as one JSON object.
  std::string report(bool json) {
    auto lock = lock_library();
    require_open();
    std::string text;
    if (!report_of<iaea_foreign_input>(iaea_foreign_report, input_, json, text))
      throw py::value_error("the input gives no report");
    return text;
  }

  void close() {
    if (input_ == nullptr) return;
    auto lock = lock_library();
    iaea_foreign_free(input_);
    input_ = nullptr;
  }

 private:
  // Particles read at a time.
  static constexpr int64_t BLOCK_PARTICLES = int64_t{1} << 16;
  static inline const int64_t BLOCK = BLOCK_PARTICLES;

  static std::string last_message(const iaea_foreign_input* of) {
    return last_words<iaea_foreign_input>(iaea_foreign_last_message, of);
  }

  // ValueError for an input or options refused, OSError for an input that cannot be read.
  [[noreturn]] void raise_failure(int32_t result, int error, const std::string& message) const {
    if (result == IAEA_CONVERT_INPUT_UNREADABLE)
      raise_os_error(error != 0 ? error : EIO,
                     message.empty() ? "the input cannot be read" : message, name_);
    throw py::value_error(message.empty() ? name_ + ": the input was refused (result " +
                                                std::to_string(result) + ")"
                                          : message);
  }

  void require_open() const {
    if (input_ == nullptr) throw py::value_error("the input is closed");
  }

  std::string name_;
  iaea_foreign_input* input_ = nullptr;
};

// Weighted statistics of particles in two passes (<iaea_phsp/statistics.h>), freed when the
// object is collected.
class statistics {
 public:
  explicit statistics(int64_t bins) {
    auto lock = lock_library();
    int32_t result = IAEA_STATISTICS_DONE;
    iaea_statistics_new(&bins, &statistics_, &result);
    if (result == IAEA_STATISTICS_NO_MEMORY) throw std::bad_alloc();
    if (result != IAEA_STATISTICS_DONE)
      throw py::value_error("statistics take 0 (the default) to " +
                            std::to_string(IAEA_STATISTICS_MAX_BINS) + " bins, not " +
                            std::to_string(bins));
  }
  statistics(const statistics&) = delete;
  statistics& operator=(const statistics&) = delete;
  ~statistics() {
    try {
      auto lock = lock_library();
      iaea_statistics_free(statistics_);
    } catch (...) {
    }
  }

  // Adds the particles of 1-D arrays of one length to pass `pass` (1 or 2); `keep`, where
  // given, holds a byte per particle, 0 for one left out.
  void add(int32_t pass, const carray<int32_t>& type, const carray<float>& energy,
           const carray<float>& weight, const carray<float>& x, const carray<float>& y,
           const carray<float>& z, const carray<float>& w, const carray<int32_t>& history,
           const std::optional<carray<uint8_t>>& keep) {
    const py::ssize_t n = type.size();
    const py::array* columns[] = {&type, &energy, &weight, &x, &y, &z, &w, &history};
    for (const py::array* column : columns)
      if (column->ndim() != 1 || column->size() != n)
        throw py::value_error("every particle array needs one entry per particle");
    if (keep && (keep->ndim() != 1 || keep->size() != n))
      throw py::value_error("keep needs one entry per particle");
    // The library reads the columns and changes none of them.
    iaea_columns c{};
    c.type = const_cast<int32_t*>(type.data());
    c.energy = const_cast<float*>(energy.data());
    c.weight = const_cast<float*>(weight.data());
    c.x = const_cast<float*>(x.data());
    c.y = const_cast<float*>(y.data());
    c.z = const_cast<float*>(z.data());
    c.w = const_cast<float*>(w.data());
    c.history = const_cast<int32_t*>(history.data());
    const int64_t count = n;
    const uint8_t* kept = keep ? keep->data() : nullptr;
    auto lock = lock_library();
    int32_t result = IAEA_STATISTICS_DONE;
    {
      py::gil_scoped_release release;
      iaea_statistics_add(statistics_, &pass, &c, &count, kept, &result);
    }
    if (result == IAEA_STATISTICS_OUT_OF_ORDER)
      throw py::value_error("the second pass must bring the particles of the first, after it");
    if (result != IAEA_STATISTICS_DONE)
      throw py::value_error(pass == IAEA_STATISTICS_FIRST_PASS ||
                                    pass == IAEA_STATISTICS_SECOND_PASS
                                ? "a particle kept is of no type 1 to 5"
                                : "a pass is 1 or 2");
  }

  // The report as text or JSON; the per-history figures divide by `orig_histories` (-1: none).
  std::string report(bool json, int64_t orig_histories) {
    const int32_t form = json ? IAEA_REPORT_JSON : IAEA_REPORT_TEXT;
    auto lock = lock_library();
    std::string text;
    if (!library_texts::fetch_text(
            [&](char* buffer, const int64_t* capacity, int64_t* length, int32_t* result) {
              iaea_statistics_report(statistics_, &form, &orig_histories, buffer, capacity, length,
                                     result);
            },
            IAEA_STATISTICS_DONE, IAEA_STATISTICS_CUT, text))
      throw py::value_error("the statistics give no report");
    return text;
  }

 private:
  iaea_statistics* statistics_ = nullptr;
};

}  // namespace

// The transform calls' bindings, in core_transforms.cpp.
void bind_transforms(py::module_& m);

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled core of iaea_phsp: phase-space sources of the iaea_phsp library.";
  // The module hands the library's messages out in its exceptions and its sources' messages, so
  // the library keeps them rather than print them. The choice holds for the whole process.
  const int32_t kept = IAEA_MESSAGES_KEPT;
  int32_t chosen = IAEA_MESSAGES_DONE;
  iaea_set_message_mode(&kept, &chosen);
  if (chosen != IAEA_MESSAGES_DONE)
    throw std::runtime_error("the library does not keep its messages: mode refused");
  m.attr("READ") = static_cast<int>(IAEA_READ);
  m.attr("WRITE") = static_cast<int>(IAEA_WRITE);
  m.attr("APPEND") = static_cast<int>(IAEA_APPEND);
  m.attr("NUM_EXTRA_FLOAT") = static_cast<int>(IAEA_NUM_EXTRA_FLOAT);
  m.attr("NUM_EXTRA_LONG") = static_cast<int>(IAEA_NUM_EXTRA_LONG);
  m.attr("MAX_SOURCES") = static_cast<int>(IAEA_MAX_SOURCES);
  // The library's version as its header states it, for the package's __version__.
  m.attr("LIBRARY_VERSION") = std::to_string(IAEA_PHSP_VERSION_MAJOR) + "." +
                              std::to_string(IAEA_PHSP_VERSION_MINOR) + "." +
                              std::to_string(IAEA_PHSP_VERSION_PATCH);
  m.attr("MAX_FILE_NAME") = static_cast<int>(LINE_BUFFER_SIZE - 1);
  m.attr("REPLACEABLE") = static_cast<int>(replace_files::refusal::none);
  m.attr("LOCKED") = static_cast<int>(replace_files::refusal::locked);
  m.attr("NOT_WRITABLE") = static_cast<int>(replace_files::refusal::not_writable);
  m.def("first_fault", &first_fault, py::arg("type"), py::arg("energy"), py::arg("weight"),
        py::arg("x"), py::arg("y"), py::arg("z"), py::arg("u"), py::arg("v"), py::arg("w"),
        py::arg("tolerance"));
  m.def("may_replace", &may_replace, py::arg("name"));
  m.def("replace_all", &replace_all, py::arg("moves"));
  m.def("create_file", &create_file, py::arg("name"), py::arg("data"), py::arg("mode"));
  m.def("overwrite_file", &overwrite_file, py::arg("name"), py::arg("data"));
  m.def("truncate_file", &truncate_file, py::arg("name"), py::arg("size"));
  m.def("remove_file", &remove_file, py::arg("name"));
  m.attr("FORMAT_IAEA") = static_cast<int>(IAEA_FORMAT_IAEA);
  m.attr("FORMAT_MCPL") = static_cast<int>(IAEA_FORMAT_MCPL);
  m.attr("FORMAT_EGS") = static_cast<int>(IAEA_FORMAT_EGS);
  m.attr("FORMAT_TOPAS") = static_cast<int>(IAEA_FORMAT_TOPAS);
  m.attr("FORMAT_TOPAS_ASCII") = static_cast<int>(IAEA_FORMAT_TOPAS_ASCII);
  m.attr("FORMAT_TOPAS_LIMITED") = static_cast<int>(IAEA_FORMAT_TOPAS_LIMITED);
  m.attr("USERFLAGS_DEFAULT") = static_cast<int>(IAEA_USERFLAGS_DEFAULT);
  m.attr("USERFLAGS_HISTORY") = static_cast<int>(IAEA_USERFLAGS_HISTORY);
  m.attr("USERFLAGS_LATCH31") = static_cast<int>(IAEA_USERFLAGS_LATCH31);
  m.attr("USERFLAGS_EXTRALONG") = static_cast<int>(IAEA_USERFLAGS_EXTRALONG);
  m.def("format_of_name", &format_of_name, py::arg("name"), py::arg("reading"));
#ifdef KARDEL_FAULT_INJECTION
  // Fault-injection build only: counts the file calls afresh, failing the n-th (0: none).
  m.def(
      "restart_faults", [](long long fail_at) { file_io::restart_faults(fail_at); },
      py::arg("fail_at"));
  m.def("counted_calls", &file_io::counted_calls);
#endif
  py::class_<source>(m, "Source")
      .def(py::init<const std::string&, int32_t>(), py::arg("name"), py::arg("access"))
      .def("close", &source::close)
      .def_property_readonly("messages", &source::messages)
      .def("files", &source::files)
      .def("header", &source::header)
      .def("particle_file_size", &source::particle_file_size)
      .def("set_record", &source::set_record)
      .def("set_parallel", &source::set_parallel)
      .def("partitions", &source::partitions, py::arg("n"))
      .def("read", &source::read, py::arg("n"), py::arg("into") = py::none())
      .def("write", &source::write)
      .def("copy_from", &source::copy_from, py::arg("source"), py::arg("n"))
      .def("set_layout", &source::set_layout)
      .def("set_descriptions", &source::set_descriptions);
  py::class_<foreign>(m, "Foreign")
      .def(py::init<const std::string&, int32_t, std::optional<float>, int64_t,
                    const std::optional<std::string>&, bool>(),
           py::arg("name"), py::arg("from_format"), py::arg("z"), py::arg("orig_histories"),
           py::arg("orig_histories_key"), py::arg("strict"))
      .def("header", &foreign::header)
      .def("read_all", &foreign::read_all)
      .def("report", &foreign::report, py::arg("json"))
      .def("close", &foreign::close);
  py::class_<conversion>(m, "Conversion")
      .def(py::init<const std::string&, const std::string&, int32_t, int32_t, std::optional<float>,
                    int64_t, const std::optional<std::string>&, int32_t, int32_t, bool>(),
           py::arg("input"), py::arg("output"), py::arg("from_format"), py::arg("to_format"),
           py::arg("z"), py::arg("orig_histories"), py::arg("orig_histories_key"),
           py::arg("userflags"), py::arg("userflags_extralong"), py::arg("strict"))
      .def("step", &conversion::step, py::arg("n"))
      .def("progress", &conversion::progress)
      .def("finish", &conversion::finish)
      .def("report", &conversion::report, py::arg("json"))
      .def("close", &conversion::close);
  py::class_<statistics>(m, "Statistics")
      .def(py::init<int64_t>(), py::arg("bins"))
      .def("add", &statistics::add, py::arg("pass_"), py::arg("type"), py::arg("energy"),
           py::arg("weight"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("w"),
           py::arg("history"), py::arg("keep"))
      .def("report", &statistics::report, py::arg("json"), py::arg("orig_histories"));
  bind_transforms(m);
}
