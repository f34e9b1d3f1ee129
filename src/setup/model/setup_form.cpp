#include "setup/model/setup_form.h"

#include "mail/config/address.h"
#include "mail/report/report.h"
#include "mail/signon/password_store.h"

#include <algorithm>

namespace {

const QString kLockedNote = u"管理者が設定した項目です。変更できません。"_qs;
const QString kNoClientId =
    u"サインインに必要なクライアント ID が設定されていません。クライアント ID はメールの管理者が"
    "設定します。この画面をメールの管理者に見せてください。"_qs;
const QString kLockedProblem =
    u"管理者が設定したこの値は使えません。この画面をメールの管理者に見せてください。"_qs;

// Every field of the form, as accountProblems() names them.
const QStringList kFields{u"from"_qs,         u"first"_qs,    u"second"_qs,   u"method"_qs,
                          u"host"_qs,         u"port"_qs,     u"security"_qs, u"auth"_qs,
                          u"provider"_qs,     u"tenant"_qs,   u"clientId"_qs, u"clientSecret"_qs,
                          u"authorizeUrl"_qs, u"tokenUrl"_qs, u"scope"_qs,    u"user"_qs,
                          u"password"_qs,     u"command"_qs,  u"ca"_qs,       u"ehlo"_qs,
                          u"timeout"_qs};
// The rows that wait under 詳細設定, always; and those that wait there once the server was found.
const QStringList kAdvancedRows{u"command"_qs, u"ca"_qs, u"ehlo"_qs, u"timeout"_qs};
const QStringList kServerRows{u"method"_qs,     u"host"_qs,     u"port"_qs,  u"security"_qs,
                              u"foundWhere"_qs, u"provider"_qs, u"tenant"_qs};
// The rows of a mail server's account, beyond the addresses.
const QStringList kAccountRows{
    u"host"_qs,     u"port"_qs,        u"security"_qs, u"foundWhere"_qs,   u"auth"_qs,
    u"provider"_qs, u"tenant"_qs,      u"clientId"_qs, u"clientSecret"_qs, u"authorizeUrl"_qs,
    u"tokenUrl"_qs, u"scope"_qs,       u"user"_qs,     u"password"_qs,     u"remember"_qs,
    u"signIn"_qs,   u"signInState"_qs, u"advanced"_qs, u"command"_qs,      u"ca"_qs,
    u"ehlo"_qs,     u"timeout"_qs};
// The sign-in's rows, shown where Sekora signs in itself.
const QStringList kSignInRows{u"provider"_qs,     u"tenant"_qs,       u"clientId"_qs,
                              u"clientSecret"_qs, u"authorizeUrl"_qs, u"tokenUrl"_qs,
                              u"scope"_qs,        u"signIn"_qs,       u"signInState"_qs};
// Graph has no server, port or security to choose, nor a name to greet a server with.
const QStringList kServerOnly{u"host"_qs, u"port"_qs, u"security"_qs, u"foundWhere"_qs, u"ehlo"_qs};

// The keyring's and the network's own words are English and may name a file: they go to the
// failure line, and the clerk reads in Japanese what happened and what to do.
void logTrouble(const QString& problem) {
    reportMailFailure(u"keyring"_qs, problem);
}

// Every key whose value the files hold but cannot read.
QStringList unreadableValues(const ConfigFiles& files) {
    QStringList found;
    for (const ConfigKey& key : configKeys()) {
        const IniValue value = files.value(key.group, key.name);
        if (value.state == IniValue::State::Unreadable)
            found +=
                KeyProblem{&key, value.text, value.problem}.line(files.fileOf(key.group, key.name));
    }
    return found;
}

} // namespace

bool userFileIntact(const ConfigFiles& files) {
    return files.userFileReadable() && files.user().problems().isEmpty() &&
           std::none_of(configKeys().begin(), configKeys().end(), [&files](const ConfigKey& key) {
               return files.user().value(key.group, key.name).state == IniValue::State::Unreadable;
           });
}

SetupForm::SetupForm() : m_files(std::make_unique<ConfigFiles>(IniFile::Mode::Lenient)) {
    const ConfigFiles& files = *m_files;
    m_shown = readAccount(files);
    // At a first start the recipients are the clerk's to type: the program's own presets are
    // examples, and a note must never go to an example because OK was pressed.
    if (!files.hasAccount()) {
        if (files.value("recipients", "first").state == IniValue::State::Missing)
            m_shown.first.clear();
        if (files.value("recipients", "second").state == IniValue::State::Missing)
            m_shown.second.clear();
    }
    m_edited = m_shown;
    m_fileProblems = files.problems() + unreadableValues(files);
    // A locked key is the administrator's: the user's file cannot override it.
    for (const QString& field : kFields) {
        const QStringList keys = fieldKeys(field);
        if (std::any_of(keys.cbegin(), keys.cend(),
                        [&files](const QString& key) { return files.isLocked(qPrintable(key)); }))
            m_locked += field;
    }
    const Account& a = m_shown;
    // A first start without a server from the administrator begins with the address alone.
    if (!files.hasAccount() && a.host.isEmpty() && a.method == Account::Method::Smtp &&
        !m_locked.contains(u"host"_qs)) {
        m_stage = Stage::Address;
        m_discoveryLine = u"差出人アドレスを入力すると、メール サーバーの設定を探します。"_qs;
    }
    m_advancedShown = !a.command.isEmpty() || !a.caFile.isEmpty() || !a.ehloName.isEmpty() ||
                      a.timeout != Account().timeout;
}

SetupForm::~SetupForm() = default;

QString SetupForm::lockedNote() {
    return kLockedNote;
}

QStringList SetupForm::fileNotices() const {
    return m_files->notices();
}

bool SetupForm::take(const Account& fields) {
    Account a = fields;
    // The port follows the security choice unless the user chose a port of their own.
    if (a.security != m_edited.security && a.port == m_edited.port &&
        a.port == defaultPort(m_edited.security))
        a.port = defaultPort(a.security);
    // Graph takes an OAuth 2.0 token and nothing else; leaving it gives back the login chosen
    // before.
    if (a.method == Account::Method::Graph) {
        if (m_edited.method != Account::Method::Graph)
            m_authBeforeGraph = m_edited.auth;
        a.auth = MailConfig::Auth::OAuth2;
    } else if (m_edited.method == Account::Method::Graph && m_authBeforeGraph) {
        a.auth = *std::exchange(m_authBeforeGraph, std::nullopt);
    }
    // A found server the user replaced is no longer what the look-up's line speaks of.
    if (!m_foundLine.isEmpty() && a.host != m_discoveredHost && m_edited.host == m_discoveredHost) {
        if (m_discoveryLine.startsWith(m_foundLine))
            m_discoveryLine.clear();
        m_foundLine.clear();
        m_foundWhere.clear();
    }
    m_edited = a;
    return !(a == fields);
}

bool SetupForm::shows(const QString& row) const {
    const Account& a = m_edited;
    if (row == u"from" || row == u"first" || row == u"second")
        return true;
    if (row == u"discovery")
        return !m_discoveryLine.isEmpty();
    // The server's own rows wait under 詳細設定 once the look-up found them; the method with
    // them, as a server was found for it.
    const bool here = m_stage != Stage::Address &&
                      (m_advancedShown || (!kAdvancedRows.contains(row) &&
                                           (m_stage == Stage::Full || !kServerRows.contains(row))));
    if (row == u"method")
        return here;
    if (row == u"test")
        return m_stage != Stage::Address;
    if (!kAccountRows.contains(row))
        return false;
    const bool smtp = a.method == Account::Method::Smtp;
    const bool graph = a.method == Account::Method::Graph;
    bool visible = (smtp || (graph && !kServerOnly.contains(row))) && here;
    if (kSignInRows.contains(row)) {
        // Each where the key table says its key applies (the sign-in's buttons with the client
        // ID); Google's secret is no Microsoft's. Sekora signs in itself unless a token helper
        // is configured.
        const AccountShape shape{int(a.method), int(a.auth), int(a.provider), !a.command.isEmpty()};
        const QByteArray key = fieldKeys(row).value(0, u"oauth_client_id"_qs).toLatin1();
        visible = visible && a.auth == MailConfig::Auth::OAuth2 && a.command.isEmpty() &&
                  keyApplies(configKey(key), shape) &&
                  (row != u"clientSecret" || a.provider != MailConfig::Provider::Microsoft) &&
                  (row != u"signInState" || !signInLine().isEmpty());
    }
    if (row == u"password" || row == u"remember")
        visible = visible && passwordUsed();
    if (row == u"foundWhere")
        visible = visible && !m_foundWhere.isEmpty();
    return visible;
}

void SetupForm::showEverything() {
    if (m_stage == Stage::Address)
        m_stage = Stage::Full;
}

bool SetupForm::offersNoSecurity() const {
    // A password crosses the network in clear without TLS: only to this machine. A relay on the
    // office network that takes no login may go without.
    return isLoopbackHost(m_edited.host) || m_edited.auth == MailConfig::Auth::None;
}

bool SetupForm::authChoosable() const {
    return m_edited.method != Account::Method::Graph && !m_locked.contains(u"auth"_qs);
}

QMap<QString, QString> SetupForm::problems(Check check) const {
    const Account& a = m_edited;
    QMap<QString, QString> found = accountProblems(a, *m_files);
    // The test asks nobody: without a password typed or saved it could only fail.
    const bool typed = a.method == Account::Method::Smtp && passwordUsed();
    if (check == Check::ForTest && typed && password.isEmpty() && m_saved != Saved::Yes &&
        a.command.isEmpty())
        found.insert(u"password"_qs, u"接続テストにはパスワードが必要です。入力してください。"_qs);
    // Keeping a password needs one: typed here, or the one saved already (moved along when the
    // server or login changes).
    if (typed && remember && password.isEmpty() && m_saved != Saved::Yes)
        found.insert(u"password"_qs, u"保存するパスワードを入力してください。"_qs);
    return found;
}

bool SetupForm::check(Check check) {
    m_checking = true;
    const QMap<QString, QString> found = problems(check);
    const bool folded = std::any_of(found.keyBegin(), found.keyEnd(), [this](const QString& key) {
        return (kAdvancedRows.contains(key) || kServerRows.contains(key)) && !shows(key);
    });
    if (check != Check::Quietly && folded && m_edited.method == Account::Method::Smtp &&
        m_stage != Stage::Address)
        m_advancedShown = true;
    return found.isEmpty();
}

QMap<QString, SetupForm::Mark> SetupForm::marks(Check check) const {
    QMap<QString, QString> found = problems(check);
    QMap<QString, QString> hints = accountHints(m_edited);
    // A locked value the program cannot use is the administrator's to mend: it is pointed out,
    // and the user may still save what is theirs.
    for (const QString& key : m_locked) {
        if (found.remove(key))
            hints.insert(key, kLockedProblem);
        // The server's port and security are locked with it: said once, under the server.
        else if (key != u"port" && key != u"security")
            hints.insert(key, kLockedNote);
    }
    QMap<QString, Mark> marked;
    for (const QString& field : kFields) {
        if (!shows(field))
            continue;
        if (m_checking && found.contains(field))
            marked.insert(field, {found.value(field), true});
        else if (hints.contains(field))
            marked.insert(field, {hints.value(field), false});
    }
    return marked;
}

QString SetupForm::lookUp() {
    const Account& a = m_edited;
    const QString domain = lookupDomain(a.from);
    // A server typed in, chosen by the administrator, or not used at all is left alone.
    if (domain.isEmpty() || domain == m_lookedUp || a.method == Account::Method::Sendmail ||
        a.method == Account::Method::Maildir || (!a.host.isEmpty() && a.host != m_discoveredHost) ||
        m_locked.contains(u"host"_qs) || !isPlainAddress(a.from))
        return QString();
    m_lookedUp = domain;
    m_discoveryLine = u"%1 のメール サーバーを探しています…"_qs.arg(domain);
    return domain;
}

SetupForm::Told SetupForm::lookedUp(Discovery::Outcome outcome, const FoundServer& found) {
    Told told;
    switch (outcome) {
    case Discovery::Outcome::Found: {
        Account a = m_edited;
        applyFound(a, found);
        Account& e = m_edited;
        e.method = a.method;
        e.host = a.host;
        e.security = a.security;
        e.port = a.port;
        e.auth = a.auth;
        // A login name the user typed stays.
        if (e.user.isEmpty() || e.user == m_discoveredUser)
            e.user = a.user;
        m_discoveredUser = a.user;
        e.provider = a.provider;
        e.authorizeUrl = a.authorizeUrl;
        e.tokenUrl = a.tokenUrl;
        e.scope = a.scope;
        m_discoveredHost = a.host;
        if (m_stage == Stage::Address)
            m_stage = Stage::Found;
        // Where it came from, and the port and security, wait under 詳細設定 with the server.
        const QString security =
            a.security == Account::Security::Tls ? u"SSL/TLS"_qs : u"STARTTLS"_qs;
        m_foundWhere =
            u"見つけた場所: %1 (ポート %2、%3)"_qs.arg(sourceName(found)).arg(a.port).arg(security);
        m_foundLine = u"%1 のメール サーバー %2 が見つかりました。"_qs.arg(
            m_lookedUp, a.method == Account::Method::Graph ? u"Microsoft 365"_qs : a.host);
        if (!found.warning.isEmpty())
            m_foundLine += u"\n注意: "_qs + found.warning;
        told.text = m_foundLine;
        if (a.auth == MailConfig::Auth::OAuth2 && a.clientId.isEmpty()) {
            told.text += u"\n"_qs + kNoClientId;
        } else if (a.auth == MailConfig::Auth::OAuth2) {
            told.text += u"\n次に「サインイン…」を押して、ブラウザーでサインインしてください。"_qs;
            told.next = u"signIn"_qs;
        } else if (a.auth == MailConfig::Auth::Password) {
            told.text += u"\n次にパスワードを入力して、「接続テスト」か OK を押してください。"_qs;
            told.next = u"password"_qs;
        }
        if (m_stage == Stage::Found)
            told.text += u"\nサーバーの細かい設定は「詳細設定を表示」で見られます。"_qs;
        break;
    }
    case Discovery::Outcome::NothingFound:
        forgetFound();
        m_stage = Stage::Full;
        told.text = u"%1 のメール サーバーの設定は見つかりませんでした。サーバー、ポート、暗号化を"
                    "入力してください。わからないときは、メールの管理者に聞いてください。"_qs.arg(
                        m_lookedUp);
        told.next = u"host"_qs;
        break;
    case Discovery::Outcome::Cancelled:
        forgetFound();
        m_stage = Stage::Full;
        told.text = u"検索を中止しました。サーバー、ポート、暗号化を入力してください。"_qs;
        told.next = u"host"_qs;
        break;
    }
    m_discoveryLine = told.text;
    return told;
}

void SetupForm::forgetFound() {
    // What an earlier look-up found belongs to the domain before: it must not pass for this one's.
    if (!m_discoveredHost.isEmpty() && m_edited.host == m_discoveredHost)
        m_edited.host.clear();
    if (!m_discoveredUser.isEmpty() && m_edited.user == m_discoveredUser)
        m_edited.user.clear();
    m_discoveredHost.clear();
    m_discoveredUser.clear();
    m_foundLine.clear();
    m_foundWhere.clear();
}

QString SetupForm::chooseProvider() {
    Account& e = m_edited;
    Account a = e;
    applyProvider(a);
    const bool filled = m_beforeProvider && e.host == m_providerHost;
    if (e.auth != MailConfig::Auth::OAuth2 || e.provider == MailConfig::Provider::Custom) {
        if (filled) {
            e.host = m_beforeProvider->host;
            e.port = m_beforeProvider->port;
            e.security = m_beforeProvider->security;
        }
        m_beforeProvider.reset();
        return QString();
    }
    if (!e.host.isEmpty() && !filled)
        return QString();
    if (!m_beforeProvider)
        m_beforeProvider = Server{e.host, e.port, e.security};
    e.host = a.host;
    e.port = a.port;
    e.security = a.security;
    m_providerHost = a.host;
    return u"サーバーを %1 (ポート %2) にしました。"_qs.arg(a.host).arg(a.port);
}

QString SetupForm::tested(const SignOnReport& report) {
    const Account& tested = m_edited;
    QString said = explainResult(report, tested);
    // Many servers name an account by the address's local part alone: a login name that was
    // found or defaulted, and may not send as the sender, is offered in that form, once.
    const QString login = tested.login();
    if (report.fault == SignOnFault::SenderRefused && !m_offeredLocalPart && login.contains(u'@') &&
        (tested.user.isEmpty() || tested.user == m_discoveredUser)) {
        m_offeredLocalPart = true;
        const QString local = login.section(u'@', 0, -2);
        m_edited.user = local;
        m_discoveredUser = local;
        said += u"\nログイン名を %1 に変えました。もう一度「接続テスト」を押して確かめて"
                "ください。"_qs.arg(local);
    }
    // The look-up's next step has been taken: its line says only what was found.
    if (!m_foundLine.isEmpty())
        m_discoveryLine = m_foundLine;
    return said;
}

QString SetupForm::signInLine() const {
    // Without the office's client ID there is no sign-in to offer; the administrator sets it.
    return m_signInLine.isEmpty() && m_edited.clientId.isEmpty() ? kNoClientId : m_signInLine;
}

void SetupForm::signedIn(const OAuthOutcome& outcome, const QString& failure) {
    if (outcome.kind != OAuthOutcome::Kind::Granted) {
        // A sign-in that did not succeed leaves nothing behind.
        m_signInLine = failure;
        return;
    }
    tokens = outcome.tokens;
    m_signInLine =
        u"サインインしました: "_qs + (tokens.account.isEmpty() ? m_edited.login() : tokens.account);
    if (m_saved == Saved::Unknown)
        m_signInLine += u"\nキーリングが使えないため、サインインはｾｺﾗを終了するまで有効です。"
                        "次に起動したときに、もう一度サインインが必要です。"_qs;
}

void SetupForm::signOut() {
    // Revoked at the provider where it offers that (RFC 7009), so that a copy of the token is of
    // no use to anyone; forgotten here in any case.
    const OAuthEndpoints endpoints = accountEndpoints(m_shown);
    QString saved, problem, notRevoked;
    if (!endpoints.revocation.isEmpty()) {
        QStringList held{tokens.refresh};
        if (PasswordStore::read(signInPlace(endpoints), m_shown.login(), saved, problem,
                                PasswordStore::Kind::RefreshToken) == PasswordStore::Status::Found)
            held += saved;
        held.removeAll(QString());
        held.removeDuplicates();
        for (const QString& token : std::as_const(held)) {
            if (const QString failed = revokeToken(endpoints, token); !failed.isEmpty())
                notRevoked = failed;
        }
    }
    const bool forgotten =
        PasswordStore::forget(signInPlace(endpoints), m_shown.login(), problem,
                              PasswordStore::Kind::RefreshToken) &&
        PasswordStore::forget(signInPlace(accountEndpoints(m_edited)), m_edited.login(), problem,
                              PasswordStore::Kind::RefreshToken);
    tokens = {};
    if (forgotten)
        m_savedSignIn = Saved::No;
    m_signInLine = forgotten ? u"サインアウトしました。"_qs
                             : u"保存されたサインインを削除できませんでした。"_qs;
    if (!forgotten)
        logTrouble(problem);
    if (!notRevoked.isEmpty()) {
        m_signInLine += u"\nサインインの取り消しをプロバイダーに届けられませんでした。"_qs;
        logTrouble(notRevoked);
    }
}

QString SetupForm::lookUpSaved() {
    QString saved, problem;
    if (m_shown.auth == MailConfig::Auth::OAuth2 &&
        PasswordStore::read(signInPlace(accountEndpoints(m_shown)), m_shown.login(), saved, problem,
                            PasswordStore::Kind::RefreshToken) == PasswordStore::Status::Found) {
        m_savedSignIn = Saved::Yes;
        m_signInLine = u"サインイン済みです。"_qs;
    }
    switch (PasswordStore::read(accountUrl(m_shown), m_shown.login(), saved, problem)) {
    case PasswordStore::Status::Found:
        m_saved = Saved::Yes;
        remember = true;
        break;
    case PasswordStore::Status::NotFound:
        // Saving is what most want where a keyring is there; the box starts ticked.
        m_saved = Saved::No;
        remember = true;
        break;
    case PasswordStore::Status::Unavailable:
        logTrouble(problem);
        return PasswordStore::storeName() + u" が使えないため、パスワードを保存できません。"_qs;
    }
    return QString();
}

QString SetupForm::settleSecrets() const {
    const Account& edited = m_edited;
    if (edited.method != Account::Method::Smtp && edited.method != Account::Method::Graph)
        return QString();
    QString problem;
    if (edited.auth == MailConfig::Auth::OAuth2) {
        // The new sign-in is kept for the account as it now stands, and only it.
        if (tokens.refresh.isEmpty() || m_saved == Saved::Unknown ||
            PasswordStore::write(signInPlace(accountEndpoints(edited)), edited.login(),
                                 tokens.refresh, problem, PasswordStore::Kind::RefreshToken))
            return QString();
        logTrouble(problem);
        return u"設定は保存しましたが、サインインをキーリングに保存できませんでした。次に起動した"
               "ときに、もう一度サインインが必要です。"_qs;
    }
    if (!passwordUsed())
        return QString();
    const QString oldUrl = accountUrl(m_shown), newUrl = accountUrl(edited);
    const bool moved = PasswordStore::entryKey(oldUrl, m_shown.login()) !=
                       PasswordStore::entryKey(newUrl, edited.login());
    QString kept = password;
    bool done = true;
    if (remember) {
        if (kept.isEmpty() && moved && m_saved == Saved::Yes)
            PasswordStore::read(oldUrl, m_shown.login(), kept, problem);
        if (!kept.isEmpty())
            done = PasswordStore::write(newUrl, edited.login(), kept, problem);
        if (done && moved && m_saved == Saved::Yes)
            done = PasswordStore::forget(oldUrl, m_shown.login(), problem);
    } else if (m_saved == Saved::Yes) {
        done = PasswordStore::forget(oldUrl, m_shown.login(), problem) &&
               PasswordStore::forget(newUrl, edited.login(), problem);
    }
    if (done)
        return QString();
    logTrouble(problem);
    return u"設定は保存しましたが、パスワードをキーリングに保存 (または削除) できませんでした。"
           "次に起動したときに、パスワードを聞かれることがあります。"_qs;
}
