#pragma once

#include "ui/features/CollectionsModel.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;

// Opens a collection file, lists its saved calls and runs one or all against the current
// connection, each assertion's pass or fail with the expected value beside the actual one.
// Assertions are edited in the file itself.
class CollectionsView : public QWidget
{
    Q_OBJECT
public:
    explicit CollectionsView(ActiveRequester *requester, QWidget *parent = nullptr);

    CollectionsModel &model() { return m_model; }
    // Asks for a file (the connection's last collection offered first) and opens it.
    void chooseFile();

    // Widgets, for tests and screenshots.
    QPushButton *runAllButton() const { return m_runAll; }
    QLabel *pathLabel() const { return m_pathLabel; }
    QWidget *callList() const { return m_list; }

private:
    void render();

    ActiveRequester *m_requester;
    CollectionsModel m_model;
    QLabel *m_pathLabel;
    QLabel *m_summary;
    QLabel *m_errorLabel;
    QPushButton *m_open;
    QPushButton *m_runAll;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
};

} // namespace corvanta
