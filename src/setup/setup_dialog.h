#pragma once

#include "setup/model/account.h"

#include <QDialog>
#include <QMap>
#include <memory>

class Announcer;
class FormGrid;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The mail account set-up: how notes travel, the server and its login, the sender and the two
// recipients. It shows what the configuration files hold (the machine-wide file under the user's
// own), and OK writes into the user's own file only what differs from the machine-wide one,
// atomically, keeping every key, comment and line it does not show. A file it cannot read whole
// is shown as far as it can be read, and replaced only when the user agrees, the old one kept
// beside it. Keys the administrator locked are shown read-only. The password goes to the desktop
// keyring when the user asks, never into the file.
class SetupDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SetupDialog(QWidget* parent = nullptr);
    ~SetupDialog() override;

    void accept() override;

    // The password typed in, if any; it is never written to the file.
    QString password() const;
    // The tokens of a sign-in done in the dialog, if any; never written to the file.
    OAuthTokens tokens() const { return m_tokens; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct Field {
        QWidget* widget;
        QLabel* problem; // under the field, hidden while there is nothing to say
    };

    Account account() const;
    // The configuration key a field shows; the client ID's for the sign-in's own rows.
    QByteArray keyOf(const QWidget* widget) const;
    QWidget* addField(QWidget* widget, const QString& name, const QString& label,
                      const QString& key, const QString& description = QString());
    enum class Check { Quietly, ForOk, ForTest };
    // Shows each field's problem (or hint) under it; true when nothing stops OK (or the test).
    // Problems show once OK or the test was pressed; then the first field at fault takes the
    // focus, so a screen reader speaks its problem.
    bool markProblems(Check check);
    void securityChanged();
    void updateVisibility();
    void setAdvancedShown(bool shown);
    // Fits the dialog to its rows once the event loop has laid them out.
    void refit();
    // Resizes the dialog to its rows, within the screen's free area (the form scrolls beyond).
    void fitScreen();
    void runTest();
    void providerChanged();
    void signIn();
    void signOut();
    void lookUpSavedPassword();
    // Looks up the server of the sender's domain, unless the server is the user's own choice.
    void lookUpServer();
    void serverLookedUp(Discovery::Outcome outcome, const FoundServer& found);
    void showDiscoveryState(const QString& text);
    // Empties the server and login name a look-up filled in, unless the user changed them.
    void forgetFoundServer();
    // Moves, keeps or forgets the saved password as the tick and the account say; false, with the
    // reason shown, when the keyring refused.
    bool settlePassword(const Account& edited);
    // Replaces a user's file that could not be read whole, once the user agreed, keeping the old
    // one beside it; false when the user declined or the copy failed.
    bool keepUnreadableFile();

    enum class Saved { Unknown, Yes, No };
    // How much of the form shows: at a first start only the addresses, until the server was
    // looked up; once found, the server's own fields wait under 詳細設定.
    enum class Stage { Address, Found, Full };

    std::unique_ptr<ConfigFiles> m_files; // as the dialog opened, for checking the fields
    Account m_shown;                      // as the files hold it
    FormGrid* m_form;
    QComboBox* m_method;
    QLineEdit* m_host;
    QSpinBox* m_port;
    QComboBox* m_security;
    QComboBox* m_auth;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QCheckBox* m_remember;
    QLineEdit* m_command;
    QLineEdit* m_caFile;
    QLineEdit* m_ehloName;
    QSpinBox* m_timeout;
    QComboBox* m_provider;
    QLineEdit* m_tenant;
    QLineEdit* m_clientId;
    QLineEdit* m_clientSecret;
    QLineEdit* m_authorizeUrl;
    QLineEdit* m_tokenUrl;
    QLineEdit* m_scope;
    QPushButton* m_signIn;
    QPushButton* m_signOut;
    QLabel* m_signInState;
    QLineEdit* m_from;
    QLineEdit* m_first;
    QLineEdit* m_second;
    QPushButton* m_advanced;
    bool m_advancedShown = false;
    Announcer* m_announcer;
    Discovery* m_discovery;
    QLabel* m_discoveryState;
    QPushButton* m_stopDiscovery;
    QWidget* m_discoveryRow;
    QList<QWidget*> m_serverRows; // under 詳細設定 once the server was found
    Stage m_stage = Stage::Full;
    QString m_lookedUp;       // the domain last looked up
    QString m_discoveredHost; // the server the look-up filled in, while the user keeps it
    QString m_discoveredUser; // the same for the login name
    QString m_foundLine;      // what the look-up found, without the next step to take
    QLabel* m_foundWhere;     // where it was found, under 詳細設定
    bool m_offeredLocalPart = false;
    QPushButton* m_test;
    QLabel* m_testResult;
    QMap<QString, Field> m_fields; // by key, as accountProblems() names them
    QList<QWidget*> m_smtpOnly;
    QList<QWidget*> m_advancedRows;
    QStringList m_locked; // the fields the administrator locked
    QList<QWidget*> m_oauthRows;
    OAuthTokens m_tokens;
    int m_lastSecurity = 0;
    bool m_checking = false; // problems follow the fields once OK or the test was pressed
    bool m_testing = false;
    bool m_refitting = false;
    Saved m_saved = Saved::Unknown;
    Saved m_savedSignIn = Saved::Unknown;
};
