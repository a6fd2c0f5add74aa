// links: certtool
// The CA's record at 100 lines and at a million (QX_BENCH_RECORD_LINES): what
// the store's tasks cost, run in this process as keysmith runs them, and what
// their looks into the record and their additions to it cost. A task's cost
// must not grow with the record: bench/keysmith_record_ratio.sh gives the
// ratios, in time or (--instructions) in instructions as valgrind counts them.
//   QX_BENCH_RECORD_DIR    keeps the prepared stores there (made when missing)
//   QX_BENCH_RECORD_LINES  lines of the large record (1,000,000)
//   QX_BENCH_ITERATIONS    runs each benchmark exactly that many times

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "certtool/CertificateTool.h"
#include "certtool/IssuedRecord.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/StoreOperations.h"
#include "tests/certtool/RecordLines.h"

namespace
{

namespace fs = std::filesystem;
using qxcertificate::Detail::IssuedRecord;
using qxcertificate::Detail::RecordEntry;

constexpr std::uint64_t kSmall = 100;

std::uint64_t LargeLines()
{
    const char* lines = std::getenv("QX_BENCH_RECORD_LINES");
    return lines && std::atoll(lines) > 0 ? static_cast<std::uint64_t>(std::atoll(lines)) : 1000000;
}

// keysmith's output goes nowhere while a task runs here.
class Silenced
{
public:
    Silenced() : m_out(std::cout.rdbuf(&m_sink)), m_err(std::cerr.rdbuf(&m_sink)) {}
    ~Silenced()
    {
        std::cout.rdbuf(m_out);
        std::cerr.rdbuf(m_err);
    }

private:
    std::stringbuf m_sink;
    std::streambuf* m_out;
    std::streambuf* m_err;
};

int Run(const std::string& store, const std::vector<std::string>& arguments)
{
    ::setenv("KEYSMITH_STORE_DIR", store.c_str(), 1);
    std::vector<const char*> argv{"keysmith"};
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    Silenced silenced;
    return qxcertificate::RunCertificateTool(static_cast<int>(argv.size()), argv.data());
}

std::string Folder()
{
    static const std::string folder = []
    {
        if (const char* kept = std::getenv("QX_BENCH_RECORD_DIR"))
        {
            fs::create_directories(kept);
            return std::string(kept);
        }
        char pattern[] = "/tmp/keysmith-record-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        const std::string made = pattern;
        std::atexit([] { fs::remove_all(Folder()); });
        return made;
    }();
    return folder;
}

// A store made by keysmith, its record then grown to lines lines with
// made-up certificates and its index made: once per size, kept between
// benchmarks (and runs, with QX_BENCH_RECORD_DIR).
std::string Store(std::uint64_t lines)
{
    static std::map<std::uint64_t, std::string> stores;
    auto& store = stores[lines];
    if (!store.empty())
        return store;
    store = Folder() + "/store-" + std::to_string(lines);
    if (fs::exists(store + "/.ready"))
        return store;
    // One CA for both sizes: a 4096-bit key takes a while to make.
    const std::string base = Folder() + "/base";
    if (!fs::exists(base + "/QuorixAuthority.crt"))
    {
        fs::remove_all(base);
        fs::create_directories(base);
        fs::permissions(base, fs::perms::owner_all);
        if (Run(base, {"--createAllCertificates"}) != 0)
            throw std::runtime_error("keysmith --createAllCertificates failed in " + base);
    }
    fs::remove_all(store);
    fs::create_directories(store);
    fs::permissions(store, fs::perms::owner_all);
    for (const char* name : {"QuorixAuthority", "Mqtt-Broker", "CmiClient"})
        for (const char* kind : {".crt", ".key"})
            fs::copy_file(base + "/" + name + kind, store + "/" + name + kind);
    fs::copy_file(base + "/" + IssuedRecord::FileName, store + "/" + IssuedRecord::FileName);
    IssuedRecord record(store);
    certtest::AppendMadeUpLines(record.Path(), 0, lines > 3 ? lines - 3 : 0);
    if (!record.Prepare())
        throw std::runtime_error("the record of " + store + " cannot be prepared");
    // A request to issue from, made once.
    qxcertificate::OpenSslCertificateProcessing processing;
    auto options = qxcertificate::CreateClientOptions();
    const auto request = processing.CreateCSR("dev", qxcertificate::CertificateOrganisation, options);
    std::ofstream(store + "/../dev-" + std::to_string(lines) + ".csr") << request->GetRequest();
    fs::create_directories(store + "/../out-" + std::to_string(lines));
    std::ofstream(store + "/.ready") << "";
    return store;
}

void CountedRun(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMicrosecond);
    const char* iterations = std::getenv("QX_BENCH_ITERATIONS");
    if (iterations != nullptr && std::atoll(iterations) > 0)
        benchmark->Iterations(std::atoll(iterations));
}

void Task(benchmark::State& state, std::uint64_t lines, const std::vector<std::string>& arguments)
{
    const std::string store = Store(lines);
    for (auto _ : state)
        if (Run(store, arguments) != 0)
            state.SkipWithError("the task failed");
}

std::vector<std::string> IssueArguments(std::uint64_t lines)
{
    const std::string base = Store(lines) + "/../";
    return {"--outPath",     base + "out-" + std::to_string(lines),
            "--certRequest", base + "dev-" + std::to_string(lines) + ".csr",
            "--commonName",  "dev"};
}

// The looks and the addition a task makes, alone.
void Find(benchmark::State& state, std::uint64_t lines)
{
    const IssuedRecord record(Store(lines));
    // The first made-up certificate: the farthest back that a reading of the
    // record from its start to its end would have to go.
    const std::string fingerprint = certtest::MadeUpFingerprint(0);
    RecordEntry entry;
    for (auto _ : state)
        if (!record.Find(fingerprint, entry))
            state.SkipWithError("not found");
}

void LatestEnd(benchmark::State& state, std::uint64_t lines)
{
    const IssuedRecord record(Store(lines));
    RecordEntry entry;
    for (auto _ : state)
        if (!record.LatestEnd(entry) || entry.fingerprint.empty())
            state.SkipWithError("none found");
}

void Add(benchmark::State& state, std::uint64_t lines)
{
    IssuedRecord record(Store(lines));
    RecordEntry entry;
    entry.serial = "01";
    entry.subject = "CN = bench";
    entry.start = "2025-01-01 00:00:00";
    entry.end = "2026-01-01 00:00:00";
    entry.road = "request";
    std::uint64_t next = 100000000;
    for (auto _ : state)
    {
        entry.fingerprint = certtest::MadeUpFingerprint(next++);
        if (!record.Add({entry}))
            state.SkipWithError("not added");
    }
}

void Prepare(benchmark::State& state, std::uint64_t lines)
{
    IssuedRecord record(Store(lines));
    for (auto _ : state)
        if (!record.Prepare())
            state.SkipWithError("not prepared");
}

// Each at both sizes, as functions of their own: valgrind counts a function,
// not its arguments.
#define QX_RECORD_BENCH(name, body)                                                                                    \
    void BM_##name##_Small(benchmark::State& state) { body(state, kSmall); }                                           \
    void BM_##name##_Large(benchmark::State& state) { body(state, LargeLines()); }                                     \
    BENCHMARK(BM_##name##_Small)->Apply(CountedRun);                                                                   \
    BENCHMARK(BM_##name##_Large)->Apply(CountedRun);

void RenewBroker(benchmark::State& state, std::uint64_t lines) { Task(state, lines, {"--renewBroker"}); }
void RenewCa(benchmark::State& state, std::uint64_t lines) { Task(state, lines, {"--renewCa"}); }
void RenewAll(benchmark::State& state, std::uint64_t lines) { Task(state, lines, {"--renewAllCertificates"}); }
void Issue(benchmark::State& state, std::uint64_t lines) { Task(state, lines, IssueArguments(lines)); }

QX_RECORD_BENCH(Record_Prepare, Prepare)
QX_RECORD_BENCH(Record_Find, Find)
QX_RECORD_BENCH(Record_LatestEnd, LatestEnd)
QX_RECORD_BENCH(Record_Add, Add)
QX_RECORD_BENCH(Task_RenewBroker, RenewBroker)
QX_RECORD_BENCH(Task_RenewCa, RenewCa)
QX_RECORD_BENCH(Task_Issue, Issue)
QX_RECORD_BENCH(Task_RenewAll, RenewAll)

} // namespace
