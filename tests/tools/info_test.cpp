// iaea-phsp info: the whole text for a phase space, and the same as one JSON object.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_fixtures.h"

namespace {

// Runs info on the project's sample and on small phase spaces made for the purpose, and compares
// its output whole, so that a changed space, digit or line order fails. The plain text and the
// JSON of the sample are spelled out in full. The later tests then copy the sample with one edit
// to its header and expect the sample's own output again, apart from the name and the edited text.
// run_tool returns the status and both streams, which are checked separately.
const std::string sample = std::string(KARDEL_SOURCE_DIR) + "/sample/sample";

using Info = source_table_test;

TEST_F(Info, ShowsTheSampleHeaderInWords) {
  iaea_tool::info_options o{{sample}, false};
  const tool_run r = run_tool([&] { return iaea_tool::run_info(o); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "phase space             " + sample + R"(
title                   PHASESPACE in IAEA format
IAEA index              1000
file type               phase space
byte order              1234 (this machine 1234)
record length           33 bytes
stored variables        x y z u v w weight
constants               none
extra floats            0
extra longs             1
  extra long 0          LATCH (EGS)
particles               3000
  photons               2070
  electrons             631
  positrons             299
  neutrons              0
  protons               0
original histories      1473
photon energy cutoff    0 MeV
particle energy cutoff  0 MeV
statistics                weight sum   min weight   max weight  mean energy   min energy   max energy
  energies in MeV                                                (weighted)
  photons                    2318.75       0.2865        3.945        2.946      0.01383        5.997
  electrons                  686.027       0.2671        3.996         9.15        0.203        17.99
  positrons                  328.286       0.4458        3.688        9.087       0.3028           18
range of x              -19.9799 to 19.9947 cm
range of y              -19.9987 to 19.9865 cm
range of z              100 to 100 cm
additional notes        This is IAEA header as defined in the technical
                        report IAEA(NDS)-0484, Vienna, 2006
header file             1589 bytes
particle file           99000 bytes, CHECKSUM 99000
)");
}

TEST_F(Info, ShowsConstantsExtraVariablesAndEveryType) {
  write_phase_space("in", {{{2, 80.0f}, {6, 0.5f}}, {1, 3}, {2, 1, 7}}, plain_entries(), 25);
  iaea_tool::info_options o{{"in"}, false};
  const tool_run r = run_tool([&] { return iaea_tool::run_info(o); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"(phase space             in
title                   PHASESPACE in IAEA format
IAEA index              1000
file type               phase space
byte order              1234 (this machine 1234)
record length           41 bytes
stored variables        x y u v w
constants               z = 80 cm, weight = 0.5
extra floats            2
  extra float 0         XLAST
  extra float 1         ZLAST
extra longs             3
  extra long 0          LATCH (EGS)
  extra long 1          incremental history number
  extra long 2          ILB1 (PENELOPE)
particles               11
  photons               6
  electrons             3
  positrons             1
  neutrons              0
  protons               1
original histories      25
photon energy cutoff    0 MeV
particle energy cutoff  0 MeV
statistics                weight sum   min weight   max weight  mean energy   min energy   max energy
  energies in MeV                                                (weighted)
  photons                          3          0.5          0.5        6.167            1           11
  electrons                      1.5          0.5          0.5        5.333            3            7
  positrons                      0.5          0.5          0.5            4            4            4
  protons                        0.5          0.5          0.5            9            9            9
range of x              0 to 5 cm
range of y              -2.5 to -0 cm
additional notes        This is IAEA header as defined in the technical
                        report IAEA(NDS)-0484, Vienna, 2006
header file             1986 bytes
particle file           451 bytes, CHECKSUM 451
)");
}

TEST_F(Info, JsonHoldsTheSame) {
  iaea_tool::info_options o{{sample}, true};
  const tool_run r = run_tool([&] { return iaea_tool::run_info(o); });
  EXPECT_EQ(r.status, 0);
  const nlohmann::json expected = nlohmann::json::parse(R"json({
  "name": ")json" + sample + R"json(",
  "title": "PHASESPACE in IAEA format",
  "iaea_index": 1000,
  "file_type": "phase space",
  "byte_order": 1234,
  "machine_byte_order": 1234,
  "record_length": 33,
  "variables": {"x": "stored", "y": "stored", "z": "stored", "u": "stored", "v": "stored",
                "w": "stored", "weight": "stored"},
  "extra_floats": [],
  "extra_longs": [{"code": 2, "meaning": "LATCH (EGS)"}],
  "particles": 3000,
  "counts": {"photon": 2070, "electron": 631, "positron": 299, "neutron": 0, "proton": 0},
  "orig_histories": 1473,
  "photon_energy_cutoff": 0.0,
  "particle_energy_cutoff": 0.0,
  "statistics": {
    "photon": {"weight": 2318.75, "min_weight": 0.2865, "max_weight": 3.945,
               "mean_energy": 2.946, "min_energy": 0.01383, "max_energy": 5.997},
    "electron": {"weight": 686.027, "min_weight": 0.2671, "max_weight": 3.996,
                 "mean_energy": 9.15, "min_energy": 0.203, "max_energy": 17.99},
    "positron": {"weight": 328.286, "min_weight": 0.4458, "max_weight": 3.688,
                 "mean_energy": 9.087, "min_energy": 0.3028, "max_energy": 18.0}
  },
  "ranges": {"x": [-19.9799, 19.9947], "y": [-19.9987, 19.9865], "z": [100.0, 100.0]},
  "texts": {"additional notes":
            "This is IAEA header as defined in the technical\nreport IAEA(NDS)-0484, Vienna, 2006"},
  "header_file_bytes": 1589,
  "particle_file_bytes": 99000,
  "checksum": 99000
})json");
  EXPECT_EQ(nlohmann::json::parse(r.out), expected);
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST_F(Info, APhaseSpaceThatCannotBeOpened) {
  iaea_tool::info_options o{{"missing"}, false};
  const tool_run r = run_tool([&] { return iaea_tool::run_info(o); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "iaea-phsp info: cannot open phase space missing: ERROR OPENING FILE "
            "missing.IAEAheader (mode rb)\n");
}

// Phase space `name`: the sample, its header with `from` replaced by `to` of the same length.
void write_edited_sample(const std::string& name, const std::string& from, const std::string& to) {
  std::string header = read_file(sample + ".IAEAheader");
  const std::size_t at = header.find(from);
  // An edit that matches nothing would leave the sample as it is, and the test would pass without
  // trying anything.
  ASSERT_NE(at, std::string::npos) << from;
  // Equal lengths keep the header at 1589 bytes, a figure info prints, so the output can still be
  // compared with the sample's.
  ASSERT_EQ(from.size(), to.size());
  header.replace(at, from.size(), to);
  write_file(name + ".IAEAheader", header);
  write_file(name + ".IAEAphsp", read_file(sample + ".IAEAphsp"));
}

// What info prints for the sample, with the phase space's name `name` in place of the sample's.
std::string sample_info_named(const std::string& name, bool json) {
  std::string out = run_tool([&] { return iaea_tool::run_info({{sample}, json}); }).out;
  return out.replace(out.find(sample), sample.size(), name);
}

// The library prints a warning on standard output as it reads a header that lacks an optional
// keyword; standard output must still hold info's output alone, the JSON above all.
TEST_F(Info, TheLibrarysWarningsStayOffStandardOutput) {
  write_edited_sample("renamed", "$INITIAL_SOURCE_DESCRIPTION:", "$INITIAL_SOURCE_DESCRIPTIOM:");
  for (const bool json : {false, true}) {
    const tool_run r = run_tool([&] { return iaea_tool::run_info({{"renamed"}, json}); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, sample_info_named("renamed", json)) << (json ? "json" : "plain");
    EXPECT_EQ(r.err, "");
  }
}

// JSON holds UTF-8 alone: a byte of a header text that is not UTF-8 comes out as U+FFFD, where
// the JSON writer would otherwise throw.
TEST_F(Info, JsonReplacesBytesThatAreNotUtf8) {
  const std::string title = "PHASESPACE in IAEA format";
  write_edited_sample("latin", title, "PHASESPACE in IAEA f\xffrmat");
  const tool_run r = run_tool([&] { return iaea_tool::run_info({{"latin"}, true}); });
  std::string expected = sample_info_named("latin", true);
  expected.replace(expected.find(title), title.size(), "PHASESPACE in IAEA f\xef\xbf\xbdrmat");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

using InfoNames = source_table_test;

// info for one name, as the tests above pin it.
std::string info_of(const std::string& name, bool json) {
  return run_tool([&] { return iaea_tool::run_info({{name}, json}); }).out;
}

// A name given with either file's extension is the phase space of its base name.
TEST_F(InfoNames, ANameWithAnExtensionIsItsBaseName) {
  write_phase_space("x", plain_layout(), plain_entries(), 25);
  for (const bool json : {false, true}) {
    for (const char* name : {"x.IAEAheader", "x.IAEAphsp"}) {
      const tool_run r = run_tool([&] { return iaea_tool::run_info({{name}, json}); });
      EXPECT_EQ(r.status, 0) << name;
      EXPECT_EQ(r.err, "") << name;
      EXPECT_EQ(r.out, info_of("x", json)) << name;
    }
  }
}

// Several names: each block in turn, headed by its name; one that cannot be opened is told on
// standard error, the others still shown, and the status is 2.
TEST_F(InfoNames, SeveralNamesAreShownInTurnEachUnderItsName) {
  write_phase_space("a", plain_layout(), plain_entries(), 25);
  write_phase_space("b", counted_layout(), counted_entries(), 40);
  const tool_run both = run_tool([] {
    return iaea_tool::run_info({{"a", "b.IAEAheader"}, false});
  });
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.out, "==> a <==\n" + info_of("a", false) + "\n==> b <==\n" + info_of("b", false));
  const tool_run gap = run_tool([] { return iaea_tool::run_info({{"missing", "a", "b"}, false}); });
  EXPECT_EQ(gap.status, 2);
  EXPECT_EQ(gap.err,
            "iaea-phsp info: cannot open phase space missing: ERROR OPENING FILE "
            "missing.IAEAheader (mode rb)\n");
  EXPECT_EQ(gap.out, both.out);
}

// --json with several names: an array of the objects of those that could be opened, in turn;
// with one name the object alone, as always.
TEST_F(InfoNames, JsonOfSeveralNamesIsAnArray) {
  write_phase_space("a", plain_layout(), plain_entries(), 25);
  write_phase_space("b", counted_layout(), counted_entries(), 40);
  const nlohmann::json a = nlohmann::json::parse(info_of("a", true));
  const nlohmann::json b = nlohmann::json::parse(info_of("b", true));
  ASSERT_TRUE(a.is_object());
  const tool_run r = run_tool([] { return iaea_tool::run_info({{"b", "missing", "a"}, true}); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, nlohmann::json::array({b, a}).dump(2) + "\n");
  const tool_run none = run_tool([] { return iaea_tool::run_info({{"missing", "gone"}, true}); });
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "[]\n");
}

}  // namespace
