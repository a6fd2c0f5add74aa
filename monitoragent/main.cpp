#include "monitoragent/AgentMain.h"

int main(int argc, char* argv[])
{
    return AgentMain::Run(argc, argv);
}
