#pragma once

#include "core/Json.h"

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace corvanta::ui {

// The text area of a JsonField: Tab inserts two spaces instead of moving the focus.
class JsonTextArea : public QPlainTextEdit
{
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A JSON text area for one object or array property. Reports the parsed value on every valid
// edit, absence when the text is emptied, and keeps the last valid value while the text is not JSON.
class JsonField : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kVisibleRows = 8;

    // `value` null means absent; the text then starts as "[]" or "{}".
    JsonField(const QString &label, const Json *value, bool isArray, QWidget *parent = nullptr);

    QString text() const;
    QString errorText() const { return m_error; }
    bool hasError() const { return !m_error.isEmpty(); }
    JsonTextArea *editor() const { return m_editor; }
    QLabel *errorLabel() const { return m_errorLabel; }

    // Back to the initial state: the text for `value` and no error. Reports nothing.
    void reset(const Json *value);

    // What the text of a fresh field reads for a value (null: absent).
    static QString initialText(const Json *value, bool isArray);

signals:
    // nullopt: the entry is to be removed.
    void valueChanged(const std::optional<corvanta::Json> &value);

private:
    void onTextChanged();
    void setError(const QString &error);

    bool m_isArray;
    bool m_resetting = false;
    QString m_error;
    JsonTextArea *m_editor;
    QLabel *m_errorLabel;
};

} // namespace corvanta::ui
