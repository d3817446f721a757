#pragma once

#include <QColor>
#include <QDBusVariant>
#include <QFont>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace corvanta::ui {

// Colours of one theme; every widget's look derives from these.
struct ThemeTokens
{
    QColor background;
    QColor foreground;
    QColor card;
    QColor sidebar;
    QColor muted; // subtle fills: hovered rows, badges
    QColor mutedForeground; // secondary text
    QColor border;
    QColor input;
    QColor primary;
    QColor primaryForeground;
    QColor accent; // selection / highlighted background
    QColor destructive;
    QColor success;
    QColor warning;
};

// The height of every single-line input of the views: tool fields, prompt arguments, the URI and
// the list filters.
constexpr int kInputHeight = 36;
// The size of body text in rendered Markdown.
constexpr int kMarkdownFontPx = 14;

// Highlighted code uses one dark scheme in both themes.
struct CodeColors
{
    QColor background;
    QColor foreground;
    QColor gutter;
    QColor key;
    QColor string;
    QColor number;
    QColor keyword;
    QColor comment;
    QColor function;
    QColor punctuation;
    QColor type;
};

// The theme in effect: the stored "theme" setting ("light", "dark", "system"; absent = "system"),
// with "system" following the desktop's colour-scheme preference while the program runs.
class Theme : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kSettingKey = "theme";

    static Theme &instance();

    // Where the setting lives: a store with get(key) -> optional text and set(key, text), such as
    // the host's key-value store (which this layer does not link). Read once here.
    template<typename Store> void attachStorage(Store *storage)
    {
        if (!storage) {
            attachSetting(std::nullopt, {});
            return;
        }
        attachSetting(storage->get(QLatin1String(kSettingKey)),
            [storage](const QString &setting) { storage->set(QLatin1String(kSettingKey), setting); });
    }
    // The stored setting (none: never stored) and how to store a new one (empty: not stored).
    void attachSetting(const std::optional<QString> &stored, std::function<void(const QString &)> store);

    QString setting() const { return m_setting; }
    void setSetting(const QString &setting); // stores and applies at once
    bool isDark() const { return m_dark; }
    const ThemeTokens &tokens() const;
    static const ThemeTokens &tokens(bool dark);
    static const CodeColors &code();

    // Asks the desktop portal for the preference and follows its changes.
    // Calls `ready` once the preference is known (or known to be unavailable).
    void watchSystemPreference(std::function<void()> ready = {});
    // The desktop preference as last seen: -1 unknown, 0 light, 1 dark.
    int systemPreference() const { return m_systemDark; }
    void setSystemPreference(int dark); // also used by tests

    // Applies palette and style sheet to the application.
    void apply();

    static QFont monospaceFont(int pointSizeDelta = 0);

signals:
    void changed();

private slots:
    void onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    explicit Theme(QObject *parent = nullptr);
    bool resolveDark() const;
    QString styleSheet() const;

    std::function<void(const QString &)> m_store;
    QString m_setting = QStringLiteral("system");
    int m_systemDark = -1;
    bool m_dark = false;
    bool m_applied = false;
};

} // namespace corvanta::ui
