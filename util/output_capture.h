// What the library prints while a call runs, caught for a caller that reports it its own way.
#ifndef KARDEL_UTIL_OUTPUT_CAPTURE_H
#define KARDEL_UTIL_OUTPUT_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <string>

// Catches what is printed on standard output and standard error (the library's messages) while
// it lives, in a temporary file. For short calls made while no other thread prints: the two
// streams are turned for the whole process. Where no temporary file can be made, nothing is
// caught and the messages go where they went.
class output_capture {
 public:
  output_capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    if (saved_out_ < 0 || saved_err_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0 ||
        dup2(fileno(file_), STDERR_FILENO) < 0) {
      restore();
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  output_capture(const output_capture&) = delete;
  output_capture& operator=(const output_capture&) = delete;
  ~output_capture() { finish(); }

  // Ends the capture; returns everything printed since it began (once).
  std::string finish() {
    if (file_ == nullptr) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    restore();
    std::string text;
    std::rewind(file_);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, got);
    std::fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  void restore() {
    if (saved_out_ >= 0) {
      dup2(saved_out_, STDOUT_FILENO);
      close(saved_out_);
      saved_out_ = -1;
    }
    if (saved_err_ >= 0) {
      dup2(saved_err_, STDERR_FILENO);
      close(saved_err_);
      saved_err_ = -1;
    }
  }

  std::FILE* file_ = nullptr;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// A library message on one line: the line breaks and blanks around it dropped, its lines joined
// by "; ".
inline std::string tidy_message(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(i, end - i);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      if (!out.empty()) out += "; ";
      out += line;
    }
    i = end + 1;
  }
  return out;
}

#endif
