#pragma once

#include "connections/AuthorizationRun.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

// The authorization view: a step-by-step run of a configuration's authorization, each step with
// its HTTP exchanges, what was checked and the verdict. It pauses before each step until "Next
// step" (or "Run to the end") is clicked; the transcript is copied or saved with secrets masked.
class AuthorizationView : public QDialog
{
    Q_OBJECT
public:
    // Runs `config`'s authorization on a connector made with `settings` (those of the app's).
    AuthorizationView(const ConnectionConfig &config, ConnectorSettings settings, QWidget *parent = nullptr);

    AuthorizationRun &run() { return *m_run; }
    // Shows that step's details (an index into run().steps()).
    void showStep(int index);

private:
    void refresh();
    void renderDetail();
    void copyTranscript();
    void saveTranscript();

    AuthorizationRun *m_run;
    QLabel *m_status;
    QLabel *m_stateBadge;
    QListWidget *m_list;
    QWidget *m_detail;
    QVBoxLayout *m_detailRows;
    QPushButton *m_next;
    QPushButton *m_toEnd;
    QPushButton *m_copy;
    QPushButton *m_save;
    QLabel *m_notice;
    // The step shown; -1: the latest (followed as the run goes on).
    int m_picked = -1;
    int m_shown = -2;
    std::size_t m_shownChecks = 0;
    std::size_t m_shownExchanges = 0;
    oauth::StepVerdict m_shownVerdict = oauth::StepVerdict::Running;
};

// Opens the authorization view for a stored configuration, over `parent`; does nothing when the
// store has no connector or no such configuration.
void openAuthorizationView(class ConnectionStore *store, const QString &configId, QWidget *parent);

} // namespace corvanta
