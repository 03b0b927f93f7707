! iaea_phsp_transforms.f90 -- Fortran module of <iaea_phsp/transforms.h>
!
! Compile this source with the program that uses it, after iaea_phsp_columns.f90 and
! iaea_phsp_header.f90, whose type and sizes it takes (a module file belongs to one compiler),
! and link against libiaea_phsp. The calls and their result codes are those of
! iaea_phsp/transforms.h and iaea_phsp(3). A transform is an array of iaea_transform_step, made
! with the structure constructor, e.g. iaea_transform_step(kind=IAEA_STEP_TRANSLATE,
! value=[0.0d0, 0.0d0, 5.0d0]); the members not given are 0. The seed, a C uint64_t, is held in
! an integer(c_int64_t): seeds from 2**63 on are its negative values.
module iaea_phsp_transforms
  use, intrinsic :: iso_c_binding, only: c_double, c_float, c_int32_t, c_int64_t
  use iaea_phsp_columns, only: iaea_columns
  use iaea_phsp_header, only: IAEA_NUM_TYPES, IAEA_NUM_EXTRA_FLOAT, IAEA_NUM_EXTRA_LONG
  implicit none
  private
  public :: iaea_transform_step, iaea_extras, iaea_transform_state
  public :: iaea_transform_layout, iaea_transform_columns

  ! Kinds of the steps.
  integer(c_int32_t), parameter, public :: IAEA_STEP_TRANSLATE = 1
  integer(c_int32_t), parameter, public :: IAEA_STEP_ROTATE_X = 2
  integer(c_int32_t), parameter, public :: IAEA_STEP_ROTATE_Y = 3
  integer(c_int32_t), parameter, public :: IAEA_STEP_ROTATE_Z = 4
  integer(c_int32_t), parameter, public :: IAEA_STEP_FLIP_X = 5
  integer(c_int32_t), parameter, public :: IAEA_STEP_FLIP_Y = 6
  integer(c_int32_t), parameter, public :: IAEA_STEP_FLIP_Z = 7
  integer(c_int32_t), parameter, public :: IAEA_STEP_PROJECT = 8
  integer(c_int32_t), parameter, public :: IAEA_STEP_RECYCLE = 9
  integer(c_int32_t), parameter, public :: IAEA_STEP_ROULETTE = 10
  integer(c_int32_t), parameter, public :: IAEA_STEP_REWEIGHT = 11

  ! Modes of IAEA_STEP_RECYCLE.
  integer(c_int32_t), parameter, public :: IAEA_RECYCLE_IN_PLACE = 0
  integer(c_int32_t), parameter, public :: IAEA_RECYCLE_ROTATE_RANDOM = 1
  integer(c_int32_t), parameter, public :: IAEA_RECYCLE_ROTATE_UNIFORM = 2

  ! The most steps of one transform, and the most copies of one particle.
  integer(c_int32_t), parameter, public :: IAEA_MAX_STEPS = 64
  integer(c_int32_t), parameter, public :: IAEA_MAX_RECYCLE = 1000000

  ! Results of the calls below.
  integer(c_int32_t), parameter, public :: IAEA_TRANSFORM_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_TRANSFORM_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_TRANSFORM_BAD_STEP = -3
  integer(c_int32_t), parameter, public :: IAEA_TRANSFORM_NO_ROOM = -4
  integer(c_int32_t), parameter, public :: IAEA_TRANSFORM_LAST_PART = -5

  ! The C struct iaea_transform_step, member for member.
  type, bind(c) :: iaea_transform_step
    integer(c_int32_t) :: kind = 0           ! IAEA_STEP_*
    integer(c_int32_t) :: mode = 0           ! IAEA_STEP_RECYCLE: IAEA_RECYCLE_*; otherwise 0
    real(c_double) :: value(3) = 0.0_c_double    ! as the kind says
    real(c_double) :: factor(IAEA_NUM_TYPES) = 0.0_c_double  ! IAEA_STEP_REWEIGHT, by type
    integer(c_int64_t) :: seed = 0           ! IAEA_STEP_RECYCLE (turned modes), ROULETTE
  end type iaea_transform_step

  ! The C struct iaea_extras, member for member: the extras of a layout, none unless set.
  type, bind(c) :: iaea_extras
    integer(c_int32_t) :: n_extra_float = 0, n_extra_long = 0
    integer(c_int32_t) :: extrafloat_type(IAEA_NUM_EXTRA_FLOAT) = 0  ! as iaea_header_info's
    integer(c_int32_t) :: extralong_type(IAEA_NUM_EXTRA_LONG) = 0
  end type iaea_extras

  ! The C struct iaea_transform_state, member for member: it starts out zeroed, as a transform
  ! of a phase space's first block wants it.
  type, bind(c) :: iaea_transform_state
    integer(c_int64_t) :: carried = 0  ! histories begun by particles dropped, not yet passed on
    integer(c_int64_t) :: particles(IAEA_MAX_STEPS) = 0  ! the particles each step has met
    integer(c_int64_t) :: histories(IAEA_MAX_STEPS) = 0  ! the history starts each step has met
    integer(c_int64_t) :: dropped(IAEA_MAX_STEPS) = 0    ! the particles each step has dropped
  end type iaea_transform_state

  interface
    ! Fills stored_out and constant_out with the layout of the output of n_steps steps, from
    ! the input's stored and constant (those of iaea_header_info, 7 each).
    subroutine iaea_transform_layout(steps, n_steps, stored_in, constant_in, stored_out, &
                                     constant_out, result) bind(c, name='iaea_transform_layout')
      import :: c_float, c_int32_t, iaea_transform_step
      type(iaea_transform_step), intent(in) :: steps(*)
      integer(c_int32_t), intent(in) :: n_steps
      integer(c_int32_t), intent(in) :: stored_in(*)
      real(c_float), intent(in) :: constant_in(*)
      integer(c_int32_t), intent(inout) :: stored_out(*)
      real(c_float), intent(inout) :: constant_out(*)
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_transform_layout

    ! Applies n_steps steps to the n particles of columns in, into columns out (room for
    ! capacity particles); n_out tells how many were written, state carries on to the next block.
    subroutine iaea_transform_columns(steps, n_steps, extras, in, n, out, capacity, state, &
                                      n_out, result) bind(c, name='iaea_transform_columns')
      import :: c_int32_t, c_int64_t, iaea_columns, iaea_extras, iaea_transform_state, &
                iaea_transform_step
      type(iaea_transform_step), intent(in) :: steps(*)
      integer(c_int32_t), intent(in) :: n_steps
      type(iaea_extras), intent(in) :: extras
      type(iaea_columns), intent(in) :: in, out
      integer(c_int64_t), intent(in) :: n, capacity
      type(iaea_transform_state), intent(inout) :: state
      integer(c_int64_t), intent(inout) :: n_out
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_transform_columns
  end interface
end module iaea_phsp_transforms
