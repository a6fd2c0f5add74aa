#pragma once

#include "foundation/text/ByteArrayTuple.h"

// The records keep encrypted fields as byte arrays of their own: a record
// copied into the GUI view must not share a buffer that the backend view may
// still hand to the encryption.

namespace qxpartnerlist
{
namespace Detail
{

// A copy in a new buffer; an empty array stays empty.
qxhelper::ByteArrayTuple DeepCopyBytes(const qxhelper::ByteArrayTuple& bytes);

// Same length and bytes, whichever buffers hold them.
bool SameBytes(const qxhelper::ByteArrayTuple& a, const qxhelper::ByteArrayTuple& b);

} // namespace Detail
} // namespace qxpartnerlist
