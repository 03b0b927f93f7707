// placeholder: phsp/iaea_record.cpp
#include "iaea_record.h"
