#pragma once

// Compact binary form of document data, as kept in the store. Integers and doubles stay
// distinct; map key order is kept. decodeDocument throws BackendError(data-loss) on
// malformed input.

#include "backend/common/value.h"

#include <string>
#include <string_view>

namespace veltrana::backend {

std::string encodeDocument(const Map &data);
Map decodeDocument(std::string_view bytes);
// The length of encodeDocument(data), worked out without making it.
std::size_t encodedDocumentSize(const Map &data);

} // namespace veltrana::backend
