// Tests of the readable header listing and its statistics block, compared whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "iaea_header.h"
#include "test_util.h"

namespace {

// The phase space of the listing example: 1000 particles, z constant at 100, one extra long.
std::unique_ptr<iaea_header_type> listing_header() {
  auto h = std::make_unique<iaea_header_type>();
  // This has to come first: it sets the counts to 0 and the ranges to their starting values, and
  // would wipe the figures filled in below.
  h->initialize_counters();
  h->checksum = 29000;
  h->iaea_index = 1000;
  std::strcpy(h->title, "PHASESPACE in IAEA format");
  h->record_length = 29;
  h->byte_order = 1234;
  // A flag of 1 marks a stored variable and 0 a constant one. Indices 0 to 2 stand for x, y and z;
  // the last two are not flags but the numbers of extra floats and extra longs. Here z is constant
  // and there is one extra long.
  const int32_t contents[9] = {1, 1, 0, 1, 1, 1, 1, 0, 1};
  std::memcpy(h->record_contents, contents, sizeof contents);
  // Each variable gets a filler value first, and only z then gets a real one. The filler shows up
  // in the listing as soon as a case stops y from being a stored variable.
  for (float& constant : h->record_constant) constant = 32000.0f;
  h->record_constant[2] = 100.0f;
  h->extralong_type[0] = 1;
  h->orig_histories = 20000;
  h->n_particles = 1000;
  h->particle_count[0] = 900;
  h->particle_count[1] = 90;
  h->particle_count[2] = 10;
  h->global_photon_energy_cutoff = 0.01f;
  h->global_particle_energy_cutoff = 0.7f;
  // The rows are photons, electrons and positrons, matching the counts above, which add up to
  // 1000. The listing divides energy by weight for the mean: 1350 / 900 = 1.5, 180 / 90 = 2 and 15
  // / 10 = 1.5.
  const struct {
    double weight, energy, e_min, e_max;
  } types[3] = {{900, 1350, 0.01, 6}, {90, 180, 0.7, 5.5}, {10, 15, 0.7, 3}};
  for (int t = 0; t < 3; ++t) {
    h->sum_weight[t] = types[t].weight;
    h->sum_energy[t] = types[t].energy;
    h->min_energy[t] = types[t].e_min;
    h->max_energy[t] = types[t].e_max;
    h->min_weight[t] = 1;
    h->max_weight[t] = 1;
  }
  h->x_min = h->y_min = -10;
  h->x_max = h->y_max = 10;
  return h;
}

// Prints the header and returns the captured text, checking the result code on the way. The check
// is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
std::string listing(iaea_header_type& header) {
  int result = -5;
  const std::string text = capture_stdout([&] { result = header.print_header(); });
  EXPECT_EQ(result, 0);
  return text;
}

const std::string& example_listing() {
  static const std::string text = header_fixture("print_example.txt");
  return text;
}

// `text` with the one occurrence of `from` replaced by `to`.
std::string edited(const std::string& text, const std::string& from, const std::string& to) {
  // The fragment must occur exactly once, or the edit would be ambiguous. A missing one fails the
  // test and leaves the text unchanged; a repeated one fails it too, though the first occurrence
  // is still replaced. This is why callers include line breaks or neighbouring words: "ELECTRONS:
  // 90 \n" matches the count line but not the statistics line, which has a comma after the number.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

TEST(PrintHeader, ExampleListingWhole) {
  auto header = listing_header();
  // A byte copy of the whole object, compared again after printing, shows that the listing changes
  // no field of the header.
  const std::string before =
      std::string(reinterpret_cast<const char*>(header.get()), sizeof *header);
  EXPECT_EQ(listing(*header), example_listing());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.get()), sizeof *header), before);
}

struct listing_case {
  const char* name;
  // Applied to a fresh example header just before it is printed.
  std::function<void(iaea_header_type&)> change;
  std::function<std::string(const std::string&)> expected;  // from the example listing
};

TEST(PrintHeader, ConditionalLines) {
  const listing_case cases[] = {
      {"checksum 0 announces a new file", [](iaea_header_type& h) { h.checksum = 0; },
       [](const std::string& e) {
         // The announcement goes ahead of the whole listing and the CHECKSUM line disappears. Only
         // a positive checksum prints that line, which is why the next case, a negative value,
         // gets neither.
         return "\n NEW PHASE SPACE FILE WILL BE CREATED\n" + edited(e, "CHECKSUM: 29000\n", "");
       }},
      {"checksum with its top bit set prints neither line",
       [](iaea_header_type& h) { h.checksum = INT64_MIN + 5; },
       [](const std::string& e) { return edited(e, "CHECKSUM: 29000\n", ""); }},
      {"byte order 0", [](iaea_header_type& h) { h.byte_order = 0; },
       [](const std::string& e) { return edited(e, "BYTE ORDER: 1234\n", ""); }},
      {"negative byte order", [](iaea_header_type& h) { h.byte_order = -4321; },
       [](const std::string& e) { return edited(e, "BYTE ORDER: 1234\n", ""); }},
      {"another file type has no FILE TYPE line", [](iaea_header_type& h) { h.file_type = 7; },
       [](const std::string& e) { return edited(e, "FILE TYPE: PHASESPACE \n", ""); }},
      {"a stored flag of -1 is a constant without its comment line",
       [](iaea_header_type& h) {
         // The places that look at a flag differ. The "is constant" comment line needs exactly 0,
         // the constant's value is listed for 0 and for -1, and the geometry block gives a range
         // only for 1.
         h.record_contents[0] = -1;
         h.record_constant[0] = -2.5f;
       },
       [](const std::string& e) {
         std::string t = edited(e, "RECORD_CONSTANT:\n",
                                "RECORD_CONSTANT:\n  -2.5000 // Constant variable # 1\n");
         // The constant form of the X line has no line break of its own, so the replacement has
         // none either and the Y line follows on the same line.
         return edited(t, "  -10.000 < X coordinate <  10.000\n", "  X (constant) =  -2.500");
       }},
      {"a flag of 2 is neither stored nor constant",
       [](iaea_header_type& h) { h.record_contents[1] = 2; },
       [](const std::string& e) {
         // A flag of 2 is listed nowhere among the constants, yet the geometry block prints the
         // constant form because the flag is not 1. The number is the 32000 filler from the
         // example header.
         return edited(e, "  -10.000 < Y coordinate <  10.000\n", "  Y (constant) = 32000.000");
       }},
      {"extra floats: known and unknown codes",
       [](iaea_header_type& h) {
         // Both floats are counted, but only code 1 has a description; code 7 gets no line.
         h.record_contents[7] = 2;
         h.extrafloat_type[0] = 1;
         h.extrafloat_type[1] = 7;
       },
       [](const std::string& e) {
         // The fragment leaves out the rest of the line because the float lines go directly before
         // the extra longs.
         return edited(e, " // 1 extra LONG",
                       " // 2 extra FLOAT variable(s) defined\n"
                       " // XLAST variable stored in the extrafloat array [ 0] \n"
                       " // 1 extra LONG");
       }},
      {"every extra long code, and more extras than the arrays hold",
       [](iaea_header_type& h) {
         // The count is printed as given, 12, while the descriptions come only from the ten codes
         // that the array holds. Codes 0 to 7 have a text; 8 and -1 print nothing, which leaves
         // eight lines.
         h.record_contents[8] = 12;
         const int32_t codes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -1};
         std::memcpy(h.extralong_type, codes, sizeof codes);
       },
       [](const std::string& e) {
         return edited(e,
                       " // 1 extra LONG variable(s) defined\n"
                       " // Incremental history number stored in the extralong array [ 0] \n",
                       " // 12 extra LONG variable(s) defined\n"
                       " // Generic integer variable stored in the extralong array [ 0] \n"
                       " // Incremental history number stored in the extralong array [ 1] \n"
                       " // LATCH EGS variable stored in the extralong array [ 2] \n"
                       " // ILB5 PENELOPE variable stored in the extralong array [ 3] \n"
                       " // ILB4 PENELOPE variable stored in the extralong array [ 4] \n"
                       " // ILB3 PENELOPE variable stored in the extralong array [ 5] \n"
                       " // ILB2 PENELOPE variable stored in the extralong array [ 6] \n"
                       " // ILB1 PENELOPE variable stored in the extralong array [ 7] \n");
       }},
      {"a type without particles has no lines",
       [](iaea_header_type& h) { h.particle_count[2] = 0; },
       [](const std::string& e) {
         // A type appears in two places, the list of counts and the statistics block, and both
         // must drop it. The PARTICLES line stays at 1000 because the total is a field of its own,
         // not a sum of the counts.
         std::string t = edited(e, "POSITRONS: 10 \n", "");
         return edited(
             t,
             " POSITRONS: 10, <E> =        1.5,  Min.KE =        0.7, Max.KE =          3\n"
             "  Total Weight =              10 \n"
             "  Min.Weight =            1, Max.Weight =            1\n\n",
             "");
       }},
      {"a negative count is absent", [](iaea_header_type& h) { h.particle_count[1] = -90; },
       [](const std::string& e) {
         // The test for presence is a count above zero, so -90 is left out of both places just as
         // 0 is.
         std::string t = edited(e, "ELECTRONS: 90 \n", "");
         return edited(
             t,
             " ELECTRONS: 90, <E> =          2,  Min.KE =        0.7, Max.KE =        5.5\n"
             "  Total Weight =              90 \n"
             "  Min.Weight =            1, Max.Weight =            1\n\n",
             "");
       }},
      {"zero total weight leaves out the mean energy",
       [](iaea_header_type& h) { h.sum_weight[1] = 0; },
       [](const std::string& e) {
         // The mean would divide by the total weight, so it is left out when that is 0. The energy
         // limits and the weight lines still print.
         std::string t =
             edited(e, " ELECTRONS: 90, <E> =          2,  Min.KE", " ELECTRONS: 90,  Min.KE");
         return edited(t, "  Total Weight =              90 \n",
                       "  Total Weight =               0 \n");
       }},
      {"neutrons and protons, numbers in exponent form",
       [](iaea_header_type& h) {
         // Neutrons have a mean of 2.5e6 / 1e6 = 2.5. The proton weight of -1 shows that the mean
         // needs a positive total, not merely one other than zero.
         h.particle_count[3] = 4;
         h.particle_count[4] = 1;
         h.sum_weight[3] = 1e6;
         h.sum_energy[3] = 2.5e6;
         h.min_energy[3] = 1.5e-5;
         h.max_energy[3] = 12345.6;
         h.min_weight[3] = 0.00001;
         h.max_weight[3] = 1234567;
         h.sum_weight[4] = -1;
         h.min_energy[4] = 32000;
         h.max_energy[4] = 0;
         h.min_weight[4] = 32000;
         h.max_weight[4] = 0;
       },
       [](const std::string& e) {
         std::string t =
             edited(e, "POSITRONS: 10 \n", "POSITRONS: 10 \nNEUTRONS: 4 \nPROTONS: 1 \n");
         // Energies keep four significant digits and weights six: 12345.6 becomes 1.235E+004, and
         // 32000 prints as 3.2E+004 as an energy but stays 32000 as a weight. The new types go in
         // just before the geometry block.
         return edited(t, " GEOMETRY STATISTICS\n",
                       " NEUTRONS: 4, <E> =        2.5,  Min.KE =   1.5E-005, Max.KE = 1.235E+004\n"
                       "  Total Weight =          1E+006 \n"
                       "  Min.Weight =       1E-005, Max.Weight = 1.23457E+006\n\n"
                       " PROTONS: 1,  Min.KE =   3.2E+004, Max.KE =          0\n"
                       "  Total Weight =              -1 \n"
                       "  Min.Weight =        32000, Max.Weight =            0\n\n"
                       " GEOMETRY STATISTICS\n");
       }},
      {"a constant x runs into the y range",
       [](iaea_header_type& h) {
         // With a flag of 0, x changes three places: the comment line, the list of constants and
         // the geometry line.
         h.record_contents[0] = 0;
         h.record_constant[0] = 1.5f;
       },
       [](const std::string& e) {
         std::string t = edited(e, " // Variable 3 is constant\n",
                                " // Variable 1 is constant\n // Variable 3 is constant\n");
         // Constants are listed in variable order, so x goes in ahead of z.
         t = edited(t, " 100.0000 // Constant variable # 3\n",
                    "   1.5000 // Constant variable # 1\n 100.0000 // Constant variable # 3\n");
         return edited(t, "  -10.000 < X coordinate <  10.000\n", "  X (constant) =   1.500");
       }},
      {"a stored z leaves an empty line before the asterisks",
       [](iaea_header_type& h) {
         h.record_contents[2] = 1;
         h.z_min = 0.5;
         h.z_max = 99.25;
       },
       [](const std::string& e) {
         std::string t = edited(e, " // Variable 3 is constant\n", "");
         t = edited(t, " 100.0000 // Constant variable # 3\n", "");
         // The range form ends in a line break where the constant form has none. That extra break
         // is the empty line in front of the asterisks.
         return edited(t, "  Z (constant) = 100.000", "    0.500 < Z coordinate <  99.250\n");
       }},
      {"fresh counters show their starting range",
       [](iaea_header_type& h) { h.initialize_counters(); },
       [&](const std::string& e) {
         // With the counts back at 0 the three type lines vanish and only the total remains. The
         // primary particle count isn't edited, since initialize_counters leaves it alone.
         std::string t =
             edited(e, "PARTICLES: 1000 \nPHOTONS: 900 \nELECTRONS: 90 \nPOSITRONS: 10 \n",
                    "PARTICLES: 0 \n");
         // The statistics of the three types are cut out as one piece, from the total up to the
         // geometry block.
         const std::size_t from = t.find(" Total number of particles: 1000\n\n");
         const std::size_t to = t.find(" GEOMETRY STATISTICS\n");
         t = t.substr(0, from) + " Total number of particles: 0\n\n" + t.substr(to);
         // The minimum starts at 32000 and the maximum at -32000, so the range is inverted until a
         // particle narrows it.
         t = edited(
             t, "  -10.000 < X coordinate <  10.000\n  -10.000 < Y coordinate <  10.000\n",
             "  32000.000 < X coordinate < -32000.000\n  32000.000 < Y coordinate < -32000.000\n");
         return t;
       }},
      {"counts beyond the signed range print unsigned",
       [](iaea_header_type& h) {
         // Taken as an unsigned 64-bit number, -1 is 2^64 - 1 = 18446744073709551615. INT64_MAX
         // reads the same either way.
         h.orig_histories = -1;
         h.read_indep_histories = INT64_MAX;
       },
       [](const std::string& e) {
         std::string t = edited(e, "NUMBER OF PRIMARY PARTICLES: 20000 \n",
                                "NUMBER OF PRIMARY PARTICLES: 18446744073709551615 \n");
         t = edited(t, " Number of primary particles: 20000\n",
                    " Number of primary particles: 18446744073709551615\n");
         return edited(t, "read so far 0\n", "read so far 9223372036854775807\n");
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from its own header, so the changes do not add up.
    auto header = listing_header();
    c.change(*header);
    EXPECT_EQ(listing(*header), c.expected(example_listing())) << c.name;
  }
}

TEST(PrintHeader, EventGeneratorListingEndsWithItsInputFile) {
  const struct {
    const char* input;
    const char* coordinates;
    std::string tail;  // after the RECORD_CONSTANT block and its empty line
  } cases[] = {
      {"", "", "INPUT FILE for event generator:  \n"},
      {"gen.inp\n", "Beam along z\n",
       "\nCOORDINATE_SYSTEM_DESCRIPTION: \nBeam along z\n\n"
       "INPUT FILE for event generator: gen.inp\n \n"},
      {"   ", "\tnot shown", "INPUT FILE for event generator:     \n"},
  };
  for (const auto& c : cases) {
    auto header = listing_header();
    // File type 1 is an event generator. Its listing stops after the input file name, without
    // counts, cutoffs or statistics.
    header->file_type = 1;
    std::strcpy(header->input_file_for_event_generator, c.input);
    std::strcpy(header->coordinate_system_description, c.coordinates);
    const std::string& e = example_listing();
    // The part shared with the example ends here: everything up to and including the list of
    // constants is kept, and the case's tail replaces the rest.
    const std::string constants_end = " 100.0000 // Constant variable # 3\n\n";
    const std::string head = e.substr(0, e.find(constants_end) + constants_end.size());
    EXPECT_EQ(listing(*header),
              edited(head, "FILE TYPE: PHASESPACE \n", "FILE TYPE: GENERATOR \n") + c.tail)
        << c.input;
  }
}

TEST(PrintHeader, TextsAreShownWhenNotBlank) {
  // The first character that is not a blank decides, and it must be among the first 15: with 14
  // blanks before it the x counts, with 15 it does not. A tab, line break or other control
  // character there hides the text. Bytes above 127 count as visible, even where char is signed
  // and they are negative.
  const struct {
    const char* text;
    bool shown;
  } cases[] = {
      {"Varian", true},    {"   Varian", true}, {"              x", true},  // 14 blanks
      {"", false},         {"      ", false},   {"\tVarian", false},
      {"\nVarian", false}, {"   \001x", false}, {"               x", false},  // 15 blanks
      {"\xe9t\xe9", true},
  };
  for (const auto& c : cases) {
    auto header = listing_header();
    std::strcpy(header->machine_type, c.text);
    // A shown text adds one line directly before the photon cutoff; a hidden one leaves the
    // example unchanged, without even the label.
    const std::string expected =
        c.shown ? edited(example_listing(), "\nGLOBAL_PHOTON",
                         std::string("\nMACHINE_TYPE: ") + c.text + "\nGLOBAL_PHOTON")
                : example_listing();
    EXPECT_EQ(listing(*header), expected) << c.text;
  }
}

TEST(PrintHeader, EveryTextBlockInItsPlace) {
  auto header = listing_header();
  // Some texts end in a line break and others do not. The listing adds its own break either way,
  // so a text that brings one is followed by an empty line.
  std::strcpy(header->coordinate_system_description, "Right-handed\nz along the beam\n");
  std::strcpy(header->machine_type, "Clinac\n");
  std::strcpy(header->monte_carlo_code_version, "BEAMnrc");
  std::strcpy(header->transport_parameters, "ECUT 0.7\nPCUT 0.01");
  std::strcpy(header->beam_name, "6X");
  std::strcpy(header->field_size, "10x10");
  std::strcpy(header->nominal_ssd, "100");
  std::strcpy(header->variance_reduction_techniques, "DBS");
  std::strcpy(header->initial_source_description, "Gauss");
  std::strcpy(header->mc_input_filename, "a.egsinp");
  std::strcpy(header->published_reference, "none");
  std::strcpy(header->authors, "A. B.");
  std::strcpy(header->institution, "C");
  std::strcpy(header->link_validation, "D");
  std::strcpy(header->additional_notes, "E\n");
  // The blocks go in at three places: after the constants, before the photon cutoff and after the
  // particle cutoff. Each edit needs an anchor that the earlier ones have left unique.
  std::string expected =
      edited(example_listing(), " 100.0000 // Constant variable # 3\n\n",
             " 100.0000 // Constant variable # 3\n\n"
             "\nCOORDINATE_SYSTEM_DESCRIPTION: \nRight-handed\nz along the beam\n\n");
  expected = edited(expected, "\nGLOBAL_PHOTON",
                    "\nMACHINE_TYPE: Clinac\n\nMONTE_CARLO_CODE_VERSION: BEAMnrc \nGLOBAL_PHOTON");
  expected = edited(expected, "  0.70000 \n\n",
                    "  0.70000 \n\n"
                    "\nTRANSPORT_PARAMETERS:\nECUT 0.7\nPCUT 0.01\n"
                    "BEAM_NAME: 6X\n"
                    "FIELD_SIZE: 10x10\n"
                    "NOMINAL_SSD: 100\n"
                    "VARIANCE_REDUCTION_TECHNIQUES:\nDBS\n"
                    "INITIAL_SOURCE_DESCRIPTION: \nGauss\n"
                    "MC_INPUT_FILENAME: a.egsinp\n"
                    "PUBLISHED_REFERENCE: \nnone\n"
                    "AUTHORS: \nA. B.\n"
                    "INSTITUTION: \nC\n"
                    "LINK_VALIDATION: \nD\n"
                    "ADDITIONAL_NOTES: \nE\n\n");
  EXPECT_EQ(listing(*header), expected);
}

TEST(PrintStatistics, PrintsTheStatisticsBlockAlone) {
  auto header = listing_header();
  const std::string& e = example_listing();
  // The title is part of the search text because a row of asterisks alone may occur more than
  // once. From there the block runs to the end of the listing, so print_statistics must match the
  // tail of print_header byte for byte.
  const std::string block =
      e.substr(e.find("\n *************************************** \n           IAEA"));
  EXPECT_EQ(capture_stdout([&] { header->print_statistics(); }), block);
}

}  // namespace
