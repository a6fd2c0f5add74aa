#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// The one log of the agent. Every class holds it as std::shared_ptr<ILogger>;
// callers on any thread hand it text, which is stamped and queued, and a
// writer thread of its own puts the lines into the file.
class ILogger
{
public:
    // Levels the agent's messages use: -1 always written, 1 errors and
    // connection results, 3 progress, 6 one line per sensor check, 7 values.
    static constexpr int32_t LevelAlways = -1;
    static constexpr int32_t LevelError = 1;
    static constexpr int32_t LevelProgress = 3;
    static constexpr int32_t LevelCheck = 6;
    static constexpr int32_t LevelValues = 7;

    virtual void SetLogLevel(int32_t level) = 0;
    // Queues the text as one stamped line whatever the level; null is ignored.
    virtual void Add2Log(const char* text) = 0;
    virtual void Add2LogFmt(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // Written only when level is not above the configured level.
    virtual void Add2LevelledLog(int32_t level, const char* format, ...)
        __attribute__((format(printf, 3, 4))) = 0;
    // Writes the text to the file at once, as it is: no stamp, no line end.
    virtual void Write2File(const char* text) = 0;
    virtual ~ILogger() = default;
    // As Add2LevelledLog, for a line at an error's level that tells of no
    // fault (a connection made): the log has it, standard error does not.
    virtual void Add2LevelledNote(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        char text[1024];
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (length >= 0)
            Add2LevelledLog(level, "%s", text);
    }
};
