// The files a subcommand writes: made under temporary names, named only when all are whole.
#include "outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "file_io.h"
#include "replace_files.h"
#include "stop_signals.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// The longest name of one folder entry on the file systems the tool writes to.
constexpr std::size_t longest_entry = 255;
// The longest file name the library takes.
constexpr std::size_t longest_file = IAEA_MAX_NAME_LENGTH;
// The longest name of a file the library does not open: what a folder entry and the system's
// paths allow is the system's to tell.
constexpr std::size_t longest_path = std::numeric_limits<std::size_t>::max() / 2;
// Tries at a temporary name before giving up: another file of that name is all but impossible.
constexpr int name_tries = 16;
constexpr int signal_status_base = 128;

// Eight random hexadecimal digits.
std::string random_part() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    static uint32_t counter = 0;
    value = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (++counter * 2654435761u);
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

// The length of the longest of `extensions`.
std::size_t longest_of(const std::vector<std::string>& extensions) {
  std::size_t longest = 0;
  for (const std::string& extension : extensions) longest = std::max(longest, extension.size());
  return longest;
}

// A temporary base name beside `name`: DIR/.NAME.PID.RANDOM.tmp, the part taken from NAME cut so
// that its files' names, the longest extension `extension_length` long, fit `longest` and a
// folder entry. Empty when even an empty NAME part leaves no room.
std::string temporary_beside(const std::string& name, std::size_t extension_length,
                             std::size_t longest) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string own = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string tail = "." + std::to_string(::getpid()) + "." + random_part() + ".tmp";
  const std::size_t fixed = 1 + tail.size();  // the leading dot and the tail
  const std::size_t longest_base = longest - extension_length;
  if (fixed + extension_length > longest_entry || folder.size() + fixed > longest_base) return {};
  const std::size_t room =
      std::min(longest_entry - extension_length - fixed, longest_base - folder.size() - fixed);
  return folder + "." + own.substr(0, std::min(own.size(), room)) + tail;
}

// Creates `path`, which must not exist; false with errno when it cannot.
bool create_new(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Removes a file this run made; a removal that fails is tried once more.
void remove_made(const std::string& path) {
  if (file_io::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  file_io::unlink(path.c_str());
}

std::vector<output_files> outputs_of(const std::vector<std::string>& names, output_kind kind) {
  std::vector<output_files> files;
  for (const std::string& name : names)
    files.push_back(kind == output_kind::phase_space
                        ? iaea_output(name)
                        : output_files{name, name, {""}, false, false});
  return files;
}

// Removes the files beside temporary base name `base` whose names are it followed by a dot and
// more: scratch files of a writer that was handed the temporary's name (a gzipped MCPL file's
// plain part), which no other process can have made under a name this run chose.
void remove_files_named_after(const std::string& base) {
  const std::size_t slash = base.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
  const std::string own = slash == std::string::npos ? base : base.substr(slash + 1);
  DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
  if (entries == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.size() > own.size() + 1 && name.compare(0, own.size(), own) == 0 &&
        name[own.size()] == '.')
      found.push_back(folder + name);
  }
  ::closedir(entries);
  for (const std::string& file : found) remove_made(file);
}

}  // namespace

output_files iaea_output(const std::string& base) {
  return {base, base, {".IAEAphsp", ".IAEAheader"}, true};
}

outputs::outputs(const char* command, const std::vector<std::string>& names, output_kind kind)
    : outputs(command, outputs_of(names, kind)) {}

outputs::outputs(const char* command, std::vector<output_files> files)
    : command_(command), files_(std::move(files)), temporaries_(files_.size()) {
  defer_stop_signals(true);
}

outputs::~outputs() {
  if (!finished_)
    for (std::size_t i = 0; i < files_.size(); ++i) remove_temporaries(i);
  defer_stop_signals(false);
}

std::string outputs::file(std::size_t i, const std::string& base, std::size_t k) const {
  const std::string& extension = files_[i].extensions[k];
  if (files_[i].library_names) return file_of(base, extension.c_str());
  return base + extension;
}

bool outputs::create_file(std::size_t i, std::string& temporary, int& status) {
  if (!create_files(i, status)) return false;
  temporary = this->temporary(i);
  return true;
}

std::string outputs::temporary(std::size_t i) const {
  if (files_[i].extensions.size() == 1) return file(i, temporaries_[i], 0);
  return temporaries_[i];
}

std::string outputs::with_final_name(std::size_t i, std::string text) const {
  const std::string& temporary = temporaries_[i];
  if (temporary.empty()) return text;
  for (std::size_t at = text.find(temporary); at != std::string::npos;
       at = text.find(temporary, at + files_[i].base.size()))
    text.replace(at, temporary.size(), files_[i].base);
  return text;
}

bool outputs::may_write(const std::vector<std::string>& inputs, bool force, int& status) {
  std::vector<input_files> files;
  for (const std::string& in : inputs)
    files.push_back({in, {file_of(in, ".IAEAheader"), file_of(in, ".IAEAphsp")}});
  return may_write(files, force, status);
}

bool outputs::may_write(const std::vector<input_files>& inputs, bool force, int& status) {
  status = status_refused;
  const auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "iaea-phsp %s: %s; nothing written\n", command_, why.c_str());
    return false;
  };
  std::vector<std::pair<file_id, std::string>> input_ids;
  for (const input_files& in : inputs)
    for (const std::string& file : in.files) {
      struct stat target {};
      if (!file.empty() && ::stat(file.c_str(), &target) == 0)
        input_ids.push_back(
            {{static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino)},
             in.name});
    }
  // Each existing output file with the name it has.
  std::vector<std::pair<file_id, std::string>> seen;
  // The first output of which a file exists: refused only once every output is seen to be one
  // that --force could replace, so that the message names what --force would not mend.
  const std::string* existing = nullptr;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string& out = files_[i].name;
    const std::string& base = files_[i].base;
    for (std::size_t k = 0; k < files_[i].extensions.size(); ++k) {
      const std::string file = this->file(i, base, k);
      if (file.empty())
        return refuse(out.empty() ? "the output's name is empty"
                                  : "the name " + out + " is too long");
      if (files_[i].library_limit && base.size() + longest_of(files_[i].extensions) > longest_file)
        return refuse("the name " + out + " is too long");
      struct stat link {};
      if (::lstat(file.c_str(), &link) != 0) continue;
      if (existing == nullptr) existing = &out;
      struct stat target {};
      if (::stat(file.c_str(), &target) == 0) {
        const file_id id{static_cast<uint64_t>(target.st_dev),
                         static_cast<uint64_t>(target.st_ino)};
        for (const auto& [input, in] : input_ids)
          if (input == id) return refuse("output " + out + " is the input " + in);
        for (const auto& [other, other_name] : seen)
          if (other == id)
            return refuse("outputs " + other_name + " and " + file + " are one file");
        seen.push_back({id, file});
      }
      // A symbolic link at the name is replaced by the new file, not followed.
      if (!S_ISREG(link.st_mode) && !S_ISLNK(link.st_mode))
        return refuse("cannot replace " + file + ": it is not a regular file");
      switch (replace_files::may_replace(file)) {
        case replace_files::refusal::locked:
          return refuse("cannot replace " + file + ": another process is writing it");
        case replace_files::refusal::not_writable:
          return refuse("cannot replace " + file + ": its permissions do not let you write it");
        case replace_files::refusal::none:
          break;
      }
    }
  }
  if (existing != nullptr && !force) {
    std::fprintf(stderr, "iaea-phsp %s: %s exists; --force replaces it\n", command_,
                 existing->c_str());
    return false;
  }
  status = status_done;
  return true;
}

bool outputs::create_files(std::size_t i, int& status) {
  status = status_failed;
  if (noted_stop_signal() != 0) return false;
  const std::string& name = files_[i].name;
  const std::size_t n_files = files_[i].extensions.size();
  for (int tries = 0; tries < name_tries && temporaries_[i].empty(); ++tries) {
    const std::string base =
        temporary_beside(files_[i].base, longest_of(files_[i].extensions),
                         files_[i].library_limit ? longest_file : longest_path);
    if (base.empty()) {
      std::fprintf(stderr,
                   "iaea-phsp %s: cannot create %s: its name leaves no room for a "
                   "temporary name beside it\n",
                   command_, name.c_str());
      return false;
    }
    // Every name is taken with O_EXCL, so that removing them later removes only files this run
    // made.
    std::size_t made = 0;
    while (made < n_files && create_new(file(i, base, made))) ++made;
    if (made == n_files) {
      temporaries_[i] = base;
      break;
    }
    const int why = errno;
    while (made > 0) remove_made(file(i, base, --made));
    if (why == EEXIST) continue;
    std::fprintf(stderr, "iaea-phsp %s: cannot create %s: %s\n", command_, name.c_str(),
                 std::strerror(why));
    return false;
  }
  if (temporaries_[i].empty()) {
    std::fprintf(stderr, "iaea-phsp %s: cannot create %s: no free temporary name beside it\n",
                 command_, name.c_str());
    return false;
  }
  status = status_done;
  return true;
}

bool outputs::create(std::size_t i, source& out, int& status) {
  if (!create_files(i, status)) return false;
  status = status_failed;
  if (out.open(temporaries_[i], IAEA_WRITE)) {
    status = status_done;
    return true;
  }
  std::fprintf(stderr, "iaea-phsp %s: cannot create %s: library code %" PRId32 "%s\n", command_,
               name(i).c_str(), out.result(), out.because().c_str());
  return false;
}

bool outputs::close(std::size_t i, source& out, int& status) {
  status = status_failed;
  if (out.close() != IAEA_CLOSED) {
    std::fprintf(stderr, "iaea-phsp %s: cannot write %s in full%s\n", command_, name(i).c_str(),
                 out.because().c_str());
    return false;
  }
  status = status_done;
  return true;
}

bool outputs::reopen(std::size_t i, source& out, int& status) {
  status = status_failed;
  if (noted_stop_signal() != 0) return false;
  if (!out.open(temporaries_[i], IAEA_APPEND)) {
    std::fprintf(stderr, "iaea-phsp %s: cannot write %s in full%s\n", command_, name(i).c_str(),
                 out.because().c_str());
    return false;
  }
  status = status_done;
  return true;
}

bool outputs::finish(const std::string& what, int& status) {
  status = status_failed;
  if (noted_stop_signal() != 0) return false;
  std::vector<replace_files::move> moves;
  for (std::size_t i = 0; i < files_.size(); ++i)
    for (std::size_t k = 0; k < files_[i].extensions.size(); ++k)
      moves.push_back({file(i, temporaries_[i], k), file(i, files_[i].base, k)});
  int result = 0;
  int why = 0;
  {
    // A signal between two renames would leave some outputs new and others old.
    const stop_signals_held held;
    result = replace_files::replace_all(moves);
    why = errno;
  }
  if (result != 0) {
    std::fprintf(stderr, "iaea-phsp %s: cannot give %s %s final names: %s\n", command_,
                 what.c_str(), files_.size() == 1 ? "its" : "their", std::strerror(why));
    return false;
  }
  finished_ = true;
  // An old file whose removal failed is left under the temporary's name: one more try.
  for (const replace_files::move& m : moves)
    if (exists(m.from)) remove_made(m.from);
  status = status_done;
  return true;
}

int outputs::fail(int status, const std::string& message) {
  for (std::size_t i = 0; i < files_.size(); ++i) remove_temporaries(i);
  if (const int number = noted_stop_signal(); number != 0) {
    std::fprintf(stderr, "iaea-phsp %s: stopped by %s; nothing written\n", command_,
                 stop_signal_name(number));
    return signal_status_base + number;
  }
  if (!message.empty()) std::fprintf(stderr, "iaea-phsp %s: %s\n", command_, message.c_str());
  return status;
}

void outputs::remove_temporaries(std::size_t i) {
  if (temporaries_[i].empty()) return;
  for (std::size_t k = 0; k < files_[i].extensions.size(); ++k)
    remove_made(file(i, temporaries_[i], k));
  // IAEA phase spaces are written through the tool's sources; another writer may leave more.
  if (!files_[i].library_names) remove_files_named_after(temporaries_[i]);
  temporaries_[i].clear();
}

}  // namespace iaea_tool
