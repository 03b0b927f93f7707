// The format of a phase space told by its name, and the base names of the two-file formats.
#include "conversion_formats.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "iaea_phsp_convert.h"

namespace conversion_formats {

namespace {

constexpr char MCPL_EXTENSION[] = ".mcpl";
constexpr char MCPL_GZIP_EXTENSION[] = ".mcpl.gz";
constexpr char EGS_EXTENSION[] = ".egsphsp";
constexpr char IAEA_HEADER_EXTENSION[] = ".IAEAheader";
constexpr char IAEA_PARTICLE_EXTENSION[] = ".IAEAphsp";
constexpr char TOPAS_HEADER_EXTENSION[] = ".header";
constexpr char TOPAS_PARTICLE_EXTENSION[] = ".phsp";
constexpr char TOPAS_MARK[] = "TOPAS";
constexpr char TOPAS_ASCII_MARK[] = "TOPAS ASCII";
constexpr char TOPAS_LIMITED_MARK[] = "$TITLE";
constexpr std::size_t FIRST_LINE_BYTES = 64;  // enough of a header's first line to tell its kind

bool ends_with(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool starts_with(const std::string& text, const char* head) {
  return text.compare(0, std::strlen(head), head) == 0;
}

std::string without(const std::string& name, const char* tail) {
  return name.substr(0, name.size() - std::strlen(tail));
}

// The last part of a path, after its last '/'.
std::string last_part(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether `path` names a regular file. Only such a file is opened to be looked at: a FIFO would
// hold the opening up until a writer came, a device could feed it anything.
bool regular_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The first bytes of file `path`, empty when it is no regular file or cannot be read.
std::string first_bytes(const std::string& path) {
  if (!regular_file(path)) return "";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  char bytes[FIRST_LINE_BYTES];
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);  // a file read: nothing to lose at its close
  return std::string(bytes, got);
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string iaea_base_name(const std::string& name) {
  if (ends_with(name, IAEA_HEADER_EXTENSION)) return without(name, IAEA_HEADER_EXTENSION);
  if (ends_with(name, IAEA_PARTICLE_EXTENSION)) return without(name, IAEA_PARTICLE_EXTENSION);
  return name;
}

std::string topas_base_name(const std::string& name) {
  if (ends_with(name, TOPAS_HEADER_EXTENSION)) return without(name, TOPAS_HEADER_EXTENSION);
  if (ends_with(name, TOPAS_PARTICLE_EXTENSION)) return without(name, TOPAS_PARTICLE_EXTENSION);
  return name;
}

int32_t format_of_name(const std::string& name, bool reading) {
  if (ends_with(name, MCPL_EXTENSION) || ends_with(name, MCPL_GZIP_EXTENSION))
    return IAEA_FORMAT_MCPL;
  if (last_part(name).find(EGS_EXTENSION) != std::string::npos) return IAEA_FORMAT_EGS;
  if (ends_with(name, IAEA_HEADER_EXTENSION) || ends_with(name, IAEA_PARTICLE_EXTENSION))
    return IAEA_FORMAT_IAEA;
  if (!reading) {
    if (ends_with(name, TOPAS_HEADER_EXTENSION) || ends_with(name, TOPAS_PARTICLE_EXTENSION))
      return IAEA_FORMAT_TOPAS;
    return IAEA_FORMAT_IAEA;
  }
  const std::string header = first_bytes(topas_base_name(name) + TOPAS_HEADER_EXTENSION);
  if (starts_with(header, TOPAS_ASCII_MARK)) return IAEA_FORMAT_TOPAS_ASCII;
  if (starts_with(header, TOPAS_MARK)) return IAEA_FORMAT_TOPAS;
  if (starts_with(header, TOPAS_LIMITED_MARK)) return IAEA_FORMAT_TOPAS_LIMITED;
  if (exists(name + IAEA_HEADER_EXTENSION)) return IAEA_FORMAT_IAEA;
  return IAEA_FORMAT_FROM_NAME;
}

const char* format_name(int32_t format) {
  switch (format) {
    case IAEA_FORMAT_IAEA:
      return "IAEA";
    case IAEA_FORMAT_MCPL:
      return "MCPL";
    case IAEA_FORMAT_EGS:
      return "EGS";
    case IAEA_FORMAT_TOPAS:
      return "TOPAS Binary";
    case IAEA_FORMAT_TOPAS_ASCII:
      return "TOPAS ASCII";
    case IAEA_FORMAT_TOPAS_LIMITED:
      return "TOPAS Limited";
    default:
      return "unknown";
  }
}

}  // namespace conversion_formats

extern "C" void iaea_format_of_name(const char* name, const int32_t* reading, int32_t* format) {
  if (format == nullptr) return;
  *format = IAEA_FORMAT_FROM_NAME;
  if (name == nullptr || reading == nullptr) return;
  *format = conversion_formats::format_of_name(name, *reading != 0);
}
