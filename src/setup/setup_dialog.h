#pragma once

#include "setup/model/setup_form.h"

#include <QDialog>
#include <QHash>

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
    OAuthTokens tokens() const { return m_model.tokens; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* addField(QWidget* widget, const QString& name, const QString& label,
                      const QString& key, const QString& description = QString());
    QLineEdit* addLine(const QString& name, const QString& label, const QString& key,
                       const QString& description = QString());
    // A row that is no field, shown as the model says.
    void addRow(const QString& row, QWidget* widget);
    void addAddressPage();
    void addServerPage();
    void addSignInPage();
    void addAdvancedPage();
    void lockFields();
    // The fields as the model holds them, and back.
    void putFields();
    void takeFields();
    // Shows what the model says: which rows, what under each field, what each line reads.
    void showModel();
    // The rows the model shows, 詳細設定's label and the look-up's line; true when a row came or
    // went.
    bool showRows();
    // Shows each field's problem (or hint) under it; true when nothing stops OK (or the test).
    // Problems show once OK or the test was pressed; then the first field at fault takes the
    // focus, so a screen reader speaks its problem.
    bool markProblems(SetupForm::Check check);
    // Sets a field's accessible description to what is said under it, where that changed.
    void describe(QWidget* field, const QString& mark);
    // Fits the dialog to its rows once the event loop has laid them out.
    void refit();
    // Resizes the dialog to its rows, within the screen's free area (the form scrolls beyond).
    void fitScreen();
    void runTest();
    void signIn();
    void lookUpSaved();
    void lookUpServer();
    void serverLookedUp(Discovery::Outcome outcome, const FoundServer& found);
    void showDiscoveryState(const QString& text);
    // Replaces a user's file that could not be read whole, once the user agreed, keeping the old
    // one beside it; false when the user declined or the copy failed.
    bool keepUnreadableFile();

    SetupForm m_model;
    FormGrid* m_form;
    QHash<QString, QWidget*> m_rows;    // by the model's names
    QHash<QString, QLabel*> m_problems; // under each field, hidden while there is nothing to say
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
    Announcer* m_announcer;
    Discovery* m_discovery;
    QLabel* m_discoveryState;
    QPushButton* m_stopDiscovery;
    QLabel* m_foundWhere;
    QPushButton* m_test;
    QLabel* m_testResult;
    bool m_putting = false; // the fields are being set from the model, not by the user
    bool m_testing = false;
    bool m_refitting = false;
};
