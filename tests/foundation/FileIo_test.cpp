/*
 * Checks on real descriptors that the write loop delivers a whole buffer or reports failure
 * through errno, and that an owning descriptor closes its number. One test joins a writing and a
 * reading thread by a pipe, the other two use device files. Each makes its own descriptors, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "foundation/files/FileIo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

using qxfiles::FileIo;
using qxfiles::UniqueFd;

namespace
{
void Ignore(int) {}
} // namespace

// A writer blocked on a full pipe is interrupted by a timer signal without
// SA_RESTART again and again: write(2) then returns short counts and EINTR,
// and every byte must still arrive, in order.
TEST(FileIo, WriteAllSurvivesShortWritesAndInterruptions)
{
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);

    // Four MiB is far more than a pipe holds by default, so the writer has to block. The pattern
    // repeats only after 251 bytes, so lost or swapped pieces show.
    std::string content(4 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 % 251);

    struct sigaction action{};
    action.sa_handler = Ignore;
    struct sigaction previous{};
    ASSERT_EQ(0, ::sigaction(SIGALRM, &action, &previous));
    struct itimerval every{{0, 500}, {0, 500}};
    ASSERT_EQ(0, ::setitimer(ITIMER_REAL, &every, nullptr));

    std::string received;
    std::thread drain([&] {
        // The signals are meant for the writer.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char buffer[1000];
        for (;;)
        {
            const ssize_t got = ::read(reader.Get(), buffer, sizeof buffer);
            // A signal can still land here before the mask is set.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    const bool written = FileIo::WriteAll(writer.Get(), content.data(), content.size());
    struct itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    // Closing the write end gives the reader its end of file; without it the join would wait
    // forever. The timer is already off, because SIGALRM under its default action ends the
    // process.
    writer.Reset();
    drain.join();
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(written);
    EXPECT_TRUE(received == content) << received.size() << " of " << content.size() << " bytes";
}

TEST(FileIo, WriteAllReportsAFullDevice)
{
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.Valid());
    const std::string content(100, 'x');
    errno = 0;
    EXPECT_FALSE(FileIo::WriteAll(full.Get(), content.data(), content.size()));
    EXPECT_EQ(ENOSPC, errno);
}

TEST(FileIo, UniqueFdClosesOnceAndKeepsErrno)
{
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        UniqueFd first(fd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.Valid());
        // A planted value shows whether Reset leaves errno alone.
        errno = EAGAIN;
        second.Reset();
        EXPECT_EQ(EAGAIN, errno);
        EXPECT_FALSE(second.Valid());
    }
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
}
