// The file operations that change files, behind one seam that a fault-injection build can fail.
#ifndef KARDEL_UTIL_FILE_IO_H
#define KARDEL_UTIL_FILE_IO_H

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Every write, flush, close, sync, rename, space reservation, truncation and removal of a file
// that the library, kardel, iaea-phsp or the Python module makes goes through these calls, with
// the meaning and results of the C library call of the same name. Console output (standard
// output and standard error) does not.
//
// The normal build forwards each call to the C library. The fault-injection build (the
// `*_failing` targets of the test tree, file_io.cpp compiled with KARDEL_FAULT_INJECTION) counts
// the calls and makes one of them fail as a full or broken disk would, so that the tests can
// fail the n-th call for every n:
//   KARDEL_FAIL_AT=N        the N-th counted call fails (1 is the first; unset or 0: none)
//   KARDEL_FAIL_CALLS=a,b   only these calls are counted (names as below; unset: all)
//   KARDEL_FAIL_TRACE=PATH  the name of every counted call is appended to PATH, one a line,
//                           with " failed" after the one that fails
// A failed call changes as little as the real failure would: fwrite and write write half of what
// they were given (rounded down to whole items) and return that; fputs and fprintf write nothing;
// fflush and fclose drop what the stream holds buffered, as the C library does after a failed
// write (fclose still closes); the others do nothing. Once a call that adds data has failed
// (fwrite, fputs, fprintf, fflush, write, fsync, fallocate), the disk stays full: every later
// such call fails too, and fclose fails on a stream that still holds buffered data.
namespace file_io {

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file);
int fputs(const char* text, std::FILE* file);
int fprintf(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(std::FILE* file, const char* format, va_list arguments);
int fflush(std::FILE* file);
int fclose(std::FILE* file);
ssize_t write(int fd, const void* data, std::size_t size);
int fsync(int fd);
int rename(const char* from, const char* to);
// renameat2(RENAME_EXCHANGE) in the current folder: the two names swap their files at once.
// -1 with errno EINVAL where the file system cannot do it.
int exchange(const char* one, const char* other);
int link(const char* existing, const char* new_name);
int fallocate(int fd, int mode, off_t offset, off_t length);
int ftruncate(int fd, off_t length);
int unlink(const char* name);

// Fault-injection build only (the normal build does not define it, so a program that calls it
// cannot link the normal seam): counts afresh from now, failing the n-th counted call (0: none),
// and the disk is no longer full. For a test or fuzz target that runs many cases in one process.
// `calls`, when given, names the calls counted from now as KARDEL_FAIL_CALLS does ("" for all).
void restart_faults(long long fail_at, const char* calls = nullptr);
// Fault-injection build only: the calls counted since the start or the last restart.
long long counted_calls();

}  // namespace file_io

#endif
