#include "window/frm_sekora.h"

#include "note/mail_error_text.h"
#include "window/clock_text.h"
#include "window/logon_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

namespace {

const QString kCaption = QStringLiteral("ｾｺﾗ");

// The design's sizes are in twips; 15 twips make a pixel at 96 dpi.
QRect twips(int left, int top, int width, int height) {
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

template <typename Widget>
Widget* place(Widget* widget, const QString& name, const QRect& geometry, const QString& tooltip) {
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    widget->setToolTip(tooltip);
    return widget;
}

QIcon picture(const char* name) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/pictures/%1-32.xpm").arg(QLatin1String(name)), QSize(32, 32));
    icon.addFile(QStringLiteral(":/pictures/%1-16.xpm").arg(QLatin1String(name)), QSize(16, 16));
    return icon;
}

// A note counts check states as 0 unchecked, 1 checked, 2 grey; Qt numbers the last two the
// other way round.
qint16 noteCheckState(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    case Qt::Unchecked:
        break;
    }
    return 0;
}

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

} // namespace

// While the mail system works: a busy cursor, no second send or New, and closing waits. With
// `blockInput`, what the user types or clicks on the window is dropped rather than queued, so
// nothing changes the note being sent.
class frmSekora::BusyScope {
  public:
    BusyScope(frmSekora& window, bool blockInput) : m_window(window), m_blockInput(blockInput) {
        m_window.m_busy = true;
        m_window.setCursor(Qt::BusyCursor);
        if (m_blockInput)
            qApp->installEventFilter(&m_window);
    }
    ~BusyScope() {
        if (m_blockInput)
            qApp->removeEventFilter(&m_window);
        m_window.unsetCursor();
        m_window.m_busy = false;
        if (m_window.m_closeRequested)
            QMetaObject::invokeMethod(&m_window, &QWidget::close, Qt::QueuedConnection);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    frmSekora& m_window;
    bool m_blockInput;
};

frmSekora::frmSekora(const QStringList& recipients, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_recipients(recipients), MAPIMessages1(MAPISession1) {
    setObjectName(QStringLiteral("frmSekora"));
    setWindowTitle(kCaption);
    setWindowIcon(picture("flying-letter"));
    setFixedSize(338, 208);
    // The layout was drawn for a 9-point Japanese UI font; desktop defaults of 10 or 11 points
    // would clip the captions.
    QFont nine = font();
    nine.setPointSize(9);
    setFont(nine);
    // The style's default gap between indicator and caption would clip "電話あり" in its 65 pixels.
    setStyleSheet(QStringLiteral("QRadioButton, QCheckBox { spacing: 2px; }"));

    Combo1 = place(new QComboBox(this), QStringLiteral("Combo1"), twips(120, 120, 2775, 300),
                   QStringLiteral("宛先"));
    m_affiliation = place(new QLineEdit(this), QStringLiteral("Text1(0)"),
                          twips(600, 600, 3495, 270), QString());
    m_callerName = place(new QLineEdit(this), QStringLiteral("Text1(1)"),
                         twips(600, 960, 3495, 270), QStringLiteral("\"氏\"は自動的につきます"));

    Frame1 =
        place(new QFrame(this), QStringLiteral("Frame1"), twips(120, 1200, 1215, 735), QString());
    Option1[0] =
        place(new QRadioButton(QStringLiteral("電話あり"), Frame1), QStringLiteral("Option1(0)"),
              twips(120, 180, 975, 255), QStringLiteral("選択して下さい"));
    Option1[1] =
        place(new QRadioButton(QStringLiteral("来室"), Frame1), QStringLiteral("Option1(1)"),
              twips(120, 420, 735, 255), QStringLiteral("選択して下さい"));

    Frame2 =
        place(new QFrame(this), QStringLiteral("Frame2"), twips(1440, 1200, 2655, 735), QString());
    const QString check = QStringLiteral("チェックして下さい");
    Check2[0] = place(new QCheckBox(QStringLiteral("電話します"), Frame2),
                      QStringLiteral("Check2(0)"), twips(120, 180, 1215, 255), check);
    Check2[1] = place(new QCheckBox(QStringLiteral("電話下さい"), Frame2),
                      QStringLiteral("Check2(1)"), twips(120, 420, 1215, 255), check);
    Check2[2] = place(new QCheckBox(QStringLiteral("来室したい"), Frame2),
                      QStringLiteral("Check2(2)"), twips(1320, 180, 1215, 255), check);
    for (QFrame* frame : {Frame1, Frame2})
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);

    m_remarks = place(new QPlainTextEdit(this), QStringLiteral("Text1(2)"),
                      twips(120, 2040, 4815, 975), QStringLiteral("備考"));
    m_remarks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_remarks->setTabChangesFocus(true);

    Command1[0] = place(new QPushButton(this), QStringLiteral("Command1(0)"),
                        twips(4200, 600, 735, 615), QStringLiteral("送信"));
    Command1[0]->setIcon(picture("flying-letter"));
    Command1[1] = place(new QPushButton(this), QStringLiteral("Command1(1)"),
                        twips(4200, 1320, 735, 615), QStringLiteral("新規"));
    Command1[1]->setIcon(picture("blank-letter"));
    for (int i = 0; i < 2; ++i) {
        Command1[i]->setIconSize(QSize(32, 32));
        Command1[i]->setAutoDefault(false);
        Command1[i]->setAccessibleName(Command1[i]->toolTip());
        connect(Command1[i], &QPushButton::clicked, this, [this, i] { Command1_Click(i); });
    }
    // Command1(1) is the cancel button: Esc anywhere in the window runs New.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { Command1_Click(1); });

    Label1[0] = place(new QLabel(QStringLiteral("所属"), this), QStringLiteral("Label1(0)"),
                      twips(120, 645, 360, 180), QString());
    Label1[1] = place(new QLabel(QStringLiteral("氏名"), this), QStringLiteral("Label1(1)"),
                      twips(120, 1005, 360, 180), QString());
    Label1[0]->setBuddy(m_affiliation);
    Label1[1]->setBuddy(m_callerName);
    m_affiliation->setAccessibleName(Label1[0]->text());
    m_callerName->setAccessibleName(Label1[1]->text());
    Combo1->setAccessibleName(Combo1->toolTip());
    m_remarks->setAccessibleName(m_remarks->toolTip());

    Label2 = place(new QLabel(QStringLiteral("Label2"), this), QStringLiteral("Label2"),
                   twips(3000, 120, 1935, 300), QStringLiteral("現在の日時"));
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label2->setAutoFillBackground(true);
    Label2->setBackgroundRole(QPalette::Base);
    Label2->setAccessibleName(Label2->toolTip());

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &frmSekora::Timer1_Timer);

    QWidget* const order[] = {Combo1,     m_affiliation, m_callerName, Option1[0],
                              Option1[1], Check2[0],     Check2[1],    Check2[2],
                              m_remarks,  Command1[0],   Command1[1]};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Only the selected option button is a tab stop, so Tab enters the pair at the selection;
    // the arrow keys still move between the two.
    for (QRadioButton* option : Option1) {
        connect(option, &QRadioButton::toggled, option, [option](bool on) {
            option->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
        });
    }

    Option1[1]->setFocusPolicy(Qt::ClickFocus);
    Option1[0]->setChecked(true);
    Check2[0]->setChecked(true);

    for (QWidget* box : std::initializer_list<QWidget*>{m_affiliation, m_callerName, m_remarks})
        box->installEventFilter(this);

    MAPISession1.setPasswordPrompt([this](const QString& server, const QString& user) {
        return askPassword(this, server, user);
    });
}

frmSekora::~frmSekora() = default;

void frmSekora::Form_Load() {
    // Shown first: only a shown window knows its outer size, frame included.
    show();
    const QRect screen = this->screen()->geometry();
    const QSize outer = frameGeometry().size();
    move(screen.x() + qRound((screen.width() - outer.width()) / 2.0),
         screen.y() + qRound((screen.height() - outer.height()) / 2.0));
    Command1_Click(1);
    Timer1->start(0);

    qint32 pending = 0;
    {
        // Typing may go on while the mail system signs on; sending waits for it.
        BusyScope busy(*this, false);
        pending = MAPISession1.setDownLoadMail(false);
        if (const qint32 number = MAPISession1.setAction(MailSession::SignOn))
            pending = number;
    }
    if (pending != 0) {
        showWarning(warningText(pending));
        return;
    }
    MAPIMessages1.setSessionID(MAPISession1.SessionID());
}

void frmSekora::Command1_Click(int index) {
    if (m_busy)
        return;
    if (index == 1) {
        Command1_New();
        return;
    }
    // The second click of a double click must not send the freshly cleared form as a new note.
    if (index != 0 ||
        (m_sendEnded.isValid() && m_sendEnded.elapsed() < QApplication::doubleClickInterval()))
        return;
    {
        BusyScope busy(*this, true);
        sendNote(*this, MAPIMessages1);
    }
    m_sendEnded.start();
    if (!m_warning.isEmpty())
        showWarning(std::exchange(m_warning, QString()));
}

void frmSekora::Command1_New() {
    m_affiliation->clear();
    m_callerName->clear();
    m_remarks->clear();
    Option1[0]->setChecked(true);
    Check2[0]->setChecked(true);
    Check2[1]->setChecked(false);
    Check2[2]->setChecked(false);
    for (int i = 0; i < m_recipients.size(); ++i) {
        if (i < Combo1->count())
            Combo1->setItemText(i, m_recipients[i]);
        else
            Combo1->addItem(m_recipients[i]);
    }
    Combo1->setCurrentIndex(0);
    Combo1->setFocus();
}

void frmSekora::Text1_GotFocus(int index) {
    if (index == 2)
        m_remarks->selectAll();
    else
        (index == 0 ? m_affiliation : m_callerName)->selectAll();
}

void frmSekora::Timer1_Timer() {
    const QDateTime now = QDateTime::currentDateTime();
    Label2->setText(clockText(now, locale()));
    Timer1->start(msecsToNextSecond(now.time()));
}

void frmSekora::closeEvent(QCloseEvent* event) {
    if (m_busy) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

void frmSekora::Form_Unload() {
    // Nothing is left to report to once the window goes: a failed sign-off changes nothing.
    MAPISession1.setAction(MailSession::SignOff);
}

bool frmSekora::eventFilter(QObject* watched, QEvent* event) {
    if (m_busy && isUserInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        return true;
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_affiliation)
            Text1_GotFocus(0);
        else if (watched == m_callerName)
            Text1_GotFocus(1);
        else if (watched == m_remarks)
            Text1_GotFocus(2);
    }
    return QWidget::eventFilter(watched, event);
}

NoteFields frmSekora::readFields() const {
    NoteFields f;
    f.kind0Selected = Option1[0]->isChecked();
    f.kind0Caption = Option1[0]->text();
    f.kind1Selected = Option1[1]->isChecked();
    f.kind1Caption = Option1[1]->text();
    f.stamp = Label2->text();
    f.affiliation = m_affiliation->text();
    f.callerName = m_callerName->text();
    f.request0State = noteCheckState(Check2[0]);
    f.request1State = noteCheckState(Check2[1]);
    f.request2State = noteCheckState(Check2[2]);
    f.request0Caption = Check2[0]->text();
    f.request1Caption = Check2[1]->text();
    f.request2Caption = Check2[2]->text();
    // A multi-line box hands its lines over separated by CR LF.
    f.remarks = m_remarks->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
    return f;
}

QString frmSekora::selectedRecipient() const {
    return Combo1->currentText();
}

void frmSekora::showWarning(const QString& text) {
    // During a send the box waits until the send has ended, so it never sits under a busy cursor
    // with the window still locked.
    if (m_busy) {
        m_warning = text;
        return;
    }
    QMessageBox box(QMessageBox::Warning, kCaption, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("WarningBox"));
    box.exec();
}

void frmSekora::runNew() {
    Command1_New();
}
