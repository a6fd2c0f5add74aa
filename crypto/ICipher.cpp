/*
 * Adapts the wrapper overloads to the tuple overloads that each concrete cipher implements, so a
 * cipher writes its algorithm once.
 */
#include "crypto/ICipher.h"

namespace qxencrypt
{
namespace
{

// An empty wrapper becomes a default tuple, so size and pointer are read from a filled wrapper
// only.
qxhelper::ByteArrayTuple Share(const qxhelper::CByteArrayWrapper& wrapper)
{
    if (wrapper.IsEmpty())
        return qxhelper::ByteArrayTuple();
    return qxhelper::ByteArrayTuple(wrapper.GetSize(), wrapper.GetData());
}

} // namespace

qxhelper::CByteArrayWrapper ICipher::Encrypt(const qxhelper::CByteArrayWrapper& plaintext,
                                             const IRandomSource& source) const
{
    return qxhelper::CByteArrayWrapper(Encrypt(Share(plaintext), source), false);
}

qxhelper::CByteArrayWrapper ICipher::Decrypt(const qxhelper::CByteArrayWrapper& ciphertext,
                                             const IRandomSource& source) const
{
    return qxhelper::CByteArrayWrapper(Decrypt(Share(ciphertext), source), false);
}

} // namespace qxencrypt
