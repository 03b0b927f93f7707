// Utilities of the phase-space library: header lines, file names, byte order, binary arrays,
// message buffers and text helpers.
#ifndef KARDEL_UTIL_UTILITIES_H
#define KARDEL_UTIL_UTILITIES_H

#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#define UTILITIES_API __attribute__((visibility("default")))
#define UTILITIES_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define UTILITIES_API
#define UTILITIES_PRINTF(f, a)
#endif

constexpr int LINE_BUFFER_SIZE = 512;  // a logical header line holds at most 511 characters

// ---- Header lines ----------------------------------------------------------------------------

// Reads the next logical line of a header (comments removed, comment-only lines skipped) into
// `destination` (LINE_BUFFER_SIZE bytes). Returns 0, or -1 at the end of the file or on failure.
UTILITIES_API int get_string(std::FILE* file, char* destination);
// As get_string with a destination of n bytes; nothing is ever written at or past position n.
UTILITIES_API int fget_c_string(char* destination, int n, std::FILE* file);
// Stores c in positions 0 .. n-1 of buffer, stopping at the first NUL. Returns buffer.
UTILITIES_API char* strnset(char* buffer, int c, int n);
// Moves cursor over one field and the white space after it. Returns 0, or -1 when the cursor
// ends beyond length.
UTILITIES_API int advance(const char* text, int& cursor, int length);

// Opens name + extension (not appended when the name already ends with it) with mode; an empty
// name is first asked for at the console and stored in `name`, which has room for `capacity`
// bytes (a longer word is refused). Returns the open file, or null after printing why.
UTILITIES_API std::FILE* open_file(char* name, const char* extension, const char* mode,
                                   int capacity = LINE_BUFFER_SIZE);

// ---- Byte order and binary arrays -------------------------------------------------------------

UTILITIES_API int32_t reverse_int_byte_order(int32_t value);
UTILITIES_API float reverse_float_byte_order(float value);
UTILITIES_API int16_t reverse_short_byte_order(int16_t value);
// 1234 least significant byte first, 4321 most significant byte first, 0 neither (with a message).
UTILITIES_API int check_byte_order();
// Reads n float32 values into `values`. Returns 0 or -1.
UTILITIES_API int readBinaryDataFromFile(std::FILE* file, int n, float* values, int swap);
// Reads n float32 values into a new array (release it with std::free). Returns 0 or -1.
UTILITIES_API int readBinaryDataFromFile(std::FILE* file, int n, float** array_out, int swap);
UTILITIES_API int writeBinaryDataToFile(std::FILE* file, int n, const float* values, int swap);
UTILITIES_API int writeBinaryFile(const char* name, int n, const float* values, int swap);
UTILITIES_API int writeBigEndianBinaryFile(const char* name, int n, const float* values);
UTILITIES_API int writeLittleEndianBinaryFile(const char* name, int n, const float* values);

// ---- Message buffers and run information ------------------------------------------------------

UTILITIES_API extern char* pbuffer;     // what pprintf printed, once allocate_pbuffer ran
UTILITIES_API extern int eprintf_mode;  // 1: eprintf also shows each message
UTILITIES_API extern int myerrno;       // offered to callers; nothing here sets it

UTILITIES_API int pprintf(const char* format, ...) UTILITIES_PRINTF(1, 2);
UTILITIES_API int eprintf(const char* format, ...) UTILITIES_PRINTF(1, 2);
UTILITIES_API int view_errors();
UTILITIES_API void allocate_pbuffer();
UTILITIES_API int ok_check();
UTILITIES_API int ok_checks(const char* question);
UTILITIES_API void print_runtime_info(int argc, char** argv);

// ---- Text and file helpers ----------------------------------------------------------------------

UTILITIES_API int my_isascii(int c);
UTILITIES_API int clean_name(const char* source, char* target);
UTILITIES_API int clean_name(char* name);
UTILITIES_API int latex_string(const char* source, char* target);
UTILITIES_API double interpolate(float x1, float x2, float x, float y1, float y2);
UTILITIES_API int array_read(char* line, float* values, int max);
UTILITIES_API int array_read(std::FILE* file, float* values, int max);
UTILITIES_API int copy(const char* source_name, const char* target_name);

#endif
