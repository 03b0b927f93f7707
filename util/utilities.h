// Utilities of the phase-space library: header lines, file names, byte order, binary arrays,
// message buffers and text helpers.
#ifndef KARDEL_UTIL_UTILITIES_H
#define KARDEL_UTIL_UTILITIES_H

#include <cstdint>
#include <cstdio>

// Exported by the library's own objects (compiled with IAEA_PHSP_BUILDING), imported elsewhere.
#if defined(_WIN32)
#if defined(IAEA_PHSP_BUILDING)
#define UTILITIES_API __declspec(dllexport)
#else
#define UTILITIES_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define UTILITIES_API __attribute__((visibility("default")))
#else
#define UTILITIES_API
#endif
#if defined(__GNUC__)
#define UTILITIES_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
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
// The file name open_file opens for `name` and `extension`, stored in full_name (room for
// LINE_BUFFER_SIZE bytes); never prompts. Returns 0, or -1 with full_name empty when the name
// and the extension together are longer than 511 characters.
UTILITIES_API int phsp_file_name(const char* name, const char* extension, char* full_name);
// Takes an advisory lock on the whole of the open regular file `fd`: shared when exclusive is 0,
// else exclusive (fd then open for writing). The lock belongs to this open of the file and lasts
// until it is closed. Returns 0 when the lock is held, when the file system keeps no locks, or
// when fd is not a regular file (nothing locked); -1 when another open of the file, in any
// process, holds a lock that conflicts.
UTILITIES_API int lock_whole_file(int fd, int exclusive);

// ---- Byte order and binary arrays -------------------------------------------------------------
// Messages of these operations go to standard output (in the library's printed mode, see
// iaea_phsp/messages.h); those passed to eprintf are also recorded.

// The value whose bytes are those of `value` in reverse order (exact for every bit pattern).
UTILITIES_API int32_t reverse_int_byte_order(int32_t value);
UTILITIES_API float reverse_float_byte_order(float value);
UTILITIES_API int16_t reverse_short_byte_order(int16_t value);
// 1234 least significant byte first, 4321 most significant byte first, 0 neither (with a message).
UTILITIES_API int check_byte_order();
// Reads n float32 values into `values` (room for n), reversing each one when swap is non-zero.
// Returns 0, or -1 after a message (a short read leaves what was read, unswapped).
UTILITIES_API int readBinaryDataFromFile(std::FILE* file, int n, float* values, int swap);
// Reads n float32 values into a new array stored in *array_out; the caller releases it with
// std::free. Returns 0, or -1 after a message with *array_out unchanged.
UTILITIES_API int readBinaryDataFromFile(std::FILE* file, int n, float** array_out, int swap);
// Writes n float32 values at the file's position, byte-reversed when swap is non-zero (the
// caller's array never changes). Returns 0, or -1 after a message.
UTILITIES_API int writeBinaryDataToFile(std::FILE* file, int n, const float* values, int swap);
// Creates (or empties) the named file and writes the n values into it. Returns 0 or -1.
UTILITIES_API int writeBinaryFile(const char* name, int n, const float* values, int swap);
// As writeBinaryFile, with the bytes of each value most (Big) or least (Little) significant first
// whatever the machine. Returns 0 or -1.
UTILITIES_API int writeBigEndianBinaryFile(const char* name, int n, const float* values);
UTILITIES_API int writeLittleEndianBinaryFile(const char* name, int n, const float* values);

// ---- Message buffers and run information ------------------------------------------------------

UTILITIES_API extern char* pbuffer;     // what pprintf printed, once allocate_pbuffer ran
UTILITIES_API extern int eprintf_mode;  // 1: eprintf also shows each message
UTILITIES_API extern int myerrno;       // offered to callers; nothing here sets it

// Prints the formatted text (at most 511 characters; longer texts are cut) as a message of the
// library and appends it to pbuffer while it fits 16383 characters. Returns the text's length, 0
// for an empty text.
UTILITIES_API int pprintf(const char* format, ...) UTILITIES_PRINTF(1, 2);
// Records the formatted text (cut at 511 characters) in the error buffer and shows it while
// eprintf_mode is 1. Returns the text's length, 0 for an empty text.
UTILITIES_API int eprintf(const char* format, ...) UTILITIES_PRINTF(1, 2);
// Prints every recorded message at once, "(null)" when there is none. Returns 0.
UTILITIES_API int view_errors();
// Gives pbuffer a new, empty buffer of 16386 bytes; ends the program with status 1 without memory.
UTILITIES_API void allocate_pbuffer();
// Reads one answer line from standard input: 1 when it begins with Y or y, otherwise 0.
UTILITIES_API int ok_check();
// Prints the question, then answers as ok_check.
UTILITIES_API int ok_checks(const char* question);
// Prints the command line, the banner and the local date and time.
UTILITIES_API void print_runtime_info(int argc, char** argv);

// ---- Text and file helpers ----------------------------------------------------------------------

// 1 for the codes 0 to 127, 0 for every other value.
UTILITIES_API int my_isascii(int c);
// Copies source into target (room for as many bytes as source holds) as a name safe for a file:
// whitespace runs become one '_', non-ASCII bytes and & , * / : are dropped. Returns 0.
UTILITIES_API int clean_name(const char* source, char* target);
// Cleans name in place as above. Returns 0, or -1 without memory (name unchanged).
UTILITIES_API int clean_name(char* name);
// Copies source without its outer whitespace into target (room for 3 * length + 1 bytes), with
// the typesetting system's special characters escaped. Returns 0.
UTILITIES_API int latex_string(const char* source, char* target);
// The line through (x1, y1) and (x2, y2) at x, computed in double precision.
UTILITIES_API double interpolate(float x1, float x2, float x, float y1, float y2);
// Stores up to max numbers of a line split in place at blanks, commas and tabs (the first token
// is read leniently, as atof does). Returns how many were stored.
UTILITIES_API int array_read(char* line, float* values, int max);
// As above for the next line (at most 511 characters) of a text file. Returns how many were
// stored, 0 for a line that does not begin with a number, -1 at the end of the file.
UTILITIES_API int array_read(std::FILE* file, float* values, int max);
// Copies a file byte for byte, creating or emptying the target. Returns 0, or -1 after a message.
UTILITIES_API int copy(const char* source_name, const char* target_name);

#endif
