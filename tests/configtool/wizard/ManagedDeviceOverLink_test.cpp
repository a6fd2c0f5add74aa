// The managed-device model over a real partner list logged in against the
// stand-in device service: the group chosen from the list as the service
// sent it, the computer entry created by add-buddy under the host name in
// that group, the had-connection change, the local assignment of the new
// entry, and the removal of the old managers sent before the assignment.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "configtool/wizard/ConfigurationWizardManagedDeviceModel.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "partnerlist/core/IPListComputer.h"
#include "settings/core/Settings.h"
#include "tests/configtool/wizard/WizardFakes.h"
#include "tests/partnerlist/server/PartnerListOverLink.h"

namespace
{

using namespace std::chrono_literals;
using qxapplication::ConfigurationWizardManagedDeviceModel;
using OverLinkModel = qxviewlayer::ConfigurationWizard::IManagedDeviceModel;
using qxpeers::DeviceServiceRecord;

// Used as the session's id in the settings and again for the lookup in the list, so both sides
// speak of the same device.
constexpr std::uint32_t kThisDevice = qxpeers::kLinkedDeviceId;

using qxpeers::HexU32;

// Here the partner list and the control center are the real ones and the login result is a fake.
// The test thread pumps the main thread queue, the operations run on a wizard thread, and a third
// thread plays the settings changes.
class ManagedDeviceOverLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_main = boost::make_shared<qxshared::MainThreadCallPassive>();
        qxshared::MainThreadCall::SetInstance(m_main);

        Set(L"ClientIdOfSession", qxhelper::PropertyValue(std::int32_t(kThisDevice)));

        pl.deviceChannel = true;
        // Group 7 has the smaller id but is shared, and group 3 is foreign, which leaves 9. A
        // failed assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(pl.LogIn({R"({"op":"pl_group","id":7,"name":"Shared","own":true,"shared":true})",
                              R"({"op":"pl_group","id":9,"name":"Devices","own":true})",
                              R"({"op":"pl_group","id":3,"name":"Foreign","own":false})"}))
            << pl.link.session.Diagnostics();
        // The list has to be complete before the model gets it; a choice made on a partial list
        // could miss group 9.
        ASSERT_TRUE(pl.WaitListComplete());
        ASSERT_TRUE(pl.Drain());
        login->partnerList = pl.List();
        // The pushed owner id is taken from this field, so the account that logs in and the owner
        // reported after the assignment agree.
        login->accountId = qxpeers::kLinkedAccountId;
    }
    void TearDown() override { qxshared::MainThreadCall::DestroyInstance(); }

    std::unique_ptr<ConfigurationWizardManagedDeviceModel> MakeModel()
    {
        // The assignment may take 100 ms times 600, about a minute, because its answer crosses a
        // real link. A successful run ends as soon as the events arrive.
        return ConfigurationWizardManagedDeviceModel::Create(
            settings, qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::GetInstance(),
            [] { return std::wstring(L"edge-01"); },
            {qxplserver::kWait, qxplserver::kWait, qxplserver::kWait, 100ms, 600});
    }

    template <typename Operation>
    auto OnWizardThread(Operation operation) -> decltype(operation())
    {
        // Needs a real thread: with a deferred task the loop below would wait for a result that
        // nobody computes.
        auto result = std::async(std::launch::async, operation);
        while (result.wait_for(0s) != std::future_status::ready)
            m_main->ProcessPendingCalls(5);
        return result.get();
    }

    // The assignment functions the tool sent (fn 2 assign, fn 7 owner right,
    // fn 8 remove the managers), in order, as "fn <number>"; the partner
    // list's own registrations and provider requests are left out.
    std::vector<std::string> FunctionsSent()
    {
        std::vector<std::string> sent;
        for (const auto& r : pl.link.session.Service().Records())
            if (r.kind == "frame" && r.cls == 1 && r.type == 71)
            {
                // The first two hex digits of parameter 1 hold the function number, so a value
                // that begins with "08" gives 8.
                const auto fn = std::stoul(r.Param(1).substr(0, 2), nullptr, 16);
                if (fn == 2 || fn == 7 || fn == 8)
                    sent.push_back("fn " + std::to_string(fn));
            }
        return sent;
    }
    // Returns the parameter of the first matching call. The text for a missing call makes a failed
    // comparison readable.
    std::string FunctionParam(const std::string& fnHex, int id)
    {
        for (const auto& r : pl.link.session.Service().Records())
            if (r.kind == "frame" && r.cls == 1 && r.type == 71 && r.Param(1) == fnHex)
                return r.Param(id);
        return "<none>";
    }

    // The settings the device service would push: the device unmanaged once
    // the managers are removed, the account as owner once assigned.
    void PushSettingsAsTheServiceWould()
    {
        // Has to be started before the model waits for a setting, as nothing else in these tests
        // reports the removal or the new owner.
        m_pusher = std::thread(
            [this]
            {
                // Counts the functions already handled. It starts at 0, so a call sent before this
                // thread got going is still answered.
                std::size_t seen = 0;
                // The wait ends without a new function after kWait, and so does the thread, which
                // keeps the join in the destructor from hanging.
                while (qxpeers::WaitForCondition([&] { return FunctionsSent().size() > seen; }, qxplserver::kWait))
                {
                    const auto sent = FunctionsSent();
                    for (; seen < sent.size(); ++seen)
                    {
                        if (sent[seen] == "fn 8")
                            Set(L"IsManagedDevice", qxhelper::PropertyValue(false));
                        if (sent[seen] == "fn 2")
                        {
                            Set(L"OwningManagerAccountID", qxhelper::PropertyValue(std::int32_t(login->accountId)));
                            // The assignment is the last function to answer, so the thread ends
                            // here.
                            return;
                        }
                    }
                }
            });
    }
    void Set(const wchar_t* key, const qxhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, 1, qxhelper::PropertyChangedBy{});
    }
    // The thread uses the link, the settings and the login, so it must finish before these members
    // are destroyed. The join sits here and not at the end of a test because a failed ASSERT
    // leaves the test early.
    ~ManagedDeviceOverLink() override
    {
        if (m_pusher.joinable())
            m_pusher.join();
    }

    qxplserver::PartnerListOverLink pl{R"("managed_device":{"management_id":"a1b2c3d4e5f60718293a4b5c6d7e8f90"})"};
    std::shared_ptr<qxhelper::Settings> settings = qxwizardtest::ManagedDeviceSettings();
    std::shared_ptr<qxwizardtest::FakeLoginResult> login = std::make_shared<qxwizardtest::FakeLoginResult>();

private:
    boost::shared_ptr<qxshared::MainThreadCallPassive> m_main;
    std::thread m_pusher;
};

TEST_F(ManagedDeviceOverLink, NewEntryGoesIntoTheOwnUnsharedGroupAndIsAssigned)
{
    const auto model = MakeModel();
    ASSERT_EQ(OnWizardThread([&] { return model->ResolveMachine(login); }), 0);
    EXPECT_TRUE(model->IsMachineUnresolved());
    EXPECT_EQ(model->GetMachineName(), "edge-01");
    ASSERT_EQ(OnWizardThread([&] { return model->ResolveGroup(login); }), 0);
    EXPECT_EQ(model->GetGroupName(), "Devices");

    ASSERT_EQ(OnWizardThread([&] { return model->AddMachineToAccount(login); }), 0) << pl.link.session.Diagnostics();
    ASSERT_FALSE(model->IsMachineUnresolved());
    DeviceServiceRecord added;
    // Reads the request as the service received it, which proves the group, the id and the alias
    // on the far side of the link and not just in the model.
    ASSERT_TRUE(pl.link.WaitEvent("pl_add_buddy", &added));
    EXPECT_EQ(added.json["group"].Int(), 9);
    EXPECT_EQ(added.json["computer"].Int(), std::int64_t(kThisDevice));
    EXPECT_EQ(added.json["alias"].Str(), "edge-01");
    EXPECT_EQ(added.json["had_connection"].Int(), 1);
    // Stays 0 if the list has no entry for the device, which the check below catches. The list is
    // read through RunOnGui, not straight from the test thread.
    std::uint32_t computerId = 0;
    ASSERT_TRUE(pl.RunOnGui(
        [&]
        {
            for (const auto& computer : pl.List()->GetComputersByMarrockID(qxpartnerlist::PListMarrockID(kThisDevice)))
                computerId = computer->GetID().GetValue();
        }));
    ASSERT_NE(computerId, 0u);

    PushSettingsAsTheServiceWould();
    const auto code = OnWizardThread(
        [&]
        {
            model->RetrieveLoginName(login);
            model->RemoveOldManager(); // not managed: nothing to remove
            return model->SetupDevice();
        });
    EXPECT_EQ(code, OverLinkModel::Assigned) << pl.link.session.Diagnostics();
    // Neither a removal (fn 8) nor an owner right request (fn 7) may slip in for a device that had
    // no manager.
    EXPECT_EQ(FunctionsSent(), (std::vector<std::string>{"fn 2"}));
    // The entry's computer id names the device in the assignment.
    EXPECT_EQ(FunctionParam(HexU32(2), 4), HexU32(computerId));
}

TEST_F(ManagedDeviceOverLink, ReassignmentRemovesTheManagersBeforeTheAssignment)
{
    const auto model = MakeModel();
    ASSERT_EQ(
        OnWizardThread(
            [&]
            { return model->ResolveMachine(login) + model->ResolveGroup(login) + model->AddMachineToAccount(login); }),
        0);
    // RemoveOldManager acts on this flag. Without it the functions sent would be just "fn 2", as
    // in the test above.
    Set(L"IsManagedDevice", qxhelper::PropertyValue(true));
    PushSettingsAsTheServiceWould();
    const auto code = OnWizardThread(
        [&]
        {
            model->PrepareMachine();
            model->RetrieveLoginName(login);
            model->RemoveOldManager();
            return model->SetupDevice();
        });
    EXPECT_EQ(code, OverLinkModel::Assigned) << pl.link.session.Diagnostics();
    // The pusher answers "fn 8" by clearing the flag, which lets the removal finish, and then "fn
    // 2" by setting the owner.
    EXPECT_EQ(FunctionsSent(), (std::vector<std::string>{"fn 8", "fn 2"}));
}

} // namespace
