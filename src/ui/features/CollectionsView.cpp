#include "ui/features/CollectionsView.h"

#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "ui/common/Badge.h"
#include "ui/features/AssertionEditor.h"
#include "ui/features/SaveCall.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta {

namespace {

QLabel *smallLabel(const QString &text, QWidget *parent, const char *property = "muted")
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty(property, true);
    label->setProperty("small", true);
    label->setWordWrap(true);
    return label;
}

QString argumentsText(const Json &arguments)
{
    return arguments.is_object() && !arguments.empty() ? toQString(arguments.dump()) : QStringLiteral("no arguments");
}

} // namespace

CollectionsView::CollectionsView(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_requester(requester), m_model(requester)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(10);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    bar->addWidget(ui::makeSectionHeading(QStringLiteral("Collection"), this));
    m_pathLabel = smallLabel(QStringLiteral("No collection open"), this);
    m_pathLabel->setObjectName(QStringLiteral("collectionPath"));
    m_pathLabel->setWordWrap(false);
    bar->addWidget(m_pathLabel, 1);
    m_open = new QPushButton(QStringLiteral("Open…"), this);
    m_open->setObjectName(QStringLiteral("openCollection"));
    m_runAll = new QPushButton(QStringLiteral("Run all"), this);
    m_runAll->setObjectName(QStringLiteral("runAll"));
    m_runAll->setProperty("variant", QStringLiteral("solid"));
    bar->addWidget(m_open);
    bar->addWidget(m_runAll);
    outer->addLayout(bar);
    m_summary = smallLabel(QString(), this);
    m_summary->setObjectName(QStringLiteral("collectionSummary"));
    outer->addWidget(m_summary);
    m_errorLabel = smallLabel(QString(), this, "error");
    m_errorLabel->setObjectName(QStringLiteral("collectionError"));
    outer->addWidget(m_errorLabel);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    auto *holder = new QWidget(scroll);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->setSpacing(8);
    m_list = new QWidget(holder);
    m_list->setObjectName(QStringLiteral("collectionCalls"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(8);
    holderLayout->addWidget(m_list);
    m_more = new QPushButton(holder);
    m_more->setObjectName(QStringLiteral("showMoreCalls"));
    m_more->setProperty("variant", QStringLiteral("outline"));
    m_more->hide();
    holderLayout->addWidget(m_more, 0, Qt::AlignLeft);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);

    connect(m_open, &QPushButton::clicked, this, [this] {
        try {
            chooseFile();
        } catch (const std::exception &e) {
            m_errorLabel->setText(QString::fromUtf8(e.what()));
        }
    });
    // The model's runs catch their own failures and show them.
    connect(m_runAll, &QPushButton::clicked, this, [this] { m_model.runAll(); });
    connect(&m_model, &CollectionsModel::changed, this, &CollectionsView::render);
    connect(&m_model, &CollectionsModel::callChanged, this, &CollectionsView::renderCall);
    connect(m_more, &QPushButton::clicked, this, &CollectionsView::showMore);

    // The connection's collection opens at once, when it has one.
    ConnectionStore *store = requester ? requester->store() : nullptr;
    const ConnectionConfig *config = store ? store->activeConfig() : nullptr;
    if (config && !config->collectionPath().isEmpty() && QFileInfo::exists(config->collectionPath()))
        m_model.open(config->collectionPath());
    else
        render();
}

void CollectionsView::chooseFile()
{
    ConnectionStore *store = m_requester ? m_requester->store() : nullptr;
    const ConnectionConfig *config = store ? store->activeConfig() : nullptr;
    const QString path = ui::chooseCollectionFile(window(), config ? config->collectionPath() : QString());
    if (!path.isEmpty())
        m_model.open(path);
}

ui::AssertionEditor *CollectionsView::assertionEditor() const
{
    // The card's, not one of a card replaced and not deleted yet.
    QWidget *card = m_editing ? callCard(m_editing->first) : nullptr;
    return card ? card->findChild<ui::AssertionEditor *>() : nullptr;
}

void CollectionsView::editAssertion(std::size_t call, std::optional<std::size_t> index)
{
    if (m_model.isRunning() || call >= m_model.collection().calls.size())
        return;
    if (index && *index >= m_model.collection().calls[call].assertions.size())
        return;
    const auto before = m_editing;
    m_editing = std::make_pair(call, index);
    if (before && before->first != call)
        renderCall(before->first);
    renderCall(call);
    if (ui::AssertionEditor *editor = assertionEditor())
        editor->kindBox()->setFocus();
}

void CollectionsView::renderHeader()
{
    const Collection &collection = m_model.collection();
    m_pathLabel->setText(m_model.path().isEmpty() ? QStringLiteral("No collection open") : m_model.path());
    m_pathLabel->setToolTip(m_model.path());
    m_errorLabel->setText(m_model.error().value_or(QString()));
    m_errorLabel->setVisible(m_model.error().has_value());
    m_runAll->setEnabled(!m_model.isRunning() && !collection.calls.empty());
    m_open->setEnabled(!m_model.isRunning());

    // Heard after each call of a run: the tally of assertions waits for its end.
    const std::size_t run = m_model.runCount();
    std::size_t assertions = 0, failed = 0;
    for (std::size_t i = 0; run && !m_model.isRunning() && i < collection.calls.size(); ++i)
        if (const auto &r = m_model.runOf(i)) {
            assertions += r->results.size();
            for (const AssertionResult &a : r->results)
                failed += a.passed ? 0 : 1;
        }
    const QString calls =
        collection.calls.size() == 1 ? QStringLiteral("1 saved call") : QStringLiteral("%1 saved calls").arg(collection.calls.size());
    if (m_model.path().isEmpty())
        m_summary->setText(QStringLiteral("Open a collection file, or save a call from a result to start one."));
    else if (m_model.isRunning())
        m_summary->setText(QStringLiteral("Running… %1 of %2 calls done").arg(run).arg(collection.calls.size()));
    else if (run == 0)
        m_summary->setText(calls);
    else
        m_summary->setText(QStringLiteral("%1 of %2 assertions passed").arg(assertions - failed).arg(assertions));
    const std::size_t left = collection.calls.size() - m_cards.size();
    m_more->setVisible(left > 0);
    m_more->setText(QStringLiteral("Show %1 more of %2 calls").arg(std::min(left, kPage)).arg(left));
}

void CollectionsView::render()
{
    if (m_model.path() != m_shownPath) {
        m_shownPath = m_model.path();
        m_pageEnd = kPage;
        m_editing.reset();
    }
    const std::size_t count = m_model.collection().calls.size();
    if (m_editing && (m_editing->first >= count || m_model.isRunning()))
        m_editing.reset();
    m_list->setUpdatesEnabled(false);
    // Old cards go later: the click that led here may have come from one of their buttons.
    for (QWidget *card : m_cards) {
        card->hide();
        m_listLayout->removeWidget(card);
        card->deleteLater();
    }
    m_cards.clear();
    const std::size_t shown = std::min(count, m_pageEnd);
    m_cards.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        m_cards.push_back(makeCard(i));
        m_listLayout->addWidget(m_cards.back());
    }
    m_list->setUpdatesEnabled(true);
    renderHeader();
}

void CollectionsView::renderCall(std::size_t index)
{
    if (index < m_cards.size()) {
        QWidget *old = m_cards[index];
        QWidget *card = makeCard(index);
        m_listLayout->replaceWidget(old, card);
        old->hide();
        old->deleteLater();
        m_cards[index] = card;
    }
    renderHeader();
}

void CollectionsView::showMore()
{
    const std::size_t count = m_model.collection().calls.size();
    m_pageEnd = std::min(count, m_cards.size() + kPage);
    m_list->setUpdatesEnabled(false);
    for (std::size_t i = m_cards.size(); i < m_pageEnd; ++i) {
        m_cards.push_back(makeCard(i));
        m_listLayout->addWidget(m_cards.back());
    }
    m_list->setUpdatesEnabled(true);
    renderHeader();
}

QWidget *CollectionsView::makeCard(std::size_t i)
{
    const CollectionCall &call = m_model.collection().calls[i];
    const bool idle = !m_model.isRunning();
    auto *card = new QFrame(m_list);
    card->setObjectName(QStringLiteral("collectionCall"));
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground);
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(6);
    auto *head = new QHBoxLayout;
    auto *title = new QLabel(call.title(), card);
    title->setObjectName(QStringLiteral("callTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    f.setWeight(QFont::Medium);
    title->setFont(f);
    head->addWidget(title);
    const auto &result = m_model.runOf(i);
    if (result) {
        QLabel *badge = ui::makeBadge(result->passed() ? QStringLiteral("pass") : QStringLiteral("fail"),
            result->passed() ? ui::BadgeLook::Success : ui::BadgeLook::Warning, card);
        badge->setObjectName(QStringLiteral("callVerdict"));
        head->addWidget(badge);
    }
    head->addStretch(1);
    auto *add = new QPushButton(QStringLiteral("Add assertion"), card);
    add->setObjectName(QStringLiteral("addAssertion"));
    add->setEnabled(idle && !(m_editing && m_editing->first == i && !m_editing->second));
    connect(add, &QPushButton::clicked, this, [this, i] { editAssertion(i, std::nullopt); });
    head->addWidget(add);
    auto *runOne = new QPushButton(QStringLiteral("Run"), card);
    runOne->setObjectName(QStringLiteral("runCall"));
    runOne->setProperty("variant", QStringLiteral("outline"));
    runOne->setEnabled(idle);
    connect(runOne, &QPushButton::clicked, this, [this, i] { m_model.runOne(i); });
    head->addWidget(runOne);
    col->addLayout(head);
    auto *args = smallLabel(argumentsText(call.arguments), card);
    args->setObjectName(QStringLiteral("callArguments"));
    col->addWidget(args);
    if (result && !result->answer.notSent.isEmpty())
        col->addWidget(smallLabel(result->answer.notSent, card, "error"));

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->addWidget(smallLabel(QStringLiteral("Assertion"), card), 0, 0);
    grid->addWidget(smallLabel(QStringLiteral("Expected"), card), 0, 1);
    grid->addWidget(smallLabel(QStringLiteral("Actual"), card), 0, 2);
    // Rows stand for the file's assertions, each with its buttons; a call without any is judged
    // on "succeeds", which has no row in the file to edit.
    const bool ownRows = !call.assertions.empty() && (!result || result->results.size() == call.assertions.size());
    const auto addButtons = [&](int row, std::size_t index) {
        if (!ownRows)
            return;
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(2);
        auto *edit = new QPushButton(QStringLiteral("Edit"), card);
        edit->setObjectName(QStringLiteral("editAssertion"));
        edit->setEnabled(idle);
        connect(edit, &QPushButton::clicked, this, [this, i, index] { editAssertion(i, index); });
        auto *remove = new QPushButton(QStringLiteral("Remove"), card);
        remove->setObjectName(QStringLiteral("removeAssertion"));
        remove->setEnabled(idle);
        // Queued: writing the file rebuilds this card, buttons and all.
        connect(remove, &QPushButton::clicked, this, [this, i, index] {
            QTimer::singleShot(0, this, [this, i, index] {
                m_editing.reset();
                m_model.removeAssertion(i, index);
            });
        });
        buttons->addWidget(edit);
        buttons->addWidget(remove);
        grid->addLayout(buttons, row, 3);
    };
    if (result) {
        int row = 1;
        for (std::size_t k = 0; k < result->results.size(); ++k) {
            const AssertionResult &a = result->results[k];
            auto *label = new QLabel((a.passed ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + a.label, card);
            label->setObjectName(a.passed ? QStringLiteral("assertionPassed") : QStringLiteral("assertionFailed"));
            label->setTextFormat(Qt::PlainText);
            label->setProperty(a.passed ? "success" : "error", true);
            label->setWordWrap(true);
            grid->addWidget(label, row, 0);
            auto *expected = smallLabel(a.expected, card, "monospace");
            expected->setObjectName(QStringLiteral("assertionExpected"));
            auto *actual = smallLabel(a.actual, card, "monospace");
            actual->setObjectName(QStringLiteral("assertionActual"));
            grid->addWidget(expected, row, 1);
            grid->addWidget(actual, row, 2);
            addButtons(row, k);
            ++row;
        }
    } else {
        int row = 1;
        const auto shown = call.assertions.empty() ? std::vector<CollectionAssertion>{CollectionAssertion{}} : call.assertions;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            const CollectionAssertion &a = shown[k];
            QString text = QString::fromLatin1(assertionKindName(a.kind));
            if (!a.path.empty())
                text = toQString(a.path) + QLatin1Char(' ') + text;
            auto *label = smallLabel(text, card, "plain");
            label->setObjectName(QStringLiteral("assertionLabel"));
            grid->addWidget(label, row, 0);
            grid->addWidget(smallLabel(a.expected.is_null() ? QString() : toQString(a.expected.dump()), card, "monospace"), row, 1);
            grid->addWidget(smallLabel(QStringLiteral("not run"), card), row, 2);
            addButtons(row, k);
            ++row;
        }
    }
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 2);
    col->addLayout(grid);

    if (m_editing && m_editing->first == i) {
        const auto index = m_editing->second;
        std::optional<CollectionAssertion> start;
        if (index && *index < call.assertions.size())
            start = call.assertions[*index];
        auto *editor = new ui::AssertionEditor(start, card);
        connect(editor, &ui::AssertionEditor::accepted, this, [this, i, index](const CollectionAssertion &assertion) {
            if (m_model.setAssertion(i, index, assertion)) {
                m_editing.reset();
                renderCall(i);
            }
        });
        connect(editor, &ui::AssertionEditor::cancelled, this, [this, i] {
            m_editing.reset();
            renderCall(i);
        });
        col->addWidget(editor);
    }
    return card;
}

} // namespace corvanta
