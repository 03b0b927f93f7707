// Writes the header as .IAEAheader text in the library's layout and cuts the file to that text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_io.h"
#include "g_format.h"
#include "header_keywords.h"
#include "iaea_header.h"
#include "library_messages.h"
#include "text_conversions.h"
#include "utilities.h"

namespace {

// Must match what get_blockname searches for: a '$' in the first column, then the exact keyword up
// to the first ':'. A blank between them would make the block impossible to find.
constexpr const char* blockname_format = "%c%s%c\n";

// Entry i describes record_contents[i]. The reader assigns these lines purely by position and
// takes only the leading integer, so the order matters while the text after the number does not.
constexpr const char* contents_lines[9] = {
    "   %2i     // X is stored ?\n",       "   %2i     // Y is stored ?\n",
    "   %2i     // Z is stored ?\n",       "   %2i     // U is stored ?\n",
    "   %2i     // V is stored ?\n",       "   %2i     // W is stored ?\n",
    "   %2i     // Weight is stored ?\n",  "   %2i     // Extra floats stored ?\n",
    "   %2i     // Extra longs stored ?\n"};

// U, V and W keep five decimals and the others four, so constants are rounded on the way out: a U
// of 0.123456 is written as 0.12346 and read back as that.
constexpr const char* constant_lines[NUM_VARIABLES] = {
    "   %8.4f     // Constant X\n",     "   %8.4f     // Constant Y\n",
    "   %8.4f     // Constant Z\n",     "   %8.5f     // Constant U\n",
    "   %8.5f     // Constant V\n",     "   %8.5f     // Constant W\n",
    "   %8.4f     // Constant Weight\n"};

// The columns follow the order in which read_particle_statistics stores its six values, with the
// type name last.
constexpr const char* particle_statistics_comment =
    "//        Weight        Wmin       Wmax       <E>         Emin         Emax    Particle\n";

// Lets the compiler check the arguments against the format wherever it is a literal: the format is
// parameter 2 and its values start at parameter 3.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a small stack buffer first and repeats the work in a string of the exact size only
// when the result did not fit. A formatting error appends nothing.
void appendf(std::string& out, const char* format, ...) {
  char small[256];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf uses up args, so the copy for a possible second pass has to be taken
  // before it.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // The length leaves out the terminating null: 255 characters still fit in the 256 bytes, 256
  // need the second pass.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    out.append(small, static_cast<std::size_t>(length));
  } else if (length > 0) {
    // One extra byte for the null that vsnprintf writes; the append below leaves it out again.
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&large[0], large.size(), format, again);
    out.append(large, 0, static_cast<std::size_t>(length));
  }
  va_end(again);
}

// A header text without its trailing white space (blanks and line breaks).
std::string trimmed(const char* text) {
  // The length is bounded by the field size, so a field filled to its last byte without a null is
  // not read beyond its end.
  std::string result(text, strnlen(text, BLOCK_TEXT_SIZE));
  while (!result.empty() && std::isspace(static_cast<unsigned char>(result.back()))) {
    result.pop_back();
  }
  return result;
}

// A value_format decides the layout alone, even for an empty text. Otherwise an empty text is
// replaced by text_when_blank if there is one, and any other text is followed by a blank line.
// Trimming first keeps line breaks already at the end of the text from adding to those written
// here.
void append_text_block(std::string& out, const header_keyword& keyword, const char* text) {
  const std::string kept = trimmed(text);
  if (keyword.value_format != nullptr) {
    appendf(out, keyword.value_format, kept.c_str());
  } else if (kept.empty() && keyword.text_when_blank != nullptr) {
    out += keyword.text_when_blank;
    out += '\n';
  } else {
    out += kept;
    if (!kept.empty()) out += '\n';
    out += '\n';
  }
}

void append_record_contents(std::string& out, const iaea_header_type& header) {
  for (int i = 0; i < 9; ++i) appendf(out, contents_lines[i], header.record_contents[i]);
  // The count line above shows the declared number, but the loop is held to the array size. A
  // negative count simply gives no type lines.
  const int n_float = std::min(header.record_contents[7], NUM_EXTRA_FLOAT);
  for (int i = 0; i < n_float; ++i) {
    const int32_t code = header.extrafloat_type[i];
    if (const char* meaning = meaning_of(extrafloat_meanings, code))
      appendf(out, "   %2i     // %s stored in the extrafloat array [%2i] \n", code, meaning, i);
  }
  const int n_long = std::min(header.record_contents[8], NUM_EXTRA_LONG);
  for (int i = 0; i < n_long; ++i) {
    const int32_t code = header.extralong_type[i];
    if (const char* meaning = meaning_of(extralong_meanings, code))
      appendf(out, "   %2i     // %s stored in the extralong array [%2i] \n", code, meaning, i);
  }
  out += '\n';
}

// The lines are matched by position when read back: read_record_constant gives the next line to
// the next variable that is not stored. With contents 1 1 0 1 1 1 0 there are two lines, first Z
// and then Weight.
void append_record_constant(std::string& out, const iaea_header_type& header) {
  for (int k = 0; k < NUM_VARIABLES; ++k) {
    if (header.record_contents[k] == 0) {
      appendf(out, constant_lines[k], static_cast<double>(header.record_constant[k]));
    }
  }
  out += '\n';
}

void append_particle_statistics(std::string& out, const iaea_header_type& header) {
  out += particle_statistics_comment;
  for (int t = 0; t < NUM_PARTICLE_TYPES; ++t) {
    if (header.particle_count[t] <= 0) continue;
    // The file holds the mean, the header the weighted sum: 300 over a weight of 200 is written as
    // 1.5. Without weight the column is still filled, with 0, because a gap would shift the
    // energies after it.
    const double mean = header.sum_weight[t] > 0 ? header.sum_energy[t] / header.sum_weight[t] : 0;
    // The literal blanks keep the fields apart even when a number fills its whole width; the
    // reader finds values by moving from field to field.
    out += "  " + g_format(header.sum_weight[t], 15, 6);
    out += " " + g_format(header.min_weight[t], 10, 4);
    out += " " + g_format(header.max_weight[t], 10, 4);
    out += " " + g_format(mean, 10, 4);
    out += "    " + g_format(header.min_energy[t], 10, 4);
    out += "  " + g_format(header.max_energy[t], 10, 4);
    out += "   ";
    // The name has to be the last field and spelled as in particle_type_names, since
    // row_particle_type compares exactly that field to pair the row with its type.
    out += particle_type_names[t];
    out += '\n';
  }
  out += '\n';
}

void append_geometry_statistics(std::string& out, const iaea_header_type& header) {
  const double minimum[3] = {header.x_min, header.y_min, header.z_min};
  const double maximum[3] = {header.x_max, header.y_max, header.z_max};
  for (int c = 0; c < 3; ++c) {
    // A constant coordinate has no row, and read_geometry_statistics skips it by the same test, so
    // the remaining rows stay in step.
    if (header.record_contents[c] != 1) continue;
    out += " " + g_format(minimum[c]) + "  " + g_format(maximum[c]) + "\n";
    if (c == 2) out += '\n';
  }
}

// The whole header text in the written layout. Refreshes `checksum` and prints the warning for
// zero histories on standard output as it comes to that block.
std::string header_text(iaea_header_type& header) {
  std::string out;
  out.reserve(4096);
  for (int index : header_write_order) {
    const header_keyword& keyword = header_keywords[static_cast<std::size_t>(index)];
    int64_t count = 0;
    if (keyword.kind == keyword_kind::count) {
      count = keyword.count_index >= 0 ? header.particle_count[keyword.count_index]
                                       : header.*keyword.count_field;
    }
    if (keyword.write == write_when::event_generator && header.file_type != 1) continue;
    if (keyword.write == write_when::positive_count && count <= 0) continue;
    if (keyword.preamble != nullptr) out += keyword.preamble;
    appendf(out, blockname_format, '$', keyword.name, ':');

    switch (keyword.kind) {
      case keyword_kind::integer: {
        const int32_t value = keyword.value == written_value::machine_byte_order
                                  ? header.check_byte_order()
                                  : header.*keyword.integer_field;
        appendf(out, keyword.value_format, value);
        break;
      }
      case keyword_kind::count: {
        // Unsigned arithmetic: the product of counts read from a header may pass the int64 range.
        unsigned long long value = static_cast<unsigned long long>(count);
        if (keyword.value == written_value::checksum) {
          value = static_cast<unsigned long long>(static_cast<int64_t>(header.record_length)) *
                  static_cast<unsigned long long>(header.n_particles);
          header.checksum = static_cast<int64_t>(value);
        }
        if (keyword.warn_when_zero && value == 0)
          library_messages::say(stdout, "%s", zero_histories_warning);
        appendf(out, keyword.value_format, value);
        break;
      }
      case keyword_kind::real:
        appendf(out, keyword.value_format, static_cast<double>(header.*keyword.real_field));
        break;
      case keyword_kind::text:
        append_text_block(out, keyword, header.*keyword.text_field);
        break;
      case keyword_kind::record_contents:
        append_record_contents(out, header);
        break;
      case keyword_kind::record_constant:
        append_record_constant(out, header);
        break;
      case keyword_kind::particle_statistics:
        append_particle_statistics(out, header);
        break;
      case keyword_kind::geometry_statistics:
        append_geometry_statistics(out, header);
        break;
    }
  }
  return out;
}

// The access mode is a field of several bits, not a single flag, so it must be masked with
// O_ACCMODE before comparing. If the descriptor or its flags cannot be obtained the answer is
// false, and write_header goes on to try the write.
bool opened_for_reading_only(std::FILE* file) {
  const int fd = fileno(file);
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

// The name of a new, hidden file beside `path` for its next text, as mkostemp takes it.
std::string name_beside(const char* path) {
  std::string name(path);
  const std::size_t slash = name.rfind('/');
  name.insert(slash == std::string::npos ? 0 : slash + 1, ".");
  return name + ".XXXXXX";
}

constexpr const char* HEADER_NOT_WRITTEN =
    "\n ERROR: The header file could not be written in full \n";

}  // namespace

float constant_as_written(int variable, float value) {
  if (variable < 0 || variable >= NUM_VARIABLES) return value;
  std::string line;
  appendf(line, constant_lines[variable], static_cast<double>(value));
  return to_float(std::strtod(line.c_str(), nullptr));
}

std::string text_as_written(const char* keyword, const std::string& text) {
  for (std::size_t rank = 0; rank < header_write_order.size(); ++rank) {
    const header_keyword& k = header_keywords[static_cast<std::size_t>(header_write_order[rank])];
    if (k.kind != keyword_kind::text || std::strcmp(k.name, keyword) != 0) continue;
    // A phase space's header holds no block of an event generator's.
    if (k.write == write_when::event_generator) return "";
    std::string block;
    append_text_block(block, k, text.c_str());
    // A reader takes the block up to the next name line: the preamble of the next block of a
    // phase space's header too, less its comment lines.
    for (std::size_t next = rank + 1; next < header_write_order.size(); ++next) {
      const header_keyword& after =
          header_keywords[static_cast<std::size_t>(header_write_order[next])];
      if (after.write == write_when::event_generator) continue;
      if (after.preamble == nullptr) break;
      const std::string preamble = after.preamble;
      std::size_t start = 0;
      while (start < preamble.size()) {
        const std::size_t end = std::min(preamble.find('\n', start), preamble.size());
        const std::string line = preamble.substr(start, end - start);
        if (line.rfind("//", 0) != 0) block += line + "\n";
        start = end + 1;
      }
      break;
    }
    return block;
  }
  return text;
}

int iaea_header_type::write_blockname(const char* keyword) {
  if (header_file == nullptr || keyword == nullptr) return -1;
  file_io::fprintf(header_file, blockname_format, '$', keyword, ':');
  return static_cast<int>(std::strlen(keyword)) + 3;
}

int iaea_header_type::write_header(bool* text_in_place) {
  if (text_in_place != nullptr) *text_in_place = false;
  if (header_file == nullptr) {
    library_messages::say(stdout, "\n ERROR: Opening header file to write \n");
    return -1;
  }
  const std::string text = header_text(*this);
  // The header of a source that is only read stays as it is on disk.
  if (opened_for_reading_only(header_file)) return 0;

  std::rewind(header_file);
  bool whole = file_io::fwrite(text.data(), 1, text.size(), header_file) == text.size();
  whole = file_io::fflush(header_file) == 0 && whole;
  if (text_in_place != nullptr) *text_in_place = whole;
  const int fd = fileno(header_file);
  struct stat status {};
  if (whole && fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // What an earlier, longer header left beyond the new text goes.
    whole = file_io::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  }
  if (!whole) {
    library_messages::say(stdout, "%s", HEADER_NOT_WRITTEN);
    return -1;
  }
  return 0;
}

int iaea_header_type::replace_header(const char* path, bool* text_in_place) {
  *text_in_place = false;
  struct stat old {};
  struct stat named {};
  if (header_file == nullptr || path == nullptr || opened_for_reading_only(header_file) ||
      fstat(fileno(header_file), &old) != 0 || !S_ISREG(old.st_mode) || old.st_nlink != 1 ||
      lstat(path, &named) != 0 || !S_ISREG(named.st_mode) || named.st_ino != old.st_ino ||
      named.st_dev != old.st_dev)
    return write_header(text_in_place);
  std::string temporary = name_beside(path);
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return write_header(text_in_place);
  // The new file is the old one's in all but its text: its permissions, its owner where this
  // process may give it, and the lock, taken before the file has the name so that no other
  // process can take it between the two.
  if (fchmod(fd, old.st_mode & 07777) != 0 || fchown(fd, old.st_uid, old.st_gid) != 0) {
    // The writer's own then, as for any file it makes.
  }
  lock_whole_file(fd, 1);
  std::FILE* file = ::fdopen(fd, "r+b");
  if (file == nullptr) ::close(fd);
  const std::string text = header_text(*this);
  bool whole = file != nullptr && file_io::fwrite(text.data(), 1, text.size(), file) == text.size();
  whole = file != nullptr && file_io::fflush(file) == 0 && whole;
  whole = whole && file_io::rename(temporary.c_str(), path) == 0;
  if (!whole) {
    if (file != nullptr) file_io::fclose(file);
    // The new file must not outlive the failure: a removal that failed once is tried again.
    if (file_io::unlink(temporary.c_str()) != 0) file_io::unlink(temporary.c_str());
    library_messages::say(stdout, "%s", HEADER_NOT_WRITTEN);
    return -1;
  }
  // The old file has lost its name, and nothing of it is buffered.
  std::fclose(header_file);
  header_file = file;
  *text_in_place = true;
  return 0;
}
