/*
 * Builds one data table shared by the program's reader tests and the set-up tests. Each row is a
 * whole user file made of a fixed recipients section and one of five base [mail] sections, with a
 * single key replaced, removed or added. Each row also says whether that file should be accepted.
 * A test calls addKeyCases from its _data slot and fetches the three columns by name.
 */
#pragma once

#include <QString>
#include <QTest>

// The cases of the key table that the program's reader and the set-up are both tested with: a
// complete account of some kind, one key set to a value, and whether the program takes it.
// Columns: "ini" (the user's whole file), "key", "accepted".
inline void addKeyCases() {
    // The names and types here must match every QFETCH that reads this table; a QFETCH with
    // another name or type fails the test.
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("accepted");

    // Every row starts with these two complete recipients, so whether a row is accepted depends
    // only on its [mail] key.
    const QString recipients =
        u"[recipients]\nfirst=bucho@example.co.jp\nsecond=kacho@example.co.jp\n"_qs;
    const QString smtp = u"transport=smtp\nurl=smtp://mail.example.co.jp:587\n"
                         "from=uketsuke@example.co.jp\n"_qs;
    // custom builds on smtp, so it carries url and from as well. It sets each OAuth key a custom
    // provider uses, so that dropping one alone, as the "missing" rows do, is what makes the row
    // fail.
    const QString custom = smtp + u"auth=oauth2\noauth_provider=custom\noauth_client_id=sekora\n"
                                  "oauth_authorize_url=https://id.example.co.jp/authorize\n"
                                  "oauth_token_url=https://id.example.co.jp/token\n"
                                  "oauth_scope=openid mail\n"_qs;
    // microsoft has no oauth_provider line. Its "url of the provider" row drops the url and is
    // still expected to pass, while smtp's "url missing" row is expected to fail.
    const QString microsoft = smtp + u"auth=oauth2\noauth_client_id=sekora\n"_qs;
    const QString graph = u"transport=graph\nfrom=uketsuke@example.co.jp\nauth=oauth2\n"
                          "oauth_client_id=sekora\n"_qs;
    // This base names TLS in its scheme; the "tls none with smtps" row expects tls=none to be
    // refused against it.
    const QString smtps = u"transport=smtp\nurl=smtps://mail.example.co.jp\n"
                          "from=uketsuke@example.co.jp\n"_qs;
    // The case's key takes the place of the base's line for it; a null value leaves it out.
    const auto add = [&](const char* name, const QString& base, const char* key,
                         const QString& value, bool accepted) {
        // Rebuilds the base line by line, leaving out any line for the case's key, then appends
        // the key last.
        QString mail;
        // SkipEmptyParts drops the empty piece after the final newline, so each kept line gets
        // back exactly one newline.
        for (const QString& line : base.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.section(u'=', 0, 0) != QLatin1String(key))
                mail += line + u'\n';
        }
        // Only a null QString, as in the "missing" rows, leaves the key out altogether.
        if (!value.isNull())
            mail += QLatin1String(key) + u'=' + value + u'\n';
        // The key column holds the bare key name, so a test can look up the message or mark for
        // that key.
        QTest::newRow(name) << recipients + u"[mail]\n"_qs + mail << QString::fromLatin1(key)
                            << accepted;
    };
    // Values are compared as written: each "in capitals" row, for transport, auth, tls and
    // oauth_provider, expects refusal.
    add("transport smtp", smtp, "transport", u"smtp"_qs, true);
    add("transport sendmail", smtp, "transport", u"sendmail"_qs, true);
    add("transport in capitals", smtp, "transport", u"SMTP"_qs, false);
    add("transport unknown", smtp, "transport", u"mapi"_qs, false);
    add("transport graph", graph, "transport", u"graph"_qs, true);
    // The Graph rows expect OAuth 2.0 only, and only an https url; an http or smtp url is refused.
    add("graph with a password", graph, "auth", u"password"_qs, false);
    add("graph at a national cloud", graph, "url", u"https://graph.microsoft.us/v1.0"_qs, true);
    add("graph over http", graph, "url", u"http://graph.example.co.jp/v1.0"_qs, false);
    add("graph at an smtp url", graph, "url", u"smtp://mail.example.co.jp:587"_qs, false);
    add("smtp at a web url", smtp, "url", u"https://mail.example.co.jp"_qs, false);
    add("proxy", graph, "proxy", u"http://proxy.example.co.jp:8080"_qs, true);
    // A login inside the proxy url is expected to pass, while "url with a login" on the SMTP url
    // is refused.
    add("proxy with a login", smtp, "proxy", u"http://u:p@proxy.example.co.jp:8080"_qs, true);
    add("proxy none", smtp, "proxy", u"none"_qs, true);
    add("proxy without a scheme", smtp, "proxy", u"proxy.example.co.jp:8080"_qs, false);
    add("url smtps", smtp, "url", u"smtps://mail.example.co.jp"_qs, true);
    add("url of the web", smtp, "url", u"http://mail.example.co.jp"_qs, false);
    add("url with a login", smtp, "url", u"smtp://u:p@mail.example.co.jp"_qs, false);
    add("url with a path", smtp, "url", u"smtp://mail.example.co.jp:587/pc01"_qs, false);
    add("url missing", smtp, "url", QString(), false);
    add("url of the provider", microsoft, "url", QString(), true);
    add("from with a display name", smtp, "from", u"受付 <uketsuke@example.co.jp>"_qs, false);
    add("from two addresses", smtp, "from", u"a@example.co.jp, b@example.co.jp"_qs, false);
    add("auth none", smtp, "auth", u"none"_qs, true);
    add("auth password, user from the sender", smtp, "auth", u"password"_qs, true);
    add("auth in capitals", smtp, "auth", u"Password"_qs, false);
    add("auth unknown", smtp, "auth", u"login"_qs, false);
    add("user", smtp, "user", u"uketsuke"_qs, true);
    add("password_command", smtp, "password_command", u"secret-tool lookup service sekora"_qs,
        true);
    add("tls required", smtp, "tls", u"required"_qs, true);
    // tls=none passes only on the plain smtp base, which has no user. Adding user=uketsuke, or
    // using the smtps base, makes it fail.
    add("tls none to a relay without a login", smtp, "tls", u"none"_qs, true);
    add("tls none with smtps", smtps, "tls", u"none"_qs, false);
    add("tls none with a login off this machine", smtp + u"user=uketsuke\n"_qs, "tls", u"none"_qs,
        false);
    add("tls in capitals", smtp, "tls", u"NONE"_qs, false);
    add("tls try", smtp, "tls", u"try"_qs, false);
    add("ca_file", smtp, "ca_file", u"/etc/ssl/office-ca.pem"_qs, true);
    // Together these rows bound timeout to whole seconds from 1 to 3600: 3600 passes, while 0,
    // 3601 and "30s" fail.
    add("timeout", smtp, "timeout", u"3600"_qs, true);
    add("timeout with a unit", smtp, "timeout", u"30s"_qs, false);
    add("timeout zero", smtp, "timeout", u"0"_qs, false);
    add("timeout past an hour", smtp, "timeout", u"3601"_qs, false);
    add("ehlo_name", smtp, "ehlo_name", u"pc01.example.co.jp"_qs, true);
    add("ehlo_name literal", smtp, "ehlo_name", u"[192.0.2.10]"_qs, true);
    // An ehlo_name needs a dot unless it is a bracketed address literal.
    add("ehlo_name without a dot", smtp, "ehlo_name", u"vm"_qs, false);
    add("oauth_provider google", custom, "oauth_provider", u"google"_qs, true);
    add("oauth_provider in capitals", custom, "oauth_provider", u"Google"_qs, false);
    add("oauth_client_id missing", custom, "oauth_client_id", QString(), false);
    add("oauth_client_secret", custom, "oauth_client_secret", u"GOCSPX-x"_qs, true);
    add("oauth_tenant", microsoft, "oauth_tenant", u"contoso.onmicrosoft.com"_qs, true);
    add("oauth_tenant with a slash", microsoft, "oauth_tenant", u"a/b"_qs, false);
    add("oauth_authorize_url over http", custom, "oauth_authorize_url",
        u"http://id.example.co.jp/authorize"_qs, false);
    // An http authorize url is refused, except one to 127.0.0.1.
    add("oauth_authorize_url to this machine", custom, "oauth_authorize_url",
        u"http://127.0.0.1:9/authorize"_qs, true);
    add("oauth_token_url missing", custom, "oauth_token_url", QString(), false);
    add("oauth_scope missing", custom, "oauth_scope", QString(), false);
    add("oauth_revocation_url", custom, "oauth_revocation_url", u"https://id.example.co.jp/r"_qs,
        true);
    add("oauth_revocation_url over http", custom, "oauth_revocation_url",
        u"http://id.example.co.jp/r"_qs, false);
}
