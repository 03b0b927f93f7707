// The files a subcommand writes: made under temporary names, named only when all are whole.
#include "outputs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "replace_files.h"
#include "stop_signals.h"
#include "tool.h"

namespace iaea_tool {

namespace {

constexpr const char* extensions[] = {".IAEAphsp", ".IAEAheader"};

// The longest name of one folder entry on the file systems the tool writes to.
constexpr std::size_t longest_entry = 255;
// The longest base name the library takes: the header's extension must still fit its limit.
constexpr std::size_t longest_base = IAEA_MAX_NAME_LENGTH - sizeof ".IAEAheader" + 1;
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

// A temporary base name beside `name`: DIR/.NAME.PID.RANDOM.tmp, the part taken from NAME cut so
// that its files' names fit a folder entry and, for a phase space, the base name fits the
// library's limit. Empty when even an empty NAME part leaves no room.
std::string temporary_beside(const std::string& name, output_kind kind) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string own = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string tail = "." + std::to_string(::getpid()) + "." + random_part() + ".tmp";
  const std::size_t fixed = 1 + tail.size();  // the leading dot and the tail
  if (kind == output_kind::single_file) {
    if (fixed > longest_entry) return {};
    return folder + "." + own.substr(0, std::min(own.size(), longest_entry - fixed)) + tail;
  }
  const std::size_t header_extension = std::strlen(".IAEAheader");
  if (fixed + header_extension > longest_entry || folder.size() + fixed > longest_base) return {};
  const std::size_t room =
      std::min(longest_entry - header_extension - fixed, longest_base - folder.size() - fixed);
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

}  // namespace

outputs::outputs(const char* command, std::vector<std::string> names, output_kind kind)
    : command_(command), kind_(kind), names_(std::move(names)), temporaries_(names_.size()) {
  defer_stop_signals(true);
}

outputs::~outputs() {
  if (!finished_)
    for (std::size_t i = 0; i < names_.size(); ++i) remove_temporaries(i);
  defer_stop_signals(false);
}

bool outputs::may_write(const std::vector<std::string>& inputs, bool force, int& status) {
  status = status_refused;
  const auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "iaea-phsp %s: %s; nothing written\n", command_, why.c_str());
    return false;
  };
  std::vector<std::pair<file_id, std::string>> input_files;
  for (const std::string& in : inputs)
    for (const file_id& id : phase_space_files(in)) input_files.push_back({id, in});
  // Each existing output file with the name it has.
  std::vector<std::pair<file_id, std::string>> seen;
  // The first output of which a file exists: refused only once every output is seen to be one
  // that --force could replace, so that the message names what --force would not mend.
  const std::string* existing = nullptr;
  for (const std::string& out : names_) {
    if (kind_ == output_kind::single_file && out.empty())
      return refuse("the output's name is empty");
    for (const std::string& file : files_of(out)) {
      if (file.empty() || (kind_ == output_kind::phase_space && out.size() > longest_base))
        return refuse("the name " + out + " is too long");
      struct stat link {};
      if (::lstat(file.c_str(), &link) != 0) continue;
      if (existing == nullptr) existing = &out;
      struct stat target {};
      if (::stat(file.c_str(), &target) == 0) {
        const file_id id{static_cast<uint64_t>(target.st_dev),
                         static_cast<uint64_t>(target.st_ino)};
        for (const auto& [input, in] : input_files)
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

bool outputs::create_temporaries(std::size_t i, int& status) {
  status = status_failed;
  if (noted_stop_signal() != 0) return false;
  const std::string& name = names_[i];
  for (int tries = 0; tries < name_tries && temporaries_[i].empty(); ++tries) {
    const std::string base = temporary_beside(name, kind_);
    if (base.empty()) {
      std::fprintf(stderr,
                   "iaea-phsp %s: cannot create %s: its name leaves no room for a "
                   "temporary name beside it\n",
                   command_, name.c_str());
      return false;
    }
    // Every name is taken with O_EXCL, so that removing them later removes only files this run
    // made.
    const std::vector<std::string> files = files_of(base);
    std::size_t made = 0;
    int why = 0;
    for (; made < files.size(); ++made) {
      if (!create_new(files[made])) {
        why = errno;
        break;
      }
    }
    if (made == files.size()) {
      temporaries_[i] = base;
      break;
    }
    for (std::size_t k = 0; k < made; ++k) remove_made(files[k]);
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
  if (!create_temporaries(i, status)) return false;
  status = status_failed;
  if (out.open(temporaries_[i], IAEA_WRITE)) {
    status = status_done;
    return true;
  }
  std::fprintf(stderr, "iaea-phsp %s: cannot create %s: library code %" PRId32 "%s\n", command_,
               names_[i].c_str(), out.result(), out.because().c_str());
  return false;
}

bool outputs::create_file(std::size_t i, std::string& temporary, int& status) {
  if (!create_temporaries(i, status)) return false;
  temporary = temporaries_[i];
  return true;
}

bool outputs::close(std::size_t i, source& out, int& status) {
  status = status_failed;
  if (out.close() != IAEA_CLOSED) {
    std::fprintf(stderr, "iaea-phsp %s: cannot write %s in full%s\n", command_, names_[i].c_str(),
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
    std::fprintf(stderr, "iaea-phsp %s: cannot write %s in full%s\n", command_, names_[i].c_str(),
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
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::vector<std::string> from = files_of(temporaries_[i]);
    const std::vector<std::string> to = files_of(names_[i]);
    for (std::size_t k = 0; k < from.size(); ++k) moves.push_back({from[k], to[k]});
  }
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
                 what.c_str(), names_.size() == 1 ? "its" : "their", std::strerror(why));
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
  for (std::size_t i = 0; i < names_.size(); ++i) remove_temporaries(i);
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
  for (const std::string& file : files_of(temporaries_[i])) remove_made(file);
  temporaries_[i].clear();
}

std::vector<std::string> outputs::files_of(const std::string& base) const {
  if (kind_ == output_kind::single_file) return {base};
  std::vector<std::string> files;
  for (const char* extension : extensions) files.push_back(file_of(base, extension));
  return files;
}

}  // namespace iaea_tool
