#pragma once

#include <cstdint>
#include <string>

#include "account/async/ErrorCode.h"

namespace qxguibackend
{
// The ids of the errors the account reports and reads, one set per category,
// so that a name carries its category with it: the same small number means
// something else in each numbering. halyard tells a wrong password from
// other failures by these names too.
namespace AccountErrors
{

// The backend's own numbers (ErrorCode::CategoryBackend).
enum class Backend : std::int32_t
{
    // Passed with every login-state change that no failure caused.
    None = 0,
    // The server refused a request of the backend; its text is kept.
    ServerRefused = 1,
    // No answer came in time.
    NoAnswer = 2,
    // A precondition of the operation is not met (no sender, no online
    // state, a login name that is too long).
    PreconditionFailed = 3,
    // The caller gave too little: no usable credentials, nothing to change.
    IncompleteInput = 4,
    // The command could not be handed to the sender.
    NotSent = 6,
    // The operation failed inside the client (encryption, an answer of an
    // unknown step, no device id, the account gone).
    InternalFailure = 7,
    // The final login answer lacks the account id or the session id.
    IncompleteAnswer = 8,
    // The login was cancelled.
    Cancelled = 9,
    // A login lost its connection too often.
    RestartsExhausted = 10,
};

// The account's own state refuses (ErrorCode::CategoryAccount).
enum class AccountState : std::int32_t
{
    // The account's state does not allow the operation now.
    NotNow = 0,
    // The device already has a login running.
    NoAccountSlot = 2,
};

// Codes of the master server (ErrorCode::CategoryMaster), as parameter 3 of
// its answers carries them.
enum class Master : std::int32_t
{
    // The session is no longer valid: the account logs in again.
    SessionInvalid = 9,
    Code24 = 24, // passed on with the server's text; no meaning to this program
    // Not an error: the final login answer then carries a value in its text.
    ResultWithValue = 33,
    Unavailable = 34,
    RefusedLogin = 40,
    RefusedRequest = 41,
    Code60 = 60, // passed on with the server's text; no meaning to this program
    // The stored credentials are no longer good: they are cleared.
    CredentialsRevoked = 66,
    WrongCredentials = 87,
    Code90 = 90, // passed on with the server's text; no meaning to this program
};

ErrorCode Make(Backend id, std::wstring message = std::wstring());
ErrorCode Make(AccountState id);

// The category counts as much as the id.
bool Is(const ErrorCode& error, Backend id);
bool Is(const ErrorCode& error, AccountState id);
bool Is(const ErrorCode& error, Master code);

} // namespace AccountErrors
} // namespace qxguibackend
