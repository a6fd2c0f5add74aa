// The add-group round trip against the stand-in's partner-list server. That
// the new group and the server hold the same key is shown by a note the tool
// encrypts afterwards and the stand-in opens in python.
#include <gtest/gtest.h>

#include "partnerlist/elements/AddGroupCommand.h"
#include "partnerlist/elements/PListGroupDependency.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::Detail::AddGroupCommand;
using qxpartnerlist::Detail::PListGroupDependency;
using qxpeers::DeviceServiceRecord;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

TEST(AddGroupCommandOverLink, TheNewGroupHoldsTheKeyItSent)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_ids","group":42})"})) << link.session.Diagnostics();
    auto groups = boost::make_shared<PListGroupDependency>(link.dependency);

    auto outcome = std::make_shared<Outcome<AddGroupCommand::Group>>();
    boost::make_shared<AddGroupCommand>(qxpartnerlist::PListCreateGroupParams(L"G"), groups,
                                        qxplserver::Completion(link.backend, outcome))
        ->Start();
    ASSERT_TRUE(outcome->Wait()) << link.session.Diagnostics();
    AddGroupCommand::Group group;
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        ASSERT_EQ(outcome->results, 1) << link.session.Diagnostics();
        group = *outcome->value;
    }
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetBackendID(), qxpartnerlist::PListGroupID(42));

    DeviceServiceRecord added;
    ASSERT_TRUE(link.WaitEvent("pl_add_group", &added));
    EXPECT_EQ(added.json["group_name"].Str(), "G");
    EXPECT_TRUE(added.json["key_opened"].Bool()) << "89 opens with the account key";
    EXPECT_EQ(added.json["group"].Int(), 42);
    DeviceServiceRecord answer;
    ASSERT_TRUE(link.session.Service().WaitFor([](const DeviceServiceRecord& r)
                                               { return r.kind == "sent" && r.cls == 3 && r.type == 22; },
                                               qxplserver::kWait, &answer));
    EXPECT_EQ(answer.Param(80), "01");

    // A computer the server puts into group 42: its note opens under the key
    // the command generated, sent and handed to the new group.
    ASSERT_TRUE(link.session.Service().Script({R"({"op":"pl_computer","id":8,"marrock":5,"group":42})"}));
    EXPECT_TRUE(qxplserver::NoteOpensAtTheServer(link, 8, 42, L"a note of the new group"));
    EXPECT_TRUE(link.LogHoldsNoSecret({L"a note of the new group"}));
    group->Dispose();
}

// What the caller hears when the master refuses or answers with another type.
TEST(AddGroupCommandOverLink, MasterErrorAndWrongAnswerTypeFail)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_script","type":10,"do":"error","code":14,"times":1})",
                            R"({"op":"pl_script","type":10,"answer_type":1,"times":1})"}))
        << link.session.Diagnostics();
    auto groups = boost::make_shared<PListGroupDependency>(link.dependency);
    struct Case
    {
        std::int32_t category, id;
    };
    for (const Case& c : {Case{2, 14}, Case{1, 8}})
    {
        SCOPED_TRACE(c.id);
        auto outcome = std::make_shared<Outcome<AddGroupCommand::Group>>();
        boost::make_shared<AddGroupCommand>(qxpartnerlist::PListCreateGroupParams(L"G"), groups,
                                            qxplserver::Completion(link.backend, outcome))
            ->Start();
        ASSERT_TRUE(outcome->Wait()) << link.session.Diagnostics();
        std::lock_guard<std::mutex> lock(outcome->mutex);
        ASSERT_EQ(outcome->errors, 1);
        EXPECT_EQ(outcome->error->GetCategory(), c.category);
        EXPECT_EQ(outcome->error->GetId(), c.id);
    }
    EXPECT_TRUE(link.LogHoldsNoSecret());
}
