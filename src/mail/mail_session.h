#pragma once

#include "mail/config/config.h"
#include "mail/mail_error.h"
#include "mail/roads/transport.h"
#include "mail/signon/prompts.h"

#include <memory>

class LoginSecret;

// What a sign-on came to: the error number, and for a failure the kind of fault and its detail
// (the server's reply or the system's error; never a password).
struct SignOnReport {
    qint32 number = 0;
    SignOnFault fault = SignOnFault::None;
    QString detail;
};

// Signs on with `config` the one way the program does, at start-up and in the set-up's connection
// test: obtains the secret, proves it within the timeout, and after a refused password asks
// again for as long as the user answers. On success `transport` holds the proven transport.
// Can yield LoginFailure, UserAbort, NetworkFailure, AccessDenied, InsufficientMemory, Failure.
SignOnReport signOnWith(const MailConfig& config, LoginSecret& secret,
                        std::unique_ptr<Transport>& transport,
                        const QString& trialRecipient = QString());

// The mail session: signs on to the configured mail system and off again. One signed-on session
// at a time; each sign-on gets a new 32-bit identifier, so an identifier outlives its session
// only as a stale value that the messages service refuses.
class MailSession {
  public:
    MailSession();
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    // Shown at sign-on when the SMTP server needs a password that is neither configured nor kept
    // in the keyring, and once more when the server refuses a kept one.
    void setPasswordPrompt(PasswordPrompt prompt) { m_prompt = std::move(prompt); }

    // Shown when Sekora signs in at the OAuth 2.0 provider itself and no saved sign-in serves.
    void setSignInPrompt(SignInPrompt prompt) { m_signInPrompt = std::move(prompt); }

    // Shown at sign-on when the files name no account yet (a first start). Returns nothing when
    // the user cancelled, else the password typed into it (empty when none was) or the tokens of
    // the sign-in done there, used for this sign-on.
    struct SetupResult {
        QString password;
        OAuthTokens tokens;
    };
    using SetupPrompt = std::function<std::optional<SetupResult>()>;
    void setSetupPrompt(SetupPrompt prompt) { m_setupPrompt = std::move(prompt); }

    // Told, with the keyring's reason, when a password the user asked to keep could not be kept.
    using Notice = std::function<void(const QString&)>;
    void setPasswordNotKept(Notice notice) { m_passwordNotKept = std::move(notice); }

    // This mail system never fetches mail, so the setting is accepted and has no effect.
    qint32 setDownLoadMail(bool download);

    // 1 signs on: reads the configuration (after the set-up prompt when there is none) and
    //   proves it (SMTP connects and logs in).
    //   Can yield SessionExists, LoginFailure, UserAbort (set-up or logon dialog cancelled),
    //   NetworkFailure, AccessDenied, InsufficientMemory, Failure.
    // 2 signs off. Can yield NoSession.
    // Other actions yield NotSupported.
    qint32 setAction(qint16 action);

    // Whether the keyring holds something else now than the password or sign-in this session
    // uses (another Sekora process saved, forgot or renewed it): the session should sign off, so
    // that the next send signs on with what the keyring holds. Reading the keyring may take a
    // moment, the event loop running.
    bool keyringChanged() const;

    // Why the last sign-on or send failed, where its number alone would advise wrong.
    FailureCause lastFailureCause() const { return m_lastCause; }

    // The identifier of the signed-on session, 0 when there is none.
    qint32 SessionID() const { return m_sessionId; }

    static constexpr qint16 SignOn = 1;
    static constexpr qint16 SignOff = 2;

    // The configured sender of the signed-on session.
    QString sender() const { return m_config.from; }

    // For the messages service's send, with a signed-on session: runs one `exchange` with the
    // transport; renews an OAuth 2.0 access token that runs out first; after a refused login,
    // signs on again (the secret's retryAfterRefusal) and runs it again with a fresh deadline.
    // When nothing more can be tried, the session signs off, so that the next send signs on
    // from the start.
    // Can yield what the exchange yields, and UserAbort, LoginFailure, NetworkFailure, Failure.
    qint32 deliver(const std::function<qint32(Transport&, Deadline)>& exchange);

  private:
    qint32 signOn();

    PasswordPrompt m_prompt;
    SignInPrompt m_signInPrompt;
    SetupPrompt m_setupPrompt;
    Notice m_passwordNotKept;
    qint32 m_sessionId = 0;
    MailConfig m_config;
    std::unique_ptr<LoginSecret> m_secret;
    // The host whose password the keyring held at the last sign-on, kept across a sign-off.
    QString m_keptHost;
    std::unique_ptr<Transport> m_transport;
    FailureCause m_lastCause = FailureCause::Other;
};
