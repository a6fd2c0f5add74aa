// Key ids count from the start of the process, which the other key tests
// have used by then: this one keeps a program of its own
// (tests/crypto/CMakeLists.txt).
#include <gtest/gtest.h>

#include "crypto/StoredDataEncryptionLowLevel.h"
#include "crypto/StoredDataKeyHandle.h"

using qxencrypt::StoredDataEncryptionLowLevel;
using qxencrypt::StoredDataKeyHandle;

TEST(KeyStore, IdsStartAtOneAndAreNeverReused)
{
    auto store = StoredDataEncryptionLowLevel::GetInstance();
    EXPECT_EQ(store->GetKeyCount(), 0u);
    const std::int64_t first = StoredDataKeyHandle::CreateKey(false, false).GetKeyId();
    EXPECT_EQ(first, 1);
    const std::int64_t second = StoredDataKeyHandle::CreateKey(false, false).GetKeyId();
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(store->HasKey(first));
}
