/*
 * Picks the cipher class by key type and, for AES keys, by block mode as well. The chosen
 * constructor checks the key again and takes shared ownership of it, so the returned cipher keeps
 * working after the caller drops its own pointer.
 */
#include "crypto/CipherFactory.h"

#include "crypto/CipherAESCBC.h"
#include "crypto/CipherAESCCM.h"
#include "crypto/CipherAESEAX.h"
#include "crypto/CipherAESGCM.h"
#include "crypto/CipherPassword.h"
#include "crypto/CipherRSA.h"
#include "crypto/CryptoException.h"

namespace qxencrypt
{

boost::shared_ptr<ICipher> CreateCipher(const boost::shared_ptr<ICryptoKey>& key, std::uint32_t mode)
{
    // A null key becomes type 0, which matches no case (the handled types are 1, 2, 3, 5 and 6),
    // so it ends in the Unknown KeyType error.
    switch (key ? key->GetKeyType() : 0)
    {
    case KeyTypeRSA:
    case KeyTypeMasterRSA:
        return boost::shared_ptr<ICipher>(new CipherRSA(key));
    case KeyTypePassword:
        return boost::shared_ptr<ICipher>(new CipherPassword(key));
    case KeyTypeAES:
    case KeyTypeAESOther:
        switch (mode)
        {
        case BlockCipherModeCBC: return boost::shared_ptr<ICipher>(new CipherAESCBC(key));
        case BlockCipherModeCCM: return boost::shared_ptr<ICipher>(new CipherAESCCM(key));
        case BlockCipherModeEAX: return boost::shared_ptr<ICipher>(new CipherAESEAX(key));
        case BlockCipherModeGCM: return boost::shared_ptr<ICipher>(new CipherAESGCM(key));
        default: throw CryptoException("CreateCipher: Unknown BlockCipherMode", CryptoException::InvalidArgument);
        }
    default:
        throw CryptoException("CreateCipher: Unknown KeyType", CryptoException::InvalidArgument);
    }
}

} // namespace qxencrypt
