#pragma once

// Standard input replaced by a pipe the test types into, standard output
// caught in a string, and the English texts loaded: a step view's dialogue
// as bytes.

#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"

namespace qxwizardtest
{

class ConsoleScript : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so"));
        qxhelper::Detail::ResetExitRequest();
        m_savedStdin = ::dup(STDIN_FILENO);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
        ::close(ends[0]);
        m_input = ends[1];
        m_savedStdout = std::cout.rdbuf(m_output.rdbuf());
    }
    void TearDown() override
    {
        std::cout.rdbuf(m_savedStdout);
        CloseInput();
        ::dup2(m_savedStdin, STDIN_FILENO);
        ::close(m_savedStdin);
        qxhelper::Detail::ResetExitRequest();
    }

    // Answers typed ahead: the console reads byte by byte, so each read takes
    // one line and leaves the rest in the pipe.
    void Type(const std::string& bytes)
    {
        ASSERT_EQ(::write(m_input, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void CloseInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }
    std::string Output() const { return m_output.str(); }
    static std::string Text(std::int32_t id) { return qxhelper::GetLocalizedTextUtf8(id); }
    static std::int32_t ExitCode()
    {
        return qxhelper::IsApplicationExitRequested() ? qxhelper::GetApplicationExitCode() : -1;
    }

    // The wizard's abort notice as the step runner shows it.
    static void AbortNotice()
    {
        std::cout << "\n<abort notice>\n";
        qxhelper::RequestApplicationExit(2);
    }

private:
    int m_savedStdin = -1;
    int m_input = -1;
    std::ostringstream m_output;
    std::streambuf* m_savedStdout = nullptr;
};

} // namespace qxwizardtest
