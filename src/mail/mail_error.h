#pragma once

#include <QtGlobal>

// Error numbers of the mail session and messages service. 0 means success; every failure carries
// one of these, and the note's error table turns it into the sentence the user reads.
namespace MailError {
enum : qint32 {
    Success = 0,
    UserAbort = 32001,
    Failure = 32002,
    LoginFailure = 32003,
    DiskFull = 32004,
    InsufficientMemory = 32005,
    AccessDenied = 32006,
    TooManyRecipients = 32010,
    UnknownRecipient = 32014,
    BadRecipType = 32015,
    TextTooLarge = 32018,
    InvalidSession = 32019,
    AmbiguousRecipient = 32021,
    NetworkFailure = 32023,
    InvalidRecipients = 32025,
    NotSupported = 32026,
    SessionExists = 32050,
    NotInComposeBuffer = 32052,
    NoSession = 32053,
    NoRecipients = 32057,
};
} // namespace MailError

// Why a failure happened, where its number alone would send the clerk the wrong way: a proxy
// that refuses its login fails as a network failure, yet trying again never mends it; only the
// administrator can.
enum class FailureCause { Other, ProxyLogin };
