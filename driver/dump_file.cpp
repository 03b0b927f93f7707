// placeholder: driver/dump_file.cpp
#include "dump_file.h"
