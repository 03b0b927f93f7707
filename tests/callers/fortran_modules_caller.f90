! fortran_modules_caller.f90 -- a Fortran caller of the modules of the calls beyond the core ones

! The keep subroutine of the selective copy, a module procedure since BIND(C) asks for one; it
! notes what the blocks showed it, for the program to compare with what it wrote.
module photon_selection
  use, intrinsic :: iso_c_binding, only: c_f_pointer, c_float, c_int8_t, c_int32_t, c_int64_t, &
                                         c_ptr
  use iaea_phsp_copies, only: iaea_record_block
  implicit none
  private
  public :: keep_type

  integer, parameter, public :: most_records = 64
  integer(c_int64_t), public :: records_seen = 0, next_number_seen = 1
  logical, public :: blocks_in_order = .true., no_extra_longs = .true.
  real(c_float), public :: energy_seen(most_records) = -1.0
  integer(c_int32_t), public :: type_seen(most_records) = -1

contains

  ! Keeps the records of the particle type that context points to.
  subroutine keep_type(records, keep, context) bind(c)
    type(iaea_record_block), intent(in) :: records
    integer(c_int8_t), intent(out) :: keep(*)
    type(c_ptr), value, intent(in) :: context
    integer(c_int32_t), pointer :: wanted, types(:)
    real(c_float), pointer :: energies(:)
    integer(c_int64_t) :: i, number

    call c_f_pointer(context, wanted)
    call c_f_pointer(records%type, types, [records%n])
    call c_f_pointer(records%energy, energies, [records%n])
    if (records%first_number /= next_number_seen) blocks_in_order = .false.
    if (records%n_extra_longs /= 0) no_extra_longs = .false.
    do i = 1, records%n
      keep(i) = merge(1_c_int8_t, 0_c_int8_t, types(i) == wanted)
      number = records%first_number + i - 1
      if (number <= most_records) then
        type_seen(number) = types(i)
        energy_seen(number) = energies(i)
      end if
    end do
    records_seen = records_seen + records%n
    next_number_seen = records%first_number + records%n
  end subroutine keep_type
end module photon_selection

program fortran_modules_caller
  use, intrinsic :: iso_c_binding
  use iaea_phsp_columns
  use iaea_phsp_header
  use iaea_phsp_copies
  use iaea_phsp_convert
  use iaea_phsp_transforms
  use iaea_phsp_statistics
  use iaea_phsp_partitions
  use photon_selection
  implicit none
  ! Particles cycle photon, electron, positron; a history starts at every fourth; z is constant.
  integer, parameter :: total = 30, first_block = 12, split = 13
  real(c_float), parameter :: plane = 78.5
  integer(c_int32_t), parameter :: n_histories = 40
  integer(c_int32_t), target :: ptype(total), history(total)
  real(c_float), target :: energy(total), weight(total), x(total), y(total), z(total)
  real(c_float), target :: u(total), v(total), w(total)
  ! Columns read back, with room for the extras of a foreign layout.
  integer(c_int32_t), target :: ptype_in(most_records), history_in(most_records)
  real(c_float), target :: energy_in(most_records), weight_in(most_records)
  real(c_float), target :: x_in(most_records), y_in(most_records), z_in(most_records)
  real(c_float), target :: u_in(most_records), v_in(most_records), w_in(most_records)
  real(c_float), target :: floats_in(10, most_records)
  integer(c_int32_t), target :: longs_in(10, most_records)
  integer(c_int32_t), target :: wanted
  character(kind=c_char, len=32), target :: key
  character(kind=c_char, len=4000) :: text
  character(len=80) :: name
  character(len=*), parameter :: title = 'Fortran modules' // c_new_line // 'second line'
  type(iaea_header_info) :: info, layout
  type(iaea_columns) :: columns
  type(iaea_convert_options) :: options
  type(iaea_record_block) :: block
  type(iaea_transform_step) :: steps(3)
  type(iaea_transform_state) :: state
  integer(c_int32_t) :: stored_out(IAEA_NUM_VARIABLES)
  real(c_float) :: constant_out(IAEA_NUM_VARIABLES), x_one_go(total)
  integer(c_int32_t) :: history_one_go(total)
  integer(c_int64_t) :: kept, n_first
  type(c_ptr) :: statistics
  integer(c_int8_t), target :: keep_photons(total)
  character(len=:), allocatable :: report
  integer(c_int64_t) :: part_first(10), part_count(10), want_first(10), want_count(10), parts
  type(c_ptr) :: conversion, input, output
  integer(c_int32_t) :: id, copy_id, access, result, t, failures, format
  integer(c_int32_t) :: expected_status(total)
  integer(c_int64_t) :: n, n_done, n_read, counted, length, capacity, carried, next_number, done
  integer(c_int64_t) :: i, photons, expected_carried
  real(c_double) :: number
  logical :: same

  failures = 0
  ! The library's messages (the end of a read source's records met by a copy) are kept, not
  ! printed: the checks below look at the results.
  call iaea_set_message_mode(IAEA_MESSAGES_KEPT, result)
  call check(result == IAEA_MESSAGES_DONE, 'messages kept')

  ! The structs are as large as C makes them on a 64-bit machine, counted by hand: header info
  ! 42 int32 and floats, 10 int64, 2 floats, 36 doubles; a record block 2 int64, 9 pointers and
  ! an int32 padded to 8; options 4 int32 and floats, an int64, a pointer, 3 int32 padded to 8.
  call check(c_sizeof(info) == 544_c_size_t, 'size of iaea_header_info')
  call check(c_sizeof(block) == 96_c_size_t, 'size of iaea_record_block')
  call check(c_sizeof(options) == 48_c_size_t, 'size of iaea_convert_options')
  ! A step 2 int32, 8 doubles and a uint64; extras 22 int32; a state 1 + 3 * 64 int64.
  call check(c_sizeof(steps(1)) == 80_c_size_t, 'size of iaea_transform_step')
  call check(c_sizeof(iaea_extras()) == 88_c_size_t, 'size of iaea_extras')
  call check(c_sizeof(state) == 1544_c_size_t, 'size of iaea_transform_state')
  call check(options%orig_histories == -1 .and. options%from_format == IAEA_FORMAT_FROM_NAME &
             .and. .not. c_associated(options%orig_histories_key), 'default options')

  do i = 1, total
    ptype(i) = int(1 + mod(i - 1, 3), c_int32_t)
    history(i) = merge(1, 0, mod(i, 4) == 1)
    energy(i) = 0.25 * real(i, c_float)
    weight(i) = 0.5 + 0.125 * real(mod(i, 5), c_float)
    x(i) = 0.5 * real(i, c_float) - 3.0
    y(i) = -0.25 * real(i, c_float)
    z(i) = plane
    select case (mod(i, 3))
    case (0)
      u(i) = 0.6; v(i) = 0.0; w(i) = 0.8
    case (1)
      u(i) = 0.0; v(i) = 0.6; w(i) = -0.8
    case default
      u(i) = 0.0; v(i) = 0.0; w(i) = 1.0
    end select
  end do

  ! ---- Write with the core calls and the column call, then the header's numbers ----
  name = 'modules_phsp'
  access = IAEA_WRITE
  call iaea_new_source(id, name, access, result)
  call check(result == 1000, 'new write source')
  call set_layout(id)
  call iaea_set_header_text(id, iaea_c_string('TITLE'), title // c_null_char, result)
  call check(result == IAEA_HEADER_DONE, 'title set')
  call iaea_set_header_text(id, iaea_c_string('TITLE'), &
                            'a' // c_new_line // '$BLOCK' // c_null_char, result)
  call check(result == IAEA_HEADER_LINE_BLOCK_NAME, 'a line that begins with $ refused')
  call iaea_set_header_text(id, iaea_c_string('NO_SUCH_KEYWORD'), iaea_c_string('x'), result)
  call check(result == IAEA_HEADER_UNKNOWN_KEYWORD, 'unknown keyword refused')
  number = 1234.0_c_double
  call iaea_set_header_number(id, iaea_c_string('IAEA_INDEX'), number, result)
  call check(result == IAEA_HEADER_DONE, 'index set')
  number = 0.01_c_double
  call iaea_set_header_number(id, iaea_c_string('GLOBAL_PHOTON_ENERGY_CUTOFF'), number, result)
  call check(result == IAEA_HEADER_DONE, 'photon cutoff set')
  number = 0.5_c_double
  call iaea_set_header_number(id, iaea_c_string('IAEA_INDEX'), number, result)
  call check(result == IAEA_HEADER_OUT_OF_RANGE, 'an index that is not whole refused')
  counted = n_histories
  call iaea_set_total_original_particles(id, counted)
  columns = iaea_columns(type=c_loc(ptype), energy=c_loc(energy), weight=c_loc(weight), &
                         x=c_loc(x), y=c_loc(y), z=c_loc(z), u=c_loc(u), v=c_loc(v), w=c_loc(w), &
                         history=c_loc(history))
  n = total
  call iaea_write_columns(id, n, columns, n_done, result)
  call check(result == IAEA_COLUMNS_DONE .and. n_done == total, 'particles written')

  ! The title as set, whole and cut to a buffer of 8 bytes.
  capacity = len(text)
  length = -7
  call iaea_get_header_text(id, iaea_c_string('TITLE'), text, capacity, length, result)
  call check(result == IAEA_HEADER_DONE .and. length == len(title), 'title length')
  call check(text(1:len(title)) == title .and. text(len(title) + 1:len(title) + 1) == c_null_char, &
             'title text')
  capacity = 8
  call iaea_get_header_text(id, iaea_c_string('TITLE'), text, capacity, length, result)
  call check(result == IAEA_HEADER_TEXT_CUT .and. length == len(title), 'title cut')
  call check(text(1:8) == 'Fortran' // c_null_char, 'title cut text')

  ! A write source's counts and statistics are those of the particles written.
  call iaea_get_header_info(id, info, result)
  call check(result == IAEA_HEADER_DONE, 'write source info')
  call check(info%access == IAEA_WRITE .and. info%file_type == IAEA_PHASE_SPACE_FILE, &
             'write source access and file type')
  call check(info%n_particles == total .and. info%iaea_index == 1234, 'write source count, index')
  call check(info%photon_energy_cutoff == 0.01_c_float, 'write source photon cutoff')
  ! Type, then energy x y u v and weight as floats: z is a constant.
  call check(info%record_length == 1 + 4 * 6, 'record length')
  call check(info%particle_file_bytes == total * (1 + 4 * 6), 'particle file bytes')
  same = .true.
  do t = 1, IAEA_NUM_TYPES
    same = same .and. info%particle_count(t) == count_of(t)
    if (count_of(t) == 0) cycle
    same = same .and. info%sum_weight(t) == sum(real(weight, c_double), mask=ptype == t)
    same = same .and. info%sum_energy(t) == &
           sum(real(weight, c_double) * real(energy, c_double), mask=ptype == t)
    same = same .and. info%min_weight(t) == minval(weight, mask=ptype == t)
    same = same .and. info%max_weight(t) == maxval(weight, mask=ptype == t)
    same = same .and. info%min_energy(t) == minval(energy, mask=ptype == t)
    same = same .and. info%max_energy(t) == maxval(energy, mask=ptype == t)
  end do
  call check(same, 'counts and statistics of each type')
  call check(info%x_min == minval(x) .and. info%x_max == maxval(x) .and. &
             info%y_min == minval(y) .and. info%y_max == maxval(y) .and. &
             info%z_min == plane .and. info%z_max == plane, 'position extremes')
  call iaea_destroy_source(id, result)
  call check(result == 1, 'write source closed')

  ! ---- Read the header back: the counts and constants written ----
  call open_read('modules_phsp', id)
  call iaea_get_header_info(id, info, result)
  call check(result == IAEA_HEADER_DONE .and. info%access == IAEA_READ, 'read source info')
  call check(info%n_particles == total .and. info%orig_histories == n_histories, &
             'read source counts')
  call check(all(info%particle_count == [(count_of(t), t = 1, IAEA_NUM_TYPES)]), &
             'read source count of each type')
  call check(info%byte_order == info%machine_byte_order, 'byte order')
  call check(info%iaea_index == 1234 .and. info%photon_energy_cutoff == 0.01_c_float, &
             'index and cutoff read')
  call check(info%stored(IAEA_Z + 1) == 0 .and. info%constant(IAEA_Z + 1) == plane, 'z constant')
  call check(all(info%stored([IAEA_X, IAEA_Y, IAEA_U, IAEA_V, IAEA_WEIGHT] + 1) == 1) .and. &
             all(info%constant([IAEA_X, IAEA_Y, IAEA_U, IAEA_V, IAEA_WEIGHT] + 1) == &
                 IAEA_NO_CONSTANT), 'the variables stored')
  call check(info%n_extra_float == 0 .and. info%n_extra_long == 0 .and. &
             all(info%extrafloat_type == 0) .and. all(info%extralong_type == 0), 'no extras')
  call check(info%checksum == total * (1 + 4 * 6), 'checksum')
  capacity = len(text)
  call iaea_get_header_text(id, iaea_c_string('TITLE'), text, capacity, length, result)
  ! A header file holds each line of a text as it was written, and a blank line after them.
  call check(result == IAEA_HEADER_DONE .and. length >= len(title) .and. &
             text(1:len('Fortran modules')) == 'Fortran modules', 'title read back')
  layout = info

  ! ---- Copy every record to a second source, in three calls ----
  copy_id = new_write_source('modules_copy')
  call iaea_copy_header(id, copy_id, result)
  call check(result == 1, 'header copied')
  n = 3
  call iaea_copy_records(id, copy_id, n, 0, counted, result)
  call check(result == IAEA_COPY_DONE .and. counted == 3, 'three records copied')
  ! Record 4 continues the history of record 1; record 5 starts the next.
  n = total
  call iaea_copy_records(id, copy_id, n, IAEA_COPY_UNTIL_HISTORY_START, counted, result)
  call check(result == IAEA_COPY_DONE .and. counted == 1, 'copied up to a history start')
  call iaea_copy_records(id, copy_id, n, 0, counted, result)
  call check(result == IAEA_COPY_END .and. counted == total - 4, 'copied to the end')
  call iaea_copy_records(id, copy_id, n, 2, counted, result)
  call check(result == IAEA_COPY_BAD_ARGUMENT .and. counted == 0, 'unknown flag refused')
  call iaea_destroy_source(copy_id, result)
  call check(result == 1, 'copy closed')
  call iaea_destroy_source(id, result)
  call open_read('modules_copy', copy_id)
  call iaea_get_header_info(copy_id, info, result)
  call check(result == IAEA_HEADER_DONE .and. info%n_particles == total .and. &
             all(info%particle_count == layout%particle_count) .and. &
             info%orig_histories == n_histories, 'counts of the copy')
  call read_all(copy_id, info%n_particles, n_read)
  call check(n_read == total, 'records of the copy')
  call check(all(ptype_in(1:total) == ptype) .and. all(history_in(1:total) == history) .and. &
             all(energy_in(1:total) == energy) .and. all(weight_in(1:total) == weight) .and. &
             all(x_in(1:total) == x) .and. all(y_in(1:total) == y) .and. &
             all(z_in(1:total) == z), 'particles of the copy')
  call iaea_destroy_source(copy_id, result)

  ! ---- Copy the photons only, a Fortran subroutine choosing ----
  call open_read('modules_phsp', id)
  copy_id = new_write_source('modules_photons')
  call iaea_copy_header(id, copy_id, result)
  wanted = IAEA_PHOTON
  carried = 0
  next_number = 1
  n = total
  call iaea_copy_selected(id, copy_id, n, c_funloc(keep_type), c_loc(wanted), carried, &
                          next_number, n_read, result)
  call check(result == IAEA_COPY_DONE .and. n_read == total, 'selective copy of every record')
  call check(next_number == total + 1, 'next record number')
  call check(records_seen == total .and. blocks_in_order .and. no_extra_longs, &
             'blocks seen by the selection')
  call check(all(type_seen(1:total) == ptype) .and. all(energy_seen(1:total) == energy), &
             'columns seen by the selection')
  ! A photon kept starts a history when it or a record left out since the photon before does;
  ! the histories begun after the last photon are still carried.
  photons = 0
  expected_carried = 0
  do i = 1, total
    expected_carried = expected_carried + history(i)
    if (ptype(i) /= IAEA_PHOTON) cycle
    photons = photons + 1
    expected_status(photons) = merge(1, 0, expected_carried > 0)
    expected_carried = 0
  end do
  call check(carried == expected_carried .and. expected_carried == 1, 'histories carried')
  call iaea_destroy_source(copy_id, result)
  call check(result == 1, 'photon copy closed')
  call iaea_destroy_source(id, result)
  call open_read('modules_photons', copy_id)
  call iaea_get_header_info(copy_id, info, result)
  call read_all(copy_id, info%n_particles, n_read)
  call check(n_read == photons .and. photons == count_of(IAEA_PHOTON), 'photons copied')
  call check(all(ptype_in(1:photons) == IAEA_PHOTON) .and. &
             all(energy_in(1:photons) == pack(energy, ptype == IAEA_PHOTON)) .and. &
             all(x_in(1:photons) == pack(x, ptype == IAEA_PHOTON)), 'the photons themselves')
  call check(all(history_in(1:photons) == expected_status(1:photons)), 'photon history starts')
  call iaea_destroy_source(copy_id, result)

  ! ---- Convert to MCPL, then read the MCPL file back ----
  call iaea_format_of_name(iaea_c_string('modules_phsp'), 1, format)
  call check(format == IAEA_FORMAT_IAEA, 'an IAEA input told by its header file')
  call iaea_format_of_name(iaea_c_string('modules.mcpl'), 0, format)
  call check(format == IAEA_FORMAT_MCPL, 'an MCPL output told by its name')
  call iaea_format_of_name(iaea_c_string('modules.egsphsp1'), 0, format)
  call check(format == IAEA_FORMAT_EGS, 'an EGS output told by its name')
  options = iaea_convert_options()
  call iaea_convert_open(iaea_c_string('modules_phsp'), iaea_c_string('modules.mcpl'), options, &
                         conversion, result)
  call check(result == IAEA_CONVERT_DONE .and. c_associated(conversion), 'conversion opened')
  n = 7
  counted = 0
  do
    call iaea_convert_step(conversion, n, n_done, result)
    counted = counted + n_done
    if (result /= IAEA_CONVERT_DONE) exit
  end do
  call check(result == IAEA_CONVERT_END .and. counted == total, 'conversion steps')
  call iaea_convert_progress(conversion, done, counted)
  call check(done == total .and. counted == total, 'conversion progress')
  call iaea_convert_finish(conversion, result)
  call check(result == IAEA_CONVERT_DONE, 'conversion finished')
  capacity = len(text)
  call iaea_convert_report(conversion, IAEA_REPORT_TEXT, text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. received(length) == 'nothing lost' // c_new_line, &
             'conversion report')
  call iaea_convert_report(conversion, IAEA_REPORT_JSON, text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. text(1:1) == '{' .and. &
             index(received(length), '"nothing_lost": true') > 0, 'conversion report in JSON')
  length = -7
  call iaea_convert_last_message(conversion, text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. length == 0, 'no conversion message')
  call iaea_convert_free(conversion)

  ! The same key as the default, given by its C address.
  key = 'iaea_orig_histories' // c_null_char
  options%orig_histories_key = c_loc(key)
  call iaea_foreign_open(iaea_c_string('modules.mcpl'), options, input, result)
  call check(result == IAEA_CONVERT_DONE .and. c_associated(input), 'MCPL input opened')
  call iaea_foreign_layout(input, info, result)
  call check(result == IAEA_CONVERT_DONE .and. info%n_particles == total, 'MCPL count')
  call check(info%orig_histories == n_histories, 'MCPL original histories')
  call check(info%stored(IAEA_Z + 1) == 0 .and. info%constant(IAEA_Z + 1) == plane .and. &
             info%n_extra_float == 0 .and. info%n_extra_long == 0, 'MCPL layout')
  capacity = len(text)
  call iaea_foreign_text(input, iaea_c_string('TITLE'), text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. &
             text(1:len('Fortran modules')) == 'Fortran modules', 'MCPL title')
  call iaea_foreign_text(input, iaea_c_string('NO_SUCH_KEYWORD'), text, capacity, length, result)
  call check(result == IAEA_CONVERT_UNKNOWN_KEYWORD, 'MCPL unknown keyword')
  call read_foreign(input, info, n_read)
  call check(n_read == total, 'MCPL particles read')
  ! MCPL keeps types, history starts, energies, positions and weights as they were, and u and v.
  call check(all(ptype_in(1:total) == ptype) .and. all(history_in(1:total) == history), &
             'MCPL types and history starts')
  call check(all(energy_in(1:total) == energy) .and. all(weight_in(1:total) == weight), &
             'MCPL energies and weights')
  call check(all(x_in(1:total) == x) .and. all(y_in(1:total) == y) .and. &
             all(z_in(1:total) == z), 'MCPL positions')
  call check(all(u_in(1:total) == u) .and. all(v_in(1:total) == v) .and. &
             all(abs(w_in(1:total) - w) <= 1.0e-6), 'MCPL directions')
  call iaea_foreign_report(input, IAEA_REPORT_TEXT, text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. received(length) == 'nothing lost' // c_new_line, &
             'MCPL reading report')
  call iaea_foreign_last_message(input, text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. length == 0, 'no MCPL reading message')
  call iaea_foreign_free(input)

  ! A key the file does not hold: no original histories.
  key = 'no_such_key' // c_null_char
  call iaea_foreign_open(iaea_c_string('modules.mcpl'), options, input, result)
  call check(result == IAEA_CONVERT_DONE, 'MCPL input opened with another key')
  call iaea_foreign_layout(input, info, result)
  call check(result == IAEA_CONVERT_DONE .and. info%orig_histories == -1, 'MCPL key not found')
  call iaea_foreign_free(input)
  options%orig_histories_key = c_null_ptr

  call iaea_foreign_open(iaea_c_string('missing.mcpl'), options, input, result)
  call check(result == IAEA_CONVERT_INPUT_UNREADABLE .and. .not. c_associated(input), &
             'missing input refused')
  call iaea_foreign_last_message(c_null_ptr, text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. length > 0 .and. &
             index(received(length), 'missing.mcpl') > 0, 'the words of the failed opening')

  ! ---- Write an EGS file from the columns, in two calls, and read it back ----
  call iaea_foreign_create(iaea_c_string('modules.egsphsp1'), layout, options, output, result)
  call check(result == IAEA_CONVERT_DONE .and. c_associated(output), 'EGS output created')
  n = first_block
  call iaea_foreign_write(output, n, columns, n_done, result)
  call check(result == IAEA_CONVERT_DONE .and. n_done == first_block, 'EGS first block')
  n = total - first_block
  call iaea_foreign_write(output, n, written_columns(first_block + 1), n_done, result)
  call check(result == IAEA_CONVERT_DONE .and. n_done == total - first_block, 'EGS second block')
  call iaea_foreign_close(output, result)
  call check(result == IAEA_CONVERT_DONE, 'EGS output closed')
  call iaea_foreign_output_report(output, IAEA_REPORT_TEXT, text, capacity, length, result)
  ! The plane is not in the file, and the report says so.
  call check(result == IAEA_CONVERT_DONE .and. index(received(length), 'z = 78.5') > 0, &
             'EGS writing report')
  call iaea_foreign_output_message(output, text, capacity, length, result)
  call check(result == IAEA_CONVERT_DONE .and. length == 0, 'no EGS writing message')
  call iaea_foreign_output_free(output)

  ! EGS files hold no z: the reader is told the plane.
  options%z_given = 1
  options%z = plane
  call iaea_foreign_open(iaea_c_string('modules.egsphsp1'), options, input, result)
  call check(result == IAEA_CONVERT_DONE, 'EGS input opened')
  call iaea_foreign_layout(input, info, result)
  ! EGS counts the photons apart from all particles.
  call check(result == IAEA_CONVERT_DONE .and. info%n_particles == total .and. &
             info%particle_count(IAEA_PHOTON) == count_of(IAEA_PHOTON), 'EGS counts')
  call check(info%orig_histories == n_histories .and. info%constant(IAEA_Z + 1) == plane, &
             'EGS original histories and plane')
  call read_foreign(input, info, n_read)
  call check(n_read == total, 'EGS particles read')
  call check(all(ptype_in(1:total) == ptype) .and. all(history_in(1:total) == history), &
             'EGS types and history starts')
  call check(all(weight_in(1:total) == weight) .and. all(x_in(1:total) == x) .and. &
             all(y_in(1:total) == y) .and. all(z_in(1:total) == plane), &
             'EGS weights and positions')
  call check(all(u_in(1:total) == u) .and. all(v_in(1:total) == v), 'EGS directions')
  ! EGS keeps the total energy of a charged particle: its kinetic energy comes back rounded.
  call check(all(pack(energy_in(1:total), ptype == IAEA_PHOTON) == &
                 pack(energy, ptype == IAEA_PHOTON)), 'EGS photon energies')
  call check(all(abs(energy_in(1:total) - energy) <= 2.0 * spacing(energy + 0.511)), &
             'EGS charged particle energies')
  call iaea_foreign_free(input)

  ! ---- Transform the particles written: moved, turned over, photons weighing double ----
  steps(1) = iaea_transform_step(kind=IAEA_STEP_TRANSLATE, value=[1.5d0, -2.0d0, 1.5d0])
  steps(2) = iaea_transform_step(kind=IAEA_STEP_FLIP_X)
  steps(3) = iaea_transform_step(kind=IAEA_STEP_REWEIGHT, &
                                 factor=[2.0d0, 1.0d0, 1.0d0, 1.0d0, 1.0d0])
  stored_out = -7
  constant_out = -7.0
  call iaea_transform_layout(steps, 3, layout%stored, layout%constant, stored_out, constant_out, &
                             result)
  call check(result == IAEA_TRANSFORM_DONE .and. all(stored_out == layout%stored), &
             'transformed layout stores what it stored')
  ! z stays a constant, moved as the particles are.
  call check(constant_out(IAEA_Z + 1) == plane + 1.5 .and. &
             all(pack(constant_out, layout%stored == 1) == IAEA_NO_CONSTANT), &
             'transformed constants')
  capacity = most_records
  n = total
  call iaea_transform_columns(steps, 3, iaea_extras(), written_columns(1), n, columns_in(.false., &
                              .false.), capacity, state, n_done, result)
  call check(result == IAEA_TRANSFORM_DONE .and. n_done == total, 'transformed particles')
  call check(all(x_in(1:total) == -(x + 1.5)) .and. all(y_in(1:total) == y - 2.0) .and. &
             all(z_in(1:total) == plane + 1.5), 'transformed positions')
  call check(all(u_in(1:total) == -u) .and. all(v_in(1:total) == v) .and. &
             all(w_in(1:total) == w), 'transformed directions')
  call check(all(weight_in(1:total) == merge(2.0 * weight, weight, ptype == IAEA_PHOTON)), &
             'transformed weights')
  call check(all(ptype_in(1:total) == ptype) .and. all(energy_in(1:total) == energy) .and. &
             all(history_in(1:total) == history), 'transformed types, energies and histories')
  call check(all(state%particles(1:3) == total) .and. all(state%dropped == 0) .and. &
             all(state%histories(1:3) == count(history > 0)) .and. state%particles(4) == 0, &
             'transform state')

  ! Projected to z = 100: the particles moving away are dropped, their histories passed on.
  steps(1) = iaea_transform_step(kind=IAEA_STEP_PROJECT, value=[100.0d0, 0.0d0, 0.0d0])
  state = iaea_transform_state()
  call iaea_transform_columns(steps, 1, iaea_extras(), written_columns(1), n, columns_in(.false., &
                              .false.), capacity, state, n_done, result)
  kept = 0
  expected_carried = 0
  same = .true.
  do i = 1, total
    expected_carried = expected_carried + history(i)
    if (w(i) < 0.0) cycle
    kept = kept + 1
    expected_status(kept) = merge(1, 0, expected_carried > 0)
    expected_carried = 0
    same = same .and. abs(x_in(kept) - (x(i) + real(u(i), c_double) / w(i) * (100.0d0 - plane))) &
           <= 1.0d-5 .and. ptype_in(kept) == ptype(i) .and. energy_in(kept) == energy(i)
  end do
  call check(result == IAEA_TRANSFORM_DONE .and. n_done == kept .and. kept == count(w > 0.0), &
             'projected particles')
  call check(same .and. all(z_in(1:kept) == 100.0), 'projected positions')
  call check(all(history_in(1:kept) == expected_status(1:kept)) .and. &
             state%carried == expected_carried, 'projected history starts')
  call check(state%particles(1) == total .and. state%dropped(1) == total - kept, &
             'projection state')
  ! The same in two blocks, the state carried between them: particle 13, dropped, starts the
  ! history that the first particle of the second block begins.
  x_one_go(1:kept) = x_in(1:kept)
  history_one_go(1:kept) = history_in(1:kept)
  state = iaea_transform_state()
  n = split
  call iaea_transform_columns(steps, 1, iaea_extras(), written_columns(1), n, columns_in(.false., &
                              .false.), capacity, state, n_first, result)
  call check(result == IAEA_TRANSFORM_DONE .and. state%carried == 1, 'first block projected')
  n = total - split
  call iaea_transform_columns(steps, 1, iaea_extras(), written_columns(split + 1), n, &
                              columns_in_at(n_first + 1), capacity - n_first, state, n_done, &
                              result)
  call check(result == IAEA_TRANSFORM_DONE .and. n_first + n_done == kept, 'second block projected')
  call check(all(x_in(1:kept) == x_one_go(1:kept)) .and. &
             all(history_in(1:kept) == history_one_go(1:kept)) .and. &
             state%carried == expected_carried, 'two blocks as one')

  ! Each particle twice, at half its weight; the second copy continues the history.
  steps(1) = iaea_transform_step(kind=IAEA_STEP_RECYCLE, mode=IAEA_RECYCLE_IN_PLACE, &
                                 value=[2.0d0, 0.0d0, 0.0d0])
  state = iaea_transform_state()
  n = total
  call iaea_transform_columns(steps, 1, iaea_extras(), written_columns(1), n, columns_in(.false., &
                              .false.), capacity, state, n_done, result)
  call check(result == IAEA_TRANSFORM_DONE .and. n_done == 2 * total, 'recycled particles')
  call check(all(weight_in(1:2 * total:2) == weight / 2.0) .and. &
             all(weight_in(2:2 * total:2) == weight / 2.0) .and. &
             all(x_in(1:2 * total:2) == x) .and. all(x_in(2:2 * total:2) == x), 'recycled copies')
  call check(all(history_in(1:2 * total:2) == history) .and. all(history_in(2:2 * total:2) == 0), &
             'recycled history starts')
  ! Three copies need more room than the columns have; an unknown step is refused.
  steps(1)%value(1) = 3.0d0
  n_done = -7
  call iaea_transform_columns(steps, 1, iaea_extras(), written_columns(1), n, columns_in(.false., &
                              .false.), capacity, state, n_done, result)
  call check(result == IAEA_TRANSFORM_NO_ROOM .and. n_done == -7, 'no room for three copies')
  steps(1) = iaea_transform_step(kind=99)
  call iaea_transform_columns(steps, 1, iaea_extras(), written_columns(1), n, columns_in(.false., &
                              .false.), capacity, state, n_done, result)
  call check(result == IAEA_TRANSFORM_BAD_STEP .and. n_done == -7, 'unknown step refused')

  ! ---- Statistics of the photons, the first pass in two blocks ----
  call iaea_statistics_new(4_c_int64_t, statistics, result)
  call check(result == IAEA_STATISTICS_DONE .and. c_associated(statistics), 'statistics made')
  keep_photons = merge(1_c_int8_t, 0_c_int8_t, ptype == IAEA_PHOTON)
  n = first_block
  call iaea_statistics_add(statistics, IAEA_STATISTICS_FIRST_PASS, written_columns(1), n, &
                           c_loc(keep_photons), result)
  call check(result == IAEA_STATISTICS_DONE, 'first pass, first block')
  n = total - first_block
  call iaea_statistics_add(statistics, IAEA_STATISTICS_FIRST_PASS, &
                           written_columns(first_block + 1), n, &
                           c_loc(keep_photons(first_block + 1)), result)
  call check(result == IAEA_STATISTICS_DONE, 'first pass, second block')
  capacity = len(text)
  call iaea_statistics_report(statistics, IAEA_REPORT_JSON, -1_c_int64_t, text, capacity, length, &
                              result)
  call check(result == IAEA_STATISTICS_DONE .and. &
             index(received(length), '"complete": false') > 0, 'report after the first pass')
  n = total
  call iaea_statistics_add(statistics, IAEA_STATISTICS_SECOND_PASS, written_columns(1), n, &
                           c_loc(keep_photons), result)
  call check(result == IAEA_STATISTICS_DONE, 'second pass')
  call iaea_statistics_add(statistics, IAEA_STATISTICS_FIRST_PASS, written_columns(1), n, &
                           c_null_ptr, result)
  call check(result == IAEA_STATISTICS_OUT_OF_ORDER, 'a first pass after the second refused')
  call iaea_statistics_report(statistics, IAEA_REPORT_JSON, -1_c_int64_t, text, capacity, length, &
                              result)
  report = received(length)
  ! Every particle brought begins its histories; ten photons kept, of weights 0.5 + 0.125 k
  ! for k = 1, 4, 2, 0, 3, 1, 4, 2, 0, 3, all at z = 78.5.
  call check(result == IAEA_STATISTICS_DONE .and. &
             index(report, '{"particles": 30, "histories_begun": 8, "orig_histories": null, ' // &
                   '"bins": 4, "complete": true, "types": {"photon": {"count": 10, ' // &
                   '"weight": 7.5, ') == 1, 'statistics of the photons')
  call check(index(report, '"electron"') == 0 .and. index(report, '"positron"') == 0, &
             'only the photons kept')
  call check(index(report, '"z": {"mean": 78.5, "rms": 0, "q05": 78.5, "q50": 78.5, ' // &
                   '"q95": 78.5, "resolution": 0}') > 0, 'statistics of a constant z')
  call check(index(report, '"per_history": null}') == len(report) - len('"per_history": null}') &
             + 1, 'no per-history figures without original histories')
  call iaea_statistics_report(statistics, IAEA_REPORT_JSON, int(n_histories, c_int64_t), text, &
                              capacity, length, result)
  call check(result == IAEA_STATISTICS_DONE .and. &
             index(received(length), '"orig_histories": 40, ') > 0 .and. &
             index(received(length), &
                   '"per_history": {"photon": {"particles": {"mean": 0.25, ') > 0, &
             'per-history figures over the original histories')
  capacity = 10
  call iaea_statistics_report(statistics, IAEA_REPORT_TEXT, -1_c_int64_t, text, capacity, length, &
                              result)
  call check(result == IAEA_STATISTICS_CUT .and. length > 10 .and. &
             text(10:10) == c_null_char, 'text report cut')
  call iaea_statistics_free(statistics)
  call iaea_statistics_new(-1_c_int64_t, statistics, result)
  call check(result == IAEA_STATISTICS_BAD_ARGUMENT .and. .not. c_associated(statistics), &
             'negative bins refused')

  ! ---- Cut at history starts: into 4 parts, then into 10 of which some are empty ----
  call open_read('modules_phsp', id)
  do parts = 4, 10, 6
    part_first = -7
    part_count = -7
    call iaea_find_partitions(id, parts, part_first, part_count, result)
    call expected_parts(parts, want_first, want_count)
    call check(result == IAEA_PARTITIONS_DONE .and. &
               all(part_first(1:parts) == want_first(1:parts)) .and. &
               all(part_count(1:parts) == want_count(1:parts)) .and. &
               all(part_first(parts + 1:) == -7), 'parts at history starts')
    call check(sum(part_count(1:parts)) == total, 'the parts hold every particle')
  end do
  call check(any(want_count(1:10) == 0), 'an empty part among ten')
  parts = 0
  call iaea_find_partitions(id, parts, part_first, part_count, result)
  call check(result == IAEA_PARTITIONS_BAD_ARGUMENT .and. part_first(1) == want_first(1), &
             'no parts refused')
  call iaea_destroy_source(id, result)
  copy_id = new_write_source('modules_parts')
  parts = 2
  call iaea_find_partitions(copy_id, parts, part_first, part_count, result)
  call check(result == IAEA_PARTITIONS_NOT_READ_SOURCE, 'a write source is not cut')
  call iaea_destroy_source(copy_id, result)

  if (failures /= 0) then
    write (*, '(a, i0, a)') 'fortran_modules_caller: ', failures, ' checks failed'
    stop 1
  end if
  write (*, '(a)') 'fortran_modules_caller: all checks passed'

contains

  subroutine check(condition, what)
    logical, intent(in) :: condition
    character(len=*), intent(in) :: what
    if (.not. condition) then
      write (*, '(a, a)') 'check failed: ', what
      failures = failures + 1
    end if
  end subroutine check

  ! The text a call handed back, length characters long, as far as the buffer holds it.
  function received(length) result(got)
    integer(c_int64_t), intent(in) :: length
    character(kind=c_char, len=max(0_c_int64_t, min(length, len(text, c_int64_t) - 1))) :: got
    got = text(1:len(got))
  end function received

  ! The parts of the particles written, worked out from their history statuses: part i (from 0)
  ! begins at the first history start from particle floor(i * total / parts) on (counted from
  ! 0), part 0 at particle 0, and ends where the next begins.
  subroutine expected_parts(parts, first, counts)
    integer(c_int64_t), intent(in) :: parts
    integer(c_int64_t), intent(out) :: first(:), counts(:)
    integer(c_int64_t) :: part, at
    first(1) = 0
    do part = 1, parts - 1
      at = part * total / parts
      do while (at < total)
        if (history(at + 1) > 0) exit
        at = at + 1
      end do
      first(part + 1) = at
    end do
    counts(1:parts - 1) = first(2:parts) - first(1:parts - 1)
    counts(parts) = total - first(parts)
  end subroutine expected_parts

  ! The particles of type t written.
  integer(c_int64_t) function count_of(t)
    integer(c_int32_t), intent(in) :: t
    count_of = count(ptype == t)
  end function count_of

  subroutine open_read(source_name, source_id)
    character(len=*), intent(in) :: source_name
    integer(c_int32_t), intent(out) :: source_id
    integer(c_int32_t) :: opened
    name = source_name
    access = IAEA_READ
    call iaea_new_source(source_id, name, access, opened)
    call check(opened >= 0, 'read source ' // source_name)
  end subroutine open_read

  ! A write source of the layout written: z constant, no extras.
  integer(c_int32_t) function new_write_source(source_name) result(source_id)
    character(len=*), intent(in) :: source_name
    integer(c_int32_t) :: opened
    name = source_name
    access = IAEA_WRITE
    call iaea_new_source(source_id, name, access, opened)
    call check(opened == 1000, 'write source ' // source_name)
    call set_layout(source_id)
  end function new_write_source

  ! The layout of the particles written: z constant, no extras (new write sources number the
  ! histories in an extra long), so that the sign of the energy marks the history starts.
  subroutine set_layout(source_id)
    integer(c_int32_t), intent(in) :: source_id
    integer(c_int32_t) :: index_z, n_extra_float, n_extra_long
    index_z = IAEA_Z
    call iaea_set_constant_variable(source_id, index_z, plane)
    n_extra_float = 0
    n_extra_long = 0
    call iaea_set_extra_numbers(source_id, n_extra_float, n_extra_long)
  end subroutine set_layout

  ! The columns written, from particle first on.
  type(iaea_columns) function written_columns(first)
    integer, intent(in) :: first
    written_columns = iaea_columns(type=c_loc(ptype(first)), energy=c_loc(energy(first)), &
                                   weight=c_loc(weight(first)), x=c_loc(x(first)), &
                                   y=c_loc(y(first)), z=c_loc(z(first)), u=c_loc(u(first)), &
                                   v=c_loc(v(first)), w=c_loc(w(first)), &
                                   history=c_loc(history(first)))
  end function written_columns

  ! The columns read back, from particle first on, without extras.
  type(iaea_columns) function columns_in_at(first)
    integer(c_int64_t), intent(in) :: first
    columns_in_at = iaea_columns(type=c_loc(ptype_in(first)), energy=c_loc(energy_in(first)), &
                                 weight=c_loc(weight_in(first)), x=c_loc(x_in(first)), &
                                 y=c_loc(y_in(first)), z=c_loc(z_in(first)), &
                                 u=c_loc(u_in(first)), v=c_loc(v_in(first)), &
                                 w=c_loc(w_in(first)), history=c_loc(history_in(first)))
  end function columns_in_at

  ! Every column read back.
  type(iaea_columns) function columns_in(with_floats, with_longs)
    logical, intent(in) :: with_floats, with_longs
    columns_in = iaea_columns(type=c_loc(ptype_in), energy=c_loc(energy_in), &
                              weight=c_loc(weight_in), x=c_loc(x_in), y=c_loc(y_in), &
                              z=c_loc(z_in), u=c_loc(u_in), v=c_loc(v_in), w=c_loc(w_in), &
                              history=c_loc(history_in))
    if (with_floats) columns_in%extra_floats = c_loc(floats_in)
    if (with_longs) columns_in%extra_longs = c_loc(longs_in)
  end function columns_in

  ! Reads the first n_wanted particles of an IAEA source.
  subroutine read_all(source_id, n_wanted, n_got)
    integer(c_int32_t), intent(in) :: source_id
    integer(c_int64_t), intent(in) :: n_wanted
    integer(c_int64_t), intent(out) :: n_got
    integer(c_int32_t) :: got
    call iaea_read_columns(source_id, n_wanted, columns_in(.false., .false.), n_got, got)
    call check(got == IAEA_COLUMNS_DONE, 'read')
  end subroutine read_all

  ! Reads every particle of a foreign input, whose layout tells the extras.
  subroutine read_foreign(foreign, foreign_layout, n_got)
    type(c_ptr), intent(in) :: foreign
    type(iaea_header_info), intent(in) :: foreign_layout
    integer(c_int64_t), intent(out) :: n_got
    integer(c_int32_t) :: got
    integer(c_int64_t) :: room
    room = most_records
    call iaea_foreign_read(foreign, room, columns_in(foreign_layout%n_extra_float > 0, &
                                                     foreign_layout%n_extra_long > 0), n_got, got)
    call check(got == IAEA_CONVERT_END, 'foreign read to the end')
  end subroutine read_foreign
end program fortran_modules_caller
