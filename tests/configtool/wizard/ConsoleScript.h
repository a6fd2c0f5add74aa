#pragma once

// Standard input replaced by a pipe the test types into, standard output
// caught in a string, and the English texts loaded: a step view's dialogue
// as bytes.

#include <iostream>
#include <sstream>
#include <string>

#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"
#include "tests/configtool/PipedStdinTest.h"

namespace qxwizardtest
{

class ConsoleScript : public qxconfigtooltest::PipedStdinTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so"));
        qxhelper::Detail::ResetExitRequest();
        ASSERT_NO_FATAL_FAILURE(PipedStdinTest::SetUp());
        m_savedStdout = std::cout.rdbuf(m_output.rdbuf());
    }
    void TearDown() override
    {
        if (m_savedStdout)
            std::cout.rdbuf(m_savedStdout);
        PipedStdinTest::TearDown();
        qxhelper::Detail::ResetExitRequest();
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
    std::ostringstream m_output;
    std::streambuf* m_savedStdout = nullptr;
};

} // namespace qxwizardtest
