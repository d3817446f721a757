#pragma once

class QKeySequence;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace corvanta::form {

// The small label above a field (styled by the theme through its "formLabel" property).
QLabel *label(const QString &text, QWidget *parent);
// The label above the input, in one box.
QWidget *labelled(const QString &label, QWidget *input, QWidget *parent);
QLineEdit *lineInput(const QString &placeholder, bool monospace, QWidget *parent);
QPushButton *outlineButton(const QString &text, QWidget *parent);
// A tooltip naming its shortcut: "Ping (Ctrl+Shift+P)".
QString withKeys(const QString &tip, const QKeySequence &keys);

} // namespace corvanta::form
