/* Resource files with unusual tables, for the loader's edge cases. */
#include <stddef.h>
#include <stdint.h>

/* One FIXTURE_ macro picks the table and build number compiled in, so the same source yields one
   unusual resource library per build for the loader tests to open. */
struct QxStringEntry
{
    int32_t id;
    const char* text;
};

#if defined(FIXTURE_DUPLICATES)
const uint32_t qxBuildNumber = 7;
const struct QxStringEntry qxStringTable[] = {{5, "A"}, {6, "six"}, {5, "B"}, {0, NULL}};
#elif defined(FIXTURE_EMPTY)
const uint32_t qxBuildNumber = 7;
/* The null text ends a table, not the id: with id 5 this one is still empty. */
const struct QxStringEntry qxStringTable[] = {{5, NULL}};
#elif defined(FIXTURE_NO_BUILD_NUMBER)
const struct QxStringEntry qxStringTable[] = {{1, "one"}, {0, NULL}};
#elif defined(FIXTURE_NO_TABLE)
const uint32_t qxBuildNumber = 7;
#elif defined(FIXTURE_RESIDENT)
const uint32_t qxBuildNumber = 7;
const struct QxStringEntry qxStringTable[] = {{2052, "resident"}, {0, NULL}};
#elif defined(FIXTURE_GERMAN)
const uint32_t qxBuildNumber = 7;
const struct QxStringEntry qxStringTable[] = {{2052, "de"}, {0, NULL}};
#endif
