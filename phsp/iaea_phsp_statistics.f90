! iaea_phsp_statistics.f90 -- Fortran module of <iaea_phsp/statistics.h>
!
! Compile this source with the program that uses it, after iaea_phsp_columns.f90,
! iaea_phsp_header.f90 and iaea_phsp_convert.f90, whose type and report forms it takes (a module
! file belongs to one compiler), and link against libiaea_phsp. The calls and their result codes
! are those of iaea_phsp/statistics.h and iaea_phsp(3). Statistics in progress are a type(c_ptr)
! handle, made by iaea_statistics_new and freed by iaea_statistics_free. The keep bytes of
! iaea_statistics_add are c_loc of an integer(c_int8_t) array with the TARGET attribute, or
! c_null_ptr to keep every particle; the report fills a character(kind=c_char, len=capacity)
! variable, its first length characters the text.
module iaea_phsp_statistics
  use, intrinsic :: iso_c_binding, only: c_char, c_int32_t, c_int64_t, c_ptr
  use iaea_phsp_columns, only: iaea_columns
  use iaea_phsp_convert, only: IAEA_REPORT_TEXT, IAEA_REPORT_JSON
  implicit none
  private
  public :: iaea_statistics_new, iaea_statistics_add, iaea_statistics_report
  public :: iaea_statistics_free
  ! The report forms are those of the conversion module, the same entities, so that a program
  ! may use both modules.
  public :: IAEA_REPORT_TEXT, IAEA_REPORT_JSON

  ! The histogram bins of the quantiles when the caller gives 0, and the most it may give.
  integer(c_int64_t), parameter, public :: IAEA_STATISTICS_DEFAULT_BINS = 10000
  integer(c_int64_t), parameter, public :: IAEA_STATISTICS_MAX_BINS = 1000000

  ! Passes of iaea_statistics_add.
  integer(c_int32_t), parameter, public :: IAEA_STATISTICS_FIRST_PASS = 1
  integer(c_int32_t), parameter, public :: IAEA_STATISTICS_SECOND_PASS = 2

  ! Results of the calls below.
  integer(c_int32_t), parameter, public :: IAEA_STATISTICS_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_STATISTICS_CUT = 2
  integer(c_int32_t), parameter, public :: IAEA_STATISTICS_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_STATISTICS_OUT_OF_ORDER = -3
  integer(c_int32_t), parameter, public :: IAEA_STATISTICS_NO_MEMORY = -4

  interface
    ! Makes statistics with bins histogram bins per type and quantity (0 for the default);
    ! statistics is the handle, c_null_ptr on a refusal.
    subroutine iaea_statistics_new(bins, statistics, result) bind(c, name='iaea_statistics_new')
      import :: c_int32_t, c_int64_t, c_ptr
      integer(c_int64_t), intent(in) :: bins
      type(c_ptr), intent(out) :: statistics
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_statistics_new

    ! Adds n particles of the columns to pass pass, those whose keep byte is 0 left out of
    ! every figure but the histories begun.
    subroutine iaea_statistics_add(statistics, pass, columns, n, keep, result) &
        bind(c, name='iaea_statistics_add')
      import :: c_int32_t, c_int64_t, c_ptr, iaea_columns
      type(c_ptr), value, intent(in) :: statistics
      integer(c_int32_t), intent(in) :: pass
      type(iaea_columns), intent(in) :: columns
      integer(c_int64_t), intent(in) :: n
      type(c_ptr), value, intent(in) :: keep
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_statistics_add

    ! Copies the report in form form into text (capacity characters, the last taken by a C
    ! NUL), with the per-history figures over orig_histories (-1 leaves them out); length tells
    ! how long the whole report is.
    subroutine iaea_statistics_report(statistics, form, orig_histories, text, capacity, length, &
                                      result) bind(c, name='iaea_statistics_report')
      import :: c_char, c_int32_t, c_int64_t, c_ptr
      type(c_ptr), value, intent(in) :: statistics
      integer(c_int32_t), intent(in) :: form
      integer(c_int64_t), intent(in) :: orig_histories
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_statistics_report

    ! Frees statistics made by iaea_statistics_new.
    subroutine iaea_statistics_free(statistics) bind(c, name='iaea_statistics_free')
      import :: c_ptr
      type(c_ptr), value, intent(in) :: statistics
    end subroutine iaea_statistics_free
  end interface
end module iaea_phsp_statistics
