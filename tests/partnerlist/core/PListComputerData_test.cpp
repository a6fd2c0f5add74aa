// The computer record: byte arrays owned by each copy and compared by
// content, the online test, and the managed-device fields that exist only
// with the device-manager feature.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "foundation/version/Flavour.h"
#include "partnerlist/core/PListComputerData.h"
#include "tests/support/FakeManagedDevice.h"
#include "tests/support/LogCapture.h"

using namespace qxpartnerlist;
using qxpartnerlist::Detail::PListComputerData;

namespace
{

// The vector provides the pointer and length that the copy function needs. It dies on return, so
// the tuple must hold its own buffer.
qxhelper::ByteArrayTuple ComputerDataBytes(std::initializer_list<std::uint8_t> bytes)
{
    const std::vector<std::uint8_t> copy(bytes);
    return qxhelper::CreateByteArrayTupleCopy(copy.data(), copy.size());
}

// Apart from the password, every call passes the same values, so two results can differ only
// through the password or later setters. The note {9, 9} is built anew each time, so equal records
// never rest on a shared note buffer.
PListComputerData MakeComputer(const qxhelper::ByteArrayTuple& password)
{
    return PListComputerData(PListComputerID(7), PListMarrockID(123456789), PListGroupID(5), L"A",
                             PListOnlineStateDetails(1, 2), boost::posix_time::ptime(), password, ComputerDataBytes({9, 9}), 2, 0,
                             0, false, PListConnectionData());
}

// Flavour 29 runs these tests with the device-manager feature on. The flavour is set outside the
// fixture object, so TearDown resets it, or a later test would inherit it.
class PListComputerDataTest : public ::testing::Test
{
protected:
    void SetUp() override { qxversion::SetFlavour(29); }
    void TearDown() override { qxversion::Detail::ResetFlavour(); }
};

TEST_F(PListComputerDataTest, CopiesOwnTheirBytes)
{
    // The const covers the tuple, not the bytes it refers to, so the test can still write through
    // element 1 below.
    const qxhelper::ByteArrayTuple password = ComputerDataBytes({1, 2, 3});
    PListComputerData first = MakeComputer(password);
    // The constructor took a copy too.
    std::get<1>(password)[0] = 0x55;
    EXPECT_EQ(std::get<1>(first.GetEncryptedPassword())[0], 1);

    PListComputerData second(first);
    // Writes into the copy and then checks the original: with a shared buffer, first would now
    // read 0x66 instead of 1.
    std::get<1>(second.GetEncryptedPassword())[0] = 0x66;
    EXPECT_EQ(std::get<1>(first.GetEncryptedPassword())[0], 1);

    // Default construction followed by assignment exercises the assignment operator, which the
    // copy constructor check above does not reach.
    PListComputerData third;
    third = first;
    std::get<1>(third.GetEncryptedNote())[1] = 0x77;
    EXPECT_EQ(std::get<1>(first.GetEncryptedNote())[1], 9);

    const qxhelper::ByteArrayTuple note = ComputerDataBytes({4});
    // The setter replaces the two-byte note with a one-byte one and must copy it, since the
    // caller's buffer is zeroed next.
    third.SetEncryptedNote(note);
    std::get<1>(note)[0] = 0;
    EXPECT_EQ(std::get<1>(third.GetEncryptedNote())[0], 4);
}

TEST_F(PListComputerDataTest, EqualityComparesBytesNotBuffers)
{
    EXPECT_EQ(MakeComputer(ComputerDataBytes({1, 2, 3})), MakeComputer(ComputerDataBytes({1, 2, 3})));
    EXPECT_NE(MakeComputer(ComputerDataBytes({1, 2, 3})), MakeComputer(ComputerDataBytes({1, 2, 4})));
    // The shorter password is a prefix of the longer one, so comparing only the common bytes would
    // wrongly call them equal.
    EXPECT_NE(MakeComputer(ComputerDataBytes({1, 2, 3})), MakeComputer(ComputerDataBytes({1, 2})));
    // Default tuples carry no bytes from a caller, and two records made from them must still
    // compare equal.
    EXPECT_EQ(MakeComputer(qxhelper::ByteArrayTuple()), MakeComputer(qxhelper::ByteArrayTuple()));

    PListComputerData flagged = MakeComputer(ComputerDataBytes({1}));
    flagged.SetClientFlag(true);
    EXPECT_NE(flagged, MakeComputer(ComputerDataBytes({1})));
    // The GUI copy is made by copying: it keeps the flag.
    EXPECT_EQ(PListComputerData(flagged), flagged);
    PListComputerData moved = MakeComputer(ComputerDataBytes({1}));
    moved.SetGroupID(PListGroupID(6));
    EXPECT_NE(moved, MakeComputer(ComputerDataBytes({1})));
}

TEST_F(PListComputerDataTest, OnlineStatesTwoThreeAndFiveAreOnline)
{
    const struct
    {
        std::uint32_t state;
        bool online;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {6, false}};
    PListComputerData computer = MakeComputer(ComputerDataBytes({1}));
    for (const auto& c : cases)
    {
        // One record goes through all the states, so the answer must follow the latest one: it
        // turns true at 2, false again at 4, and true once more at 5.
        computer.SetOnlineState(c.state);
        EXPECT_EQ(computer.IsOnline(), c.online) << "state " << c.state;
    }
}

TEST_F(PListComputerDataTest, ManagedDeviceFieldsWithTheDeviceManagerFeature)
{
    PListComputerData computer = MakeComputer(ComputerDataBytes({1}));
    // With the feature on, a new record starts at state 1, not 0.
    EXPECT_EQ(computer.GetManagedDeviceState(), 1u);
    const auto device = boost::make_shared<qxpltest::FakeManagedDevice>();
    computer.SetManagedDevice(device);
    computer.SetManagedDeviceState(3);
    const PListComputerData copy(computer);
    // Unlike the byte arrays, the device is shared: the copy points to the same object.
    EXPECT_EQ(copy.GetManagedDevice(), device);
    EXPECT_EQ(copy.GetManagedDeviceState(), 3u);
    EXPECT_EQ(copy, computer);

    // The state matches computer's 3, so the device pointer is the only difference left and must
    // alone make the records unequal.
    PListComputerData other = MakeComputer(ComputerDataBytes({1}));
    other.SetManagedDeviceState(3);
    other.SetManagedDevice(boost::make_shared<qxpltest::FakeManagedDevice>());
    EXPECT_NE(other, computer) << "a different device object";
}

TEST_F(PListComputerDataTest, WithoutTheDeviceManagerFeatureTheManagedFieldsAreInert)
{
    // Replaces the 29 from SetUp and has to come before the record is used. The log capture must
    // also exist before the calls whose messages it checks.
    qxversion::SetFlavour(2);
    qxtestlog::LogCapture log;
    PListComputerData computer = MakeComputer(ComputerDataBytes({1}));
    EXPECT_EQ(computer.GetManagedDeviceState(), 0u);
    EXPECT_TRUE(log.Contains("PListComputerData::GetManagedDeviceState(): Device Manager not found"));
    computer.SetManagedDeviceState(3);
    EXPECT_TRUE(log.Contains("PListComputerData::SetManagedDeviceState: Device Manager not found"));
    computer.SetManagedDevice(boost::make_shared<qxpltest::FakeManagedDevice>());
    EXPECT_TRUE(log.Contains("PListComputerData::SetManagedDevice: Device Manager not found"));
    EXPECT_EQ(computer.GetManagedDevice(), nullptr);
    // Equality with an untouched record shows that neither setter left a trace that the comparison
    // can see.
    EXPECT_EQ(computer, MakeComputer(ComputerDataBytes({1})));
}

} // namespace
