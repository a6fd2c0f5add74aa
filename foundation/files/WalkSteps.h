#pragma once

#include "foundation/files/TrustedPath.h"

#include <deque>
#include <string>
#include <sys/stat.h>

namespace qxfiles
{

// What the two walks from the root share, TrustedPath's by name and
// TrustedOpen's by descriptor: how a path splits into steps, whose entries
// count as ours, and how a verdict about an object met on the way is told.
namespace walksteps
{

// As the kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

// The components of a path, in order, without empty ones and ".".
std::deque<std::string> Components(const std::string& path);

// Root or the effective user.
bool TrustedOwner(uid_t owner);

// What a failed lstat, open or fstat means: nothing there (ENOENT, ENOTDIR)
// or a status that cannot be read.
TrustedPath::Problem ProblemOf(int error);

// A verdict about an object met on the way, with what its status showed.
// Where is left out for the path itself, which the caller prints before the
// cause.
TrustedPath::Verdict At(TrustedPath::Problem problem, TrustedPath::Kind kind, TrustedPath::Subject subject,
                        const std::string& where, int error = 0, const struct stat* info = nullptr);

} // namespace walksteps
} // namespace qxfiles
