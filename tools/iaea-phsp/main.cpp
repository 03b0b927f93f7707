// iaea-phsp: the command-line tool for IAEA phase spaces.
#include "tool.h"

int main(int argc, char** argv) { return iaea_tool::run_main(argc, argv); }
