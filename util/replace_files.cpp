// Gives finished files their final names as one step, keeping the old files until all succeed.
#include "replace_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace replace_files {

namespace {

// How one move was made, so that it can be undone.
enum class made { renamed, swapped, linked };

struct step {
  made how;
  std::string kept;  // linked: the old file's name beside the new one
};

bool exists(const std::string& name) {
  struct stat status {};
  return ::lstat(name.c_str(), &status) == 0;
}

// The name the old file of `to` is kept under while the others are renamed.
std::string keeping_name(const std::string& to) {
  return to + ".old." + std::to_string(::getpid());
}

// Undoes one move: `to` gets its old file back (or goes away) and `from` its new file.
void undo(const move& m, const step& s) {
  switch (s.how) {
    case made::renamed:
      file_io::rename(m.to.c_str(), m.from.c_str());
      break;
    case made::swapped:
      file_io::exchange(m.from.c_str(), m.to.c_str());
      break;
    case made::linked:
      if (file_io::rename(m.to.c_str(), m.from.c_str()) == 0)
        file_io::rename(s.kept.c_str(), m.to.c_str());
      break;
  }
}

// Makes one move; returns false with errno set when it failed and nothing changed.
bool make(const move& m, step& s) {
  if (!exists(m.to)) {
    s.how = made::renamed;
    return file_io::rename(m.from.c_str(), m.to.c_str()) == 0;
  }
  if (file_io::exchange(m.from.c_str(), m.to.c_str()) == 0) {
    s.how = made::swapped;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  s.how = made::linked;
  s.kept = keeping_name(m.to);
  if (file_io::link(m.to.c_str(), s.kept.c_str()) != 0) return false;
  if (file_io::rename(m.from.c_str(), m.to.c_str()) == 0) return true;
  const int why = errno;
  file_io::unlink(s.kept.c_str());
  errno = why;
  return false;
}

}  // namespace

refusal may_replace(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    struct flock lock {};
    lock.l_type = F_RDLCK;  // a read lock conflicts only with a writer's lock
    lock.l_whence = SEEK_SET;
    const bool seen = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 ||
                      (errno == EINVAL && ::fcntl(fd, F_GETLK, &lock) == 0);
    ::close(fd);
    if (seen && lock.l_type != F_UNLCK) return refusal::locked;
  }
  if (exists(name) && ::access(name.c_str(), W_OK) != 0 && errno == EACCES)
    return refusal::not_writable;
  return refusal::none;
}

int replace_all(const std::vector<move>& moves) {
  std::vector<step> steps(moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (make(moves[i], steps[i])) continue;
    const int why = errno;
    while (i-- > 0) undo(moves[i], steps[i]);
    errno = why;
    return -1;
  }
  // Every name holds its new file: the old ones can go.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (steps[i].how == made::swapped) file_io::unlink(moves[i].from.c_str());
    if (steps[i].how == made::linked) file_io::unlink(steps[i].kept.c_str());
  }
  return 0;
}

}  // namespace replace_files
