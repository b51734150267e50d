// Library-internal (not exported): an entry of a node's order array is the
// item's index in the array of its kind times four, plus the kind.
#pragma once

#include <cstdint>

namespace tavro::qrncore {

inline int kindOf(std::int32_t entry) { return entry & 3; }
inline int indexOf(std::int32_t entry) { return entry >> 2; }

}  // namespace tavro::qrncore
