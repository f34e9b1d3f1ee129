#pragma once

#include "mail/config.h"
#include "mail/transport.h"

// The password or access token of one sign-on, and where it came from: the configured command
// (an OAuth 2.0 helper prints a fresh token), the desktop keyring, or the logon dialog.
class LoginSecret {
  public:
    // Without a prompt, a password that is neither configured nor kept is a LoginFailure. A
    // `typed` password (from the set-up dialog) is used before the keyring or the prompt.
    LoginSecret(const MailConfig& config, PasswordPrompt prompt, const QString& typed = QString());

    // Finds the secret by `end`; an empty one when the configuration asks for no login. A saved
    // password is used without asking.
    // Can yield UserAbort (the dialog was cancelled), LoginFailure (a failing command, or no
    // way to ask).
    qint32 obtain(SignOnEnd end);

    // After the server refused the login (`reply`: what it said): a password kept in the keyring
    // is forgotten, and the user is asked again, told why. Returns false when there is nothing
    // more to try (the secret came from a command, or there is no way to ask); `number` then
    // holds what asking yielded (UserAbort when the user cancelled), or stays as it was.
    bool askAgainAfterRefusal(const QString& reply, qint32& number);

    // After a successful sign-on: keeps a typed password in the keyring if the user asked to.
    // The keyring may take its time (a prompt to unlock it); the sign-on does not wait for it.
    // `failed` is called with the reason if it could not be kept.
    void keepIfAsked(std::function<void(const QString&)> failed);

    QString value() const { return m_value; }
    bool fromCommand() const { return m_fromCommand; }
    // Why obtain() failed, as its failure line said.
    QString problem() const { return m_problem; }

  private:
    qint32 ask(PasswordRequest request);

    MailConfig m_config;
    PasswordPrompt m_prompt;
    QString m_value;
    QString m_problem;
    bool m_fromCommand = false;
    bool m_fromKeyring = false;
    bool m_remember = false;
    bool m_canRemember = false;
};
