#pragma once

#include "connections/Collection.h"

#include <QFrame>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvanta::ui {

// The fields of one assertion of a saved call: its kind, and the path and value the kind takes.
// "Save" checks them as the file is checked when read and gives the assertion; the fields stay, with
// the reason beside them, while something is wrong.
class AssertionEditor : public QFrame
{
    Q_OBJECT
public:
    // Starts from `assertion`, or from "succeeds" for a new one.
    explicit AssertionEditor(const std::optional<CollectionAssertion> &start, QWidget *parent = nullptr);

    // The assertion the fields make; nullopt, with problem() set, when they make none.
    std::optional<CollectionAssertion> assertion();
    const QString &problem() const { return m_problem; }
    void setKind(AssertionKind kind);

    // Widgets, for tests and screenshots.
    QComboBox *kindBox() const { return m_kind; }
    QLineEdit *pathEdit() const { return m_path; }
    QLineEdit *valueEdit() const { return m_value; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void accepted(const corvanta::CollectionAssertion &assertion);
    void cancelled();

private:
    void showFieldsOfKind();
    AssertionKind kind() const;

    Json m_extra; // members of the assertion this version does not know, kept while its kind stays
    std::optional<AssertionKind> m_startKind;
    QComboBox *m_kind;
    QLabel *m_pathLabel;
    QLineEdit *m_path;
    QLabel *m_valueLabel;
    QLineEdit *m_value;
    QLabel *m_hint;
    QLabel *m_error;
    QPushButton *m_save;
    QPushButton *m_cancel;
    QString m_problem;
};

} // namespace corvanta::ui
