/*
 * Runs a sign-in in the user's browser behind a small modal window, and turns a sign-in that
 * failed into a message for the user. signInWithBrowser builds the window and starts a
 * BrowserSignIn. Its finished signal stores the outcome and closes the window. If the browser does
 * not open, the start callback shows the address for copying instead. signInFailureText picks a
 * sentence for each outcome kind and, where the provider gave an error or description, adds them
 * on a detail line.
 */
#include "setup/sign_in_dialog.h"

#include "mail/signon/prompts.h"
#include "setup/sentences.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

OAuthOutcome signInWithBrowser(QWidget* parent, const SignInRequest& request) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SignInDialog"));
    dialog.setWindowTitle(QStringLiteral("ｾｺﾗ - サインイン"));
    auto* layout = new QVBoxLayout(&dialog);
    if (!request.reason.isEmpty()) {
        auto* reason = new QLabel;
        showSentences(reason, request.reason);
        reason->setObjectName(QStringLiteral("Reason"));
        reason->setWordWrap(true);
        layout->addWidget(reason);
    }
    auto* waiting = new QLabel;
    showSentences(waiting,
                  QStringLiteral("ブラウザーでサインインの画面を開きました。%1 でサインインして"
                                 "ください。終わるまでお待ちください（5 分まで）。")
                      .arg(request.user));
    waiting->setWordWrap(true);
    layout->addWidget(waiting);
    // Where no browser opens by itself, the user can open the page by hand. The address is one
    // long word that a label would clip, so it sits in a box that breaks it anywhere and lets it
    // be selected and copied whole.
    auto* noBrowser = new QLabel;
    showSentences(noBrowser,
                  QStringLiteral("ブラウザーが開きませんでした。次のアドレスをコピーして、"
                                 "ブラウザーで開いてください:"));
    noBrowser->setWordWrap(true);
    noBrowser->hide();
    layout->addWidget(noBrowser);
    auto* address = new QPlainTextEdit;
    address->setObjectName(QStringLiteral("Address"));
    address->setAccessibleName(noBrowser->accessibleName());
    address->setReadOnly(true);
    address->setWordWrapMode(QTextOption::WrapAnywhere);
    // Five text lines tall, so even a long address wraps inside the box and stays fully visible.
    address->setFixedHeight(address->fontMetrics().lineSpacing() * 5);
    address->hide();
    layout->addWidget(address);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    layout->addWidget(buttons);
    dialog.setMinimumWidth(420);

    // Stays default-constructed unless finished fires; this is what the caller gets after a failed
    // start or a cancel.
    OAuthOutcome outcome;
    // Set inside the finished handler, so a sign-in that finishes during start() is noticed before
    // exec() is entered, and the dialog never waits for a signal that has already come.
    bool done = false;
    BrowserSignIn signIn(request.endpoints, request.user);
    QObject::connect(&signIn, &BrowserSignIn::finished, &dialog, [&](const OAuthOutcome& result) {
        outcome = result;
        done = true;
        dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The callback gets the provider's page address. Only when the desktop cannot open it does the
    // window stop claiming a browser was opened, and show the address focused and selected, ready
    // to copy.
    const bool listening = signIn.start([address, noBrowser, waiting, &request](const QUrl& url) {
        if (QDesktopServices::openUrl(url))
            return;
        showSentences(waiting, QStringLiteral("%1 でサインインしてください。終わるまでお待ち"
                                              "ください（5 分まで）。")
                                   .arg(request.user));
        address->setPlainText(url.toString(QUrl::FullyEncoded));
        noBrowser->show();
        address->show();
        address->setFocus();
        address->selectAll();
    });
    // Runs the window only while listening and not yet finished. A dialog left any other way than
    // accept (キャンセル, Esc) cancels the pending sign-in.
    if (listening && !done && dialog.exec() != QDialog::Accepted)
        signIn.cancel();
    return outcome;
}

QString signInFailureText(const OAuthOutcome& outcome) {
    QString what;
    switch (outcome.kind) {
    case OAuthOutcome::Kind::Granted:
        return QString();
    case OAuthOutcome::Kind::Denied:
        what =
            QStringLiteral("サインインが許可されませんでした。ブラウザーの画面で「許可」を選んで、"
                           "もう一度サインインしてください。");
        break;
    case OAuthOutcome::Kind::WrongAccount:
        // The detail line would only repeat both names.
        return QStringLiteral("%1 でサインインされましたが、設定のログイン名は %2 です。%2 で"
                              "サインインし直してください。")
            .arg(outcome.tokens.account, outcome.description);
    case OAuthOutcome::Kind::Refused:
        what = QStringLiteral("サインインの有効期限が切れたか、取り消されました。もう一度"
                              "サインインしてください。");
        break;
    case OAuthOutcome::Kind::Unreachable:
        what = QStringLiteral(
            "サインインのサーバーに接続できません。ネットワークを確かめてください。");
        break;
    case OAuthOutcome::Kind::ProxyRefused:
        what = QStringLiteral("社内のプロキシー サーバーがログインを受け付けませんでした。"
                              "メールの管理者に連絡してください。");
        break;
    case OAuthOutcome::Kind::Cancelled:
        // The user's own doing: no detail to quote.
        return QStringLiteral("サインインを中止しました。");
    case OAuthOutcome::Kind::Failed:
        what = QStringLiteral("サインインできませんでした。クライアント ID などの設定を、メールの"
                              "管理者に確かめてください。");
        break;
    }
    // Error and description are joined with a colon: for example error "access_denied" with
    // description "User declined" gives "access_denied: User declined". With no description, the
    // error stands alone; with neither, the sentence is returned without a detail line.
    const QString detail = outcome.description.isEmpty()
                               ? outcome.error
                               : outcome.error + QStringLiteral(": ") + outcome.description;
    return detail.isEmpty() ? what : what + QStringLiteral("\n詳細: ") + detail;
}
