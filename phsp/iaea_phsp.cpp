// placeholder: phsp/iaea_phsp.cpp
#include "iaea_phsp.h"
