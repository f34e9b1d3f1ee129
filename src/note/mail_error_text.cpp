/*
 * Turns mail error numbers into the warning box's text: a sentence looked up in a fixed table,
 * plus advice on what to do next. MailErrorText searches kEntries and falls back to kUndefined.
 * warningText narrows a qint32 to qint16 before the lookup. warningAdvice chooses its advice from
 * the failure cause first, then from the error number.
 */
#include "note/mail_error_text.h"

#include "mail/mail_error.h"

#include <limits>

namespace {

// One table row: an error number and its sentence as UTF-16 text.
struct Entry {
    qint16 number;
    const char16_t* text;
};

// Numbers and sentences of the mail system's error table, word for word.
const Entry kEntries[] = {
    {32000, u"コマンドは正常に完了しました。"},
    {32001,
     u"直前のアクションがユーザーによって中断されました。ユーザーによるプロセスのキャンセルにより、現在の動作は完了していません。"},
    {32002,
     u"予期せぬエラーが発生しました。現在の動作中に、未指定のエラーが発生しました。たとえば、動作中にメールの削除やアドレス決定が正常に行われなかったときにこのエラーが発生します。"},
    {32003,
     u"ログインに失敗しました。デフォルトのログオンが存在せず、ユーザーが正常なログオン操作を行いませんでした。"},
    {32004,
     u"ディスクの空き容量が不足しています。ディスクがいっぱいです。現在の動作によってディスク ファイルが作成できませんでした。"},
    {32005, u"メモリが足りません。メモリが不足しているために動作が続行できません。"},
    {32006, u"アクセスが拒否されました。"},
    {32007, u"一般的な問題が発生しました。未指定のエラーです。"},
    {32008, u"セッションの数が多すぎます。ユーザーが同時に開いているセッションの数が多すぎます。"},
    {32009,
     u"ファイルの数が多すぎます。メッセージに添付されているファイルが多すぎます。メールは送られず、読まれません。"},
    {32010,
     u"受信者の数が多すぎます。メッセージ受信者の指定が多すぎます。メールは送られず、読まれません。"},
    {32011,
     u"添付ファイルが見つかりません。指定されたファイルが見つかりませんでした。メールは送られません。"},
    {32012,
     u"添付ファイルを開くときに問題が発生しました。添付ファイルが見つかりません。メールは送られません。AttachmentPathName プロパティが有効であることを確認してください。"},
    {32013,
     u"添付ファイルの書き込み時に問題が発生しました。添付ファイルがテンポラリ ファイルへ出力できません。ディレクトリの書き込み許可をチェックしてください。"},
    {32014,
     u"受信者が見つかりません。受信者がアドレス帳に含まれていません。メールは送られません。"},
    {32015,
     u"受信者の種類が不正です。受信者のタイプが正しくありません。正しいタイプは 1 (主受信者)、2 (コピー受信者)、3 (ブラインド コピー受信者) のいずれかです。"},
    {32016, u"メッセージがありません。次のメッセージが見つかりません。"},
    {32017,
     u"メッセージが不正です。無効なメッセージ ID が使用されています。現在の動作は完了できません。"},
    {32018,
     u"テキストが長すぎます。メッセージに含まれるテキストのサイズが大きすぎて送信できません。メールは送られません。テキストの上限は 32 キロバイトです。"},
    {32019,
     u"セッションが不正です。無効なセッション ID が使用されています。MAPI メッセージ コントロールを有効なメッセージ セッションに結び付けるには、SessionID プロパティの値を MAPI セッション コントロールの SessionID に設定します。"},
    {32020, u"サポートされていないタイプです。"},
    {32021,
     u"指定の受信者を特定できません。いずれかの受信者が正しく指定されていません。RecipAddress プロパティのアドレスが正しいかどうかを確認してください。"},
    {32022, u"メッセージは現在使われています。"},
    {32023, u"ネットワーク エラーです。"},
    {32024,
     u"不正な編集フィールです。AddressEditFieldCount プロパティの値が正しくありません。0 から 4 までの値を指定してください。"},
    {32025,
     u"受信者が不正です。いずれかの受信者が正しく指定されていません。RecipAddress プロパティのアドレスが正しいかどうかを確認してください。"},
    {32026,
     u"指定したアクションはサポートされていません。現在の動作はこのメール システムではサポートされていません。"},
    {32050,
     u"ログオンに失敗しました。セッション番号が既に存在します。MAPI メッセージ コントロールはすでに有効なセッション ID を使用しています。"},
    {32051, u"読み取りバッファでは、値の取得のみが可能です。MsgIndex を 1 にしてください。"},
    {32052, u"作成バッファでのみ有効です。MsgIndex を 1 にしてください。"},
    {32053,
     u"MAPI のエラーです。有効なセッション番号がありません。MAPI メッセージ コントロールが有効なセッション ハンドルを MAPI セッション コントロールから取得できません。"},
    {32054,
     u"差出人情報は利用できません。作成バッファを使用中 (MsgIndex が 1) にメッセージ差出人情報が見つかりません。"},
    {32055,
     u"作成バッファでは無効なアクションです。作成バッファ使用中 (MsgIndex が 1) はこの動作は無効です。"},
    {32056, u"コントロールに問題があります。リスト中にメッセージがありません。"},
    {32057, u"動作を実行できません。受信者が指定されていません。"},
    {32058, u"動作を実行できません。添付ファイルが指定されていません。"},
};

// The text for any number the table lacks.
const char16_t* const kUndefined = u"定義されていないエラーが発生しました。";

} // namespace

QString MailErrorText(qint16 number) {
    // A linear search in table order; the first matching entry wins, and an unmatched number
    // yields kUndefined.
    for (const Entry& entry : kEntries) {
        if (entry.number == number)
            return QString::fromUtf16(entry.text);
    }
    return QString::fromUtf16(kUndefined);
}

QString warningText(qint32 number) {
    // The range is checked before narrowing, so an out-of-range number cannot wrap onto a listed
    // one: 97536 cast to qint16 would be 97536 - 65536 = 32000.
    if (number < std::numeric_limits<qint16>::min() || number > std::numeric_limits<qint16>::max())
        return QString::fromUtf16(kUndefined);
    return MailErrorText(qint16(number));
}

// The cause is checked before the number, so a refused proxy login gets its own advice whatever
// the error number is.
QString warningAdvice(qint32 number, FailureCause cause) {
    // Trying again never mends it: the proxy's user and password are the administrator's.
    if (cause == FailureCause::ProxyLogin)
        return QStringLiteral("社内のプロキシー サーバーがログインを受け付けませんでした。"
                              "送信し直しても直りません。メールの管理者に連絡してください。");
    // Numbers with no case here, including Success and Failure, get the default advice to press
    // send again and contact the administrator.
    switch (number) {
    case MailError::NetworkFailure:
        return QStringLiteral(
            "メール サーバーにつながりませんでした。ネットワークの接続を確かめて、"
            "少し待ってからもう一度 送信 を押してください。");
    // The login advice says that pressing send again logs in anew, and points to the mail settings
    // if that does not help.
    case MailError::LoginFailure:
        return QStringLiteral(
            "ログインできなかったか、メールの設定が使えません。もう一度 送信 を押すと"
            "ログインし直します。直らないときは ｾｺﾗ メール設定 でログインと設定を"
            "確かめてください。");
    case MailError::UserAbort:
        return QStringLiteral(
            "ログインが取り消されました。送信 を押すと、もう一度ログインします。");
    // Unknown, ambiguous and too many recipients share one piece of advice: choose the recipients
    // again, or check the address with the administrator.
    case MailError::UnknownRecipient:
    case MailError::AmbiguousRecipient:
    case MailError::TooManyRecipients:
        return QStringLiteral(
            "メール サーバーが宛先を受け付けませんでした。宛先を選び直して送信するか、"
            "宛先のアドレスを管理者に確かめてください。");
    case MailError::InvalidRecipients:
        return QStringLiteral(
            "宛先のアドレスが正しくありません。ｾｺﾗ メール設定 で宛先を直してください。");
    case MailError::TextTooLarge:
        return QStringLiteral(
            "受付表が大きすぎて送れません。備考を短くしてから、もう一度 送信 を押して"
            "ください。");
    case MailError::AccessDenied:
        return QStringLiteral(
            "この差出人アドレスからの送信が認められませんでした。ｾｺﾗ メール設定 で"
            "差出人アドレスとログイン名を確かめてください。");
    case MailError::DiskFull:
        return QStringLiteral(
            "ディスクに空きがありません。不要なファイルを消してから、もう一度 送信 を"
            "押してください。");
    case MailError::InsufficientMemory:
        // This is the only advice that gives no reason; it just asks the user to close other
        // programs and try again.
        return QStringLiteral("ほかのプログラムを閉じてから、もう一度 送信 を押してください。");
    default:
        return QStringLiteral(
            "もう一度 送信 を押してください。直らないときは管理者に連絡してください。");
    }
}
