#include "ui/features/ArgumentCompleter.h"

#include "connections/Connector.h"
#include "connections/RequestGateway.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QStringListModel>

namespace corvanta::ui {

ArgumentCompleter::ArgumentCompleter(QLineEdit *input, ActiveRequester *requester, Json ref, QString argument, ContextFn context)
    : QObject(input), m_input(input), m_requester(requester), m_ref(std::move(ref)), m_argument(std::move(argument)),
      m_context(std::move(context))
{
    m_model = new QStringListModel(this);
    m_completer = new QCompleter(m_model, this);
    // The server has filtered already; its order stands.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->popup()->setProperty("popup", true); // a window of its own: the theme gives it a surface
    input->setCompleter(m_completer);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(input, &QLineEdit::textEdited, this, [this] {
        m_question.drop(); // an answer still on its way is for older text
        m_debounce.start();
    });
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (m_input)
            ask(m_question.start(), m_input->text());
    });
}

bool ArgumentCompleter::serverCompletes(const ActiveRequester *requester)
{
    const auto id = requester ? requester->connectionId() : std::nullopt;
    const auto live = id ? requester->findConnection(*id) : nullptr;
    return live && live->capabilities.is_object() && live->capabilities.contains("completions");
}

bool ArgumentCompleter::popupOpen(const QLineEdit *input)
{
    const QCompleter *completer = input ? input->completer() : nullptr;
    return completer && completer->popup() && completer->popup()->isVisible();
}

QCoro::Task<> ArgumentCompleter::ask(LatestRequest::Ticket ticket, QString value)
{
    if (!m_requester)
        co_return;
    Json params{{"ref", m_ref}, {"argument", {{"name", toStd(m_argument)}, {"value", toStd(value)}}}};
    Json others = m_context ? m_context() : Json::object();
    if (others.is_object() && !others.empty())
        params["context"] = Json{{"arguments", std::move(others)}};
    QStringList values;
    try {
        auto task = m_requester->request(mcp::MethodId::Complete, params);
        const Json result = co_await task;
        for (const Json &v : result["completion"]["values"])
            values.append(toQString(v.get<std::string>()));
    } catch (...) {
        // The events panel shows the failed request; suggestions stay as they were.
        co_return;
    }
    if (!ticket.current() || !m_input)
        co_return;
    m_suggestions = values;
    m_model->setStringList(values);
    if (m_input->hasFocus() && !values.isEmpty() && !(values.size() == 1 && values.front() == m_input->text()))
        m_completer->complete();
    else
        m_completer->popup()->hide();
    emit suggestionsChanged(values);
}

} // namespace corvanta::ui
