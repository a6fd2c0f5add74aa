/*
 * Hands the command line to HalyardProgram::Main and returns its exit code.
 */
#include "configtool/app/HalyardProgram.h"

int main(int argc, char* argv[]) { return qxsandovar::HalyardProgram::Main(argc, argv, {}); }
