// URI templates: variables and expansion per operator, with the RFC 6570 examples.
#include "core/UriTemplate.h"

#include <QtTest>

using namespace corvanta;

class TestUriTemplate : public QObject
{
    Q_OBJECT

private slots:
    void expands_data()
    {
        QTest::addColumn<QString>("tpl");
        QTest::addColumn<QString>("expected");
        // var = "value", hello = "Hello World!", path = "/foo/bar", x = "1024", y = "768", empty = ""
        const QList<QPair<const char *, const char *>> rows = {
            {"{var}", "value"},
            {"{hello}", "Hello%20World%21"},
            {"{+hello}", "Hello%20World!"},
            {"{+path}/here", "/foo/bar/here"},
            {"{path}", "%2Ffoo%2Fbar"},
            {"{#path}", "#/foo/bar"},
            {"{#hello}", "#Hello%20World!"},
            {"X{.var}", "X.value"},
            {"{/var,x}/here", "/value/1024/here"},
            {"{;x,y,empty}", ";x=1024;y=768;empty"},
            {"{?x,y,empty}", "?x=1024&y=768&empty="},
            {"?fixed=yes{&x}", "?fixed=yes&x=1024"},
            {"{var:3}", "val"},
            {"{x,hello,y}", "1024,Hello%20World%21,768"},
            {"{?x,undef}", "?x=1024"},
            {"{undef}", ""},
            {"{uni}", "%C3%A9t%C3%A9"},
            {"{+pct}", "a%20b%25"},
            {"demo://resource/{id}", "demo://resource/42"},
            {"{bad", "%7Bbad"},
            {"{a b}", "%7Ba%20b%7D"},
        };
        // The template text doubles as the row name, so a failing row shows its own input.
        for (const auto &[tpl, expected] : rows)
            QTest::newRow(tpl) << QString::fromUtf8(tpl) << QString::fromUtf8(expected);
    }

    void expands()
    {
        QFETCH(QString, tpl);
        QFETCH(QString, expected);
        // undef has no entry, whereas empty maps to an empty string: {?x,undef} drops the name and
        // gives ?x=1024, while {?x,y,empty} keeps it as empty=. In pct the %20 is already an
        // escape and {+pct} leaves it alone, but the lone last % becomes %25.
        const std::map<std::string, std::string> values = {
            {"var", "value"},
            {"hello", "Hello World!"},
            {"path", "/foo/bar"},
            {"x", "1024"},
            {"y", "768"},
            {"empty", ""},
            {"uni", "été"},
            {"pct", "a%20b%"},
            {"id", "42"},
        };
        // toStdString() yields UTF-8 and escapes are made per byte, so each é comes out as %C3%A9.
        QCOMPARE(QString::fromStdString(UriTemplate(tpl.toStdString()).expand(values)), expected);
    }

    void listsVariablesOnceInOrder()
    {
        // name occurs twice but is listed once, at its first place. Operators and the :4 prefix
        // length are not part of a name.
        const UriTemplate tpl("file:///{+root}/{name}{?q,page}{&name}{#frag:4}");
        QCOMPARE(tpl.variables(), (std::vector<std::string>{"root", "name", "q", "page", "frag"}));
        // Neither text holds a complete expression. In expands() the same kind of unclosed brace
        // comes out as literal text, %7Bbad.
        QVERIFY(UriTemplate("plain://no/vars").variables().empty());
        QVERIFY(UriTemplate("{unclosed").variables().empty());
    }
};

// No application object is created here, so slots cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestUriTemplate)
#include "tst_uritemplate.moc"
