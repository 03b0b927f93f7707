// Tests of putting finished files in place: both names at once, the old files kept until then.
#include "replace_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_io.h"
#include "test_util.h"

namespace {

using files = std::map<std::string, std::string>;

// The files of the folder that have one of these names, with their bytes.
files folder_files(const scratch_dir& dir,
                   const std::vector<std::string>& names = {"out.IAEAheader", "out.IAEAphsp",
                                                            "new.IAEAheader", "new.IAEAphsp"}) {
  files found;
  for (const std::string& name : names)
    if (file_exists(dir.file(name))) found[name] = read_file(dir.file(name));
  return found;
}

std::vector<replace_files::move> moves_of(const scratch_dir& dir) {
  return {{dir.file("new.IAEAphsp"), dir.file("out.IAEAphsp")},
          {dir.file("new.IAEAheader"), dir.file("out.IAEAheader")}};
}

// The number of names in the folder, whatever they are.
int names_in(const scratch_dir& dir) {
  const run_result r = run_program({"/bin/sh", "-c", "ls -A | wc -l"}, "", dir.path);
  return std::stoi(r.out);
}

const files NEW_FILES = {{"new.IAEAheader", "new header"}, {"new.IAEAphsp", "new particles"}};
const files OLD_FILES = {{"out.IAEAheader", "old header"}, {"out.IAEAphsp", "old particles"}};
const files DONE = {{"out.IAEAheader", "new header"}, {"out.IAEAphsp", "new particles"}};

void put(const scratch_dir& dir, const files& contents) {
  for (const auto& [name, bytes] : contents) write_file(dir.file(name), bytes);
}

// Every failure of every call on the way leaves both outputs as they were and both new files to
// the caller; a success leaves the two new files under their names and nothing else.
TEST(ReplaceAll, EachFailureOnTheWayLeavesTheOldPairAndASuccessTheNewOne) {
  for (const bool replacing : {false, true}) {
    files before = NEW_FILES;
    if (replacing) before.insert(OLD_FILES.begin(), OLD_FILES.end());
    for (long long n = 1;; ++n) {
      SCOPED_TRACE((replacing ? "replacing, call " : "new names, call ") + std::to_string(n));
      scratch_dir dir;
      put(dir, before);
      file_io::restart_faults(n);
      const int result = replace_files::replace_all(moves_of(dir));
      const long long calls = file_io::counted_calls();
      file_io::restart_faults(0);
      if (result == 0) {
        EXPECT_EQ(folder_files(dir, {"out.IAEAheader", "out.IAEAphsp"}), DONE);
        // A failed removal of an old file leaves it under the new file's first name; nothing
        // else is left.
        for (const auto& [name, bytes] : folder_files(dir, {"new.IAEAheader", "new.IAEAphsp"}))
          EXPECT_EQ(bytes.substr(0, 4), "old ") << name;
        if (n > calls) {
          EXPECT_EQ(names_in(dir), 2);
        }
      } else {
        EXPECT_EQ(folder_files(dir), before);
        EXPECT_EQ(names_in(dir), static_cast<int>(before.size()));
      }
      if (n > calls) break;
    }
  }
}

TEST(MayReplace, AFileAnotherOpenHoldsForWritingIsLocked) {
  scratch_dir dir;
  put(dir, OLD_FILES);
  const std::string name = dir.file("out.IAEAphsp");
  EXPECT_EQ(replace_files::may_replace(name), replace_files::refusal::none);
  EXPECT_EQ(replace_files::may_replace(dir.file("missing")), replace_files::refusal::none);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(replace_files::may_replace(name), replace_files::refusal::locked);
  ::close(fd);
  EXPECT_EQ(replace_files::may_replace(name), replace_files::refusal::none);
}

// A file its permissions keep the user from writing is refused to that user; root may replace it.
TEST(MayReplace, AReadOnlyFileIsRefusedToAUserWhoMayNotWriteIt) {
  scratch_dir dir;
  put(dir, OLD_FILES);
  const std::string name = dir.file("out.IAEAphsp");
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(replace_files::may_replace(name), replace_files::refusal::not_writable);
    return;
  }
  EXPECT_EQ(replace_files::may_replace(name), replace_files::refusal::none);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  constexpr uid_t NOBODY = 65534;
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    ::_exit(replace_files::may_replace(name) == replace_files::refusal::not_writable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
