// ReportHeader, the map every document wraps its node in, and VERSION.

#include "runfold/model/class_binding.h"
#include "runfold/docstrings.h"

namespace runfold {

using namespace nb::literals;

namespace {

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
                nb::setattr(self.h, "data", data);
            },
            "report"_a.none())
        .def(
            "as_dict", [](nb::handle self) { return nb::getattr(self, "data"); },
            "The header map itself: \"version\" then \"report\".");
    m.attr("VERSION") = report_version;
    return header;
}

// Its docstrings and signatures, attached once every node class exists.
void document_report_header(nb::handle header) {
    orvex::attach_class_doc(header, docs::ReportHeader);
    orvex::attach_docs(header, docs::header);
}

}  // namespace runfold
