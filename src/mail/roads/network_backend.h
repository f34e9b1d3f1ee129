#pragma once

#include "mail/roads/transport.h"

// What the module of the network roads (smtp and graph, through libcurl) offers. libcurl and the
// libraries it brings (TLS, HTTP/2, Kerberos, LDAP, ...) are a good part of what a program loads
// at start; as a module they load at the first sign-on, after the window has painted.
struct NetworkRoadsBackend {
    // Raised whenever this table changes, so that a module left from another build is refused.
    static constexpr int kVersion = 1;
    int version;
    // The transport `config` chooses (smtp or graph), with `secret`; `silent` when the program
    // leaves the failure lines out (sekora-settings --print), for the module's own lines too.
    Transport* (*make)(const MailConfig& config, const QString& secret, bool silent);
};

// The module exports its backend as extern "C" const NetworkRoadsBackend* sekora_mail_backend().
