/*
 * Builds a core file in two phases: everything is planned in static tables, then streamed out from
 * front to back. The kernel's list of mappings is parsed first, and the later steps mark, sort and
 * place the entries of that same table. The sizes of headers and notes are computed before the
 * file is opened, so the offsets stored in the headers hold only if the writing steps emit exactly
 * the planned bytes in the planned order. The tables are shared and have no lock, so two dumps
 * must not run at once.
 */
#include "foundation/system/CoreWriter.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <ucontext.h>
#include <unistd.h>

namespace qxhelper
{
namespace
{
// Data offsets, dump starts and dump sizes are all multiples of this, which keeps p_offset and
// p_vaddr congruent as p_align demands.
constexpr std::size_t PageSize = 4096;
constexpr std::size_t MaxMappings = 4096;
constexpr std::size_t MapsBufferSize = 1 << 20;
constexpr std::size_t AuxvBufferSize = 4096;
constexpr std::size_t CmdlineBufferSize = 256;
// Must hold the address table and all path names together; when it cannot, BuildFileNote gives up
// the whole note.
constexpr std::size_t FileNoteSize = 256 * 1024;

// One readable mapping of the process. ReadMappings fills the first fields, MarkDontDump the last,
// and PlanDump the three that place its bytes; a dumpSize of 0 means a program header without
// data.
struct Mapping
{
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t offset;
    std::uint32_t flags; // PF_R / PF_W / PF_X
    const char* path;    // inside g_maps, zero-terminated, may be empty
    std::uint64_t dumpStart; // the part whose bytes go into the file
    std::uint64_t dumpSize;
    std::uint64_t fileOffset;
    bool dontDump; // marked MADV_DONTDUMP: described, never copied
};

// All state lives here; nothing is allocated while writing.
char g_maps[MapsBufferSize];
Mapping g_mappings[MaxMappings];
// Indices into g_mappings rather than moved entries, so the table itself stays in address order
// for the headers and the file note.
std::size_t g_order[MaxMappings];
unsigned char g_auxv[AuxvBufferSize];
char g_cmdline[CmdlineBufferSize];
unsigned char g_fileNote[FileNoteSize];
char g_smaps[64 * 1024];
const unsigned char g_zeroPage[PageSize] = {};
std::atomic<bool> g_withoutWritable{false};

// Raw system call: the memory copied into the core file includes bytes that
// checking tools consider off-limits (allocator red zones), and their
// interceptors of write() would stop the dump.
ssize_t RawWrite(int fd, const void* data, std::size_t length)
{
    return static_cast<ssize_t>(::syscall(SYS_write, fd, data, length));
}

// Rounds up to a multiple of `to`, which must not be 0: for 5 and 4, (5 + 3) / 4 * 4 = 8, while 8
// stays 8 because 11 / 4 * 4 = 8.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t to)
{
    return (value + to - 1) / to * to;
}

// Loops because /proc files hand out their text in pieces. Answers the bytes read: 0 when the file
// cannot be opened, and at most `size`, with anything longer cut off without notice. No terminator
// is added.
std::size_t ReadWholeFile(const char* path, void* buffer, std::size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t used = 0;
    while (used < size)
    {
        const ssize_t got = ::read(fd, static_cast<char*>(buffer) + used, size - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return used;
}

// Continues after short writes and interruptions. A write that moves no bytes counts as failure,
// or the loop could spin forever.
bool WriteAll(int fd, const void* data, std::size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0)
    {
        const ssize_t put = RawWrite(fd, bytes, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// Copies memory of this process into the file; pages that cannot be read
// (the kernel answers EFAULT) are written as zeros so offsets stay right.
bool WriteMemory(int fd, std::uint64_t address, std::uint64_t length)
{
    while (length > 0)
    {
        // A chunk may span readable and unreadable pages. The kernel then reports the bytes it
        // took before the bad page, and the next round starts at that page and gets EFAULT.
        const std::size_t chunk = static_cast<std::size_t>(length < 65536 ? length : 65536);
        const ssize_t put = RawWrite(fd, reinterpret_cast<const void*>(address), chunk);
        if (put > 0)
        {
            address += static_cast<std::uint64_t>(put);
            length -= static_cast<std::uint64_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EFAULT)
            return false;
        // Unreadable: fill up to the next page boundary with zeros.
        const std::uint64_t toBoundary = PageSize - (address % PageSize);
        // Address 0x1800 gives 0x1000 - 0x800 = 2048 zeros, after which the next try starts on a
        // fresh page. The fill never exceeds one page, so g_zeroPage is long enough.
        const std::size_t fill = static_cast<std::size_t>(length < toBoundary ? length : toBoundary);
        if (!WriteAll(fd, g_zeroPage, fill))
            return false;
        address += fill;
        length -= fill;
    }
    return true;
}

// Reads lower-case hex digits, as the kernel prints them, and leaves p on the first other
// character. From "1f-" it gets 1 * 16 + 15 = 31 and stops at the dash; with no digits it answers
// 0 and p does not move.
std::uint64_t ParseHex(const char*& p)
{
    std::uint64_t value = 0;
    for (;; ++p)
    {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
        else
            return value;
    }
}

bool Skipped(const char* path)
{
    // The kernel's own pages: [vvar] cannot be read and [vsyscall] lies
    // outside the user address range.
    return std::strncmp(path, "[vvar", 5) == 0 || std::strcmp(path, "[vsyscall]") == 0
           || std::strncmp(path, "/dev/", 5) == 0;
}

// Parses /proc/self/maps into g_mappings; answers the count.
std::size_t ReadMappings()
{
    // One byte is held back for the terminator that the string functions below rely on.
    const std::size_t size = ReadWholeFile("/proc/self/maps", g_maps, sizeof(g_maps) - 1);
    g_maps[size] = '\0';
    std::size_t count = 0;
    char* line = g_maps;
    while (*line && count < MaxMappings)
    {
        char* next = std::strchr(line, '\n');
        if (next)
            *next = '\0';
        // A line reads "start-end perms offset device inode path", for example "7000-9000 r-xp
        // 1000 08:01 42 /lib/x". That gives start 0x7000, end 0x9000, offset 0x1000 and the flags
        // for read and execute. The path is empty for anonymous memory.
        const char* p = line;
        Mapping m = {};
        m.start = ParseHex(p);
        if (*p == '-')
            ++p;
        m.end = ParseHex(p);
        while (*p == ' ')
            ++p;
        const char perms[4] = {p[0], p[1], p[2], p[3]};
        p += 4;
        while (*p == ' ')
            ++p;
        m.offset = ParseHex(p);
        // device and inode
        for (int field = 0; field < 2; ++field)
        {
            // Neither field is needed, so both are stepped over by their blanks alone.
            while (*p == ' ')
                ++p;
            while (*p && *p != ' ')
                ++p;
        }
        while (*p == ' ')
            ++p;
        // Points into g_maps and is not copied, so it stays valid only until the next ReadMappings
        // overwrites that buffer.
        m.path = p;
        m.flags = (perms[0] == 'r' ? PF_R : 0) | (perms[1] == 'w' ? PF_W : 0) | (perms[2] == 'x' ? PF_X : 0);
        // Mappings without read permission are dropped here and get no program header at all,
        // unlike those left out later by PlanDump, which are still described.
        if ((m.flags & PF_R) && !Skipped(m.path) && m.end > m.start)
            g_mappings[count++] = m;
        if (!next)
            break;
        line = next + 1;
    }
    return count;
}

// The start address identifies a mapping, as mappings do not overlap. Entries that ReadMappings
// dropped simply find no match.
void MarkDontDump(std::size_t count, std::uint64_t start)
{
    for (std::size_t i = 0; i < count; ++i)
        if (g_mappings[i].start == start)
            g_mappings[i].dontDump = true;
}

// Looks for a whole word in a blank-separated list: "dd" is found in " rd wr dd" but not in " rd
// ddx", because both the character before and the one after are checked.
bool HasFlag(const char* flags, const char* flag)
{
    const std::size_t length = std::strlen(flag);
    for (const char* p = flags; *p; ++p)
        if ((p == flags || p[-1] == ' ') && std::strncmp(p, flag, length) == 0 && (p[length] == ' ' || !p[length]))
            return true;
    return false;
}

// Memory that holds passwords and keys is marked MADV_DONTDUMP; the kernel
// leaves it out of its core files and so does this writer. Only
// /proc/self/smaps tells the flag ("dd" in VmFlags), so it is read here in
// pieces, line by line.
void MarkDontDumpMappings(std::size_t count)
{
    const int fd = ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::uint64_t current = 0;
    std::size_t used = 0;
    for (;;)
    {
        // New text is appended behind the unfinished line kept from the last round, with one byte
        // reserved for the terminator.
        const ssize_t got = ::read(fd, g_smaps + used, sizeof(g_smaps) - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
        g_smaps[used] = '\0';
        char* line = g_smaps;
        for (char* end = std::strchr(line, '\n'); end; end = std::strchr(line, '\n'))
        {
            *end = '\0';
            const char first = line[0];
            // Address ranges start with a lower-case hex digit and the field names with a capital
            // letter, so the first character tells the two kinds of line apart.
            if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f'))
            {
                const char* p = line;
                const std::uint64_t start = ParseHex(p);
                // Remembered until the next range line, because VmFlags comes after the range it
                // belongs to.
                if (*p == '-')
                    current = start;
            }
            else if (std::strncmp(line, "VmFlags:", 8) == 0 && HasFlag(line + 8, "dd"))
                MarkDontDump(count, current);
            line = end + 1;
        }
        // What follows the last newline is an incomplete line. It moves to the front so that the
        // next read completes it; without that, a "VmFlags:" line split between two reads would be
        // missed.
        std::size_t rest = used - static_cast<std::size_t>(line - g_smaps);
        // Keeping a full buffer would make the next read ask for 0 bytes, and its answer of 0
        // would look like the end of the file.
        if (rest == sizeof(g_smaps) - 1)
            rest = 0; // a line longer than the buffer holds no flags
        std::memmove(g_smaps, line, rest);
        used = rest;
    }
    ::close(fd);
}

// The name size of 5 counts "CORE" and its terminator, while 8 bytes are written because names are
// padded to a multiple of 4. `out` moves on to where the descriptor goes.
void PutNoteHeader(unsigned char*& out, std::uint32_t descSize, std::uint32_t type)
{
    Elf64_Nhdr header = {5, descSize, type};
    std::memcpy(out, &header, sizeof(header));
    out += sizeof(header);
    std::memcpy(out, "CORE\0\0\0", 8);
    out += 8;
}

// Header, padded name and padded descriptor: 5 bytes of content take 12 + 8 + 8 = 28. It has to
// match what NoteWriter emits, since the start of the data is computed from it.
std::size_t NoteSize(std::size_t descSize)
{
    return sizeof(Elf64_Nhdr) + 8 + AlignUp(descSize, 4);
}

// NT_FILE: the mapped files, so a debugger finds the code of each mapping.
std::size_t BuildFileNote(std::size_t count)
{
    std::size_t files = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (g_mappings[i].path[0] == '/')
            ++files;
    std::uint64_t* words = reinterpret_cast<std::uint64_t*>(g_fileNote);
    // Two leading words, three words per file, then the names: with two files the names start at
    // 16 + 48 = 64.
    const std::size_t namesAt = 16 + files * 24;
    if (namesAt > FileNoteSize)
        return 0;
    words[0] = files;
    words[1] = PageSize;
    std::size_t entry = 0;
    std::size_t used = namesAt;
    for (std::size_t i = 0; i < count; ++i)
    {
        const Mapping& m = g_mappings[i];
        if (m.path[0] != '/')
            continue;
        const std::size_t nameLength = std::strlen(m.path) + 1;
        // A cut-off table would disagree with its own count, so the note is given up as a whole;
        // LayoutFor and WriteNotes then both leave it out for size 0.
        if (used + nameLength > FileNoteSize)
            return 0;
        // The second file (entry 1) takes words 5, 6 and 7. Names follow in the same order, which
        // is what ties a name to its addresses.
        words[2 + entry * 3] = m.start;
        words[3 + entry * 3] = m.end;
        // Counted in units of the page size given in words[1], not in bytes.
        words[4 + entry * 3] = m.offset / PageSize;
        std::memcpy(g_fileNote + used, m.path, nameLength);
        used += nameLength;
        ++entry;
    }
    return used;
}

// Translates the signal's register set into the layout debuggers expect. Without a context, or on
// other processors, the registers keep the zeros that the caller initialised them with.
void FillRegisters(struct elf_prstatus& status, const void* machineContext)
{
#if defined(__x86_64__)
    if (!machineContext)
        return;
    const ucontext_t* context = static_cast<const ucontext_t*>(machineContext);
    const greg_t* g = context->uc_mcontext.gregs;
    struct user_regs_struct regs = {};
    regs.r15 = static_cast<unsigned long long>(g[REG_R15]);
    regs.r14 = static_cast<unsigned long long>(g[REG_R14]);
    regs.r13 = static_cast<unsigned long long>(g[REG_R13]);
    regs.r12 = static_cast<unsigned long long>(g[REG_R12]);
    regs.rbp = static_cast<unsigned long long>(g[REG_RBP]);
    regs.rbx = static_cast<unsigned long long>(g[REG_RBX]);
    regs.r11 = static_cast<unsigned long long>(g[REG_R11]);
    regs.r10 = static_cast<unsigned long long>(g[REG_R10]);
    regs.r9 = static_cast<unsigned long long>(g[REG_R9]);
    regs.r8 = static_cast<unsigned long long>(g[REG_R8]);
    regs.rax = static_cast<unsigned long long>(g[REG_RAX]);
    regs.rcx = static_cast<unsigned long long>(g[REG_RCX]);
    regs.rdx = static_cast<unsigned long long>(g[REG_RDX]);
    regs.rsi = static_cast<unsigned long long>(g[REG_RSI]);
    regs.rdi = static_cast<unsigned long long>(g[REG_RDI]);
    // All ones means that the thread was not inside a system call, so a debugger does not try to
    // restart one.
    regs.orig_rax = ~0ull;
    regs.rip = static_cast<unsigned long long>(g[REG_RIP]);
    // This slot packs several segment registers; cs is its low 16 bits.
    regs.cs = static_cast<unsigned long long>(g[REG_CSGSFS]) & 0xffff;
    regs.eflags = static_cast<unsigned long long>(g[REG_EFL]);
    regs.rsp = static_cast<unsigned long long>(g[REG_RSP]);
    regs.ss = 0x2b;
    // The saved context lacks the fs base, which debuggers need to find thread-local variables.
    // The kernel answers for the calling thread, so the dump has to be written on the thread that
    // faulted.
    unsigned long fsBase = 0;
    ::syscall(SYS_arch_prctl, 0x1003 /* ARCH_GET_FS */, &fsBase);
    regs.fs_base = fsBase;
    static_assert(sizeof(regs) == sizeof(status.pr_reg), "register layout");
    std::memcpy(&status.pr_reg, &regs, sizeof(regs));
#else
    (void)status;
    (void)machineContext;
#endif
}

// Without a context the current frame stands in, so the stack that gets priority is then the one
// of the thread writing the dump.
std::uint64_t StackPointerOf(const void* machineContext)
{
#if defined(__x86_64__)
    if (machineContext)
        return static_cast<std::uint64_t>(
            static_cast<const ucontext_t*>(machineContext)->uc_mcontext.gregs[REG_RSP]);
#endif
    return reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
}

void FillStatus(struct elf_prstatus& status, int signalNumber, const void* machineContext)
{
    status.pr_info.si_signo = signalNumber;
    status.pr_cursig = static_cast<short>(signalNumber);
    // The thread's id, as this note describes one thread; the process id goes into
    // FillProcessInfo.
    status.pr_pid = static_cast<pid_t>(::syscall(SYS_gettid));
    status.pr_ppid = ::getppid();
    status.pr_pgrp = ::getpgrp();
    status.pr_sid = ::getsid(0);
    FillRegisters(status, machineContext);
}

// The program's name (the command line's first word after its last slash)
// and its arguments with blanks between them.
void FillProgramNames(struct elf_prpsinfo& info, std::size_t cmdlineSize)
{
    const char* name = g_cmdline;
    const char* slash = nullptr;
    // Stops at the end of the first word, so slashes in arguments do not count. For "/opt/a/tool"
    // followed by "-v /tmp", the name becomes "tool".
    for (std::size_t i = 0; i < cmdlineSize && g_cmdline[i]; ++i)
        if (g_cmdline[i] == '/')
            slash = g_cmdline + i;
    if (slash)
        name = slash + 1;
    std::size_t i = 0;
    // Both loops stop one short of the field's size, and the caller zeroed the structure, so a
    // truncated text still ends in a zero.
    for (; i + 1 < sizeof(info.pr_fname) && name + i < g_cmdline + cmdlineSize && name[i]; ++i)
        info.pr_fname[i] = name[i];
    // The arguments are separated by zero bytes, which become blanks here; the one after the last
    // argument turns into a trailing blank.
    for (std::size_t j = 0; j + 1 < sizeof(info.pr_psargs) && j < cmdlineSize; ++j)
        info.pr_psargs[j] = g_cmdline[j] ? g_cmdline[j] : ' ';
}

void FillProcessInfo(struct elf_prpsinfo& info, std::size_t cmdlineSize)
{
    info.pr_sname = 'R';
    info.pr_uid = ::getuid();
    info.pr_gid = ::getgid();
    info.pr_pid = ::getpid();
    info.pr_ppid = ::getppid();
    info.pr_pgrp = ::getpgrp();
    info.pr_sid = ::getsid(0);
    FillProgramNames(info, cmdlineSize);
}

// Where the parts of the file lie: the ELF header with one program header
// per mapping and one for the notes, the notes, then the memory from the
// first page boundary on.
struct Layout
{
    std::size_t auxvSize;
    std::size_t fileNoteSize;
    std::size_t headersSize;
    std::size_t notesSize;
    std::uint64_t dataStart;
};

Layout LayoutFor(std::size_t count, std::size_t auxvSize, std::size_t fileNoteSize)
{
    Layout layout = {};
    layout.auxvSize = auxvSize;
    layout.fileNoteSize = fileNoteSize;
    // The conditions must stay the same as in WriteNotes: a note counted here but not written, or
    // the reverse, would shift all data against the offsets in the headers.
    layout.notesSize = NoteSize(sizeof(elf_prstatus)) + NoteSize(sizeof(elf_prpsinfo)) +
                       (auxvSize ? NoteSize(auxvSize) : 0) + (fileNoteSize ? NoteSize(fileNoteSize) : 0);
    // The extra entry is the one for the notes. Ten mappings take 64 + 11 * 56 = 680 bytes.
    layout.headersSize = sizeof(Elf64_Ehdr) + (1 + count) * sizeof(Elf64_Phdr);
    layout.dataStart = AlignUp(layout.headersSize + layout.notesSize, PageSize);
    return layout;
}

// g_order: the mappings from the smallest to the largest (an insertion sort,
// which allocates nothing).
void SortBySize(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        g_order[i] = i;
    for (std::size_t i = 1; i < count; ++i)
    {
        const std::size_t current = g_order[i];
        const std::uint64_t size = g_mappings[current].end - g_mappings[current].start;
        std::size_t j = i;
        // Only strictly larger entries move up, so mappings of equal size keep their address
        // order.
        while (j > 0 && g_mappings[g_order[j - 1]].end - g_mappings[g_order[j - 1]].start > size)
        {
            g_order[j] = g_order[j - 1];
            --j;
        }
        g_order[j] = current;
    }
}

// Hands the room left in the file to mappings one after the other, in whole
// pages.
class Room
{
public:
    // The subtraction is unsigned, so dataStart must not exceed maxLength; Write checks that
    // first. The flag is read once so that one dump treats all mappings alike.
    Room(std::uint64_t dataStart, std::uint64_t maxLength)
        : m_room(maxLength - dataStart), m_offset(dataStart), m_withoutWritable(g_withoutWritable.load())
    {
    }

    // The mapping's bytes from `from` up, as far as the room lasts.
    void Assign(Mapping& m, std::uint64_t from)
    {
        // Returning early leaves the dumpSize of 0 set by PlanDump, so the mapping is described
        // without bytes.
        if (m.dontDump || (m_withoutWritable && (m.flags & PF_W)))
            return;
        const std::uint64_t want = m.end - from;
        // With 10000 bytes of room and 12288 wanted, 10000 / 4096 * 4096 = 8192 are taken. The
        // 1808 left over are less than a page, so every later mapping gets nothing.
        const std::uint64_t take = (want < m_room ? want : m_room) / PageSize * PageSize;
        if (take == 0)
            return;
        m.dumpStart = from;
        m.dumpSize = take;
        m.fileOffset = m_offset;
        m_offset += take;
        m_room -= take;
    }

private:
    std::uint64_t m_room;
    std::uint64_t m_offset;
    const bool m_withoutWritable;
};

// Which bytes go in: the faulting stack from the stack pointer up, then the
// other mappings from the smallest, each as far as the room lasts.
void PlanDump(std::size_t count, std::uint64_t dataStart, std::uint64_t maxLength, std::uint64_t sp)
{
    // The value `count` stands for "no mapping contains the stack pointer", which is possible
    // after a stack overflow.
    std::size_t stackIndex = count;
    for (std::size_t i = 0; i < count; ++i)
    {
        Mapping& m = g_mappings[i];
        // Defaults for mappings that get no room; they also clear what an earlier dump left
        // behind.
        m.dumpStart = m.start;
        m.dumpSize = 0;
        m.fileOffset = dataStart;
        if (sp >= m.start && sp < m.end)
            stackIndex = i;
    }
    SortBySize(count);
    Room room(dataStart, maxLength);
    if (stackIndex < count)
    {
        Mapping& stack = g_mappings[stackIndex];
        // Starts a little below the stack pointer and rounds down to a page: 0x51234 becomes
        // 0x51134, then 0x51000. The next line clamps the result to the mapping's start in case
        // this falls below it.
        const std::uint64_t from = (sp - 256) / PageSize * PageSize;
        room.Assign(stack, from < stack.start ? stack.start : from);
    }
    // The stack is passed over because a second Assign would replace its offset and spend the room
    // twice.
    for (std::size_t k = 0; k < count; ++k)
        if (g_order[k] != stackIndex)
            room.Assign(g_mappings[g_order[k]], g_mappings[g_order[k]].start);
}

Elf64_Ehdr ElfHeader(std::size_t count)
{
    Elf64_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
#if defined(__x86_64__)
    header.e_machine = EM_X86_64;
#elif defined(__aarch64__)
    header.e_machine = EM_AARCH64;
#endif
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    // At most 4097 with MaxMappings as it is, which fits the 16-bit field; a much larger table
    // would not.
    header.e_phnum = static_cast<Elf64_Half>(1 + count);
    return header;
}

// The ELF header, the notes' program header and one per mapping.
bool WriteHeaders(int fd, std::size_t count, const Layout& layout)
{
    const Elf64_Ehdr header = ElfHeader(count);
    if (!WriteAll(fd, &header, sizeof(header)))
        return false;
    Elf64_Phdr note = {};
    note.p_type = PT_NOTE;
    note.p_offset = layout.headersSize;
    note.p_filesz = layout.notesSize;
    note.p_align = 4;
    bool ok = WriteAll(fd, &note, sizeof(note));
    for (std::size_t i = 0; i < count && ok; ++i)
    {
        // A mapping whose bytes start above its beginning (the stack) is
        // described from there; the part below stays out of the file.
        const Mapping& m = g_mappings[i];
        Elf64_Phdr load = {};
        load.p_type = PT_LOAD;
        load.p_flags = m.flags;
        // Address and size both count from dumpStart, so p_vaddr + p_memsz still ends at the
        // mapping's end. A p_filesz below p_memsz tells the reader that the rest was not saved.
        load.p_vaddr = m.dumpStart;
        load.p_offset = m.fileOffset;
        load.p_filesz = m.dumpSize;
        load.p_memsz = m.end - m.dumpStart;
        load.p_align = PageSize;
        ok = WriteAll(fd, &load, sizeof(load));
    }
    return ok;
}

// Gathers notes in a static buffer and writes them in as few writes as it
// can; a note too large for the buffer goes straight to the file.
class NoteWriter
{
public:
    explicit NoteWriter(int fd) : m_fd(fd), m_out(s_buffer) {}

    void Put(std::uint32_t type, const void* desc, std::size_t size)
    {
        // Checked with the padded size, so the copy and the zero fill below both stay within the
        // buffer.
        if (Used() + NoteSize(size) > sizeof(s_buffer))
        {
            PutLarge(type, desc, size);
            return;
        }
        PutNoteHeader(m_out, static_cast<std::uint32_t>(size), type);
        std::memcpy(m_out, desc, size);
        // Descriptors end on a multiple of 4: one of 5 bytes gets 3 zeros.
        std::memset(m_out + size, 0, AlignUp(size, 4) - size);
        m_out += AlignUp(size, 4);
    }

    // Writes what is gathered; false when any write failed.
    bool Finish()
    {
        // A failure sticks: m_ok stays false and no later write is tried, so Put needs no result
        // of its own.
        m_ok = m_ok && WriteAll(m_fd, s_buffer, Used());
        m_out = s_buffer;
        return m_ok;
    }

private:
    std::size_t Used() const { return static_cast<std::size_t>(m_out - s_buffer); }

    void PutLarge(std::uint32_t type, const void* desc, std::size_t size)
    {
        // Flushing first keeps the notes in order and empties the buffer, which then serves for
        // this note's header.
        Finish();
        PutNoteHeader(m_out, static_cast<std::uint32_t>(size), type);
        m_ok = m_ok && WriteAll(m_fd, s_buffer, Used());
        m_ok = m_ok && WriteAll(m_fd, desc, size);
        m_ok = m_ok && WriteAll(m_fd, g_zeroPage, AlignUp(size, 4) - size);
        m_out = s_buffer;
    }

    // Static to keep 64 KiB off what may be a small signal stack. All instances share it, so only
    // one may be in use at a time.
    static unsigned char s_buffer[64 * 1024];
    const int m_fd;
    unsigned char* m_out;
    bool m_ok = true;
};

unsigned char NoteWriter::s_buffer[64 * 1024];

bool WriteNotes(int fd, const struct elf_prstatus& status, const struct elf_prpsinfo& info, const Layout& layout)
{
    NoteWriter notes(fd);
    notes.Put(NT_PRSTATUS, &status, sizeof(status));
    notes.Put(NT_PRPSINFO, &info, sizeof(info));
    if (layout.auxvSize)
        notes.Put(NT_AUXV, g_auxv, layout.auxvSize);
    if (layout.fileNoteSize)
        notes.Put(NT_FILE, g_fileNote, layout.fileNoteSize);
    return notes.Finish();
}

// Pads to the first data page, then writes the planned bytes in file order.
bool WriteData(int fd, std::size_t count, const Layout& layout)
{
    // Less than one page, so g_zeroPage covers it: 680 bytes of headers and 3000 of notes end at
    // 3680, and 416 zeros lead up to 4096.
    const std::uint64_t padding = layout.dataStart - layout.headersSize - layout.notesSize;
    bool ok = WriteAll(fd, g_zeroPage, static_cast<std::size_t>(padding));
    std::uint64_t written = layout.dataStart;
    while (ok)
    {
        // PlanDump hands out offsets without gaps, so the next mapping is the one that starts
        // where the last ended. Testing dumpSize matters, since mappings without bytes carry
        // dataStart as their offset and would be mistaken for the first.
        const Mapping* nextOne = nullptr;
        for (std::size_t i = 0; i < count; ++i)
            if (g_mappings[i].dumpSize && g_mappings[i].fileOffset == written)
                nextOne = &g_mappings[i];
        if (!nextOne)
            break;
        ok = WriteMemory(fd, nextOne->dumpStart, nextOne->dumpSize);
        written += nextOne->dumpSize;
    }
    return ok;
}
} // namespace

void CoreWriter::LeaveOutWritableMemory() { g_withoutWritable.store(true); }

bool CoreWriter::LeavesOutWritableMemory() { return g_withoutWritable.load(); }

// The count is dropped; Write parses the list again, as mappings change while the program runs.
void CoreWriter::Prepare() { ReadMappings(); }

bool CoreWriter::Write(const char* path, std::size_t maxLength, int signalNumber, const void* machineContext)
{
    if (!path || !*path)
    {
        errno = ENOENT;
        return false;
    }
    // The order matters: marking needs the parsed table, and the file note reads the paths that
    // still lie in g_maps.
    const std::size_t count = ReadMappings();
    MarkDontDumpMappings(count);
    const std::size_t auxvSize = ReadWholeFile("/proc/self/auxv", g_auxv, sizeof(g_auxv));
    const std::size_t cmdlineSize = ReadWholeFile("/proc/self/cmdline", g_cmdline, sizeof(g_cmdline));
    const std::size_t fileNoteSize = BuildFileNote(count);

    struct elf_prstatus status = {};
    FillStatus(status, signalNumber, machineContext);
    struct elf_prpsinfo info = {};
    FillProcessInfo(info, cmdlineSize);

    const Layout layout = LayoutFor(count, auxvSize, fileNoteSize);
    // Headers and notes alone would break the limit. Stopping here leaves no file behind and
    // protects the subtraction in Room.
    if (layout.dataStart > maxLength)
    {
        errno = EFBIG;
        return false;
    }
    PlanDump(count, layout.dataStart, maxLength, StackPointerOf(machineContext));

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok =
        WriteHeaders(fd, count, layout) && WriteNotes(fd, status, info, layout) && WriteData(fd, count, layout);
    // close may change errno, while the caller reports the reason of the failed write.
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return ok;
}

} // namespace qxhelper
