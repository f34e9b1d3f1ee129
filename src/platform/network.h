#pragma once

#include <QString>

// The proxy this machine names for HTTPS requests, as text to be read the way curl reads it
// (mail/config.h's httpsProxyFor decides from it).
struct SystemProxy {
    QString url;    // empty: none
    QString bypass; // the hosts it leaves out, as no_proxy writes them
    QString source; // where it was named, for a line that says it cannot be used
};

// The environment's, as curl reads it: https_proxy, else HTTPS_PROXY; no_proxy, else NO_PROXY.
SystemProxy environmentHttpsProxy();

// The proxy for an HTTPS request to `host`: on Linux the environment's; on Windows the
// environment's, else the one the Internet settings name for it (an automatic configuration
// script included), which may take a moment to ask.
SystemProxy systemHttpsProxy(const QString& host);
