/*
 * Builds outcomes through two named makers; a success gets number 0, so any other number comes
 * from a failure.
 */
#include "certtool/Status.h"

#include <utility>

namespace qxcertificate
{

Status::Status(bool ok, std::string text, int number) : m_ok(ok), m_text(std::move(text)), m_number(number) {}

Status Status::Ok(std::string note) { return Status(true, std::move(note), 0); }

Status Status::Failure(std::string reason, int number) { return Status(false, std::move(reason), number); }

} // namespace qxcertificate
