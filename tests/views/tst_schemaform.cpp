#include "ui/common/Theme.h"
#include "ui/features/JsonField.h"
#include "ui/features/SchemaForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace corvanta;
using namespace corvanta::ui;

// Lets a QVariant carry Json, which is how QSignalSpy stores the argument of valuesChanged. The
// macro has to stand at global scope.
Q_DECLARE_METATYPE(corvanta::Json)

namespace {

// Expected values are compared as parsed JSON, so whitespace in the literals doesn't matter.
Json j(const char *text) { return Json::parse(text); }

// Replaces a line edit's text the way a user does: select all, then type (or delete).
void retype(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    // With everything selected, the first character typed replaces the old text and the rest
    // append. The field therefore passes through each prefix: -1.5 goes by way of "-" and "-1.".
    edit->selectAll();
    // keyClicks sends no event for an empty string, so clearing needs a real key press. Backspace
    // deletes the whole selection at once.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

} // namespace

class TestSchemaForm : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the other tests, so the theme is fixed before the first form
    // is built.
    void initTestCase() { Theme::instance().setSetting(QStringLiteral("light")); }

    // The two expected columns differ where an enum is present: the resolved type keeps the
    // declared type, while the kind becomes "enum" whatever that type is. A boolean with an enum
    // gives "boolean" and "enum".
    void typeResolution_data()
    {
        // Column names and types must match the QFETCH lines in typeResolution(). A bare literal
        // streamed into a row is stored as QString, so the schema has to be wrapped in QByteArray
        // explicitly.
        QTest::addColumn<QByteArray>("schema");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("kind");
        QTest::newRow("string") << QByteArray("{\"type\":\"string\"}") << "string"
                                << "string";
        // Null entries in a type list are skipped, and the type that remains is used.
        QTest::newRow("null then integer") << QByteArray("{\"type\":[\"null\",\"integer\"]}") << "integer"
                                           << "integer";
        // Nothing is left once null is skipped, so the result falls back to string, as it does for
        // an empty list or no type at all.
        QTest::newRow("only null") << QByteArray("{\"type\":[\"null\"]}") << "string"
                                   << "string";
        QTest::newRow("empty type list") << QByteArray("{\"type\":[]}") << "string"
                                         << "string";
        QTest::newRow("string with enum") << QByteArray("{\"type\":\"string\",\"enum\":[\"a\"]}") << "string"
                                          << "enum";
        // With no declared type to keep, the resolved type itself is "enum".
        QTest::newRow("enum without type") << QByteArray("{\"enum\":[1,2]}") << "enum"
                                           << "enum";
        QTest::newRow("boolean with enum") << QByteArray("{\"type\":\"boolean\",\"enum\":[true]}") << "boolean"
                                           << "enum";
        QTest::newRow("neither") << QByteArray("{\"description\":\"x\"}") << "string"
                                 << "string";
        QTest::newRow("object") << QByteArray("{\"type\":\"object\",\"properties\":{\"a\":{}}}") << "object"
                                << "object";
        // An unrecognised type name passes through both helpers unchanged; the string fallback is
        // for a type that is absent, not one that is unknown.
        QTest::newRow("unknown type") << QByteArray("{\"type\":\"date\"}") << "date"
                                      << "date";
        // A schema may be a bare boolean, so the helpers must accept JSON that is not an object.
        QTest::newRow("boolean schema") << QByteArray("true") << "string"
                                        << "string";
    }
    void typeResolution()
    {
        QFETCH(QByteArray, schema);
        QFETCH(QString, resolved);
        QFETCH(QString, kind);
        const Json s = Json::parse(schema.toStdString());
        QCOMPARE(resolvedType(s), resolved);
        QCOMPARE(fieldKind(s), kind);
    }

    // References into $defs and nullable unions are read as the field they stand for.
    void referencesAndNullableUnions_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("description");
        auto row = [](const char *name, const char *property, const char *kind, const char *description) {
            QTest::newRow(name) << QByteArray(property) << QString(kind) << QString(description);
        };
        row("$ref to $defs", "{\"$ref\":\"#/$defs/level\"}", "enum", "How loud");
        row("own keywords over the target", "{\"$ref\":\"#/$defs/level\",\"description\":\"Mine\"}", "enum", "Mine");
        row("$ref to definitions", "{\"$ref\":\"#/definitions/count\"}", "integer", "");
        row("chain of references", "{\"$ref\":\"#/$defs/alias\"}", "enum", "How loud");
        row("nullable anyOf", "{\"anyOf\":[{\"type\":\"integer\"},{\"type\":\"null\"}],\"description\":\"N\"}", "integer", "N");
        row("nullable oneOf of a reference", "{\"oneOf\":[{\"type\":\"null\"},{\"$ref\":\"#/$defs/level\"}]}", "enum", "How loud");
        row("nullable choice of consts", "{\"anyOf\":[{\"const\":\"a\"},{\"const\":\"b\"},{\"type\":\"null\"}]}", "enum", "");
        row("nullable type list", "{\"type\":[\"string\",\"null\"]}", "string", "");
        row("array of referenced choices", "{\"type\":\"array\",\"items\":{\"$ref\":\"#/$defs/level\"}}", "multiselect", "");
        row("reference that loops", "{\"$ref\":\"#/$defs/loop\"}", "string", "");
        row("reference to another document", "{\"$ref\":\"https://example.com/s.json#/x\",\"type\":\"number\"}", "number", "");
        row("malformed pointer", "{\"$ref\":\"#/$defs/~9\"}", "string", "");
        row("union of two is left alone", "{\"anyOf\":[{\"type\":\"integer\"},{\"type\":\"string\"},{\"type\":\"null\"}]}", "string", "");
    }
    void referencesAndNullableUnions()
    {
        QFETCH(QByteArray, property);
        QFETCH(QString, kind);
        QFETCH(QString, description);
        const Json root =
            j("{\"$defs\":{\"level\":{\"enum\":[\"low\",\"high\"],\"description\":\"How loud\"},\"alias\":{\"$ref\":\"#/$defs/level\"},"
              "\"loop\":{\"$ref\":\"#/$defs/loop\"}},\"definitions\":{\"count\":{\"type\":\"integer\",\"minimum\":0}}}");
        const Json read = formSchema(root, Json::parse(property.toStdString()));
        QCOMPARE(fieldKind(read), kind);
        const Json *text = member(read, "description");
        QCOMPARE(text && text->is_string() ? QString::fromStdString(text->get<std::string>()) : QString(), description);
    }

    // The form itself builds the referenced field, and what a call sends honours its default.
    void formFollowsReferences()
    {
        const Json schema = j(
            "{\"type\":\"object\",\"$defs\":{\"mode\":{\"enum\":[\"fast\",\"safe\"],\"default\":\"safe\"},\"flag\":{\"type\":\"boolean\"}},"
            "\"properties\":{\"mode\":{\"$ref\":\"#/$defs/mode\"},\"dry\":{\"$ref\":\"#/$defs/flag\"},"
            "\"limit\":{\"anyOf\":[{\"type\":\"integer\"},{\"type\":\"null\"}]}},\"required\":[\"dry\",\"limit\"]}");
        SchemaForm form(schema);
        auto *mode = qobject_cast<QComboBox *>(form.fieldWidget("mode"));
        QVERIFY(mode);
        QCOMPARE(mode->count(), 2);
        QCOMPARE(mode->placeholderText(), QStringLiteral("safe"));
        QVERIFY(qobject_cast<QCheckBox *>(form.fieldWidget("dry")));
        auto *limit = qobject_cast<QLineEdit *>(form.fieldWidget("limit"));
        QVERIFY(limit && limit->validator()); // a number input
        QVERIFY(withDefaults(schema, Json::object()) == j("{\"mode\":\"safe\"}"));
        QCOMPARE(missingRequiredFields(schema, Json::object()), QStringList{"limit"}); // a boolean is never missing
    }

    // Results follow the order of the required array, not of properties, so e comes before a. A
    // name in required with no matching property, such as ghost, is still checked.
    void missingRequired_data()
    {
        QTest::addColumn<QByteArray>("schema");
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<QStringList>("missing");
        const QByteArray schema =
            "{\"properties\":{\"a\":{\"type\":\"string\"},\"b\":{\"type\":\"boolean\"},\"c\":{\"type\":\"boolean\",\"enum\":[true,false]},"
            "\"d\":{\"type\":[\"null\",\"boolean\"]},\"e\":{\"type\":\"number\"}},\"required\":[\"e\",\"a\",\"b\",\"c\",\"d\",\"ghost\"]}";
        // Of e, a, b, c, d and ghost, b and d drop out because they resolve to boolean without an
        // enum, where unset can stand for false. c is boolean too, but its enum makes it a choice,
        // so leaving it unset counts as missing.
        QTest::newRow("nothing entered") << schema << QByteArray("{}") << QStringList{"e", "a", "c", "ghost"};
        // A string of only whitespace counts as missing, but 0 and false are real entries.
        QTest::newRow("blank text") << schema << QByteArray("{\"a\":\"  \\t \",\"e\":0,\"c\":false,\"ghost\":1}") << QStringList{"a"};
        QTest::newRow("null counts as missing")
            << schema << QByteArray("{\"a\":null,\"e\":null,\"c\":true,\"ghost\":\"x\"}") << QStringList{"e", "a"};
        // Spaces around other text don't make it blank, and an empty array counts as a value.
        QTest::newRow("all there") << schema << QByteArray("{\"a\":\" x \",\"e\":1,\"c\":false,\"ghost\":[]}") << QStringList{};
        QTest::newRow("no required") << QByteArray("{\"properties\":{\"a\":{}}}") << QByteArray("{}") << QStringList{};
        QTest::newRow("required without properties") << QByteArray("{\"required\":[\"x\"]}") << QByteArray("{}") << QStringList{"x"};
    }
    void missingRequired()
    {
        QFETCH(QByteArray, schema);
        QFETCH(QByteArray, values);
        QFETCH(QStringList, missing);
        QCOMPARE(missingRequiredFields(Json::parse(schema.toStdString()), Json::parse(values.toStdString())), missing);
    }

    // Only properties decide whether there are parameters: in the last row a required name alone
    // creates no field.
    void noParameters_data()
    {
        QTest::addColumn<QByteArray>("schema");
        QTest::newRow("no properties") << QByteArray("{\"type\":\"object\"}");
        QTest::newRow("empty properties") << QByteArray("{\"type\":\"object\",\"properties\":{}}");
        QTest::newRow("required but no properties") << QByteArray("{\"properties\":{},\"required\":[\"a\"]}");
    }
    void noParameters()
    {
        QFETCH(QByteArray, schema);
        SchemaForm form(Json::parse(schema.toStdString()));
        QVERIFY(!form.hasParameters());
        auto *line = form.findChild<QLabel *>("noParameters");
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("This tool takes no parameters."));
        // An unset property reads as false, so this also fails if the form never sets it.
        QVERIFY(line->property("muted").toBool());
    }

    void widgetsPerKind()
    {
        SchemaForm form(j("{\"properties\":{\"s\":{\"type\":\"string\",\"description\":\"Say\"},\"n\":{\"type\":[\"null\",\"integer\"],"
                          "\"description\":\"Count\"},"
                          "\"e\":{\"type\":\"string\",\"enum\":[\"x\",\"y\"]},\"b\":{\"type\":\"boolean\"},\"o\":{\"type\":\"object\"},"
                          "\"a\":{\"type\":\"array\"},"
                          "\"q\":{\"type\":[\"null\"]}},\"required\":[\"s\"]}"));
        // Fields keep the order in which the schema declares them, which here is not alphabetical.
        QCOMPARE(form.fieldNames(), (QStringList{"s", "n", "e", "b", "o", "a", "q"}));
        QCOMPARE(qobject_cast<QLineEdit *>(form.fieldWidget("s"))->placeholderText(), QStringLiteral("Say"));
        auto *n = qobject_cast<QLineEdit *>(form.fieldWidget("n"));
        QVERIFY(n && n->validator());
        QCOMPARE(n->placeholderText(), QStringLiteral("Count"));
        auto *e = qobject_cast<QComboBox *>(form.fieldWidget("e"));
        QVERIFY(e);
        // Nothing is preselected, so an untouched choice can be told apart from the first option.
        // The placeholder shows while the index is -1.
        QCOMPARE(e->currentIndex(), -1);
        QCOMPARE(e->placeholderText(), QStringLiteral("Select"));
        // The form has not been shown here, so the height must already hold before the window is
        // displayed.
        QCOMPARE(e->height(), SchemaForm::kControlHeight);
        QVERIFY(qobject_cast<QCheckBox *>(form.fieldWidget("b")));
        // An empty JSON field starts with the literal of its own container, so the user can type
        // between the brackets.
        QCOMPARE(qobject_cast<JsonField *>(form.fieldWidget("o"))->text(), QStringLiteral("{}"));
        QCOMPARE(qobject_cast<JsonField *>(form.fieldWidget("a"))->text(), QStringLiteral("[]"));
        auto *q = qobject_cast<QLineEdit *>(form.fieldWidget("q"));
        QVERIFY(q && !q->validator()); // a text input
        // Only the required field's label carries the red mark.
        const QList<QLabel *> marks = form.findChildren<QLabel *>("requiredMark");
        // A failed QCOMPARE leaves the test, so front() below is reached only with one mark in the
        // list.
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.front()->text(), QStringLiteral(" *"));
        QCOMPARE(marks.front()->parentWidget()->findChild<QLabel *>("fieldLabel")->text(), QStringLiteral("s"));
    }

    // Shown defaults are what a call sends (withDefaults), titles label the fields when asked.
    void defaultsAndTitles()
    {
        const Json schema = j(R"({"properties": {"ok": {"type": "boolean", "title": "Proceed?", "default": true},)"
                              R"("who": {"type": "string", "title": "Your name", "default": "anon"},)"
                              R"("opts": {"type": "object", "default": {"k": 1}}}})");
        SchemaForm form(schema);
        QVERIFY(qobject_cast<QCheckBox *>(form.fieldWidget("ok"))->isChecked());
        QCOMPARE(qobject_cast<QLineEdit *>(form.fieldWidget("who"))->placeholderText(), QStringLiteral("anon"));
        const Json shownOpts = j(qobject_cast<JsonField *>(form.fieldWidget("opts"))->text().toUtf8().constData());
        QVERIFY(shownOpts == j(R"({"k": 1})"));
        QVERIFY(form.values().empty());
        QVERIFY(withDefaults(schema, form.values()) == j(R"({"ok": true, "who": "anon", "opts": {"k": 1}})"));
        QVERIFY(withDefaults(schema, j(R"({"ok": false})")).at("ok") == Json(false));

        QStringList labels;
        for (QLabel *label : form.findChildren<QLabel *>())
            labels << label->text();
        QVERIFY(labels.contains("who") && !labels.contains("Your name"));
        form.setUseTitles(true);
        labels.clear();
        for (QLabel *label : form.findChildren<QLabel *>())
            labels << label->text();
        QVERIFY2(labels.contains("Your name") && labels.contains("Proceed?") && labels.contains("opts"), qPrintable(labels.join('|')));
    }

    // Each user action and the values object it leaves behind.
    void valuesFromEdits()
    {
        SchemaForm form(j(
            "{\"properties\":{\"text\":{\"type\":\"string\"},\"num\":{\"type\":\"number\"},\"int\":{\"type\":\"integer\"},"
            "\"level\":{\"enum\":[1,2,3]},\"mode\":{\"type\":\"string\",\"enum\":[\"fast\",\"slow\"]},\"flag\":{\"type\":\"boolean\"}}}"));
        form.show();
        // Keyboard focus and click positions depend on a visible, laid-out window, so the steps
        // must not start earlier.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QSignalSpy changes(&form, &SchemaForm::valuesChanged);
        auto *text = qobject_cast<QLineEdit *>(form.fieldWidget("text"));
        auto *num = qobject_cast<QLineEdit *>(form.fieldWidget("num"));
        auto *integer = qobject_cast<QLineEdit *>(form.fieldWidget("int"));
        auto *level = qobject_cast<QComboBox *>(form.fieldWidget("level"));
        auto *mode = qobject_cast<QComboBox *>(form.fieldWidget("mode"));
        auto *flag = qobject_cast<QCheckBox *>(form.fieldWidget("flag"));
        // The steps share one form and build on each other, so their order matters: each expected
        // object is the state after all steps so far. In "letters are refused" the old 2.5 is
        // selected; x is rejected and 7 then replaces it, giving 7. "Click on the card" hits the
        // checkbox's parent 5 pixels in from its right edge, and must toggle the box just the
        // same.
        const struct Step
        {
            const char *what;
            std::function<void()> act;
            const char *values;
        } steps[] = {
            {"type text", [&] { retype(text, "hello"); }, "{\"text\":\"hello\"}"},
            {"single space is kept", [&] { retype(text, " "); }, "{\"text\":\" \"}"},
            {"cleared text is removed", [&] { retype(text, ""); }, "{}"},
            {"number", [&] { retype(num, "42"); }, "{\"num\":42}"},
            {"fraction", [&] { retype(num, "-1.5"); }, "{\"num\":-1.5}"},
            {"exponent", [&] { retype(num, "2e3"); }, "{\"num\":2000}"},
            {"incomplete number removes", [&] { retype(num, "-"); }, "{}"},
            {"integer is not rounded", [&] { retype(integer, "2.5"); }, "{\"int\":2.5}"},
            {"letters are refused", [&] { retype(integer, "x7"); }, "{\"int\":7}"},
            {"cleared number removes", [&] { retype(integer, ""); }, "{}"},
            {"numeric enum keeps its type",
                [&] {
                    // The index starts at -1, so the first press selects entry 0 and the second
                    // entry 1, whose value is the number 2 and not its label.
                    level->setFocus();
                    QTest::keyClick(level, Qt::Key_Down);
                    QTest::keyClick(level, Qt::Key_Down);
                },
                "{\"level\":2}"},
            {"string enum",
                [&] {
                    // One press moves from -1 to entry 0, "fast". The level chosen before stays in
                    // the values.
                    mode->setFocus();
                    QTest::keyClick(mode, Qt::Key_Down);
                },
                "{\"level\":2,\"mode\":\"fast\"}"},
            {"tick", [&] { QTest::mouseClick(flag, Qt::LeftButton); }, "{\"level\":2,\"mode\":\"fast\",\"flag\":true}"},
            {"untick stores false", [&] { QTest::mouseClick(flag, Qt::LeftButton); }, "{\"level\":2,\"mode\":\"fast\",\"flag\":false}"},
            {"click on the card",
                [&] { QTest::mouseClick(flag->parentWidget(), Qt::LeftButton, {}, QPoint(flag->parentWidget()->width() - 5, 5)); },
                "{\"level\":2,\"mode\":\"fast\",\"flag\":true}"},
            {"clear a choice", [&] { QTest::mouseClick(level->parentWidget()->findChildren<QToolButton *>().front(), Qt::LeftButton); },
                "{\"mode\":\"fast\",\"flag\":true}"},
        };
        // Both the stored values and the last reported ones must match. Only the last report is
        // compared, since typing several characters may send several. The step's name goes into
        // the failure message because all steps fail at the same source line.
        for (const Step &step : steps) {
            step.act();
            QVERIFY2(form.values() == j(step.values), step.what);
            QVERIFY2(!changes.isEmpty() && changes.last().at(0).value<Json>() == j(step.values), step.what);
        }
        QCOMPARE(level->itemText(0), QStringLiteral("1"));
        QCOMPARE(level->itemText(2), QStringLiteral("3"));
        // Clearing returns the box to its untouched state, and the key is gone from the values
        // rather than set to null.
        QCOMPARE(level->currentIndex(), -1);
    }

    // Takes one field through its three states: valid text updates the value, invalid text sets an
    // error and leaves the value alone, and blank text removes both error and value.
    void jsonFieldEdits()
    {
        SchemaForm form(j("{\"properties\":{\"opts\":{\"type\":\"object\"}}}"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *field = qobject_cast<JsonField *>(form.fieldWidget("opts"));
        QVERIFY(field);
        QVERIFY(form.values() == Json::object()); // shown "{}" is no entry
        QCOMPARE(field->text(), QStringLiteral("{}"));

        // The values are checked right after the change, so parsing must happen within the change
        // itself, not on a timer or on loss of focus.
        field->editor()->setPlainText("{\"a\": [1, 2]}");
        QVERIFY(form.values() == j("{\"opts\":{\"a\":[1,2]}}"));
        QVERIFY(!field->hasError());

        field->editor()->setPlainText("{\"a\": ");
        QVERIFY(field->hasError());
        // isVisibleTo() looks only at hiding between the label and the form, so the result doesn't
        // depend on the state of the window.
        QVERIFY(field->errorLabel()->isVisibleTo(&form));
        // The JSON library starts its exception messages with this tag; the user should see the
        // message without it.
        QVERIFY(!field->errorText().startsWith("[json.exception"));
        QVERIFY(field->editor()->property("invalid").toBool());
        QVERIFY(form.values() == j("{\"opts\":{\"a\":[1,2]}}")); // the last valid value stays

        // Whitespace alone would be a parse error in JSON, but here it means no entry, so the opts
        // key disappears.
        field->editor()->setPlainText("  \n ");
        QVERIFY(!field->hasError());
        QVERIFY(!field->errorLabel()->isVisibleTo(&form));
        QVERIFY(form.values() == Json::object());
    }

    void tabInsertsTwoSpaces()
    {
        // The last argument makes this an array field, which starts as "[]".
        JsonField field("x", nullptr, true);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QSignalSpy reports(&field, &JsonField::valueChanged);
        // textCursor() returns a copy, so moving it has no effect on the editor until
        // setTextCursor().
        QTextCursor c = field.editor()->textCursor();
        c.setPosition(1); // "[|]"
        field.editor()->setTextCursor(c);
        field.editor()->setFocus();
        QTest::keyClick(field.editor(), Qt::Key_Tab);
        QCOMPARE(field.text(), QStringLiteral("[  ]"));
        // The cursor was at 1 and moved past the two inserted spaces.
        QCOMPARE(field.editor()->textCursor().position(), 3);
        // Tab normally moves on to the next widget, so the editor has to keep the key for itself.
        QVERIFY(field.editor()->hasFocus());
        // Both spaces go in as one edit and so make one report. The text still parses as an empty
        // array.
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.last().at(0).value<std::optional<Json>>() == std::optional<Json>(Json::array()));
        // With a selection, the two spaces replace it.
        c.setPosition(0);
        // Selects from 0 to 4, the whole of "[  ]", so only the two spaces remain.
        c.setPosition(4, QTextCursor::KeepAnchor);
        field.editor()->setTextCursor(c);
        QTest::keyClick(field.editor(), Qt::Key_Tab);
        QCOMPARE(field.text(), QStringLiteral("  "));
        QCOMPARE(field.editor()->textCursor().position(), 2);
        // Blank text is reported as an empty optional, which is distinct from a JSON null.
        QVERIFY(!reports.last().at(0).value<std::optional<Json>>().has_value());
    }

    // Existing values are printed with an indent of two spaces. Without a value, the flag picks
    // between "[]" and "{}".
    void initialTextOfValues()
    {
        const Json value = j("{\"depth\":2,\"tags\":[\"a\"]}");
        QCOMPARE(JsonField::initialText(&value, false), QStringLiteral("{\n  \"depth\": 2,\n  \"tags\": [\n    \"a\"\n  ]\n}"));
        QCOMPARE(JsonField::initialText(nullptr, true), QStringLiteral("[]"));
        // Some starting values don't fit their fields neatly: b gets a string, n a float with no
        // fraction, and both options of e read "1". The choice must therefore be matched by typed
        // value, not by label.
        SchemaForm form(j("{\"properties\":{\"o\":{\"type\":\"object\"},\"b\":{\"type\":\"boolean\"},\"n\":{\"type\":\"number\"},\"e\":{"
                          "\"enum\":[1,\"1\"]}}}"),
            j("{\"o\":{\"depth\":2,\"tags\":[\"a\"]},\"b\":\"yes\",\"n\":3.0,\"e\":\"1\"}"));
        QCOMPARE(qobject_cast<JsonField *>(form.fieldWidget("o"))->text(), JsonField::initialText(&value, false));
        QVERIFY(qobject_cast<QCheckBox *>(form.fieldWidget("b"))->isChecked()); // truthy
        QCOMPARE(qobject_cast<QLineEdit *>(form.fieldWidget("n"))->text(), QStringLiteral("3"));
        QCOMPARE(qobject_cast<QComboBox *>(form.fieldWidget("e"))->currentIndex(), 1); // the text "1", not the number
    }

    // Choosing another tool shows every field afresh, JSON text and errors included.
    void resetShowsInitialState()
    {
        SchemaForm form(j("{\"properties\":{\"s\":{\"type\":\"string\"},\"o\":{\"type\":\"object\"},\"b\":{\"type\":\"boolean\"}}}"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        retype(qobject_cast<QLineEdit *>(form.fieldWidget("s")), "abc");
        qobject_cast<JsonField *>(form.fieldWidget("o"))->editor()->setPlainText("{oops");
        QTest::mouseClick(form.fieldWidget("b"), Qt::LeftButton);
        // "{oops" never parsed, so o has no entry although its field shows text and an error.
        QVERIFY(form.values() == j("{\"s\":\"abc\",\"b\":true}"));

        form.reset();
        QVERIFY(form.values() == Json::object());
        QCOMPARE(qobject_cast<QLineEdit *>(form.fieldWidget("s"))->text(), QString());
        // The field is looked up again after reset(), so the checks hold whether reset() refills
        // the widgets or replaces them.
        auto *field = qobject_cast<JsonField *>(form.fieldWidget("o"));
        QCOMPARE(field->text(), QStringLiteral("{}"));
        QVERIFY(!field->hasError());
        QVERIFY(!qobject_cast<QCheckBox *>(form.fieldWidget("b"))->isChecked());
    }

    // Values pushed by the host show in the fields without being reported back.
    void hostPushesValues()
    {
        SchemaForm form(j("{\"properties\":{\"s\":{\"type\":\"string\"},\"n\":{\"type\":\"number\"}}}"));
        QSignalSpy changes(&form, &SchemaForm::valuesChanged);
        form.setValues(j("{\"s\":\"x\",\"n\":1.25}"));
        QCOMPARE(qobject_cast<QLineEdit *>(form.fieldWidget("s"))->text(), QStringLiteral("x"));
        QCOMPARE(qobject_cast<QLineEdit *>(form.fieldWidget("n"))->text(), QStringLiteral("1.25"));
        QCOMPARE(changes.size(), 0);
        // Echoing back what the form reported leaves text being typed alone.
        auto *n = qobject_cast<QLineEdit *>(form.fieldWidget("n"));
        // setText() sends no textEdited signal, so the form still holds 1.25 for n. The push
        // without n is therefore a change, and the field is emptied.
        n->setText("1.");
        form.setValues(j("{\"s\":\"x\"}"));
        QCOMPARE(n->text(), QString());
        n->setText("1.");
        // This time the pushed values equal those the form already holds, so the fields are not
        // rewritten and "1." survives.
        form.setValues(j("{\"s\":\"x\"}"));
        QCOMPARE(n->text(), QStringLiteral("1."));
    }
};

// Supplies main() with the application object, which must exist before any widget is created.
QTEST_MAIN(TestSchemaForm)
#include "tst_schemaform.moc"
