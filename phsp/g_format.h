// "%G" formatting with at least three exponent digits, shared by the header writer and the listing.
#ifndef KARDEL_PHSP_G_FORMAT_H
#define KARDEL_PHSP_G_FORMAT_H

#include <string>

// The text "%*.*G" gives for value, except that an exponent carries at least three digits
// (1E+006, 1.5E-005). Right-aligned in `width` characters; precision as in printf.
std::string g_format(double value, int width = 0, int precision = 6);

#endif
