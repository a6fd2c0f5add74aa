/*
 * Checks how a connector file becomes a client, which codes and messages a refused file gives, and
 * how ids, null clients and certificate expiry are judged. Most tests run a table of cases; those
 * about file content write the text to connector.conf in a temporary directory, pass its path to
 * the library, and compare the code with the parsed fields or the message. kComplete is the valid
 * file they share, and cases override it by appending lines, since the last line of a key wins.
 * Parsed fields are read straight from the client struct, which is why the private header is
 * needed.
 */
#include "monitoragent/cmi/ClientPrivate.h"

#include <gtest/gtest.h>

#include "tests/support/PeerHarness.h"

#include <string>

namespace {

// What a parsed client must hold. For a refused file only the code is compared, so the other
// members are filled with 0 and nullptr. For an accepted one, keepAlive 0 and a null clientName
// stand for keys that the file leaves out or gives without a value.
struct Expected {
  QXCMI_ErrorTag code;
  const char* host;
  int port;
  int provisionPort;
  int keepAlive;
  const char* caFile;
  const char* clientName;
};

const char* kComplete = "MqttHost localhost\nMqttPort 8883\nMqttProvisionPort 8884\nCaFile /ca.crt\nCertFolder /certs\n";

// Blanks around a value are dropped and inner ones kept, so "CaFile /my ca.crt  " gives "/my
// ca.crt"; an equals sign is no separator and stays in the value. Numbers are read from their
// leading digits, so "+77x" is 77, but ports must still lie between 1 and 65535.
TEST(CmiConnectorFile, ParsesTheKeyValueLines)
{
  // fgets reads 1023 characters at a time: the rest of a longer line is a line of its own.
  std::string longName(1023 - 11, 'n');
  // "ClientName " is 11 characters and longName 1012, so together they fill one read of 1023
  // exactly. The "MqttPort 55" behind them arrives with the next read and is taken as its own
  // line, which is why 55 replaces 8883. Another key or length would move that split.
  struct Case {
    const char* name;
    std::string text;
    Expected expected;
  } cases[] = {
    {"complete", kComplete, {QXCMI_SUCCESS, "localhost", 8883, 8884, 0, "/ca.crt", nullptr}},
    {"windows line ends",
     "MqttHost h\r\nMqttPort 1\r\nMqttProvisionPort 2\r\nCaFile /c\r\nCertFolder /f\r\nClientName n \t\r\n",
     {QXCMI_SUCCESS, "h", 1, 2, 0, "/c", "n"}},
    {"equals sign joins the value", std::string(kComplete) + "MqttHost=x\n",
     {QXCMI_SUCCESS, "=x", 8883, 8884, 0, "/ca.crt", nullptr}},
    {"last line wins", std::string(kComplete) + "MqttPort 9\nMqttPort 10\n",
     {QXCMI_SUCCESS, "localhost", 10, 8884, 0, "/ca.crt", nullptr}},
    {"comments, blanks, unknown keys and empty values",
     std::string("# MqttHost no\n\n   \nUnknown 1\nmqtthost lower\nMqttHost\nClientName   \n") + kComplete,
     {QXCMI_SUCCESS, "localhost", 8883, 8884, 0, "/ca.crt", nullptr}},
    {"ports read like atoi", std::string(kComplete) + "MqttPort  +77x\nMqttKeepAlive 30s\n",
     {QXCMI_SUCCESS, "localhost", 77, 8884, 30, "/ca.crt", nullptr}},
    {"value with inner blanks", std::string(kComplete) + "CaFile /my ca.crt  \n",
     {QXCMI_SUCCESS, "localhost", 8883, 8884, 0, "/my ca.crt", nullptr}},
    {"a long line goes on as a line of its own",
     std::string(kComplete) + "ClientName " + longName + "MqttPort 55\n",
     {QXCMI_SUCCESS, "localhost", 55, 8884, 0, "/ca.crt", longName.c_str()}},
    {"port 0", std::string(kComplete) + "MqttPort 0\n", {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    {"highest port", std::string(kComplete) + "MqttPort 65535\n",
     {QXCMI_SUCCESS, "localhost", 65535, 8884, 0, "/ca.crt", nullptr}},
    {"port above 65535", std::string(kComplete) + "MqttPort 99999\n",
     {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    // 2^32 + 883: not port 883.
    {"port past 32 bits", std::string(kComplete) + "MqttPort 4294968179\n",
     {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    {"negative provisioning port", std::string(kComplete) + "MqttProvisionPort -8884\n",
     {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    {"port not a number", std::string(kComplete) + "MqttProvisionPort abc\n", {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    {"no CaFile", "MqttHost h\nMqttPort 1\nMqttProvisionPort 2\nCertFolder /f\n", {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    {"no CertFolder", "MqttHost h\nMqttPort 1\nMqttProvisionPort 2\nCaFile /f\n", {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    {"no MqttHost", "MqttPort 1\nMqttProvisionPort 2\nCaFile /c\nCertFolder /f\n", {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
    {"empty file", "", {QXCMI_ERR_CONF_INCOMPLETE, nullptr, 0, 0, 0, nullptr, nullptr}},
  };
  qxpeers::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qxpeers::WriteFile(dir / "connector.conf", c.text);
    // Starts with a value that no case expects, so a call that forgets to report its result fails
    // the comparison below.
    QXCMI_ErrorTag code = QXCMI_ERR_UNKNOWN;
    QXCMI_ClientTag* client = QXCMI_NewClient((dir / "connector.conf").c_str(), nullptr, &code);
    EXPECT_EQ(code, c.expected.code);
    if (c.expected.code != QXCMI_SUCCESS) {
      EXPECT_EQ(client, nullptr);
      // A refused file yields no client, so nothing is left to inspect or delete.
      continue;
    }
    // Must be an ASSERT: the next lines dereference client, and a null one has to end the test
    // here.
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(client->host, c.expected.host);
    EXPECT_EQ(client->port, c.expected.port);
    EXPECT_EQ(client->provisionPort, c.expected.provisionPort);
    EXPECT_EQ(client->keepAlive, c.expected.keepAlive);
    EXPECT_STREQ(client->caFile, c.expected.caFile);
    if (c.expected.clientName == nullptr)
      EXPECT_EQ(client->clientName, nullptr);
    else
      EXPECT_STREQ(client->clientName, c.expected.clientName);
    // Reading the file alone gives the client no id.
    EXPECT_EQ(QXCMI_GetClientId(client), nullptr);
    EXPECT_EQ(QXCMI_Disconnect(client), QXCMI_SUCCESS); // never connected
    EXPECT_EQ(QXCMI_Connect(client), QXCMI_ERR_TLS_SETUP); // not provisioned: no certificate files
    // Deletion has to succeed even after a failed connect, and it comes last because the client
    // cannot be used afterwards.
    EXPECT_EQ(QXCMI_DeleteClient(client), QXCMI_SUCCESS);
  }
}

TEST(CmiConnectorFile, PathProblemsHaveTheirOwnCodes)
{
  // The variable is reused without a reset. That works because each call expects another code than
  // the one before it: success, then INVAL, NO_CONF_PATH and CONF_OPEN, so a call that left it
  // untouched would be noticed.
  QXCMI_ErrorTag code = QXCMI_SUCCESS;
  EXPECT_EQ(QXCMI_NewClient(nullptr, nullptr, &code), nullptr);
  EXPECT_EQ(code, QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_NewClient("", nullptr, &code), nullptr);
  EXPECT_EQ(code, QXCMI_ERR_NO_CONF_PATH);
  EXPECT_EQ(QXCMI_NewClient("/nonexistent/connector.conf", nullptr, &code), nullptr);
  EXPECT_EQ(code, QXCMI_ERR_CONF_OPEN);
  // The error pointer is optional; without it the null result is the sole sign of failure.
  EXPECT_EQ(QXCMI_NewClient("/nonexistent/connector.conf", nullptr, nullptr), nullptr);
}

TEST(CmiClient, EveryEntryPointRefusesAMissingClient)
{
  EXPECT_EQ(QXCMI_DeleteClient(nullptr), QXCMI_ERR_INVAL);
  // Returns a pointer, not a code, so a missing client shows as null.
  EXPECT_EQ(QXCMI_GetClientId(nullptr), nullptr);
  EXPECT_EQ(QXCMI_Connect(nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_Disconnect(nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_LogCallbackSet(nullptr, nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_CheckConnectionCallbackSet(nullptr, nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_ProvisionClient(nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_DeprovisionClient(nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_CreateSensor(nullptr, "x"), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_PushMetricValues(nullptr, "s", nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(QXCMI_CheckConnection(nullptr), QXCMI_ERR_INVAL);
  EXPECT_EQ(CheckClientCertificateExpirationDate(nullptr, nullptr), QXCMI_ERR_INVAL);
}

TEST(CmiIds, OnlyTopicSafeIdsAreAccepted)
{
  // Slash, plus and hash are the MQTT level separator and wildcards, so one of them in an id would
  // change the meaning of a topic. Dots are fine inside an id, as in "s1.x_y:z", but "." and ".."
  // alone are refused.
  struct Case {
    const char* id;
    int valid;
  } cases[] = {
    {"dev-1a2b", 1}, {"s1.x_y:z", 1}, {"", 0},     {"a/b", 0}, {"+", 0},   {"#", 0},
    {"..", 0},       {".", 0},        {"a b", 0},  {"ä", 0},   {nullptr, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CmiIsValidId(c.id), c.valid) << (c.id ? c.id : "(null)");
  // The length limit is inclusive: 128 characters pass, 129 do not.
  EXPECT_EQ(CmiIsValidId(std::string(128, 'a').c_str()), 1);
  EXPECT_EQ(CmiIsValidId(std::string(129, 'a').c_str()), 0);
}

TEST(CmiRenewalDue, ExpiryTextIsUtcWithThirtyDaysMargin)
{
  // 2030-01-31 12:00:00 UTC minus 30 days = 2030-01-01 12:00:00 UTC = 1893499200
  const int64_t limit = 1893499200;
  // The result has three values: 1 when due, 0 when not yet, and -1 when the text cannot be read,
  // as with seven characters or the letter O in place of a zero. As -1 is also non-zero, callers
  // must not test it as a plain truth value.
  struct Case {
    const char* text;
    int64_t now;
    int due;
  } cases[] = {
    {"20300131T120000", limit - 1, 0},
    {"20300131T120000", limit, 0}, // equal is not due
    {"20300131T120000", limit + 1, 1},
    {"20300131 120000", limit + 1, 1}, // any separator
    {"2030013", limit, -1},
    {"2030O131T120000", limit, -1},
    {nullptr, limit, -1},
  };
  // The margin is given in days. The expiry is 1896091200, and 30 days of 86400 seconds are
  // 2592000, which leaves the limit of 1893499200.
  for (const auto& c : cases)
    EXPECT_EQ(IsDueForRenewal(c.text, 30, c.now), c.due) << (c.text ? c.text : "(null)") << " " << c.now;
}

// The keys a connector file lacks are named, so that a refused start says
// what to add.
TEST(CmiConnectorFile, MissingKeysAreNamed)
{
  qxpeers::TempDir dir;
  const std::string path = dir / "connector.conf";
  // Names come in a fixed order, not that of the file: MqttProvisionPort precedes MqttPort even
  // where its line comes later. A port of 0 is named like an absent key, while 99999 and -1 are
  // quoted with the valid range.
  struct Case {
    std::string text;
    QXCMI_ErrorTag code;
    const char* missing;
  } cases[] = {
    {kComplete, QXCMI_SUCCESS, ""},
    {"", QXCMI_ERR_CONF_INCOMPLETE, "MqttHost, MqttProvisionPort, MqttPort, CaFile, CertFolder"},
    {"MqttHost h\nMqttPort 0\nMqttProvisionPort 2\nCaFile /c\n", QXCMI_ERR_CONF_INCOMPLETE, "MqttPort, CertFolder"},
    {std::string(kComplete) + "MqttPort 99999\nMqttProvisionPort -1\n", QXCMI_ERR_CONF_INCOMPLETE,
     "MqttProvisionPort (-1 is not a TCP port from 1 to 65535), MqttPort (99999 is not a TCP port from 1 to 65535)"},
  };
  for (const auto& c : cases) {
    qxpeers::WriteFile(path, c.text);
    // The preset text proves that success writes an empty string instead of leaving the buffer
    // alone.
    char missing[160] = "unchanged";
    EXPECT_EQ(QXCMI_ConnectorFileMissingKeys(path.c_str(), missing, sizeof missing), c.code) << c.text;
    EXPECT_STREQ(missing, c.missing) << c.text;
  }
  // A file that cannot be read gets the system's reason.
  char missing[64];
  EXPECT_EQ(QXCMI_ConnectorFileMissingKeys((dir / "none.conf").c_str(), missing, sizeof missing),
            QXCMI_ERR_CONF_OPEN);
  EXPECT_STREQ(missing, "No such file or directory");
  // The file at path still exists from the loop, so the refusal is due to the missing buffer.
  EXPECT_EQ(QXCMI_ConnectorFileMissingKeys(path.c_str(), nullptr, 0), QXCMI_ERR_INVAL);
}

// A line appended to change a key counts here (the last line of a key wins);
// one added above an existing line does not. A key given again with another
// value is named with the line that counts; the same value again is no news.
TEST(CmiConnectorFile, RepeatedKeysNameTheLineThatCounts)
{
  qxpeers::TempDir dir;
  const std::string path = dir / "connector.conf";
  const std::string note = "Connector file \"" + path + "\": ";
  const std::string rule = " is given more than once with different values; ";
  const std::string wins = " counts (the last line of a key wins): ";
  std::string longName(1023 - 11, 'n');
  struct Case {
    const char* name;
    std::string text;
    QXCMI_ErrorTag code;
    std::string repeats;
  } cases[] = {
    {"none", kComplete, QXCMI_SUCCESS, ""},
    {"appended port", std::string(kComplete) + "MqttPort 1883\n", QXCMI_SUCCESS,
     note + "MqttPort" + rule + "line 6" + wins + "MqttPort 1883"},
    {"same value again", std::string(kComplete) + "MqttPort 08883\nCaFile /ca.crt\n", QXCMI_SUCCESS, ""},
    {"two keys", std::string("MqttHost a\n") + kComplete + "CertFolder /other\n", QXCMI_SUCCESS,
     note + "MqttHost" + rule + "line 2" + wins + "MqttHost localhost\n" + note + "CertFolder" + rule + "line 7" +
       wins + "CertFolder /other"},
    {"a long line counts once", std::string(kComplete) + "ClientName " + longName + "ClientName x\nClientName y\n",
     QXCMI_SUCCESS, note + "ClientName" + rule + "line 7" + wins + "ClientName y"},
    {"incomplete file", "MqttPort 1\nMqttPort 2\n", QXCMI_ERR_CONF_INCOMPLETE,
     note + "MqttPort" + rule + "line 2" + wins + "MqttPort 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qxpeers::WriteFile(path, c.text);
    char repeats[1024] = "unchanged";
    // Repeats are reported even when the file is incomplete, so the code and the text are checked
    // independently.
    EXPECT_EQ(QXCMI_ConnectorFileRepeats(path.c_str(), repeats, sizeof repeats), c.code);
    EXPECT_EQ(repeats, c.repeats);
  }
  char repeats[16];
  EXPECT_EQ(QXCMI_ConnectorFileRepeats((dir / "none.conf").c_str(), repeats, sizeof repeats), QXCMI_ERR_CONF_OPEN);
  EXPECT_EQ(QXCMI_ConnectorFileRepeats(path.c_str(), nullptr, 0), QXCMI_ERR_INVAL);
}

} // namespace
