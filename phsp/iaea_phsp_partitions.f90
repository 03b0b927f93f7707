! iaea_phsp_partitions.f90 -- Fortran module of <iaea_phsp/partitions.h>
!
! Compile this source with the program that uses it (a module file belongs to one compiler), and
! link against libiaea_phsp. The call and its result codes are those of iaea_phsp/partitions.h
! and iaea_phsp(3). The parts' first particles count from 0, as in C: part i of the arrays
! first(1:n_parts) and count(1:n_parts) holds particles first(i) + 1 to first(i) + count(i) in
! Fortran's counting from 1.
module iaea_phsp_partitions
  use, intrinsic :: iso_c_binding, only: c_int32_t, c_int64_t
  implicit none
  private
  public :: iaea_find_partitions

  ! Results of iaea_find_partitions.
  integer(c_int32_t), parameter, public :: IAEA_PARTITIONS_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_PARTITIONS_NO_SOURCE = -1
  integer(c_int32_t), parameter, public :: IAEA_PARTITIONS_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_PARTITIONS_READ_FAILED = -3
  integer(c_int32_t), parameter, public :: IAEA_PARTITIONS_NOT_READ_SOURCE = -4

  interface
    ! Cuts the particles of read source source_id into n_parts parts at starts of histories;
    ! first and count, n_parts entries each, get each part's first particle and its particles.
    subroutine iaea_find_partitions(source_id, n_parts, first, count, result) &
        bind(c, name='iaea_find_partitions')
      import :: c_int32_t, c_int64_t
      integer(c_int32_t), intent(in) :: source_id
      integer(c_int64_t), intent(in) :: n_parts
      integer(c_int64_t), intent(inout) :: first(*), count(*)
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_find_partitions
  end interface
end module iaea_phsp_partitions
