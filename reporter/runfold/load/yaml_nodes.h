// _yaml_node_data(): the data of a composed YAML document, made natively.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

void bind_yaml_nodes(nb::module_ &m);

}  // namespace runfold
