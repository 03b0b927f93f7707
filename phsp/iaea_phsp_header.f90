! iaea_phsp_header.f90 -- Fortran module of <iaea_phsp/header.h>
!
! Compile this source with the program that uses it (a module file belongs to one compiler), and
! link against libiaea_phsp. The calls and their result codes are those of iaea_phsp/header.h and
! iaea_phsp(3). Keywords and texts go to C NUL-terminated: pass iaea_c_string(name), which drops
! the trailing blanks of a Fortran variable and appends c_null_char, or a literal ending in
! c_null_char. A text handed back fills a character(kind=c_char, len=capacity) variable; its
! first length characters are the text.
module iaea_phsp_header
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_float, c_int32_t, c_int64_t, &
                                         c_null_char
  implicit none
  private
  public :: iaea_header_info, iaea_c_string
  public :: iaea_get_header_info, iaea_get_header_text, iaea_set_header_text
  public :: iaea_set_header_number

  ! The sizes of the arrays of iaea_header_info: particle types, variables and extras.
  integer(c_int32_t), parameter, public :: IAEA_NUM_TYPES = 5
  integer(c_int32_t), parameter, public :: IAEA_NUM_VARIABLES = 7
  integer(c_int32_t), parameter, public :: IAEA_NUM_EXTRA_FLOAT = 10
  integer(c_int32_t), parameter, public :: IAEA_NUM_EXTRA_LONG = 10

  ! Codes of <iaea_phsp.h> that the members of iaea_header_info are read with: the accesses, the
  ! particle types (the index of a per-type array) and the variables (their index is the code
  ! plus 1, as C counts from 0).
  integer(c_int32_t), parameter, public :: IAEA_READ = 1
  integer(c_int32_t), parameter, public :: IAEA_WRITE = 2
  integer(c_int32_t), parameter, public :: IAEA_APPEND = 3
  integer(c_int32_t), parameter, public :: IAEA_PHOTON = 1
  integer(c_int32_t), parameter, public :: IAEA_ELECTRON = 2
  integer(c_int32_t), parameter, public :: IAEA_POSITRON = 3
  integer(c_int32_t), parameter, public :: IAEA_NEUTRON = 4
  integer(c_int32_t), parameter, public :: IAEA_PROTON = 5
  integer(c_int32_t), parameter, public :: IAEA_X = 0
  integer(c_int32_t), parameter, public :: IAEA_Y = 1
  integer(c_int32_t), parameter, public :: IAEA_Z = 2
  integer(c_int32_t), parameter, public :: IAEA_U = 3
  integer(c_int32_t), parameter, public :: IAEA_V = 4
  integer(c_int32_t), parameter, public :: IAEA_W = 5
  integer(c_int32_t), parameter, public :: IAEA_WEIGHT = 6

  ! The RECORD_CONSTANT of a variable the header gives no constant for.
  real(c_float), parameter, public :: IAEA_NO_CONSTANT = 32000.0_c_float

  ! FILE_TYPE of a header.
  integer(c_int32_t), parameter, public :: IAEA_PHASE_SPACE_FILE = 0
  integer(c_int32_t), parameter, public :: IAEA_EVENT_GENERATOR = 1

  ! Results of the calls below.
  integer(c_int32_t), parameter, public :: IAEA_HEADER_DONE = 0
  integer(c_int32_t), parameter, public :: IAEA_HEADER_TEXT_CUT = 1
  integer(c_int32_t), parameter, public :: IAEA_HEADER_NO_SOURCE = -1
  integer(c_int32_t), parameter, public :: IAEA_HEADER_BAD_ARGUMENT = -2
  integer(c_int32_t), parameter, public :: IAEA_HEADER_UNKNOWN_KEYWORD = -3
  integer(c_int32_t), parameter, public :: IAEA_HEADER_TEXT_TOO_LONG = -4
  integer(c_int32_t), parameter, public :: IAEA_HEADER_LINE_TOO_LONG = -5
  integer(c_int32_t), parameter, public :: IAEA_HEADER_LINE_BLOCK_NAME = -6
  integer(c_int32_t), parameter, public :: IAEA_HEADER_TEXT_COMMENT = -7
  integer(c_int32_t), parameter, public :: IAEA_HEADER_OUT_OF_RANGE = -8

  ! The longest text a header keyword holds, and the longest line of it.
  integer(c_int32_t), parameter, public :: IAEA_MAX_TEXT_LENGTH = 15360
  integer(c_int32_t), parameter, public :: IAEA_MAX_TEXT_LINE = 510

  ! The C struct iaea_header_info, member for member (544 bytes, as in C).
  type, bind(c) :: iaea_header_info
    integer(c_int32_t) :: access              ! IAEA_READ, IAEA_WRITE or IAEA_APPEND
    integer(c_int32_t) :: file_type           ! IAEA_PHASE_SPACE_FILE or IAEA_EVENT_GENERATOR
    integer(c_int32_t) :: byte_order          ! BYTE_ORDER as the header gives it (1234 little)
    integer(c_int32_t) :: machine_byte_order  ! this machine's, in the same code
    integer(c_int32_t) :: iaea_index          ! IAEA_INDEX
    integer(c_int32_t) :: record_length       ! bytes a record takes in the particle file
    integer(c_int32_t) :: stored(IAEA_NUM_VARIABLES)   ! 1 where each record stores it
    real(c_float) :: constant(IAEA_NUM_VARIABLES)      ! or IAEA_NO_CONSTANT
    integer(c_int32_t) :: n_extra_float, n_extra_long  ! extra numbers per record, 0 to 10 each
    integer(c_int32_t) :: extrafloat_type(IAEA_NUM_EXTRA_FLOAT)  ! 0 past n_extra_float
    integer(c_int32_t) :: extralong_type(IAEA_NUM_EXTRA_LONG)    ! 0 past n_extra_long
    integer(c_int64_t) :: checksum                     ! CHECKSUM
    integer(c_int64_t) :: orig_histories               ! ORIG_HISTORIES
    integer(c_int64_t) :: n_particles                  ! PARTICLES
    integer(c_int64_t) :: particle_count(IAEA_NUM_TYPES)  ! the PARTICLES of each type
    integer(c_int64_t) :: histories_read      ! as iaea_get_used_original_particles gives it
    integer(c_int64_t) :: particle_file_bytes ! the particle file's bytes, buffered ones included
    real(c_float) :: photon_energy_cutoff     ! GLOBAL_PHOTON_ENERGY_CUTOFF
    real(c_float) :: particle_energy_cutoff   ! GLOBAL_PARTICLE_ENERGY_CUTOFF
    ! The statistics of each type: weight sum, weighted sum of energies, and extremes.
    real(c_double) :: sum_weight(IAEA_NUM_TYPES), sum_energy(IAEA_NUM_TYPES)
    real(c_double) :: min_weight(IAEA_NUM_TYPES), max_weight(IAEA_NUM_TYPES)
    real(c_double) :: min_energy(IAEA_NUM_TYPES), max_energy(IAEA_NUM_TYPES)
    ! The extremes of the positions of all particles.
    real(c_double) :: x_min, x_max, y_min, y_max, z_min, z_max
  end type iaea_header_info

  interface
    ! Fills info with the numbers of source_id's header as the library holds them now.
    subroutine iaea_get_header_info(source_id, info, result) bind(c, name='iaea_get_header_info')
      import :: c_int32_t, iaea_header_info
      integer(c_int32_t), intent(in) :: source_id
      type(iaea_header_info), intent(out) :: info
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_get_header_info

    ! Copies the text of header keyword keyword into text (capacity characters, the last taken by
    ! a C NUL); length tells how long the whole text is.
    subroutine iaea_get_header_text(source_id, keyword, text, capacity, length, result) &
        bind(c, name='iaea_get_header_text')
      import :: c_char, c_int32_t, c_int64_t
      integer(c_int32_t), intent(in) :: source_id
      character(kind=c_char), intent(in) :: keyword(*)
      character(kind=c_char), intent(inout) :: text(*)
      integer(c_int64_t), intent(in) :: capacity
      integer(c_int64_t), intent(inout) :: length
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_get_header_text

    ! Sets the text of header keyword keyword to text, its lines parted by c_new_line.
    subroutine iaea_set_header_text(source_id, keyword, text, result) &
        bind(c, name='iaea_set_header_text')
      import :: c_char, c_int32_t
      integer(c_int32_t), intent(in) :: source_id
      character(kind=c_char), intent(in) :: keyword(*)
      character(kind=c_char), intent(in) :: text(*)
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_set_header_text

    ! Sets IAEA_INDEX or one of the two energy cutoffs of the header to value.
    subroutine iaea_set_header_number(source_id, keyword, value, result) &
        bind(c, name='iaea_set_header_number')
      import :: c_char, c_double, c_int32_t
      integer(c_int32_t), intent(in) :: source_id
      character(kind=c_char), intent(in) :: keyword(*)
      real(c_double), intent(in) :: value
      integer(c_int32_t), intent(out) :: result
    end subroutine iaea_set_header_number
  end interface

contains

  ! The text without its trailing blanks and with a C NUL after it, as the calls take names.
  pure function iaea_c_string(text) result(c_text)
    character(len=*), intent(in) :: text
    character(kind=c_char, len=len_trim(text) + 1) :: c_text
    c_text = trim(text) // c_null_char
  end function iaea_c_string
end module iaea_phsp_header
