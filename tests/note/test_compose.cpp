/*
 * Checks that composeSubject and composeBody turn one NoteFields value into the subject and body
 * of a reception note. Every row starts from callFields and changes only a few fields, so the
 * constants below hold the unchanged parts of each expected body. workedExample pins the whole
 * output byte for byte, and each edgeCases row varies one rule.
 */
#include "note/compose.h"

#include <QTest>

namespace {

// The window's defaults with a telephone call stamped T: the starting point of every row.
NoteFields callFields() {
    NoteFields f;
    f.kind0Selected = true;
    f.kind0Caption = u"電話あり"_qs;
    f.kind1Caption = u"来室"_qs;
    f.stamp = u"T"_qs;
    f.affiliation = u"ABC商事"_qs;
    f.callerName = u"山田"_qs;
    // State 1 is the only state that prints ○. The other two requests keep their default state and
    // print ×, as kRequests shows.
    f.request0State = 1;
    f.request0Caption = u"電話します"_qs;
    f.request1Caption = u"電話下さい"_qs;
    f.request2Caption = u"来室したい"_qs;
    return f;
}

// Each request line starts with a full-width space and ends in a bare CR. With request0State at 1,
// only the first line carries ○.
const QString kRequests = u"　○電話します\r　×電話下さい\r　×来室したい\r"_qs;
const QString kHead = u"　部下です。\r\r"_qs;
const QString kTail = u"とのことです。\r\r"_qs;

} // namespace

// Registers NoteFields with the meta-type system so that addColumn and QFETCH can carry it as a
// column in edgeCases.
Q_DECLARE_METATYPE(NoteFields)

class TestCompose : public QObject {
    Q_OBJECT
  private slots:
    void workedExample() {
        NoteFields f = callFields();
        f.remarks = u"至急"_qs;
        QCOMPARE(composeSubject(f), u"受付表 (電話あり) [T]"_qs);
        // Byte for byte, as UTF-8, so a stray LF or a wrong space cannot hide.
        const QByteArray expected = "\xe3\x80\x80部下です。\r\r"
                                    "\xe3\x80\x80山田氏 (ABC商事) 電話あり。\r"
                                    "\xe3\x80\x80○電話します\r"
                                    "\xe3\x80\x80×電話下さい\r"
                                    "\xe3\x80\x80×来室したい\r"
                                    "とのことです。\r\r"
                                    "(備考) 至急\r";
        // Traced: the head, then one contact line built as name + 氏 (affiliation) + caption + 。,
        // then the three request lines, the closing line, and finally (備考), a space and 至急.
        QCOMPARE(composeBody(f).toUtf8(), expected);
        QVERIFY(!composeBody(f).contains(u'\n'));
    }

    void edgeCases_data() {
        QTest::addColumn<NoteFields>("fields");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");

        const QString call = u"　山田氏 (ABC商事) 電話あり。\r"_qs;
        const QString visit = u"　山田氏 (ABC商事) 来室。\r"_qs;

        NoteFields f = callFields();
        QTest::newRow("no remarks ends after the closing line")
            << f << u"受付表 (電話あり) [T]"_qs << kHead + call + kRequests + kTail;

        f = callFields();
        f.kind0Selected = false;
        QTest::newRow("no kind: no contact line, empty parentheses")
            << f << u"受付表 () [T]"_qs << kHead + kRequests + kTail;

        f = callFields();
        f.kind0Selected = false;
        f.kind1Selected = true;
        QTest::newRow("visit") << f << u"受付表 (来室) [T]"_qs << kHead + visit + kRequests + kTail;

        f = callFields();
        // With both kinds on, the call line comes before the visit line, but the subject takes
        // kind1's caption.
        f.kind1Selected = true;
        QTest::newRow("both kinds: two lines, the later kind names the subject")
            << f << u"受付表 (来室) [T]"_qs << kHead + call + visit + kRequests + kTail;

        f = callFields();
        f.callerName.clear();
        f.affiliation.clear();
        QTest::newRow("empty name and affiliation keep the contact line")
            << f << u"受付表 (電話あり) [T]"_qs
            << kHead + u"　氏 () 電話あり。\r"_qs + kRequests + kTail;

        f = callFields();
        // States 2 and 0 both print ×, so only state 1 marks a request with ○.
        f.request0State = 2;
        f.request1State = 1;
        f.request2State = 2;
        QTest::newRow("grey state reads as unchecked")
            << f << u"受付表 (電話あり) [T]"_qs
            << kHead + call + u"　×電話します\r　○電話下さい\r　×来室したい\r"_qs + kTail;

        f = callFields();
        // One space is enough to add the remarks line. The line gives (備考), the separator space,
        // then the remark's own space.
        f.remarks = u" "_qs;
        QTest::newRow("remarks of one space are not empty")
            << f << u"受付表 (電話あり) [T]"_qs
            << kHead + call + kRequests + kTail + u"(備考)  \r"_qs;

        f = callFields();
        // CR LF inside remarks is not rewritten. Only the line end that the body adds after the
        // remarks is a bare CR.
        f.remarks = u"一行目\r\n二行目"_qs;
        QTest::newRow("remarks keep their CR LF")
            << f << u"受付表 (電話あり) [T]"_qs
            << kHead + call + kRequests + kTail + u"(備考) 一行目\r\n二行目\r"_qs;

        f = callFields();
        f.stamp.clear();
        QTest::newRow("empty stamp")
            << f << u"受付表 (電話あり) []"_qs << kHead + call + kRequests + kTail;
    }

    void edgeCases() {
        QFETCH(NoteFields, fields);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QCOMPARE(composeSubject(fields), subject);
        QCOMPARE(composeBody(fields), body);
    }
};

QTEST_GUILESS_MAIN(TestCompose)
#include "test_compose.moc"
