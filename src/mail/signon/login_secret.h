#pragma once

#include "mail/config/config.h"
#include "mail/roads/transport.h"
#include "mail/signon/prompts.h"

// The password or access token of a session, and where it came from: the configured command
// (a token helper prints a fresh token), the desktop keyring, the logon dialog, or an OAuth 2.0
// sign-in at the provider, whose refresh token the keyring keeps and whose access token is
// renewed before it runs out.
class LoginSecret {
  public:
    // Without a prompt, a password that is neither configured nor kept is a LoginFailure. A
    // `typed` password (from the set-up dialog) is used before the keyring or the prompt.
    LoginSecret(const MailConfig& config, PasswordPrompt prompt, const QString& typed = QString());

    // Where an OAuth 2.0 sign-in is asked for; without one, a sign-in the keyring does not hold
    // is a LoginFailure.
    void setSignInPrompt(SignInPrompt prompt) { m_signIn = std::move(prompt); }
    // The host whose password the keyring held at the session's last sign-on: when the
    // administrator has moved the account to another host since, the dialog says so, with the
    // save box ticked as it was.
    void setFormerHost(const QString& host) { m_formerHost = host; }
    // Whether the password in use is the one the keyring holds.
    bool isKept() const { return m_fromKeyring; }
    // Tokens of a sign-in the set-up just did, used before the keyring. `saved`: the set-up has
    // put them into the keyring, which is the truth about them from now on; otherwise (its
    // connection test, before OK) they are renewed on their own and never written there.
    void handOver(const OAuthTokens& tokens, bool saved);
    // The tokens in use: after a renewal, those the provider issued last.
    OAuthTokens tokens() const { return m_tokens; }

    // Whether the keyring now holds something else for this login than the secret in use: a
    // password saved or forgotten since, a sign-in made, renewed or ended elsewhere. A typed
    // password that was never kept stays in use while the keyring holds none; a keyring that
    // does not answer has changed nothing.
    bool keyringDiffers() const;

    // Finds the secret by `end`; an empty one when the configuration asks for no login. A saved
    // password is used without asking; a saved sign-in is renewed without asking.
    // Can yield UserAbort (a dialog was cancelled), LoginFailure (a failing command, no way to
    // ask, a refused sign-in), NetworkFailure (the provider out of reach; its sign-in stays
    // saved), Failure.
    qint32 obtain(Deadline end);

    // Before a send: renews the access token when it has run out or is about to, by `end`.
    // `renewed` tells whether value() changed. A provider that refuses the saved sign-in has the
    // sign-in window shown once, saying why.
    // Can yield UserAbort, LoginFailure, NetworkFailure, Failure.
    qint32 renewIfDue(Deadline end, bool& renewed);

    // After the server refused the login (`reply`: what it said), finds a fresh secret as a
    // first sign-on would: the command runs again; the access token is renewed with the refresh
    // token the keyring holds now (another Sekora process may have rotated it, or signed out);
    // a password that the keyring now holds in place of the refused one is taken; otherwise the
    // user is asked again, told why (a refused saved password is forgotten first). The command,
    // the renewal and the keyring are tried once per attempt (see startAttempt()); the user is
    // asked for as long as the user answers. Returns false when there is nothing more to try;
    // `number` then holds what trying yielded (UserAbort when the user cancelled), or stays as
    // it was.
    bool retryAfterRefusal(const QString& reply, qint32& number);
    // A new sign-on or send: the command, the renewal and the keyring may be tried again.
    void startAttempt() { m_retried = false; }

    // After a successful sign-on: keeps a typed password in the keyring if the user asked to.
    // The keyring may take its time (a prompt to unlock it); the sign-on does not wait for it.
    // `failed` is called with the reason if it could not be kept.
    void keepIfAsked(std::function<void(const QString&)> failed);

    QString value() const { return m_value; }
    bool fromCommand() const { return m_fromCommand; }
    // Why obtain() failed, as its failure line said, and the kind of fault: ProxyRefused where
    // the office's proxy refused its login on the way to the provider, else Helper.
    QString problem() const { return m_problem; }
    SignOnFault fault() const { return m_fault; }

  private:
    qint32 ask(PasswordRequest request);
    qint32 askAfterRefusal(const QString& reply);
    qint32 obtainToken(Deadline end);
    qint32 runCommand(Deadline end);
    qint32 renewWithKept(Deadline end);
    qint32 renew(const QString& refreshToken, Deadline end);
    qint32 signIn(const QString& reason);
    void take(const OAuthTokens& tokens);
    qint32 tokenFailure(const OAuthOutcome& outcome, const QString& what);

    MailConfig m_config;
    PasswordPrompt m_prompt;
    SignInPrompt m_signIn;
    OAuthTokens m_tokens;
    QString m_value;
    QString m_problem;
    SignOnFault m_fault = SignOnFault::Helper;
    QString m_formerHost;
    bool m_fromCommand = false;
    bool m_fromKeyring = false;
    bool m_remember = false;
    bool m_canRemember = false;
    // The refresh token in use is the one the keyring holds: its absence there is a sign-out.
    bool m_tokenKept = false;
    // The tokens are a sign-in the set-up made and has not saved: renewed with their own refresh
    // token, whatever the keyring holds, and never written there.
    bool m_unsaved = false;
    bool m_retried = false;
};
