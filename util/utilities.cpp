// placeholder: util/utilities.cpp
#include "utilities.h"
