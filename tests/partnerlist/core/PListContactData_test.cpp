// The contact and contact-computer records: owned bytes, and the account id
// left out of the contact's equality.
#include <gtest/gtest.h>

#include "partnerlist/core/PListContactComputerData.h"
#include "partnerlist/core/PListContactData.h"

using namespace qxpartnerlist;
using qxpartnerlist::Detail::PListContactComputerData;
using qxpartnerlist::Detail::PListContactData;

namespace
{

// The vector gives the list's bytes a pointer and a size to pass on. It dies on return, so the
// tuple has to own a copy.
qxhelper::ByteArrayTuple ContactDataBytes(std::initializer_list<std::uint8_t> bytes)
{
    const std::vector<std::uint8_t> copy(bytes);
    return qxhelper::CreateByteArrayTupleCopy(copy.data(), copy.size());
}

// Only the account id and the note vary. The other arguments are fixed, so two contacts differ in
// nothing a test did not choose.
PListContactData MakeContact(std::uint32_t accountId, const qxhelper::ByteArrayTuple& note)
{
    return PListContactData(2, 0, 0, 0, PListContactID(9), PListAccountID(accountId), L"B", L"", L"b@example.test", 0,
                            PListConnectionData(), note, PListGroupID(5), false, "x", ContactDataBytes({7}));
}

TEST(PListContactDataTest, CopiesOwnTheirBytesAndCompareByContent)
{
    const PListContactData first = MakeContact(11, ContactDataBytes({1, 2}));
    PListContactData copy(first);
    // A write through the copy would show up in first if the two shared a buffer; first must keep
    // 1 and 7.
    std::get<1>(copy.GetEncryptedNote())[0] = 0x55;
    std::get<1>(copy.GetValue117())[0] = 0x55;
    EXPECT_EQ(std::get<1>(first.GetEncryptedNote())[0], 1);
    EXPECT_EQ(std::get<1>(first.GetValue117())[0], 7);

    // Each call builds its own buffers, so these two are equal only if the bytes are compared and
    // not the pointers.
    EXPECT_EQ(MakeContact(11, ContactDataBytes({1, 2})), MakeContact(11, ContactDataBytes({1, 2})));
    EXPECT_NE(MakeContact(11, ContactDataBytes({1, 2})), MakeContact(11, ContactDataBytes({1, 3})));
}

TEST(PListContactDataTest, AccountIdDoesNotTakePartInEquality)
{
    EXPECT_EQ(MakeContact(11, ContactDataBytes({1})), MakeContact(12, ContactDataBytes({1})));
    PListContactData renamed = MakeContact(11, ContactDataBytes({1}));
    // MakeContact() passes "x" here, so this one string is the whole difference.
    renamed.SetValue114("y");
    EXPECT_NE(renamed, MakeContact(11, ContactDataBytes({1})));
}

TEST(PListContactDataTest, ContactComputerIdIsTheContactAndTheNumber)
{
    const PListContactComputerData computer(PListContactID(9), PListMarrockID(5), 1, PListOnlineStateDetails(), 0, 2);
    // The id is built from contact 9 and number 1; the Marrock id 5 has no part in it.
    EXPECT_EQ(computer.GetID(), PListContactComputerID(PListContactID(9), 1));
    PListContactComputerData offline = computer;
    offline.SetOnlineState(1);
    EXPECT_NE(offline, computer);
    PListContactComputerData details = computer;
    details.SetOnlineStateDetails(PListOnlineStateDetails(0, 1));
    EXPECT_NE(details, computer);
}

} // namespace
