// "%G" formatting with at least three exponent digits, shared by the header writer and the listing.
#include "g_format.h"

#include <cstdio>

std::string g_format(double value, int width, int precision) {
  // "%.*G" gives at most the significant digits plus a sign, a point and a four-character
  // exponent (or four leading zeros), so precision + 64 bytes always suffice.
  if (precision < 0) precision = 6;
  if (precision > 400) precision = 400;
  std::string text(static_cast<std::size_t>(precision) + 64, '\0');
  int length = std::snprintf(&text[0], text.size(), "%.*G", precision, value);
  if (length < 0) return std::string();
  text.resize(static_cast<std::size_t>(length));

  // The C library writes two exponent digits where it can; widen them to three.
  const std::size_t e = text.find('E');
  if (e != std::string::npos && e + 1 < text.size()) {
    const std::size_t digits = text.size() - (e + 2);  // after 'E' and its sign
    if (digits < 3) text.insert(e + 2, 3 - digits, '0');
  }
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}
