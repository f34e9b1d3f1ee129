#pragma once

#include "mail/mail_messages_service.h"
#include "mail/mail_session.h"
#include "note/send_command.h"
#include "window/send_controller.h"

#include <QFileSystemWatcher>
#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>

class Announcer;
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
class frmSekora : public QWidget, private SendView, private MailControl {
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
    bool isBusy() const { return m_send.isBusy(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class InputFreeze;

    void Text1_GotFocus(int index);
    void Timer1_Timer();
    void fitClockFont();
    void Form_Unload();
    void Command1_New();
    void markOptionStop();
    void fillRecipientList();
    // Watches the configuration files, and the folders they are (or will be) in.
    void watchConfiguration();
    void configurationChanged();

    // The window as the send logic sees it.
    NoteFields shownFields() const override;
    QString shownRecipient() const override;
    void freezeInput() override;
    void thawInput() override;
    void setBusy(bool busy) override;
    void showWarning(qint32 number, FailureCause cause) override;
    void clearNote() override;
    void confirmSent() override;
    void reloadRecipients() override;
    void closeWindow() override;
    int doubleClickMs() const override;

    // The mail controls as the send logic drives them.
    qint32 signOn() override;
    void signOff() override;
    bool signedOn() const override;
    bool keyringChanged() override;
    FailureCause lastFailureCause() const override;
    MailMessages& messages() override;

    QStringList m_recipients;
    QComboBox* Combo1;
    QLineEdit* m_affiliation;  // Text1(0)
    QLineEdit* m_callerName;   // Text1(1)
    QPlainTextEdit* m_remarks; // Text1(2)
    Announcer* m_announcer;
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

    std::unique_ptr<InputFreeze> m_freeze; // while a note waits or is sent
    SendController m_send;
    QFileSystemWatcher m_watcher;
    QTimer* m_reloadTimer;
    QByteArray m_configuration; // the files' bytes as last read
};
