/* iaea_phsp/convert.h -- C interface for converting phase spaces between IAEA, MCPL, EGS, TOPAS */
#ifndef IAEA_PHSP_CONVERT_H
#define IAEA_PHSP_CONVERT_H

#include <stdint.h>

#include "iaea_phsp.h"

/*
 * A conversion reads a phase space of one format and writes it in another, a block of particles
 * at a time, and reports what did not carry over. The formats:
 *   IAEA_FORMAT_IAEA          NAME.IAEAheader + NAME.IAEAphsp (the name given without them, or
 *                             with either)
 *   IAEA_FORMAT_MCPL          NAME.mcpl, or NAME.mcpl.gz (gzipped as a whole)
 *   IAEA_FORMAT_EGS           an EGSnrc phase space, NAME.egsphsp1 (MODE0 or MODE2)
 *   IAEA_FORMAT_TOPAS         TOPAS Binary, NAME.header + NAME.phsp (the name given without
 *                             them, or with either)
 *   IAEA_FORMAT_TOPAS_ASCII   TOPAS ASCII, the same two names
 *   IAEA_FORMAT_TOPAS_LIMITED TOPAS Limited (an IAEA-like particle file under a short header),
 *                             NAME.header + NAME.phsp; read only
 */
enum {
  IAEA_FORMAT_FROM_NAME = 0, /* in iaea_convert_options: the format the name tells */
  IAEA_FORMAT_IAEA = 1,
  IAEA_FORMAT_MCPL = 2,
  IAEA_FORMAT_EGS = 3,
  IAEA_FORMAT_TOPAS = 4,
  IAEA_FORMAT_TOPAS_ASCII = 5,
  IAEA_FORMAT_TOPAS_LIMITED = 6
};

/* How an MCPL output carries the history starts in its 32 bits of user flags. */
enum {
  IAEA_USERFLAGS_DEFAULT = 0,  /* IAEA_USERFLAGS_LATCH31 for a layout with a LATCH and no
                                  incremental history number, IAEA_USERFLAGS_HISTORY otherwise */
  IAEA_USERFLAGS_HISTORY = 1,  /* the incremental history number, else 1 where a history starts */
  IAEA_USERFLAGS_LATCH31 = 2,  /* the LATCH's bits 0-30, bit 31 where a history starts */
  IAEA_USERFLAGS_EXTRALONG = 3 /* extra long userflags_extralong as it stands (the history
                                  starts are then lost, which the report says) */
};

/* What to convert and how; set every member (zero is the default of each but the two noted). */
typedef struct iaea_convert_options {
  int32_t from_format; /* IAEA_FORMAT_*, or IAEA_FORMAT_FROM_NAME */
  int32_t to_format;   /* IAEA_FORMAT_* but TOPAS_LIMITED, or IAEA_FORMAT_FROM_NAME */
  int32_t z_given;     /* 1: z is the plane of an EGS input's particles (required
                          from EGS, whose files hold no z) */
  float z;
  int64_t orig_histories;         /* -1: ORIG_HISTORIES from the input; 0 or more: this number */
  const char *orig_histories_key; /* MCPL input: the stat:sum key of the original histories;
                                     NULL for iaea_orig_histories */
  int32_t userflags;              /* IAEA_USERFLAGS_* for an MCPL output */
  int32_t userflags_extralong;    /* with IAEA_USERFLAGS_EXTRALONG: the extra long, 0 to 9 */
  int32_t strict;                 /* 1: refuse a particle the output cannot hold, instead of
                                     skipping it and counting it in the report */
} iaea_convert_options;

/* A conversion in progress, made by iaea_convert_open and freed by iaea_convert_free. */
typedef struct iaea_conversion iaea_conversion;

/* Forms of iaea_convert_report. */
enum {
  IAEA_REPORT_TEXT = 0, /* lines for a person; one line when nothing was lost */
  IAEA_REPORT_JSON = 1  /* one JSON object, the same facts by name (see iaea_phsp(3)) */
};

/* Results of the calls below. */
enum {
  IAEA_CONVERT_DONE = 0,
  IAEA_CONVERT_END = 1,               /* step: the input's particles are all converted */
  IAEA_CONVERT_CUT = 2,               /* report, message: only the buffer's room was copied */
  IAEA_CONVERT_BAD_ARGUMENT = -2,     /* a NULL argument, a capacity below 1, options that
                                         contradict each other, an unknown format */
  IAEA_CONVERT_NO_FORMAT = -3,        /* open: the name tells no format and none was given */
  IAEA_CONVERT_INPUT_REFUSED = -4,    /* open or step: the input is not what its format says
                                         (a truncated file, a header that lies, another version,
                                         a particle that strict refuses, a missing --z or
                                         ORIG_HISTORIES): the message says which */
  IAEA_CONVERT_INPUT_UNREADABLE = -5, /* open or step: the input cannot be opened or read */
  IAEA_CONVERT_OUTPUT_FAILED = -6,    /* open, step or finish: the output could not be created
                                         or written (errno tells why) */
  IAEA_CONVERT_UNKNOWN_KEYWORD = -7   /* foreign text: not a text keyword of an IAEA header */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The format that `name` tells (NUL-terminated): from its extension (.mcpl, .mcpl.gz,
 * .egsphsp followed by anything, .IAEAheader, .IAEAphsp), then, for reading, from its files:
 * NAME.header whose first line begins "TOPAS" (Binary or ASCII as that line says; a header
 * beginning $TITLE is TOPAS Limited), NAME.IAEAheader that exists. For writing, a name ending
 * .header or .phsp is IAEA_FORMAT_TOPAS (Binary), and a name that tells none IAEA_FORMAT_IAEA.
 *   reading: 1 for an input, 0 for an output.
 *   *format: IAEA_FORMAT_*, or IAEA_FORMAT_FROM_NAME (0) when an input's name tells none (or
 *     name is NULL).
 */
IAEA_PHSP_API void iaea_format_of_name(const char *name, const int32_t *reading, int32_t *format);

/*
 * Opens input `in` and creates output `out` (NUL-terminated names, as iaea_format_of_name takes
 * them), which are written as they are named: a caller that wants the output to take its name
 * only when whole gives a temporary name and renames the files. The output's layout follows the
 * mappings of iaea_phsp(3).
 *   *conversion: the conversion, or NULL on a failure.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_BAD_ARGUMENT; IAEA_CONVERT_NO_FORMAT;
 *     IAEA_CONVERT_INPUT_REFUSED; IAEA_CONVERT_INPUT_UNREADABLE; IAEA_CONVERT_OUTPUT_FAILED.
 *     iaea_convert_last_message gives the words of a failure (with a NULL conversion: the
 *     process keeps those of the latest failed opening, and only those). An output that would
 *     be a file of the input is refused with IAEA_CONVERT_BAD_ARGUMENT before anything is
 *     written. With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_convert_open(const char *in, const char *out,
                                     const iaea_convert_options *options,
                                     iaea_conversion **conversion, int32_t *result);

/*
 * Converts up to *n further particles of the input.
 *   *n_done: the input's particles taken by this call (written, or skipped and counted); more
 *     than *n by the particles a reader skips in the last block it reads.
 *   *result: IAEA_CONVERT_DONE (more may follow); IAEA_CONVERT_END the input has no more;
 *     IAEA_CONVERT_BAD_ARGUMENT conversion or n NULL or *n negative; IAEA_CONVERT_INPUT_REFUSED;
 *     IAEA_CONVERT_INPUT_UNREADABLE; IAEA_CONVERT_OUTPUT_FAILED. After a failure a conversion
 *     converts no more (each further step gives the same result): free it, and remove its
 *     output.
 */
IAEA_PHSP_API void iaea_convert_step(iaea_conversion *conversion, const int64_t *n, int64_t *n_done,
                                     int32_t *result);

/*
 * *done: the input's particles taken so far; *total: those the input says it holds, or -1
 * when it does not say (a gzipped MCPL file is known only as it is read, and so on).
 */
IAEA_PHSP_API void iaea_convert_progress(const iaea_conversion *conversion, int64_t *done,
                                         int64_t *total);

/*
 * Ends the output: its counts, header and statistics written, its files closed.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_BAD_ARGUMENT; IAEA_CONVERT_OUTPUT_FAILED (also after
 *     an earlier failure). A second finish gives the first one's result.
 */
IAEA_PHSP_API void iaea_convert_finish(iaea_conversion *conversion, int32_t *result);

/*
 * The report of what did not carry over, so far, in form *form (IAEA_REPORT_TEXT or
 * IAEA_REPORT_JSON), into text with room for *capacity bytes, the NUL included.
 *   *length: the whole report's length without the NUL.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_CUT; IAEA_CONVERT_BAD_ARGUMENT.
 */
IAEA_PHSP_API void iaea_convert_report(const iaea_conversion *conversion, const int32_t *form,
                                       char *text, const int64_t *capacity, int64_t *length,
                                       int32_t *result);

/*
 * The words of the latest failure of iaea_convert_open (conversion NULL) or of the conversion's
 * calls, on one line, into text with room for *capacity bytes; empty when there was none.
 *   *length, *result: as iaea_convert_report gives them.
 */
IAEA_PHSP_API void iaea_convert_last_message(const iaea_conversion *conversion, char *text,
                                             const int64_t *capacity, int64_t *length,
                                             int32_t *result);

/* Frees the conversion, closing what it still holds open without finishing it. NULL: nothing. */
IAEA_PHSP_API void iaea_convert_free(iaea_conversion *conversion);

/*
 * A foreign input is an MCPL, EGS or TOPAS phase space read into columns by the reading half of
 * a conversion into IAEA: its particles, layout and texts are those of the IAEA phase space that
 * iaea_convert_open and iaea_convert_step would make of it, read back. IAEA phase spaces are
 * read with iaea_new_source and are refused here.
 */
typedef struct iaea_foreign_input iaea_foreign_input;

/* The columns and header numbers of <iaea_phsp/columns.h> and <iaea_phsp/header.h>. */
struct iaea_columns;
struct iaea_header_info;

/*
 * Opens input `name` (NUL-terminated, as iaea_format_of_name takes it) of the format
 * options->from_format, or of the format the name tells. Of the options z_given, z,
 * orig_histories, orig_histories_key and strict are taken as a conversion takes them; to_format,
 * userflags and userflags_extralong are not looked at. An input that gives no ORIG_HISTORIES
 * (and none given) is opened: its layout says -1.
 *   *input: the input, or NULL on a failure.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_BAD_ARGUMENT a NULL argument, an empty name, options
 *     a conversion refuses, an IAEA input; IAEA_CONVERT_NO_FORMAT; IAEA_CONVERT_INPUT_REFUSED
 *     (an EGS input without z_given among them); IAEA_CONVERT_INPUT_UNREADABLE.
 *     iaea_foreign_last_message(NULL, ...) gives the words of the latest failed opening. With a
 *     NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_foreign_open(const char *name, const iaea_convert_options *options,
                                     iaea_foreign_input **input, int32_t *result);

/*
 * Fills *info with the header numbers that the IAEA phase space converted from the input would
 * have, as far as they are known before its particles are read: access IAEA_READ, file_type,
 * byte orders, iaea_index (IAEA_NEW_WRITE_INDEX unless the input gives one) and the energy
 * cutoffs (0 unless the input gives them), record_length,
 * stored and constant (the constants as that header holds them), the extras and their codes,
 * orig_histories (-1 when neither the input nor the options give it), n_particles and
 * particle_count as the input counts them (an input that does not count them ahead, such as a
 * gzipped MCPL file, says 0). The statistics, checksum, histories_read and particle_file_bytes
 * are 0.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_BAD_ARGUMENT input or info is NULL. With a NULL
 *     result nothing is done.
 */
IAEA_PHSP_API void iaea_foreign_layout(const iaea_foreign_input *input,
                                       struct iaea_header_info *info, int32_t *result);

/*
 * Copies the text that header keyword `keyword` (a name of iaea_get_header_text) of the
 * converted IAEA phase space would hold into text, with room for *capacity bytes, the NUL
 * included, as iaea_get_header_text of that phase space gives it: the input's own texts (TITLE
 * of TOPAS Limited, the texts an MCPL file carries from an IAEA header), and in ADDITIONAL_NOTES
 * the note the conversion adds, laid out as a header file holds them; a keyword the input does
 * not fill gives what a new IAEA header holds.
 *   *length: the whole text's length without the NUL.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_CUT the first *capacity - 1 bytes were copied;
 *     IAEA_CONVERT_BAD_ARGUMENT a NULL argument or *capacity below 1;
 *     IAEA_CONVERT_UNKNOWN_KEYWORD. With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_foreign_text(const iaea_foreign_input *input, const char *keyword,
                                     char *text, const int64_t *capacity, int64_t *length,
                                     int32_t *result);

/*
 * Reads up to *n further particles into the columns, as iaea_read_columns takes them (every
 * per-particle column given; the extras as the layout counts them, NULL for a layout without;
 * flags 0): the values and history statuses bit for bit as a conversion into IAEA and an
 * iaea_read_columns of the result give them. Particles the conversion skips are skipped (and
 * counted in the report).
 *   *n_read: the particles in the columns.
 *   *result: IAEA_CONVERT_DONE *n were read; IAEA_CONVERT_END the input ended (*n_read may be
 *     below *n, 0 included); IAEA_CONVERT_BAD_ARGUMENT a NULL argument, *n negative, a NULL
 *     column, flags not 0; IAEA_CONVERT_INPUT_REFUSED; IAEA_CONVERT_INPUT_UNREADABLE. After a
 *     failure each further read gives the same result. With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_foreign_read(iaea_foreign_input *input, const int64_t *n,
                                     const struct iaea_columns *columns, int64_t *n_read,
                                     int32_t *result);

/*
 * The report of what the reading dropped, skipped or rounded so far, in the forms of
 * iaea_convert_report (particles_written counts those handed out).
 *   *length, *result: as iaea_convert_report gives them.
 */
IAEA_PHSP_API void iaea_foreign_report(const iaea_foreign_input *input, const int32_t *form,
                                       char *text, const int64_t *capacity, int64_t *length,
                                       int32_t *result);

/*
 * The words of the latest failure of iaea_foreign_open (input NULL) or of the input's calls, on
 * one line, as iaea_convert_last_message gives them.
 */
IAEA_PHSP_API void iaea_foreign_last_message(const iaea_foreign_input *input, char *text,
                                             const int64_t *capacity, int64_t *length,
                                             int32_t *result);

/* Frees the input, closing its files. NULL: nothing. */
IAEA_PHSP_API void iaea_foreign_free(iaea_foreign_input *input);

/*
 * A foreign output is an MCPL, EGS or TOPAS phase space (Binary or ASCII) written from columns
 * by the writing half of a conversion from IAEA: particles in the columns that iaea_read_columns
 * gives of an IAEA phase space of the layout are written as a conversion of that phase space
 * writes them, with the same mappings and the same report. IAEA phase spaces are written with
 * iaea_new_source and are refused here.
 */
typedef struct iaea_foreign_output iaea_foreign_output;

/*
 * Creates output `name` (NUL-terminated) of the format options->to_format, or of the format the
 * name tells for writing, for particles of `layout`: its stored, constant, extras and their
 * codes are taken, and orig_histories unless options->orig_histories gives the number (0 or
 * more); its counts and statistics are not looked at. Of the options userflags,
 * userflags_extralong and strict are taken as a conversion takes them. The files are written as
 * they are named: a caller that wants them to take their names only when whole gives temporary
 * names and renames them, and removes them after a failure.
 *   *output: the output, or NULL on a failure.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_BAD_ARGUMENT a NULL argument, an empty name, an
 *     IAEA or TOPAS Limited format, options a conversion refuses, no ORIG_HISTORIES for a format
 *     that holds it; IAEA_CONVERT_INPUT_REFUSED a layout the format cannot take;
 *     IAEA_CONVERT_OUTPUT_FAILED the file could not be created (errno tells why).
 *     iaea_foreign_output_message(NULL, ...) gives the words of the latest failed creation. With
 *     a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_foreign_create(const char *name, const struct iaea_header_info *layout,
                                       const iaea_convert_options *options,
                                       iaea_foreign_output **output, int32_t *result);

/*
 * Writes *n particles of the columns: every per-particle column given (constants filled with
 * their values), the extras as the layout counts them (NULL for a layout without), flags 0.
 * Particles the format cannot hold are skipped and counted in the report, or refused with
 * strict; the histories a skipped particle begins pass to the next particle written.
 *   *n_written: the particles of this call that the output holds.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_BAD_ARGUMENT a NULL argument or column, *n
 *     negative, flags not 0, an output already closed; IAEA_CONVERT_INPUT_REFUSED a particle
 *     the output cannot hold (strict, a z that varies into EGS, a type out of range);
 *     IAEA_CONVERT_OUTPUT_FAILED. After a failure the output writes no more (each further write
 *     gives the same result). With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_foreign_write(iaea_foreign_output *output, const int64_t *n,
                                      const struct iaea_columns *columns, int64_t *n_written,
                                      int32_t *result);

/*
 * Writes what the output holds back and its header's counts, and closes its files.
 *   *result: IAEA_CONVERT_DONE; IAEA_CONVERT_BAD_ARGUMENT output is NULL;
 *     IAEA_CONVERT_OUTPUT_FAILED (also after an earlier failure). A second close gives the
 *     result of the first. With a NULL result nothing is done.
 */
IAEA_PHSP_API void iaea_foreign_close(iaea_foreign_output *output, int32_t *result);

/*
 * The report of what the writing dropped, skipped or rounded so far, in the forms of
 * iaea_convert_report (particles_read counts the particles given, particles_written those the
 * output holds).
 *   *length, *result: as iaea_convert_report gives them.
 */
IAEA_PHSP_API void iaea_foreign_output_report(const iaea_foreign_output *output,
                                              const int32_t *form, char *text,
                                              const int64_t *capacity, int64_t *length,
                                              int32_t *result);

/*
 * The words of the latest failure of iaea_foreign_create (output NULL) or of the output's calls,
 * on one line, as iaea_convert_last_message gives them.
 */
IAEA_PHSP_API void iaea_foreign_output_message(const iaea_foreign_output *output, char *text,
                                               const int64_t *capacity, int64_t *length,
                                               int32_t *result);

/* Frees the output, closing its files as they stand (without the header's counts of a close).
   NULL: nothing. */
IAEA_PHSP_API void iaea_foreign_output_free(iaea_foreign_output *output);

#ifdef __cplusplus
}
#endif

#endif
