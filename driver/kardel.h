// The kardel conversion: an IAEA phase space, read particle by particle, into a dump file.
#ifndef KARDEL_DRIVER_KARDEL_H
#define KARDEL_DRIVER_KARDEL_H

// Keeps the command-line arguments; the conversion takes no options and never looks at them.
void record_arguments(int argc, char** argv);

// Runs one conversion from the console and tmp.inp in the working directory. Returns the exit
// status: 0 for the normal end, 1 when a source cannot be created, 2 after a runtime error
// report, 3 for a conversion stopped short, 128 + n after stop signal n.
int run_kardel();

#endif
