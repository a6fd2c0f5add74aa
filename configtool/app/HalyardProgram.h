#pragma once

#include "configtool/app/ConfigMain.h"

namespace qxsandovar
{

// The program halyard from its first line to its exit code: locale, name and
// version, crash dumps and signal handlers, then the application object. A
// build that brings steps of its own (the tests' build of the tool) passes
// them here; halyard itself passes none.
class HalyardProgram
{
public:
    static int Main(int argc, char** argv, ConfigMain::StepRegistrar ownSteps);
};

} // namespace qxsandovar
