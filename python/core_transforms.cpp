// The compiled core's transform calls: numpy columns moved, turned, split and re-weighted.
#include <iaea_phsp.h>
#include <iaea_phsp/columns.h>
#include <iaea_phsp/header.h>
#include <iaea_phsp/transforms.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "column_arrays.h"

namespace py = pybind11;

namespace {

// A step as the Python layer gives it: kind, mode, values, factors, seed.
using step_tuple = std::tuple<int32_t, int32_t, std::array<double, 3>,
                              std::array<double, IAEA_NUM_TYPES>, uint64_t>;

std::vector<iaea_transform_step> steps_of(const std::vector<step_tuple>& given) {
  std::vector<iaea_transform_step> steps;
  for (const auto& [kind, mode, value, factor, seed] : given) {
    iaea_transform_step s{};
    s.kind = kind;
    s.mode = mode;
    for (int i = 0; i < 3; ++i) s.value[i] = value[static_cast<std::size_t>(i)];
    for (int t = 0; t < IAEA_NUM_TYPES; ++t) s.factor[t] = factor[static_cast<std::size_t>(t)];
    s.seed = seed;
    steps.push_back(s);
  }
  return steps;
}

[[noreturn]] void refuse(int32_t result) {
  switch (result) {
    case IAEA_TRANSFORM_BAD_STEP:
      throw py::value_error("a transform step has a value out of its range");
    case IAEA_TRANSFORM_LAST_PART:
      throw py::value_error(
          "the turn would mix a last-position coordinate (XLAST, YLAST, ZLAST) that the extra "
          "floats hold with one they do not hold");
    default:
      throw py::value_error("the transform was refused (result " + std::to_string(result) + ")");
  }
}

int32_t step_count(const std::vector<iaea_transform_step>& steps) {
  if (steps.empty() || steps.size() > IAEA_MAX_STEPS)
    throw py::value_error("a transform has 1 to " + std::to_string(IAEA_MAX_STEPS) + " steps");
  return static_cast<int32_t>(steps.size());
}

// The output layout of the steps: (stored, constants) for the seven variables.
std::tuple<std::vector<int32_t>, std::vector<float>> transform_layout(
    const std::vector<step_tuple>& given, const std::array<int32_t, IAEA_NUM_VARIABLES>& stored,
    const std::array<float, IAEA_NUM_VARIABLES>& constants) {
  const std::vector<iaea_transform_step> steps = steps_of(given);
  const int32_t n_steps = step_count(steps);
  std::vector<int32_t> stored_out(IAEA_NUM_VARIABLES);
  std::vector<float> constants_out(IAEA_NUM_VARIABLES);
  int32_t result = IAEA_TRANSFORM_DONE;
  iaea_transform_layout(steps.data(), &n_steps, stored.data(), constants.data(), stored_out.data(),
                        constants_out.data(), &result);
  if (result != IAEA_TRANSFORM_DONE) refuse(result);
  return {stored_out, constants_out};
}

template <typename T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The particles the steps give of `columns` (the arrays of a PhaseSpace, constants filled in),
// whose extras have the meaning codes given: (the output's arrays, the histories carried past
// its last particle). The library's transform keeps no state but the one passed to it, and
// touches no source, so the call runs without the library's lock, the interpreter free.
std::tuple<py::dict, int64_t> transform_columns(const std::vector<step_tuple>& given,
                                                const std::vector<int32_t>& float_types,
                                                const std::vector<int32_t>& long_types,
                                                const py::dict& columns) {
  const std::vector<iaea_transform_step> steps = steps_of(given);
  const int32_t n_steps = step_count(steps);
  if (float_types.size() > IAEA_NUM_EXTRA_FLOAT || long_types.size() > IAEA_NUM_EXTRA_LONG)
    throw py::value_error("a record holds at most 10 extra floats and 10 extra longs");
  iaea_extras extras{};
  extras.n_extra_float = static_cast<int32_t>(float_types.size());
  extras.n_extra_long = static_cast<int32_t>(long_types.size());
  std::copy(float_types.begin(), float_types.end(), extras.extrafloat_type);
  std::copy(long_types.begin(), long_types.end(), extras.extralong_type);
  const std::size_t n_floats = float_types.size(), n_longs = long_types.size();

  const auto type = columns["type"].cast<carray<int32_t>>();
  const auto history = columns["history"].cast<carray<int32_t>>();
  const auto extra_longs = columns["extra_longs"].cast<carray<int32_t>>();
  std::vector<carray<float>> floats;
  for (const char* name : {"energy", "weight", "x", "y", "z", "u", "v", "w", "extra_floats"})
    floats.push_back(columns[name].cast<carray<float>>());
  const py::ssize_t n = type.size();
  std::vector<const py::array*> one_per_particle = {&type, &history};
  for (std::size_t i = 0; i < 8; ++i) one_per_particle.push_back(&floats[i]);
  for (const py::array* c : one_per_particle)
    if (c->ndim() != 1 || c->size() != n)
      throw py::value_error("every particle array needs one entry per particle");
  if (floats[8].size() != n * static_cast<py::ssize_t>(n_floats) ||
      extra_longs.size() != n * static_cast<py::ssize_t>(n_longs))
    throw py::value_error("the extras need one row per particle, one column per meaning code");

  // Blocks of input whose output fits room of BLOCK particles, or one particle at a time.
  constexpr int64_t BLOCK = 1 << 16, MOST_COPIES = int64_t{1} << 26;
  int64_t copies = 1;
  for (const iaea_transform_step& s : steps)
    if (s.kind == IAEA_STEP_RECYCLE && s.value[0] >= 1 && s.value[0] <= IAEA_MAX_RECYCLE) {
      copies *= static_cast<int64_t>(s.value[0]);
      if (copies > MOST_COPIES)
        throw py::value_error("the recycling steps give more than " + std::to_string(MOST_COPIES) +
                              " copies of one particle");
    }
  const int64_t per_block = std::max<int64_t>(1, BLOCK / copies);

  particle_columns out;
  iaea_transform_state state{};
  std::size_t n_out = 0;
  int32_t result = IAEA_TRANSFORM_DONE;
  {
    py::gil_scoped_release release;
    for (int64_t first = 0; first < n || first == 0; first += per_block) {
      const int64_t count = std::min<int64_t>(per_block, n - first);
      const std::size_t at = static_cast<std::size_t>(first);
      const iaea_columns in{
          const_cast<int32_t*>(type.data()) + at,
          const_cast<float*>(floats[0].data()) + at,
          const_cast<float*>(floats[1].data()) + at,
          const_cast<float*>(floats[2].data()) + at,
          const_cast<float*>(floats[3].data()) + at,
          const_cast<float*>(floats[4].data()) + at,
          const_cast<float*>(floats[5].data()) + at,
          const_cast<float*>(floats[6].data()) + at,
          const_cast<float*>(floats[7].data()) + at,
          const_cast<int32_t*>(history.data()) + at,
          n_floats > 0 ? const_cast<float*>(floats[8].data()) + at * n_floats : nullptr,
          n_longs > 0 ? const_cast<int32_t*>(extra_longs.data()) + at * n_longs : nullptr,
          0};
      const int64_t capacity = count * copies;
      out.grow(n_out + static_cast<std::size_t>(capacity), n_floats, n_longs);
      const iaea_columns room =
          out.view_from(static_cast<int64_t>(n_out), static_cast<int32_t>(n_floats),
                        static_cast<int32_t>(n_longs));
      int64_t written = 0;
      iaea_transform_columns(steps.data(), &n_steps, &extras, &in, &count, &room, &capacity, &state,
                             &written, &result);
      if (result != IAEA_TRANSFORM_DONE) break;
      n_out += static_cast<std::size_t>(written);
      if (count == 0) break;
    }
  }
  if (result != IAEA_TRANSFORM_DONE) refuse(result);
  return {arrays_of(out, n_out, n_floats, n_longs), state.carried};
}

}  // namespace

void bind_transforms(py::module_& m) {
  m.attr("STEP_TRANSLATE") = static_cast<int>(IAEA_STEP_TRANSLATE);
  m.attr("STEP_ROTATE_X") = static_cast<int>(IAEA_STEP_ROTATE_X);
  m.attr("STEP_ROTATE_Y") = static_cast<int>(IAEA_STEP_ROTATE_Y);
  m.attr("STEP_ROTATE_Z") = static_cast<int>(IAEA_STEP_ROTATE_Z);
  m.attr("STEP_FLIP_X") = static_cast<int>(IAEA_STEP_FLIP_X);
  m.attr("STEP_FLIP_Y") = static_cast<int>(IAEA_STEP_FLIP_Y);
  m.attr("STEP_FLIP_Z") = static_cast<int>(IAEA_STEP_FLIP_Z);
  m.attr("STEP_PROJECT") = static_cast<int>(IAEA_STEP_PROJECT);
  m.attr("STEP_RECYCLE") = static_cast<int>(IAEA_STEP_RECYCLE);
  m.attr("STEP_ROULETTE") = static_cast<int>(IAEA_STEP_ROULETTE);
  m.attr("STEP_REWEIGHT") = static_cast<int>(IAEA_STEP_REWEIGHT);
  m.attr("RECYCLE_IN_PLACE") = static_cast<int>(IAEA_RECYCLE_IN_PLACE);
  m.attr("RECYCLE_ROTATE_RANDOM") = static_cast<int>(IAEA_RECYCLE_ROTATE_RANDOM);
  m.attr("RECYCLE_ROTATE_UNIFORM") = static_cast<int>(IAEA_RECYCLE_ROTATE_UNIFORM);
  m.attr("MAX_RECYCLE") = static_cast<int>(IAEA_MAX_RECYCLE);
  m.attr("NO_CONSTANT") = static_cast<double>(IAEA_NO_CONSTANT);
  m.def("transform_layout", &transform_layout, py::arg("steps"), py::arg("stored"),
        py::arg("constants"));
  m.def("transform_columns", &transform_columns, py::arg("steps"), py::arg("float_types"),
        py::arg("long_types"), py::arg("columns"));
}
