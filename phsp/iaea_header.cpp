// placeholder: phsp/iaea_header.cpp
#include "iaea_header.h"
