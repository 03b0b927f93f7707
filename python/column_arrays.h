// The particles of a column block as the numpy arrays of the module's PhaseSpace.
#ifndef KARDEL_PYTHON_COLUMN_ARRAYS_H
#define KARDEL_PYTHON_COLUMN_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "particle_columns.h"

// The first n particles of `c`, each column a new array: 1-D for the per-particle columns, n
// rows of n_floats and n_longs for the extras.
inline pybind11::dict arrays_of(const particle_columns& c, std::size_t n, std::size_t n_floats,
                                std::size_t n_longs) {
  namespace py = pybind11;
  const auto array = [n](const auto& values, std::size_t width, bool rows) {
    using T = typename std::decay_t<decltype(values)>::value_type;
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n)};
    if (rows) shape.push_back(static_cast<py::ssize_t>(width));
    py::array_t<T> a(shape);
    if (n * width > 0) std::copy_n(values.data(), n * width, a.mutable_data());
    return a;
  };
  py::dict d;
  d["type"] = array(c.type, 1, false);
  d["history"] = array(c.history, 1, false);
  d["energy"] = array(c.energy, 1, false);
  d["weight"] = array(c.weight, 1, false);
  d["x"] = array(c.x, 1, false);
  d["y"] = array(c.y, 1, false);
  d["z"] = array(c.z, 1, false);
  d["u"] = array(c.u, 1, false);
  d["v"] = array(c.v, 1, false);
  d["w"] = array(c.w, 1, false);
  d["extra_floats"] = array(c.extra_floats, n_floats, true);
  d["extra_longs"] = array(c.extra_longs, n_longs, true);
  return d;
}

#endif
