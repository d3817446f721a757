#pragma once

#include "core/Json.h"

#include <QWidget>

namespace corvanta::ui {

// The contents of a read resource: one card per entry with its URI and MIME type, holding the
// text as Markdown, a note on binary content, or the entry as JSON.
// Takes the list or null for an absent one.
class ResourceContentsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSpacing = 12;
    enum class BodyKind { Markdown, Binary, Json };

    explicit ResourceContentsView(const Json &contents, QWidget *parent = nullptr);
    explicit ResourceContentsView(const Json *contents, QWidget *parent = nullptr);
    // Shares the list (a part of a result the log holds too).
    explicit ResourceContentsView(const SharedJson &contents, QWidget *parent = nullptr);

    bool isEmpty() const { return m_empty; }
    static BodyKind bodyKind(const Json &entry);
    // "Binary content (<n> base64 chars)"
    static QString binaryNote(const Json &entry);

private:
    void build(const std::shared_ptr<const Json> &contents);
    QWidget *card(const std::shared_ptr<const Json> &entry);
    bool m_empty = true;
};

} // namespace corvanta::ui
