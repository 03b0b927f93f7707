// iaea-phsp stopped by SIGINT, SIGTERM or SIGHUP: what it began is removed, status 128 + n.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tool_fixtures.h"

namespace {

struct signal_case {
  const char* name;
  int number;
  std::string message;
};

void PrintTo(const signal_case& c, std::ostream* out) { *out << c.name; }

class StopSignals : public ::testing::TestWithParam<signal_case> {
 protected:
  void SetUp() override {
    // A signal ignored here would stay ignored in the program (as under nohup).
    ::signal(GetParam().number, SIG_DFL);
  }
  scratch_dir dir_;
};

// True when a temporary of the split's parts is in the folder.
bool temporary_made(const std::string& folder) {
  for (const std::string& name : folder_names(folder))
    if (name.size() > 4 && name[0] == '.' && name.find(".tmp.IAEA") != std::string::npos)
      return true;
  return false;
}

// A split into 100,000 parts, stopped once it has begun writing them: it cannot have ended by
// then, as it has the parts still to write. It removes every part it began and nothing else.
TEST_P(StopSignals, ASplitStoppedRemovesEveryPartItBegan) {
  const signal_case& c = GetParam();
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
  write_file(dir_.file("part_000007.IAEAheader"), "not the split's");
  running_program split({IAEA_PHSP_TOOL, "split", sample, "100000", "-o", "part", "--force"},
                        dir_.path);
  ASSERT_GT(split.pid, 0);
  while (!temporary_made(dir_.path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  split.signal(c.number);
  const run_result r = split.wait();
  EXPECT_EQ(r.status, 128 + c.number);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(folder_names(dir_.path), std::vector<std::string>{"part_000007.IAEAheader"});
  EXPECT_EQ(read_file(dir_.file("part_000007.IAEAheader")), "not the split's");
}

// A recycle of the sample into a million copies of each particle, stopped once it has begun
// writing: the transforms look for the signal between blocks, remove their output and end as
// split does.
TEST_P(StopSignals, ARecycleStoppedRemovesItsOutput) {
  const signal_case& c = GetParam();
  const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";
  running_program recycle(
      {IAEA_PHSP_TOOL, "recycle", sample, "-o", "copies", "--times", "1000000", "-q"}, dir_.path);
  ASSERT_GT(recycle.pid, 0);
  while (!temporary_made(dir_.path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  recycle.signal(c.number);
  const run_result r = recycle.wait();
  EXPECT_EQ(r.status, 128 + c.number);
  EXPECT_EQ(r.out, "");
  const std::string split = "iaea-phsp split: ";
  EXPECT_EQ(r.err, "iaea-phsp recycle: " + c.message.substr(split.size()));
  EXPECT_EQ(folder_names(dir_.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignals,
    ::testing::Values(
        signal_case{"interrupt", SIGINT, "iaea-phsp split: stopped by SIGINT; nothing written\n"},
        signal_case{"terminate", SIGTERM, "iaea-phsp split: stopped by SIGTERM; nothing written\n"},
        signal_case{"hang_up", SIGHUP, "iaea-phsp split: stopped by SIGHUP; nothing written\n"}),
    case_name<signal_case>);

}  // namespace
