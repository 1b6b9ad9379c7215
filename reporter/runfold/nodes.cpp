#include "bindings.h"

namespace runfold {

void bind_nodes(nb::module_ &) {}

}  // namespace runfold
