/* iaea_phsp.h -- C interface of the IAEA phase-space library: sources, particles and headers */
#ifndef IAEA_PHSP_H
#define IAEA_PHSP_H

#include <stdint.h>

/* IAEA_PHSP_API marks the library's entry names. The library's own objects are compiled with
   IAEA_PHSP_BUILDING defined and export them; every caller imports them. */
#if defined(_WIN32)
#if defined(IAEA_PHSP_BUILDING)
#define IAEA_PHSP_API __declspec(dllexport)
#else
#define IAEA_PHSP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define IAEA_PHSP_API __attribute__((visibility("default")))
#else
#define IAEA_PHSP_API
#endif

/* Version of the library. */
#define IAEA_PHSP_VERSION_MAJOR 1
#define IAEA_PHSP_VERSION_MINOR 3
#define IAEA_PHSP_VERSION_PATCH 0

/* Access codes of iaea_new_source. */
enum { IAEA_READ = 1, IAEA_WRITE = 2, IAEA_APPEND = 3 };

/* Particle types, as stored in a record and handed out by iaea_get_particle. */
enum { IAEA_PHOTON = 1, IAEA_ELECTRON = 2, IAEA_POSITRON = 3, IAEA_NEUTRON = 4, IAEA_PROTON = 5 };

/* Capacities: extra numbers per record, open sources, characters of a base name. */
enum {
  IAEA_NUM_EXTRA_FLOAT = 10,
  IAEA_NUM_EXTRA_LONG = 10,
  IAEA_MAX_SOURCES = 29,
  IAEA_MAX_NAME_LENGTH = 511
};

/* Index of a variable in iaea_set_constant_variable and iaea_get_constant_variable. */
enum { IAEA_X = 0, IAEA_Y = 1, IAEA_Z = 2, IAEA_U = 3, IAEA_V = 4, IAEA_W = 5, IAEA_WEIGHT = 6 };

/* Meaning codes of the extra floats. */
enum { IAEA_EXTRAFLOAT_GENERIC = 0, IAEA_XLAST = 1, IAEA_YLAST = 2, IAEA_ZLAST = 3 };

/* Meaning codes of the extra longs. An extra long of code IAEA_INCREMENTAL_HISTORY_NUMBER is
   the history_status that iaea_get_particle hands out. */
enum {
  IAEA_EXTRALONG_GENERIC = 0,
  IAEA_INCREMENTAL_HISTORY_NUMBER = 1,
  IAEA_LATCH = 2, /* EGS */
  IAEA_ILB5 = 3,  /* PENELOPE, as the four below */
  IAEA_ILB4 = 4,
  IAEA_ILB3 = 5,
  IAEA_ILB2 = 6,
  IAEA_ILB1 = 7
};

/* The one failure that every operation with a result reports the same way. */
enum { IAEA_NO_SOURCE = -1 /* the source id names no open source */ };

/* Results of iaea_new_source other than the IAEA index of the opened header. */
enum {
  IAEA_NEW_WRITE_INDEX = 1000,   /* a write source was created (its IAEA index) */
  IAEA_ERR_NO_NAME = 105,        /* no name buffer at all; the one positive refusal */
  IAEA_ERR_ACCESS = -99,         /* the access code is not 1, 2 or 3 */
  IAEA_ERR_NAME_TOO_LONG = -100, /* the name length is greater than 511 */
  IAEA_ERR_NAME_LENGTH = -101,   /* the name length is 0 or less */
  IAEA_ERR_TABLE_FULL = -98,     /* 29 sources are open */
  IAEA_ERR_HEADER_FILE = -96,    /* the header file could not be opened */
  IAEA_ERR_PARTICLE_FILE = -94,  /* the particle file could not be opened */
  IAEA_ERR_HEADER_READ = -93,    /* the header file could not be read */
  IAEA_ERR_RECORD = -1,          /* the particle record could not be set up */
  IAEA_ERR_WRITE_LAYOUT = -95,   /* write source: the layout gives no valid record length */
  IAEA_ERR_READ_LAYOUT = -91,    /* read or append: RECORD_CONTENTS gives no valid length */
  IAEA_ERR_SAME_FILE = -102,     /* a file of the name is a file of a source open in the table */
  IAEA_ERR_LOCKED = -103,        /* another process holds the lock on a file of the name */
  IAEA_ERR_PARTICLE_SIZE = -104  /* append: the particle file's size is not PARTICLES records */
};

/* Results of iaea_destroy_source and iaea_update_header. */
enum {
  IAEA_CLOSED = 1,             /* iaea_destroy_source: the source was closed */
  IAEA_HEADER_WRITTEN = 1,     /* iaea_update_header: the header was written */
  IAEA_ERR_ID_NEGATIVE = -97,  /* the source id is negative */
  IAEA_ERR_ID_TOO_LARGE = -98, /* the source id is greater than 29 */
  IAEA_ERR_NOT_WRITTEN = -2    /* the header or particles still buffered were not written */
};

/* Results of iaea_set_record and iaea_set_parallel (0 when the file was moved). */
enum {
  IAEA_MOVED = 0,
  IAEA_ERR_MOVE = -1,               /* the particle file could not be moved there */
  IAEA_ERR_RECORD_NUMBER_LOW = -2,  /* record number 0 or less */
  IAEA_ERR_RECORD_NUMBER_HIGH = -3, /* record number beyond the position after the last record */
  IAEA_ERR_CHUNK_COUNT = -2,        /* chunk count 0 or less */
  IAEA_ERR_CHUNK_NUMBER = -3        /* chunk number outside 1 to the chunk count */
};

/* Results of iaea_check_file_size_byte_order. */
enum {
  IAEA_FILE_MATCHES = 0,             /* size and byte order match the header */
  IAEA_ERR_FILE_SIZE = -3,           /* the size differs from CHECKSUM */
  IAEA_ERR_BYTE_ORDER = -4,          /* BYTE_ORDER is not the machine's */
  IAEA_ERR_FILE_SIZE_BYTE_ORDER = -5 /* both differ */
};

/* Refusals of the operations that report by overwriting an input argument (the meaning code of
   the two labelling operations, the variable index result of iaea_get_constant_variable). */
enum {
  IAEA_ERR_INDEX = -2, /* index outside the array (0 to 9; 0 to 6 for a variable) */
  IAEA_ERR_CODE = -3,  /* meaning code outside 0 to 3 (extra float) or 0 to 7 (extra long) */
  IAEA_ERR_STORED = -3 /* the variable is stored in each record, not a constant */
};

/* history_status of iaea_get_particle besides 0 (same history), 1 (new history) and the value
   of an incremental history number; of iaea_write_particle on return when nothing was written. */
enum {
  IAEA_PARTICLE_NOT_READ = -1,   /* no particle could be read or written */
  IAEA_PARTICLE_END_OF_FILE = -2 /* the read before met the end; the file was rewound */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Every argument is the address of the caller's variable or array, also for values given in, so
 * that Fortran can call the library directly; the operations return nothing and report through
 * their arguments. The one exception is the length of the name given to iaea_new_source, passed
 * by value last, as Fortran compilers pass the length of a character argument.
 *
 * A source is one open phase space: base.IAEAheader (text) and base.IAEAphsp (records). Its id
 * (0 to 28) is handed out by iaea_new_source and names it in every other operation. An id that
 * names no open source (negative, too large, closed, never opened, or whose opening failed) gives
 * IAEA_NO_SOURCE (-1) in the result argument, or in the argument named below, and touches nothing.
 * The library keeps one table of sources for the process and is not meant for threads.
 *
 * Each operation is also exported under five further names with the same arguments, for callers
 * whose compiler spells external names differently: name_, name__, NAME, NAME_ and NAME__
 * (iaea_get_particle_, IAEA_GET_PARTICLE__ and so on).
 */

/* ---- Opening and closing sources ---------------------------------------------------------- */

/*
 * Opens the phase space `name` (a buffer of name_length characters, not necessarily ended by a
 * NUL) with access IAEA_READ, IAEA_WRITE or IAEA_APPEND, and sets *source_id.
 *   name: a name without a NUL in its last position loses its trailing blanks (a name of blanks
 *     only keeps one); an empty name is asked for at the console ("INPUT FILENAME") and the
 *     typed word is stored in the buffer. For write and append, a reply without a word (or the
 *     end of input) is refused with IAEA_ERR_HEADER_FILE (-96) and creates nothing.
 *     ".IAEAheader" and ".IAEAphsp" are appended unless the name already ends with that
 *     extension.
 *   read: both files are opened as they are; append: particles written go to the end of the
 *     particle file; write: both files are created empty, with TITLE "PHASESPACE in IAEA
 *     format", IAEA_INDEX 1000, 0 extra floats and 1 extra long.
 *   *result: the header's IAEA_INDEX on success (IAEA_NEW_WRITE_INDEX, 1000, for a write
 *     source; a header may declare a negative index). Failures, checked in this order:
 *     IAEA_ERR_NO_NAME (105) name is NULL; IAEA_ERR_ACCESS (-99) access not 1 to 3;
 *     IAEA_ERR_NAME_TOO_LONG (-100) name_length above 511; IAEA_ERR_NAME_LENGTH (-101)
 *     name_length 0 or less; IAEA_ERR_TABLE_FULL (-98) 29 sources are open: all five with
 *     *source_id -1 and nothing changed.
 *     IAEA_ERR_SAME_FILE (-102) write or append: a file of the name is, by any name or link,
 *     a file of a source open in the table (or the two files are one); IAEA_ERR_LOCKED (-103)
 *     write or append: another open of a file of the name holds a lock on it. Both print why,
 *     set *source_id to -1 and leave every file as it was.
 *     After an id was taken, *source_id keeps it: IAEA_ERR_HEADER_FILE (-96) header file not
 *     opened; IAEA_ERR_HEADER_READ (-93) header not read (read, append); IAEA_ERR_PARTICLE_FILE
 *     (-94) particle file not opened; IAEA_ERR_RECORD (-1) record not set up;
 *     IAEA_ERR_WRITE_LAYOUT (-95), IAEA_ERR_READ_LAYOUT (-91) the layout gives no valid record
 *     length (negative extra counts included); IAEA_ERR_PARTICLE_SIZE (-104) append: the size
 *     of the particle file is not the header's PARTICLES times the bytes of a record, so that
 *     records appended would not follow the last one counted (a missing particle file made
 *     for the append is removed again). After any of these, iaea_destroy_source releases the
 *     id (result 1) and leaves the files as they were.
 *   files: a header read or appended to, and the particle file of an append, must be regular
 *     files; a particle file read may also be a pipe (read record by record). Another kind of
 *     file (a device, a directory, a socket, a named pipe as header) is refused as a file that
 *     could not be opened, without waiting for a writer. Write sources take any file.
 *   locks: a write or append source holds an exclusive lock on its two files until it is
 *     destroyed, a read source a shared one, so that another process cannot empty them; on file
 *     systems without locks the files are used without them.
 */
IAEA_PHSP_API void iaea_new_source(int32_t *source_id, char *name, const int32_t *access,
                                   int32_t *result, int32_t name_length);

/*
 * Writes the particles still buffered and then the header file of source *source_id (a read
 * source's file is left as it is), closes both files and releases the id for reuse.
 *   *result: IAEA_CLOSED (1); IAEA_ERR_NOT_WRITTEN (-2) the source was closed but its header
 *     or its particles were not written in full (now or by an earlier write): the particle file
 *     is then cut to its last whole record, and the header counts exactly the records it holds;
 *     where the header's new text could not be written, the particle file is cut back to what
 *     the text in the header file counts (the records before an append, none of a new phase
 *     space, those of the last header written); IAEA_ERR_ID_TOO_LARGE (-98) id above 29;
 *     IAEA_ERR_ID_NEGATIVE (-97) id below 0; IAEA_NO_SOURCE (-1) nothing open under the id.
 *     An id left by a failed opening is released without a header written: result 1.
 */
IAEA_PHSP_API void iaea_destroy_source(const int32_t *source_id, int32_t *result);

/*
 * Writes the particles still buffered, then the header as it stands (the counts and statistics
 * so far) over the text of the header file; a read source's file stays as it is. The source
 * stays open.
 *   *result: IAEA_HEADER_WRITTEN (1); IAEA_ERR_NOT_WRITTEN (-2) the text could not be written in
 *     full, or a write of the source's particles failed (now or before); IAEA_NO_SOURCE (-1).
 */
IAEA_PHSP_API void iaea_update_header(const int32_t *source_id, int32_t *result);

/* ---- Particles ----------------------------------------------------------------------------- */

/*
 * Reads the next particle of the source and adds it to the header's statistics.
 *   *type: 1 to 5 (IAEA_PHOTON .. IAEA_PROTON); *energy: kinetic energy, never negative;
 *   x .. w and weight: from the record, or the header's constant for a variable not stored;
 *   extra_floats, extra_longs: as many entries as iaea_get_extra_numbers gives (at most 10).
 *   *history_status: 1 the particle starts a new history, 0 it continues the one before; the
 *     value of an extra long labelled IAEA_INCREMENTAL_HISTORY_NUMBER in place of either;
 *     IAEA_PARTICLE_NOT_READ (-1) nothing read (end of the file, a short record, a write
 *     source, no open source), the other outputs untouched; IAEA_PARTICLE_END_OF_FILE (-2) the
 *     call before met the end of the file, which is now rewound to its first record.
 */
IAEA_PHSP_API void iaea_get_particle(const int32_t *source_id, int32_t *history_status,
                                     int32_t *type, float *energy, float *weight, float *x,
                                     float *y, float *z, float *u, float *v, float *w,
                                     float *extra_floats, int32_t *extra_longs);

/*
 * Writes one particle at the source's position (always the end for an append source) and adds
 * it to the header's statistics. Arguments as for iaea_get_particle; a variable that the layout
 * does not store is not written, and the sign of w is kept in the type of the record.
 *   *history_status: greater than 0 the particle starts that many new histories, 0 or less it
 *     continues the one before; left as given, or set to IAEA_PARTICLE_NOT_READ (-1) when the
 *     particle was not written (a read source, a failed write, no open source).
 * Particles are buffered: one written may still be lost when the buffer goes to the file, which
 * iaea_destroy_source or iaea_update_header then reports. After a failed write the particle file
 * is cut to its last whole record, the counts and statistics become those of the records it
 * holds, and the source writes no more particles.
 */
IAEA_PHSP_API void iaea_write_particle(const int32_t *source_id, int32_t *history_status,
                                       const int32_t *type, const float *energy,
                                       const float *weight, const float *x, const float *y,
                                       const float *z, const float *u, const float *v,
                                       const float *w, const float *extra_floats,
                                       const int32_t *extra_longs);

/*
 * Moves the particle file to record *record_number (the first is 1; the count of particles + 1
 * is the position after the last), exact beyond 2 GiB.
 *   *result: IAEA_MOVED (0); IAEA_ERR_RECORD_NUMBER_LOW (-2) number 0 or less;
 *     IAEA_ERR_RECORD_NUMBER_HIGH (-3) number above the particle count + 1; IAEA_NO_SOURCE (-1)
 *     also when the move fails. A refused move leaves the position as it was.
 */
IAEA_PHSP_API void iaea_set_record(const int32_t *source_id, const int64_t *record_number,
                                   int32_t *result);

/*
 * Moves the particle file to the first record of share *i_chunk (1 to *n_chunk) of *n_chunk
 * equal shares, each of (particle count / *n_chunk) records; the remainder falls into no share,
 * and reading does not stop at the share's end. *i_parallel is accepted and not used. An event
 * generator is not moved.
 *   *result: IAEA_MOVED (0); IAEA_ERR_CHUNK_COUNT (-2) *n_chunk 0 or less;
 *     IAEA_ERR_CHUNK_NUMBER (-3) *i_chunk outside 1 to *n_chunk; IAEA_NO_SOURCE (-1) also when
 *     the move fails.
 */
IAEA_PHSP_API void iaea_set_parallel(const int32_t *source_id, const int32_t *i_parallel,
                                     const int32_t *i_chunk, const int32_t *n_chunk,
                                     int32_t *result);

/*
 * Compares the size of the particle file with the header's CHECKSUM and its BYTE_ORDER with the
 * machine's, printing " phsp size = <bytes>" on standard output. Reads no particle.
 *   *result: IAEA_FILE_MATCHES (0); IAEA_ERR_FILE_SIZE (-3) the size differs;
 *     IAEA_ERR_BYTE_ORDER (-4) the byte order differs; IAEA_ERR_FILE_SIZE_BYTE_ORDER (-5) both;
 *     IAEA_NO_SOURCE (-1), with nothing printed.
 */
IAEA_PHSP_API void iaea_check_file_size_byte_order(const int32_t *source_id, int32_t *result);

/* ---- Counts and energies ------------------------------------------------------------------- */

/*
 * *n_particles: for *type below 0 all particles, for 1 to 5 those of that type, for 0 or above 5
 * none (0); INT64_MAX for every type of an event generator; -1 for no open source. The counts
 * grow with every particle read or written through the source.
 */
IAEA_PHSP_API void iaea_get_max_particles(const int32_t *source_id, const int32_t *type,
                                          int64_t *n_particles);

/* *max_energy: the largest energy of any particle type (0.0 for none); -1.0 for an event
   generator or no open source. */
IAEA_PHSP_API void iaea_get_maximum_energy(const int32_t *source_id, float *max_energy);

/* *n_indep_particles: independent histories met so far by reading (one per new history, or the
   incremental history numbers); -1 for no open source. */
IAEA_PHSP_API void iaea_get_used_original_particles(const int32_t *source_id,
                                                    int64_t *n_indep_particles);

/* *n_orig_particles: ORIG_HISTORIES of the header; -1 for no open source. */
IAEA_PHSP_API void iaea_get_total_original_particles(const int32_t *source_id,
                                                     int64_t *n_orig_particles);

/* Sets ORIG_HISTORIES to *n_orig_particles; for no open source *n_orig_particles becomes -1. */
IAEA_PHSP_API void iaea_set_total_original_particles(const int32_t *source_id,
                                                     int64_t *n_orig_particles);

/* ---- Record layout ------------------------------------------------------------------------- */
/* The layout of a write source is set before its first particle; on a read source a change
   applies to the records read after it. */

/* *n_extra_float, *n_extra_long: extra numbers per record; both -1 for no open source. */
IAEA_PHSP_API void iaea_get_extra_numbers(const int32_t *source_id, int32_t *n_extra_float,
                                          int32_t *n_extra_long);

/* Sets the extra floats and longs per record, 0 to 10 each. Counts outside that range are
   refused with a message on standard output and change nothing; so does no open source,
   silently. */
IAEA_PHSP_API void iaea_set_extra_numbers(const int32_t *source_id, const int32_t *n_extra_float,
                                          const int32_t *n_extra_long);

/*
 * Labels extra long *index (0 to 9) with meaning code *type (IAEA_EXTRALONG_GENERIC ..
 * IAEA_ILB1, 0 to 7). On refusal *type is overwritten: IAEA_NO_SOURCE (-1); IAEA_ERR_INDEX (-2)
 * index outside 0 to 9; IAEA_ERR_CODE (-3) code outside 0 to 7. Left as given when accepted.
 */
IAEA_PHSP_API void iaea_set_type_extralong_variable(const int32_t *source_id, const int32_t *index,
                                                    int32_t *type);

/* As iaea_set_type_extralong_variable for extra float *index, with the meaning codes
   IAEA_EXTRAFLOAT_GENERIC .. IAEA_ZLAST (0 to 3). */
IAEA_PHSP_API void iaea_set_type_extrafloat_variable(const int32_t *source_id, const int32_t *index,
                                                     int32_t *type);

/*
 * Copies the meaning codes of the layout's extra longs into extralong_types and of its extra
 * floats into extrafloat_types (as many entries as iaea_get_extra_numbers gives).
 *   *result: 1; IAEA_NO_SOURCE (-1), with both arrays untouched.
 */
IAEA_PHSP_API void iaea_get_type_extra_variables(const int32_t *source_id, int32_t *result,
                                                 int32_t *extralong_types,
                                                 int32_t *extrafloat_types);

/*
 * Makes variable *index (IAEA_X .. IAEA_WEIGHT, 0 to 6) a constant of value *value: it is no
 * longer stored in each record, and the record gets shorter. On refusal *value is overwritten:
 * -1.0 for no open source, -2.0 for an index outside 0 to 6.
 */
IAEA_PHSP_API void iaea_set_constant_variable(const int32_t *source_id, const int32_t *index,
                                              float *value);

/*
 * *value: the constant of variable *index (0 to 6).
 *   *result: 0; IAEA_NO_SOURCE (-1); IAEA_ERR_INDEX (-2) index outside 0 to 6; IAEA_ERR_STORED
 *     (-3) the variable is stored in each record. *value is set only when the result is 0.
 */
IAEA_PHSP_API void iaea_get_constant_variable(const int32_t *source_id, const int32_t *index,
                                              float *value, int32_t *result);

/* ---- Headers ------------------------------------------------------------------------------- */

/*
 * Copies the descriptive information of header *source_id into header *destiny_id: CHECKSUM,
 * BYTE_ORDER and the coordinate system; for an event generator its input file, otherwise the
 * original histories, the machine, the code, the cut-offs and the twelve descriptive texts. The
 * title, the index, the layout, the counts and the statistics stay the destination's own.
 *   *result: 1 (also for a source copied onto itself, which changes nothing); IAEA_NO_SOURCE
 *     (-1) when either id names no open source.
 */
IAEA_PHSP_API void iaea_copy_header(const int32_t *source_id, const int32_t *destiny_id,
                                    int32_t *result);

/* Prints the header and its statistics as a readable listing on standard output.
 *result: 1; IAEA_NO_SOURCE (-1), with nothing printed. */
IAEA_PHSP_API void iaea_print_header(const int32_t *source_id, int32_t *result);

#ifdef __cplusplus
}
#endif

#endif
