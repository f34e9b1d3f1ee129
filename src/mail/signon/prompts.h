#pragma once

#include "oauth/oauth.h"

#include <QString>
#include <functional>
#include <optional>

// What the logon dialog shows: the server and login, why it asks again (empty the first time)
// with the server's reply, and whether the password can be kept in the keyring (ticked already,
// or the reason when it cannot).
struct PasswordRequest {
    QString server;
    QString user;
    QString reason;
    QString detail;
    bool canRemember = false;
    bool remember = false;
    QString whyNotRemember;
};

struct PasswordAnswer {
    QString password;
    bool remember = false;
};

// Asks the user for a password; nothing means the user cancelled.
using PasswordPrompt = std::function<std::optional<PasswordAnswer>(const PasswordRequest&)>;

// What the OAuth 2.0 sign-in window shows: whose sign-in, for which login, and why it asks again
// (empty the first time).
struct SignInRequest {
    OAuthEndpoints endpoints;
    QString user;
    QString reason;
};

// Signs the user in at the provider, in the browser.
using SignInPrompt = std::function<OAuthOutcome(const SignInRequest&)>;
