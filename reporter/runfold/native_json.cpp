#include "bindings.h"

namespace runfold {

void bind_native_json(nb::module_ &) {}

}  // namespace runfold
