#pragma once

#include "setup/account.h"

#include <QDialog>
#include <QMap>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The mail account set-up: how notes travel, the server and its login, the sender and the two
// recipients. It reads the user's own sekora.conf (or, when there is none yet, the machine's),
// and OK writes the user's own file atomically, keeping every key and comment it does not show.
// The password goes to the desktop keyring when the user asks, never into the file.
class SetupDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SetupDialog(QWidget* parent = nullptr);

    void accept() override;

    // The password typed in, if any; it is never written to the file.
    QString password() const;

  private:
    Account account() const;
    // Marks each field that cannot be used, with its reason beside it; true when none.
    bool markProblems();
    void securityChanged();
    void updateVisibility();
    void runTest();

    QString m_source; // the file the dialog started from; empty when there was none
    QFormLayout* m_form;
    QComboBox* m_method;
    QLineEdit* m_host;
    QSpinBox* m_port;
    QComboBox* m_security;
    QComboBox* m_auth;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QCheckBox* m_remember;
    QLineEdit* m_command;
    QLineEdit* m_from;
    QLineEdit* m_first;
    QLineEdit* m_second;
    QPushButton* m_test;
    QLabel* m_testResult;
    QMap<QString, QLabel*> m_problems; // by field, as accountProblems() names them
    QList<QWidget*> m_smtpOnly;
    int m_lastSecurity = 0;
    bool m_keyring = true; // a keyring service answers
};
