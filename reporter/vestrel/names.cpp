/*
 * Fills the shared name table at load: first one interned text per list entry, then the keyword
 * tuples, which are built from those texts and so must come after them.
 */
#include "names.h"

#include "common/py_api.h"

namespace vestrel {

void bind_names() {
    Names &n = names();
#define VESTREL_NAME_INIT(member, text) n.member = orvex::interned(text);
    VESTREL_NAMES(VESTREL_NAME_INIT)
#undef VESTREL_NAME_INIT
    n.kw_diag = nb::make_tuple(n.diag);
    n.kw_sectionid = nb::make_tuple(n.sectionid);
    n.kw_tcid_logfile = nb::make_tuple(n.tcid, n.logfilepath);
    n.kw_name = nb::make_tuple(n.name);
    n.kw_id_name = nb::make_tuple(n.id, n.name);
    n.kw_microsecond = nb::make_tuple(n.microsecond);
    n.minus_one = nb::int_(-1);
    n.int_zero = nb::int_(0);
}

}  // namespace vestrel
