#include "setup/setup_dialog.h"

#include "mail/config/address.h"
#include "mail/roads/message.h"
#include "mail/signon/password_store.h"
#include "platform/ini_file.h"
#include "setup/announcer.h"
#include "setup/sentences.h"
#include "setup/sign_in_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

namespace {

const QString kLockedNote = QStringLiteral("管理者が設定した項目です。変更できません。");
const QString kNoClientId =
    QStringLiteral("サインインに必要なクライアント ID が設定されていません。クライアント ID は"
                   "メールの管理者が設定します。この画面をメールの管理者に見せてください。");
const QString kLockedProblem = QStringLiteral(
    "管理者が設定したこの値は使えません。この画面をメールの管理者に見せてください。");

// Wide enough that a problem under a field takes two or three lines, not ten.
constexpr int kMinimumWidth = 600;

// A scroll area as large as the form it holds, where there is room; the dialog keeps itself
// within the screen. The form keeps the height its rows need at the width it has (wrapped lines
// included), and scrolls when the area is shorter.
class FormScroll : public QScrollArea {
  public:
    FormScroll() {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab goes from field to field; the area itself is no stop. Wherever the focus goes in
        // the form (Tab, a problem that takes it), the form scrolls to show it.
        setFocusPolicy(Qt::NoFocus);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now && widget() && widget()->isAncestorOf(now))
                ensureWidgetVisible(now);
        });
    }
    // `relaid` runs whenever the form's rows change, so the dialog can fit itself again.
    void setForm(QWidget* form, std::function<void()> relaid) {
        setWidget(form);
        m_relaid = std::move(relaid);
        form->installEventFilter(this);
    }
    QSize sizeHint() const override {
        // Wrapped lines take the height they need at the width the form has, once it has one.
        const QSize form = widget()->sizeHint();
        return {form.width() + verticalScrollBar()->sizeHint().width(),
                neededHeight(std::max(form.width(), viewport()->width()))};
    }
    QSize minimumSizeHint() const override {
        return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(),
                fontMetrics().height() * 6};
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitForm();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The form lays its rows out after its filters have seen the request: the height they
        // need is known once it has.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            QTimer::singleShot(0, this, [this] {
                fitForm();
                updateGeometry();
                m_relaid();
            });
        }
        return QScrollArea::eventFilter(watched, event);
    }

  private:
    int neededHeight(int width) const {
        const QWidget* form = widget();
        return std::max(form->hasHeightForWidth() ? form->heightForWidth(width)
                                                  : form->sizeHint().height(),
                        form->minimumSizeHint().height());
    }
    void fitForm() {
        const int width = viewport()->width();
        widget()->resize(width, neededHeight(width));
    }
    std::function<void()> m_relaid;
};

} // namespace

// The form's rows: a label and its field, or one wide widget, in a grid. Unlike QFormLayout, a
// hidden row takes no room at all (no spacing left as a blank band) and wrapped text gets the
// height it needs at the width it has.
class FormGrid : public QGridLayout {
  public:
    explicit FormGrid(QWidget* parent) : QGridLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        setColumnStretch(1, 1);
    }
    // A field with its label; an empty label leaves the first column empty.
    void addRow(const QString& label, QWidget* field) {
        const int row = rowCount();
        if (!label.isEmpty()) {
            auto* name = new QLabel(label);
            name->setBuddy(field);
            addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
            m_labels.insert(field, name);
        }
        addWidget(field, row, 1);
    }
    // A widget across both columns.
    void addRow(QWidget* wide) { addWidget(wide, rowCount(), 0, 1, 2); }
    void setRowVisible(QWidget* field, bool visible) {
        field->setVisible(visible);
        if (QLabel* name = m_labels.value(field))
            name->setVisible(visible);
    }
    bool isRowVisible(QWidget* field) const { return !field->isHidden(); }
    int rowOf(QWidget* field) const {
        int row = 0, column = 0, rows = 0, columns = 0;
        getItemPosition(indexOf(field), &row, &column, &rows, &columns);
        return row;
    }

  private:
    QHash<QWidget*, QLabel*> m_labels;
};

namespace {

QLabel* wrappedLabel(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Every key whose value the files hold but cannot read.
QStringList unreadableValues(const ConfigFiles& files) {
    QStringList found;
    for (const ConfigKey& key : configKeys()) {
        const IniValue value = files.value(key.group, key.name);
        if (value.state == IniValue::State::Unreadable)
            found +=
                KeyProblem{&key, value.text, value.problem}.line(files.fileOf(key.group, key.name));
    }
    return found;
}

// Whether a save keeps all the user's own file held: no line left out, no shown value of its
// own that could not be read. The machine-wide files are never written, whatever they hold.
bool userFileIntact(const ConfigFiles& files) {
    return files.userFileReadable() && files.user().problems().isEmpty() &&
           std::none_of(configKeys().begin(), configKeys().end(), [&files](const ConfigKey& key) {
               return files.user().value(key.group, key.name).state == IniValue::State::Unreadable;
           });
}

} // namespace

SetupDialog::SetupDialog(QWidget* parent) : QDialog(parent) {
    m_announcer = new Announcer(this);
    setObjectName(u"SetupDialog"_qs);
    setWindowTitle(u"ｾｺﾗ メール設定"_qs);
    setMinimumWidth(kMinimumWidth);
    m_files = std::make_unique<ConfigFiles>(IniFile::Mode::Lenient);
    const ConfigFiles& files = *m_files;
    m_shown = readAccount(files);
    const QStringList fileProblems = files.problems() + unreadableValues(files);
    const Account& a = m_shown;

    auto* layout = new QVBoxLayout(this);
    if (!fileProblems.isEmpty()) {
        QLabel* broken = wrappedLabel(u"FileProblems"_qs);
        showSentences(broken,
                      u"設定ファイルに読めない部分がありました。読めた内容を表示しています。"
                      "OK で保存するときは、元のファイルを別の名前で残します。\n"_qs +
                          fileProblems.join(u'\n'));
        layout->addWidget(broken);
    }
    if (!files.notices().isEmpty()) {
        QLabel* notice = wrappedLabel(u"FileNotices"_qs);
        showSentences(notice,
                      u"管理者の設定の locked= に分からない語があるため、すべての項目を変更"
                      "できないようにしています。メールの管理者に伝えてください。\n詳細: "_qs +
                          files.notices().join(u'\n'));
        layout->addWidget(notice);
    }
    // The form scrolls where the screen is too short for all of it (a notebook's 768 pixels with
    // 詳細設定 shown), so OK and キャンセル always show.
    auto* scroll = new FormScroll;
    auto* formWidget = new QWidget;
    m_form = new FormGrid(formWidget);
    scroll->setForm(formWidget, [this] { refit(); });
    layout->addWidget(scroll, 1);

    // The address comes first: the server is looked up from its domain.
    m_from = qobject_cast<QLineEdit*>(
        addField(new QLineEdit(a.from), u"From"_qs, u"差出人アドレス"_qs, u"from"_qs));
    m_from->setPlaceholderText(u"例: uketsuke@example.co.jp"_qs);
    m_first = qobject_cast<QLineEdit*>(
        addField(new QLineEdit(a.first), u"First"_qs, u"宛先 1 (部長)"_qs, u"first"_qs));
    m_second = qobject_cast<QLineEdit*>(
        addField(new QLineEdit(a.second), u"Second"_qs, u"宛先 2 (課長)"_qs, u"second"_qs));
    m_discoveryState = wrappedLabel(u"DiscoveryState"_qs);
    m_discoveryState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stopDiscovery = new QPushButton(u"中止"_qs);
    m_stopDiscovery->setObjectName(u"StopDiscovery"_qs);
    auto* discoveryRow = new QWidget;
    auto* discoveryLine = new QHBoxLayout(discoveryRow);
    discoveryLine->setContentsMargins(0, 0, 0, 0);
    discoveryLine->addWidget(m_discoveryState, 1);
    discoveryLine->addWidget(m_stopDiscovery, 0, Qt::AlignTop);
    m_form->addRow(discoveryRow);
    m_discoveryRow = discoveryRow;

    m_method = new QComboBox;
    m_method->addItem(u"メール サーバー (SMTP)"_qs, int(Account::Method::Smtp));
    m_method->addItem(u"Microsoft 365 (Microsoft Graph)"_qs, int(Account::Method::Graph));
    m_method->addItem(u"このコンピューターのメール システム (sendmail)"_qs,
                      int(Account::Method::Sendmail));
    // Maildir is for trying the program out; it is shown only when the file already uses it.
    if (a.method == Account::Method::Maildir)
        m_method->addItem(u"フォルダーに保存 (試用)"_qs, int(Account::Method::Maildir));
    m_method->setCurrentIndex(m_method->findData(int(a.method)));
    m_serverRows += addField(m_method, u"Method"_qs, u"送信方法"_qs, u"method"_qs);

    m_host = new QLineEdit(a.host);
    m_host->setPlaceholderText(u"例: mail.example.co.jp"_qs);
    m_port = new QSpinBox;
    m_port->setRange(1, 65535);
    m_port->setValue(a.port);
    m_security = new QComboBox;
    m_security->addItem(u"STARTTLS"_qs);
    m_security->addItem(u"SSL/TLS"_qs);
    m_security->addItem(u"なし"_qs);
    m_security->setCurrentIndex(int(a.security));
    m_lastSecurity = int(a.security);
    m_auth = new QComboBox;
    m_auth->addItem(u"なし"_qs);
    m_auth->addItem(u"パスワード"_qs);
    m_auth->addItem(u"OAuth 2.0"_qs);
    m_auth->setCurrentIndex(int(a.auth));
    m_provider = new QComboBox;
    m_provider->addItem(u"Microsoft 365"_qs);
    m_provider->addItem(u"Google Workspace"_qs);
    m_provider->addItem(u"その他"_qs);
    m_provider->setCurrentIndex(int(a.provider));
    m_tenant = new QLineEdit(a.tenant);
    m_clientId = new QLineEdit(a.clientId);
    m_clientSecret = new QLineEdit(a.clientSecret);
    m_authorizeUrl = new QLineEdit(a.authorizeUrl);
    m_tokenUrl = new QLineEdit(a.tokenUrl);
    m_scope = new QLineEdit(a.scope);
    m_signIn = new QPushButton(u"サインイン…"_qs);
    m_signIn->setObjectName(u"SignInButton"_qs);
    m_signOut = new QPushButton(u"サインアウト"_qs);
    m_signOut->setObjectName(u"SignOutButton"_qs);
    m_signInState = wrappedLabel(u"SignInState"_qs);
    m_user = new QLineEdit(a.user);
    m_user->setPlaceholderText(u"空欄なら差出人アドレス"_qs);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_remember = new QCheckBox(u"パスワードを保存する"_qs);
    m_remember->setObjectName(u"RememberPassword"_qs);
    m_smtpOnly = {addField(m_host, u"Host"_qs, u"サーバー"_qs, u"host"_qs),
                  addField(m_port, u"Port"_qs, u"ポート"_qs, u"port"_qs),
                  addField(m_security, u"Security"_qs, u"暗号化"_qs, u"security"_qs)};
    m_foundWhere = wrappedLabel(u"FoundWhere"_qs);
    m_form->addRow(QString(), m_foundWhere);
    m_smtpOnly += m_foundWhere;
    m_serverRows += m_smtpOnly;
    m_smtpOnly += addField(m_auth, u"Auth"_qs, u"ログイン方法"_qs, u"auth"_qs);
    m_oauthRows = {
        addField(m_provider, u"Provider"_qs, u"サービス"_qs, u"provider"_qs),
        addField(m_tenant, u"Tenant"_qs, u"テナント"_qs, u"tenant"_qs,
                 u"Microsoft 365 のテナント (ドメイン名か ID)。わからなければ organizations の"
                 "ままにします。"_qs),
        addField(m_clientId, u"ClientId"_qs, u"クライアント ID"_qs, u"clientId"_qs,
                 u"メールの管理者がプロバイダーにｾｺﾗを登録したときの ID。"_qs),
        addField(m_clientSecret, u"ClientSecret"_qs, u"クライアント シークレット"_qs,
                 u"clientSecret"_qs,
                 u"Google がデスクトップ アプリ用に発行する値。ない場合は空のままにします。"_qs),
        addField(m_authorizeUrl, u"AuthorizeUrl"_qs, u"認可 URL"_qs, u"authorizeUrl"_qs),
        addField(m_tokenUrl, u"TokenUrl"_qs, u"トークン URL"_qs, u"tokenUrl"_qs),
        addField(m_scope, u"Scope"_qs, u"スコープ"_qs, u"scope"_qs)};
    m_smtpOnly += m_oauthRows;
    m_serverRows += {m_provider, m_tenant};
    m_smtpOnly += {addField(m_user, u"User"_qs, u"ログイン名"_qs, u"user"_qs),
                   addField(m_password, u"Password"_qs, u"パスワード"_qs, u"password"_qs)};
    m_form->addRow(QString(), m_remember);
    m_smtpOnly += m_remember;
    auto* signInRow = new QWidget;
    auto* signInButtons = new QHBoxLayout(signInRow);
    signInButtons->setContentsMargins(0, 0, 0, 0);
    signInButtons->addWidget(m_signIn);
    signInButtons->addWidget(m_signOut);
    signInButtons->addStretch();
    m_form->addRow(QString(), signInRow);
    m_form->addRow(QString(), m_signInState);
    m_oauthRows += {signInRow, m_signInState};
    m_smtpOnly += {signInRow, m_signInState};

    m_advanced = new QPushButton(u"詳細設定を表示"_qs);
    m_advanced->setObjectName(u"AdvancedButton"_qs);
    m_form->addRow(QString(), m_advanced);
    m_smtpOnly += m_advanced;
    m_command = new QLineEdit(a.command);
    m_caFile = new QLineEdit(a.caFile);
    m_ehloName = new QLineEdit(a.ehloName);
    m_timeout = new QSpinBox;
    m_timeout->setRange(1, 3600);
    m_timeout->setValue(a.timeout);
    m_advancedRows = {
        addField(m_command, u"Command"_qs, u"パスワードを出力するコマンド"_qs, u"command"_qs,
                 u"パスワード (OAuth 2.0 ではアクセス トークン) を 1 行目に出力するプログラム。"
                 "キーリングや入力の代わりに使います。"_qs),
        addField(m_caFile, u"CaFile"_qs, u"社内の認証局の証明書"_qs, u"ca"_qs,
                 u"サーバーの証明書を社内の認証局が発行している場合の、その証明書ファイル "
                 "(PEM)。"_qs),
        addField(m_ehloName, u"EhloName"_qs, u"このコンピューターの名前"_qs, u"ehlo"_qs,
                 u"サーバーにあいさつするときの名前 (EHLO)。サーバーが名前を断るときだけ入力"
                 "します。"_qs),
        addField(m_timeout, u"Timeout"_qs, u"待ち時間 (秒)"_qs, u"timeout"_qs,
                 u"送信 1 回にかける時間の上限。"_qs)};
    m_smtpOnly += m_advancedRows;

    m_test = new QPushButton(u"接続テスト"_qs);
    m_test->setObjectName(u"TestButton"_qs);
    m_form->addRow(QString(), m_test);
    m_testResult = wrappedLabel(u"TestResult"_qs);
    m_testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_form->addRow(m_testResult);
    m_form->setRowVisible(m_testResult, false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(u"OK"_qs);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"キャンセル"_qs);
    layout->addWidget(buttons);

    // A locked key is the administrator's: the user's file cannot override it, so its field is
    // shown read-only, and says why.
    bool anyLocked = false;
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const QStringList keys = fieldKeys(it.key());
        const bool locked = std::any_of(keys.cbegin(), keys.cend(), [&files](const QString& key) {
            return files.isLocked(qPrintable(key));
        });
        if (!locked)
            continue;
        anyLocked = true;
        m_locked += it.key();
        QWidget* widget = it.value().widget;
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // Read-only, and looking it: on the window's colour, not a field's, so nobody tries
            // to type into it. Its text can still be selected and read.
            edit->setReadOnly(true);
            QPalette shown = edit->palette();
            shown.setColor(QPalette::Base, shown.color(QPalette::Window));
            edit->setPalette(shown);
        } else
            widget->setEnabled(false);
        widget->setToolTip(kLockedNote);
    }
    if (anyLocked) {
        QLabel* note = wrappedLabel(u"LockedNote"_qs);
        showSentences(note, u"一部の項目は管理者が設定しているため、変更できません。"_qs);
        layout->insertWidget(0, note);
    }

    m_discovery = new Discovery(this);
    // A first start without a server from the administrator begins with the address alone.
    if (!files.hasAccount() && a.host.isEmpty() && a.method == Account::Method::Smtp &&
        !m_locked.contains(u"host"_qs)) {
        m_stage = Stage::Address;
        showDiscoveryState(u"差出人アドレスを入力すると、メール サーバーの設定を探します。"_qs);
        // An address the administrator already wrote is looked up as the dialog opens.
        if (!lookupDomain(a.from).isEmpty())
            QTimer::singleShot(0, this, &SetupDialog::lookUpServer);
    }
    // Orca takes a closed list's change of value for redundant and says nothing.
    for (QComboBox* list : {m_method, m_security, m_auth, m_provider}) {
        connect(list, &QComboBox::currentTextChanged, this, [this, list](const QString& text) {
            if (list->hasFocus())
                m_announcer->announce(list->accessibleName() + u": "_qs + text);
        });
    }
    // An address typed with the input method on is shown as it will be saved, in half-width.
    for (QLineEdit* address : {m_from, m_first, m_second}) {
        connect(address, &QLineEdit::editingFinished, address, [address] {
            if (const QString half = halfWidthAddress(address->text().trimmed());
                half != address->text().trimmed())
                address->setText(half);
        });
    }
    connect(m_from, &QLineEdit::editingFinished, this, &SetupDialog::lookUpServer);
    connect(m_stopDiscovery, &QPushButton::clicked, m_discovery, &Discovery::cancel);
    connect(m_discovery, &Discovery::trying, this, &SetupDialog::showDiscoveryState);
    connect(m_discovery, &Discovery::finished, this, &SetupDialog::serverLookedUp);

    setAdvancedShown(!a.command.isEmpty() || !a.caFile.isEmpty() || !a.ehloName.isEmpty() ||
                     a.timeout != Account().timeout);
    connect(m_advanced, &QPushButton::clicked, this,
            [this] { setAdvancedShown(!m_advancedShown); });
    connect(buttons, &QDialogButtonBox::accepted, this, &SetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SetupDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &SetupDialog::runTest);
    connect(m_signIn, &QPushButton::clicked, this, &SetupDialog::signIn);
    connect(m_signOut, &QPushButton::clicked, this, &SetupDialog::signOut);
    connect(m_provider, &QComboBox::activated, this, &SetupDialog::providerChanged);
    // Choosing OAuth 2.0 fills in the server of the provider shown.
    connect(m_auth, &QComboBox::activated, this, [this](int auth) {
        if (MailConfig::Auth(auth) == MailConfig::Auth::OAuth2)
            providerChanged();
    });
    connect(m_security, &QComboBox::currentIndexChanged, this, &SetupDialog::securityChanged);
    const auto changed = [this] {
        updateVisibility();
        markProblems(Check::Quietly);
    };
    for (QComboBox* combo : {m_method, m_security, m_auth, m_provider})
        connect(combo, &QComboBox::currentIndexChanged, this, changed);
    for (QLineEdit* edit :
         {m_host, m_user, m_command, m_caFile, m_ehloName, m_from, m_first, m_second, m_password,
          m_tenant, m_clientId, m_clientSecret, m_authorizeUrl, m_tokenUrl, m_scope})
        connect(edit, &QLineEdit::textChanged, this, changed);
    connect(m_port, &QSpinBox::valueChanged, this, changed);
    connect(m_remember, &QCheckBox::toggled, this, changed);
    updateVisibility();
    markProblems(Check::Quietly);
    // The keyring may take seconds to answer, or not answer at all: the dialog shows first.
    QTimer::singleShot(0, this, &SetupDialog::lookUpSavedPassword);
}

SetupDialog::~SetupDialog() {
    // The address field loses the focus as the dialog goes, which is no reason to look anything
    // up in a dialog half destroyed.
    disconnect(m_from, nullptr, this, nullptr);
}

QWidget* SetupDialog::addField(QWidget* widget, const QString& name, const QString& label,
                               const QString& key, const QString& description) {
    widget->setObjectName(name);
    // Spoken with its label on the first visit, as the fields of the note window are.
    widget->setAccessibleName(label);
    if (!description.isEmpty()) {
        widget->setToolTip(description);
        widget->setAccessibleDescription(description);
    }
    m_form->addRow(label, widget);
    QLabel* problem = wrappedLabel(name + u"Problem"_qs);
    m_form->addRow(QString(), problem);
    m_form->setRowVisible(problem, false);
    m_fields.insert(key, {widget, problem});
    return widget;
}

QString SetupDialog::password() const {
    return m_password->isEnabled() ? m_password->text() : QString();
}

Account SetupDialog::account() const {
    Account a;
    a.method = Account::Method(m_method->currentData().toInt());
    a.host = m_host->text().trimmed();
    a.port = m_port->value();
    a.security = Account::Security(m_security->currentIndex());
    // Graph takes an OAuth 2.0 token and nothing else; its address comes from the files.
    a.auth = a.method == Account::Method::Graph ? MailConfig::Auth::OAuth2
                                                : MailConfig::Auth(m_auth->currentIndex());
    a.graphUrl = m_shown.graphUrl;
    a.user = m_user->text().trimmed();
    a.command = m_command->text().trimmed();
    a.caFile = m_caFile->text().trimmed();
    a.ehloName = m_ehloName->text().trimmed();
    a.timeout = m_timeout->value();
    a.provider = MailConfig::Provider(m_provider->currentIndex());
    a.tenant = m_tenant->text().trimmed();
    a.clientId = m_clientId->text().trimmed();
    a.clientSecret = m_clientSecret->text().trimmed();
    a.authorizeUrl = m_authorizeUrl->text().trimmed();
    a.tokenUrl = m_tokenUrl->text().trimmed();
    a.scope = m_scope->text().trimmed();
    a.from = halfWidthAddress(m_from->text().trimmed());
    a.first = halfWidthAddress(m_first->text().trimmed());
    a.second = halfWidthAddress(m_second->text().trimmed());
    return a;
}

bool SetupDialog::markProblems(Check check) {
    const bool focus = check != Check::Quietly;
    const Account a = account();
    QMap<QString, QString> problems = accountProblems(a, *m_files);
    // The test asks nobody: without a password typed or saved it could only fail.
    const bool password = a.method == Account::Method::Smtp && a.auth == MailConfig::Auth::Password;
    if (check == Check::ForTest && password && m_password->text().isEmpty() &&
        m_saved != Saved::Yes && a.command.isEmpty())
        problems.insert(u"password"_qs,
                        u"接続テストにはパスワードが必要です。入力してください。"_qs);
    // Keeping a password needs one: typed here, or the one saved already (moved along when the
    // server or login changes).
    if (password && m_remember->isChecked() && m_password->text().isEmpty() &&
        m_saved != Saved::Yes)
        problems.insert(u"password"_qs, u"保存するパスワードを入力してください。"_qs);
    // A field at fault folded away under 詳細設定 is unfolded, so that OK or the test never goes
    // past a problem nobody can see.
    const bool folded =
        std::any_of(problems.keyBegin(), problems.keyEnd(), [&](const QString& key) {
            QWidget* widget = m_fields.value(key).widget;
            return (m_advancedRows.contains(widget) || m_serverRows.contains(widget)) &&
                   !m_form->isRowVisible(widget);
        });
    if (focus && folded && a.method == Account::Method::Smtp && m_stage != Stage::Address &&
        !m_advancedShown)
        setAdvancedShown(true);
    QMap<QString, QString> hints = accountHints(a);
    // A locked value the program cannot use is the administrator's to mend: it is pointed out,
    // and the user may still save what is theirs.
    for (const QString& key : std::as_const(m_locked)) {
        if (problems.remove(key))
            hints.insert(key, kLockedProblem);
        // The server's port and security are locked with it: said once, under the server.
        else if (key != u"port" && key != u"security")
            hints.insert(key, kLockedNote);
    }
    QWidget* first = nullptr;
    QMap<int, QString> spoken; // by row, what a screen reader hears when OK stops
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const Field& field = it.value();
        const bool shown = m_form->isRowVisible(field.widget);
        const bool problem = shown && problems.contains(it.key());
        const QString text = !shown                  ? QString()
                             : m_checking && problem ? problems.value(it.key())
                                                     : hints.value(it.key());
        showSentences(field.problem, text);
        // The words say what is wrong; the colour only helps the eye find them.
        field.problem->setStyleSheet(m_checking && problem ? u"color: #b00020"_qs : QString());
        if (m_form->isRowVisible(field.problem) != !text.isEmpty())
            refit();
        m_form->setRowVisible(field.problem, !text.isEmpty());
        field.widget->setAccessibleDescription(text.isEmpty() ? field.widget->toolTip() : text);
        if (!(problem && focus && m_checking))
            continue;
        spoken.insert(m_form->rowOf(field.widget),
                      field.widget->accessibleName() + u": "_qs + text);
        if (!first || m_form->rowOf(field.widget) < m_form->rowOf(first))
            first = field.widget;
    }
    if (first) {
        first->setFocus(Qt::OtherFocusReason);
        // The focus may already be in the first field at fault, where moving it says nothing.
        if (check == Check::ForOk)
            m_announcer->announce(spoken.values().join(u'\n'));
    }
    return problems.isEmpty();
}

void SetupDialog::securityChanged() {
    // The port follows the security choice unless the user chose a port of their own.
    const int security = m_security->currentIndex();
    if (m_port->value() == defaultPort(Account::Security(m_lastSecurity)))
        m_port->setValue(defaultPort(Account::Security(security)));
    m_lastSecurity = security;
}

void SetupDialog::setAdvancedShown(bool shown) {
    m_advancedShown = shown;
    m_advanced->setText(shown ? u"詳細設定を隠す"_qs : u"詳細設定を表示"_qs);
    updateVisibility();
    markProblems(Check::Quietly);
}

QByteArray SetupDialog::keyOf(const QWidget* widget) const {
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        if (it.value().widget == widget)
            return fieldKeys(it.key()).value(0).toLatin1();
    }
    return QByteArrayLiteral("oauth_client_id");
}

void SetupDialog::updateVisibility() {
    const Account a = account();
    const bool smtp = a.method == Account::Method::Smtp;
    const bool graph = a.method == Account::Method::Graph;
    bool changed = false;
    const auto show = [&](QWidget* widget, bool visible) {
        changed = changed || m_form->isRowVisible(widget) != visible;
        m_form->setRowVisible(widget, visible);
    };
    // Sekora signs in itself unless a token helper is configured.
    const bool signsIn = a.auth == MailConfig::Auth::OAuth2 && a.command.isEmpty();
    const bool microsoft = a.provider == MailConfig::Provider::Microsoft;
    const AccountShape shape{int(a.method), int(a.auth), int(a.provider), !a.command.isEmpty()};
    const bool advanced = m_advancedShown;
    // The server's own fields wait under 詳細設定 once the look-up found them; the method with
    // them, as a server was found for it.
    const auto shownHere = [&](QWidget* widget) {
        return m_stage != Stage::Address &&
               (advanced || (!m_advancedRows.contains(widget) &&
                             (m_stage == Stage::Full || !m_serverRows.contains(widget))));
    };
    show(m_method, shownHere(m_method));
    show(m_test, m_stage != Stage::Address);
    // Graph has no server, port or security to choose, nor a name to greet a server with.
    const QList<QWidget*> serverOnly{m_host, m_port, m_security, m_foundWhere, m_ehloName};
    for (QWidget* widget : std::as_const(m_smtpOnly)) {
        bool visible = (smtp || (graph && !serverOnly.contains(widget))) && shownHere(widget);
        // The sign-in's rows show where Sekora signs in itself, each where the key table says its
        // key applies (the sign-in's buttons with the client ID); Google's secret is no
        // Microsoft's.
        if (m_oauthRows.contains(widget))
            visible = visible && signsIn && keyApplies(configKey(keyOf(widget)), shape) &&
                      (widget != m_clientSecret || !microsoft) &&
                      (widget != m_signInState || !m_signInState->text().isEmpty());
        if (widget == m_password || widget == m_remember)
            visible = visible && a.auth == MailConfig::Auth::Password;
        if (widget == m_foundWhere)
            visible = visible && !m_foundWhere->text().isEmpty();
        show(widget, visible);
    }
    show(m_discoveryRow, !m_discoveryState->text().isEmpty());
    m_stopDiscovery->setVisible(m_discovery->isRunning());
    m_signOut->setEnabled(!m_tokens.refresh.isEmpty() || m_savedSignIn == Saved::Yes);
    // Without the office's client ID there is no sign-in to offer; the administrator sets it.
    m_signIn->setEnabled(!a.clientId.isEmpty());
    if (a.clientId.isEmpty() && m_signInState->text().isEmpty())
        showSentences(m_signInState, kNoClientId);
    else if (!a.clientId.isEmpty() && m_signInState->accessibleName() == kNoClientId)
        showSentences(m_signInState, QString());
    // A password crosses the network in clear without TLS: only to this machine. A relay on the
    // office network that takes no login may go without.
    auto* securities = qobject_cast<QStandardItemModel*>(m_security->model());
    securities->item(int(Account::Security::None))
        ->setEnabled(isLoopbackHost(a.host) || a.auth == MailConfig::Auth::None);
    const bool password = a.auth == MailConfig::Auth::Password;
    m_password->setEnabled(password);
    if (!m_locked.contains(u"auth"_qs)) {
        m_auth->setEnabled(!graph);
        if (graph)
            m_auth->setCurrentIndex(int(MailConfig::Auth::OAuth2));
    }
    m_remember->setEnabled(password && m_saved != Saved::Unknown);
    if (!m_user->isReadOnly())
        m_user->setEnabled(a.auth != MailConfig::Auth::None);
    if (!m_command->isReadOnly())
        m_command->setEnabled(a.auth != MailConfig::Auth::None);
    if (changed)
        refit();
}

void SetupDialog::refit() {
    // The dialog shrinks with the rows it hides, and grows with those it shows, once the layout
    // has taken them in.
    if (!isVisible() || std::exchange(m_refitting, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_refitting = false;
        fitScreen();
    });
}

void SetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitScreen();
    refit();
}

void SetupDialog::fitScreen() {
    // As large as its contents ask, but never past the screen's free area, frame included (the
    // window manager's title bar, before it has framed the dialog).
    const QRect room = screen()->availableGeometry();
    const int frame = std::max(frameGeometry().height() - height(),
                               style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8);
    const QSize wanted = sizeHint().expandedTo(minimumSizeHint());
    resize(std::max(width(), wanted.width()), std::min(wanted.height(), room.height() - frame));
    if (frameGeometry().bottom() > room.bottom())
        move(x(), std::max(room.top(), room.bottom() - frameGeometry().height()));
}

void SetupDialog::providerChanged() {
    // A provider's mail service has one server, port and security: the user need not know them.
    Account a = account();
    applyProvider(a);
    if (a.provider == MailConfig::Provider::Custom)
        return;
    m_host->setText(a.host);
    m_security->setCurrentIndex(int(a.security));
    m_port->setValue(a.port);
}

void SetupDialog::signIn() {
    m_checking = true;
    if (!markProblems(Check::ForOk))
        return;
    const Account a = account();
    const OAuthOutcome outcome =
        signInWithBrowser(this, {accountEndpoints(a), a.login(), QString()});
    if (outcome.kind != OAuthOutcome::Kind::Granted) {
        // A sign-in that did not succeed leaves nothing behind.
        showSentences(m_signInState, signInFailureText(outcome));
        updateVisibility();
        refit();
        return;
    }
    m_tokens = outcome.tokens;
    QString state =
        u"サインインしました: "_qs + (m_tokens.account.isEmpty() ? a.login() : m_tokens.account);
    if (m_saved == Saved::Unknown)
        state += u"\nキーリングが使えないため、サインインはｾｺﾗを終了するまで有効です。次に起動した"
                 "ときに、もう一度サインインが必要です。"_qs;
    showSentences(m_signInState, state);
    updateVisibility();
    refit();
}

void SetupDialog::signOut() {
    // Revoked at the provider where it offers that (RFC 7009), so that a copy of the token is of
    // no use to anyone; forgotten here in any case.
    const OAuthEndpoints endpoints = accountEndpoints(m_shown);
    QString saved, problem, notRevoked;
    if (!endpoints.revocation.isEmpty()) {
        QStringList tokens{m_tokens.refresh};
        if (PasswordStore::read(signInPlace(endpoints), m_shown.login(), saved, problem,
                                PasswordStore::Kind::RefreshToken) == PasswordStore::Status::Found)
            tokens += saved;
        tokens.removeAll(QString());
        tokens.removeDuplicates();
        for (const QString& token : std::as_const(tokens)) {
            if (const QString failed = revokeToken(endpoints, token); !failed.isEmpty())
                notRevoked = failed;
        }
    }
    const bool forgotten =
        PasswordStore::forget(signInPlace(endpoints), m_shown.login(), problem,
                              PasswordStore::Kind::RefreshToken) &&
        PasswordStore::forget(signInPlace(accountEndpoints(account())), account().login(), problem,
                              PasswordStore::Kind::RefreshToken);
    m_tokens = {};
    m_savedSignIn = forgotten ? Saved::No : m_savedSignIn;
    QString said = forgotten ? u"サインアウトしました。"_qs
                             : u"保存されたサインインを削除できませんでした。理由: "_qs + problem;
    if (!notRevoked.isEmpty())
        said +=
            u"\nサインインの取り消しをプロバイダーに届けられませんでした。理由: "_qs + notRevoked;
    showSentences(m_signInState, said);
    updateVisibility();
    refit();
}

void SetupDialog::lookUpSavedPassword() {
    QString saved, problem;
    if (m_shown.auth == MailConfig::Auth::OAuth2 &&
        PasswordStore::read(signInPlace(accountEndpoints(m_shown)), m_shown.login(), saved, problem,
                            PasswordStore::Kind::RefreshToken) == PasswordStore::Status::Found) {
        m_savedSignIn = Saved::Yes;
        showSentences(m_signInState, u"サインイン済みです。"_qs);
    }
    switch (PasswordStore::read(accountUrl(m_shown), m_shown.login(), saved, problem)) {
    case PasswordStore::Status::Found:
        m_saved = Saved::Yes;
        m_remember->setChecked(true);
        break;
    case PasswordStore::Status::NotFound:
        // Saving is what most want where a keyring is there; the box starts ticked.
        m_saved = Saved::No;
        m_remember->setChecked(true);
        break;
    case PasswordStore::Status::Unavailable:
        m_remember->setToolTip(PasswordStore::storeName() +
                               u" が使えないため、パスワードを保存できません: "_qs + problem);
        m_remember->setAccessibleDescription(m_remember->toolTip());
        updateVisibility();
        return;
    }
    updateVisibility();
    markProblems(Check::Quietly);
}

void SetupDialog::showDiscoveryState(const QString& text) {
    // The line names itself with its sentence, and says it wherever the focus is.
    showSentences(m_discoveryState, text);
    if (!text.isEmpty())
        m_announcer->announce(text);
    updateVisibility();
    refit();
}

void SetupDialog::lookUpServer() {
    const Account a = account();
    const QString domain = lookupDomain(a.from);
    // A server typed in, chosen by the administrator, or not used at all is left alone.
    if (domain.isEmpty() || domain == m_lookedUp || a.method == Account::Method::Sendmail ||
        a.method == Account::Method::Maildir || (!a.host.isEmpty() && a.host != m_discoveredHost) ||
        m_locked.contains(u"host"_qs) || !isPlainAddress(a.from))
        return;
    m_lookedUp = domain;
    m_discovery->start(a.from);
    showDiscoveryState(u"%1 のメール サーバーを探しています…"_qs.arg(domain));
}

void SetupDialog::serverLookedUp(Discovery::Outcome outcome, const FoundServer& found) {
    const bool firstLook = m_stage == Stage::Address;
    // Where the focus was when the answer came, before 中止 hides and hands it on.
    QWidget* const focused = focusWidget();
    QWidget* next = nullptr;
    QString text;
    switch (outcome) {
    case Discovery::Outcome::Found: {
        Account a = account();
        applyFound(a, found);
        m_method->setCurrentIndex(m_method->findData(int(a.method)));
        m_host->setText(a.host);
        m_security->setCurrentIndex(int(a.security));
        m_port->setValue(a.port);
        m_auth->setCurrentIndex(int(a.auth));
        // A login name the user typed stays.
        if (m_user->text().isEmpty() || m_user->text() == m_discoveredUser)
            m_user->setText(a.user);
        m_discoveredUser = a.user;
        m_provider->setCurrentIndex(int(a.provider));
        m_authorizeUrl->setText(a.authorizeUrl);
        m_tokenUrl->setText(a.tokenUrl);
        m_scope->setText(a.scope);
        m_discoveredHost = a.host;
        if (firstLook)
            m_stage = Stage::Found;
        // Where it came from, and the port and security, wait under 詳細設定 with the server.
        const QString security =
            a.security == Account::Security::Tls ? u"SSL/TLS"_qs : u"STARTTLS"_qs;
        showSentences(m_foundWhere, u"見つけた場所: %1 (ポート %2、%3)"_qs.arg(sourceName(found))
                                        .arg(a.port)
                                        .arg(security));
        m_foundLine = u"%1 のメール サーバー %2 が見つかりました。"_qs.arg(
            m_lookedUp, a.method == Account::Method::Graph ? u"Microsoft 365"_qs : a.host);
        if (!found.warning.isEmpty())
            m_foundLine += u"\n注意: "_qs + found.warning;
        text = m_foundLine;
        if (a.auth == MailConfig::Auth::OAuth2 && a.clientId.isEmpty()) {
            text += u"\n"_qs + kNoClientId;
        } else if (a.auth == MailConfig::Auth::OAuth2) {
            text += u"\n次に「サインイン…」を押して、ブラウザーでサインインしてください。"_qs;
            next = m_signIn;
        } else if (a.auth == MailConfig::Auth::Password) {
            text += u"\n次にパスワードを入力して、「接続テスト」か OK を押してください。"_qs;
            next = m_password;
        }
        if (m_stage == Stage::Found)
            text += u"\nサーバーの細かい設定は「詳細設定を表示」で見られます。"_qs;
        break;
    }
    case Discovery::Outcome::NothingFound:
        forgetFoundServer();
        m_stage = Stage::Full;
        text = u"%1 のメール サーバーの設定は見つかりませんでした。サーバー、ポート、暗号化を"
               "入力してください。わからないときは、メールの管理者に聞いてください。"_qs.arg(
                   m_lookedUp);
        next = m_host;
        break;
    case Discovery::Outcome::Cancelled:
        forgetFoundServer();
        m_stage = Stage::Full;
        text = u"検索を中止しました。サーバー、ポート、暗号化を入力してください。"_qs;
        next = m_host;
        break;
    }
    showDiscoveryState(text);
    markProblems(Check::Quietly);
    // The next step takes the focus only from where the look-up started: someone already typing
    // a recipient keeps typing there.
    if (next &&
        (!focused || focused == m_from || focused == m_stopDiscovery || !focused->isVisible()))
        next->setFocus(Qt::OtherFocusReason);
}

void SetupDialog::forgetFoundServer() {
    // What an earlier look-up found belongs to the domain before: it must not pass for this one's.
    if (!m_discoveredHost.isEmpty() && m_host->text().trimmed() == m_discoveredHost)
        m_host->clear();
    if (!m_discoveredUser.isEmpty() && m_user->text().trimmed() == m_discoveredUser)
        m_user->clear();
    m_discoveredHost.clear();
    m_discoveredUser.clear();
    m_foundLine.clear();
    showSentences(m_foundWhere, QString());
}

void SetupDialog::runTest() {
    if (m_testing)
        return;
    m_checking = true;
    m_form->setRowVisible(m_testResult, true);
    if (!markProblems(Check::ForTest)) {
        QStringList labels;
        for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
            if (!it.value().problem->text().isEmpty())
                labels += it.value().widget->accessibleName();
        }
        showSentences(m_testResult,
                      u"次の項目を直してから、もう一度押してください: "_qs + labels.join(u"、"_qs));
        m_announcer->announce(m_testResult->accessibleName());
        refit();
        return;
    }
    // The button stays enabled, so the focus stays on it and the result is heard there; a second
    // press meanwhile does nothing.
    m_testing = true;
    showSentences(m_testResult, u"接続しています…"_qs);
    m_announcer->announce(m_testResult->accessibleName());
    const SignOnReport report = testConnection(account(), password(), m_tokens);
    m_testing = false;
    // Closed meanwhile (OK or キャンセル): the result has nobody to tell.
    if (!isVisible() && result() != 0)
        return;
    const Account tested = account();
    QString said = explainResult(report, tested);
    // Many servers name an account by the address's local part alone: a login name that was
    // found or defaulted, and may not send as the sender, is offered in that form, once.
    const QString login = tested.login();
    if (report.fault == SignOnFault::SenderRefused && !m_offeredLocalPart && login.contains(u'@') &&
        (tested.user.isEmpty() || tested.user == m_discoveredUser)) {
        m_offeredLocalPart = true;
        const QString local = login.section(u'@', 0, -2);
        m_user->setText(local);
        m_discoveredUser = local;
        said += u"\nログイン名を %1 に変えました。もう一度「接続テスト」を押して確かめて"
                "ください。"_qs.arg(local);
    }
    showSentences(m_testResult, said);
    m_announcer->announce(said);
    // The look-up's next step has been taken: its line says only what was found.
    if (!m_foundLine.isEmpty())
        showSentences(m_discoveryState, m_foundLine);
    refit();
}

bool SetupDialog::keepUnreadableFile() {
    const ConfigFiles files(IniFile::Mode::Lenient);
    if (userFileIntact(files))
        return true;
    const QString path = saveTarget(files.userPath());
    QString kept = path + u".bak"_qs;
    if (QFile::exists(kept))
        kept = path + QDateTime::currentDateTime().toString(u".yyyyMMdd-HHmmss"_qs) + u".bak"_qs;
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        u"設定ファイル %1 には読めない部分があります。保存すると、読めなかった部分は新しい"
        "ファイルに入りません。\n元のファイルを %2 として残してから保存しますか?"_qs.arg(path,
                                                                                         kept));
    if (answer != QMessageBox::Yes)
        return false;
    if (!QFile::copy(path, kept)) {
        QMessageBox::warning(
            this, windowTitle(),
            u"元のファイルを %1 として残せなかったため、保存しませんでした。"_qs.arg(kept));
        return false;
    }
    return true;
}

bool SetupDialog::settlePassword(const Account& edited) {
    if (edited.method != Account::Method::Smtp && edited.method != Account::Method::Graph)
        return true;
    if (edited.auth == MailConfig::Auth::OAuth2) {
        QString problem;
        // The new sign-in is kept for the account as it now stands, and only it.
        if (m_tokens.refresh.isEmpty() || m_saved == Saved::Unknown ||
            PasswordStore::write(signInPlace(accountEndpoints(edited)), edited.login(),
                                 m_tokens.refresh, problem, PasswordStore::Kind::RefreshToken))
            return true;
        QMessageBox::warning(this, windowTitle(),
                             u"設定は保存しましたが、サインインをキーリングに保存できませんでした。"
                             "次に起動したときに、もう一度サインインが必要です。\n理由: "_qs +
                                 problem);
        return false;
    }
    if (edited.auth != MailConfig::Auth::Password)
        return true;
    const QString oldUrl = accountUrl(m_shown), newUrl = accountUrl(edited);
    const bool moved = PasswordStore::entryKey(oldUrl, m_shown.login()) !=
                       PasswordStore::entryKey(newUrl, edited.login());
    QString password = m_password->text();
    QString problem;
    bool done = true;
    if (m_remember->isChecked()) {
        if (password.isEmpty() && moved && m_saved == Saved::Yes)
            PasswordStore::read(oldUrl, m_shown.login(), password, problem);
        if (!password.isEmpty())
            done = PasswordStore::write(newUrl, edited.login(), password, problem);
        if (done && moved && m_saved == Saved::Yes)
            done = PasswordStore::forget(oldUrl, m_shown.login(), problem);
    } else if (m_saved == Saved::Yes) {
        done = PasswordStore::forget(oldUrl, m_shown.login(), problem) &&
               PasswordStore::forget(newUrl, edited.login(), problem);
    }
    if (!done)
        QMessageBox::warning(this, windowTitle(),
                             u"設定は保存しましたが、パスワードをキーリングに保存 (または削除) "
                             "できませんでした。次に起動したときに、パスワードを聞かれることが"
                             "あります。\n理由: "_qs +
                                 problem);
    return done;
}

void SetupDialog::accept() {
    // OK while the server is looked up waits for it, as Enter in the address field starts it.
    if (m_discovery->isRunning())
        return;
    if (m_stage == Stage::Address && account().host.isEmpty()) {
        m_checking = true;
        markProblems(Check::ForOk);
        lookUpServer();
        return;
    }
    // Every field is checked before anything is written, so every field shows.
    if (m_stage == Stage::Address) {
        m_stage = Stage::Full;
        updateVisibility();
    }
    m_checking = true;
    if (!markProblems(Check::ForOk) || !keepUnreadableFile())
        return;
    const Account edited = account();
    ConfigFiles files(IniFile::Mode::Lenient);
    writeAccount(edited, files);
    if (!files.user().save(files.userPath())) {
        QMessageBox::warning(this, windowTitle(),
                             u"設定を保存できませんでした。\n"_qs + files.user().lastError());
        return;
    }
    settlePassword(edited);
    QDialog::accept();
}
