// Fuzz target: the transform calls on steps, extras and particles the input gives. A refusal
// must leave every output as it was; a transform done must fit the room and agree with a second
// run of the same particles in blocks of another size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iaea_phsp_columns.h"
#include "iaea_phsp_header.h"
#include "iaea_phsp_transforms.h"
#include "particle_columns.h"

namespace {

// Takes bytes from the front of the input; zeros once it is used up.
struct bytes {
  const uint8_t* data;
  size_t size;
  template <typename T>
  T take() {
    T value{};
    const size_t n = std::min(sizeof value, size);
    std::memcpy(&value, data, n);
    data += n, size -= n;
    return value;
  }
};

// Columns of particles, compared bit for bit: a zero's sign and a NaN count.
struct held : particle_columns {
  held(size_t n, size_t n_floats, size_t n_longs)
      : particle_columns(static_cast<int64_t>(n), static_cast<int32_t>(n_floats),
                         static_cast<int32_t>(n_longs)) {}
  iaea_columns at(size_t i, size_t n_floats, size_t n_longs) {
    return view_from(static_cast<int64_t>(i), static_cast<int32_t>(n_floats),
                     static_cast<int32_t>(n_longs));
  }
  bool operator==(const held& o) const {
    const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
      return a.size() == b.size() &&
             (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
    };
    return type == o.type && history == o.history && extra_longs == o.extra_longs &&
           same(energy, o.energy) && same(weight, o.weight) && same(x, o.x) && same(y, o.y) &&
           same(z, o.z) && same(u, o.u) && same(v, o.v) && same(w, o.w) &&
           same(extra_floats, o.extra_floats);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes in{data, size};
  const int32_t n_steps = in.take<uint8_t>() % 6;  // 0: a refusal
  std::vector<iaea_transform_step> steps(static_cast<size_t>(std::max(n_steps, 1)));
  for (iaea_transform_step& s : steps) {
    s.kind = in.take<uint8_t>() % 13;
    s.mode = in.take<uint8_t>() % 4;
    for (double& value : s.value) value = in.take<double>();
    // Few copies, so that a run stays short.
    if (s.kind == IAEA_STEP_RECYCLE) s.value[0] = in.take<uint8_t>() % 5;
    for (double& f : s.factor) f = in.take<float>();
    s.seed = in.take<uint64_t>();
  }
  iaea_extras extras{};
  extras.n_extra_float = in.take<uint8_t>() % (IAEA_NUM_EXTRA_FLOAT + 1);
  extras.n_extra_long = in.take<uint8_t>() % (IAEA_NUM_EXTRA_LONG + 1);
  for (int32_t& code : extras.extrafloat_type) code = in.take<uint8_t>() % 5;
  for (int32_t& code : extras.extralong_type) code = in.take<uint8_t>() % 3;
  const size_t n_floats = static_cast<size_t>(extras.n_extra_float);
  const size_t n_longs = static_cast<size_t>(extras.n_extra_long);
  const int64_t capacity_given = in.take<uint16_t>() % 512;
  const size_t block = 1 + in.take<uint8_t>() % 16;

  // The particles: the rest of the input, one after the other.
  const size_t particle_bytes = 4 * (10 + n_floats + n_longs);
  const size_t n = std::min<size_t>(in.size / particle_bytes, 64);
  held particles(n, n_floats, n_longs);
  for (size_t i = 0; i < n; ++i) {
    particles.type[i] = in.take<uint8_t>() % 7;
    particles.history[i] = in.take<int32_t>() % 4;
    for (std::vector<float>* c : {&particles.energy, &particles.weight, &particles.x, &particles.y,
                                  &particles.z, &particles.u, &particles.v, &particles.w})
      (*c)[i] = in.take<float>();
    for (size_t k = 0; k < n_floats; ++k)
      particles.extra_floats[i * n_floats + k] = in.take<float>();
    for (size_t k = 0; k < n_longs; ++k)
      particles.extra_longs[i * n_longs + k] = in.take<int32_t>();
  }

  // The layout: refusals leave its outputs as they were.
  int32_t stored_in[IAEA_NUM_VARIABLES], stored_out[IAEA_NUM_VARIABLES];
  float constant_in[IAEA_NUM_VARIABLES], constant_out[IAEA_NUM_VARIABLES];
  for (int k = 0; k < IAEA_NUM_VARIABLES; ++k) {
    stored_in[k] = (data[0] >> k) & 1;
    constant_in[k] = n > 0 ? particles.x[0] * static_cast<float>(k) : 1.0f;
    stored_out[k] = 7, constant_out[k] = 7.0f;
  }
  int32_t result = -99;
  iaea_transform_layout(steps.data(), &n_steps, stored_in, constant_in, stored_out, constant_out,
                        &result);
  if (result != IAEA_TRANSFORM_DONE) {
    if (result != IAEA_TRANSFORM_BAD_ARGUMENT && result != IAEA_TRANSFORM_BAD_STEP) std::abort();
    for (int k = 0; k < IAEA_NUM_VARIABLES; ++k)
      if (stored_out[k] != 7 || constant_out[k] != 7.0f) std::abort();
  } else {
    for (int k = 0; k < IAEA_NUM_VARIABLES; ++k)
      if ((stored_out[k] != 0 && stored_out[k] != 1) ||
          (stored_out[k] == 1 && constant_out[k] != IAEA_NO_CONSTANT))
        std::abort();
  }

  // The particles all at once, into room of the size the input gives.
  held whole(static_cast<size_t>(capacity_given), n_floats, n_longs);
  const held untouched = whole;
  const iaea_columns from = particles.at(0, n_floats, n_longs);
  const iaea_columns to = whole.at(0, n_floats, n_longs);
  const int64_t count = static_cast<int64_t>(n);
  iaea_transform_state state{};
  int64_t n_out = -5;
  result = -99;
  iaea_transform_columns(steps.data(), &n_steps, &extras, &from, &count, &to, &capacity_given,
                         &state, &n_out, &result);
  if (result != IAEA_TRANSFORM_DONE) {
    const iaea_transform_state zero{};
    if (result != IAEA_TRANSFORM_BAD_ARGUMENT && result != IAEA_TRANSFORM_BAD_STEP &&
        result != IAEA_TRANSFORM_NO_ROOM && result != IAEA_TRANSFORM_LAST_PART)
      std::abort();
    if (n_out != -5 || !(whole == untouched) || std::memcmp(&state, &zero, sizeof state) != 0)
      std::abort();
    return 0;
  }
  if (n_out < 0 || n_out > capacity_given) std::abort();

  // The same particles in blocks: the same particles out, the same state.
  const int64_t most = std::max<int64_t>(n_out, 1);
  held pieces(static_cast<size_t>(n_out) + static_cast<size_t>(most), n_floats, n_longs);
  iaea_transform_state again{};
  int64_t written = 0;
  for (size_t first = 0; first < n; first += block) {
    const int64_t piece = static_cast<int64_t>(std::min(block, n - first));
    const iaea_columns part = particles.at(first, n_floats, n_longs);
    const iaea_columns room = pieces.at(static_cast<size_t>(written), n_floats, n_longs);
    const int64_t left = most + n_out - written;
    int64_t got = 0;
    iaea_transform_columns(steps.data(), &n_steps, &extras, &part, &piece, &room, &left, &again,
                           &got, &result);
    if (result != IAEA_TRANSFORM_DONE) std::abort();
    written += got;
  }
  if (written != n_out || std::memcmp(&state, &again, sizeof state) != 0) std::abort();
  whole.type.resize(static_cast<size_t>(n_out)), pieces.type.resize(static_cast<size_t>(n_out));
  for (size_t i = 0; i < static_cast<size_t>(n_out); ++i)
    if (std::memcmp(&whole.x[i], &pieces.x[i], 4) != 0 ||
        std::memcmp(&whole.weight[i], &pieces.weight[i], 4) != 0 ||
        whole.history[i] != pieces.history[i] || whole.type[i] != pieces.type[i])
      std::abort();
  return 0;
}
