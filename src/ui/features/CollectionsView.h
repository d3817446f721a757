#pragma once

#include "ui/features/CollectionsModel.h"

#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;

namespace ui {
class AssertionEditor;
}

// Opens a collection file, lists its saved calls and runs one or all against the current
// connection, each assertion's pass or fail with the expected value beside the actual one. Each
// call's assertions are added, edited and removed here, and written back to the file. A long
// collection is shown a page of calls at a time.
class CollectionsView : public QWidget
{
    Q_OBJECT
public:
    explicit CollectionsView(ActiveRequester *requester, QWidget *parent = nullptr);

    CollectionsModel &model() { return m_model; }
    // Asks for a file (the connection's last collection offered first) and opens it.
    void chooseFile();

    static constexpr std::size_t kPage = 100;

    // Opens the assertion editor on the call: on its assertion at `index`, or on a new one.
    void editAssertion(std::size_t call, std::optional<std::size_t> index);

    // Widgets, for tests and screenshots.
    QPushButton *runAllButton() const { return m_runAll; }
    QLabel *pathLabel() const { return m_pathLabel; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QLabel *summaryLabel() const { return m_summary; }
    QWidget *callList() const { return m_list; }
    // The card of a call shown; null for one not shown (yet).
    QWidget *callCard(std::size_t index) const { return index < m_cards.size() ? m_cards[index] : nullptr; }
    std::size_t shownCalls() const { return m_cards.size(); }
    QPushButton *showMoreButton() const { return m_more; }
    // The open editor, or null.
    ui::AssertionEditor *assertionEditor() const;

private:
    void render();
    void renderHeader();
    void renderCall(std::size_t index);
    QWidget *makeCard(std::size_t index);
    void showMore();

    ActiveRequester *m_requester;
    CollectionsModel m_model;
    QLabel *m_pathLabel;
    QLabel *m_summary;
    QLabel *m_errorLabel;
    QPushButton *m_open;
    QPushButton *m_runAll;
    QPushButton *m_more;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    std::vector<QWidget *> m_cards;
    std::size_t m_pageEnd = kPage;
    QString m_shownPath;
    // The call whose editor is open, and which of its assertions (nullopt: a new one).
    std::optional<std::pair<std::size_t, std::optional<std::size_t>>> m_editing;
};

} // namespace corvanta
