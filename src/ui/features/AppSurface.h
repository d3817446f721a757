#pragma once

#include <QColor>
#include <QString>
#include <QVariant>
#include <QtPlugin>

#include <functional>

class QWidget;

namespace corvanta::ui {

// What an app's view is made from. The callbacks run on the GUI thread.
struct AppSurfaceSpec
{
    QString html; // the document, its content security policy already inside
    QColor background;
    qint64 maxMessageBytes = 0;
    // Whether the page may load this URL: `connect` for fetch and sockets, `frame` for frames.
    std::function<bool(const QString &url, bool connect, bool frame)> allowRequest;
    // A message the app sent, as text.
    std::function<void(const QString &text)> fromApp;
    // A message the page did not pass on because of its size (`id` as JSON text).
    std::function<void(const QString &method, const QString &id, qint64 bytes)> oversize;
    // What the page reported or was refused: ("console", text), ("request", url), ("navigation", url)…
    std::function<void(const QString &what, const QString &text)> note;
};

// One app shown in a web view: the widget and its message channel. Deleted with its widget.
class AppSurface
{
public:
    virtual ~AppSurface() = default;
    virtual QWidget *widget() = 0;
    // Delivers a message to the app.
    virtual void toApp(const QString &text) = 0;
    // Runs script in the app's page and hands on its value (for checks of what the app shows).
    virtual void runScript(const QString &script, std::function<void(const QVariant &)> done) = 0;
    virtual void setBackground(const QColor &color) = 0;
};

// The web engine's side, in a library loaded only when the first app is shown.
class AppSurfaceFactory
{
public:
    virtual ~AppSurfaceFactory() = default;
    // Why no app can run in this process, or empty when one can.
    virtual QString unavailable() const = 0;
    // Null when the engine cannot start after all.
    virtual AppSurface *create(AppSurfaceSpec spec, QWidget *parent) = 0;
};

} // namespace corvanta::ui

#define CorvantaAppSurfaceFactory_iid "com.velmora.corvanta.AppSurfaceFactory/1"
Q_DECLARE_INTERFACE(corvanta::ui::AppSurfaceFactory, CorvantaAppSurfaceFactory_iid)
