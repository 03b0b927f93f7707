// Internal form of the header line reader that tells the end of the file from a failure.
#ifndef KARDEL_UTIL_HEADER_LINES_H
#define KARDEL_UTIL_HEADER_LINES_H

#include <cstdio>

enum class line_result { line, end_of_file, failed };

// Reads the next logical line of a header into `destination` (n bytes), exactly as fget_c_string
// does. Returns line, end_of_file when the file ended before a line (no message), or failed after
// printing why (no memory, a comment never closed, a line too long).
line_result read_logical_line(char* destination, int n, std::FILE* file);

#endif
