// Popups read well in both themes (completion list, drop-down list, menu, tooltip: judged by
// their pixels), spin boxes, progress bars and icon buttons draw their parts, and the wheel changes a drop-down list or spin box only once the user has
// focused it: the connection editor's transport and timeouts, the argument form's drop-down.
#include "Contrast.h"
#include "StoreFixture.h"

#include "ui/common/ChevronComboBox.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/features/SchemaForm.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/TimeoutFields.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <cmath>

using namespace corvanta;

namespace {

// What the window system shows of a top-level popup: its own pixels, unpainted ones included.
QImage shown(QWidget *popup) { return popup->screen()->grabWindow(popup->winId()).toImage().convertToFormat(QImage::Format_RGB32); }

struct Reading
{
    QColor background; // the most common colour
    double text = 1.0; // the best contrast of any pixel against it
};

Reading read(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount)
            std::tie(best, bestCount) = std::pair(it.key(), it.value());
    Reading r{QColor::fromRgb(best)};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        r.text = std::max(r.text, test::contrast(QColor::fromRgb(it.key()), r.background));
    return r;
}

// Notches of the wheel over the middle of the widget, as the window would deliver them; positive
// turns towards the user (down a list, a spin box's value down).
void wheel(QWidget *widget, int notches)
{
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent event(
        at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

QWidget *tooltipWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

class TestPopupsAndWheel : public QObject
{
    Q_OBJECT

private slots:
    void popupsAreReadable_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("popup");
        for (const char *theme : {"light", "dark"})
            for (const char *popup : {"completion", "drop-down", "menu", "tooltip"})
                QTest::addRow("%s %s", theme, popup) << QString(theme) << QString(popup);
    }
    void popupsAreReadable()
    {
        QFETCH(QString, theme);
        QFETCH(QString, popup);
        ui::Theme::instance().setSetting(theme);
        const ui::ThemeTokens &t = ui::Theme::instance().tokens();

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *input = new QLineEdit(&window);
        auto *combo = new ui::ChevronComboBox(&window);
        combo->addItems({"Engineering", "Sales", "Marketing"});
        layout->addWidget(input);
        layout->addWidget(combo);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QCompleter completer(QStringList{"Alice", "Bob", "Charlie"});
        completer.setCompletionMode(QCompleter::UnfilteredPopupCompletion);
        input->setCompleter(&completer);
        QMenu menu;
        menu.addAction("Duplicate");
        menu.addAction("Delete");

        QWidget *opened = nullptr;
        if (popup == "completion") {
            input->setFocus();
            completer.complete();
            opened = completer.popup();
        } else if (popup == "drop-down") {
            combo->showPopup();
            opened = combo->view()->window();
        } else if (popup == "menu") {
            menu.popup(window.mapToGlobal(QPoint(20, 20)));
            opened = &menu;
        } else {
            QToolTip::showText(window.mapToGlobal(QPoint(30, 30)), "Subscribe to updates", &window);
            QTRY_VERIFY(tooltipWindow());
            opened = tooltipWindow();
        }
        QTRY_VERIFY(opened->isVisible());
        QTest::qWait(50); // a popup may open with an animation
        const Reading r = read(shown(opened));
        QVERIFY2(r.text >= 4.5, qPrintable(QStringLiteral("text contrast %1 on %2").arg(r.text).arg(r.background.name())));
        // A popup sits on the theme's own surface, never on unpainted black; a tooltip is inverted.
        const QColor surface = popup == "tooltip" ? t.foreground : t.card;
        QVERIFY2(test::contrast(r.background, surface) < 1.3, qPrintable(r.background.name() + " instead of " + surface.name()));
        opened->hide();
        QToolTip::hideText();
        ui::Theme::instance().setSetting(QStringLiteral("light"));
    }

    // A spin box's arrows stand out from its field; a progress bar shows its track beside the
    // part done; a focused icon button shows a ring.
    void controlsDrawTheirParts_data() { test::addThemeRows(); }
    void controlsDrawTheirParts()
    {
        QFETCH(QString, theme);
        ui::Theme::instance().setSetting(theme);
        const ui::ThemeTokens &t = ui::Theme::instance().tokens();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *spin = new QSpinBox(&window);
        spin->setFixedSize(160, 36);
        auto *bar = new QProgressBar(&window);
        bar->setTextVisible(false);
        bar->setFixedSize(200, 8);
        bar->setValue(30);
        auto *before = new QLineEdit(&window);
        auto *button = new QToolButton(&window);
        button->setProperty("variant", QStringLiteral("icon"));
        button->setIcon(ui::icon(QStringLiteral("copy"), t.mutedForeground));
        for (QWidget *w : std::initializer_list<QWidget *>{spin, bar, before, button})
            layout->addWidget(w);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        const QImage field = spin->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect arrows(field.width() - 22, 0, 22, field.height());
        double best = 1.0;
        for (int y = arrows.top() + 4; y < arrows.bottom() - 4; ++y)
            for (int x = arrows.left() + 4; x < arrows.right() - 2; ++x)
                best = std::max(best, test::contrast(field.pixelColor(x, y), t.background));
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("arrow contrast %1").arg(best)));

        const QImage track = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor done = track.pixelColor(20, 4);
        const QColor rest = track.pixelColor(180, 4);
        QVERIFY2(test::contrast(rest, t.background) >= 1.4, qPrintable(rest.name() + " on " + t.background.name()));
        QVERIFY2(test::contrast(done, rest) >= 1.4, qPrintable(done.name() + " beside " + rest.name()));

        const QImage idle = button->grab().toImage();
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(button->hasFocus());
        QVERIFY2(button->grab().toImage() != idle, "no focus ring");
        ui::Theme::instance().setSetting(QStringLiteral("light"));
    }

    void wheelChangesOnlyFocusedControls()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        test::StoreFixture f;
        const QString id = f.addStdio(QStringLiteral("Saved"), QStringLiteral("node"), QStringLiteral("server.js"));
        ConnectionEditor editor(f.store.get());
        editor.setConfigId(id);
        editor.resize(880, 600);
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        editor.nameInput()->setFocus();

        QComboBox *transport = editor.transportBox();
        QSpinBox *timeout = editor.timeoutFields()->requestTimeoutInput();
        const int timeoutBefore = timeout->value();
        const Json timeoutsBefore = f.store->config(id)->json;
        for (QWidget *w : std::initializer_list<QWidget *>{transport, timeout}) {
            QCOMPARE(w->focusPolicy(), Qt::StrongFocus); // a wheel does not hand it the focus
            wheel(w, 1);
            wheel(w, -1);
            wheel(w, -1);
        }
        QCOMPARE(transport->currentData().toString(), QString("stdio"));
        QCOMPARE(f.store->config(id)->transport(), QString("stdio"));
        QCOMPARE(timeout->value(), timeoutBefore);
        QCOMPARE(f.store->config(id)->json, timeoutsBefore);

        // Once focused, the wheel is theirs.
        timeout->setFocus();
        wheel(timeout, -1);
        QCOMPARE(timeout->value(), timeoutBefore + timeout->singleStep());

        // The argument form's drop-down list, made after the guard was installed.
        ui::SchemaForm form(Json::parse(R"({"properties":{"note":{"type":"string"},"unit":{"enum":["cm","in"]}}})"));
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.fieldWidget("note")->setFocus();
        auto *unit = qobject_cast<QComboBox *>(form.fieldWidget("unit"));
        QVERIFY(unit);
        wheel(unit, 1);
        QCOMPARE(unit->currentIndex(), -1);
        QCOMPARE(form.values(), Json::object());
        unit->setFocus();
        wheel(unit, 1);
        QCOMPARE(unit->currentIndex(), 0);
    }
};

QTEST_MAIN(TestPopupsAndWheel)
#include "tst_popupsandwheel.moc"
