/*
 * Builds a result path by joining folder and suffix in the folder's own type, since Python cannot
 * concatenate str with bytes.
 */
#include "result_files.h"

#include "access.h"

namespace vestrel {

nb::object result_path(nb::handle folder, const char *suffix) {
    nb::object path = checked(PyOS_FSPath(folder.ptr()));
    if (PyBytes_Check(path.ptr())) {
        nb::object tail = checked(PyBytes_FromString(suffix));
        return checked(PyNumber_Add(path.ptr(), tail.ptr()));
    }
    return checked(PyUnicode_Concat(path.ptr(), nb::str(suffix).ptr()));
}

}  // namespace vestrel
