// links: certtool
// keysmith against the same work done by a shell script with the openssl
// command line: creating a store (one 4096-bit CA and two 2048-bit
// certificates) and renewing it (CA over its key, both certificates over
// theirs). Both run as separate processes, as an installer would run them.
// Run with --benchmark_repetitions=20 (the default here) and compare medians.

#include <benchmark/benchmark.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

// Takes the store folder as $1, and set -e ends it with a failure at the first openssl call that
// fails, which Run turns into an exception. Besides keys and certificates it leaves broker.ext and
// client.ext in the store, and kRenewScript reads both.
const char* const kCreateScript = R"SH(set -e
cd "$1"
openssl req -x509 -newkey rsa:4096 -nodes -sha256 -days 3650 \
  -subj "/C=DE/CN=QuorixAuthority/O=QuorixGmbH" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "nsCertType=sslCA" -keyout QuorixAuthority.key -out QuorixAuthority.crt 2>/dev/null
host=$(hostname)
printf 'keyUsage=digitalSignature,keyEncipherment,keyAgreement\nsubjectAltName=DNS:localhost,DNS:%s,DNS:%s.local\n' "$host" "$host" > broker.ext
printf 'keyUsage=digitalSignature,keyEncipherment,keyAgreement\n' > client.ext
for name in Mqtt-Broker CmiClient; do
  ext=client.ext; [ "$name" = Mqtt-Broker ] && ext=broker.ext
  openssl req -new -newkey rsa:2048 -nodes -subj "/O=QuorixGmbH/CN=$name" \
    -keyout "$name.key" -out "$name.csr" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA QuorixAuthority.crt -CAkey QuorixAuthority.key \
    -set_serial "0x$(openssl rand -hex 16)" -days 3650 -sha256 -extfile "$ext" -out "$name.crt" 2>/dev/null
done
)SH";

// Works only on a store that kCreateScript has filled, since it takes the keys, certificates and
// .ext files from there. The CA comes first so that both certificates are issued from its renewed
// certificate; that one is written to a .new file and moved into place, so openssl never reads and
// writes the same file.
const char* const kRenewScript = R"SH(set -e
cd "$1"
openssl x509 -in QuorixAuthority.crt -signkey QuorixAuthority.key -days 3650 -sha256 \
  -out QuorixAuthority.new 2>/dev/null
mv QuorixAuthority.new QuorixAuthority.crt
for name in Mqtt-Broker CmiClient; do
  ext=client.ext; [ "$name" = Mqtt-Broker ] && ext=broker.ext
  openssl x509 -x509toreq -in "$name.crt" -signkey "$name.key" -out "$name.csr" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA QuorixAuthority.crt -CAkey QuorixAuthority.key \
    -set_serial "0x$(openssl rand -hex 16)" -days 3650 -sha256 -extfile "$ext" -out "$name.crt" 2>/dev/null
done
)SH";

// Goes up two levels from this program's own path, so the working directory does not matter:
// /build/bench/keysmith_bench gives /build/certtool/keysmith.
std::string KeysmithPath()
{
    // readlink adds no terminator; the zeroed array and the byte held back from its size keep the
    // path terminated.
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw std::runtime_error("cannot find this program");
    return std::filesystem::path(self).parent_path().parent_path().string() + "/certtool/keysmith";
}

std::string MakeFolder()
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/keysmith-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void Run(const std::string& command)
{
    // Waits for the command to end, so a timed call covers the child process from start to exit.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Each script gets a folder of its own, which the caller removes through the path's parent.
std::string WriteScript(const char* text)
{
    const std::string folder = MakeFolder();
    const std::string path = folder + "/script.sh";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // sh opens it.
    std::ofstream(path) << text;
    return path;
}

std::string Keysmith(const std::string& store, const char* task)
{
    // The assignment before the program name sets the variable for that one command only.
    return "KEYSMITH_STORE_DIR=" + store + " " + KeysmithPath() + " " + task + " >/dev/null";
}

void BM_CreateAll_Keysmith(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Only the run itself is timed; each creation needs an empty store, made and removed with
        // the clock stopped.
        state.PauseTiming();
        const std::string store = MakeFolder();
        state.ResumeTiming();
        Run(Keysmith(store, "--createAllCertificates"));
        state.PauseTiming();
        std::filesystem::remove_all(store);
        state.ResumeTiming();
    }
}

void BM_CreateAll_OpenSslScript(benchmark::State& state)
{
    const std::string script = WriteScript(kCreateScript);
    for (auto _ : state)
    {
        state.PauseTiming();
        const std::string store = MakeFolder();
        state.ResumeTiming();
        Run("sh " + script + " " + store);
        state.PauseTiming();
        std::filesystem::remove_all(store);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(std::filesystem::path(script).parent_path());
}

void BM_RenewAll_Keysmith(benchmark::State& state)
{
    // Renewal needs a filled store, made once here before the timed loop.
    const std::string store = MakeFolder();
    Run(Keysmith(store, "--createAllCertificates"));
    for (auto _ : state)
        Run(Keysmith(store, "--renewAllCertificates"));
    std::filesystem::remove_all(store);
}

void BM_RenewAll_OpenSslScript(benchmark::State& state)
{
    const std::string create = WriteScript(kCreateScript);
    const std::string renew = WriteScript(kRenewScript);
    const std::string store = MakeFolder();
    Run("sh " + create + " " + store);
    for (auto _ : state)
        Run("sh " + renew + " " + store);
    std::filesystem::remove_all(store);
    std::filesystem::remove_all(std::filesystem::path(create).parent_path());
    std::filesystem::remove_all(std::filesystem::path(renew).parent_path());
}

constexpr int kRepetitions = 20;

// One iteration per repetition gives 20 separate samples for the median. Real time is used because
// the work happens in child processes, whose CPU time is not counted as this process's own.
BENCHMARK(BM_CreateAll_Keysmith)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateAll_OpenSslScript)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenewAll_Keysmith)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenewAll_OpenSslScript)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
