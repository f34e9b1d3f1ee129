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
#include <QFocusEvent>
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

// Tab into a field selects its text; in an empty password field that selects nothing, and the
// selection event that still comes, before the focus, has Orca say "Text unselected" in place
// of the field's name. An empty field is given the focus as a click gives it: nothing selected.
class NoEmptySelection : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (!edit || event->type() != QEvent::FocusIn || !edit->text().isEmpty())
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
            return false;
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(edit, &plain);
        return true;
    }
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

} // namespace

SetupDialog::SetupDialog(QWidget* parent) : QDialog(parent) {
    m_announcer = new Announcer(this);
    setObjectName(u"SetupDialog"_qs);
    setWindowTitle(u"ｾｺﾗ メール設定"_qs);
    setMinimumWidth(kMinimumWidth);

    auto* layout = new QVBoxLayout(this);
    if (const QStringList problems = m_model.fileProblems(); !problems.isEmpty()) {
        QLabel* broken = wrappedLabel(u"FileProblems"_qs);
        showSentences(broken,
                      u"設定ファイルに読めない部分がありました。読めた内容を表示しています。"
                      "OK で保存するときは、元のファイルを別の名前で残します。\n"_qs +
                          problems.join(u'\n'));
        layout->addWidget(broken);
    }
    if (const QStringList notices = m_model.fileNotices(); !notices.isEmpty()) {
        QLabel* notice = wrappedLabel(u"FileNotices"_qs);
        showSentences(notice,
                      u"管理者の設定の locked= に分からない語があるため、すべての項目を変更"
                      "できないようにしています。メールの管理者に伝えてください。\n詳細: "_qs +
                          notices.join(u'\n'));
        layout->addWidget(notice);
    }
    // The form scrolls where the screen is too short for all of it (a notebook's 768 pixels with
    // 詳細設定 shown), so OK and キャンセル always show.
    auto* scroll = new FormScroll;
    auto* formWidget = new QWidget;
    m_form = new FormGrid(formWidget);
    scroll->setForm(formWidget, [this] { refit(); });
    layout->addWidget(scroll, 1);

    addAddressPage();
    addServerPage();
    addSignInPage();
    addAdvancedPage();
    m_test = new QPushButton(u"接続テスト"_qs);
    m_test->setObjectName(u"TestButton"_qs);
    addRow(u"test"_qs, m_test);
    m_testResult = wrappedLabel(u"TestResult"_qs);
    m_testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_form->addRow(m_testResult);
    m_form->setRowVisible(m_testResult, false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(u"OK"_qs);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"キャンセル"_qs);
    layout->addWidget(buttons);
    lockFields();
    if (!m_model.locked().isEmpty()) {
        QLabel* note = wrappedLabel(u"LockedNote"_qs);
        showSentences(note, u"一部の項目は管理者が設定しているため、変更できません。"_qs);
        layout->insertWidget(0, note);
    }
    putFields();

    m_discovery = new Discovery(this);
    if (const QString& line = m_model.discoveryLine(); !line.isEmpty())
        showDiscoveryState(line);
    // An address the administrator already wrote is looked up as the dialog opens.
    if (m_model.stage() == SetupForm::Stage::Address &&
        !lookupDomain(m_model.edited().from).isEmpty())
        QTimer::singleShot(0, this, &SetupDialog::lookUpServer);
    // Orca takes a closed list's change of value for redundant and says nothing.
    for (QComboBox* list : {m_method, m_security, m_auth, m_provider}) {
        connect(list, &QComboBox::currentTextChanged, this, [this, list](const QString& text) {
            describe(list, m_problems.value(m_rows.key(list))->accessibleName());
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
    connect(m_advanced, &QPushButton::clicked, this, [this] {
        m_model.setAdvancedShown(!m_model.advancedShown());
        showModel();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &SetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SetupDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &SetupDialog::runTest);
    connect(m_signIn, &QPushButton::clicked, this, &SetupDialog::signIn);
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        m_model.signOut();
        showModel();
    });
    // Choosing a provider, or the login, may fill in the server of the provider shown, or give
    // back what was there; either is said with the choice.
    for (QComboBox* list : {m_provider, m_auth}) {
        connect(list, &QComboBox::activated, this, [this, list] {
            takeFields();
            const QString filled = m_model.chooseProvider();
            putFields();
            showModel();
            if (!filled.isEmpty())
                m_announcer->announce(list->accessibleName() + u": "_qs + list->currentText() +
                                      u"\n"_qs + filled);
        });
    }
    const auto changed = [this] {
        if (m_putting)
            return;
        takeFields();
        showModel();
    };
    for (QComboBox* combo : {m_method, m_security, m_auth, m_provider})
        connect(combo, &QComboBox::currentIndexChanged, this, changed);
    for (QLineEdit* edit :
         {m_host, m_user, m_command, m_caFile, m_ehloName, m_from, m_first, m_second, m_password,
          m_tenant, m_clientId, m_clientSecret, m_authorizeUrl, m_tokenUrl, m_scope})
        connect(edit, &QLineEdit::textChanged, this, changed);
    connect(m_port, &QSpinBox::valueChanged, this, changed);
    connect(m_timeout, &QSpinBox::valueChanged, this, changed);
    connect(m_remember, &QCheckBox::toggled, this, changed);
    showModel();
    // The keyring may take seconds to answer, or not answer at all: the dialog shows first.
    QTimer::singleShot(0, this, &SetupDialog::lookUpSaved);
}

SetupDialog::~SetupDialog() {
    // The address field loses the focus as the dialog goes, which is no reason to look anything
    // up in a dialog half destroyed.
    disconnect(m_from, nullptr, this, nullptr);
}

void SetupDialog::addAddressPage() {
    // The address comes first: the server is looked up from its domain.
    m_from = addLine(u"From"_qs, u"差出人アドレス"_qs, u"from"_qs);
    m_from->setPlaceholderText(u"例: uketsuke@example.co.jp"_qs);
    m_first = addLine(u"First"_qs, u"宛先 1 (部長)"_qs, u"first"_qs);
    m_second = addLine(u"Second"_qs, u"宛先 2 (課長)"_qs, u"second"_qs);
    // The program's own presets are examples: the clerk types the superiors' real addresses.
    m_first->setPlaceholderText(u"例: "_qs + QLatin1String(configKey("first").fallback));
    m_second->setPlaceholderText(u"例: "_qs + QLatin1String(configKey("second").fallback));
    m_discoveryState = wrappedLabel(u"DiscoveryState"_qs);
    m_discoveryState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stopDiscovery = new QPushButton(u"中止"_qs);
    m_stopDiscovery->setObjectName(u"StopDiscovery"_qs);
    auto* discoveryRow = new QWidget;
    auto* discoveryLine = new QHBoxLayout(discoveryRow);
    discoveryLine->setContentsMargins(0, 0, 0, 0);
    discoveryLine->addWidget(m_discoveryState, 1);
    discoveryLine->addWidget(m_stopDiscovery, 0, Qt::AlignTop);
    addRow(u"discovery"_qs, discoveryRow);
}

void SetupDialog::addServerPage() {
    m_method = new QComboBox;
    m_method->addItem(u"メール サーバー (SMTP)"_qs, int(Account::Method::Smtp));
    m_method->addItem(u"Microsoft 365 (Microsoft Graph)"_qs, int(Account::Method::Graph));
    m_method->addItem(u"このコンピューターのメール システム (sendmail)"_qs,
                      int(Account::Method::Sendmail));
    // Maildir is for trying the program out; it is shown only when the file already uses it.
    if (m_model.shown().method == Account::Method::Maildir)
        m_method->addItem(u"フォルダーに保存 (試用)"_qs, int(Account::Method::Maildir));
    addField(m_method, u"Method"_qs, u"送信方法"_qs, u"method"_qs);
    m_host = new QLineEdit;
    m_host->setPlaceholderText(u"例: mail.example.co.jp"_qs);
    addField(m_host, u"Host"_qs, u"サーバー"_qs, u"host"_qs);
    m_port = new QSpinBox;
    m_port->setRange(1, 65535);
    addField(m_port, u"Port"_qs, u"ポート"_qs, u"port"_qs);
    m_security = new QComboBox;
    m_security->addItems({u"STARTTLS"_qs, u"SSL/TLS"_qs, u"なし"_qs});
    addField(m_security, u"Security"_qs, u"暗号化"_qs, u"security"_qs);
    m_foundWhere = wrappedLabel(u"FoundWhere"_qs);
    addRow(u"foundWhere"_qs, m_foundWhere);
    m_auth = new QComboBox;
    m_auth->addItems({u"なし"_qs, u"パスワード"_qs, u"OAuth 2.0"_qs});
    addField(m_auth, u"Auth"_qs, u"ログイン方法"_qs, u"auth"_qs);
}

void SetupDialog::addSignInPage() {
    m_provider = new QComboBox;
    m_provider->addItems({u"Microsoft 365"_qs, u"Google Workspace"_qs, u"その他"_qs});
    addField(m_provider, u"Provider"_qs, u"サービス"_qs, u"provider"_qs);
    m_tenant =
        addLine(u"Tenant"_qs, u"テナント"_qs, u"tenant"_qs,
                u"Microsoft 365 のテナント (ドメイン名か ID)。わからなければ organizations の"
                "ままにします。"_qs);
    m_clientId = addLine(u"ClientId"_qs, u"クライアント ID"_qs, u"clientId"_qs,
                         u"メールの管理者がプロバイダーにｾｺﾗを登録したときの ID。"_qs);
    m_clientSecret =
        addLine(u"ClientSecret"_qs, u"クライアント シークレット"_qs, u"clientSecret"_qs,
                u"Google がデスクトップ アプリ用に発行する値。ない場合は空のままにします。"_qs);
    m_authorizeUrl = addLine(u"AuthorizeUrl"_qs, u"認可 URL"_qs, u"authorizeUrl"_qs);
    m_tokenUrl = addLine(u"TokenUrl"_qs, u"トークン URL"_qs, u"tokenUrl"_qs);
    m_scope = addLine(u"Scope"_qs, u"スコープ"_qs, u"scope"_qs);
    m_user = new QLineEdit;
    m_user->setPlaceholderText(u"空欄なら差出人アドレス"_qs);
    addField(m_user, u"User"_qs, u"ログイン名"_qs, u"user"_qs);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_password->installEventFilter(new NoEmptySelection(m_password));
    addField(m_password, u"Password"_qs, u"パスワード"_qs, u"password"_qs);
    m_remember = new QCheckBox(u"パスワードを保存する"_qs);
    m_remember->setObjectName(u"RememberPassword"_qs);
    addRow(u"remember"_qs, m_remember);
    m_signIn = new QPushButton(u"サインイン…"_qs);
    m_signIn->setObjectName(u"SignInButton"_qs);
    m_signOut = new QPushButton(u"サインアウト"_qs);
    m_signOut->setObjectName(u"SignOutButton"_qs);
    auto* signInRow = new QWidget;
    auto* signInButtons = new QHBoxLayout(signInRow);
    signInButtons->setContentsMargins(0, 0, 0, 0);
    signInButtons->addWidget(m_signIn);
    signInButtons->addWidget(m_signOut);
    signInButtons->addStretch();
    addRow(u"signIn"_qs, signInRow);
    m_signInState = wrappedLabel(u"SignInState"_qs);
    addRow(u"signInState"_qs, m_signInState);
}

void SetupDialog::addAdvancedPage() {
    m_advanced = new QPushButton;
    m_advanced->setObjectName(u"AdvancedButton"_qs);
    addRow(u"advanced"_qs, m_advanced);
    m_command =
        addLine(u"Command"_qs, u"パスワードを出力するコマンド"_qs, u"command"_qs,
                u"パスワード (OAuth 2.0 ではアクセス トークン) を 1 行目に出力するプログラム。"
                "キーリングや入力の代わりに使います。"_qs);
    m_caFile = addLine(u"CaFile"_qs, u"社内の認証局の証明書"_qs, u"ca"_qs,
                       u"サーバーの証明書を社内の認証局が発行している場合の、その証明書ファイル "
                       "(PEM)。"_qs);
    m_ehloName =
        addLine(u"EhloName"_qs, u"このコンピューターの名前"_qs, u"ehlo"_qs,
                u"サーバーにあいさつするときの名前 (EHLO)。サーバーが名前を断るときだけ入力"
                "します。"_qs);
    m_timeout = new QSpinBox;
    m_timeout->setRange(1, 3600);
    addField(m_timeout, u"Timeout"_qs, u"待ち時間 (秒)"_qs, u"timeout"_qs,
             u"送信 1 回にかける時間の上限。"_qs);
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
    m_rows.insert(key, widget);
    QLabel* problem = wrappedLabel(name + u"Problem"_qs);
    m_form->addRow(QString(), problem);
    m_form->setRowVisible(problem, false);
    m_problems.insert(key, problem);
    return widget;
}

QLineEdit* SetupDialog::addLine(const QString& name, const QString& label, const QString& key,
                                const QString& description) {
    auto* line = new QLineEdit;
    addField(line, name, label, key, description);
    return line;
}

void SetupDialog::addRow(const QString& row, QWidget* widget) {
    m_form->addRow(QString(), widget);
    m_rows.insert(row, widget);
}

void SetupDialog::lockFields() {
    // A locked key is the administrator's: the user's file cannot override it, so its field is
    // shown read-only, and says why.
    for (const QString& key : m_model.locked()) {
        QWidget* widget = m_rows.value(key);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // Read-only, and looking it: on the window's colour, not a field's, so nobody tries
            // to type into it. Its text can still be selected and read.
            edit->setReadOnly(true);
            QPalette shown = edit->palette();
            shown.setColor(QPalette::Base, shown.color(QPalette::Window));
            edit->setPalette(shown);
        } else
            widget->setEnabled(false);
        widget->setToolTip(SetupForm::lockedNote());
    }
}

void SetupDialog::putFields() {
    const Account& a = m_model.edited();
    const bool putting = std::exchange(m_putting, true);
    const auto text = [](QLineEdit* edit, const QString& value) {
        // Unchanged text keeps its cursor and selection.
        if (edit->text().trimmed() != value)
            edit->setText(value);
    };
    m_method->setCurrentIndex(m_method->findData(int(a.method)));
    text(m_host, a.host);
    m_port->setValue(a.port);
    m_security->setCurrentIndex(int(a.security));
    m_auth->setCurrentIndex(int(a.auth));
    text(m_user, a.user);
    if (m_password->text() != m_model.password)
        m_password->setText(m_model.password);
    m_remember->setChecked(m_model.remember);
    text(m_command, a.command);
    text(m_caFile, a.caFile);
    text(m_ehloName, a.ehloName);
    m_timeout->setValue(a.timeout);
    m_provider->setCurrentIndex(int(a.provider));
    text(m_tenant, a.tenant);
    text(m_clientId, a.clientId);
    text(m_clientSecret, a.clientSecret);
    text(m_authorizeUrl, a.authorizeUrl);
    text(m_tokenUrl, a.tokenUrl);
    text(m_scope, a.scope);
    // An address typed in full-width stays as typed until its field is left.
    for (auto [edit, value] : {std::pair{m_from, a.from}, {m_first, a.first}, {m_second, a.second}})
        if (halfWidthAddress(edit->text().trimmed()) != value)
            edit->setText(value);
    m_putting = putting;
}

void SetupDialog::takeFields() {
    Account a = m_model.edited();
    a.method = Account::Method(m_method->currentData().toInt());
    a.host = m_host->text().trimmed();
    a.port = m_port->value();
    a.security = Account::Security(m_security->currentIndex());
    a.auth = MailConfig::Auth(m_auth->currentIndex());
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
    m_model.password = m_password->text();
    m_model.remember = m_remember->isChecked();
    if (m_model.take(a))
        putFields();
}

QString SetupDialog::password() const {
    return m_model.passwordUsed() ? m_model.password : QString();
}

bool SetupDialog::showRows() {
    bool changed = false;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const bool shown = m_model.shows(it.key());
        changed = changed || m_form->isRowVisible(it.value()) != shown;
        m_form->setRowVisible(it.value(), shown);
    }
    m_advanced->setText(m_model.advancedShown() ? u"詳細設定を隠す"_qs : u"詳細設定を表示"_qs);
    showSentences(m_discoveryState, m_model.discoveryLine());
    return changed;
}

void SetupDialog::showModel() {
    const bool changed = showRows();
    m_stopDiscovery->setVisible(m_discovery->isRunning());
    showSentences(m_foundWhere, m_model.foundWhere());
    showSentences(m_signInState, m_model.signInLine());
    m_signOut->setEnabled(m_model.signOutOffered());
    m_signIn->setEnabled(m_model.signInOffered());
    auto* securities = qobject_cast<QStandardItemModel*>(m_security->model());
    securities->item(int(Account::Security::None))->setEnabled(m_model.offersNoSecurity());
    m_password->setEnabled(m_model.passwordUsed());
    if (!m_model.locked().contains(u"auth"_qs))
        m_auth->setEnabled(m_model.authChoosable());
    m_remember->setEnabled(m_model.rememberChoosable());
    if (!m_user->isReadOnly())
        m_user->setEnabled(m_model.loginUsed());
    if (!m_command->isReadOnly())
        m_command->setEnabled(m_model.loginUsed());
    markProblems(SetupForm::Check::Quietly);
    if (changed)
        refit();
}

bool SetupDialog::markProblems(SetupForm::Check check) {
    const bool ready = check == SetupForm::Check::Quietly || m_model.check(check);
    // A problem folded away may have been unfolded.
    if (check != SetupForm::Check::Quietly && showRows())
        refit();
    const QMap<QString, SetupForm::Mark> marks = m_model.marks(check);
    QWidget* first = nullptr;
    QMap<int, QString> spoken; // by row, what a screen reader hears when OK stops
    for (auto it = m_problems.cbegin(); it != m_problems.cend(); ++it) {
        QWidget* field = m_rows.value(it.key());
        const SetupForm::Mark mark = marks.value(it.key());
        showSentences(it.value(), mark.text);
        // The words say what is wrong; the colour only helps the eye find them.
        if (const QString style = mark.problem ? u"color: #b00020"_qs : QString();
            it.value()->styleSheet() != style)
            it.value()->setStyleSheet(style);
        if (m_form->isRowVisible(it.value()) != !mark.text.isEmpty())
            refit();
        m_form->setRowVisible(it.value(), !mark.text.isEmpty());
        describe(field, mark.text);
        if (!mark.problem || check == SetupForm::Check::Quietly)
            continue;
        spoken.insert(m_form->rowOf(field), field->accessibleName() + u": "_qs + mark.text);
        if (!first || m_form->rowOf(field) < m_form->rowOf(first))
            first = field;
    }
    if (first) {
        first->setFocus(Qt::OtherFocusReason);
        // The focus may already be in the first field at fault, where moving it says nothing.
        if (check == SetupForm::Check::ForOk)
            m_announcer->announce(spoken.values().join(u'\n'));
    }
    return check == SetupForm::Check::Quietly ? marks.isEmpty() : ready;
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

void SetupDialog::signIn() {
    if (!markProblems(SetupForm::Check::ForOk))
        return;
    const Account& a = m_model.edited();
    const OAuthOutcome outcome =
        signInWithBrowser(this, {accountEndpoints(a), a.login(), QString()});
    m_model.signedIn(outcome, signInFailureText(outcome));
    showModel();
}

void SetupDialog::lookUpSaved() {
    if (const QString unavailable = m_model.lookUpSaved(); !unavailable.isEmpty()) {
        m_remember->setToolTip(unavailable);
        m_remember->setAccessibleDescription(unavailable);
    }
    putFields();
    showModel();
}

void SetupDialog::describe(QWidget* field, const QString& mark) {
    // A hidden field says nothing, so a change of stage raises events only where the clerk can
    // go; it is described again as it shows. A list is described with its value first, which
    // screen readers do not find on a Qt list by themselves.
    if (field->isHidden())
        return;
    QString description = mark.isEmpty() ? field->toolTip() : mark;
    if (const auto* list = qobject_cast<QComboBox*>(field))
        description =
            description.isEmpty() ? list->currentText() : list->currentText() + u'\n' + description;
    if (field->accessibleDescription() != description)
        field->setAccessibleDescription(description);
}

void SetupDialog::showDiscoveryState(const QString& text) {
    m_model.tell(text);
    showModel();
    refit();
    // The line names itself with its sentence, and says it wherever the focus is, once the form
    // has taken in what the new stage shows, so that nothing said about the form drowns it.
    if (!text.isEmpty())
        QTimer::singleShot(0, this, [this, text] {
            if (m_model.discoveryLine() == text)
                m_announcer->announce(text);
        });
}

void SetupDialog::lookUpServer() {
    takeFields();
    if (const QString domain = m_model.lookUp(); !domain.isEmpty()) {
        m_discovery->start(m_model.edited().from);
        showDiscoveryState(m_model.discoveryLine());
    }
}

void SetupDialog::serverLookedUp(Discovery::Outcome outcome, const FoundServer& found) {
    // Where the focus was when the answer came, before 中止 hides and hands it on.
    QWidget* const focused = focusWidget();
    takeFields();
    const SetupForm::Told told = m_model.lookedUp(outcome, found);
    putFields();
    showDiscoveryState(told.text);
    // The next step takes the focus only from where the look-up started: someone already typing
    // a recipient keeps typing there.
    QWidget* next = m_rows.value(told.next);
    if (told.next == u"signIn")
        next = m_signIn;
    if (next &&
        (!focused || focused == m_from || focused == m_stopDiscovery || !focused->isVisible()))
        next->setFocus(Qt::OtherFocusReason);
}

void SetupDialog::runTest() {
    if (m_testing)
        return;
    takeFields();
    m_form->setRowVisible(m_testResult, true);
    if (!markProblems(SetupForm::Check::ForTest)) {
        QStringList labels;
        const QMap<QString, SetupForm::Mark> marks = m_model.marks(SetupForm::Check::ForTest);
        for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
            if (it.value().problem)
                labels += m_rows.value(it.key())->accessibleName();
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
    const SignOnReport report = testConnection(m_model.edited(), password(), m_model.tokens);
    m_testing = false;
    // Closed meanwhile (OK or キャンセル): the result has nobody to tell.
    if (!isVisible() && result() != 0)
        return;
    takeFields();
    const QString said = m_model.tested(report);
    putFields();
    showSentences(m_testResult, said);
    m_announcer->announce(said);
    showModel();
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

void SetupDialog::accept() {
    // OK while the server is looked up waits for it, as Enter in the address field starts it.
    if (m_discovery->isRunning())
        return;
    takeFields();
    if (m_model.stage() == SetupForm::Stage::Address && m_model.edited().host.isEmpty()) {
        markProblems(SetupForm::Check::ForOk);
        lookUpServer();
        return;
    }
    // Every field is checked before anything is written, so every field shows.
    m_model.showEverything();
    showModel();
    if (!markProblems(SetupForm::Check::ForOk) || !keepUnreadableFile())
        return;
    ConfigFiles files(IniFile::Mode::Lenient);
    writeAccount(m_model.edited(), files);
    if (!files.user().save(files.userPath())) {
        QMessageBox::warning(this, windowTitle(),
                             u"設定を保存できませんでした。\n"_qs + files.user().lastError());
        return;
    }
    if (const QString refused = m_model.settleSecrets(); !refused.isEmpty())
        QMessageBox::warning(this, windowTitle(), refused);
    QDialog::accept();
}
