#pragma once

#include "setup/model/account.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// What the set-up does with the account it edits, without a widget: which rows show, what is said
// under each field, the look-up of the server, the connection test, the sign-in and the secrets
// in the keyring. The dialog copies `edited` into its fields and back, and shows what this says;
// every rule of the set-up lives here.
//
// Rows are named as accountProblems() names fields ("from", "host", "clientId", ...) and, for the
// rows that are no field: "discovery" (the look-up's line), "foundWhere", "remember",
// "signIn" (the sign-in's buttons), "signInState", "advanced" (詳細設定) and "test".
class SetupForm {
  public:
    // How much of the form shows: at a first start only the addresses, until the server was
    // looked up; once found, the server's own fields wait under 詳細設定.
    enum class Stage { Address, Found, Full };
    enum class Saved { Unknown, Yes, No };
    enum class Check { Quietly, ForOk, ForTest };

    // The account the configuration files describe, as the set-up opens on it; what the files
    // cannot read is shown as far as they can be read.
    SetupForm();
    ~SetupForm();

    // What the files hold; what the fields hold, as the fields last gave it.
    const Account& shown() const { return m_shown; }
    const Account& edited() const { return m_edited; }
    // Takes what the fields hold, and what follows from it: the port follows the security unless
    // it was chosen, and Graph takes OAuth 2.0 alone. False when that changed the fields.
    bool take(const Account& fields);

    QString password; // as typed; never written to the file
    bool remember = false;

    Stage stage() const { return m_stage; }
    bool advancedShown() const { return m_advancedShown; }
    void setAdvancedShown(bool shown) { m_advancedShown = shown; }
    // What a field the administrator locked says.
    static QString lockedNote();
    // The fields the administrator locked.
    const QStringList& locked() const { return m_locked; }
    // What the files could not read, and their notices, each a line to show.
    QStringList fileProblems() const { return m_fileProblems; }
    QStringList fileNotices() const;

    bool shows(const QString& row) const;
    // OK at the first stage shows every field, to be checked before anything is written.
    void showEverything();
    // Which choices and fields take input, beyond being locked.
    bool offersNoSecurity() const;
    bool authChoosable() const;
    // A password is typed (and kept) only where the login takes one and no command prints it.
    bool passwordUsed() const {
        return m_edited.auth == MailConfig::Auth::Password && m_edited.command.isEmpty();
    }
    bool rememberChoosable() const { return passwordUsed() && m_saved != Saved::Unknown; }
    bool loginUsed() const { return m_edited.auth != MailConfig::Auth::None; }
    bool signInOffered() const { return !m_edited.clientId.isEmpty(); }
    bool signOutOffered() const { return !tokens.refresh.isEmpty() || m_savedSignIn == Saved::Yes; }

    // What is said under each field: its problem, once OK or the test was pressed, else its hint
    // (a locked value included). Nothing under a row that does not show.
    struct Mark {
        QString text;
        bool problem = false;
    };
    QMap<QString, Mark> marks(Check check = Check::Quietly) const;
    // Whether nothing stops OK (or the test). From then on, problems follow the fields, and a
    // problem folded away under 詳細設定 is unfolded, so that OK or the test never goes past a
    // problem nobody can see.
    bool check(Check check);

    // The look-up's line, and where the server was found (under 詳細設定).
    QString discoveryLine() const { return m_discoveryLine; }
    QString foundWhere() const { return m_foundWhere; }
    void tell(const QString& line) { m_discoveryLine = line; }
    // The sender's domain to look the server up for, now; empty where the server is the user's
    // own choice, the administrator's, not used, or was looked up last.
    QString lookUp();
    // What the look-up found, taken into the fields; what to say, and the row whose turn is next.
    struct Told {
        QString text;
        QString next;
    };
    Told lookedUp(Discovery::Outcome outcome, const FoundServer& found);

    // A provider's mail service has one server, port and security: chosen with OAuth 2.0 and
    // the provider, they fill the server's fields only where those are empty (or were filled so
    // before), and going back to another login or provider gives back what was there. Returns
    // what was filled in, as a sentence, or nothing.
    QString chooseProvider();

    // What a test of the edited account found, and what to do next; a login name that the server
    // may know by the address's local part is offered once, in the fields.
    QString tested(const SignOnReport& report);

    // The sign-in's line.
    QString signInLine() const;
    OAuthTokens tokens; // of a sign-in done here; never written to the file
    // A sign-in done (or not: `failure` says why).
    void signedIn(const OAuthOutcome& outcome, const QString& failure);
    // Revokes and forgets the sign-in, of the files' account and of the edited one.
    void signOut();

    // Asks the keyring what it holds for the files' account; the reason it cannot, if so.
    QString lookUpSaved();
    // Moves, keeps or forgets the saved password or sign-in as `remember` and the edited account
    // say; the sentence to show when the keyring refused, else nothing.
    QString settleSecrets() const;

  private:
    QMap<QString, QString> problems(Check check) const;
    // Empties the server and login name a look-up filled in, unless the user changed them.
    void forgetFound();

    std::unique_ptr<ConfigFiles> m_files; // as the set-up opened, for checking the fields
    Account m_shown;
    Account m_edited;
    QStringList m_locked;
    QStringList m_fileProblems;
    Stage m_stage = Stage::Full;
    bool m_advancedShown = false;
    bool m_checking = false;
    Saved m_saved = Saved::Unknown;
    Saved m_savedSignIn = Saved::Unknown;
    QString m_discoveryLine;
    QString m_lookedUp;       // the domain last looked up
    QString m_discoveredHost; // the server the look-up filled in, while the user keeps it
    QString m_discoveredUser; // the same for the login name
    QString m_foundLine;      // what the look-up found, without the next step to take
    QString m_foundWhere;
    bool m_offeredLocalPart = false;
    QString m_signInLine;
    std::optional<MailConfig::Auth> m_authBeforeGraph; // the login chosen before Graph forced it
    struct Server {
        QString host;
        int port = 0;
        Account::Security security = Account::Security::StartTls;
    };
    std::optional<Server> m_beforeProvider; // the server's fields before a provider filled them
    QString m_providerHost;                 // what the provider filled in
};

// Whether a save keeps all the user's own file held: no line left out, no value of its own that
// could not be read. The machine-wide files are never written, whatever they hold.
bool userFileIntact(const ConfigFiles& files);
