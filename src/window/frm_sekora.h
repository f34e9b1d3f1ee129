#pragma once

#include "mail/mail_messages_service.h"
#include "mail/mail_session.h"
#include "note/send_command.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

// The one window: a reception note and the buttons that send it or start a new one.
class frmSekora : public QWidget, private NoteForm {
    Q_OBJECT
  public:
    // `recipients` fills the list in this order; the first is selected by New.
    explicit frmSekora(const QStringList& recipients, QWidget* parent = nullptr);
    ~frmSekora() override;

    // Centres and shows the window, runs New, starts the clock and signs on to the mail system.
    // A failed sign-on is reported in the warning box; the window stays usable. Typing and New go
    // on during the sign-on; a send asked for meanwhile takes the note as it is then and goes
    // once the sign-on has ended, and a close asked for meanwhile closes the window after it.
    void Form_Load();

    // Index 0 sends the note (signing on first when there is no session), 1 runs New; any other
    // index does nothing. During the sign-on New runs at once and a send waits for its end;
    // during a send both are dropped.
    void Command1_Click(int index);

    // True while a send or the sign-on is under way.
    bool isBusy() const { return m_activity != Activity::Idle || m_pending.note.has_value(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Activity { Idle, SigningOn, Sending };
    class ActivityScope;
    class InputFreeze;

    // What the user or the desktop asked for while the mail system was busy; settle() runs it
    // once the window is idle again.
    struct Pending {
        bool close = false;
        bool reload = false;         // the configuration files changed
        bool keyringChanged = false; // another Sekora process said it changed a login
        // The note as the window showed it when 送信 was pressed, and its recipient.
        std::optional<NoteFields> note;
        QString recipient;
    };

    void Text1_GotFocus(int index);
    void Timer1_Timer();
    void fitClockFont();
    void Form_Unload();
    void Command1_New();
    void markOptionStop();
    // Ends the freeze of input that a waiting or sending note holds.
    void thaw();
    void fillRecipientList();
    // Signs on, as at start-up; the warning box when that fails. Returns the error number.
    qint32 signOn();
    // Sends the pending note, signing on first when there is no session.
    void sendPending();
    void settle();
    // Watches the configuration files, and the folders they are (or will be) in.
    void watchConfiguration();
    void configurationChanged();
    void reloadConfiguration();

    NoteFields readFields() const override;
    QString selectedRecipient() const override;
    void showWarning(qint32 number) override;
    void runNew() override;

    QStringList m_recipients;
    QComboBox* Combo1;
    QLineEdit* m_affiliation;  // Text1(0)
    QLineEdit* m_callerName;   // Text1(1)
    QPlainTextEdit* m_remarks; // Text1(2)
    QFrame* Frame1;
    QFrame* Frame2;
    std::array<QRadioButton*, 2> Option1;
    std::array<QCheckBox*, 3> Check2;
    std::array<QPushButton*, 2> Command1;
    std::array<QLabel*, 2> Label1;
    QLabel* Label2;
    QTimer* Timer1;

    MailSession MAPISession1;
    MailMessagesService MAPIMessages1;

    Activity m_activity = Activity::Idle;
    Pending m_pending;
    std::unique_ptr<InputFreeze> m_freeze; // while a note waits or is sent
    std::optional<qint32> m_warning;       // shown once the send has ended
    QElapsedTimer m_sendEnded;
    QFileSystemWatcher m_watcher;
    QTimer* m_reloadTimer;
    QByteArray m_configuration; // the files' bytes as last read
};
