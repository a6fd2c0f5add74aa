// The asynchronous result templates, driven by hand-run dispatchers: one for
// the caller, one for the backend object that does the work.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include "account/async/AsyncOperation.h"
#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "tests/support/ManualDispatcher.h"

using namespace qxguibackend;
using qxtestdispatch::ManualDispatcher;

namespace
{

// Needs no members: the completions get it only as the trackee, whose lifetime decides whether an
// outcome is still posted.
struct Caller
{
};

// What reached the caller's handlers, and whether each ran on the caller's
// dispatcher.
struct Outcomes
{
    std::vector<std::string> results;
    std::vector<ErrorCode> errors;
    // Stays 0 when no handler ran at all, so it means something only next to a check of results or
    // errors.
    int offDispatcher = 0;
};

using Completion = AsyncOperationCB<std::string, ErrorCode>;
using Operation = AsyncOperation<std::string, ErrorCode>;

// Makes a completion whose handlers append to out. They capture it by reference, so out must
// outlive every job still queued. With withResult or withError false that handler is never set,
// which is how the tests get a completion that can deliver only one kind of outcome.
boost::shared_ptr<Completion> MakeCompletion(const boost::shared_ptr<ManualDispatcher>& dispatcher,
                                             const boost::shared_ptr<Caller>& trackee, Outcomes& out,
                                             bool withResult = true, bool withError = true)
{
    auto completion = boost::make_shared<Completion>(dispatcher, trackee);
    // A plain pointer, because a shared one captured in the handlers would let the completion keep
    // the dispatcher alive, and the case of a dispatcher that is gone could not be set up.
    ManualDispatcher* d = dispatcher.get();
    if (withResult)
        completion->SetResultHandler([&out, d](const std::string& value) {
            out.results.push_back(value);
            out.offDispatcher += d->IsCurrent() ? 0 : 1;
        });
    if (withError)
        completion->SetErrorHandler([&out, d](const ErrorCode& error) {
            out.errors.push_back(error);
            out.offDispatcher += d->IsCurrent() ? 0 : 1;
        });
    return completion;
}

} // namespace

TEST(AsyncOperationCB, EachCallPostsOneHandlerCallOnTheCallersDispatcher)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto caller = boost::make_shared<Caller>();
    Outcomes out;
    auto completion = MakeCompletion(dispatcher, caller, out);

    std::string value = "first";
    completion->OnResult(value);
    value = "changed after the call"; // the handler gets a copy
    completion->OnResult("second");
    completion->OnError(ErrorCode(41, 2, L"srv"));
    EXPECT_TRUE(out.results.empty()) << "nothing runs before the caller's dispatcher does";
    EXPECT_EQ(dispatcher->Queued(), 3u);

    // One job for each call, two results and one error; the results arrive in the order of the
    // calls.
    EXPECT_EQ(dispatcher->RunAll(), 3);
    EXPECT_EQ(out.results, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].GetId(), 41);
    EXPECT_EQ(out.errors[0].GetCategory(), 2);
    EXPECT_EQ(out.errors[0].GetMessage(), L"srv");
    EXPECT_EQ(out.offDispatcher, 0);
}

// Each dropping row takes away one thing that delivery needs: the trackee, the dispatcher, or the
// handler for the kind of outcome sent. The first two rows take away nothing and show that the
// same setup does deliver, so the other rows cannot pass merely because nothing ever arrives.
TEST(AsyncOperationCB, DropsTheOutcomeSilently)
{
    enum class Gone
    {
        Nothing,
        Trackee,
        Dispatcher
    };
    struct Case
    {
        const char* name;
        Gone gone;
        bool withResult;
        bool withError;
        bool sendError;
        bool delivered;
    };
    const Case cases[] = {
        {"result reaches a live caller", Gone::Nothing, true, true, false, true},
        {"error reaches a live caller", Gone::Nothing, true, true, true, true},
        {"trackee gone before the result", Gone::Trackee, true, true, false, false},
        {"trackee gone before the error", Gone::Trackee, true, true, true, false},
        {"dispatcher gone", Gone::Dispatcher, true, true, false, false},
        {"only a result handler: errors dropped", Gone::Nothing, true, false, true, false},
        {"only an error handler: results dropped", Gone::Nothing, false, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto dispatcher = boost::make_shared<ManualDispatcher>();
        // Watches the dispatcher without owning it, so that the assertion below can tell whether
        // the completion holds an owning reference.
        boost::weak_ptr<ManualDispatcher> weakDispatcher = dispatcher;
        auto caller = boost::make_shared<Caller>();
        Outcomes out;
        auto completion = MakeCompletion(dispatcher, caller, out, c.withResult, c.withError);
        if (c.gone == Gone::Trackee)
            caller.reset();
        if (c.gone == Gone::Dispatcher)
            dispatcher.reset();
        // Trivially true for rows that keep their dispatcher. In the dispatcher row it proves that
        // the reset destroyed the object, so the outcome is sent to a completion whose dispatcher
        // no longer exists.
        ASSERT_TRUE(c.gone != Gone::Dispatcher || weakDispatcher.expired());

        if (c.sendError)
            completion->OnError(ErrorCode(3));
        else
            completion->OnResult("value");
        // The row without a dispatcher has no post count to read and rests on the handler count
        // below.
        if (dispatcher)
        {
            // Read before the run: a dropped outcome posts no job at all, rather than a job that
            // finds nothing to call.
            EXPECT_EQ(dispatcher->Posted(), c.delivered ? 1 : 0);
            dispatcher->RunAll();
        }
        EXPECT_EQ(out.results.size() + out.errors.size(), c.delivered ? 1u : 0u);
    }
}

// The trackee is checked when an outcome is reported, not when its job runs. The first result is
// posted while the caller lives and still reaches the handler after the reset; the second is
// reported later and posts nothing, so one job runs. A handler must therefore not assume that the
// trackee is still alive.
TEST(AsyncOperationCB, APostedHandlerRunsEvenWhenTheTrackeeDiesBefore)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto caller = boost::make_shared<Caller>();
    Outcomes out;
    auto completion = MakeCompletion(dispatcher, caller, out);
    completion->OnResult("posted");
    caller.reset();
    completion->OnResult("after the trackee died");
    EXPECT_EQ(dispatcher->RunAll(), 1);
    EXPECT_EQ(out.results, (std::vector<std::string>{"posted"}));
}

TEST(AsyncOperationCB, TracksAStdSharedPointerAsWell)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto caller = std::make_shared<Caller>();
    int calls = 0;
    // The dispatcher is held by a boost pointer and the trackee by a std one; the error type is
    // left to its default.
    auto completion = boost::make_shared<AsyncOperationCB<Success>>(dispatcher, caller);
    completion->SetResultHandler([&calls](const Success&) { ++calls; });
    completion->OnResult(Success());
    dispatcher->RunAll();
    caller.reset();
    completion->OnResult(Success());
    // No job was queued after the reset, so the count stays at the one call made before it.
    EXPECT_EQ(dispatcher->RunAll(), 0);
    EXPECT_EQ(calls, 1);
}

// Two dispatchers run by hand make each hop visible. DoAsyncWork only queues the work on the
// backend's; the outcome is queued on the caller's once the work calls OnResult, and reaches the
// handler when that second dispatcher runs.
TEST(AsyncOperation, WorkRunsOnTheBackendAndTheOutcomeOnTheCaller)
{
    auto callerDispatcher = boost::make_shared<ManualDispatcher>();
    auto backendDispatcher = boost::make_shared<ManualDispatcher>();
    auto caller = boost::make_shared<Caller>();
    Outcomes out;
    auto operation = boost::make_shared<Operation>(MakeCompletion(callerDispatcher, caller, out), backendDispatcher);

    // The backend object: only the posted work keeps it alive.
    auto backend = std::make_shared<int>(0);
    std::weak_ptr<int> weakBackend = backend;
    bool workOnBackend = false;
    // Kept to show that the work is handed the very operation it was started on, by comparing the
    // pointers after the run.
    boost::shared_ptr<Operation> handedIn;
    operation->DoAsyncWork(backend, [&](const boost::shared_ptr<Operation>& self) {
        workOnBackend = backendDispatcher->IsCurrent();
        handedIn = self;
        self->OnResult("done");
    });
    backend.reset();
    EXPECT_FALSE(weakBackend.expired()) << "the posted work keeps its owner";
    EXPECT_EQ(callerDispatcher->Queued(), 0u);

    EXPECT_EQ(backendDispatcher->RunAll(), 1);
    EXPECT_TRUE(workOnBackend);
    EXPECT_EQ(handedIn, operation);
    EXPECT_TRUE(weakBackend.expired()) << "the closure is gone after the work ran";
    // The work has reported, but its result is still queued on the caller's dispatcher.
    EXPECT_TRUE(out.results.empty());

    EXPECT_EQ(callerDispatcher->RunAll(), 1);
    EXPECT_EQ(out.results, (std::vector<std::string>{"done"}));
    EXPECT_EQ(out.offDispatcher, 0);
}

// An operation on the stack has no shared owner, so there is no shared pointer to hand to the
// work. The exception comes before anything is posted. Operations that use DoAsyncWork must be
// held by a boost::shared_ptr, as make_shared does in the test above.
TEST(AsyncOperation, WithoutSharedOwnershipDoAsyncWorkThrowsAndPostsNothing)
{
    auto backendDispatcher = boost::make_shared<ManualDispatcher>();
    Operation operation(nullptr, backendDispatcher);
    bool ran = false;
    EXPECT_THROW(operation.DoAsyncWork(std::make_shared<int>(0), [&](const boost::shared_ptr<Operation>&) { ran = true; }),
                 boost::bad_weak_ptr);
    EXPECT_EQ(backendDispatcher->Posted(), 0);
    EXPECT_FALSE(ran);
}

// The completion is optional: without one both kinds of outcome are dropped. The dispatcher is
// not, and the constructor refuses a null one.
TEST(AsyncOperation, WithoutACompletionTheOutcomeGoesNowhere)
{
    auto backendDispatcher = boost::make_shared<ManualDispatcher>();
    auto operation = boost::make_shared<Operation>(nullptr, backendDispatcher);
    operation->OnResult("ignored");
    operation->OnError(ErrorCode(2));
    EXPECT_EQ(backendDispatcher->Posted(), 0);

    EXPECT_THROW(Operation(nullptr, nullptr), std::invalid_argument);
}

// Completions come from IPC, timer and backend threads while the caller goes
// away: each call posts at most one handler call, all run on the caller's
// dispatcher, and none after the caller was seen gone.
TEST(AsyncOperationCB, CompletesFromManyThreads)
{
    auto dispatcher = boost::make_shared<ManualDispatcher>();
    auto caller = boost::make_shared<Caller>();
    // Atomic so that a handler that ran on a reporting thread would be counted instead of causing
    // a data race.
    std::atomic<int> results{0}, errors{0}, off{0};
    auto completion = boost::make_shared<AsyncOperationCB<int>>(dispatcher, caller);
    completion->SetResultHandler([&](const int&) {
        ++results;
        off += dispatcher->IsCurrent() ? 0 : 1;
    });
    completion->SetErrorHandler([&](const ErrorCode&) {
        ++errors;
        off += dispatcher->IsCurrent() ? 0 : 1;
    });
    constexpr int Threads = 4, Calls = 200;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < Calls; ++i)
            {
                // Alternates the kinds and starts neighbouring threads on opposite ones: at i = 0
                // threads 0 and 2 report an error, threads 1 and 3 a result.
                if ((t + i) % 2)
                    completion->OnResult(i);
                else
                    completion->OnError(ErrorCode(i));
            }
        });
    // Waits until all threads have begun, so the reset below competes with their calls instead of
    // coming before them all.
    while (started < Threads)
        std::this_thread::yield();
    // A call that still finds the caller posts, a later one does not. The split depends on
    // scheduling, so the test can only bound the number of posts, by 4 * 200 = 800.
    caller.reset();
    for (auto& thread : threads)
        thread.join();
    // Taken after the joins, when no other thread can post any more, so it is a fixed number for
    // the checks below.
    const int posted = dispatcher->Posted();
    EXPECT_LE(posted, Threads * Calls);
    completion->OnResult(1); // the caller is gone now for sure
    // Equality also shows that the extra OnResult above posted nothing; one more job would make it
    // posted + 1.
    EXPECT_EQ(dispatcher->RunAll(), posted);
    EXPECT_EQ(results + errors, posted);
    EXPECT_EQ(off, 0);
}

// Handlers can come from the constructor, be absent, or be set later. With none set both calls
// simply return; once only the error handler is set, a result is still dropped and an error is
// delivered.
TEST(ResultAndErrorCallback, RunsOnTheReportingThreadAndDropsWhatHasNoHandler)
{
    std::vector<int> results;
    std::vector<std::int32_t> errors;
    ResultAndErrorCallback<int> both([&](int v) { results.push_back(v); },
                                     [&](const ErrorCode& e) { errors.push_back(e.GetId()); });
    both.OnResult(5);
    both.OnError(ErrorCode(8));
    EXPECT_EQ(results, (std::vector<int>{5})) << "no dispatcher in between: the call returns after the handler";
    EXPECT_EQ(errors, (std::vector<std::int32_t>{8}));

    auto empty = std::make_shared<ResultAndErrorCallback<Success>>();
    empty->OnResult(Success());
    empty->OnError(ErrorCode(1));
    bool ran = false;
    empty->SetErrorHandler([&](const ErrorCode&) { ran = true; });
    empty->OnResult(Success());
    EXPECT_FALSE(ran);
    empty->OnError(ErrorCode(1));
    EXPECT_TRUE(ran);
    // Evaluated at compile time, so it also requires that Success can be built and compared in
    // constant expressions.
    static_assert(Success() == Success() && !(Success() != Success()), "every Success equals every other");
}

TEST(ResultAndErrorCallback, AReferenceTypeHandsOnTheSameObject)
{
    struct Token
    {
        std::string text;
    };
    const Token token{"t&k"};
    const Token* seen = nullptr;
    ResultAndErrorCallback<const Token&> callback;
    callback.SetResultHandler([&](const Token& t) { seen = &t; });
    callback.OnResult(token);
    // Compares addresses, since equal text would also hold for a copy.
    EXPECT_EQ(seen, &token);
}
