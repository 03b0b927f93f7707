// Tests of open_file: the file name it builds, its length limit, the console prompt and its echo.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "utilities.h"

namespace {

// Runs each test inside a scratch folder, so that relative names (a '.' first) can be tried.
class OpenFile : public ::testing::Test {
 protected:
  // Empties the scratch folder (which stays the working folder).
  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path))
      std::filesystem::remove_all(entry.path());
  }

  // Every file below the scratch folder, as paths relative to it, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path))
      if (entry.is_regular_file())
        names.push_back(std::filesystem::relative(entry.path(), dir_.path).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  scratch_cwd dir_;
};

using Files = std::vector<std::string>;

struct NameCase {
  const char* name;
  const char* extension;
  const char* created;  // the one file that must appear
};

TEST_F(OpenFile, AppendsTheExtensionUnlessTheNameEndsWithIt) {
  const NameCase cases[] = {
      {"abc", ".IAEAheader", "abc.IAEAheader"},
      {"abc.IAEAheader", ".IAEAheader", "abc.IAEAheader"},
      {"run.IAEAphsp", ".IAEAheader", "run.IAEAphsp.IAEAheader"},
      {"run.IAEAphsp", ".IAEAphsp", "run.IAEAphsp"},
      {".IAEAheader", ".IAEAheader", ".IAEAheader.IAEAheader"},  // a leading '.' does not count
      {"..IAEAheader", ".IAEAheader", "..IAEAheader"},           // but the second one does
      {"abc.iaeaheader", ".IAEAheader", "abc.iaeaheader.IAEAheader"},  // case counts
      {"a.b.IAEAheader", ".IAEAheader", "a.b.IAEAheader"},
      {"abc.IAEAheader.old", ".IAEAheader", "abc.IAEAheader.old.IAEAheader"},
      {"abc.IAEAhead", ".IAEAheader", "abc.IAEAhead.IAEAheader"},
      {"abc.IAEAheaderX", ".IAEAheader", "abc.IAEAheaderX.IAEAheader"},
      {"abc.", ".IAEAheader", "abc..IAEAheader"},
      {"d.x/abc", ".IAEAheader", "d.x/abc.IAEAheader"},  // the last '.' may lie in a folder name
      {"plain", "", "plain"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    std::filesystem::create_directories("d.x");
    char name[64];
    std::snprintf(name, sizeof name, "%s", c.name);
    std::FILE* file = nullptr;
    const std::string out = capture_stdout([&] { file = open_file(name, c.extension, "wb"); });
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(out, "");
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(files(), Files{c.created});
    // The naming rule on its own gives the name of the file opened.
    char full_name[LINE_BUFFER_SIZE];
    EXPECT_EQ(phsp_file_name(c.name, c.extension, full_name), 0);
    EXPECT_STREQ(full_name, c.created);
  }
}

TEST_F(OpenFile, NameAndExtensionMayHold511CharactersTogether) {
  // Folders keep every path component within the system's own limit.
  const std::string folders = std::string(200, 'p') + "/" + std::string(200, 'q') + "/";
  std::filesystem::create_directories(folders);
  const std::string name500 = folders + std::string(98, 'r');
  const std::string name501 = folders + std::string(99, 'r');
  const std::string ending500 = folders + std::string(87, 's') + ".IAEAheader";
  const std::string ending501 = folders + std::string(88, 's') + ".IAEAheader";
  ASSERT_EQ(name500.size(), 500u);
  ASSERT_EQ(ending500.size(), 500u);

  struct Case {
    std::string name;
    std::string out;
    Files created;
  };
  const Case cases[] = {
      {name500, "", {name500 + ".IAEAheader"}},
      {name501, "\n ERROR: String Length  of " + name501 + "..IAEAheader Exceeds Maximum", {}},
      {ending500, "", {ending500}},
      // The extension counts even though it would not be appended.
      {ending501, "\n ERROR: String Length  of " + ending501 + "..IAEAheader Exceeds Maximum", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    std::vector<char> name(c.name.begin(), c.name.end());
    name.push_back('\0');
    std::FILE* file = nullptr;
    const std::string out =
        capture_stdout([&] { file = open_file(name.data(), ".IAEAheader", "wb"); });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(file != nullptr, !c.created.empty());
    if (file != nullptr) std::fclose(file);
    EXPECT_EQ(files(), c.created);
    char full_name[LINE_BUFFER_SIZE];
    EXPECT_EQ(phsp_file_name(name.data(), ".IAEAheader", full_name), c.created.empty() ? -1 : 0);
    EXPECT_EQ(full_name, c.created.empty() ? std::string() : c.created[0]);
    for (const std::string& f : c.created) std::remove(f.c_str());
  }
}

TEST_F(OpenFile, ReportsAFileThatCannotBeOpened) {
  write_file(dir_.file("there.IAEAheader"), "content");
  struct Case {
    const char* name;
    const char* mode;
    const char* out;
    bool opened;
  };
  const Case cases[] = {
      {"missing/abc", "rb", "\n ERROR OPENING FILE missing/abc.IAEAheader (mode rb)", false},
      {"missing/abc", "wb", "\n ERROR OPENING FILE missing/abc.IAEAheader (mode wb)", false},
      {"absent", "r+b", "\n ERROR OPENING FILE absent.IAEAheader (mode r+b)", false},
      {"there", "rb", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[32];
    std::snprintf(name, sizeof name, "%s", c.name);
    std::FILE* file = nullptr;
    const std::string out = capture_stdout([&] { file = open_file(name, ".IAEAheader", c.mode); });
    EXPECT_EQ(out, c.out);
    ASSERT_EQ(file != nullptr, c.opened);
    if (file != nullptr) {
      char text[16] = {};
      EXPECT_EQ(std::fread(text, 1, sizeof text, file), 7u);
      EXPECT_STREQ(text, "content");
      std::fclose(file);
    }
  }
}

struct PromptCase {
  const char* typed;  // what standard input holds
  const char* mode;
  int capacity;
  const char* out;      // the whole console output
  const char* name;     // the caller's buffer afterwards
  const char* created;  // the file that must appear, or null for none
};

TEST_F(OpenFile, AsksForAnEmptyNameAndEchoesIt) {
  const PromptCase cases[] = {
      {"abc\n", "wb", 512, "\n INPUT FILENAME (wb) >  FILE abc opened \n", "abc", "abc.IAEAheader"},
      {"abc", "wb", 512, "\n INPUT FILENAME (wb) >  FILE abc opened \n", "abc", "abc.IAEAheader"},
      {"  abc def\n", "wb", 512, "\n INPUT FILENAME (wb) >  FILE abc opened \n", "abc",
       "abc.IAEAheader"},
      {"\tabc.IAEAheader\r\n", "wb", 512, "\n INPUT FILENAME (wb) >  FILE abc.IAEAheader opened \n",
       "abc.IAEAheader", "abc.IAEAheader"},
      // End of input and a line without a word both leave the name empty.
      {"", "rb", 512,
       "\n INPUT FILENAME (rb) >  FILE  opened \n\n ERROR OPENING FILE .IAEAheader (mode rb)", "",
       nullptr},
      {"\n", "rb", 512,
       "\n INPUT FILENAME (rb) >  FILE  opened \n\n ERROR OPENING FILE .IAEAheader (mode rb)", "",
       nullptr},
      {" \t \n", "rb", 512,
       "\n INPUT FILENAME (rb) >  FILE  opened \n\n ERROR OPENING FILE .IAEAheader (mode rb)", "",
       nullptr},
      {"", "wb", 512, "\n INPUT FILENAME (wb) >  FILE  opened \n", "", ".IAEAheader"},
      // A word must leave room for its terminating zero in the caller's buffer.
      {"abc\n", "wb", 4, "\n INPUT FILENAME (wb) >  FILE abc opened \n", "abc", "abc.IAEAheader"},
      {"abcd\n", "wb", 4,
       "\n INPUT FILENAME (wb) > \n ERROR: The name typed is longer than 3 characters\n", "",
       nullptr},
      {"x\n", "wb", 1,
       "\n INPUT FILENAME (wb) > \n ERROR: The name typed is longer than 0 characters\n", "",
       nullptr},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.typed << "\" capacity " << c.capacity);
    clear();
    char buffer[600];
    std::memset(buffer, 'Z', sizeof buffer);
    buffer[0] = '\0';
    std::FILE* file = nullptr;
    std::string out;
    with_stdin(c.typed, [&] {
      out = capture_stdout([&] { file = open_file(buffer, ".IAEAheader", c.mode, c.capacity); });
    });
    EXPECT_EQ(out, c.out);
    EXPECT_STREQ(buffer, c.name);
    // Nothing is written at or past the capacity.
    EXPECT_EQ(std::string(buffer + c.capacity, sizeof buffer - c.capacity),
              std::string(sizeof buffer - c.capacity, 'Z'));
    EXPECT_EQ(file != nullptr, c.created != nullptr);
    if (file != nullptr) std::fclose(file);
    EXPECT_EQ(files(), c.created != nullptr ? Files{c.created} : Files{});
  }
}

TEST_F(OpenFile, ReadsAtMost511CharactersOfTheTypedLine) {
  const std::string typed = std::string(600, 'a') + "\nnext\n";
  char buffer[LINE_BUFFER_SIZE] = {};
  std::FILE* file = nullptr;
  std::string out;
  std::string rest;
  with_stdin(typed, [&] {
    out = capture_stdout([&] { file = open_file(buffer, ".IAEAheader", "rb"); });
    char line[200];
    while (std::fgets(line, sizeof line, stdin) != nullptr) rest += line;
  });
  const std::string word(511, 'a');
  EXPECT_EQ(out, "\n INPUT FILENAME (rb) >  FILE " + word + " opened \n" +
                     "\n ERROR: String Length  of " + word + "..IAEAheader Exceeds Maximum");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(std::string(buffer), word);
  EXPECT_EQ(rest, std::string(89, 'a') + "\nnext\n");
}

}  // namespace
