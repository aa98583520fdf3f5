#pragma once
// Key plans: texts of the plain shape (host/macro/plain_shape.h), the form
// most index keys have, built straight from a work area's stored record
// instead of through the general evaluator, for the same value.
//
// A plan is bound to an area once: each name must be a field of the area of
// the type its term reads as stored (C, or D under DTOS; N or I under STR),
// and each function the runtime's own. Anything else (a name that is no
// field, so a memory variable; a memo field; a function the host registered
// over the built-in) leaves the block to the general evaluator, and so do
// the ghost record and an evaluation that would go too deep. A binding holds
// until a function is registered again. Each area keeps its few bindings
// (an area is used by one thread).

#include <string>

#include "host/rdd/area/work_area.h"
#include "host/value/value.h"

namespace lk::rdd {

// Evaluates `block` over the current record of `area` by its plan: true with
// the block's value (a text) in `out`; false, `out` undefined, when the block
// has no plan there, and only the general evaluator gives its value.
bool evalPlain(WorkArea& area, const BlockRef& block, std::string& out);

}  // namespace lk::rdd
