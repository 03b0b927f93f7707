// Gives finished files their final names as one step, keeping the old files until all succeed.
#ifndef KARDEL_UTIL_REPLACE_FILES_H
#define KARDEL_UTIL_REPLACE_FILES_H

#include <string>
#include <vector>

namespace replace_files {

// Why an existing file may not be replaced.
enum class refusal {
  none,          // it may be replaced, or it does not exist
  locked,        // another process holds a write lock on it: it is being written
  not_writable,  // the user may not write it, as its permissions say
};

// Whether the file `name` may be replaced by a rename. Looks only: takes no lock. A writer that
// takes its lock after the look is not seen.
refusal may_replace(const std::string& name);

// A finished file and the name it is to have.
struct move {
  std::string from, to;
};

// Renames each `from` to its `to`, in order, as one step: a `to` that exists is swapped with
// its `from` (renameat2 RENAME_EXCHANGE), or where the file system cannot swap, kept under a
// hard link beside it, until every rename has succeeded; the old files are then removed.
// Returns 0 when every `to` holds its new file; -1 when a rename failed, errno telling why: each
// `to` then holds what it held before (or does not exist again) and each `from` its new file.
// A crash between two renames can leave the first `to` new and the others old.
int replace_all(const std::vector<move>& moves);

}  // namespace replace_files

#endif
