// The compiled core of the Python module: phase-space sources and whole numpy arrays of particles.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"
#include "header_keywords.h"
#include "iaea_header.h"
#include "iaea_phsp.h"
#include "iaea_phsp_bulk.h"
#include "iaea_phsp_table.h"
#include "output_capture.h"
#include "replace_files.h"

namespace py = pybind11;

namespace {

// The library's source table is process-wide and unguarded: every call into the library runs
// under this one lock. It is only ever waited for with the interpreter lock released, so a thread
// that holds it may take the interpreter lock back without a deadlock.
std::mutex library_mutex;

// The library's messages are caught with output_capture while the interpreter lock is held, so
// that no Python thread prints meanwhile.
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

constexpr const char* VARIABLE_NAMES[NUM_VARIABLES] = {"x", "y", "z", "u", "v", "w", "weight"};
constexpr const char* TYPE_NAMES[NUM_PARTICLE_TYPES] = {"photon", "electron", "positron", "neutron",
                                                        "proton"};

// The text of a header field without the white space around it.
std::string field_text(const char* text) {
  std::string s(text, strnlen(text, BLOCK_TEXT_SIZE));
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Every keyword of the header as a Python value: numbers, texts, and dictionaries for the
// layout and the two statistics blocks. Statistics are those of the header file as read.
py::dict header_dict(const iaea_header_type& h) {
  py::dict d;
  for (const header_keyword& k : header_keywords) {
    switch (k.kind) {
      case keyword_kind::integer:
        d[k.name] = h.*k.integer_field;
        break;
      case keyword_kind::count:
        d[k.name] = k.count_index >= 0 ? h.particle_count[k.count_index] : h.*k.count_field;
        break;
      case keyword_kind::real:
        d[k.name] = static_cast<double>(h.*k.real_field);
        break;
      case keyword_kind::text:
        d[k.name] = py::bytes(field_text(h.*k.text_field)).attr("decode")("utf-8", "replace");
        break;
      case keyword_kind::record_contents: {
        py::dict contents;
        for (int v = 0; v < NUM_VARIABLES; ++v) contents[VARIABLE_NAMES[v]] = h.record_contents[v];
        contents["extra_floats"] = h.record_contents[7];
        contents["extra_longs"] = h.record_contents[8];
        py::list float_types, long_types;
        for (int i = 0; i < h.record_contents[7] && i < NUM_EXTRA_FLOAT; ++i)
          float_types.append(h.extrafloat_type[i]);
        for (int i = 0; i < h.record_contents[8] && i < NUM_EXTRA_LONG; ++i)
          long_types.append(h.extralong_type[i]);
        contents["extra_float_types"] = float_types;
        contents["extra_long_types"] = long_types;
        d[k.name] = contents;
        break;
      }
      case keyword_kind::record_constant: {
        py::dict constants;
        for (int v = 0; v < NUM_VARIABLES; ++v)
          if (h.record_contents[v] != 1) constants[VARIABLE_NAMES[v]] = h.record_constant[v];
        d[k.name] = constants;
        break;
      }
      case keyword_kind::particle_statistics: {
        py::dict stats;
        for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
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
        const double minimum[3] = {h.x_min, h.y_min, h.z_min};
        const double maximum[3] = {h.x_max, h.y_max, h.z_max};
        for (int c = 0; c < 3; ++c)
          if (h.record_contents[c] == 1)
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
    if (types[i] < 1 || types[i] > NUM_PARTICLE_TYPES) return {i, TYPE_FAULT};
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
    output_capture capture;
    int32_t id = new_source(name, access, result);
    const int error = errno;
    const bool opened = id >= 0 && iaea_bulk::source_header(id) != nullptr;
    if (!opened && id >= 0) {
      int32_t released = 0;
      iaea_destroy_source(&id, &released);
    }
    const std::string message = tidy_message(capture.finish());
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
    output_capture capture;
    iaea_destroy_source(&id_, &result);
    const int error = errno;
    id_ = -1;
    const std::string message = tidy_message(capture.finish());
    if (result != IAEA_CLOSED)
      raise_os_error(error != 0 ? error : EIO, message.empty() ? "not written" : message, name_);
    return message;
  }

  const std::string& messages() const { return messages_; }

  // The device and inode numbers of the header file and the particle file the source has open.
  std::vector<std::pair<uint64_t, uint64_t>> files() {
    auto lock = lock_library();
    open_header();
    const iaea_sources::open_source open = iaea_sources::find_open_source(&id_);
    std::vector<std::pair<uint64_t, uint64_t>> ids;
    for (std::FILE* file : {open.header->header_file, open.record->phsp_file}) {
      struct stat status {};
      if (file != nullptr && ::fstat(fileno(file), &status) == 0)
        ids.emplace_back(static_cast<uint64_t>(status.st_dev),
                         static_cast<uint64_t>(status.st_ino));
    }
    return ids;
  }

  py::dict header() {
    auto lock = lock_library();
    return header_dict(open_header());
  }

  int64_t particle_file_size() {
    auto lock = lock_library();
    open_header();
    return iaea_bulk::particle_file_size(id_);
  }

  // Moves to record `number` (the first is 1); raises IndexError for a refused number, told as
  // the module counts particles, from 0.
  void set_record(int64_t number) {
    auto lock = lock_library();
    open_header();
    int32_t result = 0;
    iaea_set_record(&id_, &number, &result);
    if (result == IAEA_ERR_RECORD_NUMBER_LOW || result == IAEA_ERR_RECORD_NUMBER_HIGH)
      throw py::index_error("particle " + std::to_string(number - 1) +
                            " is outside the phase space (particles count from 0)");
    if (result != IAEA_MOVED)
      raise_os_error(errno != 0 ? errno : EIO, "cannot move in the particle file", name_);
  }

  // Moves to the first record of share `chunk` (from 1) of `n_chunks`.
  void set_parallel(int32_t chunk, int32_t n_chunks) {
    auto lock = lock_library();
    open_header();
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
    const iaea_header_type& h = open_header();
    const py::ssize_t count = static_cast<py::ssize_t>(n);
    const py::ssize_t n_floats = clamp(h.record_contents[7], NUM_EXTRA_FLOAT);
    const py::ssize_t n_longs = clamp(h.record_contents[8], NUM_EXTRA_LONG);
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
    const iaea_bulk::particle_columns columns{history.mutable_data(),
                                              type.mutable_data(),
                                              energy.mutable_data(),
                                              weight.mutable_data(),
                                              x.mutable_data(),
                                              y.mutable_data(),
                                              z.mutable_data(),
                                              u.mutable_data(),
                                              v.mutable_data(),
                                              w.mutable_data(),
                                              extra_floats.mutable_data(),
                                              extra_longs.mutable_data()};
    int32_t stop = 0;
    int64_t got = 0;
    {
      // All but the last particle with the interpreter free; the last one, which is where a
      // particle file that ends too soon fails, with the library's messages caught. The
      // source's statistics are not kept: the header was taken before the particles.
      py::gil_scoped_release release;
      if (n > 1) got = iaea_bulk::read_particles(id_, n - 1, columns, stop, false);
    }
    std::string message;
    if (stop == 0 && n > 0) {
      output_capture capture;
      got += iaea_bulk::read_particles(id_, 1, columns.from(got, n_floats, n_longs), stop, false);
      message = tidy_message(capture.finish());
    }
    if (stop != 0)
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
    const iaea_header_type& h = open_header();
    const py::ssize_t n = type.size();
    const py::ssize_t n_floats = clamp(h.record_contents[7], NUM_EXTRA_FLOAT);
    const py::ssize_t n_longs = clamp(h.record_contents[8], NUM_EXTRA_LONG);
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
    const iaea_bulk::const_particle_columns columns{history.data(),
                                                    type.data(),
                                                    energy.data(),
                                                    weight.data(),
                                                    x.data(),
                                                    y.data(),
                                                    z.data(),
                                                    u.data(),
                                                    v.data(),
                                                    w.data(),
                                                    extra_floats.data(),
                                                    extra_longs.data()};
    int64_t written = 0;
    int error = 0;
    {
      py::gil_scoped_release release;
      errno = 0;
      written = iaea_bulk::write_particles(id_, n, columns);
      error = errno;
    }
    if (written != n)
      raise_os_error(
          error != 0 ? error : EIO,
          "particle " + std::to_string(written) + " of those given (from 0) could not be written",
          name_ + ".IAEAphsp");
  }

  // Sets the record layout of a source that is written: the constant variables (index 0 x to 6
  // weight) and the meaning codes of the extra floats and longs, whose counts follow from them.
  void set_layout(const std::vector<std::pair<int32_t, float>>& constants,
                  const std::vector<int32_t>& float_types, const std::vector<int32_t>& long_types) {
    if (float_types.size() > NUM_EXTRA_FLOAT || long_types.size() > NUM_EXTRA_LONG)
      throw py::value_error("a record holds at most 10 extra floats and 10 extra longs");
    auto lock = lock_library();
    open_header();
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
    iaea_header_type& h = open_header();
    for (const header_keyword& k : header_keywords) {
      if (!values.contains(k.name)) continue;
      const py::object value = values[k.name];
      if (value.is_none()) continue;
      if (k.kind == keyword_kind::text) {
        const std::string text = value.cast<std::string>();
        check_text(k.name, text);
        std::memcpy(h.*k.text_field, text.c_str(), text.size() + 1);
      } else if (k.kind == keyword_kind::real) {
        h.*k.real_field = real_value(k.name, value);
      } else if (std::strcmp(k.name, "IAEA_INDEX") == 0) {
        h.iaea_index =
            static_cast<int32_t>(integer_value(k.name, value, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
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

  // A text has to survive the header file: it fits its field and no line of it could be taken
  // for a block name or a comment.
  static void check_text(const char* keyword, const std::string& text) {
    if (text.size() >= static_cast<std::size_t>(BLOCK_TEXT_SIZE))
      throw py::value_error(std::string(keyword) + ": a text holds at most " +
                            std::to_string(BLOCK_TEXT_SIZE - 1) + " characters");
    if (text.find('\0') != std::string::npos)
      throw py::value_error(std::string(keyword) + ": a text cannot hold a NUL character");
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.size() >= static_cast<std::size_t>(LINE_BUFFER_SIZE - 1))
        throw py::value_error(std::string(keyword) + ": a line of a text holds at most " +
                              std::to_string(LINE_BUFFER_SIZE - 2) + " characters");
      if (!line.empty() && line[0] == '$')
        throw py::value_error(std::string(keyword) + ": a line of a text cannot begin with $");
      if (line.find("//") != std::string::npos || line.find("/*") != std::string::npos)
        throw py::value_error(std::string(keyword) + ": a text cannot hold // or /*");
      start = end + 1;
    }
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

  // Destroys source `id`, the library's messages dropped.
  static void close_quietly(int32_t id) {
    int32_t result = 0;
    output_capture capture;
    iaea_destroy_source(&id, &result);
  }

  iaea_header_type& open_header() {
    iaea_header_type* h = id_ >= 0 ? iaea_bulk::source_header(id_) : nullptr;
    if (h == nullptr) throw py::value_error("the phase space " + name_ + " is closed");
    return *h;
  }

  std::string name_;
  std::string messages_;
  int32_t id_ = -1;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled core of iaea_phsp: phase-space sources of the iaea_phsp library.";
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
      .def("read", &source::read, py::arg("n"), py::arg("into") = py::none())
      .def("write", &source::write)
      .def("set_layout", &source::set_layout)
      .def("set_descriptions", &source::set_descriptions);
}
