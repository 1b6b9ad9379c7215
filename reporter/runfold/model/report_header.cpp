// ReportHeader, the map every document wraps its node in, and VERSION.

#include "runfold/model/class_binding.h"

namespace runfold {

using namespace nb::literals;

namespace {

// The one source for both the header's "version" entry and the module's VERSION, so the two agree
// at load.
constexpr const char *report_version = "3.3";

}  // namespace

nb::object bind_report_header(nb::module_ &m) {
    auto header = nb::class_<ReportHeaderRecord>(m, "ReportHeader", nb::dynamic_attr());
    header.def(
            "__init__",
            [](nb::pointer_and_handle<ReportHeaderRecord> self, nb::handle report) {
                new (self.p) ReportHeaderRecord();
                nb::dict data;
                data["version"] = report_version;
                data["report"] = report;
                // The map lives in an ordinary Python attribute, which dynamic_attr allows.
                // as_dict returns that same object, so a caller's change to it shows in the
                // header.
                nb::setattr(self.h, "data", data);
            },
            "report"_a.none())
        .def(
            "as_dict", [](nb::handle self) { return nb::getattr(self, "data"); },
            "The header map itself: \"version\" then \"report\".");
    m.attr("VERSION") = report_version;
    return header;
}

}  // namespace runfold
