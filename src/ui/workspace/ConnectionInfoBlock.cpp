#include "ui/workspace/ConnectionInfoBlock.h"

#include "ui/common/Badge.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/SnapshotDiffDialog.h"

#include "connections/ConnectionStore.h"
#include "connections/Connector.h"

#include <QFileDialog>
#include <QPushButton>

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace corvanta {

namespace {

ConnectionInfoBlock::SnapshotFileChooser &snapshotChooser()
{
    static ConnectionInfoBlock::SnapshotFileChooser chooser;
    return chooser;
}

QString jsonText(const Json &object, std::string_view key)
{
    const auto value = stringMember(object, key);
    return value ? toQString(*value) : QString();
}

} // namespace

ConnectionInfoBlock::ConnectionInfoBlock(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConnectionInfoBlock"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto *rule = new QFrame(this);
    rule->setProperty("hline", true);
    col->addWidget(rule);
    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    m_icon = new QLabel(this);
    auto *title = new QLabel(QStringLiteral("Connection info"), this);
    title->setObjectName(QStringLiteral("InfoHeading"));
    m_testedAt = new QLabel(this);
    m_testedAt->setObjectName(QStringLiteral("LastVerified"));
    m_testedAt->setProperty("muted", true);
    head->addWidget(m_icon);
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(m_testedAt);
    col->addLayout(head);
    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("InfoBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    m_box = new QVBoxLayout(box);
    m_box->setContentsMargins(14, 12, 14, 12);
    m_box->setSpacing(8);
    col->addWidget(box);
    auto *compareRow = new QHBoxLayout();
    m_compareErrorLabel = new QLabel(this);
    m_compareErrorLabel->setObjectName(QStringLiteral("CompareError"));
    m_compareErrorLabel->setProperty("error", true);
    m_compareErrorLabel->setTextFormat(Qt::PlainText);
    m_compareErrorLabel->setWordWrap(true);
    m_compareErrorLabel->hide();
    compareRow->addWidget(m_compareErrorLabel, 1);
    m_compare = new QPushButton(QStringLiteral("Compare with snapshot…"), this);
    m_compare->setObjectName(QStringLiteral("CompareWithSnapshot"));
    m_compare->setToolTip(QStringLiteral("What the server added, removed or changed since a snapshot file"));
    m_compare->hide();
    compareRow->addWidget(m_compare, 0, Qt::AlignRight);
    col->addLayout(compareRow);
    connect(m_compare, &QPushButton::clicked, this, [this] {
        try {
            compare();
        } catch (const std::exception &e) {
            m_compareError = QString::fromUtf8(e.what());
        }
    });
    const auto paint = [this] {
        const auto &t = ui::Theme::instance().tokens();
        m_icon->setPixmap(ui::iconPixmap(QStringLiteral("boxes"), t.mutedForeground, 16, devicePixelRatioF()));
    };
    paint();
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, paint);
}

QString ConnectionInfoBlock::title() const
{
    const Json *info = member(m_snapshot, "serverInfo");
    const QString t = info ? jsonText(*info, "title") : QString();
    const QString n = info ? jsonText(*info, "name") : QString();
    return !t.isEmpty() ? t : !n.isEmpty() ? n : QStringLiteral("Connected server");
}

QString ConnectionInfoBlock::testedAtText() const { return m_testedAt->text(); }

QStringList ConnectionInfoBlock::capabilityNames() const
{
    QStringList out;
    if (const Json *caps = member(m_snapshot, "capabilities"); caps && caps->is_object())
        for (auto it = caps->begin(); it != caps->end(); ++it)
            if (it.key() != "extensions") // listed on their own
                out.append(toQString(it.key()));
    return out;
}

QStringList ConnectionInfoBlock::extensionNames() const
{
    QStringList out;
    const Json *caps = member(m_snapshot, "capabilities");
    const Json *extensions = caps ? member(*caps, "extensions") : nullptr;
    if (extensions && extensions->is_object())
        for (auto it = extensions->begin(); it != extensions->end(); ++it)
            out.append(toQString(it.key()));
    return out;
}

QString ConnectionInfoBlock::instructionsText() const { return jsonText(m_snapshot, "instructions"); }

QString ConnectionInfoBlock::protocolVersion() const { return jsonText(m_snapshot, "protocolVersion"); }

void ConnectionInfoBlock::setSnapshot(const Json &snapshot)
{
    if (snapshot == m_snapshot && m_content)
        return;
    m_snapshot = snapshot;
    const Json *testedAt = member(snapshot, "testedAt");
    const qint64 ms = testedAt && testedAt->is_number() ? testedAt->get<qint64>() : 0;
    m_testedAt->setText(QStringLiteral("Last verified ") + QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat));
    delete m_content;
    m_content = new QWidget(this);
    auto *col = new QVBoxLayout(m_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    const Json *info = member(snapshot, "serverInfo");
    const QString name = info ? jsonText(*info, "name") : QString();
    const QString titleText = info ? jsonText(*info, "title") : QString();
    const QString version = info ? jsonText(*info, "version") : QString();
    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    auto *heading = new QLabel(title(), m_content);
    heading->setObjectName(QStringLiteral("InfoTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    head->addWidget(heading, 1);
    if (!version.isEmpty())
        head->addWidget(ui::makeBadge(QStringLiteral("v") + version, ui::BadgeLook::Muted, m_content), 0, Qt::AlignTop);
    if (const QString revision = protocolVersion(); !revision.isEmpty()) {
        auto *badge = ui::makeBadge(revision, ui::BadgeLook::Outline, m_content);
        badge->setObjectName(QStringLiteral("InfoProtocolBadge"));
        badge->setToolTip(QStringLiteral("The protocol revision the connection spoke"));
        head->addWidget(badge, 0, Qt::AlignTop);
    }
    col->addLayout(head);
    if (!titleText.isEmpty() && !name.isEmpty()) {
        auto *sub = new QLabel(name, m_content);
        sub->setTextFormat(Qt::PlainText);
        sub->setProperty("muted", true);
        sub->setProperty("small", true);
        col->addWidget(sub);
    }
    col->addSpacing(4);
    col->addWidget(ui::makeSectionHeading(QStringLiteral("Capabilities"), m_content));
    const QStringList caps = capabilityNames();
    if (caps.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("None advertised."), m_content);
        none->setProperty("muted", true);
        none->setProperty("small", true);
        col->addWidget(none);
    } else {
        // Badges flow in rows of a few; a flow layout is not worth it for a handful.
        auto *grid = new QVBoxLayout();
        grid->setSpacing(4);
        QHBoxLayout *row = nullptr;
        int used = 0;
        for (const QString &cap : caps) {
            if (!row || used >= 6) {
                row = new QHBoxLayout();
                row->setSpacing(4);
                row->addStretch(1);
                grid->addLayout(row);
                used = 0;
            }
            row->insertWidget(row->count() - 1, ui::makeBadge(cap, ui::BadgeLook::Outline, m_content));
            ++used;
        }
        col->addLayout(grid);
    }
    if (const QStringList extensions = extensionNames(); !extensions.isEmpty()) {
        col->addSpacing(4);
        col->addWidget(ui::makeSectionHeading(QStringLiteral("Extensions"), m_content));
        for (const QString &name : extensions) {
            QLabel *badge = ui::makeElidedBadge(name, ui::BadgeLook::Outline, m_content);
            badge->setObjectName(QStringLiteral("InfoExtension"));
            col->addWidget(badge, 0, Qt::AlignRight);
        }
    }
    const QString instructions = instructionsText();
    if (!instructions.isEmpty()) {
        col->addSpacing(4);
        col->addWidget(ui::makeSectionHeading(QStringLiteral("Instructions"), m_content));
        auto *text = new QLabel(instructions, m_content);
        text->setObjectName(QStringLiteral("InfoInstructions"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setProperty("muted", true);
        text->setFont(ui::Theme::monospaceFont());
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(text);
    }
    m_box->addWidget(m_content);
}

void ConnectionInfoBlock::setSnapshotFileChooser(SnapshotFileChooser chooser) { snapshotChooser() = std::move(chooser); }

void ConnectionInfoBlock::setConnection(ConnectionStore *store, const QString &configId)
{
    if (store != m_store) {
        if (m_store)
            disconnect(m_store, nullptr, this, nullptr);
        m_store = store;
        if (store)
            connect(store, &ConnectionStore::changed, this, &ConnectionInfoBlock::updateCompare);
    }
    m_configId = configId;
    updateCompare();
}

void ConnectionInfoBlock::updateCompare()
{
    const bool connected = m_store && m_store->runtime(m_configId).status == ConnectionStatus::Connected;
    m_compare->setVisible(connected);
    m_compare->setEnabled(!m_comparing);
    if (!connected)
        m_compareErrorLabel->hide();
}

void ConnectionInfoBlock::compare()
{
    if (!m_store || m_comparing)
        return;
    const QString path = snapshotChooser() ? snapshotChooser()(window())
                                           : QFileDialog::getOpenFileName(window(), QStringLiteral("Compare with snapshot"), QString(),
                                               QStringLiteral("Snapshots (*.json);;All files (*)"));
    if (path.isEmpty())
        return;
    m_comparing = true;
    m_compareError.clear();
    m_compareErrorLabel->hide();
    updateCompare();
    runCompare(path);
}

QCoro::Task<> ConnectionInfoBlock::runCompare(QString path)
{
    QPointer<ConnectionInfoBlock> self(this);
    QString error;
    std::vector<ServerChange> changes;
    try {
        const Json before = loadSnapshot(path);
        Connector *connector = self && self->m_store ? self->m_store->connector() : nullptr;
        const auto liveId = self ? self->m_store->runtime(self->m_configId).connectionId : std::nullopt;
        if (!connector || !liveId)
            throw Error(QStringLiteral("Not connected to a server."));
        auto taking = takeSnapshot(connector->registry(), *liveId);
        const Json after = co_await taking;
        changes = diffSnapshots(before, after);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    self->m_comparing = false;
    self->m_compareError = error;
    self->m_compareErrorLabel->setText(error);
    self->m_compareErrorLabel->setVisible(!error.isEmpty());
    self->updateCompare();
    if (!error.isEmpty())
        co_return;
    delete self->m_dialog;
    self->m_dialog = new SnapshotDiffDialog(path, std::move(changes), self->window());
    self->m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    self->m_dialog->open();
}

} // namespace corvanta
