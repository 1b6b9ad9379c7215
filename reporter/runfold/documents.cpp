#include "bindings.h"

namespace runfold {

void bind_documents(nb::module_ &) {}

}  // namespace runfold
