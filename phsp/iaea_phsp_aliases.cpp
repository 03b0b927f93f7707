// The five further entry names of every operation, each passing its arguments on unchanged.
#include "iaea_phsp_aliases.h"

#include <type_traits>

// The table's parameter lists are those of the prototypes in the public headers, argument for
// argument.
#define IAEA_PHSP_CHECK_PARAMETERS_(name, NAME, params, args) \
  static_assert(std::is_same_v<decltype(name), void params>, #name ": not as its prototype");

#define IAEA_PHSP_DEFINE_FURTHER_NAMES_(name, NAME, params, args) \
  void name##_ params { name args; }                              \
  void name##__ params { name args; }                             \
  void NAME params { name args; }                                 \
  void NAME##_ params { name args; }                              \
  void NAME##__ params { name args; }

IAEA_PHSP_OPERATIONS(IAEA_PHSP_CHECK_PARAMETERS_)

extern "C" {
IAEA_PHSP_OPERATIONS(IAEA_PHSP_DEFINE_FURTHER_NAMES_)
}  // extern "C"

#undef IAEA_PHSP_CHECK_PARAMETERS_
#undef IAEA_PHSP_DEFINE_FURTHER_NAMES_
