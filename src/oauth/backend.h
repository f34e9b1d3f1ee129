#pragma once

#include "oauth/oauth.h"

// What the OAuth 2.0 module, the part of the client that needs Qt Network and Qt Network
// Authorization, offers. The module is loaded only once a sign-in or a refresh runs, so a
// program that never needs one never loads those libraries.
struct OAuthBackend {
    // Raised whenever this table changes, so that a module left from another build is refused.
    static constexpr int kVersion = 6;
    int version;
    OAuthOutcome (*refresh)(const OAuthEndpoints& endpoints, const QString& refreshToken,
                            Deadline end);
    // Starts a sign-in of `login` in the browser; `done` is called once, however it ends. Deleting
    // the returned object ends the wait. Nothing is returned when nothing can listen on 127.0.0.1;
    // `done` has then been called.
    QObject* (*signIn)(const OAuthEndpoints& endpoints, const QString& login,
                       const std::function<void(const QUrl&)>& openBrowser,
                       const std::function<void(const OAuthOutcome&)>& done);
    // The port the redirect comes to while the sign-in waits.
    quint16 (*port)(const QObject* signIn);
    QString (*revoke)(const OAuthEndpoints& endpoints, const QString& refreshToken);
};

// The module exports its backend as extern "C" const OAuthBackend* sekora_oauth_backend().
