// Fuzz target: any bytes as the control file tmp.inp.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  control_values values;
  control_failure failure;
  int result = read_control_bytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                  values, failure);
  // Whatever the bytes, the name keeps its 80 characters and a failure names its statement.
  if (values.dump_name.size() != DUMP_NAME_LENGTH) std::abort();
  if (result != 0 &&
      (failure.statement < 137 || failure.statement > 142 || failure.message.empty()))
    std::abort();
  return 0;
}
