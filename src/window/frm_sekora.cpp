#include "window/frm_sekora.h"

#include "mail/config/config.h"
#include "mail/signon/password_store.h"
#include "note/mail_error_text.h"
#include "platform/durable_file.h"
#include "setup/announcer.h"
#include "setup/sentences.h"
#include "setup/setup_dialog.h"
#include "setup/sign_in_dialog.h"
#include "window/clock_text.h"
#include "window/logon_dialog.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QValidator>
#include <algorithm>
#include <limits>

namespace {

const QString kCaption = QStringLiteral("ｾｺﾗ");

// The design's sizes are in twips; 15 twips make a pixel at 96 dpi.
// A warning box wide enough that its advice takes two or three lines, not five in a narrow
// column: about 28 full-width characters, within the screen. Its lines are read as written,
// without the joiners that keep their words whole.
void fitWarning(QMessageBox& box, const QString& text, const QString& advice) {
    auto* textLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* adviceLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!textLabel || !adviceLabel)
        return;
    textLabel->setAccessibleName(text);
    adviceLabel->setAccessibleName(advice);
    const int wide = adviceLabel->fontMetrics().horizontalAdvance(QChar(0x3042)) * 28;
    const QScreen* screen = box.screen();
    adviceLabel->setMinimumWidth(screen ? std::min(wide, screen->availableGeometry().width() / 2)
                                        : wide);
}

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
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Marks the frames that group the option buttons and the check boxes.
constexpr char kGroupProperty[] = "sekoraGroup";

// A plain frame reports the accessible role of a top-level window; a screen reader then takes the
// frame for an inactive window and speaks none of its option buttons or check boxes. Ours say
// they group them, and look as drawn.
QAccessibleInterface* groupingFrame(const QString& className, QObject* object) {
    if (className != u"QFrame" || !object->property(kGroupProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
}

// A title-less frame that groups controls, marked as such before anything can ask for its
// accessible interface (naming it already does).
QFrame* groupFrame(QWidget* parent, const QString& name, const QRect& geometry,
                   const QString& groupName) {
    auto* frame = new QFrame(parent);
    frame->setProperty(kGroupProperty, true);
    place(frame, name, geometry, QString());
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setAccessibleName(groupName);
    return frame;
}

// Every configuration file's bytes, to tell a real change from a file merely touched or saved
// again unchanged.
QByteArray configurationBytes() {
    QByteArray bytes;
    for (const QString& path : configFilePaths()) {
        QByteArray content;
        QString problem;
        bytes += path.toUtf8() + '\0';
        // What cannot be read as a settings file is the sign-on's to report; it changes nothing
        // here.
        if (readRegularFile(path, 64 * 1024, content, problem))
            bytes += content;
        bytes += '\0';
    }
    return bytes;
}

// A single-line box holds one line: line breaks that arrive with pasted or dropped text become
// spaces, so they cannot break the note's fixed wording into extra lines.
class OneLine : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\r\\n\\x{2028}\\x{2029}]"));
        input.replace(breaks, QStringLiteral(" "));
        return Acceptable;
    }
};

} // namespace

// While a note waits for the sign-on or is being sent, what the user types or clicks on the
// window is dropped rather than queued, so nothing changes the note, its focus, selection or
// caret. Qt gives a click's focus before any event filter sees the click, so the window's
// controls take no focus meanwhile.
class frmSekora::InputFreeze {
  public:
    explicit InputFreeze(frmSekora& window) : m_window(window) {
        qApp->installEventFilter(&m_window);
        const QList<QWidget*> controls = m_window.findChildren<QWidget*>();
        for (QWidget* control : controls) {
            if (control->focusPolicy() == Qt::NoFocus)
                continue;
            m_policies.append({control, control->focusPolicy()});
            control->setFocusPolicy(Qt::NoFocus);
        }
    }
    ~InputFreeze() {
        qApp->removeEventFilter(&m_window);
        // Qt hands a widget's focus policy on to its focus proxy, so a widget with a proxy gets
        // its policy back first and the proxy its own after it.
        std::stable_partition(m_policies.begin(), m_policies.end(),
                              [](const auto& entry) { return entry.first->focusProxy(); });
        for (const auto& [control, policy] : std::as_const(m_policies)) {
            if (control)
                control->setFocusPolicy(policy);
        }
    }
    InputFreeze(const InputFreeze&) = delete;
    InputFreeze& operator=(const InputFreeze&) = delete;

  private:
    frmSekora& m_window;
    QList<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> m_policies;
};

frmSekora::frmSekora(const QStringList& recipients, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_recipients(recipients), MAPIMessages1(MAPISession1), m_send(*this, *this) {
    // A screen reader running from log-in has Qt build and keep each control's accessible
    // interface as the control is made, so the frames' role must be known before they exist.
    static const bool grouping = (QAccessible::installFactory(groupingFrame), true);
    Q_UNUSED(grouping);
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

    Frame1 = groupFrame(this, QStringLiteral("Frame1"), twips(120, 1200, 1215, 735),
                        QStringLiteral("連絡の種類"));
    Option1[0] =
        place(new QRadioButton(QStringLiteral("電話あり"), Frame1), QStringLiteral("Option1(0)"),
              twips(120, 180, 975, 255), QStringLiteral("選択して下さい"));
    Option1[1] =
        place(new QRadioButton(QStringLiteral("来室"), Frame1), QStringLiteral("Option1(1)"),
              twips(120, 420, 735, 255), QStringLiteral("選択して下さい"));

    Frame2 = groupFrame(this, QStringLiteral("Frame2"), twips(1440, 1200, 2655, 735),
                        QStringLiteral("依頼"));
    const QString check = QStringLiteral("チェックして下さい");
    Check2[0] = place(new QCheckBox(QStringLiteral("電話します"), Frame2),
                      QStringLiteral("Check2(0)"), twips(120, 180, 1215, 255), check);
    Check2[1] = place(new QCheckBox(QStringLiteral("電話下さい"), Frame2),
                      QStringLiteral("Check2(1)"), twips(120, 420, 1215, 255), check);
    Check2[2] = place(new QCheckBox(QStringLiteral("来室したい"), Frame2),
                      QStringLiteral("Check2(2)"), twips(1320, 180, 1215, 255), check);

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

    Label1[0] = place(new QLabel(QStringLiteral("所属"), this), QStringLiteral("Label1(0)"),
                      twips(120, 645, 360, 180), QString());
    Label1[1] = place(new QLabel(QStringLiteral("氏名"), this), QStringLiteral("Label1(1)"),
                      twips(120, 1005, 360, 180), QString());
    Label1[0]->setBuddy(m_affiliation);
    Label1[1]->setBuddy(m_callerName);
    m_affiliation->setAccessibleName(Label1[0]->text());
    m_callerName->setAccessibleName(Label1[1]->text());
    Combo1->setAccessibleName(Combo1->toolTip());
    // Orca takes a closed list's change of value for redundant and says nothing, so the
    // recipient chosen with the arrow keys is said here.
    m_announcer = new Announcer(this);
    connect(Combo1, &QComboBox::currentTextChanged, m_announcer, [this](const QString& text) {
        if (Combo1->hasFocus())
            m_announcer->announce(text);
    });
    m_remarks->setAccessibleName(m_remarks->toolTip());

    Label2 = place(new QLabel(QStringLiteral("Label2"), this), QStringLiteral("Label2"),
                   twips(3000, 120, 1935, 300), QStringLiteral("現在の日時"));
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label2->setAutoFillBackground(true);
    Label2->setBackgroundRole(QPalette::Base);
    // A screen reader reads the time; the tooltip describes it.
    Label2->setAccessibleDescription(Label2->toolTip());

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

    for (QRadioButton* option : Option1) {
        connect(option, &QRadioButton::toggled, this, [this] {
            if (!m_freeze)
                markOptionStop();
        });
    }
    Option1[0]->setChecked(true);
    Check2[0]->setChecked(true);

    for (QLineEdit* box : {m_affiliation, m_callerName}) {
        box->setMaxLength(std::numeric_limits<int>::max());
        box->setValidator(new OneLine(box));
    }
    for (QWidget* box : std::initializer_list<QWidget*>{m_affiliation, m_callerName, m_remarks})
        box->installEventFilter(this);

    MAPISession1.setPasswordPrompt(
        [this](const PasswordRequest& request) { return askPassword(this, request); });
    // A first start without any configuration: the set-up dialog over the visible window, as
    // the mail system's profile wizard was.
    MAPISession1.setSignInPrompt(
        [this](const SignInRequest& request) { return signInWithBrowser(this, request); });
    MAPISession1.setSetupPrompt([this]() -> std::optional<MailSession::SetupResult> {
        SetupDialog setup(this);
        if (setup.exec() != QDialog::Accepted)
            return std::nullopt;
        // This sign-on reads what the set-up wrote; only later changes need another.
        m_configuration = configurationBytes();
        m_recipients = presetRecipients();
        fillRecipientList();
        return MailSession::SetupResult{setup.password(), setup.tokens()};
    });
    MAPISession1.setPasswordNotKept([this](const QString&) {
        // The keyring's reason is English and may name a file: the failure line has it.
        auto* box = new QMessageBox(
            QMessageBox::Warning, kCaption,
            withWrapTies(QStringLiteral("パスワードをキーリングに保存できませんでした。次に起動"
                                        "したときに、もう一度パスワードを聞かれます。")),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("PasswordNotKeptBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(300);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, m_reloadTimer,
            qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, m_reloadTimer,
            qOverload<>(&QTimer::start));
    connect(m_reloadTimer, &QTimer::timeout, this, &frmSekora::configurationChanged);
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
    // What the sign-on reads is what later changes are told apart from; the watch itself can
    // wait until the window is ready.
    m_configuration = configurationBytes();
    m_send.signOn();
    watchConfiguration();
    // A sign-in, sign-out or password saved in the set-up: what this window holds may be stale.
    // The notice itself proves nothing (any process of the session can send it): the keyring is
    // read again, and only a secret it no longer holds is dropped.
    PasswordStore::watchChanges(this, [this] { m_send.keyringChanged(); });
    m_send.settle();
}

qint32 frmSekora::signOn() {
    qint32 number = MAPISession1.setDownLoadMail(false);
    if (const qint32 signOn = MAPISession1.setAction(MailSession::SignOn))
        number = signOn;
    if (number == 0)
        MAPIMessages1.setSessionID(MAPISession1.SessionID());
    return number;
}

void frmSekora::signOff() {
    if (MAPISession1.SessionID() != 0)
        MAPISession1.setAction(MailSession::SignOff);
}

bool frmSekora::signedOn() const {
    return MAPISession1.SessionID() != 0;
}

bool frmSekora::keyringChanged() {
    return MAPISession1.keyringChanged();
}

FailureCause frmSekora::lastFailureCause() const {
    return MAPISession1.lastFailureCause();
}

MailMessages& frmSekora::messages() {
    return MAPIMessages1;
}

void frmSekora::Command1_Click(int index) {
    m_send.command(index);
}

void frmSekora::markOptionStop() {
    // Only the selected option button is a tab stop, so Tab enters the pair at the selection;
    // the arrow keys still move between the two.
    for (QRadioButton* option : Option1)
        option->setFocusPolicy(option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void frmSekora::freezeInput() {
    m_freeze = std::make_unique<InputFreeze>(*this);
}

void frmSekora::thawInput() {
    m_freeze.reset();
    // New may have changed the selected option while the freeze held the old tab stop.
    markOptionStop();
}

void frmSekora::setBusy(bool busy) {
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void frmSekora::clearNote() {
    Command1_New();
}

void frmSekora::confirmSent() {
    // Heard wherever the focus is, and seen for a few seconds beside the button pressed, which
    // keeps the focus.
    const QString sent = QStringLiteral("送信しました");
    m_announcer->announce(sent);
    // After the form is cleared: a tip goes as the focus moves.
    QTimer::singleShot(0, this, [this, sent] {
        // A window closed as asked once the note went has nobody to show it to.
        if (!isVisible())
            return;
        QToolTip::showText(Command1[0]->mapToGlobal(QPoint(0, Command1[0]->height())), sent,
                           Command1[0], QRect(), 4000);
    });
}

void frmSekora::closeWindow() {
    close();
}

int frmSekora::doubleClickMs() const {
    return QApplication::doubleClickInterval();
}

void frmSekora::Command1_New() {
    m_affiliation->clear();
    m_callerName->clear();
    m_remarks->clear();
    Option1[0]->setChecked(true);
    Check2[0]->setChecked(true);
    Check2[1]->setChecked(false);
    Check2[2]->setChecked(false);
    fillRecipientList();
    Combo1->setCurrentIndex(0);
    Combo1->setFocus();
}

void frmSekora::watchConfiguration() {
    // The file (written in place by some editors), its folder (a save replaces the file by a
    // rename) and, while there is no such folder yet, the folder it will be made in.
    QStringList paths;
    for (const QString& file : configFilePaths()) {
        const QString folder = QFileInfo(file).absolutePath();
        const QString parent = QFileInfo(folder).absolutePath();
        const QString watched = QFileInfo::exists(folder) ? folder : parent;
        for (const QString& path : {file, watched}) {
            if (QFileInfo::exists(path) && !paths.contains(path))
                paths += path;
        }
    }
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    if (!paths.isEmpty())
        m_watcher.addPaths(paths);
}

void frmSekora::configurationChanged() {
    watchConfiguration();
    if (configurationBytes() == m_configuration)
        return;
    m_send.configurationChanged();
}

void frmSekora::reloadRecipients() {
    m_configuration = configurationBytes();
    const QString chosen = Combo1->currentText();
    m_recipients = presetRecipients();
    fillRecipientList();
    if (const int index = Combo1->findText(chosen); index >= 0)
        Combo1->setCurrentIndex(index);
}

void frmSekora::fillRecipientList() {
    for (int i = 0; i < m_recipients.size(); ++i) {
        if (i < Combo1->count())
            Combo1->setItemText(i, m_recipients[i]);
        else
            Combo1->addItem(m_recipients[i]);
    }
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
    fitClockFont();
    Timer1->start(msecsToNextSecond(now.time()));
}

// Some locales write the date and time longer than the label was drawn for; the text stays the
// locale's own, since the subject repeats it, and a smaller font makes it fit.
void frmSekora::fitClockFont() {
    QFont fitting = font();
    const int room = Label2->contentsRect().width();
    while (QFontMetrics(fitting).horizontalAdvance(Label2->text()) > room &&
           fitting.pointSizeF() > 5)
        fitting.setPointSizeF(fitting.pointSizeF() - 0.5);
    if (fitting != Label2->font())
        Label2->setFont(fitting);
}

void frmSekora::keyPressEvent(QKeyEvent* event) {
    // Command1(1) is the cancel button: an Esc that reaches the window runs New. One that an open
    // list, menu or input method takes never gets here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Command1_Click(1);
        return;
    }
    // Enter presses the focused push button, as on the desktop the window was designed for. A
    // text box's Enter also ends up here, and must never send.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    for (int i = 0; enter && i < 2; ++i) {
        if (focusWidget() == Command1[i]) {
            Command1[i]->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void frmSekora::closeEvent(QCloseEvent* event) {
    if (!m_send.closeRequested()) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

void frmSekora::Form_Unload() {
    m_send.unload();
}

bool frmSekora::eventFilter(QObject* watched, QEvent* event) {
    if (m_freeze && isUserInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        return true;
    // GotFocus belongs to the focus moving into a box within the window: not to a popup closing
    // (a context menu, the recipient list) nor to the window being activated again, which would
    // have a paste or the next key replace the whole box.
    const auto movesFocus = [event] {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
    };
    if (event->type() == QEvent::FocusIn && movesFocus()) {
        if (watched == m_affiliation)
            Text1_GotFocus(0);
        else if (watched == m_callerName)
            Text1_GotFocus(1);
        else if (watched == m_remarks)
            Text1_GotFocus(2);
    }
    return QWidget::eventFilter(watched, event);
}

NoteFields frmSekora::shownFields() const {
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
    // As typed, non-breaking spaces included (toPlainText() would make them plain spaces); a
    // multi-line box hands its lines over separated by CR LF.
    static const QRegularExpression breaks(QStringLiteral("[\\x{2028}\\x{2029}]"));
    f.remarks = m_remarks->document()->toRawText().replace(breaks, QStringLiteral("\r\n"));
    return f;
}

QString frmSekora::shownRecipient() const {
    return Combo1->currentText();
}

void frmSekora::showWarning(qint32 number, FailureCause cause) {
    QMessageBox box(QMessageBox::Warning, kCaption, withWrapTies(warningText(number)),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("WarningBox"));
    // The fixed sentence names no cause; the second line says what the clerk can do about it.
    const QString advice = warningAdvice(number, cause);
    box.setInformativeText(withWrapTies(advice));
    fitWarning(box, warningText(number), advice);
    box.exec();
}
