/*
 * Checks the texts that MailErrorText gives for mail error numbers and the advice that
 * warningAdvice builds. texts_data lists every entry of two runs, 32000 to 32026 and 32050 to
 * 32058. It then probes numbers just outside those runs and the ends of the 16-bit range, all of
 * which must fall back to one shared text. advice_data groups numbers into kinds of fault. For
 * each row it checks only that the advice contains a key phrase, whether it names the settings,
 * and that it stays on one line.
 */
#include "note/mail_error_text.h"

#include <QTest>

class TestMailErrorText : public QObject {
    Q_OBJECT
  private slots:
    // Each row is one qint16 and the exact text expected. Row names are the numbers themselves, so
    // a failing row shows which entry differs.
    void texts_data() {
        QTest::addColumn<qint16>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("32000") << qint16(32000) << u"コマンドは正常に完了しました。"_qs;
        QTest::newRow("32001")
            << qint16(32001)
            << u"直前のアクションがユーザーによって中断されました。ユーザーによるプロセスのキャンセルにより、現在の動作は完了していません。"_qs;
        QTest::newRow("32002")
            << qint16(32002)
            << u"予期せぬエラーが発生しました。現在の動作中に、未指定のエラーが発生しました。たとえば、動作中にメールの削除やアドレス決定が正常に行われなかったときにこのエラーが発生します。"_qs;
        QTest::newRow("32003")
            << qint16(32003)
            << u"ログインに失敗しました。デフォルトのログオンが存在せず、ユーザーが正常なログオン操作を行いませんでした。"_qs;
        QTest::newRow("32004")
            << qint16(32004)
            << u"ディスクの空き容量が不足しています。ディスクがいっぱいです。現在の動作によってディスク ファイルが作成できませんでした。"_qs;
        QTest::newRow("32005")
            << qint16(32005)
            << u"メモリが足りません。メモリが不足しているために動作が続行できません。"_qs;
        QTest::newRow("32006") << qint16(32006) << u"アクセスが拒否されました。"_qs;
        QTest::newRow("32007") << qint16(32007)
                               << u"一般的な問題が発生しました。未指定のエラーです。"_qs;
        QTest::newRow("32008")
            << qint16(32008)
            << u"セッションの数が多すぎます。ユーザーが同時に開いているセッションの数が多すぎます。"_qs;
        QTest::newRow("32009")
            << qint16(32009)
            << u"ファイルの数が多すぎます。メッセージに添付されているファイルが多すぎます。メールは送られず、読まれません。"_qs;
        QTest::newRow("32010")
            << qint16(32010)
            << u"受信者の数が多すぎます。メッセージ受信者の指定が多すぎます。メールは送られず、読まれません。"_qs;
        QTest::newRow("32011")
            << qint16(32011)
            << u"添付ファイルが見つかりません。指定されたファイルが見つかりませんでした。メールは送られません。"_qs;
        QTest::newRow("32012")
            << qint16(32012)
            << u"添付ファイルを開くときに問題が発生しました。添付ファイルが見つかりません。メールは送られません。AttachmentPathName プロパティが有効であることを確認してください。"_qs;
        QTest::newRow("32013")
            << qint16(32013)
            << u"添付ファイルの書き込み時に問題が発生しました。添付ファイルがテンポラリ ファイルへ出力できません。ディレクトリの書き込み許可をチェックしてください。"_qs;
        QTest::newRow("32014")
            << qint16(32014)
            << u"受信者が見つかりません。受信者がアドレス帳に含まれていません。メールは送られません。"_qs;
        QTest::newRow("32015")
            << qint16(32015)
            << u"受信者の種類が不正です。受信者のタイプが正しくありません。正しいタイプは 1 (主受信者)、2 (コピー受信者)、3 (ブラインド コピー受信者) のいずれかです。"_qs;
        QTest::newRow("32016") << qint16(32016)
                               << u"メッセージがありません。次のメッセージが見つかりません。"_qs;
        QTest::newRow("32017")
            << qint16(32017)
            << u"メッセージが不正です。無効なメッセージ ID が使用されています。現在の動作は完了できません。"_qs;
        QTest::newRow("32018")
            << qint16(32018)
            << u"テキストが長すぎます。メッセージに含まれるテキストのサイズが大きすぎて送信できません。メールは送られません。テキストの上限は 32 キロバイトです。"_qs;
        QTest::newRow("32019")
            << qint16(32019)
            << u"セッションが不正です。無効なセッション ID が使用されています。MAPI メッセージ コントロールを有効なメッセージ セッションに結び付けるには、SessionID プロパティの値を MAPI セッション コントロールの SessionID に設定します。"_qs;
        QTest::newRow("32020") << qint16(32020) << u"サポートされていないタイプです。"_qs;
        QTest::newRow("32021")
            << qint16(32021)
            << u"指定の受信者を特定できません。いずれかの受信者が正しく指定されていません。RecipAddress プロパティのアドレスが正しいかどうかを確認してください。"_qs;
        QTest::newRow("32022") << qint16(32022) << u"メッセージは現在使われています。"_qs;
        QTest::newRow("32023") << qint16(32023) << u"ネットワーク エラーです。"_qs;
        QTest::newRow("32024")
            << qint16(32024)
            << u"不正な編集フィールです。AddressEditFieldCount プロパティの値が正しくありません。0 から 4 までの値を指定してください。"_qs;
        QTest::newRow("32025")
            << qint16(32025)
            << u"受信者が不正です。いずれかの受信者が正しく指定されていません。RecipAddress プロパティのアドレスが正しいかどうかを確認してください。"_qs;
        QTest::newRow("32026")
            << qint16(32026)
            << u"指定したアクションはサポートされていません。現在の動作はこのメール システムではサポートされていません。"_qs;
        // The second run starts at 32050. Numbers 32027 to 32049 lie between the runs and have no
        // text, as the fallback rows below check.
        QTest::newRow("32050")
            << qint16(32050)
            << u"ログオンに失敗しました。セッション番号が既に存在します。MAPI メッセージ コントロールはすでに有効なセッション ID を使用しています。"_qs;
        QTest::newRow("32051")
            << qint16(32051)
            << u"読み取りバッファでは、値の取得のみが可能です。MsgIndex を 1 にしてください。"_qs;
        QTest::newRow("32052") << qint16(32052)
                               << u"作成バッファでのみ有効です。MsgIndex を 1 にしてください。"_qs;
        QTest::newRow("32053")
            << qint16(32053)
            << u"MAPI のエラーです。有効なセッション番号がありません。MAPI メッセージ コントロールが有効なセッション ハンドルを MAPI セッション コントロールから取得できません。"_qs;
        QTest::newRow("32054")
            << qint16(32054)
            << u"差出人情報は利用できません。作成バッファを使用中 (MsgIndex が 1) にメッセージ差出人情報が見つかりません。"_qs;
        QTest::newRow("32055")
            << qint16(32055)
            << u"作成バッファでは無効なアクションです。作成バッファ使用中 (MsgIndex が 1) はこの動作は無効です。"_qs;
        QTest::newRow("32056")
            << qint16(32056)
            << u"コントロールに問題があります。リスト中にメッセージがありません。"_qs;
        QTest::newRow("32057") << qint16(32057)
                               << u"動作を実行できません。受信者が指定されていません。"_qs;
        QTest::newRow("32058") << qint16(32058)
                               << u"動作を実行できません。添付ファイルが指定されていません。"_qs;

        // Neighbours of the two runs and the ends of the 16-bit range have no entry of their own.
        const QString fallback = u"定義されていないエラーが発生しました。"_qs;
        // 0 and -1 show that zero and negative numbers get no text of their own. 32767 and -32768
        // are the largest and smallest qint16 values.
        for (int n : {31999, 32027, 32049, 32059, 0, -1, 32767, -32768})
            QTest::newRow(qPrintable(QString::number(n))) << qint16(n) << fallback;
    }

    void texts() {
        QFETCH(qint16, number);
        QFETCH(QString, text);
        // Whole strings are compared, so a single changed character in any table entry fails its
        // row.
        QCOMPARE(MailErrorText(number), text);
    }

    // Each kind of fault gets its own next step; only the faults that the settings can mend send
    // the clerk to the set-up.
    void advice_data() {
        // Unlike MailErrorText, warningAdvice takes a qint32, so numbers beyond 16 bits such as
        // 70000 can be checked here.
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("namesSetup");
        // Builds rows named by kind and number, such as recipient refused 32014, so that rows
        // sharing a kind stay distinct.
        const auto row = [](const char* kind, qint32 number, const QString& step, bool setup) {
            QTest::newRow(qPrintable(u"%1 %2"_qs.arg(QLatin1String(kind)).arg(number)))
                << number << step << setup;
        };
        row("unreachable", 32023, u"ネットワークの接続を確かめて"_qs, false);
        // Together with 32025 and 32006, this is one of only three rows whose advice must name the
        // settings. Every other row checks that its advice does not.
        row("login refused or settings unusable", 32003, u"ログインし直します"_qs, true);
        row("logon cancelled", 32001, u"もう一度ログインします"_qs, false);
        row("recipient refused", 32014, u"宛先を受け付けませんでした"_qs, false);
        // 32014, 32021 and 32010 share one kind, so they must give the same step.
        row("recipient refused", 32021, u"宛先を受け付けませんでした"_qs, false);
        row("recipient refused", 32010, u"宛先を受け付けませんでした"_qs, false);
        row("recipient entry unusable", 32025, u"宛先を直してください"_qs, true);
        row("too large", 32018, u"備考を短くして"_qs, false);
        row("sender not allowed", 32006, u"差出人アドレスとログイン名を確かめて"_qs, true);
        row("disk full", 32004, u"ディスクに空きがありません"_qs, false);
        row("out of memory", 32005, u"ほかのプログラムを閉じて"_qs, false);
        // These cover numbers that have a text but no advice kind of their own (32002, 32053),
        // zero, a number past 16 bits and a negative one. All of them fall back to the same step.
        for (qint32 number : {32002, 32053, 0, 70000, -1})
            row("anything else", number, u"管理者に連絡してください"_qs, false);
    }

    void advice() {
        QFETCH(qint32, number);
        QFETCH(QString, step);
        QFETCH(bool, namesSetup);
        const QString advice = warningAdvice(number);
        // Using contains rather than equality leaves the rest of the sentence free to change. When
        // the phrase is missing, the failure message shows the full advice.
        QVERIFY2(advice.contains(step), qPrintable(advice));
        // The comparison works in both directions: a row with namesSetup false fails if the advice
        // does mention the settings.
        QCOMPARE(advice.contains(u"ｾｺﾗ メール設定"_qs), namesSetup);
        QVERIFY(!advice.contains(u'\n'));
    }
};

QTEST_GUILESS_MAIN(TestMailErrorText)
#include "test_mail_error_text.moc"
