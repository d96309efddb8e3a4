// The plug-in's side of the receipt request that hosts of different ages hand over.
#pragma once

#include "quorvel/model.hpp"

namespace quorvel {

// The largest StructSize taken for a request object; anything beyond is not one.
inline constexpr uint32_t kCheckParamMaxSize = 0x10000;

// The plug-in's own copy of a host's request, for the operation to keep after the export returns.
// It reads only the members that the host's StructSize covers: the members of a newer declaration
// than the host's keep their defaults, and the copy's StructSize keeps the host's extent (up to this
// declaration's size), so HasRoundType answers for the copy as for the original. A StructSize that no
// declaration ever had (short of the older declaration's members, or beyond kCheckParamMaxSize)
// throws TArgumentError.
TKassaCheckParam CopyCheckParam(const TKassaCheckParam& host);

}  // namespace quorvel
