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

    // Finds the secret; an empty one when the configuration asks for no login. A saved password
    // is used without asking.
    // Can yield UserAbort (the dialog was cancelled), LoginFailure (a failing command, or no
    // way to ask).
    qint32 obtain();

    // After the server refused the login: a password kept in the keyring is forgotten and the
    // user is asked once more, told why. Returns false when there is nothing more to try (the
    // secret did not come from the keyring, or the user was asked already); `number` then holds
    // what asking yielded, or stays as it was.
    bool askAgainAfterRefusal(qint32& number);

    // After a successful sign-on: keeps a typed password in the keyring if the user asked to.
    void keepIfAsked();

    QString value() const { return m_value; }

  private:
    qint32 ask(const QString& reason, bool canRemember, const QString& whyNotRemember);

    MailConfig m_config;
    PasswordPrompt m_prompt;
    QString m_value;
    bool m_fromKeyring = false;
    bool m_remember = false;
};
