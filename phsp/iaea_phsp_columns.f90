! iaea_phsp_columns.f90 -- Fortran module of <iaea_phsp/columns.h> and <iaea_phsp/messages.h>
!
! Compile this source with the program that uses it (a module file belongs to one compiler), and
! link against libiaea_phsp. The calls and their result codes are those of iaea_phsp/columns.h,
! iaea_phsp/messages.h and iaea_phsp(3): every argument is the caller's variable, and the columns
! are C addresses of the caller's arrays (c_loc of arrays with the TARGET attribute), or
! c_null_ptr for a column left out.
module iaea_phsp_columns
  use, intrinsic :: iso_c_binding, only: c_char, c_int32_t, c_int64_t, c_ptr, c_null_ptr
  implicit none
  private
  public :: iaea_columns, iaea_read_columns, iaea_write_columns
  public :: iaea_set_message_mode, iaea_get_messages

  ! Flags of iaea_columns%flags.
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_NO_STATISTICS = 1

  ! Results of iaea_read_columns and iaea_write_columns.
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_END = 1
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_NO_SOURCE = -1
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_READ_FAILED = -3
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_NOT_READ_SOURCE = -4
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_NOT_WRITE_SOURCE = -5
  integer(c_int32_t), parameter, public :: IAEA_COLUMNS_WRITE_FAILED = -6

  ! Message modes of iaea_set_message_mode, the id of the openings' messages, and the results of
  ! both message calls.
  integer(c_int32_t), parameter, public :: IAEA_MESSAGES_PRINTED = 0
  integer(c_int32_t), parameter, public :: IAEA_MESSAGES_KEPT = 1
  integer(c_int32_t), parameter, public :: IAEA_MESSAGES_OF_OPENING = -1
  integer(c_int32_t), parameter, public :: IAEA_MESSAGES_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_MESSAGES_CUT = 1
  integer(c_int32_t), parameter, public :: IAEA_MESSAGES_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_MESSAGES_BAD_ID = -3

  ! The C struct iaea_columns, member for member: every column starts out left out.
  type, bind(c) :: iaea_columns
    type(c_ptr) :: type = c_null_ptr          ! integer(c_int32_t) particle types
    type(c_ptr) :: energy = c_null_ptr        ! real(c_float) from here to w
    type(c_ptr) :: weight = c_null_ptr
    type(c_ptr) :: x = c_null_ptr
    type(c_ptr) :: y = c_null_ptr
    type(c_ptr) :: z = c_null_ptr
    type(c_ptr) :: u = c_null_ptr
    type(c_ptr) :: v = c_null_ptr
    type(c_ptr) :: w = c_null_ptr
    type(c_ptr) :: history = c_null_ptr       ! integer(c_int32_t) history statuses
    type(c_ptr) :: extra_floats = c_null_ptr  ! real(c_float)(n_extra_float, n), column-major
    type(c_ptr) :: extra_longs = c_null_ptr   ! integer(c_int32_t)(n_extra_long, n)
    integer(c_int32_t) :: flags = 0
  end type iaea_columns

  interface
    ! Reads up to n particles into the columns; n_read tells how many were read.
    subroutine iaea_read_columns(source_id, n, columns, n_read, result) &
        bind(c, name='iaea_read_columns')
      import :: c_int32_t, c_int64_t, iaea_columns
      integer(c_int32_t), intent(in) :: source_id
      integer(c_int64_t), intent(in) :: n
      type(iaea_columns), intent(in) :: columns
      integer(c_int64_t), intent(out) :: n_read
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_read_columns

    ! Writes n particles from the columns; n_written tells how many the file holds.
    subroutine iaea_write_columns(source_id, n, columns, n_written, result) &
        bind(c, name='iaea_write_columns')
      import :: c_int32_t, c_int64_t, iaea_columns
      integer(c_int32_t), intent(in) :: source_id
      integer(c_int64_t), intent(in) :: n
      type(iaea_columns), intent(in) :: columns
      integer(c_int64_t), intent(out) :: n_written
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_write_columns

    ! Prints the library's messages as they arise, or only keeps them, for the whole process.
    subroutine iaea_set_message_mode(mode, result) bind(c, name='iaea_set_message_mode')
      import :: c_int32_t
      integer(c_int32_t), intent(in) :: mode
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_set_message_mode

    ! Copies the messages of the latest operation on source_id into text (capacity characters,
    ! the last taken by a C NUL); length tells how long they are.
    subroutine iaea_get_messages(source_id, text, capacity, length, result) &
        bind(c, name='iaea_get_messages')
      import :: c_char, c_int32_t, c_int64_t
      integer(c_int32_t), intent(in) :: source_id
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_get_messages
  end interface
end module iaea_phsp_columns
