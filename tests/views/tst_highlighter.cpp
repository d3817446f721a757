#include "ui/render/Highlighter.h"

#include <QTest>

using namespace corvanta::ui;

// Lets the enums be stored in a QVariant, which the columns and QFETCH calls of tokenKinds rely
// on.
Q_DECLARE_METATYPE(CodeLanguage)
Q_DECLARE_METATYPE(TokenKind)

class TestHighlighter : public QObject
{
    Q_OBJECT
private slots:
    void languageNames_data()
    {
        QTest::addColumn<QString>("name");
        // An int and not the enum, so that -1 can stand for a name that matches no language.
        QTest::addColumn<int>("language"); // -1: not highlighted
        const QList<QPair<QString, CodeLanguage>> known = {
            {"json", CodeLanguage::Json},
            {"bash", CodeLanguage::Shell},
            {"sh", CodeLanguage::Shell},
            {"shell", CodeLanguage::Shell},
            {"javascript", CodeLanguage::JavaScript},
            {"js", CodeLanguage::JavaScript},
            {"typescript", CodeLanguage::TypeScript},
            {"ts", CodeLanguage::TypeScript},
            {"jsx", CodeLanguage::Jsx},
            {"tsx", CodeLanguage::Tsx},
            {"python", CodeLanguage::Python},
            {"py", CodeLanguage::Python},
            {"yaml", CodeLanguage::Yaml},
            {"yml", CodeLanguage::Yaml},
            {"markdown", CodeLanguage::Markdown},
            {"md", CodeLanguage::Markdown},
        };
        for (const auto &[name, language] : known)
            QTest::newRow(qPrintable(name)) << name << int(language);
        // Lookup is exact and minds case: "json" is known but "JSON" and "json5" are not. The
        // empty name gets a label of its own so that its row can be told apart in the output.
        for (const char *unknown : {"c", "Python", "JSON", "json5", "zsh", "", "html"})
            QTest::newRow(unknown[0] ? unknown : "(empty)") << QString::fromLatin1(unknown) << -1;
    }
    void languageNames()
    {
        QFETCH(QString, name);
        QFETCH(int, language);
        const auto found = languageForName(name);
        // The result is empty for an unknown name, so it is read only after testing it.
        QCOMPARE(found ? int(*found) : -1, language);
    }

    void languageNameFromInfoString_data()
    {
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "py"
                               << "py";
        // The name is the leading run of letters, digits and underscores, so the plus signs end
        // it. What is left, "c", is not among the known languages.
        QTest::newRow("plus sign") << "c++"
                                   << "c";
        QTest::newRow("attributes") << "ts title=\"a.ts\""
                                    << "ts";
        QTest::newRow("dash") << "objective-c"
                              << "objective";
        QTest::newRow("underscore and digits") << "x_86 asm"
                                               << "x_86";
        // The brace comes before any word character, so the name is empty; nothing further along
        // the text is searched.
        QTest::newRow("no leading word") << "{.python}"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void languageNameFromInfoString()
    {
        QFETCH(QString, info);
        QFETCH(QString, name);
        QCOMPARE(languageNameFromInfo(info), name);
    }

    // A few tokens per language that a reader relies on.
    void tokenKinds_data()
    {
        QTest::addColumn<CodeLanguage>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<TokenKind>("kind");
        // A quoted string is a Property before a colon and a String as a value, which is why the
        // sample has both. The pieces include the quotes because the token does.
        const QString json = R"({"name": "x", "n": -1.5e3, "ok": true, "none": null})";
        QTest::newRow("json key") << CodeLanguage::Json << json << "\"name\"" << TokenKind::Property;
        QTest::newRow("json string") << CodeLanguage::Json << json << "\"x\"" << TokenKind::String;
        // Sign, fraction and exponent must stay together in one token.
        QTest::newRow("json number") << CodeLanguage::Json << json << "-1.5e3" << TokenKind::Number;
        QTest::newRow("json literal") << CodeLanguage::Json << json << "true" << TokenKind::Keyword;
        QTest::newRow("json null") << CodeLanguage::Json << json << "null" << TokenKind::Keyword;

        const QString py = "@cache\ndef load(path):\n    \"\"\"Doc\n    string\"\"\"\n    return open(path)  # read it\nclass Box: pass";
        QTest::newRow("py def") << CodeLanguage::Python << py << "def" << TokenKind::Keyword;
        QTest::newRow("py function") << CodeLanguage::Python << py << "load" << TokenKind::Function;
        QTest::newRow("py decorator") << CodeLanguage::Python << py << "@cache" << TokenKind::Function;
        // The token runs across a line break, so the code has to be read as a whole and not line
        // by line.
        QTest::newRow("py triple string") << CodeLanguage::Python << py << "\"\"\"Doc\n    string\"\"\"" << TokenKind::String;
        QTest::newRow("py return") << CodeLanguage::Python << py << "return" << TokenKind::Control;
        QTest::newRow("py comment") << CodeLanguage::Python << py << "# read it" << TokenKind::Comment;
        QTest::newRow("py class") << CodeLanguage::Python << py << "Box" << TokenKind::ClassName;

        const QString js = "import { x } from \"y\";\nconst re = /a[/]b+/gi; // note\nlet s = `t ${x}`;\nobj.prop(1); new Thing();";
        QTest::newRow("js import") << CodeLanguage::JavaScript << js << "import" << TokenKind::Control;
        QTest::newRow("js from") << CodeLanguage::JavaScript << js << "from" << TokenKind::Control;
        QTest::newRow("js const") << CodeLanguage::JavaScript << js << "const" << TokenKind::Keyword;
        // The slash inside the brackets does not end the expression, and the flags after the
        // closing slash belong to the token.
        QTest::newRow("js regex") << CodeLanguage::JavaScript << js << "/a[/]b+/gi" << TokenKind::Regex;
        QTest::newRow("js comment") << CodeLanguage::JavaScript << js << "// note" << TokenKind::Comment;
        // The inserted expression stays part of the one string token, unlike a shell variable in
        // quotes further down, which gets its own.
        QTest::newRow("js template") << CodeLanguage::JavaScript << js << "`t ${x}`" << TokenKind::String;
        // Function because a parenthesis follows the name; "Thing" has one too, but the word new
        // before it makes it a class name.
        QTest::newRow("js method") << CodeLanguage::JavaScript << js << "prop" << TokenKind::Function;
        QTest::newRow("js class") << CodeLanguage::JavaScript << js << "Thing" << TokenKind::ClassName;

        const QString ts = "interface Shape { area: number }\ntype Id = string;";
        QTest::newRow("ts interface") << CodeLanguage::TypeScript << ts << "interface" << TokenKind::Keyword;
        QTest::newRow("ts name") << CodeLanguage::TypeScript << ts << "Shape" << TokenKind::ClassName;
        QTest::newRow("ts type") << CodeLanguage::TypeScript << ts << "number" << TokenKind::Keyword;

        // The ">" inside the braces is a comparison and must not close the opening tag, or what
        // follows would be read wrongly.
        const QString tsx = "const v = <Panel title=\"Hi\" open={n > 1}><span>{label}</span></Panel>;";
        QTest::newRow("tsx component") << CodeLanguage::Tsx << tsx << "Panel" << TokenKind::ClassName;
        QTest::newRow("tsx tag") << CodeLanguage::Tsx << tsx << "span" << TokenKind::Keyword;
        QTest::newRow("tsx attribute") << CodeLanguage::Tsx << tsx << "title" << TokenKind::Property;
        QTest::newRow("tsx attribute value") << CodeLanguage::Tsx << tsx << "\"Hi\"" << TokenKind::String;
        QTest::newRow("jsx expression") << CodeLanguage::Jsx << tsx << "1" << TokenKind::Number;
        QTest::newRow("jsx tag") << CodeLanguage::Jsx << tsx << "span" << TokenKind::Keyword;
        // The same word is a Keyword in the TypeScript sample above; here it is only a name that
        // is called.
        QTest::newRow("js has no TypeScript words") << CodeLanguage::JavaScript << "n = number(1)"
                                                    << "number" << TokenKind::Function;

        const QString sh = "export PATH=\"$HOME/bin:$PATH\"\nif [ -f x ]; then npx -y pkg --port 3000; fi # done";
        // The token must start at the dollar sign, so the quoted string is split around the
        // variable.
        QTest::newRow("sh variable in string") << CodeLanguage::Shell << sh << "$HOME" << TokenKind::Property;
        QTest::newRow("sh keyword") << CodeLanguage::Shell << sh << "then" << TokenKind::Control;
        // A command is recognised at the start of a statement, here right after "then" and not
        // only at the start of a line.
        QTest::newRow("sh command") << CodeLanguage::Shell << sh << "npx" << TokenKind::Function;
        QTest::newRow("sh option") << CodeLanguage::Shell << sh << "--port" << TokenKind::Property;
        QTest::newRow("sh number") << CodeLanguage::Shell << sh << "3000" << TokenKind::Number;
        QTest::newRow("sh comment") << CodeLanguage::Shell << sh << "# done" << TokenKind::Comment;

        const QString yaml = "server:\n  name: \"demo\" # main\n  port: 8080\n  debug: true\n  items:\n    - id: 1\n";
        QTest::newRow("yaml key") << CodeLanguage::Yaml << yaml << "server" << TokenKind::Property;
        QTest::newRow("yaml nested key") << CodeLanguage::Yaml << yaml << "port" << TokenKind::Property;
        QTest::newRow("yaml string") << CodeLanguage::Yaml << yaml << "\"demo\"" << TokenKind::String;
        QTest::newRow("yaml comment") << CodeLanguage::Yaml << yaml << "# main" << TokenKind::Comment;
        QTest::newRow("yaml number") << CodeLanguage::Yaml << yaml << "8080" << TokenKind::Number;
        QTest::newRow("yaml boolean") << CodeLanguage::Yaml << yaml << "true" << TokenKind::Keyword;
        QTest::newRow("yaml key after dash") << CodeLanguage::Yaml << yaml << "id" << TokenKind::Property;

        const QString md = "# Title\n\n- item with `code`\n> quote\n[link](http://x)";
        QTest::newRow("md heading") << CodeLanguage::Markdown << md << "# Title" << TokenKind::Keyword;
        QTest::newRow("md code") << CodeLanguage::Markdown << md << "`code`" << TokenKind::String;
        QTest::newRow("md quote") << CodeLanguage::Markdown << md << "> quote" << TokenKind::Comment;
        // Only the address itself is covered; the token starts after the parenthesis.
        QTest::newRow("md link url") << CodeLanguage::Markdown << md << "http://x" << TokenKind::String;
    }
    void tokenKinds()
    {
        QFETCH(CodeLanguage, language);
        QFETCH(QString, code);
        QFETCH(QString, piece);
        QFETCH(TokenKind, kind);
        // Takes the first occurrence, so a sample must not contain the piece earlier in another
        // role: in the tsx sample, the first "1" is the one in the comparison.
        const qsizetype at = code.indexOf(piece);
        QVERIFY(at >= 0);
        const std::vector<Token> tokens = tokenize(language, code);
        // Finds a token that covers the whole piece. It may run on past the end, but the last
        // check requires it to start exactly where the piece does.
        const auto it = std::find_if(
            tokens.begin(), tokens.end(), [&](const Token &t) { return t.start <= at && t.start + t.length >= at + piece.size(); });
        // Must come before the iterator is used, since at the end there is no token to read.
        QVERIFY2(it != tokens.end(), "no token covers the piece");
        QCOMPARE(int(it->kind), int(kind));
        QCOMPARE(it->start, int(at)); // the token starts where the piece does
    }

    // Unterminated constructs and hostile nesting end, and tokens stay ordered inside the text.
    void hostileInputs_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("unterminated string") << "const s = \"abc";
        QTest::newRow("unterminated comment") << "/* never closed";
        QTest::newRow("unterminated template") << "`abc ${";
        QTest::newRow("unterminated triple quote") << "x = '''abc";
        // 5000 tags and then 5000 open braces, none of them closed: a tokenizer that recursed for
        // each level without a bound could run out of stack.
        QTest::newRow("deep jsx") << QString("<a>").repeated(5000) + QString("{").repeated(5000);
        QTest::newRow("deep braces") << QString("{[(").repeated(20000);
        QTest::newRow("lone slash") << "a / b / c";
        // The escape has no character after it, so skipping one would step past the end of the
        // text.
        QTest::newRow("backslash at end") << "'abc\\";
        QTest::newRow("yaml block") << "a: |\n  line\n  # not a comment\nb: 1";
    }
    void hostileInputs()
    {
        QFETCH(QString, code);
        // Each input goes through all nine languages, not only the one it imitates, since a label
        // on a block may not match its content.
        for (CodeLanguage language : {CodeLanguage::Json, CodeLanguage::Shell, CodeLanguage::JavaScript, CodeLanguage::TypeScript,
                 CodeLanguage::Jsx, CodeLanguage::Tsx, CodeLanguage::Python, CodeLanguage::Yaml, CodeLanguage::Markdown}) {
            const std::vector<Token> tokens = tokenize(language, code);
            // End of the previous token. A token may start right there or later, but not before
            // it: after one with start 4 and length 3, the next starts at 7 at the earliest.
            int end = 0;
            for (const Token &t : tokens) {
                QVERIFY(t.start >= end);
                QVERIFY(t.length > 0);
                end = t.start + t.length;
            }
            // As the tokens are in order, the last end is also the largest, so one check covers
            // them all.
            QVERIFY(end <= code.size());
        }
    }

    void yamlBlockScalarIsText()
    {
        // The bar opens a block of literal text that lasts as long as the lines are indented, so
        // the "#" inside it starts no comment.
        const QString yaml = "a: |\n  line\n  # not a comment\nb: 1";
        const std::vector<Token> tokens = tokenize(CodeLanguage::Yaml, yaml);
        const int at = int(yaml.indexOf("# not"));
        for (const Token &t : tokens) {
            if (t.start <= at && at < t.start + t.length)
                QCOMPARE(int(t.kind), int(TokenKind::String));
        }
    }

    void htmlIsEscapedAndColoured()
    {
        // The key itself looks like a tag. It must come out as visible text, or code under display
        // could add markup of its own.
        const QString html = highlightedHtml(CodeLanguage::Json, u"{\"<b>\": 1}");
        QVERIFY(html.contains("&lt;b&gt;"));
        QVERIFY(!html.contains("<b>"));
        // The expected colours are asked from the scheme instead of written out, so a change of
        // palette does not break the test.
        QVERIFY(html.contains(QStringLiteral("color:%1").arg(CodeScheme::color(TokenKind::Property).name())));
        QVERIFY(html.contains(QStringLiteral("color:%1").arg(CodeScheme::color(TokenKind::Number).name())));
    }
};

QTEST_APPLESS_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
