// Result roll-up: carries results and health results up the tree and recounts
// the tallies of plugins, tasks and the run from their children.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// Pushes a section's result and health into its enclosing section or plugin
// and rolls that parent up in turn.
void base_roll_up(nb::handle self);
// Recounts `summary` from the results of the plugin's sections.
void plugin_roll_up(nb::handle self);
// Rebuilds the task's summaries from its sections and plugins.
void task_roll_up(nb::handle self);
// Rebuilds the run's summaries from its tasks and run-level plugins.
void runfold_roll_up(nb::handle self);

}  // namespace runfold
