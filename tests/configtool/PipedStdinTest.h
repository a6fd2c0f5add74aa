#pragma once

// A test whose standard input is the read end of a pipe that the test types
// into; the process's own standard input is back after each test.

#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace qxconfigtooltest
{

class PipedStdinTest : public testing::Test
{
protected:
    // A fixture that sets up more calls this first, under
    // ASSERT_NO_FATAL_FAILURE.
    void SetUp() override
    {
        m_savedStdin = ::dup(STDIN_FILENO);
        ASSERT_GE(m_savedStdin, 0);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
        ::close(ends[0]);
        m_input = ends[1];
    }
    void TearDown() override
    {
        CloseInput();
        if (m_savedStdin >= 0)
        {
            ::dup2(m_savedStdin, STDIN_FILENO);
            ::close(m_savedStdin);
        }
        m_savedStdin = -1;
    }

    // Typed ahead: each read takes one line; the rest waits, in the pipe or
    // in the console's read-ahead, for the next.
    void Type(const std::string& bytes)
    {
        ASSERT_EQ(::write(m_input, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The reader sees the end of input once it has taken what was typed.
    void CloseInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

private:
    int m_savedStdin = -1;
    int m_input = -1;
};

} // namespace qxconfigtooltest
