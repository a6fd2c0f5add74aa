// The account registration: its validators as tables, its refusals without a
// link, and the two commands against the stand-in device service, whose
// account master opens the key material with the password and checks the SRP
// verifier in python. The statistics events are read back with
// `protoc --decode_raw`, which knows no schema.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "QX/Common/AccountCreation.pb.h"
#include "account/login/registration/AccountRegistration.h"
#include "crypto/CryptoConfiguration.h"
#include "foundation/resources/StringTable.h"
#include "foundation/statistics/StatisticsSubmission.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ErrorCode;
using qxguibackend::Detail::AccountRegistration;
using qxhelper::IBuddy;
using qxpeers::DeviceServiceRecord;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
// An upper limit for waits on real threads and a real peer process, not a fixed delay.
constexpr auto kRegistrationWait = std::chrono::seconds(20);
const std::string kRegistrationEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

// Lets the tests give a source by its number, including one such as 99 that the statistics event
// does not know.
IBuddy::AccountCreatedFrom From(std::int32_t value) { return static_cast<IBuddy::AccountCreatedFrom>(value); }

// ---------------------------------------------------------------- validators

struct TextCase
{
    const wchar_t* text;
    bool valid;
};

TEST(AccountRegistrationValidators, UserNameNeedsOneLetter)
{
    // A single letter anywhere is enough: "42a" passes while "12345" fails. Spaces are allowed
    // beside a letter but do not count as one.
    const TextCase cases[] = {
        {L"", false}, {L"12345", false}, {L"_-.42", false}, {L" ", false},
        {L"a", true}, {L"42a", true},    {L"Ann", true},    {L"ann smith", true},
    };
    // Narrowing each wide character to a byte for the failure message works because the cases are
    // plain ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(AccountRegistration::IsUserNameValid(c.text), c.valid) << std::string(c.text, c.text + wcslen(c.text));
}

TEST(AccountRegistrationValidators, EmailRule)
{
    const TextCase cases[] = {
        {L"a@b.cd", true},           // the shortest address: one, at, one, stop, two
        {L"ann@example.com", true},
        {L"a.b@c.d.ef", true},       // the last full stop counts
        {L"@bc.de", false},          // at sign first
        {L"a@b.c", false},           // only three characters after the at sign
        {L"a@bcd.e", false},         // the last full stop is one of the last two characters
        {L"a@bcdef.", false},
        {L"a@.bcd", false},          // the full stop directly follows the at sign
        {L"a@bcdef", false},         // no full stop
        {L"ab.cd@ef", false},        // the only full stop is before the at sign
        {L"abcdef", false},          // no at sign
        {L"", false},
        {L"a@b@c.de", true},         // the first at sign counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountRegistration::IsEmailValid(c.text), c.valid) << std::string(c.text, c.text + wcslen(c.text));
}

TEST(AccountRegistrationValidators, PasswordNeedsSixCharactersOfTwoKinds)
{
    // Length and variety are separate conditions. "aB1!" has all four kinds but only four
    // characters and fails; "abcde " has exactly six characters of two kinds and passes.
    const TextCase cases[] = {
        {L"abcdef", false},   // lower case only
        {L"123456", false},   // digits only
        {L"ABCDEF", false},   // upper case only
        {L"!!!!!!", false},   // punctuation only
        {L"abcdeF", true},    // lower and upper
        {L"abcde1", true},    // lower and digit
        {L"12345!", true},    // digit and punctuation
        {L"abcde ", true},    // a space is not alphanumeric
        {L"aB1!", false},     // four characters of any kinds
        {L"aB1!x", false},    // five
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountRegistration::IsPasswordValid(c.text), c.valid) << std::string(c.text, c.text + wcslen(c.text));
}

// ---------------------------------------------------------------- shared test state

// What the caller's completion heard, in order; shared with the callbacks
// handed to the code under test, never a fixture's this.
struct Outcomes
{
    void Result(bool value)
    {
        // The handlers may run on a strand's thread while the test thread polls Count, so each
        // access takes the lock.
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(value);
    }
    void Error(const ErrorCode& error)
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(error);
    }
    // Adds both lists, so a completion that gave a result and also an error counts as 2 and fails
    // a test that asks for 1.
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size() + errors.size();
    }
    // Returns a copy, which the test can go through after the lock is released.
    std::vector<bool> Results() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    std::vector<ErrorCode> Errors() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    mutable std::mutex mutex;
    std::vector<bool> results;
    std::vector<ErrorCode> errors;
};

boost::shared_ptr<AccountRegistration::Completion> CompletionFor(
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher, const std::shared_ptr<Outcomes>& outcomes)
{
    // The dispatcher given here is the one the caller's handlers run on. That is why the tests
    // with manual dispatchers must run caller_ after work_ before they look at the outcomes.
    auto completion = boost::make_shared<AccountRegistration::Completion>(dispatcher, outcomes);
    completion->SetResultHandler([outcomes](const bool& value) { outcomes->Result(value); });
    completion->SetErrorHandler([outcomes](const ErrorCode& error) { outcomes->Error(error); });
    return completion;
}

struct RecordingSink : qxhelper::IStatisticsSink
{
    void Send(const qxhelper::StatisticsProperties&, const qxhelper::ByteArrayTuple& message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto size = std::get<0>(message);
        // The length is passed explicitly because the serialized event may contain zero bytes. For
        // an empty message the pointer is not used at all, since it might be null.
        bytes.emplace_back(size != 0 ? reinterpret_cast<const char*>(std::get<1>(message).get()) : "", size);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bytes;
    }
    std::mutex lock;
    std::vector<std::string> bytes;
};

struct AllowAll : qxhelper::IStatisticsFilter
{
    // Holds nothing back, so an empty sink is not the filter's doing.
    bool MaySend(const qxhelper::StatisticsEvent&) override { return true; }
};

// The standard output of a shell command, which must succeed.
std::string RunCommand(const std::string& command)
{
    const auto run = qxpeers::RunShell(command, std::string(), qxpeers::Stderr::Shown);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller still gets whatever was printed.
    EXPECT_EQ(0, run.status) << command << "\n" << run.out;
    return run.out;
}

// protoc --decode_raw of the bytes.
std::string DecodeRaw(const std::string& wire)
{
    // The bytes are binary, so they go through a file and not the command line. The directory has
    // to live until protoc has finished, which it does, as it is removed when this function
    // returns.
    testfiles::TempDir dir("qxregstats");
    const std::string input = dir / "event.bin";
    testfiles::WriteFile(input, wire);
    return RunCommand("protoc --decode_raw < " + input + " 2>&1");
}

// The top level of protoc's text: scalar fields as "n: value", nested
// messages as "n {}" (their content differs between machines).
std::string TopLevel(const std::string& decoded)
{
    std::istringstream in(decoded);
    std::string line;
    std::string out;
    // Counts the open braces. The lines "1 {", "  1: 5", "}", "3: 7" come out as "1 {}" and "3:
    // 7": the first is printed at depth 0 and raises it to 1, the second is skipped, and the brace
    // brings it back to 0.
    int depth = 0;
    while (std::getline(in, line))
    {
        if (depth == 0)
        {
            const bool opens = !line.empty() && line.back() == '{';
            out += (opens ? line.substr(0, line.size() - 1) + "{}" : line) + "\n";
        }
        // The depth changes after the printing step, so an opening line still belongs to the outer
        // level and its closing brace is left out. A closing brace counts only when it stands
        // alone after the indentation, so one inside a quoted value is ignored.
        if (!line.empty() && line.back() == '{')
            ++depth;
        else if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == "}")
            --depth;
    }
    return out;
}

// The inputs every registration below uses.
const std::wstring kUserName = L"Ann Example";
const std::wstring kEmail = L"ann@example.com";
// Has characters of all four kinds, so it passes the validator. The scripts in Expect and in the
// master key test spell it out again and must change with it, or the service could not open the
// key material.
const std::wstring kPassword = L"Secret-Pass1";

// ---------------------------------------------------------------- refusals without a link

class AccountRegistrationAlone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test registers a sink of its own, so events of an earlier test are not counted.
        qxhelper::RegisterStatisticsSink(sink_);
        qxhelper::RegisterStatisticsFilter(filter_);
    }

    // The registration does its work on work_ and answers on caller_. Both stand still until run
    // by hand, and work_ has to run first because its work posts the answer to the other.
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> work_ = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> caller_ = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<AllowAll> filter_ = std::make_shared<AllowAll>();
};

TEST_F(AccountRegistrationAlone, InvalidInputIsStoredEmptySoRegisteringFailsWithFour)
{
    auto registration = boost::make_shared<AccountRegistration>(
        work_, std::weak_ptr<qxinterprocessbase::IInterProcessBase>(), std::weak_ptr<qxhelper::ISettings>());
    // The name alone is bad. The email and the password pass, so the failure below can only come
    // from the rejected name having been stored as empty.
    EXPECT_FALSE(registration->SetAndValidateUserName(L"12345"));
    EXPECT_TRUE(registration->SetAndValidateEmail(kEmail));
    EXPECT_TRUE(registration->SetAndValidatePassword(kPassword));
    auto outcomes = std::make_shared<Outcomes>();
    // This overload takes the inputs from the earlier setter calls, unlike the one used in the
    // next test, which is handed them directly.
    registration->RegisterAccount(true, From(7), CompletionFor(caller_, outcomes));
    work_->RunAll();
    caller_->RunAll();

    ASSERT_EQ(outcomes->Errors().size(), 1u);
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 4);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 1);
    EXPECT_TRUE(outcomes->Results().empty());
    // The refusal comes before any attempt is made, so it leaves no statistics event either.
    EXPECT_TRUE(sink_->Events().empty());
}

TEST_F(AccountRegistrationAlone, WithoutTheIpcLinkTheSendIsRefusedWithSix)
{
    // Makes sure that no link was left in the process by another test, as the refusal below is
    // about having none at all.
    ASSERT_FALSE(qxinterprocessbase::InterProcessBase::GetProcessInstance());
    auto registration = boost::make_shared<AccountRegistration>(
        work_, std::weak_ptr<qxinterprocessbase::IInterProcessBase>(), std::weak_ptr<qxhelper::ISettings>());
    auto outcomes = std::make_shared<Outcomes>();
    // All three inputs are valid here, so the missing link is what stops the registration, with id
    // 6 where an empty input gives 4.
    registration->RegisterAccount(kUserName, kEmail, kPassword, false, From(0), CompletionFor(caller_, outcomes));
    work_->RunAll();
    caller_->RunAll();

    ASSERT_EQ(outcomes->Errors().size(), 1u);
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 6);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 1);
    EXPECT_TRUE(sink_->Events().empty());
}

TEST_F(AccountRegistrationAlone, RegistrationGoneBeforeItsWorkRanStillAnswersTheCaller)
{
    auto registration = boost::make_shared<AccountRegistration>(
        work_, std::weak_ptr<qxinterprocessbase::IInterProcessBase>(), std::weak_ptr<qxhelper::ISettings>());
    auto outcomes = std::make_shared<Outcomes>();
    registration->RegisterAccount(kUserName, kEmail, kPassword, false, From(0), CompletionFor(caller_, outcomes));
    // The work is queued but has not run. Were the queued work to keep the registration alive, the
    // call would go on to fail with 6 as in the test above. The 0 of category 5 shows that it does
    // not, and that the caller is answered all the same.
    registration.reset();
    work_->RunAll();
    caller_->RunAll();

    // Counting both lists also rules out a result delivered next to the error.
    ASSERT_EQ(outcomes->Count(), 1u);
    ASSERT_EQ(outcomes->Errors().size(), 1u);
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 0);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 5);
}

// ---------------------------------------------------------------- against the stand-in

class AccountRegistrationOverLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The create command carries a localized text that the first test compares with string
        // 788, so the table must be loaded before anything is registered.
        ASSERT_TRUE(qxhelper::LoadStringTable(kRegistrationEnglish));
        qxhelper::RegisterStatisticsSink(sink_);
        qxhelper::RegisterStatisticsFilter(filter_);
        session_ = std::make_unique<ToolIpcSession>(qxpeers::MakeToolSettings());
        // The link has to be up before MakeRegistration, which hands the session's link and
        // settings to the registration.
        ASSERT_TRUE(session_->Connect()) << session_->Diagnostics();
        // Real strands, in contrast to the fixture above: handlers run on other threads, so these
        // tests wait for an outcome and do not run the queues themselves.
        work_ = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
        caller_ = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    }

    void TearDown() override
    {
        // The registration goes first because it was given the link and the settings of the
        // session that is closed next.
        registration_.reset();
        session_.reset();
    }

    qxpeers::DeviceService& Service() { return session_->Service(); }

    void Script(std::initializer_list<std::string> lines)
    {
        // ASSERT ends this helper only, so the test itself carries on after a refused script.
        // Rules must be in place before the command they are meant for is sent.
        ASSERT_TRUE(Service().Script(lines)) << session_->Diagnostics();
    }

    // The stand-in expects one registration of this account with the
    // fixture's password.
    void Expect(std::uint32_t account, const std::string& text)
    {
        // For account 4242 and the text handle the line ends in "account":4242,"text":"handle"}.
        // The text is pasted in without escaping, so it must not contain quotes or backslashes.
        Script({R"({"op":"registration_account","password":"Secret-Pass1","account":)" + std::to_string(account) +
                R"(,"text":")" + text + R"("})"});
    }

    void MakeRegistration(std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = {})
    {
        // Replaces any earlier registration. Without an argument an empty timer factory is passed
        // on; the time-out test gives a manual one.
        registration_ =
            boost::make_shared<AccountRegistration>(work_, session_->Ipc(), session_->Settings(), std::move(timers));
    }

    // Registers with the fixture's inputs through the validating setters.
    std::shared_ptr<Outcomes> Register(bool flag, std::int32_t createdFrom)
    {
        // The inputs are set anew on every call because a successful registration clears them.
        EXPECT_TRUE(registration_->SetAndValidateUserName(kUserName));
        EXPECT_TRUE(registration_->SetAndValidateEmail(kEmail));
        EXPECT_TRUE(registration_->SetAndValidatePassword(kPassword));
        // A record for each call, so that overlapping registrations can be told apart. It is
        // normally still empty when this function returns, and the test has to wait for it.
        auto outcomes = std::make_shared<Outcomes>();
        registration_->RegisterAccount(flag, From(createdFrom), CompletionFor(caller_, outcomes));
        return outcomes;
    }

    // Waits until the work strand has run what was queued, twice (an answer
    // handler queues the work that reports), and then the caller's strand.
    bool Drain()
    {
        // Shared with the handlers, so that one that runs after the wait has timed out still
        // stores into a live flag.
        auto done = std::make_shared<std::atomic<bool>>(false);
        const auto work = work_;
        const auto caller = caller_;
        // A strand runs its handlers in order. The first post lands behind the work already
        // queued, the second behind what that work has queued in turn, and the last behind the
        // completions these have posted. Once the flag is set, an outcome count of 0 really means
        // that nothing was reported.
        work->Post([done, work, caller] {
            work->Post([done, caller] { caller->Post([done] { done->store(true); }); });
        });
        return testwait::WaitUntil([done] { return done->load(); }, kRegistrationWait);
    }

    bool WaitForOutcome(const std::shared_ptr<Outcomes>& outcomes, std::size_t count = 1)
    {
        // Stops at the wanted count or above it, so a surplus outcome does not make the wait time
        // out; the tests check the exact number afterwards. Capturing by reference is fine because
        // the wait is over before this function returns.
        return testwait::WaitUntil([&] { return outcomes->Count() >= count; }, kRegistrationWait);
    }

    // The statistics events so far, each as protoc's top-level text.
    std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        // Starts protoc once for each event, on a copy of the list, so the sink is not locked
        // meanwhile.
        for (const auto& bytes : sink_->Events())
            out.push_back(TopLevel(DecodeRaw(bytes)));
        return out;
    }

    // The last record of the stand-in's event, as JSON.
    qxpeers::Json LastEvent(const std::string& name)
    {
        qxpeers::Json found;
        // Goes through all records and overwrites the match, so the last one wins. If there is
        // none the value stays null, which callers check with IsNull before reading fields.
        for (const auto& record : Service().Records())
            if (IsEvent(name)(record))
                found = record.json;
        return found;
    }

    std::unique_ptr<ToolIpcSession> session_;
    boost::shared_ptr<qxclientbase::IDispatcher> work_;
    boost::shared_ptr<qxclientbase::IDispatcher> caller_;
    boost::shared_ptr<AccountRegistration> registration_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<AllowAll> filter_ = std::make_shared<AllowAll>();
};

std::string RegistrationHex(const std::string& bytes)
{
    // The event holds tracking identifiers as raw bytes and the service reports them as hex text;
    // this makes the two comparable.
    return qxpeers::BytesToHex(bytes);
}

TEST_F(AccountRegistrationOverLink, CreatesTheAccountWithExactlyItsParametersThenSetsItsPassword)
{
    struct Row
    {
        bool flag;
        std::int32_t createdFrom;
        std::int64_t p46;
        const char* statistics; // the event's top level; the kind only for a source the event knows
    };
    // In the first row the flag gives 2 in p46 and 1 in field 4, and source 7 appears in field 3.
    // In the second the flag gives 0 in both. Its source 99 still reaches the master in p71, but
    // field 3 is missing from the event.
    const Row rows[] = {
        {true, 7, 2, "1 {}\n2 {}\n3: 7\n4: 1\n5: 90210\n6: 0\n"},
        {false, 99, 0, "1 {}\n2 {}\n4: 0\n5: 90211\n6: 0\n"},
    };
    // One registration serves both rows, so the second also shows that it can be used again after
    // a success.
    MakeRegistration();
    // Must start at 90210 and go up by one for each row, because the expected statistics texts
    // contain 90210 and 90211.
    std::uint32_t account = 90210;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(account);
        // The sink collects over both rows, so each row is judged by how much the list has grown.
        const std::size_t eventsBefore = sink_->Events().size();
        const std::string text = "handle-" + std::to_string(account);
        Expect(account, text);
        const auto outcomes = Register(row.flag, row.createdFrom);
        ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();
        EXPECT_EQ(outcomes->Results(), std::vector<bool>{true});
        EXPECT_TRUE(outcomes->Errors().empty());
        // The caller's outcome and the service's records arrive separately, so the test waits for
        // the records before it reads them.
        ASSERT_TRUE(session_->WaitUntilProcessed());

        const qxpeers::Json create = LastEvent("registration_create");
        ASSERT_FALSE(create.IsNull()) << session_->Diagnostics();
        EXPECT_EQ(create["account"].Int(), account);
        EXPECT_TRUE(create["exact_params"].Bool()) << session_->Diagnostics();
        EXPECT_EQ(create["user_name"].Str(), "Ann Example");
        EXPECT_EQ(create["email"].Str(), "ann@example.com");
        EXPECT_EQ(create["p10"].Str(), qxhelper::GetLocalizedTextUtf8(788));
        EXPECT_EQ(create["p54"].Str(), "en");
        EXPECT_EQ(create["p202"].Int(), 1);
        EXPECT_EQ(create["p46"].Int(), row.p46);
        EXPECT_EQ(create["p71"].Int(), row.createdFrom);
        EXPECT_EQ(create["p110"].Int(), 3);
        EXPECT_EQ(create["p204"].Str(), "00"); // the tool is not flavour 28
        EXPECT_EQ(create["p249"].Int(), 3);
        // The key material: the pair opens with the password and matches the
        // public key; both data keys open with the pair.
        EXPECT_TRUE(create["key_opened"].Bool());
        EXPECT_TRUE(create["key_matches"].Bool());
        EXPECT_TRUE(create["data_keys_ok"].Bool());
        // A new chain: current, parent and root identifiers.
        ASSERT_EQ(create["tracking"].Size(), 3u);
        // Identifiers are given in hex, so 32 digits stand for 16 bytes.
        EXPECT_EQ(create["tracking"][0].Str().size(), 32u);
        EXPECT_EQ(create["tracking"][2].Str().size(), 32u);

        // The second command, sent after the create was answered. It has to name the account that
        // the answer brought, and its verifier must fit the password.
        const qxpeers::Json password = LastEvent("registration_password");
        ASSERT_FALSE(password.IsNull()) << session_->Diagnostics();
        EXPECT_EQ(password["account"].Int(), account);
        EXPECT_TRUE(password["verifier_ok"].Bool()) << session_->Diagnostics();
        EXPECT_TRUE(password["exact_params"].Bool()) << session_->Diagnostics();
        EXPECT_EQ(password["p202"].Int(), 1);
        EXPECT_EQ(password["p249"].Int(), 3);
        EXPECT_TRUE(password["chain_ok"].Bool());
        EXPECT_EQ(password["salt"].Str().size(), 16u);

        // One event: created, with the account and the create answer's tracking.
        const auto events = sink_->Events();
        // Two commands went out but just one event came in: a password that is set successfully
        // adds none of its own.
        ASSERT_EQ(events.size(), eventsBefore + 1);
        EXPECT_EQ(TopLevel(DecodeRaw(events.back())), row.statistics);
        // The raw text above fixes the field numbers but hides nested messages as {}. The
        // generated class gives access to the identifiers inside them.
        qxstatisticsevents::AccountCreation event;
        ASSERT_TRUE(event.ParseFromString(events.back()));
        // The event must carry the identifiers of the master's answer, not those the request was
        // sent with.
        const qxpeers::Json answered = create["answer_tracking"];
        EXPECT_EQ(RegistrationHex(event.tracking().tracking_id()), answered[0].Str());
        EXPECT_EQ(RegistrationHex(event.tracking().parent_id()), answered[1].Str());
        EXPECT_EQ(RegistrationHex(event.tracking().root_id()), answered[2].Str());
        ++account;
    }

    // A success clears the inputs: registering again without them fails.
    auto again = std::make_shared<Outcomes>();
    // Calls the overload that relies on stored inputs, without setting them. It gives the same id
    // 4 as a rejected user name does.
    registration_->RegisterAccount(true, From(7), CompletionFor(caller_, again));
    ASSERT_TRUE(WaitForOutcome(again));
    ASSERT_EQ(again->Errors().size(), 1u);
    EXPECT_EQ(again->Errors()[0].GetId(), 4);
}

TEST_F(AccountRegistrationOverLink, MasterErrorOnCreateReachesTheCallerOnceAndNoPasswordIsSent)
{
    Script({R"({"op":"account_rule","type":2,"do":"error","code":5,"text":"taken"})"});
    MakeRegistration();
    const auto outcomes = Register(true, 7);
    ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();
    // Gives a wrongly sent password command, or a second outcome, the time to show up before they
    // are counted.
    ASSERT_TRUE(session_->WaitUntilProcessed());

    ASSERT_EQ(outcomes->Count(), 1u);
    ASSERT_EQ(outcomes->Errors().size(), 1u);
    // The code from the script comes through unchanged as the id. Category 2 marks it as the
    // master's own, while refusals on this side, such as 4 and 6, have category 1.
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 5);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 2);
    // 96 is the type of the set-password command, the same number the next test's rule uses. None
    // may follow a failed create.
    EXPECT_EQ(Service().Count(IsFrame(3, 96)), 0u);
    // Field 6 is 1 for an error. Fields 2 and 5, present after a successful create, are absent
    // because no account came back.
    EXPECT_EQ(Events(), std::vector<std::string>{"1 {}\n3: 7\n4: 1\n6: 1\n"});
    EXPECT_TRUE(session_->LogContains("AccountRegistration: AccountCreate error"));
}

TEST_F(AccountRegistrationOverLink, MasterErrorOnSetPasswordIsReportedAfterTheCreatedEvent)
{
    // Lets the create succeed, so that the rule for type 96 below hits only the second command.
    Expect(4242, "handle");
    Script({R"({"op":"account_rule","type":96,"do":"error","code":9})"});
    MakeRegistration();
    const auto outcomes = Register(false, 2);
    ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();

    ASSERT_EQ(outcomes->Errors().size(), 1u);
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 9);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 2);
    // The source and the flag go with the first report only.
    EXPECT_EQ(Events(), (std::vector<std::string>{"1 {}\n2 {}\n3: 2\n4: 0\n5: 4242\n6: 0\n", "1 {}\n6: 1\n"}));
}

TEST_F(AccountRegistrationOverLink, CreateAnswerWithoutAccountIdFailsWithSeven)
{
    // The master reports success but names no account. The create thus counts as done, and the
    // attempt breaks off one step later, when the password verifier is to be made.
    Script({R"({"op":"account_rule","type":2,"do":"success","answer_type":1})"});
    MakeRegistration();
    const auto outcomes = Register(false, 0);
    ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();

    ASSERT_EQ(outcomes->Errors().size(), 1u);
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 7);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 1);
    EXPECT_EQ(Service().Count(IsFrame(3, 96)), 0u);
    // Still a created event, with 0 in field 6, but the account in field 5 is 0 and field 2 is
    // missing. The failure that follows adds no event.
    EXPECT_EQ(Events(), std::vector<std::string>{"1 {}\n3: 0\n4: 0\n5: 0\n6: 0\n"});
    EXPECT_TRUE(session_->LogContains("AccountRegistration::RequestSetPassword: creating password verifier failed"));
}

TEST_F(AccountRegistrationOverLink, SilentMasterEndsTheAttemptWithTwoAfterTenSeconds)
{
    Script({R"({"op":"account_rule","type":2,"do":"silence"})"});
    // With a manual clock the ten seconds take no real time, and the limit can be tested from both
    // sides.
    auto timers = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    MakeRegistration(timers);
    const auto outcomes = Register(true, 7);
    // The create must have reached the service before the clock is moved, or the step could come
    // before the attempt is under way.
    ASSERT_TRUE(Service().WaitFor(IsEvent("account_not_answered"), kRegistrationWait)) << session_->Diagnostics();

    // Nine seconds are one short of the limit. Drain then lets both strands run, so that a
    // premature time-out would be seen in the count.
    timers->Advance(boost::posix_time::seconds(9));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(outcomes->Count(), 0u);
    // Brings the total to 9 + 1 = 10 seconds, at which the attempt has to end.
    timers->Advance(boost::posix_time::seconds(1));
    ASSERT_TRUE(WaitForOutcome(outcomes));
    ASSERT_EQ(outcomes->Errors().size(), 1u);
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 2);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 1);
    // Field 6 is 2 for a time-out, in contrast to 0 for created and 1 for an error.
    EXPECT_EQ(Events(), std::vector<std::string>{"1 {}\n3: 7\n4: 1\n6: 2\n"});
}

TEST_F(AccountRegistrationOverLink, OverlappingRegistrationsEachGetTheirOwnOutcome)
{
    // The first create is answered late with an error; the second at once.
    Script({R"({"op":"account_rule","type":2,"do":"delay","then":"error","delay":0.5,"code":5,"times":1})"});
    // The rule above holds for one command and is used up by the first create. The second create
    // meets this expectation and succeeds while the first is still waiting.
    Expect(5151, "second");
    MakeRegistration();
    const auto first = Register(true, 7);
    // Sets the inputs and registers again on the same object half a second before the first answer
    // is due, so the two attempts overlap.
    const auto second = Register(true, 7);
    ASSERT_TRUE(WaitForOutcome(first)) << session_->Diagnostics();
    ASSERT_TRUE(WaitForOutcome(second)) << session_->Diagnostics();
    ASSERT_TRUE(session_->WaitUntilProcessed());

    // One outcome in each record, an error here and a result in the other, shows that the answers
    // were not mixed up although the second came first.
    ASSERT_EQ(first->Count(), 1u);
    ASSERT_EQ(first->Errors().size(), 1u);
    EXPECT_EQ(first->Errors()[0].GetId(), 5);
    EXPECT_EQ(first->Errors()[0].GetCategory(), 2);
    ASSERT_EQ(second->Count(), 1u);
    EXPECT_EQ(second->Results(), std::vector<bool>{true});
    EXPECT_TRUE(LastEvent("registration_password")["verifier_ok"].Bool()) << session_->Diagnostics();
}

} // namespace

namespace
{

// Puts the crypto configuration back however the test ends.
struct MasterKeysReset
{
    // The configuration is static and would carry the test modulus into later tests. A destructor
    // also runs when an ASSERT leaves the test early.
    ~MasterKeysReset() { qxencrypt::CryptoConfiguration::ResetToDefaults(); }
};

TEST_F(AccountRegistrationOverLink, TheSettingSelectsTheTestMasterKeyForTheKeyPair)
{
    // A test master key whose private half only the stand-in holds.
    testfiles::TempDir dir("qxregmaster");
    // The service is given this path and needs the file while it handles the create, so the
    // directory must last until the end of the test.
    const std::string pem = dir / "master.pem";
    // The script writes the key to the file and prints its modulus. The public half goes into the
    // crypto configuration and the service gets the path to the rest.
    std::string modulus = RunCommand("/usr/bin/python3 " + std::string(QX_SOURCE_DIR) +
                                     "/tests/peers/crypto_keyblob.py genmaster '" + pem + "'");
    // Cuts off the trailing line break. If the output is blank, find_last_not_of gives npos,
    // adding 1 wraps to 0, everything is erased and the check below fails the test.
    modulus.erase(modulus.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(modulus.empty());
    // Created before the modulus is changed, so that no way out of the test skips the reset.
    const MasterKeysReset reset;
    qxencrypt::CryptoConfiguration::SetMasterKeyModulus(1, modulus);
    // Storing the modulus does not select it; this setting does, and it must be in place before
    // the registration makes its keys.
    session_->Settings()->SetValue(L"UseTestMasterKeys", qxhelper::PropertyValue(true), 0, qxhelper::ChangedByUser);

    // Written out instead of calling Expect, because the service also needs the path of the
    // private key.
    Script({R"({"op":"registration_account","password":"Secret-Pass1","account":777,"master_pem":")" + pem + R"("})"});
    MakeRegistration();
    const auto outcomes = Register(true, 7);
    ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();
    EXPECT_EQ(outcomes->Results(), std::vector<bool>{true});
    ASSERT_TRUE(session_->WaitUntilProcessed());
    // The service can confirm this only if the pair was wrapped for the key whose private half it
    // was given, so a setting that was ignored would show here.
    EXPECT_TRUE(LastEvent("registration_create")["master_ok"].Bool()) << session_->Diagnostics();
}

} // namespace
