! iaea_phsp_copies.f90 -- Fortran module of <iaea_phsp/copies.h>
!
! Compile this source with the program that uses it (a module file belongs to one compiler), and
! link against libiaea_phsp. The calls and their result codes are those of iaea_phsp/copies.h
! and iaea_phsp(3). A selective copy asks a keep subroutine of the abstract interface
! iaea_keep_records, a module or external subroutine with BIND(C), passed as c_funloc(keep); it
! sees the columns of a block through c_f_pointer(records%energy, energy, [records%n]) and so on,
! and gets the context given to iaea_copy_selected (c_loc of a TARGET variable, or c_null_ptr).
module iaea_phsp_copies
  use, intrinsic :: iso_c_binding, only: c_funptr, c_int8_t, c_int32_t, c_int64_t, c_ptr
  implicit none
  private
  public :: iaea_record_block, iaea_keep_records, iaea_copy_records, iaea_copy_selected

  ! Flags of iaea_copy_records.
  integer(c_int32_t), parameter, public :: IAEA_COPY_UNTIL_HISTORY_START = 1

  ! Results of iaea_copy_records and iaea_copy_selected.
  integer(c_int32_t), parameter, public :: IAEA_COPY_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_COPY_END = 1
  integer(c_int32_t), parameter, public :: IAEA_COPY_NO_SOURCE = -1
  integer(c_int32_t), parameter, public :: IAEA_COPY_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_COPY_READ_FAILED = -3
  integer(c_int32_t), parameter, public :: IAEA_COPY_NOT_A_PAIR = -4
  integer(c_int32_t), parameter, public :: IAEA_COPY_WRITE_FAILED = -6

  ! The C struct iaea_record_block, member for member: what a selection sees of n records, the
  ! first of them record first_number of the read source (the first is 1).
  type, bind(c) :: iaea_record_block
    integer(c_int64_t) :: first_number
    integer(c_int64_t) :: n
    type(c_ptr) :: type           ! integer(c_int32_t)(n) particle types
    type(c_ptr) :: history        ! integer(c_int32_t)(n) history statuses
    type(c_ptr) :: energy         ! real(c_float)(n) from here to w
    type(c_ptr) :: weight
    type(c_ptr) :: x
    type(c_ptr) :: y
    type(c_ptr) :: z
    type(c_ptr) :: w
    type(c_ptr) :: extra_longs    ! integer(c_int32_t)(n_extra_longs, n)
    integer(c_int32_t) :: n_extra_longs
  end type iaea_record_block

  abstract interface
    ! Sets keep(i), for each record i of the block, to 1 to keep the record, 0 to leave it out.
    subroutine iaea_keep_records(records, keep, context) bind(c)
      import :: c_int8_t, c_ptr, iaea_record_block
      type(iaea_record_block), intent(in) :: records
      integer(c_int8_t), intent(out) :: keep(*)
      type(c_ptr), value, intent(in) :: context
    end subroutine iaea_keep_records
  end interface

  interface
    ! Copies the next n records of from_id to to_id as they stand; n_copied tells how many.
    subroutine iaea_copy_records(from_id, to_id, n, flags, n_copied, result) &
        bind(c, name='iaea_copy_records')
      import :: c_int32_t, c_int64_t
      integer(c_int32_t), intent(in) :: from_id, to_id
      integer(c_int64_t), intent(in) :: n
      integer(c_int32_t), intent(in) :: flags
      integer(c_int64_t), intent(out) :: n_copied
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_copy_records

    ! Copies those of the next n records of from_id that keep keeps, carrying the histories of
    ! the records left out to the next one kept; n_read tells how many records were read.
    subroutine iaea_copy_selected(from_id, to_id, n, keep, context, carried, next_number, &
                                  n_read, result) bind(c, name='iaea_copy_selected')
      import :: c_funptr, c_int32_t, c_int64_t, c_ptr
      integer(c_int32_t), intent(in) :: from_id, to_id
      integer(c_int64_t), intent(in) :: n
      type(c_funptr), value, intent(in) :: keep
      type(c_ptr), value, intent(in) :: context
      integer(c_int64_t), intent(inout) :: carried, next_number
      integer(c_int64_t), intent(out) :: n_read
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_copy_selected
  end interface
end module iaea_phsp_copies
