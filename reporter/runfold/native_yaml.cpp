#include "bindings.h"

namespace runfold {

void bind_native_yaml(nb::module_ &) {}

}  // namespace runfold
