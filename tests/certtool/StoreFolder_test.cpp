#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "KeysmithRunner.h"
#include "certtool/OpenSslCertificateProcessing.h"

// keysmith signs with the CA it finds in its store, as root: a store that
// someone else could change would let them put a CA of their own there and
// have root sign with it. Such a store is refused before anything is read
// from it, by reading runs too.

namespace
{

using certtest::CommandResult;
using certtest::Contains;
using certtest::Keysmith;
using certtest::Quote;
using certtest::Shell;
using certtest::TempDir;

// A copy of the shared store with room around it for what a case plants.
struct StoreScene
{
    StoreScene() { certtest::CopyStore(store); }
    TempDir top;
    const std::string store = top.MakeDir("store");
    const std::string out = top.MakeDir("out");
};

class KeysmithStoreRule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto made = Shell("openssl req -new -newkey rsa:2048 -nodes -subj /CN=dev -keyout " +
                                Quote(work.File("dev.key")) + " -out " + Quote(work.File("dev.csr")));
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // A client certificate issued into the scene's out folder, as the cloud
    // side asks for one.
    CommandResult Issue(const StoreScene& scene, const std::string& storePath)
    {
        return Keysmith(storePath, "--outPath " + Quote(scene.out) + " --certRequest " + Quote(work.File("dev.csr")) +
                                       " --commonName dev");
    }

    TempDir work;
};

std::string Content(const std::string& folder)
{
    return Shell("cd " + Quote(folder) + " && ls -lA && for f in *; do echo \"== $f\"; cat \"$f\"; done").out;
}

// A CA of somebody else's, in the files it would put in the store.
void PlantForeignCa(const std::string& folder)
{
    const auto made = Shell("cd " + Quote(folder) +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "
                            "/C=DE/CN=QuorixAuthority/O=QuorixGmbH -addext basicConstraints=critical,CA:TRUE "
                            "-addext keyUsage=critical,keyCertSign,cRLSign -keyout QuorixAuthority.key "
                            "-out QuorixAuthority.crt");
    ASSERT_EQ(made.status, 0) << made.err;
}

const char* const kWritable = "is writable by its group or by others";
const char* const kForeign = "is owned by user 65534, neither by root nor by the invoking user";

TEST_F(KeysmithStoreRule, StoresOthersCouldChangeAreRefused)
{
    struct Case
    {
        const char* what;
        bool needsRoot;
        // Plants the fault; answers the store path to give keysmith and the
        // refusal it must print.
        std::function<std::pair<std::string, std::string>(StoreScene&)> make;
    };
    const Case cases[] = {
        {"a store everybody may write, holding another CA", false,
         [](StoreScene& s)
         {
             PlantForeignCa(s.store);
             if (::geteuid() == 0)
                 Shell("chown 65534:65534 " + Quote(s.store) + "/QuorixAuthority.*");
             ::chmod(s.store.c_str(), 0777);
             return std::make_pair(s.store,
                                   "The certificate store folder " + s.store + "/ is refused: it " + kWritable);
         }},
        {"a store its group may write", false,
         [](StoreScene& s)
         {
             ::chmod(s.store.c_str(), 0770);
             return std::make_pair(s.store,
                                   "The certificate store folder " + s.store + "/ is refused: it " + kWritable);
         }},
        {"a store of another user", true,
         [](StoreScene& s)
         {
             Shell("chown 65534:65534 " + Quote(s.store));
             return std::make_pair(s.store, "The certificate store folder " + s.store + "/ is refused: it " + kForeign);
         }},
        {"a link to a store others may write", false,
         [](StoreScene& s)
         {
             ::chmod(s.store.c_str(), 0777);
             const std::string link = s.top.File("certs");
             ::symlink(s.store.c_str(), link.c_str());
             return std::make_pair(link, "The certificate store folder " + link + "/ is refused: its link target " +
                                             s.store + " " + kWritable);
         }},
        {"a CA key of another user", true,
         [](StoreScene& s)
         {
             Shell("chown 65534:65534 " + Quote(s.store + "/QuorixAuthority.key"));
             return std::make_pair(s.store, "The file " + s.store +
                                                "/QuorixAuthority.key in the certificate store is refused: it " +
                                                kForeign);
         }},
        {"a certificate everybody may write", false,
         [](StoreScene& s)
         {
             ::chmod((s.store + "/Mqtt-Broker.crt").c_str(), 0666);
             return std::make_pair(s.store, "The file " + s.store +
                                                "/Mqtt-Broker.crt in the certificate store is refused: it " +
                                                kWritable);
         }},
        {"a CA that is a link into a folder others may write", false,
         [](StoreScene& s)
         {
             const std::string shared = s.top.MakeDir("shared");
             ::chmod(shared.c_str(), 01777);
             const std::string ca = s.store + "/QuorixAuthority.crt";
             Shell("mv " + Quote(ca) + " " + Quote(shared) + "/ && ln -s " + Quote(shared) + "/QuorixAuthority.crt " +
                   Quote(ca));
             return std::make_pair(s.store, "The file " + ca + " in the certificate store is refused: the folder " +
                                                shared + " of its link target " + kWritable);
         }},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        StoreScene scene;
        const auto planted = c.make(scene);
        const std::string refusal = planted.second + " - abort\n";
        const std::string before = Content(scene.store);
        const auto issued = Issue(scene, planted.first);
        EXPECT_EQ(issued.status, 4) << issued.err;
        EXPECT_TRUE(Contains(issued.err, refusal)) << issued.err << "\nexpected: " << refusal;
        EXPECT_EQ(Shell("ls -A " + Quote(scene.out)).out, "");
        const auto reading = Keysmith(planted.first, "--getCertificateCN " + Quote(scene.store + "/CmiClient.crt"));
        EXPECT_EQ(reading.status, 4) << reading.err;
        EXPECT_TRUE(Contains(reading.err, refusal)) << reading.err;
        EXPECT_EQ(reading.out, "");
        // Nothing is read, repaired or locked in a refused store.
        EXPECT_EQ(Content(scene.store), before);
    }
    if (!root)
        GTEST_SKIP() << "stores and files of another owner need root; the other cases passed";
}

// What only root and the invoking user can change is taken, links included.
TEST_F(KeysmithStoreRule, StoresOnlyTheOwnerCanChangeAreUsed)
{
    struct Case
    {
        const char* what;
        std::function<std::string(StoreScene&)> make;
    };
    const Case cases[] = {
        {"a store others may read",
         [](StoreScene& s)
         {
             ::chmod(s.store.c_str(), 0755);
             return s.store;
         }},
        {"a link to a closed store",
         [](StoreScene& s)
         {
             ::chmod(s.store.c_str(), 0700);
             const std::string link = s.top.File("certs");
             ::symlink(s.store.c_str(), link.c_str());
             return link;
         }},
        {"a CA that is a link into a closed folder",
         [](StoreScene& s)
         {
             const std::string elsewhere = s.top.MakeDir("ca");
             ::chmod(elsewhere.c_str(), 0700);
             const std::string ca = s.store + "/QuorixAuthority.crt";
             Shell("mv " + Quote(ca) + " " + Quote(elsewhere) + "/ && ln -s " + Quote(elsewhere) +
                   "/QuorixAuthority.crt " + Quote(ca));
             return s.store;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        StoreScene scene;
        const std::string path = c.make(scene);
        const auto issued = Issue(scene, path);
        EXPECT_EQ(issued.status, 0) << issued.err;
        EXPECT_EQ(Shell("openssl verify -CAfile " + Quote(scene.store + "/QuorixAuthority.crt") + " " +
                        Quote(scene.out + "/dev.crt"))
                      .status,
                  0);
        const auto reading = Keysmith(path, "--getCertificateCN " + Quote(scene.out + "/dev.crt"));
        EXPECT_EQ(reading.status, 0) << reading.err;
        EXPECT_EQ(reading.out, "commonName: dev\n");
    }
}

// The store made read-only for the run: root writes anything, so the run is
// another user's on a store of that user's. Answers the command prefix that
// runs keysmith so, or nothing when this system cannot change the user.
bool ReadOnlyStore(const StoreScene& scene, std::string& as)
{
    as.clear();
    if (::geteuid() == 0)
    {
        if (Shell("setpriv --reuid=65534 --regid=65534 --clear-groups true").status != 0)
            return false;
        Shell("chown -R 65534:65534 " + Quote(scene.store) + " && chmod 0711 " + Quote(scene.top.Path()));
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    ::chmod(scene.store.c_str(), 0500);
    return true;
}

CommandResult KeysmithAs(const std::string& as, const std::string& store, const std::string& arguments)
{
    return Shell(as + "env KEYSMITH_STORE_DIR=" + Quote(store) + " " + Quote(certtest::KeysmithPath()) + " " +
                 arguments);
}

// A run that may not write the store cannot finish what a killed run left
// half done there; it says so instead of reading a pair that may be torn.
TEST_F(KeysmithStoreRule, LeftoversThisRunCannotRepairAreNamed)
{
    StoreScene scene;
    const std::string committed = scene.store + "/.Mqtt-Broker.crt.next";
    Shell("cp " + Quote(scene.store + "/Mqtt-Broker.crt") + " " + Quote(committed));
    std::string as;
    if (!ReadOnlyStore(scene, as))
        GTEST_SKIP() << "setpriv cannot change the user here";
    const std::string refusal = "The certificate store " + scene.store +
                                "/ holds what an interrupted run left half done (.Mqtt-Broker.crt.next); only a "
                                "run that may write the store can finish it - abort\n";
    for (const std::string& task :
         {"--getCertificateCN " + Quote(scene.store + "/Mqtt-Broker.crt"), std::string("--renewBroker")})
    {
        const auto run = KeysmithAs(as, scene.store, task);
        EXPECT_EQ(run.status, 4) << task << ": " << run.err;
        EXPECT_EQ(run.err, refusal) << task;
        EXPECT_EQ(run.out, "") << task;
    }
    EXPECT_TRUE(certtest::Exists(committed));
}

// A write into the store that fails names the file and the system's reason,
// and fails the run, whether it renews a pair or makes a new one. The record
// may keep the line of the certificate that was not written (its line comes
// first), never a certificate without its line.
TEST_F(KeysmithStoreRule, FailedWritesNameTheFileAndTheReason)
{
    StoreScene scene;
    std::string as;
    if (!ReadOnlyStore(scene, as))
        GTEST_SKIP() << "setpriv cannot change the user here";
    const std::string record = certtest::RecordPath(scene.store);
    const auto withoutRecord = [&]
    {
        return Shell("cd " + Quote(scene.store) +
                     " && ls -lA -I 'QuorixAuthority.issued*' && for f in *.crt *.key; do echo \"== $f\"; cat \"$f\"; "
                     "done")
            .out;
    };
    const std::string before = withoutRecord();
    const std::string recorded = certtest::ReadFile(record);
    const struct
    {
        const char* task;
        std::string out;
    } cases[] = {
        {"--renewBroker", ""},
        {"--createAllCertificates", "Kept the certificate authority " + scene.store + "/QuorixAuthority.crt\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.task);
        const auto run = KeysmithAs(as, scene.store, c.task);
        EXPECT_EQ(run.status, 4);
        EXPECT_TRUE(
            Contains(run.err, "Can't open \"" + scene.store + "/Mqtt-Broker.key\" for writing, Permission denied\n"))
            << run.err;
        EXPECT_TRUE(certtest::EndsWithLines(run.err, " Could not create the broker Certificate \n")) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(withoutRecord(), before);
        EXPECT_EQ(certtest::ReadFile(record).rfind(recorded, 0), 0u);
    }
}

// A file that could be made but not written whole (a full file system) is
// told as a write that failed, one that could not be made as an open that
// failed, each with the file; the CA is not kept, and no certificate is left
// without its line in the record.
TEST_F(KeysmithStoreRule, AFullFileSystemIsAWriteThatFailed)
{
    if (::geteuid() != 0 || Shell("unshare -m true").status != 0)
        GTEST_SKIP() << "a small file system of its own needs root and a mount namespace";
    TempDir store;
    const auto result =
        Shell("unshare -m sh -c " +
              Quote("mount -t tmpfs -o size=12k,mode=0700 tmpfs " + Quote(store.Path()) +
                    " && KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " " + Quote(certtest::KeysmithPath()) +
                    " --createAllCertificates; echo $?; ls -A " + Quote(store.Path())));
    EXPECT_EQ(result.out, "4\n.keysmith.lock\nQuorixAuthority.issued\nQuorixAuthority.issued.index\n");
    EXPECT_EQ(result.err, "Could not write certificate file [" + store.Path() +
                              "/QuorixAuthority.crt] ([Sandovar] OpenSslCertificateProcessing::WriteCertificate)\n"
                              "Can't open \"" +
                              store.Path() +
                              "/QuorixAuthority.crt\" for writing, No space left on device\n"
                              "Could not create Certificate Authority  - abort\n");

    // A folder that is not there: the file cannot be made.
    qxcertificate::OpenSslCertificateProcessing processing;
    const auto ca = processing.ReadCertificate(certtest::SharedStore::Path() + "/CmiClient.crt",
                                               certtest::SharedStore::Path() + "/CmiClient.key");
    ASSERT_TRUE(ca);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(processing.WriteCertificate(ca, store.File("missing/"), store.File("missing/")));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("Could not open certificate file [" + store.File("missing/CmiClient.crt") +
                             "] ([Sandovar] OpenSslCertificateProcessing::WriteCertificate)\n",
                         0),
              0u)
        << said;
}

} // namespace
