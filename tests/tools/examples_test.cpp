// The shell examples of iaea-phsp's documents run as written, each with the status it states.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tool_fixtures.h"

namespace {

const std::string source_dir = KARDEL_SOURCE_DIR;

// The lines between the first line `open` at or after `from` and the next line `close`; empty
// when there is no such block.
std::vector<std::string> block_lines(const std::string& text, const std::string& from,
                                     const std::string& open, const std::string& close) {
  std::vector<std::string> lines;
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return lines;
  std::size_t at = text.find("\n" + open + "\n", start);
  if (at == std::string::npos) return lines;
  at += open.size() + 2;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line == close) return lines;
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};  // a block that is not closed
}

// A line of roff as the manual shows it: the escapes the examples use undone. Any other escape
// is left as it is, and fails the run of its line.
std::string unescaped(std::string line) {
  const std::pair<std::string, std::string> escapes[] = {{"\\-", "-"}, {"\\(dq", "\""}};
  for (const auto& [escape, text] : escapes)
    for (std::size_t at; (at = line.find(escape)) != std::string::npos;)
      line.replace(at, escape.size(), text);
  return line;
}

// The status an example states at its end ("# status N"), 0 when it states none.
int stated_status(const std::string& line) {
  const std::string mark = "# status ";
  const std::size_t at = line.find(mark);
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + mark.size());
}

struct document_case {
  const char* name;
  std::function<std::vector<std::string>()> examples;
  std::size_t least;  // lines the block holds at least, so that a lost block fails
};

void PrintTo(const document_case& c, std::ostream* out) { *out << c.name; }

class DocumentExamples : public ::testing::TestWithParam<document_case> {
 protected:
  void SetUp() override {
    // `iaea-phsp` is the built program, through a folder put first on the PATH.
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(symlink(IAEA_PHSP_TOOL, (bin + "/iaea-phsp").c_str()), 0);
    work_ = dir_.file("work");
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    for (const char* extension : {".IAEAheader", ".IAEAphsp"})
      write_file(work_ + "/linac" + extension,
                 read_file(source_dir + "/sample/sample" + extension));
    path_ = bin + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
  }
  scratch_dir dir_;
  std::string work_, path_;
};

// One line after the other in one folder that holds the sample as `linac`, each through the
// shell with the status it states.
TEST_P(DocumentExamples, RunAsWritten) {
  const std::vector<std::string> lines = GetParam().examples();
  ASSERT_GE(lines.size(), GetParam().least);
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const run_result r =
        run_program({"/bin/sh", "-c", line}, "", work_, [&] { setenv("PATH", path_.c_str(), 1); });
    EXPECT_EQ(r.status, stated_status(line)) << line << "\n" << r.out << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentExamples,
    ::testing::Values(document_case{"readme",
                                    [] {
                                      return block_lines(read_file(source_dir + "/README.md"),
                                                         "\n## iaea-phsp\n", "```sh", "```");
                                    },
                                    7},
                      document_case{"tools_readme",
                                    [] {
                                      return block_lines(read_file(source_dir + "/tools/README.md"),
                                                         "# ", "```sh", "```");
                                    },
                                    5},
                      document_case{"manual",
                                    [] {
                                      std::vector<std::string> lines =
                                          block_lines(read_file(source_dir + "/man/iaea-phsp.1"),
                                                      "\n.SH EXAMPLES\n", ".nf", ".fi");
                                      for (std::string& line : lines) line = unescaped(line);
                                      return lines;
                                    },
                                    13}),
    case_name<document_case>);

}  // namespace
