/*
 * Exercises the frmSekora window the way a user would. It checks each control's kind, parent,
 * geometry, caption, tooltip and accessible name, the fixed window size and icons, the Tab order,
 * Esc and Enter handling, selection on focus, the context menu and paste, the clock's text and
 * fit, and the window's response to a changed configuration file or a failed sign-on. Most tests
 * build a LoadedWindow, which writes a configuration that delivers into a Maildir directory, loads
 * the form and waits for it to become active so that focus and key events reach it. Sends are
 * observed as files appearing under that directory's "new" subdirectory. Tests that need only
 * design values build the window without calling Form_Load.
 */
#include "box_catcher.h"
#include "mail_fixtures.h"
#include "window/clock_text.h"
#include "window/frm_sekora.h"
#include "window_helpers.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <cstdio>

namespace {

// The window is built with these; after loading, startUp expects them in this order with index 0
// chosen.
const QStringList kRecipients{u"bucho@example.co.jp"_qs, u"kacho@example.co.jp"_qs};

// A window on a Maildir configuration, loaded and active.
struct LoadedWindow {
    TestConfig config;
    // Declared after config, so the configuration outlives the window, since members are destroyed
    // in reverse order.
    frmSekora window{kRecipients};

    // The configuration is written before Form_Load so the load reads it, and the locale is set
    // first so the clock's first text already follows it.
    explicit LoadedWindow(const QLocale& locale = QLocale()) {
        config.write(u"[mail]\ntransport=maildir\nfrom=uketsuke@example.co.jp\nmaildir="_qs +
                     config.dir() + u"/Maildir"_qs);
        window.setLocale(locale);
        window.Form_Load();
        window.activateWindow();
        // Later steps send key clicks and read QApplication::focusWidget(), which needs the window
        // active, so a window that never activates stops the run.
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("the window did not become active");
    }
};

// Returns what a button or label shows; other kinds have no caption, which matches the empty
// caption in their rows.
QString captionOf(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    return QString();
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT
  private slots:
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("accessible");

        const auto row = [](const char* name, const char* kind, const char* parent, QRect geometry,
                            const QString& caption, const QString& tooltip,
                            const QString& accessible) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                                << QString::fromLatin1(parent) << geometry << caption << tooltip
                                << accessible;
        };
        // Every option button shares one tooltip and every check box shares another.
        const QString check = u"チェックして下さい"_qs, choose = u"選択して下さい"_qs;
        // Geometry is compared exactly and is relative to the parent named in the same row, so the
        // options and check boxes are placed inside their frames, not the window.
        row("Combo1", "QComboBox", "frmSekora", {8, 8, 185, 20}, {}, u"宛先"_qs, u"宛先"_qs);
        row("Text1(0)", "QLineEdit", "frmSekora", {40, 40, 233, 18}, {}, {}, u"所属"_qs);
        row("Text1(1)", "QLineEdit", "frmSekora", {40, 64, 233, 18}, {},
            u"\"氏\"は自動的につきます"_qs, u"氏名"_qs);
        row("Option1(0)", "QRadioButton", "Frame1", {8, 12, 65, 17}, u"電話あり"_qs, choose, {});
        row("Option1(1)", "QRadioButton", "Frame1", {8, 28, 49, 17}, u"来室"_qs, choose, {});
        row("Check2(0)", "QCheckBox", "Frame2", {8, 12, 81, 17}, u"電話します"_qs, check, {});
        row("Check2(1)", "QCheckBox", "Frame2", {8, 28, 81, 17}, u"電話下さい"_qs, check, {});
        row("Check2(2)", "QCheckBox", "Frame2", {88, 12, 81, 17}, u"来室したい"_qs, check, {});
        row("Text1(2)", "QPlainTextEdit", "frmSekora", {8, 136, 321, 65}, {}, u"備考"_qs,
            u"備考"_qs);
        // The command buttons show no caption, so their tooltip and accessible name carry the
        // word.
        row("Command1(0)", "QPushButton", "frmSekora", {280, 40, 49, 41}, {}, u"送信"_qs,
            u"送信"_qs);
        row("Command1(1)", "QPushButton", "frmSekora", {280, 88, 49, 41}, {}, u"新規"_qs,
            u"新規"_qs);
        row("Frame1", "QFrame", "frmSekora", {8, 80, 81, 49}, {}, {}, {});
        row("Label1(0)", "QLabel", "frmSekora", {8, 43, 24, 12}, u"所属"_qs, {}, {});
        row("Label1(1)", "QLabel", "frmSekora", {8, 67, 24, 12}, u"氏名"_qs, {}, {});
        row("Frame2", "QFrame", "frmSekora", {96, 80, 177, 49}, {}, {}, {});
        // Read before any code runs, the clock still shows its design text, which is also its
        // accessible name; its tooltip becomes the description checked in
        // readByAssistiveTechnology.
        row("Label2", "QLabel", "frmSekora", {200, 8, 129, 20}, u"Label2"_qs, u"現在の日時"_qs,
            u"Label2"_qs);
    }

    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(QString, tooltip);
        QFETCH(QString, accessible);

        // Built without Form_Load, so every row checks design values only.
        frmSekora window(kRecipients);
        QWidget* w = control(window, name);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(captionOf(w), caption);
        QCOMPARE(w->toolTip(), tooltip);
        // Buttons and labels are read by their caption; the rest need a name of their own.
        if (!accessible.isEmpty())
            QCOMPARE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name), accessible);
        // No control starts disabled.
        QVERIFY(w->isEnabled());
    }

    void windowItself() {
        frmSekora window(kRecipients);
        QCOMPARE(window.windowTitle(), u"ｾｺﾗ"_qs);
        QCOMPARE(window.size(), QSize(338, 208));
        // Equal minimum and maximum sizes fix the window at 338 by 208, and only minimizing is
        // offered.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!window.windowIcon().isNull());
        // The icon provides exactly two sizes, 32 then 16 pixels, in that order.
        QCOMPARE(window.windowIcon().availableSizes(),
                 QList<QSize>({QSize(32, 32), QSize(16, 16)}));
        for (const char* name : {"Command1(0)", "Command1(1)"}) {
            auto* button = control<QPushButton>(window, QLatin1String(name));
            QVERIFY(!button->icon().isNull());
            // The buttons show only an icon, and neither is the default button, so Enter in a text
            // box cannot press one.
            QVERIFY(button->text().isEmpty());
            QVERIFY(!button->isDefault());
        }
        QVERIFY(!control<QComboBox>(window, u"Combo1"_qs)->isEditable());
        // Design values before any code runs.
        QVERIFY(control<QRadioButton>(window, u"Option1(0)"_qs)->isChecked());
        // Check2(0) is checked at design time as well, and the list stays empty until Form_Load
        // fills it.
        QVERIFY(control<QCheckBox>(window, u"Check2(0)"_qs)->isChecked());
        QCOMPARE(control<QComboBox>(window, u"Combo1"_qs)->count(), 0);
    }

    // Every caption, and the widest clock text, fits its control at the window's font.
    void captionsFit() {
        frmSekora window(kRecipients);
        // Only buttons with a caption are measured; the icon-only command buttons are skipped.
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            if (!button->text().isEmpty())
                QVERIFY2(button->sizeHint().width() <= button->width(),
                         qPrintable(button->objectName()));
        }
        for (const char* name : {"Label1(0)", "Label1(1)"}) {
            auto* label = control<QLabel>(window, QLatin1String(name));
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), name);
        }
        auto* clock = control<QLabel>(window, u"Label2"_qs);
        // A date with a two-digit month and day and a two-digit hour, taken as the longest text
        // the clock can show.
        const QDateTime widest(QDate(2026, 12, 28), QTime(23, 58, 58));
        for (const QLocale& locale :
             {QLocale(QLocale::Japanese, QLocale::Japan), QLocale::system()}) {
            const QString text = clockText(widest, locale);
            // The label's frame is counted once on each side.
            QVERIFY2(clock->fontMetrics().horizontalAdvance(text) + 2 * clock->frameWidth() <=
                         clock->width(),
                     qPrintable(text));
        }
    }

    void startUp() {
        LoadedWindow loaded;
        frmSekora& w = loaded.window;
        // The frame, title bar included, must be centred on the screen to within one pixel either
        // way, which allows for halving an odd size.
        const QRect screen = w.screen()->geometry();
        const QRect frame = w.frameGeometry();
        QVERIFY(qAbs(frame.center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(frame.center().y() - screen.center().y()) <= 1);
        for (const char* name : {"Text1(0)", "Text1(1)"})
            QVERIFY(control<QLineEdit>(w, QLatin1String(name))->text().isEmpty());
        QVERIFY(control<QPlainTextEdit>(w, u"Text1(2)"_qs)->toPlainText().isEmpty());
        QVERIFY(control<QRadioButton>(w, u"Option1(0)"_qs)->isChecked());
        QVERIFY(!control<QRadioButton>(w, u"Option1(1)"_qs)->isChecked());
        QCOMPARE(control<QCheckBox>(w, u"Check2(0)"_qs)->checkState(), Qt::Checked);
        QCOMPARE(control<QCheckBox>(w, u"Check2(1)"_qs)->checkState(), Qt::Unchecked);
        QCOMPARE(control<QCheckBox>(w, u"Check2(2)"_qs)->checkState(), Qt::Unchecked);
        auto* combo = control<QComboBox>(w, u"Combo1"_qs);
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), kRecipients[0]);
        QCOMPARE(combo->itemText(1), kRecipients[1]);
        QCOMPARE(combo->currentIndex(), 0);
        // Focus starts on the recipient list, where focusCycle's first Tab begins.
        QCOMPARE(QApplication::focusWidget(), combo);
        QVERIFY(!w.isBusy());
    }

    // Only the checked option of a group is a Tab stop, so each row expects a different option
    // button in the cycle.
    void focusCycle_data() {
        QTest::addColumn<int>("selected");
        QTest::newRow("telephone call selected") << 0;
        QTest::newRow("visit selected") << 1;
    }

    void focusCycle() {
        QFETCH(int, selected);
        LoadedWindow loaded;
        frmSekora& w = loaded.window;
        const QString option = u"Option1(%1)"_qs.arg(selected);
        control<QRadioButton>(w, option)->setChecked(true);
        const QStringList expected{u"Text1(0)"_qs,  u"Text1(1)"_qs,    option,
                                   u"Check2(0)"_qs, u"Check2(1)"_qs,   u"Check2(2)"_qs,
                                   u"Text1(2)"_qs,  u"Command1(0)"_qs, u"Command1(1)"_qs,
                                   u"Combo1"_qs};
        QStringList visited;
        // Ten Tabs from the recipient list visit every stop once and end back on the list.
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, expected);
    }

    // Esc runs New: typed text, options, checks and the chosen recipient all go back to their
    // start values, and focus returns to the list.
    void escapeRunsNew() {
        LoadedWindow loaded;
        frmSekora& w = loaded.window;
        auto* name = control<QLineEdit>(w, u"Text1(1)"_qs);
        name->setFocus();
        typeText(name, u"山田"_qs);
        control<QRadioButton>(w, u"Option1(1)"_qs)->setChecked(true);
        control<QCheckBox>(w, u"Check2(2)"_qs)->setChecked(true);
        control<QComboBox>(w, u"Combo1"_qs)->setCurrentIndex(1);
        QTest::keyClick(name, Qt::Key_Escape);
        QVERIFY(name->text().isEmpty());
        QVERIFY(control<QRadioButton>(w, u"Option1(0)"_qs)->isChecked());
        QVERIFY(!control<QCheckBox>(w, u"Check2(2)"_qs)->isChecked());
        QCOMPARE(control<QComboBox>(w, u"Combo1"_qs)->currentIndex(), 0);
        // Still two entries: New keeps the list and does not append the recipients a second time.
        QCOMPARE(control<QComboBox>(w, u"Combo1"_qs)->count(), 2);
        QCOMPARE(QApplication::focusWidget()->objectName(), u"Combo1"_qs);
    }

    // Enter on a focused button presses it; in a text box it never sends.
    void enterPressesOnlyButtons() {
        LoadedWindow loaded;
        frmSekora& w = loaded.window;
        // In the remarks box, Return inserts a line break instead of sending.
        auto* remarks = control<QPlainTextEdit>(w, u"Text1(2)"_qs);
        remarks->setFocus();
        typeText(remarks, u"一"_qs);
        QTest::keyClick(remarks, Qt::Key_Return);
        typeText(remarks, u"二"_qs);
        QCOMPARE(remarks->toPlainText(), u"一\n二"_qs);
        auto* name = control<QLineEdit>(w, u"Text1(1)"_qs);
        name->setFocus();
        typeText(name, u"山田"_qs);
        // Neither Return nor keypad Enter in a single-line box sends, so no file appears.
        QTest::keyClick(name, Qt::Key_Return);
        QTest::keyClick(name, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(QDir(loaded.config.dir() + u"/Maildir/new"_qs).isEmpty());

        auto* fresh = control<QPushButton>(w, u"Command1(1)"_qs);
        fresh->setFocus();
        // Keypad Enter on the focused New button presses it, which empties the remarks without
        // sending.
        QTest::keyClick(fresh, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(remarks->toPlainText().isEmpty());
        QVERIFY(QDir(loaded.config.dir() + u"/Maildir/new"_qs).isEmpty());

        typeText(name, u"山田"_qs);
        auto* send = control<QPushButton>(w, u"Command1(0)"_qs);
        send->setFocus();
        QTest::keyClick(send, Qt::Key_Return);
        // Return on the focused send button delivers exactly one message, and the sent note is
        // cleared.
        QCOMPARE(QDir(loaded.config.dir() + u"/Maildir/new"_qs).entryList(QDir::Files).size(), 1);
        QVERIFY(name->text().isEmpty());
    }

    // Each row names the control one Tab before the box, following focusCycle's order.
    void selectAllOnFocus_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("before"); // the control Tab leaves
        QTest::newRow("affiliation") << u"Text1(0)"_qs << u"Combo1"_qs;
        QTest::newRow("name") << u"Text1(1)"_qs << u"Text1(0)"_qs;
        QTest::newRow("remarks") << u"Text1(2)"_qs << u"Check2(2)"_qs;
    }

    void selectAllOnFocus() {
        QFETCH(QString, box);
        QFETCH(QString, before);
        LoadedWindow loaded;
        frmSekora& w = loaded.window;
        QWidget* target = control(w, box);
        // Two lines of text: a line edit receives only the first line, while the remarks box gets
        // both.
        const QString text = u"ABC商事\n二行目"_qs;
        if (auto* line = qobject_cast<QLineEdit*>(target))
            line->setText(text.section(u'\n', 0, 0));
        else
            qobject_cast<QPlainTextEdit*>(target)->setPlainText(text);
        control(w, before)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        // Tabbing into the box selects all of it; QTextCursor reports a line break inside a
        // selection as U+2029.
        if (auto* line = qobject_cast<QLineEdit*>(target))
            QCOMPARE(line->selectedText(), line->text());
        else
            QCOMPARE(qobject_cast<QPlainTextEdit*>(target)->textCursor().selectedText(),
                     u"ABC商事\u2029二行目"_qs);
    }

    void clockTicks() {
        LoadedWindow loaded;
        auto* clock = control<QLabel>(loaded.window, u"Label2"_qs);
        // Waits until the first tick replaces the design text "Label2".
        QTRY_VERIFY(clock->text() != u"Label2"_qs);
        const QString first = clock->text();
        // The next tick must arrive within 1.5 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(clock->text() != first, 1500);
        // The label may tick between reading it and this call, so the text for one second earlier
        // is accepted too.
        const QDateTime now = QDateTime::currentDateTime();
        const QStringList near{clockText(now, loaded.window.locale()),
                               clockText(now.addSecs(-1), loaded.window.locale())};
        QVERIFY2(near.contains(clock->text()), qPrintable(clock->text()));
    }

    void clockFormat() {
        const QLocale japan(QLocale::Japanese, QLocale::Japan);
        // In the Japanese form, month, day, minutes and seconds are two digits but the hour is
        // not; US English uses a 12-hour clock, and Finnish uses dots.
        QCOMPARE(clockText(QDateTime(QDate(2026, 12, 3), QTime(9, 5, 1)), japan),
                 u"2026/12/03 9:05:01"_qs);
        QCOMPARE(clockText(QDateTime(QDate(2026, 12, 3), QTime(21, 5, 1)),
                           QLocale(QLocale::English, QLocale::UnitedStates)),
                 u"12/3/26 9:05:01 PM"_qs);
        QCOMPARE(
            clockText(QDateTime(QDate(2026, 12, 3), QTime(21, 5, 1)), QLocale(QLocale::Finnish)),
            u"3.12.2026 21.05.01"_qs);
        // Both results equal 1000 minus the milliseconds plus 5: 1000 - 999 + 5 = 6, and 1000 - 0
        // + 5 = 1005.
        QCOMPARE(msecsToNextSecond(QTime(9, 0, 0, 999)), 6);
        QCOMPARE(msecsToNextSecond(QTime(9, 0, 0, 0)), 1005);
    }

    // What a screen reader reads is what the control shows: the clock's time, a box's text.
    void readByAssistiveTechnology() {
        LoadedWindow loaded;
        frmSekora& w = loaded.window;
        auto* clock = control<QLabel>(w, u"Label2"_qs);
        QTRY_VERIFY(clock->text() != u"Label2"_qs);
        // Reads one accessibility text of a control found by its name.
        const auto read = [&w](const char* name, QAccessible::Text text) {
            return QAccessible::queryAccessibleInterface(control(w, QLatin1String(name)))
                ->text(text);
        };
        // The clock's accessible name follows its current text, and its description is the
        // tooltip.
        QCOMPARE(read("Label2", QAccessible::Name), clock->text());
        QCOMPARE(read("Label2", QAccessible::Description), u"現在の日時"_qs);
        typeText(control(w, u"Text1(0)"_qs), u"ABC商事"_qs);
        QCOMPARE(read("Text1(0)", QAccessible::Value), u"ABC商事"_qs);
        // The list's value is the chosen recipient, which is the first one after loading.
        QCOMPARE(read("Combo1", QAccessible::Value), kRecipients[0]);
    }

    // The locale's own text, in a font small enough to show all of it.
    void clockFitsAnyLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan);
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("English (US)") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    }

    void clockFitsAnyLocale() {
        QFETCH(QLocale, locale);
        // The window is loaded with the row's locale.
        LoadedWindow loaded(locale);
        auto* clock = control<QLabel>(loaded.window, u"Label2"_qs);
        QTRY_VERIFY(clock->text() != u"Label2"_qs);
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(QStringList({clockText(now, locale), clockText(now.addSecs(-1), locale)})
                    .contains(clock->text()));
        // Whatever the locale, the current text fits within the label's contents rectangle.
        QVERIFY2(clock->fontMetrics().horizontalAdvance(clock->text()) <=
                     clock->contentsRect().width(),
                 qPrintable(clock->text()));
        // For Japanese no smaller font is needed, so the clock keeps the window's own font.
        if (locale.language() == QLocale::Japanese)
            QCOMPARE(clock->font(), loaded.window.font());
    }

    // Only the focus moving into a box selects its text: not a popup closing, not the window
    // coming back to the front.
    void selectOnlyWhenFocusMoves_data() {
        // The focus reason is stored as an int and cast back in the test.
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("selects");
        for (const char* box : {"Text1(0)", "Text1(2)"}) {
            const auto row = [box](const char* reason, Qt::FocusReason value, bool selects) {
                QTest::addRow("%s, %s", box, reason)
                    << QString::fromLatin1(box) << int(value) << selects;
            };
            row("Tab", Qt::TabFocusReason, true);
            row("Shift+Tab", Qt::BacktabFocusReason, true);
            row("click", Qt::MouseFocusReason, true);
            row("buddy shortcut", Qt::ShortcutFocusReason, true);
            row("New", Qt::OtherFocusReason, true);
            // A popup closing or the window being reactivated must leave nothing selected.
            row("popup closed", Qt::PopupFocusReason, false);
            row("window activated", Qt::ActiveWindowFocusReason, false);
        }
    }

    void selectOnlyWhenFocusMoves() {
        QFETCH(QString, box);
        QFETCH(int, reason);
        QFETCH(bool, selects);
        LoadedWindow loaded;
        QWidget* target = control(loaded.window, box);
        target->setFocus();
        typeText(target, u"ABC商事"_qs);
        // Focus-out and focus-in events are sent directly with the row's reason, so the reason is
        // exact without focus really moving.
        QFocusEvent out(QEvent::FocusOut, Qt::FocusReason(reason));
        QApplication::sendEvent(target, &out);
        QFocusEvent in(QEvent::FocusIn, Qt::FocusReason(reason));
        QApplication::sendEvent(target, &in);
        // Each box kind is read through its own selection call.
        const QString selected =
            qobject_cast<QLineEdit*>(target)
                ? qobject_cast<QLineEdit*>(target)->selectedText()
                : qobject_cast<QPlainTextEdit*>(target)->textCursor().selectedText();
        QCOMPARE(selected, selects ? u"ABC商事"_qs : QString());
    }

    // A box's context menu: Esc closes the menu only, and 貼り付け inserts at the caret.
    void contextMenu_data() {
        QTest::addColumn<bool>("paste");
        QTest::newRow("closed with Esc") << false;
        QTest::newRow("paste") << true;
    }

    void contextMenu() {
        QFETCH(bool, paste);
        LoadedWindow loaded;
        auto* box = control<QLineEdit>(loaded.window, u"Text1(0)"_qs);
        box->setFocus();
        typeText(box, u"ABC商事"_qs);
        // Selects one character starting at index 3, the fourth of the text.
        box->setSelection(3, 1); // 商
        // Paste replaces the selection, giving "ABC株式会社事" with nothing left selected; Esc leaves
        // both the text and the selection as they were.
        QGuiApplication::clipboard()->setText(u"株式会社"_qs);
        // A keyboard context-menu event opens the box's menu as the menu key would.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                box->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(box, &event);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The paste entry, found by its shortcut whatever the language of its text.
        const QString pasteKey =
            QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
        for (QAction* action : menu->actions()) {
            if (paste && action->text().endsWith(u'\t' + pasteKey))
                menu->setActiveAction(action);
        }
        // Return triggers the active entry, while Esc only closes the menu.
        QTest::keyClick(menu, paste ? Qt::Key_Return : Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());

        QCOMPARE(box->text(), paste ? u"ABC株式会社事"_qs : u"ABC商事"_qs);
        QCOMPARE(box->selectedText(), paste ? QString() : u"商"_qs);
    }

    // Esc on the open recipient list closes the list and clears nothing.
    void listTakesEscape() {
        LoadedWindow loaded;
        frmSekora& w = loaded.window;
        typeText(control(w, u"Text1(0)"_qs), u"ABC商事"_qs);
        auto* combo = control<QComboBox>(w, u"Combo1"_qs);
        combo->setFocus();
        // With the list open, Esc must reach its popup and not the window.
        combo->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        // Through the window system, as a real key press arrives.
        QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // The first Esc closed only the popup, so the typed text is untouched.
        QCOMPARE(control<QLineEdit>(w, u"Text1(0)"_qs)->text(), u"ABC商事"_qs);
        // The next Esc reaches the window and runs New.
        QTest::keyClick(combo, Qt::Key_Escape);
        QVERIFY(control<QLineEdit>(w, u"Text1(0)"_qs)->text().isEmpty());
    }

    // A single-line box holds one line of any length; line breaks pasted into it become spaces.
    void singleLineBoxes_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("held");
        // Every break, whether a CR LF pair or a lone LF or CR, turns into one space.
        QTest::newRow("CR LF") << u"ABC\r\n商事"_qs << u"ABC 商事"_qs;
        QTest::newRow("LF and CR") << u"A\nB\rC"_qs << u"A B C"_qs;
        // Longer than QLineEdit's default maximum length of 32767, yet held whole.
        QTest::newRow("40000 characters") << QString(40000, u'長') << QString(40000, u'長');
    }

    void singleLineBoxes() {
        QFETCH(QString, pasted);
        QFETCH(QString, held);
        LoadedWindow loaded;
        // Both single-line boxes are checked with the same paste.
        for (const char* name : {"Text1(0)", "Text1(1)"}) {
            auto* box = control<QLineEdit>(loaded.window, QLatin1String(name));
            box->setFocus();
            QGuiApplication::clipboard()->setText(pasted);
            box->paste();
            QCOMPARE(box->text(), held);
        }
    }

    void signOnFailureIsReported() {
        // Unlike LoadedWindow's configuration, this one makes the sign-on at Form_Load fail.
        TestConfig broken;
        broken.write(u"[mail]\ntransport=mapi\nfrom=uketsuke@example.co.jp\n"_qs);
        // Collects each message box shown while it exists, so the test can inspect the boxes
        // without clicking them.
        BoxCatcher catcher;
        frmSekora window(kRecipients);
        window.Form_Load();
        // Exactly one box appears at load.
        QCOMPARE(catcher.boxes.size(), 1);
        const BoxCatcher::Box& box = catcher.boxes[0];
        QCOMPARE(box.title, u"ｾｺﾗ"_qs);
        QCOMPARE(
            box.text,
            u"ログインに失敗しました。デフォルトのログオンが存在せず、ユーザーが正常なログオン操作を行いませんでした。"_qs);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.modal);
        // The box belongs to the window.
        QCOMPARE(box.parent, &window);

        // Still usable: New works, and a send signs on again first, so it reports why that failed.
        QVERIFY(window.isVisible());
        // New still works after the failure and keeps both recipients.
        window.Command1_Click(1);
        QCOMPARE(control<QComboBox>(window, u"Combo1"_qs)->count(), 2);
        // The send signs on again, fails the same way, and shows a second box with the same text.
        window.Command1_Click(0);
        QCOMPARE(catcher.boxes.size(), 2);
        QCOMPARE(catcher.boxes[1].text, catcher.boxes[0].text);
        // Nothing is in progress, so closing succeeds.
        QVERIFY(window.close());
    }

    // The frames of the option buttons and check boxes are groups to a screen reader, with a
    // name, not top-level windows; they look as drawn.
    void framesAreGroups_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("member");
        QTest::newRow("kind of contact") << u"Frame1"_qs << u"連絡の種類"_qs << u"Option1(1)"_qs;
        QTest::newRow("requests") << u"Frame2"_qs << u"依頼"_qs << u"Check2(2)"_qs;
    }

    void framesAreGroups() {
        QFETCH(QString, frame);
        QFETCH(QString, name);
        QFETCH(QString, member);
        frmSekora w(kRecipients);
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(control(w, frame));
        // Each frame is a named grouping to assistive technology.
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), name);
        QAccessibleInterface* child = QAccessible::queryAccessibleInterface(control(w, member));
        // The option or check box reports the frame as its accessible parent.
        QCOMPARE(child->parent(), group);
        // Each frame is drawn as a sunken box.
        QCOMPARE(control<QFrame>(w, frame)->frameStyle(), int(QFrame::Box | QFrame::Sunken));
    }

    // The open window follows its files, whether a save replaces the file by a rename or an
    // editor writes it in place: the list is refilled, the chosen superior kept, the next send
    // goes by the new settings, and nothing typed is touched.
    void followsItsFiles_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replaced by a rename") << false;
        QTest::newRow("written in place") << true;
    }

    void followsItsFiles() {
        QFETCH(bool, inPlace);
        TestConfig config;
        // Builds the whole file: the first recipient and the Maildir subdirectory vary between
        // versions, while the second recipient stays the same.
        const auto ini = [&config](const char* first, const char* maildir) {
            return u"[recipients]\nfirst=%1\nsecond=kacho@example.co.jp\n[mail]\n"
                   "transport=maildir\nfrom=uketsuke@example.co.jp\nmaildir=%2/%3\n"_qs.arg(
                       QLatin1String(first), config.dir(), QLatin1String(maildir));
        };
        config.write(ini("bucho@example.co.jp", "before"));
        frmSekora w(presetRecipients());
        w.Form_Load();
        auto* combo = control<QComboBox>(w, u"Combo1"_qs);
        // The second recipient is chosen and text typed before the file changes, so the test can
        // show that both survive the reload.
        combo->setCurrentIndex(1);
        typeText(control(w, u"Text1(0)"_qs), u"ABC商事"_qs);

        if (inPlace) {
            config.write(ini("shitencho@example.co.jp", "after"));
        } else {
            // The new content is written beside the file and then renamed over it, so the path
            // comes to name a different file.
            QFile replacement(config.path() + u".new"_qs);
            QVERIFY(replacement.open(QIODevice::WriteOnly));
            replacement.write(ini("shitencho@example.co.jp", "after").toUtf8());
            replacement.close();
            // The system rename call replaces the target in one step.
            QVERIFY(::rename(QFile::encodeName(replacement.fileName()).constData(),
                             QFile::encodeName(config.path()).constData()) == 0);
        }
        // Waits for the reload, which puts the new first recipient at index 0.
        QTRY_COMPARE(combo->itemText(0), u"shitencho@example.co.jp"_qs);
        // The chosen second recipient stays chosen.
        QCOMPARE(combo->currentText(), u"kacho@example.co.jp"_qs);
        QCOMPARE(control<QLineEdit>(w, u"Text1(0)"_qs)->text(), u"ABC商事"_qs);
        w.Command1_Click(0);
        // The next send goes to the Maildir named by the new settings.
        QCOMPARE(QDir(config.dir() + u"/after/new"_qs).entryList(QDir::Files).size(), 1);
        // The old directory was either never created or received nothing.
        QVERIFY(!QDir(config.dir() + u"/before/new"_qs).exists() ||
                QDir(config.dir() + u"/before/new"_qs).isEmpty());
    }
};

// A full application main, since these tests create real widgets.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
