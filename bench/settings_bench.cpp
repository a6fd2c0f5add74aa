// links: settings
// Load and save of a settings text file with 400 properties of mixed types.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "foundation/text/TextConversion.h"
#include "settings/storage/CStorageTextfile.h"

namespace
{

// Points storage kind 1 at a fresh temporary directory for as long as the object lives. The path
// is set through a static call, so it is shared by the process and two of these folders must not
// be alive at once.
struct BenchFolder
{
    BenchFolder()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qx-settings-bench-XXXXXX";
        path = ::mkdtemp(pattern);
        qxhelper::CStorageTextfile::SetFilePathForKind(1, qxstd::FromUtf8(path + "/global.conf"));
    }
    ~BenchFolder()
    {
        qxhelper::CStorageTextfile::SetFilePathForKind(1, L"");
        boost::filesystem::remove_all(path);
    }
    std::string path;
};

// 400 entries: a quarter each of integers, strings, byte arrays and vectors.
void WriteFile(const std::string& path)
{
    std::string content = "Quorix Global Settings\n# It is not recommended to edit this file manually\n\n\n";
    for (int i = 0; i < 400; ++i)
    {
        // Counting from 1000 keeps the names equally long, Property1000 to Property1399.
        // Property1000 is i = 0 and so an integer entry, which both benchmarks rely on.
        const std::string name = "Property" + std::to_string(1000 + i);
        switch (i % 4)
        {
        case 0:
            content += "[int32] " + name + " = " + std::to_string(i * 7919) + "\n";
            break;
        case 1:
            // For i = 1 the file gets "some value \"1\" text", so the loader also meets escaped
            // quotes.
            content += "[strng] " + name + " = \"some value \\\"" + std::to_string(i) + "\\\" text\"\n";
            break;
        case 2:
            content += "[bin  ] " + name + " = " + std::string(64, 'a') + "\n";
            break;
        default:
            content += "[int32] " + name + " = 1 2 3 4 5 6 7 8\n";
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void BM_LoadFile(benchmark::State& state)
{
    BenchFolder folder;
    WriteFile(folder.path + "/global.conf");
    for (auto _ : state)
    {
        // Constructed inside the loop, so its set-up and destruction are timed together with the
        // load.
        qxhelper::CStorageTextfile front(1, true, L"");
        front.Load();
        benchmark::DoNotOptimize(front.LoadScalarInt32(L"Property1000"));
    }
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMicrosecond);

void BM_SaveFile(benchmark::State& state)
{
    BenchFolder folder;
    WriteFile(folder.path + "/global.conf");
    qxhelper::CStorageTextfile front(1, false, L"");
    std::int32_t value = 0;
    for (auto _ : state)
        front.SaveScalar(L"Property1000", ++value); // rewrites and syncs the whole file
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMicrosecond);

} // namespace
