/*
 * English texts shown to the user, looked up by id. Built twice: as
 * QXResource_en.so and as the default resources QXResource.so.
 * Placeholders are numbered ("%1%"); the callers fill exactly the ones used
 * here, so a translation must keep them.
 */
#include <stddef.h>
#include <stdint.h>

/* One row of the text table: the id that callers ask for and the text they get. The table is plain
   constant data without code of its own, so the two libraries built from it offer the same rows. */
struct QxStringEntry
{
    /* Identifies the text and must not change once callers use it. 0 is taken by the closing row
       and cannot name a text. */
    int32_t id;
    /* Points to a string literal that lives as long as the library stays loaded; it must be
       neither freed nor written to. Only the closing row holds NULL. */
    const char* text;
};

/* In C a const object at file scope has external linkage, so this name and qxStringTable can be
   looked up from outside the library. Compiled as C++, both would become internal unless declared
   extern. */
const uint32_t qxBuildNumber = 14175;

/* Rows stand in rising order of id, with gaps, and no id occurs twice; a text may, as "Yes" does
   under 190 and 1582. No row count is given, so a reader walks on until the row with 0 and NULL,
   which must stay last. Spaces count: 175 ends in one. As an example of filling, 1566 with the
   texts of 190 and 191 reads "Do you want to continue? [Yes/No]". */
const struct QxStringEntry qxStringTable[] = {
    {170, "the device configuration"},
    {175, "Waiting for the device service to sign in to the cloud "},
    {190, "Yes"},
    {191, "No"},
    {269, "https://%1%console.quorix.invalid/"},
    {559, "Quorix"},
    {638, "The request could not be completed."},
    {769, "the server"},
    {770, "No answer from %1%. Please try again later."},
    {788, "The account is not available."},
    {1566, "Do you want to continue? [%1%/%2%]"},
    {1567, "By continuing you accept %1%."},
    {1568, "Device configuration"},
    {1570, "The device is configured"},
    {1571, "The configuration was cancelled"},
    {1574, "Signing in..."},
    {1575, "Sign-in failed: %1%"},
    {1576, "unknown error"},
    {1578, "No group could be found or created for this device in your account."},
    {1579, "Assign this device (%1%) to the group %2% of %3%? [%4%/%5%] %6%"},
    {1580, "Assigning the device to your account..."},
    {1581, "Registering you as the manager of the device..."},
    {1582, "Yes"},
    {1583, "No"},
    {1584, "%1% was aborted."},
    {1585, "This device is not managed yet."},
    {1586, "This device is already managed by %1%."},
    {1588, "%1% failed."},
    {1592, "The device could not be assigned"},
    {1595, "The signed-in account does not own this device"},
    {1609, "The device service is not running. Please start it and try again."},
    {1617, "The licence agreement has already been accepted."},
    {1618, "Please enter your two-factor authentication code:"},
    {1619, "That is not a valid code. Please enter the code from your authenticator app:"},
    {1621, "Do you want to keep the current managers of this device? [%1%/%2%] %3%"},
    {1622, "Do you want to ask the owner for permission to manage this device? [%1%/%2%] %3%"},
    {1623, "Please sign in with your account."},
    {1632, "The managers of this device could not be removed."},
    {1797, "OK"},
    {1923, "The server did not answer in time."},
    {2052, "en"},
    {2058, "Please wait..."},
    {2099, "No answer from the master server in time."},
    {2778, "The device service is not signed in to the cloud. Please check the network connection and try again."},
    {2819, "https://www.quorix.invalid/"},
    {2871, "The secure key exchange failed."},
    {3038, "To use this device with your account you must accept the licence agreement."},
    {3273, "The account session has ended."},
    {3843, "Close"},
    {3991, "This wizard connects the device to your account."},
    {3992, "User name:"},
    {3993, "Password:"},
    {3994, "The user name or password is not correct. Please try again."},
    {3995, "the licence agreement"},
    {4007, "The device is no longer managed."},
    {4008, "The device could not be removed from management."},
    {4365, "The change could not be applied."},
    {4366, "The rule engine is switched on."},
    {4367, "The rule engine was already on."},
    {4368, "The rule engine is switched off."},
    {4369, "The rule engine was already off."},
    {4370, "Edge management is switched on."},
    {4371, "Edge management was already on."},
    {4372, "Edge management is switched off."},
    {4373, "Edge management was already off."},
    {0, NULL},
};
