! fortran_caller.f90 -- a Fortran caller of the shared library, checking a phase space round trip
program fortran_caller
  use iso_fortran_env, only: int32, int64, real32
  implicit none
  character(len=80) :: name
  integer(int32) :: id, access, result, history, ptype, i, n_float, n_long, idx, code
  integer(int32) :: extra_long(10), long_types(10), float_types(10), failures
  integer(int64) :: count, record
  real(real32) :: energy, weight, x, y, z, u, v, w, extra_float(10), value
  real(real32), parameter :: us(3) = [0.0, 0.6, 0.0], vs(3) = [0.6, 0.0, 0.0]
  real(real32), parameter :: ws(3) = [0.8, 0.8, 1.0]

  failures = 0

  ! Write: x constant, two extra floats, one extra long numbering the histories.
  name = 'fortran_phsp'
  access = 2
  call iaea_new_source(id, name, access, result)
  call check(result == 1000, 'new write source')
  n_float = 2
  n_long = 1
  call iaea_set_extra_numbers(id, n_float, n_long)
  idx = 0
  value = 12.5
  call iaea_set_constant_variable(id, idx, value)
  code = 1
  call iaea_set_type_extralong_variable(id, idx, code)
  call check(code == 1, 'extra long labelled')
  count = 777_int64
  call iaea_set_total_original_particles(id, count)
  do i = 1, 10
    history = merge(1, 0, mod(i, 2) == 1)
    ptype = 1 + mod(i, 3)
    energy = 0.5 * real(i, real32)
    weight = 2.0
    x = 0.0
    y = -real(i, real32)
    z = 3.0 * real(i, real32)
    u = us(1 + mod(i, 3))
    v = vs(1 + mod(i, 3))
    w = merge(ws(1 + mod(i, 3)), -ws(1 + mod(i, 3)), i <= 5)
    extra_float(1) = real(i, real32) / 4.0
    extra_float(2) = -1.0
    extra_long(1) = merge(i, 0, history == 1)
    call iaea_write_particle(id, history, ptype, energy, weight, x, y, z, u, v, w, &
                             extra_float, extra_long)
    call check(history /= -1, 'particle written')
  end do
  call iaea_destroy_source(id, result)
  call check(result == 1, 'write source closed')

  ! Read it back; the name comes blank-padded again.
  name = 'fortran_phsp'
  access = 1
  call iaea_new_source(id, name, access, result)
  call check(result == 1000, 'new read source')
  call iaea_get_extra_numbers(id, n_float, n_long)
  call check(n_float == 2 .and. n_long == 1, 'extra numbers')
  call iaea_get_type_extra_variables(id, result, long_types, float_types)
  call check(result == 1 .and. long_types(1) == 1, 'extra long meaning')
  call iaea_get_constant_variable(id, idx, value, result)
  call check(result == 0 .and. value == 12.5, 'constant x')
  call iaea_get_total_original_particles(id, count)
  call check(count == 777_int64, 'original histories')
  ptype = -1
  call iaea_get_max_particles(id, ptype, count)
  call check(count == 10_int64, 'particle count')
  do i = 1, 10
    call iaea_get_particle(id, history, ptype, energy, weight, x, y, z, u, v, w, &
                           extra_float, extra_long)
    ! The incremental history number is handed out as the history status.
    call check(history == merge(i, 0, mod(i, 2) == 1), 'history status')
    call check(ptype == 1 + mod(i, 3), 'type')
    call check(energy == 0.5 * real(i, real32) .and. weight == 2.0, 'energy and weight')
    call check(x == 12.5 .and. y == -real(i, real32) .and. z == 3.0 * real(i, real32), 'position')
    call check(u == us(1 + mod(i, 3)) .and. v == vs(1 + mod(i, 3)), 'u and v')
    call check(w == merge(ws(1 + mod(i, 3)), -ws(1 + mod(i, 3)), i <= 5), 'w rebuilt')
    call check(extra_float(1) == real(i, real32) / 4.0 .and. extra_float(2) == -1.0, 'floats')
  end do
  call iaea_get_used_original_particles(id, count)
  call check(count == 25_int64, 'histories read')
  call iaea_get_particle(id, history, ptype, energy, weight, x, y, z, u, v, w, &
                         extra_float, extra_long)
  call check(history == -1, 'end of file')
  call iaea_get_particle(id, history, ptype, energy, weight, x, y, z, u, v, w, &
                         extra_float, extra_long)
  call check(history == -2, 'rewound')
  record = 4
  call iaea_set_record(id, record, result)
  call iaea_get_particle(id, history, ptype, energy, weight, x, y, z, u, v, w, &
                         extra_float, extra_long)
  call check(result == 0 .and. energy == 2.0, 'record 4')
  call iaea_destroy_source(id, result)
  call check(result == 1, 'read source closed')
  call iaea_destroy_source(id, result)
  call check(result == -1, 'closed twice')

  if (failures /= 0) then
    write (*, '(a, i0, a)') 'fortran_caller: ', failures, ' checks failed'
    stop 1
  end if
  write (*, '(a)') 'fortran_caller: all checks passed'

contains

  subroutine check(condition, what)
    logical, intent(in) :: condition
    character(len=*), intent(in) :: what
    if (.not. condition) then
      write (*, '(a, a)') 'check failed: ', what
      failures = failures + 1
    end if
  end subroutine check

end program fortran_caller
