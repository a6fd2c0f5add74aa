#pragma once

// main of the agent: the start-up sequence, the wait for the stop and the
// orderly shut-down.
class AgentMain
{
public:
    // The process's exit status.
    static int Run(int argc, char* argv[]);
    // Stops the agent once, whichever thread and however many signals ask.
    static void StopWorking();

private:
    static void OnSignal(int signal);
    static int Finish(int status);
};
