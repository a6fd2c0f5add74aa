/*
 * Pins down the error vocabulary of the encryption code: category names, message texts, lookup of
 * a category by name, and exceptions that carry an integer code. The message table reaches the
 * categories through base-class pointers, so the virtual name() and message() are what gets
 * tested. The lookup test registers the categories before it searches for them, while the other
 * tests fetch them straight from their accessor functions. The exceptions are thrown as derived
 * types, caught by base reference and cast back to reach their code.
 */
#include <gtest/gtest.h>

#include "crypto/AsyncMessagingErrorCategory.h"
#include "crypto/BuddyDataException.h"
#include "crypto/EncryptionErrorCategories.h"
#include "crypto/CryptoException.h"
#include "crypto/SecureNetworkErrorCode.h"
#include "crypto/SecureNetworkException.h"
#include "crypto/SecureNetworkTransportErrorCategory.h"
#include "foundation/commands/ErrorCategories.h"

namespace
{

// The category is a borrowed pointer, so a row owns nothing and the category must outlive the
// table.
struct MessageCase
{
    const boost::system::error_category* category;
    int value;
    const char* message;
};

TEST(EncryptionErrors, CategoryNamesAndMessages)
{
    const auto& secure = qxencrypt::SecureNetworkErrorCode::GetErrorCategory();
    const auto& async = qxencrypt::AsyncMessagingImplementation::GetErrorCategory();
    const auto& transport = qxencrypt::GetSecureNetworkTransportErrorCategory();
    EXPECT_STREQ(secure.name(), "SecureNetwork");
    EXPECT_STREQ(async.name(), "AsyncMessaging");
    EXPECT_STREQ(transport.name(), "SecureNetworkTransport");

    // Values are taken at the edges of the known ranges as well as inside them. SecureNetwork
    // knows 18 but answers 19 and -1 with the number appended, AsyncMessaging falls back to a text
    // without a number, and SecureNetworkTransport has no text for 0. Texts are compared exactly,
    // spelling included.
    const MessageCase cases[] = {
        {&secure, 0, "Success"},
        {&secure, 9, "Authentication failed"},
        {&secure, 10, "unknown error 10"},
        {&secure, 11, "Provider error"},
        {&secure, 15, "Unkown certificate"},
        {&secure, 18, "Invalid request"},
        {&secure, 19, "unknown error 19"},
        {&secure, -1, "unknown error -1"},
        {&async, 0, "unknown error"},
        {&async, 1, "WrongData"},
        {&async, 2, "Invalid parameters"},
        {&async, 3, "unknown error"},
        {&transport, 0, "unknown error 0"},
        {&transport, 1, "UnknownError in Transport"},
        {&transport, 4, "Failed to Send"},
        {&transport, 5, "unknown error 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.category->message(c.value), c.message) << c.category->name() << " " << c.value;
}

TEST(EncryptionErrors, CategoriesAreSingletonsAndCodesCarryThem)
{
    // Boost.System tells categories without an explicit id apart by address, so a second instance
    // would make codes of equal value compare unequal.
    EXPECT_EQ(&qxencrypt::SecureNetworkErrorCode::GetErrorCategory(),
              &qxencrypt::SecureNetworkErrorCode::GetErrorCategory());
    const auto code = qxencrypt::SecureNetworkErrorCode::make_error_code(qxencrypt::SecureNetworkErrorCode::Timeout);
    EXPECT_EQ(code.value(), 8);
    EXPECT_EQ(code.category(), qxencrypt::SecureNetworkErrorCode::GetErrorCategory());
    EXPECT_EQ(code.message(), "Timeout");
    EXPECT_TRUE(qxencrypt::MakeSecureNetworkTransportErrorCode(2).category() ==
                qxencrypt::GetSecureNetworkTransportErrorCategory());
    EXPECT_EQ(qxencrypt::AsyncMessagingImplementation::make_error_code(1).message(), "WrongData");
}

TEST(EncryptionErrors, CategoriesAreFoundByName)
{
    // Called twice to show that repeating the registration neither throws nor changes which
    // instance a name finds.
    qxencrypt::RegisterEncryptionErrorCategories();
    qxencrypt::RegisterEncryptionErrorCategories();
    EXPECT_EQ(&qxclientbase::GetErrorCategoryByName("SecureNetwork"), &qxencrypt::SecureNetworkErrorCode::GetErrorCategory());
    EXPECT_EQ(&qxclientbase::GetErrorCategoryByName("AsyncMessaging"),
              &qxencrypt::AsyncMessagingImplementation::GetErrorCategory());
    EXPECT_EQ(&qxclientbase::GetErrorCategoryByName("SecureNetworkTransport"),
              &qxencrypt::GetSecureNetworkTransportErrorCategory());
    const auto code = qxclientbase::MakeErrorCodeByName(8, "SecureNetwork");
    EXPECT_EQ(code.message(), "Timeout");
    // The lookup is case-sensitive, and an unknown name throws instead of falling back to some
    // default category.
    EXPECT_THROW(qxclientbase::GetErrorCategoryByName("securenetwork"), qxclientbase::CategoryParseError);
}

TEST(EncryptionErrors, ExceptionsKeepMessageAndCodeThroughTheBase)
{
    try
    {
        throw qxencrypt::CryptoException("CreateCipher: Unknown KeyType", 3);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        EXPECT_STREQ(e.what(), "CreateCipher: Unknown KeyType");
        EXPECT_EQ(e.GetCode(), 5); // the kind of every encryption failure
        // Two numbers travel with the exception: the base's GetCode() answers 5, while the 3 given
        // to the constructor comes back from GetErrorCode() after the downcast.
        const auto* crypto = dynamic_cast<const qxencrypt::CryptoException*>(&e);
        ASSERT_NE(crypto, nullptr);
        EXPECT_EQ(crypto->GetErrorCode(), 3);
    }
    try
    {
        throw qxencrypt::BuddyDataException("BuddyListKeyStore: key does not exist", 2);
    }
    catch (const qxstd::CException& e)
    {
        EXPECT_STREQ(e.what(), "BuddyListKeyStore: key does not exist");
        // A reference dynamic_cast throws std::bad_cast on a mismatch, so no null check is needed
        // here.
        EXPECT_EQ(dynamic_cast<const qxencrypt::BuddyDataException&>(e).GetErrorCode(), 2);
    }
    EXPECT_THROW(throw qxencrypt::SecureNetworkException("x"), qxhelper::CEncryptionError);
}

} // namespace
