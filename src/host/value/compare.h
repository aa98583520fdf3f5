#pragma once
// Emptiness and the runtime's comparisons.
//
// `exactEquals` is the == operator: texts equal only when identical. `looseEquals`
// is =: with EXACT off a text equals any text it begins with, and every text equals
// the empty text; with EXACT on, trailing blanks are ignored. `compare` orders two
// values of one kind (texts under the same EXACT rule, byte by byte). Values of
// kinds that the operator cannot compare raise a runtime error through the error
// block; the returned result then is the block's answer read as logical or number.

#include <optional>

#include "host/value/value.h"

namespace lk {

// EMPTY(): NIL, a text of blanks only, 0, .F., an empty array, the empty date.
bool isEmpty(const Value& v);

bool exactEquals(const Value& a, const Value& b);
// The non-exact =, governed by EXACT.
bool looseEquals(const Value& a, const Value& b);

// -1, 0 or 1; nullopt when the kinds cannot be ordered (the caller raises).
std::optional<int> compareValues(const Value& a, const Value& b);

// The text rule of =, exposed for the scans that use it.
bool looseTextEquals(std::string_view a, std::string_view b);

}  // namespace lk
