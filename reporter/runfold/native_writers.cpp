#include "bindings.h"

namespace runfold {

void bind_native_writers(nb::module_ &) {}

}  // namespace runfold
