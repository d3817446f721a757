#include "ui/features/PromptsModel.h"

#include "connections/RequestGateway.h"
#include "mcp/McpPaging.h"
#include "ui/render/TextBody.h"

namespace corvanta {

PromptsModel::PromptsModel(ActiveRequester *requester, QObject *parent) : QObject(parent), m_requester(requester)
{
    connect(&m_run, &ui::RequestRun::finished, this, &PromptsModel::onRunFinished);
    if (!m_requester)
        return;
    connect(m_requester, &ActiveRequester::connectionIdChanged, this, &PromptsModel::onConnectionChanged);
    m_connectionId = m_requester->connectionId();
    if (m_connectionId)
        load();
}

PromptsModel::~PromptsModel() = default;

ActiveRequester *PromptsModel::requester() const { return m_requester; }

const Json *PromptsModel::selectedPrompt() const
{
    if (!m_selected)
        return nullptr;
    for (const Json &prompt : m_prompts)
        if (ui::memberText(prompt, "name") == *m_selected)
            return &prompt;
    return nullptr;
}

void PromptsModel::onConnectionChanged()
{
    const auto id = m_requester ? m_requester->connectionId() : std::nullopt;
    if (id == m_connectionId)
        return;
    m_connectionId = id;
    if (id)
        load();
}

QCoro::Task<> PromptsModel::load()
{
    if (!m_requester)
        co_return;
    const auto ticket = m_load.start();
    m_loading = true;
    m_listError.reset();
    emit listChanged();
    // Only the first page of prompts is shown.
    mcp::PageLimits firstPage;
    firstPage.pages = 1;
    const mcp::PagingWanted wanted = [ticket] { return ticket.current(); };
    try {
        auto task = requestPages(m_requester, mcp::MethodId::ListPrompts, firstPage, wanted);
        std::optional<Json> prompts = co_await task;
        if (!prompts)
            co_return;
        m_prompts = std::move(*prompts);
    } catch (const std::exception &e) {
        if (!ticket.current())
            co_return;
        m_listError = QString::fromUtf8(e.what());
    }
    m_loading = false;
    try {
        emit listChanged();
    } catch (const std::exception &e) {
        qWarning("prompts list: %s", e.what());
    }
}

void PromptsModel::select(const QString &name)
{
    m_selected = name;
    m_selection.start();
    m_messages.reset();
    m_description.reset();
    m_getError.reset();
}

QCoro::Task<> PromptsModel::get(Json arguments)
{
    const Json *prompt = selectedPrompt();
    if (!prompt || !m_requester)
        co_return;
    m_getSelection = m_selection.latest();
    m_messages.reset();
    m_getError.reset();
    // Required arguments are left for the server to check.
    m_sentName = ui::memberText(*prompt, "name");
    m_sentArguments = arguments;
    Json params{{"name", toStd(m_sentName)}, {"arguments", std::move(arguments)}};
    auto task = m_run.start(m_requester, mcp::MethodId::GetPrompt, std::move(params));
    co_await task;
}

void PromptsModel::onRunFinished()
{
    const bool shown = m_getSelection.current();
    if (shown) {
        const ui::RequestRun::Outcome &outcome = *m_run.outcome();
        m_messages.reset();
        m_description.reset();
        m_getError = outcome.error;
        if (!outcome.error) {
            const Json *list = member(*outcome.result, "messages");
            m_messages = list ? *list : Json::array();
            if (const Json *text = member(*outcome.result, "description"); text && !text->is_null())
                m_description = ui::memberText(*outcome.result, "description");
        }
    }
    emit getFinished(shown);
}

} // namespace corvanta
