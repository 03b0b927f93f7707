// The formats a conversion reads and writes, told from the names of their files.
#ifndef KARDEL_PHSP_CONVERSION_FORMATS_H
#define KARDEL_PHSP_CONVERSION_FORMATS_H

#include <cstdint>
#include <string>

namespace conversion_formats {

// The format that `name` tells (an IAEA_FORMAT_* code), or IAEA_FORMAT_FROM_NAME when it tells
// none; for reading the files of the name are looked at too, for writing they are not.
int32_t format_of_name(const std::string& name, bool reading);

// The name without the extension of either file of a two-file format (".IAEAheader" or
// ".IAEAphsp" for IAEA, ".header" or ".phsp" for TOPAS), the name itself when it has neither.
std::string iaea_base_name(const std::string& name);
std::string topas_base_name(const std::string& name);

// A person's name of the format: "IAEA", "MCPL", "EGS", "TOPAS Binary" and so on.
const char* format_name(int32_t format);

}  // namespace conversion_formats

#endif
