#pragma once

#include <ostream>
#include <string>

namespace qxcertificate
{
namespace Detail
{

// A certificate and its private key live in two files, and no rename can
// replace two files at once. The pair is therefore replaced in steps that a
// later run can finish: both new files are written in full under scratch
// names, the certificate's scratch file is then renamed to a "next" name,
// which commits the pair, and only then are the key and the certificate
// renamed into place. A run that is killed before the commit leaves the old
// pair untouched; one killed after it leaves a committed pair that
// RecoverPairs completes.
//
// Names used in the folder for the entry <name>:
//   .<name>.key.new   the new key, 0600 from its creation
//   .<name>.crt.new   the new certificate, before the commit
//   .<name>.crt.next  the new certificate, after the commit
class PairedFiles
{
public:
    // Which file a failed replacement failed at, and whether that file could
    // be made at all (the failure came while writing or renaming it).
    struct Failure
    {
        bool key = false;
        bool opened = false;
    };

    // Replaces <folder>/<name>.crt (mode 0644) and <folder>/<name>.key (0600),
    // both modes exact. On failure returns false with the reason in error;
    // before the commit nothing is changed.
    static bool Replace(const std::string& folder, const std::string& name,
                        const std::string& certificateText, const std::string& keyText,
                        std::string& error, Failure* failure = nullptr);

    // Completes every committed replacement in the folder, removes the scratch
    // files of uncommitted ones and the temporary files of interrupted single
    // writes. Each repair is told on report. Only call it while no other run
    // works in the folder (under the store lock). False when the folder cannot
    // be read or a repair failed; the reason is on report.
    static bool Recover(const std::string& folder, std::ostream& report);

    // True for a name that only an interrupted replacement or write leaves.
    static bool IsLeftover(const std::string& entry);

    // The folder's path with a '/' at its end, for a name to follow.
    static std::string WithSlash(const std::string& folder);
};

} // namespace Detail
} // namespace qxcertificate
