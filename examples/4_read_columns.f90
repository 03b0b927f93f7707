! 4_read_columns.f90 -- writes a phase space and reads it back a column block at a time from Fortran
program read_columns
  use, intrinsic :: iso_c_binding, only: c_int32_t, c_int64_t, c_float, c_loc
  use iaea_phsp_columns
  implicit none
  integer, parameter :: total = 2500, block = 1000
  integer(c_int32_t) :: id, result, access, n_float, n_long
  integer(c_int64_t) :: n, n_done, n_seen, i, histories
  integer(c_int32_t), target :: ptype(total), history(total), longs(1, total)
  real(c_float), target :: energy(total), weight(total), x(total), y(total), z(total)
  real(c_float), target :: u(total), v(total), w(total), floats(2, total)
  integer(c_int32_t), target :: ptype_in(block)
  integer(c_int32_t), target :: longs_in(1, block)
  real(c_float), target :: energy_in(block)
  type(iaea_columns) :: columns
  character(len=80) :: name
  real(8) :: esum, expected

  ! A phase space of two extra floats and one extra long, written in one call.
  do i = 1, total
    ptype(i) = int(1 + mod(i, 3), c_int32_t)
    history(i) = 1
    energy(i) = 0.001 * real(i)
    weight(i) = 1.0
    x(i) = real(i)
    y(i) = -real(i)
    z(i) = 80.0
    u(i) = 0.0
    v(i) = 0.6
    w(i) = 0.8
    floats(1, i) = real(i)
    floats(2, i) = -real(i)
    longs(1, i) = int(i, c_int32_t)
  end do
  name = 'columns_f'
  access = 2
  call iaea_new_source(id, name, access, result)
  if (result < 0) stop 1
  n_float = 2
  n_long = 1
  call iaea_set_extra_numbers(id, n_float, n_long)
  columns = iaea_columns(type=c_loc(ptype), energy=c_loc(energy), weight=c_loc(weight), &
                         x=c_loc(x), y=c_loc(y), z=c_loc(z), u=c_loc(u), v=c_loc(v), &
                         w=c_loc(w), history=c_loc(history), extra_floats=c_loc(floats), &
                         extra_longs=c_loc(longs))
  n = total
  call iaea_write_columns(id, n, columns, n_done, result)
  if (result /= IAEA_COLUMNS_DONE .or. n_done /= total) stop 2
  histories = total
  call iaea_set_total_original_particles(id, histories)
  call iaea_destroy_source(id, result)

  ! Read back a block at a time: types, energies and the extra longs only.
  name = 'columns_f'
  access = 1
  call iaea_new_source(id, name, access, result)
  if (result < 0) stop 3
  columns = iaea_columns(type=c_loc(ptype_in), energy=c_loc(energy_in), &
                         extra_longs=c_loc(longs_in))
  n = block
  n_seen = 0
  esum = 0.0d0
  do
    call iaea_read_columns(id, n, columns, n_done, result)
    if (result /= IAEA_COLUMNS_DONE .and. result /= IAEA_COLUMNS_END) stop 4
    do i = 1, n_done
      if (ptype_in(i) /= ptype(n_seen + i)) stop 5
      if (longs_in(1, i) /= longs(1, n_seen + i)) stop 6
      esum = esum + energy_in(i)
    end do
    n_seen = n_seen + n_done
    if (result == IAEA_COLUMNS_END) exit
  end do
  call iaea_destroy_source(id, result)
  expected = sum(real(energy, 8))
  print '(a,i0,a,f10.4)', 'example_columns_f: ', n_seen, ' particles, energy sum ', esum
  if (n_seen /= total .or. abs(esum - expected) > 1.0d-9) stop 7
end program read_columns
