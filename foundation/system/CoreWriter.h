#pragma once

#include <cstddef>

namespace qxhelper
{

// Writes an ELF core file of the calling process, for use inside the
// handler of a fatal signal: it allocates nothing and only makes
// async-signal-safe system calls, working from static buffers.
//
// The file holds the registers of the faulting thread (from the signal's
// machine context), the auxiliary vector, the mapped files and as much
// memory as fits below maxLength: the faulting thread's stack first, then
// the other mappings from the smallest up, so the heap and data segments
// come before huge reservations. Mappings that do not fit are described
// with no bytes, and so are mappings marked MADV_DONTDUMP, whatever the
// room: that is where passwords and keys live. The file is created 0600 and never replaces an existing
// file or follows a link.
//
// Answers true when the file was written; errno tells why otherwise.
class CoreWriter
{
public:
    static bool Write(const char* path, std::size_t maxLength, int signalNumber, const void* machineContext);
    // Reads the tables the writer needs once, so that the first crash does
    // not run code for the first time inside the handler.
    static void Prepare();
    // From now on no writable memory goes into the file (heap, stacks, data,
    // anonymous mappings): only the code and read-only data, the registers
    // and the notes. For a process that has held a password, whose copies
    // may linger anywhere in freed memory. There is no way back.
    static void LeaveOutWritableMemory();
    static bool LeavesOutWritableMemory();
};

} // namespace qxhelper
