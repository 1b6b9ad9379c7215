#include "bindings.h"

namespace runfold {

void bind_imports(nb::module_ &) {}

}  // namespace runfold
