#include "ui/features/PromptsView.h"

#include "connections/RequestGateway.h"
#include "ui/common/Badge.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Icons.h"
#include "ui/common/SkeletonRows.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/features/ArgumentCompleter.h"
#include "ui/features/CallProgress.h"
#include "ui/features/RequestRun.h"
#include "ui/features/SaveCall.h"
#include "ui/render/ContentBlockList.h"
#include "ui/render/ContentBlockView.h"
#include "ui/render/JsonViewer.h"
#include "ui/features/ListFilter.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/features/ListDetailColumns.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvanta {

using ui::SideListItem;

namespace {
constexpr const char *kTouched = "touched";

QString promptTitle(const Json &prompt)
{
    const QString title = ui::memberText(prompt, "title");
    return title.isEmpty() ? ui::memberText(prompt, "name") : title;
}

// "name *  — description", the star red and the description muted in normal weight.
QString argumentLabel(const Json &argument)
{
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    QString html = ui::memberText(argument, "name").toHtmlEscaped();
    if (ui::isTruthy(member(argument, "required")))
        html += QStringLiteral("<span style=\"color:%1\"> *</span>").arg(t.destructive.name());
    const Json *description = member(argument, "description");
    if (description && !description->is_null()) {
        html += QStringLiteral("<span style=\"color:%1; font-weight:400\"> — %2</span>")
                    .arg(t.mutedForeground.name(), ui::memberText(argument, "description").toHtmlEscaped());
    }
    return html;
}
} // namespace

PromptsView::PromptsView(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_model(requester)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_columns = new ui::ListDetailColumns(kListWidth, this);
    layout->addWidget(m_columns);

    const ui::ListColumn column = ui::buildListColumn(m_columns, QStringLiteral("prompts"));
    m_header = column.header;
    m_filter = column.filter;
    connect(m_filter, &ui::ListFilter::needleChanged, this, &PromptsView::applyFilter);
    connect(m_filter, &ui::ListFilter::listRequested, this, [this] {
        for (SideListItem *item : items())
            if (item->isVisible()) {
                item->setFocus(Qt::TabFocusReason);
                return;
            }
    });
    m_listErrorLabel = column.errorLine;
    m_items = column.items;
    connect(m_header, &ui::ListHeader::refreshRequested, this, [this] {
        if (auto *requester = m_model.requester())
            requester->forgetCached(mcp::MethodId::ListPrompts); // Refresh asks the server, fresh or not
        startLoad();
    });
    connect(&m_model, &PromptsModel::listChanged, this, [this] {
        renderList();
        renderDetail();
    });
    connect(&m_model, &PromptsModel::getFinished, this, &PromptsView::onGetFinished);
    ui::CallProgress::follow(m_model.run(), this, &m_progress);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, [this] {
        // Argument labels carry theme colours in their markup.
        m_shownPrompt = Json();
        renderDetail();
    });

    renderList();
    renderDetail();
}

QList<SideListItem *> PromptsView::items() const { return m_columns->list()->findChildren<SideListItem *>(); }

QLineEdit *PromptsView::argumentInput(const QString &name) const
{
    for (QLineEdit *input : m_columns->findChildren<QLineEdit *>())
        if (input->property("argument").toString() == name)
            return input;
    return nullptr;
}

ui::ArgumentCompleter *PromptsView::argumentCompleter(const QString &name) const
{
    QLineEdit *input = argumentInput(name);
    return input ? input->findChild<ui::ArgumentCompleter *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void PromptsView::cancelGet()
{
    if (m_model.cancel())
        renderResult();
}

QWidget *PromptsView::detail() const { return m_columns->detailArea()->widget(); }

Json PromptsView::arguments() const
{
    // The inputs hold the truth: what they show is what is sent and offered as context.
    QWidget *page = detail();
    const QList<QLineEdit *> inputs = page ? page->findChildren<QLineEdit *>() : QList<QLineEdit *>();
    Json typed = Json::object();
    bool any = false;
    for (QLineEdit *input : inputs) {
        const QVariant name = input->property("argument");
        if (!name.isValid())
            continue;
        any = true;
        if (input->property(kTouched).toBool())
            typed[toStd(name.toString())] = toStd(input->text());
    }
    return any ? typed : m_arguments;
}

void PromptsView::startLoad() { load(); }

void PromptsView::startGet() { get(); }

void PromptsView::select(const QString &name)
{
    m_model.select(name);
    m_arguments = Json::object();
    m_shownPrompt = Json();
    delete m_columns->detailArea()->takeWidget(); // its inputs belong to the previous selection
    for (SideListItem *item : items())
        item->setHighlighted(item->property("name").toString() == name);
    m_shownPrompt = Json();
    renderDetail();
}

QCoro::Task<> PromptsView::load() { return m_model.load(); }

QCoro::Task<> PromptsView::get()
{
    if (!m_model.selectedPrompt())
        return m_model.get(Json::object());
    auto task = m_model.get(arguments());
    renderResult();
    return task;
}

void PromptsView::onGetFinished(bool)
{
    if (m_progress)
        m_progress->reset();
    renderResult();
}

void PromptsView::renderList()
{
    m_header->setText(QString::number(m_model.prompts().size()) + QStringLiteral(" prompts"));
    m_header->setLoading(m_model.isLoading());
    m_listErrorLabel->setVisible(m_model.listError().has_value());
    m_listErrorLabel->setText(m_model.listError().value_or(QString()));
    if (!m_model.isLoading())
        m_header->showServed(
            m_model.listError() || !m_model.requester() ? std::nullopt : m_model.requester()->lastServed(mcp::MethodId::ListPrompts));

    QWidget *list = m_columns->list();
    list->setUpdatesEnabled(false);
    ui::clearLayout(m_items);
    if (m_model.isLoading() && m_model.prompts().empty()) {
        m_items->addWidget(new ui::SkeletonRows(kSkeletonRows, list));
    } else {
        for (const Json &prompt : m_model.prompts()) {
            const QString name = ui::memberText(prompt, "name");
            auto *item = new SideListItem(QStringLiteral("message-square"), promptTitle(prompt), QString(), list);
            item->setProperty("name", name);
            item->setProperty("filterText", ui::filterHaystack(prompt));
            item->setHighlighted(m_model.selectedName() == name);
            connect(item, &SideListItem::clicked, this, [this, name] { select(name); });
            m_items->addWidget(item);
        }
    }
    applyFilter();
    list->setUpdatesEnabled(true);
}

void PromptsView::applyFilter()
{
    const QList<SideListItem *> all = items();
    m_filter->setShownCount(ui::filterWidgets(all, m_filter->needle()), int(all.size()));
}

void PromptsView::renderDetail()
{
    const Json *prompt = m_model.selectedPrompt();
    const Json shown = prompt ? *prompt : Json();
    QScrollArea *area = m_columns->detailArea();
    if (area->widget() && shown == m_shownPrompt)
        return; // typed text and focus stay where they are
    if (area->widget())
        m_arguments = arguments(); // kept across a rebuild of the same prompt
    m_shownPrompt = shown;
    m_getButton = nullptr;
    m_result = nullptr;
    m_progress = nullptr;
    delete area->takeWidget();

    if (!prompt) {
        auto *empty = new ui::EmptyState(
            QStringLiteral("Select a prompt"), QStringLiteral("Fill in its arguments and render the resulting messages."));
        empty->setObjectName(QStringLiteral("promptDetail"));
        area->setWidget(empty);
        return;
    }

    auto *page = new ui::CentredColumn();
    page->setObjectName(QStringLiteral("promptDetail"));
    QVBoxLayout *col = page->column();

    // The title on its own line and the name badge below it, as the tools view has them.
    auto *header = new QVBoxLayout();
    header->setSpacing(10);
    QLabel *title = ui::makeDetailTitle(promptTitle(*prompt), page);
    title->setObjectName(QStringLiteral("promptTitle"));
    header->addWidget(title);
    QLabel *nameBadge = ui::makeElidedBadge(ui::memberText(*prompt, "name"), ui::BadgeLook::Muted, page);
    nameBadge->setObjectName(QStringLiteral("promptName"));
    header->addWidget(nameBadge, 0, Qt::AlignLeft);
    col->addLayout(header);

    const QString description = ui::memberText(*prompt, "description");
    if (!description.isEmpty()) {
        auto *card = new QFrame(page);
        card->setObjectName(QStringLiteral("promptDescription"));
        card->setProperty("card", true);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(16, 10, 16, 10);
        cardLayout->addWidget(new ui::MarkdownViewer(description, card));
        col->addWidget(card);
    }

    const Json *arguments = member(*prompt, "arguments");
    if (arguments && arguments->is_array() && !arguments->empty()) {
        auto *section = new QVBoxLayout();
        section->setSpacing(10);
        section->addWidget(ui::makeSectionHeading(QStringLiteral("Arguments"), page));
        for (const Json &argument : *arguments) {
            const QString name = ui::memberText(argument, "name");
            auto *field = new QVBoxLayout();
            field->setSpacing(5);
            auto *label = new QLabel(argumentLabel(argument), page);
            label->setObjectName(QStringLiteral("argumentLabel"));
            label->setTextFormat(Qt::RichText);
            label->setWordWrap(true);
            label->setProperty("textStyle", "medium");
            field->addWidget(label);
            auto *input = new QLineEdit(page);
            input->setProperty("argument", name);
            input->setAccessibleName(name);
            input->setFixedHeight(ui::kInputHeight);
            if (member(m_arguments, toStd(name))) {
                input->setText(ui::memberText(m_arguments, toStd(name)));
                input->setProperty(kTouched, true);
            }
            label->setBuddy(input);
            // However the text changes (typing, a picked completion, paste), the input counts as
            // filled in: an emptied input is sent as an empty text, one never touched is left out.
            connect(input, &QLineEdit::textChanged, input, [input] { input->setProperty(kTouched, true); });
            connect(input, &QLineEdit::returnPressed, this, [this, input] {
                // Enter in the open completion popup picks the value; the next Enter sends.
                if (ui::ArgumentCompleter::popupOpen(input))
                    return;
                if (!m_model.isGetting())
                    startGet();
            });
            if (ui::ArgumentCompleter::serverCompletes(m_model.requester())) {
                const Json ref{{"type", "ref/prompt"}, {"name", toStd(ui::memberText(*prompt, "name"))}};
                new ui::ArgumentCompleter(input, m_model.requester(), ref, name, [this, name] {
                    Json others = Json::object();
                    const Json typed = this->arguments();
                    for (auto it = typed.begin(); it != typed.end(); ++it)
                        if (it.key() != toStd(name) && it.value().is_string() && !it.value().get_ref<const std::string &>().empty())
                            others[it.key()] = it.value();
                    return others;
                });
            }
            field->addWidget(input);
            section->addLayout(field);
        }
        col->addLayout(section);
    }

    auto *buttonRow = new QHBoxLayout();
    m_getButton = new QPushButton(QStringLiteral("Get prompt"), page);
    m_getButton->setObjectName(QStringLiteral("getPromptButton"));
    m_getButton->setProperty("variant", QStringLiteral("solid"));
    m_getButton->setCursor(Qt::PointingHandCursor);
    m_getButton->setIcon(ui::icon(QStringLiteral("sparkles"), ui::Theme::instance().tokens().primaryForeground));
    connect(m_getButton, &QPushButton::clicked, this, &PromptsView::startGet);
    buttonRow->addWidget(m_getButton);
    buttonRow->addStretch(1);
    col->addLayout(buttonRow);
    m_progress = new ui::CallProgress(page);
    col->addWidget(m_progress);
    connect(m_progress, &ui::CallProgress::cancelRequested, this, &PromptsView::cancelGet);

    m_result = new QVBoxLayout();
    m_result->setSpacing(12);
    col->addLayout(m_result);
    col->addStretch(1);
    area->setWidget(page);
    renderResult();
}

void PromptsView::renderResult()
{
    if (!m_result || !m_getButton)
        return;
    ui::Spinner::setBusy(m_getButton, m_model.isGetting());
    QWidget *page = detail();
    page->setUpdatesEnabled(false);
    ui::clearLayout(m_result);
    if (m_model.getError())
        m_result->addWidget(ui::makeErrorBox(*m_model.getError(), page));
    if (m_model.messages()) {
        auto *section = new QWidget(page);
        section->setObjectName(QStringLiteral("promptMessages"));
        auto *layout = new QVBoxLayout(section);
        layout->setContentsMargins(0, 4, 0, 0);
        layout->setSpacing(10);
        auto *heading = new QHBoxLayout;
        heading->setSpacing(8);
        heading->addWidget(ui::makeSectionHeading(QStringLiteral("Messages"), section), 0, Qt::AlignVCenter);
        heading->addStretch(1);
        heading->addWidget(new ui::SaveCallButton(
            m_model.requester(), CollectionCall::named("prompts/get", m_model.sentName().toStdString(), m_model.sentArguments()), section));
        layout->addLayout(heading);
        if (m_model.resultDescription() && !m_model.resultDescription()->isEmpty()) {
            auto *text = new QLabel(*m_model.resultDescription(), section);
            text->setObjectName(QStringLiteral("resultDescription"));
            text->setProperty("muted", true);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            layout->addWidget(text);
        }
        if (m_model.messages()->is_array()) {
            for (const Json &message : *m_model.messages()) {
                auto *block = new QVBoxLayout();
                block->setSpacing(6);
                QLabel *role = ui::makeBadge(ui::memberText(message, "role"), ui::BadgeLook::Outline, section);
                role->setObjectName(QStringLiteral("messageRole"));
                block->addWidget(role, 0, Qt::AlignLeft);
                const Json *content = member(message, "content");
                ui::ContentBlockList *blocks = content ? new ui::ContentBlockList(Json::array({*content}), section)
                                                       : new ui::ContentBlockList(static_cast<const Json *>(nullptr), section);
                blocks->setObjectName(QStringLiteral("messageContent"));
                block->addWidget(blocks);
                layout->addLayout(block);
            }
        }
        Json raw{{"description", m_model.resultDescription() ? Json(toStd(*m_model.resultDescription())) : Json()},
            {"messages", *m_model.messages()}};
        auto *viewer = new ui::JsonViewer(raw, QStringLiteral("Raw response"), true, section);
        viewer->setObjectName(QStringLiteral("rawResponse"));
        layout->addWidget(viewer);
        m_result->addWidget(section);
    }
    page->setUpdatesEnabled(true);
}

} // namespace corvanta
