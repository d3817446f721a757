#include "ui/common/Theme.h"

#include "ui/common/Icons.h"
#include "ui/common/WheelGuard.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QTemporaryDir>
#include <QWidget>

namespace corvanta::ui {

namespace {

constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char *kPortalInterface = "org.freedesktop.portal.Settings";
// This pair is used twice: as the arguments of the read request, and as the filter for incoming
// change signals. Both uses must name the same setting.
constexpr const char *kAppearance = "org.freedesktop.appearance";
constexpr const char *kColorScheme = "color-scheme";

// Filled by position, so the order must be that of the ThemeTokens fields. A colour inserted or
// moved here without the same change in the struct and in kDark shifts the meaning of those after
// it and still compiles.
const ThemeTokens kLight{
    QColor("#ffffff"),
    QColor("#18181b"),
    QColor("#ffffff"),
    QColor("#fafafa"),
    QColor("#f4f4f5"),
    QColor("#71717a"),
    QColor("#e4e4e7"),
    QColor("#d4d4d8"),
    QColor("#4f46e5"),
    QColor("#ffffff"),
    QColor("#eef2ff"),
    QColor("#dc2626"),
    QColor("#16a34a"),
    QColor("#d97706"),
};
// Same positions as kLight. The primary colour is a light tone here, so the text drawn on it is
// near black, where the light theme puts white on a darker primary.
const ThemeTokens kDark{
    QColor("#0c0c0e"),
    QColor("#f4f4f5"),
    QColor("#141417"),
    QColor("#111113"),
    QColor("#232327"),
    QColor("#a1a1aa"),
    QColor("#2a2a2f"),
    QColor("#3a3a40"),
    QColor("#818cf8"),
    QColor("#0c0c0e"),
    QColor("#1e1b4b"),
    QColor("#f87171"),
    QColor("#4ade80"),
    QColor("#fbbf24"),
};
// Filled by position in the order of CodeColors. There is no light counterpart, so code() needs no
// dark flag.
const CodeColors kCode{
    QColor("#16181d"),
    QColor("#d4d7dd"),
    QColor("#5c6370"),
    QColor("#e06c75"),
    QColor("#98c379"),
    QColor("#d19a66"),
    QColor("#c678dd"),
    QColor("#7f848e"),
    QColor("#61afef"),
    QColor("#abb2bf"),
    QColor("#e5c07b"),
};

// The portal's value arrives as a variant, sometimes wrapped once more.
int darkFromPortalValue(QVariant value)
{
    // A loop and not a single step, because the depth of wrapping varies between replies. The
    // exact type test ends it at the first value that is not itself a QDBusVariant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // A value that does not convert to a number counts as unknown, the same as the portal stating
    // no preference.
    if (!ok)
        return -1;
    // The portal's numbering differs from the one used in this class: its 1 (dark) stays 1, its 2
    // (light) becomes 0, and 0 or an unfamiliar number becomes -1.
    if (scheme == 1)
        return 1;
    if (scheme == 2)
        return 0;
    return -1; // no preference
}

// Writes a translucent colour for the style sheet, since QColor::name() gives only #rrggbb and
// drops the alpha. For #dc2626 at 6 percent the result is rgba(220,38,38,0.06).
QString rgba(const QColor &c, int alphaPercent)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alphaPercent / 100.0);
}

// Style sheets take arrow pictures only from files: the chevrons, in the theme's colour, go to a
// folder that lasts as long as the program. They stay SVG text: encoding a picture would load
// every image format plugin Qt has (and their libraries) before the first frame.
std::pair<QString, QString> spinArrows(const QColor &color)
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QString tag = color.name().mid(1);
    const QString down = folder.filePath(QStringLiteral("spin-down-%1.svg").arg(tag));
    const QString up = folder.filePath(QStringLiteral("spin-up-%1.svg").arg(tag));
    if (!QFileInfo::exists(down)) {
        for (const auto &[path, name] : {std::pair{down, QStringLiteral("chevron-down")}, std::pair{up, QStringLiteral("chevron-up")}}) {
            QFile file(path);
            // Drawn at 10 px, the icon's stroke of 2 would be a faint line.
            if (file.open(QIODevice::WriteOnly))
                file.write(iconSvg(name, color).replace("stroke-width=\"2\"", "stroke-width=\"2.5\""));
        }
    }
    return {up, down};
}

// ---- Shared widgets, renderers and feature views ----
// Their looks, chosen by object name or by a dynamic property set before the widget is first
// shown: "textStyle" on a label, "codeView", "markdownView", "jsonEditor" and "monospace" on the
// widget itself. They follow the plain widgets' rules, so a rule of equal weight here wins.
QString renderAndFeatureRules(const ThemeTokens &t, const QString &monospaceFamily)
{
    QString css = QStringLiteral(R"CSS(
QLabel[textStyle="title"] { font-size: 18px; font-weight: 600; }
QLabel[textStyle="groupTitle"] { font-size: 13px; font-weight: 600; }
QLabel[textStyle="label"] { font-size: 14px; font-weight: 500; }
QLabel[textStyle="mark"] { font-size: 14px; }
QLabel[textStyle="note"] { font-size: 12px; }
QLabel[textStyle="strong"] { font-weight: 600; }
QLabel[textStyle="medium"] { font-weight: 500; }
QAbstractScrollArea[codeView="true"] { background: transparent; border: none; }
QAbstractScrollArea[codeView="true"]::corner { background: transparent; border: none; }
QAbstractScrollArea[codeView="true"] QScrollBar { background: transparent; }
QAbstractScrollArea[codeView="true"] QScrollBar::handle:vertical, QAbstractScrollArea[codeView="true"] QScrollBar::handle:horizontal {
  background: rgba(255,255,255,0.22); border-radius: 4px; margin: 2px; }
QAbstractScrollArea[codeView="true"] QScrollBar::handle:vertical:hover,
QAbstractScrollArea[codeView="true"] QScrollBar::handle:horizontal:hover { background: rgba(255,255,255,0.36); }
QTextBrowser[markdownView="true"] { background: transparent; border: none; padding: 0px; font-size: %markdownpx; }
QToolButton#jsonViewerToggle { border: none; background: transparent; padding: 3px 4px; font-family: '%mono'; font-size: 12px;
  color: %mutedfg; }
QToolButton#jsonViewerToggle:hover { color: %fg; }
QPlainTextEdit[jsonEditor="true"] { font-family: '%mono'; font-size: 13px; padding: 6px 8px; }
QLineEdit[monospace="true"] { font-family: '%mono'; font-size: 12px; }
QLabel[monospace="true"] { font-family: '%mono'; font-size: 12px; }
QPushButton#toolGroupHeader { padding: 0; text-align: left; }
#FeatureTabs { border-bottom: 1px solid %border; }
)CSS");
    css.replace(QLatin1String("%markdownpx"), QString::number(kMarkdownFontPx) + QLatin1String("px"))
        .replace(QLatin1String("%mono"), monospaceFamily)
        .replace(QLatin1String("%mutedfg"), t.mutedForeground.name())
        .replace(QLatin1String("%fg"), t.foreground.name())
        .replace(QLatin1String("%border"), t.border.name());
    return css;
}

// ---- Workspace: the main window's frame, the connections dialog and editor, the events panel ----
// Kept in one block: the workspace's widgets carry object names and properties, never sheets of their own.
QString workspaceRules(const ThemeTokens &t, bool dark)
{
    QString css = QStringLiteral(R"CSS(
#LeftRail { background: %sidebar; border-right: 1px solid %border; }
#TopBar { border-bottom: 1px solid %border; }
QLabel#ConnectedDot { color: %success; font-size: 9pt; }
QWidget[notice="error"] { background: %errorfaint; border-bottom: 1px solid %border; }
QWidget[notice="error"] QLabel { color: %destructive; font-size: 9pt; }
QWidget[notice="error"] QLabel#NoticeHint { color: %fg; font-weight: 600; }
QWidget[notice="warning"] { background: %warningfaint; border-bottom: 1px solid %border; }
QWidget[notice="warning"] QLabel { color: %warning; font-size: 9pt; }
QWidget[notice="warning"] QLabel#NoticeHint { color: %fg; font-weight: 600; }
#EventsPanel #eventsCount { font-size: 12px; font-weight: 500; }
#EventsPanel #eventMethod { font-family: '%monofamily'; font-size: 12px; }
#EventsPanel #eventTime { font-size: 11px; color: %mutedfg; }
#EventsPanel #eventMessage { font-size: 12px; color: %mutedfg; }
#EventsPanel #loadOlder { font-size: 11px; padding: 3px 10px; color: %mutedfg; }
#EventsPanel #loadOlder:hover { color: %fg; }
#EventsPanel #eventsContent, #EventsPanel #eventsBody { background: transparent; }
#ConnectionsColumn { background: %sidebar; border-top-left-radius: 10px; border-bottom-left-radius: 10px; }
#UndoBar { background: %muted; border-radius: 8px; }
QPushButton#UndoButton { padding: 2px 8px; font-weight: 600; }
#DialogHeaderTitle { font-weight: 600; }
QLabel#DialogNotice { color: %mutedfg; }
QLabel#DialogNotice[tone="error"] { color: %destructive; }
QPushButton#DestructiveMenuRow { color: %destructive; text-align: left; border: none; border-radius: 4px; padding: 5px 10px; }
QPushButton#DestructiveMenuRow:hover { background: %muted; }
QLabel#NameDialogTitle, QLabel#ImportDialogTitle { font-size: 12pt; font-weight: 600; background: transparent; }
QLabel#NameLabel { font-size: 9pt; font-weight: 500; background: transparent; }
QListWidget#ImportList { border: 1px solid %border; border-radius: 8px; padding: 4px; }
QListWidget#ImportList::indicator { width: 14px; height: 14px; border: 1px solid %input; border-radius: 4px; background: %bg; }
QListWidget#ImportList::indicator:checked { background: %primary; border-color: %primary; }
QLabel[formLabel="true"] { font-size: 9pt; font-weight: 500; }
QLabel#EditorPlaceholderTitle { font-weight: 500; }
QLineEdit#EditorName { border: none; background: transparent; padding: 0; font-size: 15pt; font-weight: 600; }
QLabel#TestMessageIcon { background: transparent; border: none; }
QLabel#TestMessageText { background: transparent; border: none; }
QFrame[box="success"] QLabel#TestMessageText { color: %success; }
QFrame[box="error"] QLabel#TestMessageText { color: %destructive; }
QLabel#TestMessageHint { background: transparent; border: none; color: %fg; font-weight: 600; }
QLabel#AuthorizedIcon { background: transparent; }
QPushButton#ClearTokens, QPushButton#DebugAuthorizationButton { padding: 3px 10px; font-size: 9pt; }
QPushButton#KeyValueShowMore { padding: 2px 8px; font-size: 9pt; }
QLabel#InfoHeading { font-weight: 500; }
QLabel#LastVerified { font-size: 10px; }
#InfoBox { background: %muted; border-radius: 8px; }
QLabel#InfoTitle { font-weight: 500; background: transparent; }
QLabel#RootsRefusal { color: %destructive; background: transparent; }
QLabel#AuthViewTitle { font-size: 12pt; font-weight: 600; }
QLabel#AuthViewUrl { color: %mutedfg; font-family: '%monofamily'; font-size: 9pt; }
QLabel#AuthRunStatus { font-weight: 500; }
QListWidget#AuthStepList { border: 1px solid %border; border-radius: 8px; padding: 4px; background: %bg; }
QListWidget#AuthStepList::item { padding: 6px 6px; border-radius: 4px; color: %fg; }
QListWidget#AuthStepList::item:selected { background: %muted; color: %fg; }
QLabel#AuthStepName { font-size: 11pt; font-weight: 600; }
QLabel#AuthStepOutcome[tone="error"] { color: %destructive; }
QLabel#AuthCheckRow[passed="true"] { color: %success; }
QLabel#AuthCheckRow[passed="false"] { color: %destructive; font-weight: 500; }
QLabel#AuthExchangeSummary { font-family: '%monofamily'; font-size: 9pt; font-weight: 500; }
QPlainTextEdit#AuthExchangeText { font-family: '%monofamily'; font-size: 9pt; border: 1px solid %border; border-radius: 6px;
  background: %muted; padding: 4px; }
)CSS");
    // A banner's fill is its ink, faint.
    const auto faint = [dark](QColor ink) {
        ink.setAlphaF(dark ? 0.12 : 0.06);
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(ink.red()).arg(ink.green()).arg(ink.blue()).arg(ink.alphaF());
    };
    css.replace(QLatin1String("%errorfaint"), faint(t.destructive))
        .replace(QLatin1String("%warningfaint"), faint(t.warning))
        .replace(QLatin1String("%monofamily"), Theme::monospaceFont().family())
        .replace(QLatin1String("%sidebar"), t.sidebar.name())
        .replace(QLatin1String("%bg"), t.background.name())
        .replace(QLatin1String("%fg"), t.foreground.name())
        .replace(QLatin1String("%mutedfg"), t.mutedForeground.name())
        .replace(QLatin1String("%muted"), t.muted.name())
        .replace(QLatin1String("%border"), t.border.name())
        .replace(QLatin1String("%input"), t.input.name())
        .replace(QLatin1String("%primary"), t.primary.name())
        .replace(QLatin1String("%destructive"), t.destructive.name())
        .replace(QLatin1String("%success"), t.success.name())
        .replace(QLatin1String("%warning"), t.warning.name());
    return css;
}

} // namespace

// Created on first use as a child of qApp, so the application object must exist before the first
// call. It is deleted together with the application, and the reference must not be used after
// that.
Theme &Theme::instance()
{
    static Theme *theme = new Theme(qApp);
    return *theme;
}

Theme::Theme(QObject *parent) : QObject(parent) { }

void Theme::attachSetting(const std::optional<QString> &stored, std::function<void(const QString &)> store)
{
    m_store = std::move(store);
    if (stored && (*stored == QLatin1String("light") || *stored == QLatin1String("dark") || *stored == QLatin1String("system")))
        m_setting = *stored;
    else
        m_setting = QStringLiteral("system");
    m_dark = resolveDark();
}

void Theme::setSetting(const QString &setting)
{
    m_setting = setting;
    if (m_store)
        m_store(setting);
    apply();
}

// Refers to one of two constant sets. A caller that keeps the reference across a theme change
// still reads the old theme's colours, so fetch it again after changed().
const ThemeTokens &Theme::tokens() const { return tokens(m_dark); }
const ThemeTokens &Theme::tokens(bool dark) { return dark ? kDark : kLight; }
const CodeColors &Theme::code() { return kCode; }

// An explicit "dark" or "light" wins over the desktop, the desktop's known preference comes next,
// and the window colour is the last resort. The result is returned and not stored; attachStorage()
// and apply() copy it to m_dark.
bool Theme::resolveDark() const
{
    if (m_setting == QLatin1String("dark"))
        return true;
    if (m_setting == QLatin1String("light"))
        return false;
    if (m_systemDark >= 0)
        return m_systemDark == 1;
    // No portal answer: judge by the platform palette's window colour.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so 128 splits it in half: a #fafafa window has 250 and counts
    // as light, while #18181b has about 25 and counts as dark.
    return window.lightness() < 128;
}

// Expects -1, 0 or 1. The value is remembered under an explicit setting too, so a later switch to
// "system" can use it at once.
void Theme::setSystemPreference(int dark)
{
    m_systemDark = dark;
    // Before the first apply() the value is only stored, so an early portal answer does not style
    // the application ahead of time. That first apply() resolves the theme again and picks the
    // value up.
    if (m_setting == QLatin1String("system") && m_applied)
        apply();
}

// Normally returns before the answer is in. Without a session bus, however, `ready` runs inside
// this call, so the caller must have finished whatever `ready` relies on beforehand.
void Theme::watchSystemPreference(std::function<void()> ready)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (ready)
            ready();
        return;
    }
    // Subscribed before the first question is sent, so a change made while the answer is on its
    // way is not missed. The slot is looked up by its text signature at run time, so renaming it
    // or changing its parameters must be repeated in this string.
    bus.connect(QLatin1String(kPortalService), QLatin1String(kPortalPath), QLatin1String(kPortalInterface),
        QStringLiteral("SettingChanged"), this, SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));

    // ReadOne is the current method; older portals only have Read.
    const std::function<void(const QString &, std::function<void(bool)>)> ask = [this, bus](
                                                                                    const QString &method, std::function<void(bool)> done) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kPortalService), QLatin1String(kPortalPath), QLatin1String(kPortalInterface), method);
        call << QLatin1String(kAppearance) << QLatin1String(kColorScheme);
        // The call does not block, and a silent portal counts as failed after 1000 ms. With both
        // methods tried in turn, `ready` can be held back for about two seconds.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 1000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            // Success means that a reply with a value came back, not that the value states a
            // preference. A reply of 0 therefore stores -1 and still counts as answered, so the
            // older method is not tried. An error reply or a timeout gives false.
            const bool ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
            // Stored before done() is called, so `ready` already sees the new preference.
            if (ok)
                setSystemPreference(darkFromPortalValue(reply.arguments().first()));
            done(ok);
        });
    };
    // Both callbacks share this one function object. Only one of them gets to call it: the first
    // when ReadOne answers, the second when Read has finished, whether or not that succeeded.
    auto readyOnce = std::make_shared<std::function<void()>>(std::move(ready));
    ask(QStringLiteral("ReadOne"), [ask, readyOnce](bool ok) {
        if (ok) {
            if (*readyOnce)
                (*readyOnce)();
            return;
        }
        ask(QStringLiteral("Read"), [readyOnce](bool) {
            if (*readyOnce)
                (*readyOnce)();
        });
    });
}

// The portal sends this signal for its other settings as well, so anything but the colour scheme
// is dropped here.
void Theme::onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns == QLatin1String(kAppearance) && key == QLatin1String(kColorScheme))
        setSystemPreference(darkFromPortalValue(value.variant()));
}

// The size follows the application font: with a 10 pt application font a delta of 0 gives 9 pt,
// and a delta of 1 gives 10 pt.
QFont Theme::monospaceFont(int pointSizeDelta)
{
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // When the preferred family is not installed, the system's fixed-width family takes its place.
    // Only the name is taken over; the size is still set below.
    if (!QFontDatabase::families().contains(QStringLiteral("JetBrains Mono")))
        font.setFamily(fixed.family());
    font.setPointSizeF(QApplication::font().pointSizeF() - 1 + pointSizeDelta);
    return font;
}

void Theme::apply()
{
    const bool dark = resolveDark();
    m_dark = dark;
    m_applied = true;
    const ThemeTokens &t = tokens();

    QPalette p;
    p.setColor(QPalette::Window, t.background);
    p.setColor(QPalette::WindowText, t.foreground);
    p.setColor(QPalette::Base, t.background);
    p.setColor(QPalette::AlternateBase, t.muted);
    p.setColor(QPalette::Text, t.foreground);
    p.setColor(QPalette::Button, t.background);
    p.setColor(QPalette::ButtonText, t.foreground);
    p.setColor(QPalette::ToolTipBase, t.foreground);
    p.setColor(QPalette::ToolTipText, t.background);
    p.setColor(QPalette::PlaceholderText, t.mutedForeground);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.primaryForeground);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::Mid, t.border);
    p.setColor(QPalette::Midlight, t.border);
    p.setColor(QPalette::Dark, t.border);
    p.setColor(QPalette::Light, t.card);
    p.setColor(QPalette::BrightText, t.destructive);
    p.setColor(QPalette::Disabled, QPalette::Text, t.mutedForeground);
    p.setColor(QPalette::Disabled, QPalette::WindowText, t.mutedForeground);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, t.mutedForeground);
    QApplication::setPalette(p);
    WheelGuard::install();
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(styleSheet());
    emit changed();
}

QString Theme::styleSheet() const
{
    const ThemeTokens &t = tokens();
    QString css = QStringLiteral(R"CSS(
QWidget { color: %fg; font-size: 10pt; }
QMainWindow, QDialog, #MainView, QStackedWidget, QScrollArea, QScrollArea > QWidget > QWidget { background: %bg; }
QToolTip { background: %fg; color: %bg; border: none; padding: 4px 8px; border-radius: 6px; }
QLabel[muted="true"] { color: %mutedfg; }
QLabel[small="true"] { font-size: 9pt; }
QLabel[heading="true"] { color: %mutedfg; font-size: 8pt; font-weight: 600; letter-spacing: 0.8px; }
QLabel[error="true"] { color: %destructive; font-size: 9pt; }
QLabel[success="true"] { color: %success; font-size: 9pt; }
QLabel[badge] { border-radius: 7px; padding: 1px 7px; font-size: 8pt; font-weight: 500; }
QLabel[badge="muted"] { background: %muted; color: %mutedfg; }
QLabel[badge="outline"] { border: 1px solid %border; color: %fg; background: transparent; }
QLabel[badge="success"] { background: %successbg; color: %success; }
QLabel[badge="warning"] { background: %warningbg; color: %warning; }
QLabel[badge="primary"] { background: %primary; color: %primaryfg; }
QFrame[card="true"] { background: %card; border: 1px solid %border; border-radius: 10px; }
QFrame[box="error"] { background: %destructivebg; border: 1px solid %destructive; border-radius: 8px; }
QFrame[box="success"] { background: %successbg; border: 1px solid %success; border-radius: 8px; }
QFrame[hline="true"] { background: %border; max-height: 1px; min-height: 1px; border: none; }
QFrame[vline="true"] { background: %border; max-width: 1px; min-width: 1px; border: none; }
QPushButton, QToolButton { border-radius: 7px; padding: 5px 12px; background: transparent; border: 1px solid transparent; }
QPushButton:hover, QToolButton:hover { background: %muted; }
QPushButton:disabled, QToolButton:disabled { color: %mutedfg; }
QPushButton[variant="outline"], QToolButton[variant="outline"] { border: 1px solid %input; background: %bg; }
QPushButton[variant="outline"]:hover, QToolButton[variant="outline"]:hover { background: %muted; }
QPushButton[variant="solid"], QToolButton[variant="solid"] { background: %primary; color: %primaryfg; border: 1px solid %primary; }
QPushButton[variant="solid"]:hover, QToolButton[variant="solid"]:hover { background: %primaryhover; }
QPushButton[variant="solid"]:disabled { background: %muted; border-color: %muted; color: %mutedfg; }
QPushButton[variant="solid"][busy="true"]:disabled { background: %primaryhover; border-color: %primaryhover; color: %primaryfg; }
QPushButton[segment="true"] { border: 1px solid %border; }
QPushButton[segment="true"]:checked { background: %muted; border-color: %fg; }
QPushButton[variant="destructive"] { background: %destructive; color: #ffffff; border: 1px solid %destructive; }
QToolButton[variant="icon"] { padding: 5px; }
QToolButton[active="true"] { background: %accent; color: %primary; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox {
  background: %bg; border: 1px solid %input; border-radius: 7px; padding: 4px 8px;
  selection-background-color: %primary; selection-color: %primaryfg; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 1px solid %primary; }
QLineEdit[invalid="true"], QPlainTextEdit[invalid="true"] { border: 1px solid %destructive; }
QComboBox { background: %bg; border: 1px solid %input; border-radius: 7px; padding: 4px 10px; }
QComboBox:hover { background: %muted; }
QComboBox::drop-down { border: none; width: 20px; }
QCheckBox { spacing: 8px; }
QWidget QListView, QWidget QListWidget, QWidget QTreeView, QWidget QTreeWidget { background: transparent; border: none; outline: none; }
QListView::item, QListWidget::item, QTreeView::item { border-radius: 6px; padding: 5px 6px; }
QListView::item:hover, QListWidget::item:hover, QTreeView::item:hover { background: %muted; }
QListView::item:selected, QListWidget::item:selected, QTreeView::item:selected { background: %accent; color: %fg; }
QComboBox QAbstractItemView { background: %card; border: 1px solid %border; border-radius: 8px; padding: 4px;
  selection-background-color: %muted; selection-color: %fg; outline: none; }
QAbstractItemView[popup="true"] { background: %card; color: %fg; border: 1px solid %border; padding: 4px;
  selection-background-color: %muted; selection-color: %fg; outline: none; }
QMenu { background: %card; color: %fg; border: 1px solid %border; padding: 4px; }
QMenu::item { padding: 5px 20px 5px 12px; border-radius: 5px; }
QMenu::item:selected { background: %muted; color: %fg; }
QMenu::item:disabled { color: %mutedfg; }
QMenu::separator { height: 1px; background: %border; margin: 4px 6px; }
QTabBar::tab { background: transparent; border: none; padding: 7px 14px; color: %mutedfg; border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: %fg; border-bottom: 2px solid %primary; }
QTabBar::tab:hover { color: %fg; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %scroll; border-radius: 4px; min-height: 28px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:horizontal { background: %scroll; border-radius: 4px; min-width: 28px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QSplitter::handle { background: %border; }
QToolButton:focus { border: 1px solid %primary; }
QProgressBar { background: %input; border: none; border-radius: 4px; }
QProgressBar::chunk { background: %primary; border-radius: 4px; }
QSpinBox, QDoubleSpinBox { padding-right: 26px; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button {
  subcontrol-origin: border; width: 22px; border: none; border-left: 1px solid %input; background: transparent; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 7px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 7px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover {
  background: %muted; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(%arrowup); width: 10px; height: 10px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(%arrowdown); width: 10px; height: 10px; }
)CSS");
    const auto [arrowUp, arrowDown] = spinArrows(t.mutedForeground);
    const QColor primaryHover = m_dark ? t.primary.lighter(115) : t.primary.darker(112);
    const QColor scroll = m_dark ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 46);
    css.replace(QLatin1String("%bg"), t.background.name())
        .replace(QLatin1String("%fg"), t.foreground.name())
        .replace(QLatin1String("%card"), t.card.name())
        .replace(QLatin1String("%mutedfg"), t.mutedForeground.name())
        .replace(QLatin1String("%muted"), t.muted.name())
        .replace(QLatin1String("%border"), t.border.name())
        .replace(QLatin1String("%input"), t.input.name())
        .replace(QLatin1String("%primaryhover"), primaryHover.name())
        .replace(QLatin1String("%primaryfg"), t.primaryForeground.name())
        .replace(QLatin1String("%primary"), t.primary.name())
        .replace(QLatin1String("%accent"), t.accent.name())
        .replace(QLatin1String("%destructivebg"), rgba(t.destructive, m_dark ? 12 : 6))
        .replace(QLatin1String("%destructive"), t.destructive.name())
        .replace(QLatin1String("%successbg"), rgba(t.success, m_dark ? 14 : 10))
        .replace(QLatin1String("%success"), t.success.name())
        .replace(QLatin1String("%warningbg"), rgba(t.warning, m_dark ? 14 : 12))
        .replace(QLatin1String("%warning"), t.warning.name())
        .replace(QLatin1String("%arrowup"), arrowUp)
        .replace(QLatin1String("%arrowdown"), arrowDown)
        .replace(QLatin1String("%scroll"),
            QStringLiteral("rgba(%1,%2,%3,%4)").arg(scroll.red()).arg(scroll.green()).arg(scroll.blue()).arg(scroll.alphaF()));
    css += renderAndFeatureRules(t, monospaceFont().family());
    css += workspaceRules(t, m_dark);
    return css;
}

} // namespace corvanta::ui
