// Columns of particles that own their storage, and the view of them that the column calls take.
#ifndef KARDEL_UTIL_PARTICLE_COLUMNS_H
#define KARDEL_UTIL_PARTICLE_COLUMNS_H

#include <iaea_phsp/columns.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Room for a number of particles in every per-particle column, and for their extras row by row
// (the extras of particle i at i times the layout's count of that kind).
struct particle_columns {
  std::vector<int32_t> type, history, extra_longs;
  std::vector<float> energy, weight, x, y, z, u, v, w, extra_floats;

  particle_columns() = default;
  explicit particle_columns(int64_t capacity, int32_t n_extra_float = 0, int32_t n_extra_long = 0) {
    assign(capacity, n_extra_float, n_extra_long);
  }

  // Room for `capacity` particles (0 for a negative one) and their extras, every entry 0.
  void assign(int64_t capacity, int32_t n_extra_float, int32_t n_extra_long) {
    const std::size_t n = static_cast<std::size_t>(std::max<int64_t>(capacity, 0));
    for (auto* column : {&type, &history}) column->assign(n, 0);
    for (auto* column : {&energy, &weight, &x, &y, &z, &u, &v, &w}) column->assign(n, 0.0f);
    extra_floats.assign(n * static_cast<std::size_t>(std::max(n_extra_float, 0)), 0.0f);
    extra_longs.assign(n * static_cast<std::size_t>(std::max(n_extra_long, 0)), 0);
  }

  std::size_t size() const { return type.size(); }  // the particles it has room for

  // Room for `capacity` particles, those it held kept and the new entries 0: for columns that
  // grow by a block at a time.
  void grow(std::size_t capacity, std::size_t n_extra_float, std::size_t n_extra_long) {
    for (auto* column : {&type, &history}) column->resize(capacity);
    for (auto* column : {&energy, &weight, &x, &y, &z, &u, &v, &w}) column->resize(capacity);
    extra_floats.resize(capacity * n_extra_float);
    extra_longs.resize(capacity * n_extra_long);
  }

  // Every per-particle column, and the extras of a kind where there is room for any (NULL
  // otherwise, which the calls take as none of that kind), with `flags`.
  iaea_columns view(int32_t flags = 0) {
    return {type.data(),
            energy.data(),
            weight.data(),
            x.data(),
            y.data(),
            z.data(),
            u.data(),
            v.data(),
            w.data(),
            history.data(),
            extra_floats.empty() ? nullptr : extra_floats.data(),
            extra_longs.empty() ? nullptr : extra_longs.data(),
            flags};
  }

  // The columns from particle `first` on, of a layout with n_extra_float and n_extra_long extras
  // a particle, for a call that takes the particles after those before it.
  iaea_columns view_from(int64_t first, int32_t n_extra_float, int32_t n_extra_long,
                         int32_t flags = 0) {
    iaea_columns c = view(flags);
    const std::size_t at = static_cast<std::size_t>(std::max<int64_t>(first, 0));
    for (int32_t** column : {&c.type, &c.history}) *column += at;
    for (float** column : {&c.energy, &c.weight, &c.x, &c.y, &c.z, &c.u, &c.v, &c.w}) *column += at;
    if (c.extra_floats != nullptr) c.extra_floats += at * static_cast<std::size_t>(n_extra_float);
    if (c.extra_longs != nullptr) c.extra_longs += at * static_cast<std::size_t>(n_extra_long);
    return c;
  }
};

#endif
