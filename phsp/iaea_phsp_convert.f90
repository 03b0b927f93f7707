! iaea_phsp_convert.f90 -- Fortran module of <iaea_phsp/convert.h>
!
! Compile this source with the program that uses it, after iaea_phsp_columns.f90 and
! iaea_phsp_header.f90, whose types it takes (a module file belongs to one compiler), and link
! against libiaea_phsp. The calls and their result codes are those of iaea_phsp/convert.h and
! iaea_phsp(3). A conversion, a foreign input and a foreign output are type(c_ptr) handles, made
! by their opening call and freed by their free call; c_null_ptr stands for C's NULL where a
! message call takes one. Names go to C NUL-terminated, as iaea_c_string of iaea_phsp_header
! makes them; a text handed back fills a character(kind=c_char, len=capacity) variable, its first
! length characters the text.
module iaea_phsp_convert
  use, intrinsic :: iso_c_binding, only: c_char, c_float, c_int32_t, c_int64_t, c_ptr, c_null_ptr
  use iaea_phsp_columns, only: iaea_columns
  use iaea_phsp_header, only: iaea_header_info
  implicit none
  private
  public :: iaea_convert_options, iaea_format_of_name
  public :: iaea_convert_open, iaea_convert_step, iaea_convert_progress, iaea_convert_finish
  public :: iaea_convert_report, iaea_convert_last_message, iaea_convert_free
  public :: iaea_foreign_open, iaea_foreign_layout, iaea_foreign_text, iaea_foreign_read
  public :: iaea_foreign_report, iaea_foreign_last_message, iaea_foreign_free
  public :: iaea_foreign_create, iaea_foreign_write, iaea_foreign_close
  public :: iaea_foreign_output_report, iaea_foreign_output_message, iaea_foreign_output_free

  ! Formats of a phase space; IAEA_FORMAT_FROM_NAME takes the one its name tells.
  integer(c_int32_t), parameter, public :: IAEA_FORMAT_FROM_NAME = 0
  integer(c_int32_t), parameter, public :: IAEA_FORMAT_IAEA = 1
  integer(c_int32_t), parameter, public :: IAEA_FORMAT_MCPL = 2
  integer(c_int32_t), parameter, public :: IAEA_FORMAT_EGS = 3
  integer(c_int32_t), parameter, public :: IAEA_FORMAT_TOPAS = 4
  integer(c_int32_t), parameter, public :: IAEA_FORMAT_TOPAS_ASCII = 5
  integer(c_int32_t), parameter, public :: IAEA_FORMAT_TOPAS_LIMITED = 6

  ! How an MCPL output carries the history starts in its user flags.
  integer(c_int32_t), parameter, public :: IAEA_USERFLAGS_DEFAULT = 0
  integer(c_int32_t), parameter, public :: IAEA_USERFLAGS_HISTORY = 1
  integer(c_int32_t), parameter, public :: IAEA_USERFLAGS_LATCH31 = 2
  integer(c_int32_t), parameter, public :: IAEA_USERFLAGS_EXTRALONG = 3

  ! Forms of the reports.
  integer(c_int32_t), parameter, public :: IAEA_REPORT_TEXT = 0
  integer(c_int32_t), parameter, public :: IAEA_REPORT_JSON = 1

  ! Results of the calls below.
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_END = 1
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_CUT = 2
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_NO_FORMAT = -3
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_INPUT_REFUSED = -4
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_INPUT_UNREADABLE = -5
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_OUTPUT_FAILED = -6
  integer(c_int32_t), parameter, public :: IAEA_CONVERT_UNKNOWN_KEYWORD = -7

  ! The C struct iaea_convert_options, member for member: every member starts out as its
  ! default, the formats told by the names and ORIG_HISTORIES taken from the input.
  type, bind(c) :: iaea_convert_options
    integer(c_int32_t) :: from_format = IAEA_FORMAT_FROM_NAME
    integer(c_int32_t) :: to_format = IAEA_FORMAT_FROM_NAME
    integer(c_int32_t) :: z_given = 0          ! 1: z is the plane of an EGS input's particles
    real(c_float) :: z = 0.0_c_float
    integer(c_int64_t) :: orig_histories = -1  ! -1: from the input; 0 or more: this number
    type(c_ptr) :: orig_histories_key = c_null_ptr  ! MCPL input: c_loc of a NUL-terminated
                                                    ! stat:sum key, a TARGET variable
    integer(c_int32_t) :: userflags = IAEA_USERFLAGS_DEFAULT
    integer(c_int32_t) :: userflags_extralong = 0  ! with IAEA_USERFLAGS_EXTRALONG, 0 to 9
    integer(c_int32_t) :: strict = 0           ! 1: refuse a particle the output cannot hold
  end type iaea_convert_options

  interface
    ! Sets format to the format that name tells, for an input (reading 1) or an output (0).
    subroutine iaea_format_of_name(name, reading, format) bind(c, name='iaea_format_of_name')
      import :: c_char, c_int32_t
      character(kind=c_char), intent(in) :: name(*)
      integer(c_int32_t), intent(in) :: reading
      integer(c_int32_t), intent(out) :: format
    end subroutine iaea_format_of_name

    ! Opens input in and creates output out; conversion is the handle, c_null_ptr on a failure.
    subroutine iaea_convert_open(in, out, options, conversion, result) &
        bind(c, name='iaea_convert_open')
      import :: c_char, c_int32_t, c_ptr, iaea_convert_options
      character(kind=c_char), intent(in) :: in(*), out(*)
      type(iaea_convert_options), intent(in) :: options
      type(c_ptr), intent(out) :: conversion
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_convert_open

    ! Converts up to n further particles; n_done tells how many of the input's were taken.
    subroutine iaea_convert_step(conversion, n, n_done, result) bind(c, name='iaea_convert_step')
      import :: c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: conversion
      integer(c_int64_t), intent(in) :: n
      integer(c_int64_t), intent(out) :: n_done
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_convert_step

    ! Sets done to the particles taken so far, total to those the input holds (-1: not said).
    subroutine iaea_convert_progress(conversion, done, total) &
        bind(c, name='iaea_convert_progress')
      import :: c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: conversion
      integer(c_int64_t), intent(out) :: done, total
    end subroutine iaea_convert_progress

    ! Ends the output: its counts, header and statistics written, its files closed.
    subroutine iaea_convert_finish(conversion, result) bind(c, name='iaea_convert_finish')
      import :: c_int32_t, c_ptr
      type(c_ptr), value, intent(in) :: conversion
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_convert_finish

    ! Copies the report of what did not carry over, in form form, into text (capacity
    ! characters, the last taken by a C NUL); length tells how long the whole report is.
    subroutine iaea_convert_report(conversion, form, text, capacity, length, result) &
        bind(c, name='iaea_convert_report')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: conversion
      integer(c_int32_t), intent(in) :: form
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_convert_report

    ! Copies the words of the latest failure of the conversion, or of the latest failed opening
    ! (conversion c_null_ptr), into text as iaea_convert_report does.
    subroutine iaea_convert_last_message(conversion, text, capacity, length, result) &
        bind(c, name='iaea_convert_last_message')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: conversion
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_convert_last_message

    ! Frees the conversion, closing what it still holds open without finishing it.
    subroutine iaea_convert_free(conversion) bind(c, name='iaea_convert_free')
      import :: c_ptr
      type(c_ptr), value, intent(in) :: conversion
    end subroutine iaea_convert_free

    ! Opens the MCPL, EGS or TOPAS input name; input is the handle, c_null_ptr on a failure.
    subroutine iaea_foreign_open(name, options, input, result) bind(c, name='iaea_foreign_open')
      import :: c_char, c_int32_t, c_ptr, iaea_convert_options
      character(kind=c_char), intent(in) :: name(*)
      type(iaea_convert_options), intent(in) :: options
      type(c_ptr), intent(out) :: input
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_open

    ! Fills info with the header numbers of the IAEA phase space converted from the input.
    subroutine iaea_foreign_layout(input, info, result) bind(c, name='iaea_foreign_layout')
      import :: c_int32_t, c_ptr, iaea_header_info
      type(c_ptr), value, intent(in) :: input
      type(iaea_header_info), intent(out) :: info
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_layout

    ! Copies the text of header keyword keyword of the converted phase space into text.
    subroutine iaea_foreign_text(input, keyword, text, capacity, length, result) &
        bind(c, name='iaea_foreign_text')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: input
      character(kind=c_char), intent(in) :: keyword(*)
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_text

    ! Reads up to n further particles into the columns, every per-particle column given.
    subroutine iaea_foreign_read(input, n, columns, n_read, result) &
        bind(c, name='iaea_foreign_read')
      import :: c_int32_t, c_int64_t, c_ptr, iaea_columns
      type(c_ptr), value, intent(in) :: input
      integer(c_int64_t), intent(in) :: n
      type(iaea_columns), intent(in) :: columns
      integer(c_int64_t), intent(out) :: n_read
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_read

    ! Copies the report of what the reading dropped, skipped or rounded so far into text.
    subroutine iaea_foreign_report(input, form, text, capacity, length, result) &
        bind(c, name='iaea_foreign_report')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: input
      integer(c_int32_t), intent(in) :: form
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_report

    ! Copies the words of the latest failure of the input, or of the latest failed opening
    ! (input c_null_ptr), into text.
    subroutine iaea_foreign_last_message(input, text, capacity, length, result) &
        bind(c, name='iaea_foreign_last_message')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: input
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_last_message

    ! Frees the input, closing its files.
    subroutine iaea_foreign_free(input) bind(c, name='iaea_foreign_free')
      import :: c_ptr
      type(c_ptr), value, intent(in) :: input
    end subroutine iaea_foreign_free

    ! Creates the MCPL, EGS or TOPAS output name for particles of layout; output is the handle,
    ! c_null_ptr on a failure.
    subroutine iaea_foreign_create(name, layout, options, output, result) &
        bind(c, name='iaea_foreign_create')
      import :: c_char, c_int32_t, c_ptr, iaea_convert_options, iaea_header_info
      character(kind=c_char), intent(in) :: name(*)
      type(iaea_header_info), intent(in) :: layout
      type(iaea_convert_options), intent(in) :: options
      type(c_ptr), intent(out) :: output
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_create

    ! Writes n particles of the columns; n_written tells how many of them the output holds.
    subroutine iaea_foreign_write(output, n, columns, n_written, result) &
        bind(c, name='iaea_foreign_write')
      import :: c_int32_t, c_int64_t, c_ptr, iaea_columns
      type(c_ptr), value, intent(in) :: output
      integer(c_int64_t), intent(in) :: n
      type(iaea_columns), intent(in) :: columns
      integer(c_int64_t), intent(out) :: n_written
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_write

    ! Writes what the output holds back and its header's counts, and closes its files.
    subroutine iaea_foreign_close(output, result) bind(c, name='iaea_foreign_close')
      import :: c_int32_t, c_ptr
      type(c_ptr), value, intent(in) :: output
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_close

    ! Copies the report of what the writing dropped, skipped or rounded so far into text.
    subroutine iaea_foreign_output_report(output, form, text, capacity, length, result) &
        bind(c, name='iaea_foreign_output_report')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: output
      integer(c_int32_t), intent(in) :: form
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_output_report

    ! Copies the words of the latest failure of the output, or of the latest failed creation
    ! (output c_null_ptr), into text.
    subroutine iaea_foreign_output_message(output, text, capacity, length, result) &
        bind(c, name='iaea_foreign_output_message')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: output
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_foreign_output_message

    ! Frees the output, closing its files as they stand (without the counts of a close).
    subroutine iaea_foreign_output_free(output) bind(c, name='iaea_foreign_output_free')
      import :: c_ptr
      type(c_ptr), value, intent(in) :: output
    end subroutine iaea_foreign_output_free
  end interface
end module iaea_phsp_convert
