#pragma once
// Registry access: read, write, list and delete text values, through the
// registry wrappers, with the code pages taken care of (the library's text is
// code page 852, the registry's ANSI). Nothing is raised or shown for a
// registry failure: a key that cannot be opened, a missing value, a refused
// write all come back as "", an empty array or .F. A root that is no number,
// or a path or name that is no text, is an argument error.
//
// Reading opens with KEY_QUERY_VALUE, listing with KEY_READ, each tried again
// in the 32-bit and then the 64-bit view when the key is not found; writing
// opens with KEY_SET_VALUE in the default view only, deleting with
// KEY_SET_VALUE in the three views like reading. A value's text is its data
// less one terminating zero, whatever its length.

#include "host/value/value.h"

namespace lk::desktop {

Value QUERYREGISTRY(Args a);         // (root, key path, value name) -> text
Value SETREGISTRY(Args a);           // (root, key path, value name, text) -> logical
Value QUERYREGISTRYENTRIES(Args a);  // (root, key path) -> array of value names
Value DELETEREGISTRY(Args a);        // (root, key path, value name) -> logical

}  // namespace lk::desktop
