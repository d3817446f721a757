#include "ui/common/ChevronComboBox.h"
#include "ui/features/SchemaForm.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/render/ContentBlockView.h"
#include "ui/features/JsonField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvanta::ui {

namespace {

QString textForm(const Json &v)
{
    if (v.is_string())
        return toQString(v.get_ref<const std::string &>());
    return toQString(dumpJson(v));
}

// JavaScript truthiness: false, 0, "", null are falsy.
bool truthy(const Json *v)
{
    if (!v || v->is_null())
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number())
        return v->get<double>() != 0.0;
    if (v->is_string())
        return !v->get_ref<const std::string &>().empty();
    return true;
}

// What a number input yields: the number its text denotes, or nothing for empty or invalid text.
std::optional<Json> numberFromText(const QString &text)
{
    static const QRegularExpression kNumber(QStringLiteral("^-?(\\d+(\\.\\d+)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!kNumber.match(text).hasMatch())
        return std::nullopt;
    const double d = text.toDouble();
    // Infinity would go out as null; an out-of-range entry is no number.
    if (!std::isfinite(d))
        return std::nullopt;
    // Whole numbers travel as integers (2, not 2.0), as a JavaScript number would.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
        return Json(static_cast<std::int64_t>(d));
    return Json(d);
}

QString numberText(const Json &v)
{
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(d));
    }
    return textForm(v);
}

using EnumCombo = ChevronComboBox;

// The clickable card of a boolean property.
class BoolCard : public QFrame
{
public:
    BoolCard(const QString &name, bool required, const QString &description, QWidget *parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("booleanField"));
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        box = new QCheckBox(this);
        box->setAccessibleName(name);
        row->addWidget(box, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *title = new QHBoxLayout;
        title->setSpacing(2);
        auto *label = new QLabel(name, this);
        label->setTextFormat(Qt::PlainText);
        label->setProperty("textStyle", "label");
        title->addWidget(label);
        if (required) {
            auto *star = new QLabel(QStringLiteral("*"), this);
            star->setProperty("error", true);
            star->setProperty("textStyle", "mark");
            title->addWidget(star);
        }
        title->addStretch(1);
        column->addLayout(title);
        if (!description.isEmpty()) {
            auto *text = new QLabel(description, this);
            text->setProperty("muted", true);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setProperty("textStyle", "note");
            column->addWidget(text);
        }
        row->addLayout(column, 1);
        connect(box, &QCheckBox::toggled, this, qOverload<>(&QWidget::update));
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

    QCheckBox *box;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            box->click();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeTokens &t = Theme::instance().tokens();
        const bool on = box->isChecked();
        p.setPen(QPen(on ? t.primary : t.border, 1));
        p.setBrush(on ? t.accent : t.card);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

namespace {

bool isNullSchema(const Json &schema)
{
    const Json *type = member(schema, "type");
    return type && type->is_string() && type->get_ref<const std::string &>() == "null";
}

// What a local "$ref" names in `root`: a JSON Pointer fragment; null for anything else.
const Json *localTarget(const Json &root, const Json &ref)
{
    if (!ref.is_string())
        return nullptr;
    const std::string &text = ref.get_ref<const std::string &>();
    if (text.empty() || text[0] != '#')
        return nullptr; // another document: never fetched
    try {
        const Json::json_pointer pointer(text.substr(1));
        return root.contains(pointer) ? &root.at(pointer) : nullptr;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// `over`'s members laid over `base`, except the keywords already taken apart.
Json overlaid(const Json &base, const Json &over, std::initializer_list<const char *> dropped)
{
    Json out = base.is_object() ? base : Json::object();
    for (auto it = over.begin(); it != over.end(); ++it)
        if (std::none_of(dropped.begin(), dropped.end(), [&](const char *key) { return it.key() == key; }))
            out[it.key()] = it.value();
    return out;
}

} // namespace

Json formSchema(const Json &root, const Json &propertySchema)
{
    if (!propertySchema.is_object())
        return propertySchema;
    Json schema = propertySchema;
    // A few hops at most: a reference chain that loops or goes on is left as it is.
    for (int hops = 0; hops < 8; ++hops) {
        const Json *ref = member(schema, "$ref");
        const Json *target = ref ? localTarget(root, *ref) : nullptr;
        if (!target || !target->is_object())
            break;
        schema = overlaid(*target, schema, {"$ref"});
    }
    for (const char *key : {"anyOf", "oneOf"}) {
        const Json *list = member(schema, key);
        if (!list || !list->is_array() || !std::any_of(list->begin(), list->end(), isNullSchema))
            continue;
        Json rest = Json::array();
        for (const Json &m : *list)
            if (!isNullSchema(m))
                rest.push_back(m.is_object() && m.contains("$ref") ? formSchema(root, m) : m);
        if (rest.size() == 1 && rest[0].is_object())
            schema = overlaid(rest[0], schema, {key});
        else
            schema[key] = std::move(rest);
        break;
    }
    if (const Json *items = member(schema, "items"); items && items->is_object() && items->contains("$ref"))
        schema["items"] = formSchema(root, *items);
    return schema;
}

QString resolvedType(const Json &propertySchema)
{
    const Json *type = member(propertySchema, "type");
    if (type && type->is_array()) {
        for (const Json &t : *type) {
            if (!(t.is_string() && t.get_ref<const std::string &>() == "null"))
                return textForm(t);
        }
        return QStringLiteral("string");
    }
    if (type)
        return textForm(*type);
    if (member(propertySchema, "enum"))
        return QStringLiteral("enum");
    return QStringLiteral("string");
}

namespace {

// `oneOf` or `anyOf` made only of objects with a `const`: a choice with a title per value.
const Json *constChoices(const Json &schema)
{
    for (const char *key : {"oneOf", "anyOf"}) {
        const Json *list = member(schema, key);
        if (list && list->is_array() && !list->empty()
            && std::all_of(list->begin(), list->end(), [](const Json &m) { return m.is_object() && m.contains("const"); }))
            return list;
    }
    return nullptr;
}

bool isChoice(const Json &schema) { return schema.is_object() && (member(schema, "enum") || constChoices(schema)); }

} // namespace

QString fieldKind(const Json &propertySchema)
{
    if (isChoice(propertySchema))
        return QStringLiteral("enum");
    const QString type = resolvedType(propertySchema);
    if (type == QLatin1String("array")) {
        const Json *items = member(propertySchema, "items");
        if (items && isChoice(*items))
            return QStringLiteral("multiselect");
    }
    return type;
}

std::vector<EnumOption> enumOptions(const Json &choiceSchema)
{
    std::vector<EnumOption> out;
    if (const Json *values = member(choiceSchema, "enum")) {
        if (!values->is_array())
            return out;
        const Json *names = member(choiceSchema, "enumNames");
        for (size_t i = 0; i < values->size(); ++i) {
            const bool named = names && names->is_array() && i < names->size() && (*names)[i].is_string();
            out.push_back({(*values)[i], named ? textForm((*names)[i]) : textForm((*values)[i])});
        }
        return out;
    }
    if (const Json *choices = constChoices(choiceSchema)) {
        for (const Json &choice : *choices) {
            const QString title = memberText(choice, "title");
            out.push_back({choice["const"], title.isEmpty() ? textForm(choice["const"]) : title});
        }
    }
    return out;
}

Json withDefaults(const Json &schema, const Json &values)
{
    Json out = values.is_object() ? values : Json::object();
    const Json *properties = member(schema, "properties");
    if (!properties || !properties->is_object())
        return out;
    for (auto it = properties->begin(); it != properties->end(); ++it) {
        const Json property = formSchema(schema, it.value());
        const Json *fallback = member(property, "default");
        if (fallback && !out.contains(it.key()))
            out[it.key()] = *fallback;
    }
    return out;
}

QStringList missingRequiredFields(const Json &schema, const Json &values)
{
    QStringList missing;
    const Json *required = member(schema, "required");
    if (!required || !required->is_array())
        return missing;
    const Json *properties = member(schema, "properties");
    for (const Json &entry : *required) {
        const QString name = textForm(entry);
        const std::string key = name.toStdString();
        const Json *declared = properties ? member(*properties, key) : nullptr;
        const Json property = declared ? formSchema(schema, *declared) : Json();
        const Json *definition = declared ? &property : nullptr;
        if (definition && !member(*definition, "enum") && resolvedType(*definition) == QLatin1String("boolean"))
            continue; // an unticked box is an answer
        const Json *value = member(values, key);
        if (!value || value->is_null() || (value->is_string() && textForm(*value).trimmed().isEmpty()))
            missing << name;
    }
    return missing;
}

SchemaForm::SchemaForm(const Json &schema, const Json &values, QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setSchema(schema, values);
}

void SchemaForm::setUseTitles(bool on)
{
    if (m_useTitles == on)
        return;
    m_useTitles = on;
    build();
}

void SchemaForm::setSchema(const Json &schema, const Json &values)
{
    m_schema = schema;
    m_values = values.is_object() ? values : Json::object();
    build();
}

QWidget *SchemaForm::labelFor(const QString &shownName, bool required)
{
    auto *label = new QWidget(m_content);
    auto *row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *text = new QLabel(shownName, label);
    text->setObjectName(QStringLiteral("fieldLabel"));
    text->setTextFormat(Qt::PlainText);
    text->setProperty("textStyle", "label");
    row->addWidget(text);
    if (required) {
        auto *star = new QLabel(QStringLiteral(" *"), label);
        star->setObjectName(QStringLiteral("requiredMark"));
        star->setProperty("error", true);
        star->setProperty("textStyle", "mark");
        row->addWidget(star);
    }
    row->addStretch(1);
    return label;
}

void SchemaForm::build()
{
    delete m_content;
    m_fields.clear();
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kFieldSpacing);
    m_layout->addWidget(m_content);

    const Json *properties = member(m_schema, "properties");
    if (!properties || !properties->is_object() || properties->empty()) {
        auto *none = new QLabel(QStringLiteral("This tool takes no parameters."), m_content);
        none->setObjectName(QStringLiteral("noParameters"));
        none->setProperty("muted", true);
        column->addWidget(none);
        return;
    }
    QStringList required;
    if (const Json *r = member(m_schema, "required"); r && r->is_array()) {
        for (const Json &n : *r)
            required << textForm(n);
    }

    for (auto it = properties->begin(); it != properties->end(); ++it) {
        const QString name = toQString(it.key());
        const Json prop = formSchema(m_schema, it.value());
        const QString kind = fieldKind(prop);
        const bool isRequired = required.contains(name);
        const QString description = member(prop, "description") ? memberText(prop, "description") : QString();
        const QString title = m_useTitles ? memberText(prop, "title") : QString();
        const QString shownName = title.isEmpty() ? name : title;
        Field field;
        field.kind = kind;
        if (const Json *fallback = member(prop, "default"))
            field.defaultValue = *fallback;
        const bool hasDefault = !field.defaultValue.is_null();
        if (kind == QLatin1String("enum"))
            field.options = enumOptions(prop);
        else if (kind == QLatin1String("multiselect"))
            field.options = enumOptions(*member(prop, "items"));

        if (kind == QLatin1String("boolean")) {
            auto *card = new BoolCard(shownName, isRequired, description, m_content);
            connect(card->box, &QCheckBox::clicked, this, [this, name](bool on) { set(name, Json(on)); });
            field.input = card->box;
            column->addWidget(card);
        } else {
            auto *block = new QWidget(m_content);
            auto *stack = new QVBoxLayout(block);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(8);
            stack->addWidget(labelFor(shownName, isRequired));
            if (kind == QLatin1String("enum")) {
                auto *row = new QHBoxLayout;
                row->setSpacing(6);
                auto *combo = new EnumCombo(block);
                combo->setAccessibleName(name);
                QString placeholder = QStringLiteral("Select");
                for (const EnumOption &option : field.options) {
                    combo->addItem(option.label);
                    if (hasDefault && option.value == field.defaultValue)
                        placeholder = option.label; // what is sent while nothing is chosen
                }
                combo->setPlaceholderText(placeholder);
                combo->setFixedHeight(kControlHeight);
                combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                combo->setCurrentIndex(-1);
                auto *clear = new QToolButton(block);
                clear->setProperty("variant", QStringLiteral("icon"));
                clear->setToolTip(QStringLiteral("Clear"));
                auto recolour = [clear] { clear->setIcon(icon(QStringLiteral("x"), Theme::instance().tokens().mutedForeground)); };
                recolour();
                connect(&Theme::instance(), &Theme::changed, clear, recolour);
                clear->setIconSize(QSize(14, 14));
                clear->hide();
                connect(combo, &QComboBox::activated, this, [this, name, clear, options = field.options](int index) {
                    if (index < 0 || size_t(index) >= options.size())
                        return;
                    clear->show();
                    set(name, options[size_t(index)].value); // the member itself, with its JSON type
                });
                connect(clear, &QToolButton::clicked, this, [this, name, combo, clear] {
                    combo->setCurrentIndex(-1);
                    clear->hide();
                    set(name, std::nullopt);
                });
                row->addWidget(combo, 1);
                row->addWidget(clear);
                stack->addLayout(row);
                field.input = combo;
                field.clear = clear;
            } else if (kind == QLatin1String("multiselect")) {
                auto *boxes = new QWidget(block);
                boxes->setObjectName(QStringLiteral("multiSelect"));
                boxes->setAccessibleName(name);
                auto *list = new QVBoxLayout(boxes);
                list->setContentsMargins(0, 0, 0, 0);
                list->setSpacing(6);
                for (const EnumOption &option : field.options) {
                    auto *box = new QCheckBox(option.label, boxes);
                    list->addWidget(box);
                    // Once touched the list is sent as ticked, even empty: the default no longer applies.
                    connect(box, &QCheckBox::clicked, this, [this, name, boxes, options = field.options] {
                        Json picked = Json::array();
                        const QList<QCheckBox *> all = boxes->findChildren<QCheckBox *>();
                        for (size_t i = 0; i < options.size() && i < size_t(all.size()); ++i)
                            if (all[qsizetype(i)]->isChecked())
                                picked.push_back(options[i].value);
                        set(name, picked);
                    });
                }
                stack->addWidget(boxes);
                field.input = boxes;
            } else if (kind == QLatin1String("object") || kind == QLatin1String("array")) {
                const Json *shown = member(m_values, it.key());
                if (!shown && hasDefault)
                    shown = &field.defaultValue; // shown as the text that is sent while untouched
                auto *json = new JsonField(name, shown, kind == QLatin1String("array"), block);
                connect(json, &JsonField::valueChanged, this, [this, name](const std::optional<Json> &value) { set(name, value); });
                stack->addWidget(json);
                field.input = json;
            } else {
                const bool numeric = kind == QLatin1String("number") || kind == QLatin1String("integer");
                auto *edit = new QLineEdit(block);
                edit->setAccessibleName(name);
                // A default stands in for an empty field, so the field says so.
                edit->setPlaceholderText(
                    hasDefault ? (numeric ? numberText(field.defaultValue) : textForm(field.defaultValue)) : description);
                if (hasDefault && !description.isEmpty())
                    edit->setToolTip(description);
                edit->setFixedHeight(kControlHeight);
                if (numeric) {
                    // Lets through only what may become a number while it is typed.
                    static const QRegularExpression kTyping(QStringLiteral("-?\\d*\\.?\\d*([eE][+-]?\\d*)?"));
                    edit->setValidator(new QRegularExpressionValidator(kTyping, edit));
                    connect(edit, &QLineEdit::textEdited, this, [this, name](const QString &text) { set(name, numberFromText(text)); });
                } else {
                    connect(edit, &QLineEdit::textEdited, this, [this, name](const QString &text) {
                        set(name, text.isEmpty() ? std::nullopt : std::optional<Json>(Json(text.toStdString())));
                    });
                }
                stack->addWidget(edit);
                field.input = edit;
            }
            column->addWidget(block);
        }
        m_fields.emplace_back(name, field);
        showValue(name, field);
    }
}

void SchemaForm::set(const QString &name, const std::optional<Json> &value)
{
    Json next = m_values;
    const std::string key = name.toStdString();
    if (value)
        next[key] = *value;
    else
        next.erase(key);
    m_values = std::move(next);
    emit valuesChanged(m_values);
}

void SchemaForm::showValue(const QString &name, const Field &field)
{
    const Json *value = member(m_values, name.toStdString());
    if (field.kind == QLatin1String("boolean")) {
        static_cast<QCheckBox *>(field.input)->setChecked(truthy(value ? value : &field.defaultValue));
    } else if (field.kind == QLatin1String("enum")) {
        auto *combo = static_cast<QComboBox *>(field.input);
        int index = -1;
        for (size_t i = 0; value && i < field.options.size(); ++i) {
            if (field.options[i].value == *value) {
                index = int(i);
                break;
            }
        }
        combo->setCurrentIndex(index);
        field.clear->setVisible(index >= 0);
    } else if (field.kind == QLatin1String("multiselect")) {
        const Json &picked = value ? *value : field.defaultValue;
        const QList<QCheckBox *> boxes = field.input->findChildren<QCheckBox *>();
        for (size_t i = 0; i < field.options.size() && i < size_t(boxes.size()); ++i) {
            const bool on = picked.is_array() && std::find(picked.begin(), picked.end(), field.options[i].value) != picked.end();
            boxes[qsizetype(i)]->setChecked(on);
        }
    } else if (field.kind == QLatin1String("object") || field.kind == QLatin1String("array")) {
        // The text of a JSON field is set once, when the field is made.
    } else if (field.kind == QLatin1String("number") || field.kind == QLatin1String("integer")) {
        auto *edit = static_cast<QLineEdit *>(field.input);
        const QString shown = value && !value->is_null() ? numberText(*value) : QString();
        if (edit->text() != shown)
            edit->setText(shown);
    } else {
        auto *edit = static_cast<QLineEdit *>(field.input);
        const QString shown = value && !value->is_null() ? textForm(*value) : QString();
        if (edit->text() != shown)
            edit->setText(shown);
    }
}

void SchemaForm::setValues(const Json &values)
{
    const Json next = values.is_object() ? values : Json::object();
    const Json previous = std::exchange(m_values, next);
    for (const auto &[name, field] : m_fields) {
        const std::string key = name.toStdString();
        const Json *before = member(previous, key);
        const Json *after = member(next, key);
        // Only fields whose entry changed are touched, so text being typed is left alone.
        if ((before == nullptr) != (after == nullptr) || (before && *before != *after))
            showValue(name, field);
    }
}

QWidget *SchemaForm::fieldWidget(const QString &name) const
{
    for (const auto &[n, field] : m_fields) {
        if (n == name)
            return field.input;
    }
    return nullptr;
}

QStringList SchemaForm::fieldNames() const
{
    QStringList names;
    for (const auto &[n, field] : m_fields)
        names << n;
    return names;
}

} // namespace corvanta::ui
