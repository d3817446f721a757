#pragma once

#include "core/Json.h"
#include "ui/common/Theme.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <vector>

class QVBoxLayout;

namespace corvanta::ui {

// A property schema as the form reads it: a local "$ref" (to "$defs", "definitions" or any
// place in `root`) is replaced by what it names, the property's own keywords kept over it; a
// nullable union (`anyOf`/`oneOf` with a `{"type":"null"}` member) loses the null member, and
// with one member left becomes that member. `items` is read the same way.
Json formSchema(const Json &root, const Json &propertySchema);
// Type of a property schema as the form reads it: the first non-"null" member of a `type` list,
// else `type`, else "enum" when `enum` is present, else "string".
QString resolvedType(const Json &propertySchema);
// "enum" for a single choice (`enum`, or `oneOf`/`anyOf` made only of `const` members),
// "multiselect" for an array whose items are such a choice, else the resolved type.
QString fieldKind(const Json &propertySchema);
// One choice of a drop-down list or of a row of checkboxes: the value sent and the text shown
// (`enumNames` or a `title` where the schema gives one).
struct EnumOption
{
    Json value;
    QString label;
};
std::vector<EnumOption> enumOptions(const Json &choiceSchema);
// The values with the `default` of every property left empty: what a call sends.
Json withDefaults(const Json &schema, const Json &values);
// Names of `required` that the values leave missing, in `required`'s order. A required boolean
// (without `enum`) is never missing; others are missing when absent, null, or blank text.
QStringList missingRequiredFields(const Json &schema, const Json &values);

class JsonField;

// A form with one field per top-level property of a tool's input schema. It holds the values
// (property name to JSON value) that the host passed in and reports every change as the complete
// new values object, with exactly one entry set or removed.
class SchemaForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFieldSpacing = 20;
    static constexpr int kControlHeight = kInputHeight;

    explicit SchemaForm(const Json &schema = Json::object(), const Json &values = Json::object(), QWidget *parent = nullptr);

    // A new schema: every field starts afresh with `values`.
    void setSchema(const Json &schema, const Json &values = Json::object());
    // Every field back to its initial state with no values, JSON text areas included.
    void reset() { setSchema(m_schema); }
    // Values pushed by the host: the widgets show them; nothing is reported back.
    void setValues(const Json &values);
    // Labels show a property's `title` (when it has one) instead of its name.
    void setUseTitles(bool on);

    const Json &schema() const { return m_schema; }
    const Json &values() const { return m_values; }
    QStringList missingRequired() const { return missingRequiredFields(m_schema, m_values); }

    // The input widget of a property (QLineEdit, QComboBox, QCheckBox or JsonField), for hosts and tests.
    QWidget *fieldWidget(const QString &name) const;
    QStringList fieldNames() const;
    bool hasParameters() const { return !m_fields.empty(); }

signals:
    void valuesChanged(const corvanta::Json &values);

private:
    struct Field
    {
        QString kind;
        QWidget *input = nullptr;
        QWidget *clear = nullptr; // the clear button of a drop-down list
        std::vector<EnumOption> options; // of a drop-down list or a row of checkboxes
        Json defaultValue; // null when the schema gives none
    };
    void build();
    void set(const QString &name, const std::optional<Json> &value);
    void showValue(const QString &name, const Field &field);
    QWidget *labelFor(const QString &text, bool required);

    Json m_schema;
    Json m_values;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    std::vector<std::pair<QString, Field>> m_fields;
    bool m_syncing = false;
    bool m_useTitles = false;
};

} // namespace corvanta::ui
