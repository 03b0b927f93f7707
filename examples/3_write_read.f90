! 3_write_read.f90 -- writes a small phase space and reads it back from Fortran
program write_read
  implicit none
  integer(4) :: id, result, access, history, ptype, i, index, all_types
  integer(8) :: total, n
  real(4) :: energy, weight, x, y, z, u, v, w, zconst, esum
  real(4) :: extra_floats(10)
  integer(4) :: extra_longs(10)
  character(len=80) :: name

  ! Create a phase space; the name is blank-padded as Fortran passes it.
  name = 'example_f'
  access = 2
  call iaea_new_source(id, name, access, result)
  if (result < 0) stop 1
  index = 2
  zconst = 80.0
  call iaea_set_constant_variable(id, index, zconst)
  extra_floats = 0.0
  extra_longs = 0
  do i = 1, 5
    history = 1
    ptype = 1 + mod(i, 3)
    energy = 0.5 * i
    weight = 1.0
    x = real(i)
    y = -real(i)
    z = zconst
    u = 0.0
    v = 0.6
    w = 0.8
    call iaea_write_particle(id, history, ptype, energy, weight, x, y, z, u, v, w, &
                             extra_floats, extra_longs)
    if (history == -1) stop 2
  end do
  call iaea_destroy_source(id, result)

  ! Read it back.
  name = 'example_f'
  access = 1
  call iaea_new_source(id, name, access, result)
  if (result < 0) stop 3
  all_types = -1
  call iaea_get_max_particles(id, all_types, total)
  print '(a,i0,a)', 'example_f: ', total, ' particles'
  esum = 0.0
  do n = 1, total
    call iaea_get_particle(id, history, ptype, energy, weight, x, y, z, u, v, w, &
                           extra_floats, extra_longs)
    if (history < 0) stop 4
    esum = esum + energy
  end do
  print '(a,f6.2)', 'energy sum ', esum
  call iaea_destroy_source(id, result)
  if (total /= 5 .or. abs(esum - 7.5) > 1.0e-5) stop 5
end program write_read
