// The core file as a debugger reads it, taken apart here by its ELF headers
// and notes (and once by gdb): what the notes tell of the process, which
// bytes of memory go in when the room is short, and the files it never
// replaces. The writer runs in the test's own process, without a signal; a
// crash's whole road is CrashDump_test's.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/system/CoreWriter.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using qxhelper::CoreWriter;

namespace
{
// The page size the tests reckon with. The first test holds the writer's NT_FILE note to the same
// value, and the alignment and room checks rest on it.
constexpr std::uint64_t kPage = 4096;

// A note without its padding: desc has exactly n_descsz bytes, so a test can compare its size with
// that of a system struct before copying it out.
struct CoreNote
{
    std::uint32_t type;
    std::string desc;
};

// The whole file stays in bytes, because the p_offset of a load counts from the start of the file.
// A file too short for an ELF header leaves the header zeroed and both lists empty.
struct CoreFile
{
    std::string bytes;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> loads;
    std::vector<CoreNote> notes;
    // The notes were read to the end of their segment and no further.
    bool notesWhole = false;

    const CoreNote* Note(std::uint32_t type) const
    {
        for (const CoreNote& note : notes)
            if (note.type == type)
                return &note;
        return nullptr;
    }
    // The load that describes address.
    const Elf64_Phdr* LoadAt(std::uint64_t address) const
    {
        // The end is taken from p_memsz, not p_filesz, so a load is found even when few or none of
        // its bytes went into the file. Callers check p_filesz before they read.
        for (const Elf64_Phdr& load : loads)
            if (address >= load.p_vaddr && address < load.p_vaddr + load.p_memsz)
                return &load;
        return nullptr;
    }
};

// Walks the notes until one overruns the segment or does not carry the name CORE. What was read up
// to there is returned, and whole tells whether the walk ended exactly at the segment's end.
std::vector<CoreNote> ReadNotes(const std::string& segment, bool& whole)
{
    std::vector<CoreNote> notes;
    std::size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= segment.size())
    {
        Elf64_Nhdr header;
        std::memcpy(&header, segment.data() + at, sizeof(header));
        const std::size_t nameAt = at + sizeof(header);
        // Name and descriptor are each padded to four bytes. The five bytes of "CORE" with its NUL
        // take (5 + 3) / 4 * 4 = 8, so after the 12-byte header the descriptor starts at byte 20
        // of the note.
        const std::size_t descAt = nameAt + (header.n_namesz + 3) / 4 * 4;
        const std::size_t next = descAt + (header.n_descsz + 3) / 4 * 4;
        // The length 5 keeps the terminating NUL, which n_namesz counts. The bounds test comes
        // first, so compare never starts beyond the segment, where it would throw.
        if (next > segment.size() || segment.compare(nameAt, header.n_namesz, std::string("CORE", 5)) != 0)
            break;
        notes.push_back({header.n_type, segment.substr(descAt, header.n_descsz)});
        at = next;
    }
    whole = at == segment.size();
    return notes;
}

CoreFile ReadCore(const std::string& path)
{
    CoreFile core;
    core.bytes = testfiles::ReadFile(path);
    if (core.bytes.size() < sizeof(Elf64_Ehdr))
        return core;
    std::memcpy(&core.header, core.bytes.data(), sizeof(core.header));
    for (std::size_t i = 0; i < core.header.e_phnum; ++i)
    {
        const std::size_t at = core.header.e_phoff + i * sizeof(Elf64_Phdr);
        if (at + sizeof(Elf64_Phdr) > core.bytes.size())
            break;
        Elf64_Phdr phdr;
        std::memcpy(&phdr, core.bytes.data() + at, sizeof(phdr));
        // A note segment that reaches past the end of the file is not read, and notesWhole stays
        // false. Loads are taken as they are; their offsets are not checked here.
        if (phdr.p_type == PT_NOTE && phdr.p_offset + phdr.p_filesz <= core.bytes.size())
            core.notes = ReadNotes(core.bytes.substr(phdr.p_offset, phdr.p_filesz), core.notesWhole);
        else if (phdr.p_type == PT_LOAD)
            core.loads.push_back(phdr);
    }
    return core;
}

std::string ReadProc(const char* path) { return testfiles::ReadFile(path); }

// A read-only mapping of its own, filled with a pattern: its bytes must be
// in the core where its address says.
class PatternMapping
{
public:
    // A failed step leaves m_at at MAP_FAILED, which Ready reports; a short write counts as a
    // failure too. The memfd's name is what the kernel shows as the mapping's path, and the test
    // looks for it in the NT_FILE note.
    PatternMapping()
    {
        m_fd = ::memfd_create("core-marker", MFD_CLOEXEC);
        // The period of 23 does not divide the page size: 4096 % 23 is 2, so the second page
        // starts with 'c' where the first starts with 'a'. Swapped or repeated pages therefore do
        // not match the pattern.
        for (std::size_t i = 0; i < sizeof m_pattern; ++i)
            m_pattern[i] = static_cast<char>('a' + i % 23);
        if (m_fd >= 0 && ::write(m_fd, m_pattern, sizeof m_pattern) == static_cast<ssize_t>(sizeof m_pattern))
            m_at = ::mmap(nullptr, sizeof m_pattern, PROT_READ, MAP_PRIVATE, m_fd, 0);
    }
    ~PatternMapping()
    {
        if (m_at != MAP_FAILED)
            ::munmap(m_at, sizeof m_pattern);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ready() const { return m_at != MAP_FAILED; }
    std::uint64_t Address() const { return reinterpret_cast<std::uint64_t>(m_at); }
    std::string Pattern() const { return std::string(m_pattern, sizeof m_pattern); }

private:
    int m_fd = -1;
    void* m_at = MAP_FAILED;
    char m_pattern[2 * kPage];
};

// The start of every mapping, and of those marked MADV_DONTDUMP, as
// /proc/self/smaps tells them.
struct MappingMarks
{
    std::set<std::uint64_t> present;
    std::set<std::uint64_t> dontDump;
};

// In smaps a line with the address range opens each mapping and its VmFlags line follows later, so
// current carries the start address from the one to the other. The flag "dd" stands for
// MADV_DONTDUMP.
MappingMarks ReadMappingMarks()
{
    MappingMarks marks;
    std::istringstream smaps(ReadProc("/proc/self/smaps"));
    std::uint64_t current = 0;
    for (std::string line; std::getline(smaps, line);)
    {
        const std::size_t dash = line.find('-');
        // A hexadecimal first character is not enough, since a field such as "Anonymous:" begins
        // with one too. The dash before the first blank tells the range line apart.
        if (dash != std::string::npos && dash > 0 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find(' ') > dash)
        {
            current = std::stoull(line.substr(0, dash), nullptr, 16);
            marks.present.insert(current);
        }
        else if (line.compare(0, 8, "VmFlags:") == 0 && (" " + line.substr(8) + " ").find(" dd ") != std::string::npos)
            marks.dontDump.insert(current);
    }
    return marks;
}

// Just the address is used, never what lies there, so it does not matter that the frame may be
// gone on return. It still falls within the calling thread's stack.
std::uint64_t FrameAddress() { return reinterpret_cast<std::uint64_t>(__builtin_frame_address(0)); }
} // namespace

// The marker is mapped before the core is written and lives to the end of the test, so its address
// and pattern can be compared with what the file holds.
TEST(CoreWriter, TheNotesDescribeTheProcessAndTheMemoryIsWhereItsAddressSays)
{
    testfiles::TempDir folder("qxcore");
    PatternMapping marker;
    ASSERT_TRUE(marker.Ready()) << std::strerror(errno);
    const std::string path = folder / "whole.core";
    const std::size_t maxLength = 32u << 20;
    ASSERT_TRUE(CoreWriter::Write(path.c_str(), maxLength, SIGSEGV, nullptr)) << std::strerror(errno);
    const std::string cmdline = ReadProc("/proc/self/cmdline");
    const std::string auxv = ReadProc("/proc/self/auxv");

    const CoreFile core = ReadCore(path);
    EXPECT_EQ(0, std::memcmp(core.header.e_ident, ELFMAG, SELFMAG));
    EXPECT_EQ(ET_CORE, core.header.e_type);
    EXPECT_EQ(EM_X86_64, core.header.e_machine);
    // One header for the notes and one for each load. ReadCore drops other types and stops at a
    // cut table, so either would make the counts differ.
    EXPECT_EQ(core.header.e_phnum, 1 + core.loads.size());
    EXPECT_LE(core.bytes.size(), maxLength);

    ASSERT_TRUE(core.notesWhole);
    std::vector<std::uint32_t> types;
    for (const CoreNote& note : core.notes)
        types.push_back(note.type);
    EXPECT_EQ((std::vector<std::uint32_t>{NT_PRSTATUS, NT_PRPSINFO, NT_AUXV, NT_FILE}), types);

    const CoreNote* status = core.Note(NT_PRSTATUS);
    ASSERT_TRUE(status && status->desc.size() == sizeof(elf_prstatus));
    elf_prstatus prstatus;
    std::memcpy(&prstatus, status->desc.data(), sizeof prstatus);
    EXPECT_EQ(SIGSEGV, prstatus.pr_cursig);
    EXPECT_EQ(SIGSEGV, prstatus.pr_info.si_signo);
    // This pr_pid is the id of the thread that called the writer; the one in NT_PRPSINFO below is
    // the id of the process.
    EXPECT_EQ(static_cast<pid_t>(::syscall(SYS_gettid)), prstatus.pr_pid);

    // The program's name after its last slash, and its arguments with
    // blanks between them, each as far as its field holds.
    const CoreNote* info = core.Note(NT_PRPSINFO);
    ASSERT_TRUE(info && info->desc.size() == sizeof(elf_prpsinfo));
    elf_prpsinfo prpsinfo;
    std::memcpy(&prpsinfo, info->desc.data(), sizeof prpsinfo);
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string name = program.substr(program.rfind('/') + 1);
    EXPECT_EQ(name.substr(0, sizeof prpsinfo.pr_fname - 1), std::string(prpsinfo.pr_fname));
    // In cmdline a NUL follows each argument, the last one too. A short "a\0b\0" is thus expected
    // as "a b ", with the blank at its end.
    std::string arguments = cmdline.substr(0, sizeof prpsinfo.pr_psargs - 1);
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    EXPECT_EQ(arguments, std::string(prpsinfo.pr_psargs));
    EXPECT_EQ(::getpid(), prpsinfo.pr_pid);

    ASSERT_TRUE(core.Note(NT_AUXV));
    EXPECT_EQ(auxv, core.Note(NT_AUXV)->desc);

    // The mapped files: a count, the page size, then start, end and page
    // offset of each, then their names.
    const CoreNote* files = core.Note(NT_FILE);
    ASSERT_TRUE(files && files->desc.size() >= 16);
    std::uint64_t words[2];
    std::memcpy(words, files->desc.data(), sizeof words);
    EXPECT_EQ(kPage, words[1]);
    const std::uint64_t count = words[0];
    // Two words of 8 bytes, then three for each file: with a count of 2 the names start at 16 + 2
    // * 24 = 64. Checking this first keeps a wrong count from leading the loop past the note.
    ASSERT_LE(16 + count * 24, files->desc.size());
    bool markerListed = false;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        std::uint64_t entry[3];
        std::memcpy(entry, files->desc.data() + 16 + i * 24, sizeof entry);
        markerListed = markerListed || (entry[0] == marker.Address() && entry[1] == marker.Address() + 2 * kPage);
    }
    EXPECT_TRUE(markerListed);
    EXPECT_NE(std::string::npos, files->desc.find("/memfd:core-marker"));

    const Elf64_Phdr* load = core.LoadAt(marker.Address());
    ASSERT_TRUE(load);
    EXPECT_EQ(PF_R, load->p_flags);
    // Exactly two pages: the marker has a load of its own and all of its bytes went in.
    ASSERT_EQ(2 * kPage, load->p_filesz);
    EXPECT_EQ(marker.Pattern(), core.bytes.substr(load->p_offset + (marker.Address() - load->p_vaddr), 2 * kPage));
}

// The faulting stack goes in first, then the mappings from the smallest up,
// each as far as the room lasts: where the room runs out, one mapping gets a
// part and every larger one nothing.
TEST(CoreWriter, TheStackFirstThenTheSmallestMappingsAsFarAsTheRoomLasts)
{
    // Two sizes, so that the room runs out at different places in the order of the mappings.
    for (const std::size_t maxLength : {std::size_t(1) << 20, std::size_t(3) << 20})
    {
        SCOPED_TRACE(maxLength);
        testfiles::TempDir folder("qxcore");
        const std::string path = folder / "short.core";
        const std::uint64_t frame = FrameAddress();
        ASSERT_TRUE(CoreWriter::Write(path.c_str(), maxLength, SIGABRT, nullptr)) << std::strerror(errno);
        const CoreFile core = ReadCore(path);
        EXPECT_LE(core.bytes.size(), maxLength);
        // Less than a page may stay unused: with 1 MiB of room, 1048576 bytes, the file must be
        // longer than 1044480.
        EXPECT_GT(core.bytes.size(), maxLength - kPage) << "the room is used up";

        const Elf64_Phdr* stack = core.LoadAt(frame);
        ASSERT_TRUE(stack);
        EXPECT_LE(stack->p_vaddr, frame);
        // Measured with p_filesz, so the frame's own bytes are in the file and not just described
        // by the header.
        EXPECT_GT(stack->p_vaddr + stack->p_filesz, frame);
        EXPECT_EQ(0u, stack->p_vaddr % kPage);

        std::vector<Elf64_Phdr> withBytes;
        for (const Elf64_Phdr& load : core.loads)
            if (load.p_filesz > 0)
                withBytes.push_back(load);
        // The order of the headers need not be that of the bytes, so the offsets show which
        // mapping was written first. From there each load must start where the one before it ends,
        // and the last must end the file.
        std::sort(withBytes.begin(), withBytes.end(),
                  [](const Elf64_Phdr& a, const Elf64_Phdr& b) { return a.p_offset < b.p_offset; });
        ASSERT_FALSE(withBytes.empty());
        EXPECT_EQ(stack->p_offset, withBytes.front().p_offset) << "the stack comes first";
        EXPECT_EQ(0u, withBytes.front().p_offset % kPage);
        for (std::size_t i = 1; i < withBytes.size(); ++i)
            EXPECT_EQ(withBytes[i - 1].p_offset + withBytes[i - 1].p_filesz, withBytes[i].p_offset);
        EXPECT_EQ(core.bytes.size(), withBytes.back().p_offset + withBytes.back().p_filesz);

        // Marked MADV_DONTDUMP, a mapping gets no bytes whatever the room;
        // every other one without bytes had no room left.
        const MappingMarks marks = ReadMappingMarks();
        std::size_t parts = 0;
        std::uint64_t largestIn = 0;
        std::uint64_t smallestOut = UINT64_MAX;
        // The marks are read after the core was written, so a load whose start is no longer in
        // smaps is left out of smallestOut. If nothing was left out for want of room, smallestOut
        // keeps its maximum and the comparison holds.
        for (const Elf64_Phdr& load : core.loads)
        {
            // The stack goes first whatever its size and may itself be cut, so it would upset the
            // order by size. The pointers can be compared because LoadAt points into this same
            // vector.
            if (&load == stack)
                continue;
            parts += load.p_filesz > 0 && load.p_filesz < load.p_memsz;
            if (load.p_filesz > 0)
                largestIn = std::max(largestIn, load.p_memsz);
            else if (marks.present.count(load.p_vaddr) && !marks.dontDump.count(load.p_vaddr))
                smallestOut = std::min(smallestOut, load.p_memsz);
        }
        EXPECT_LE(parts, 1u) << "only where the room runs out does a mapping get a part";
        EXPECT_LE(largestIn, smallestOut) << "a larger mapping went in before a smaller one";
    }
}

TEST(CoreWriter, OnceAskedNoWritableMemoryGoesIn)
{
    testfiles::TempDir folder("qxcore");
    const std::string path = folder / "readonly.core";
    // The choice lasts for the process: a child makes it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The child leaves through _exit, so it runs none of the parent's destructors or exit
        // handlers and does not flush buffered output a second time.
        CoreWriter::LeaveOutWritableMemory();
        const bool written =
            CoreWriter::LeavesOutWritableMemory() && CoreWriter::Write(path.c_str(), 32u << 20, SIGSEGV, nullptr);
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child changed its own copy of the setting. The parent's must be untouched, or the other
    // tests in this process would get cores without writable memory.
    EXPECT_FALSE(CoreWriter::LeavesOutWritableMemory());

    const CoreFile core = ReadCore(path);
    std::uint64_t readOnlyBytes = 0;
    for (const Elf64_Phdr& load : core.loads)
    {
        if (load.p_flags & PF_W)
            EXPECT_EQ(0u, load.p_filesz) << std::hex << load.p_vaddr;
        else
            readOnlyBytes += load.p_filesz;
    }
    // Without this, a core with no bytes at all would pass the loop above.
    EXPECT_GT(readOnlyBytes, 0u);
    EXPECT_TRUE(core.notesWhole);
}

// A note larger than the writer's buffer (64 KiB) goes to the file by itself,
// after the notes gathered before it: here the mapped files, one long name
// mapped some hundred times.
TEST(CoreWriter, ANoteLargerThanTheBufferKeepsTheNotesInOrder)
{
    testfiles::TempDir folder("qxcore");
    const std::string mapped = folder / std::string(200, 'm');
    testfiles::WriteFile(mapped, std::string(kPage, 'x'));
    const int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Each mapping adds 24 bytes of numbers and a path of more than 200 characters with its NUL,
    // so 400 of them give at least 400 * 225 = 90000 bytes, above the 65536 of the buffer.
    constexpr int kMaps = 400;
    std::vector<void*> maps;
    for (int i = 0; i < kMaps; ++i)
    {
        // Each mapping starts at offset 0 of the file. Neighbours whose offsets do not continue
        // each other are not merged by the kernel, so 400 separate entries remain.
        void* at = ::mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE, fd, 0);
        ASSERT_NE(MAP_FAILED, at);
        maps.push_back(at);
    }
    ::close(fd);
    const std::string path = folder / "notes.core";
    const bool written = CoreWriter::Write(path.c_str(), 8u << 20, SIGSEGV, nullptr);
    for (void* at : maps)
        ::munmap(at, kPage);
    ASSERT_TRUE(written) << std::strerror(errno);

    const CoreFile core = ReadCore(path);
    ASSERT_TRUE(core.notesWhole);
    std::vector<std::uint32_t> types;
    for (const CoreNote& note : core.notes)
        types.push_back(note.type);
    ASSERT_EQ((std::vector<std::uint32_t>{NT_PRSTATUS, NT_PRPSINFO, NT_AUXV, NT_FILE}), types);
    ASSERT_GT(core.Note(NT_FILE)->desc.size(), 64u << 10);

    // A debugger lists every mapping of the file from the note.
    const qxpeers::RunResult gdb =
        qxpeers::RunProgram({"timeout", "120", "gdb", "-batch", "-nx", "-c", path, "-ex", "info proc mappings"});
    ASSERT_EQ(0, gdb.status) << gdb.err;
    std::size_t listed = 0;
    // The path must end the line. The length is compared first because the subtraction is unsigned
    // and would wrap on a shorter line.
    for (const std::string& line : gdb.OutLines())
        listed += line.size() > mapped.size() && line.compare(line.size() - mapped.size(), mapped.size(), mapped) == 0;
    EXPECT_EQ(static_cast<std::size_t>(kMaps), listed) << gdb.out.substr(0, 2000);
}

// Created new or not at all: a file or a link at the path stays as it is;
// no room for the headers, or no path, writes nothing.
TEST(CoreWriter, NeverReplacesAFileNorFollowsALink)
{
    enum class Planted
    {
        Nothing,
        File,
        LinkToAFile,
        LinkToNowhere,
    };
    struct Case
    {
        const char* what;
        Planted planted;
        std::size_t maxLength;
        int error;
    };
    // The 512 bytes hold the 64-byte ELF header and eight program headers of 56 bytes, fewer than
    // the mappings of a running test program need.
    const Case cases[] = {
        {"a file there", Planted::File, 8u << 20, EEXIST},
        {"a link to a file", Planted::LinkToAFile, 8u << 20, EEXIST},
        {"a link to nowhere", Planted::LinkToNowhere, 8u << 20, EEXIST},
        {"no room for the headers", Planted::Nothing, 512, EFBIG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        testfiles::TempDir folder("qxcore");
        const std::string path = folder / "planted.core";
        const std::string target = folder / "target";
        const bool link = c.planted == Planted::LinkToAFile || c.planted == Planted::LinkToNowhere;
        if (c.planted == Planted::File)
            testfiles::WriteFile(path, "kept");
        if (c.planted == Planted::LinkToAFile)
            testfiles::WriteFile(target, "kept");
        if (link)
        {
            ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
        }
        // Cleared so that an error left by an earlier call cannot pass for the writer's own.
        errno = 0;
        EXPECT_FALSE(CoreWriter::Write(path.c_str(), c.maxLength, SIGSEGV, nullptr));
        EXPECT_EQ(c.error, errno);
        switch (c.planted)
        {
        case Planted::Nothing:
            EXPECT_NE(0, ::access(path.c_str(), F_OK));
            break;
        case Planted::File:
            EXPECT_EQ("kept", testfiles::ReadFile(path));
            break;
        case Planted::LinkToAFile:
            EXPECT_EQ("kept", testfiles::ReadFile(target));
            break;
        case Planted::LinkToNowhere:
            // The link itself still exists, but nothing may have been created through it at the
            // place it names.
            EXPECT_NE(0, ::access(target.c_str(), F_OK));
            break;
        }
    }
    errno = 0;
    EXPECT_FALSE(CoreWriter::Write("", 8u << 20, SIGSEGV, nullptr));
    EXPECT_EQ(ENOENT, errno);
}
