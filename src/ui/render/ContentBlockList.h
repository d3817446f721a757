#pragma once

#include "core/Json.h"

#include <QWidget>

namespace corvanta::ui {

// The content blocks of a result, stacked; "No content returned." when there are none.
// Takes the list or null for an absent one; a value that is no list shows as a single block.
class ContentBlockList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSpacing = 12;
    explicit ContentBlockList(const Json &blocks, QWidget *parent = nullptr);
    explicit ContentBlockList(const Json *blocks, QWidget *parent = nullptr);
    // Shares the list (a part of a result the log holds too); null for an absent one.
    explicit ContentBlockList(std::shared_ptr<const Json> blocks, QWidget *parent = nullptr);

    bool isEmpty() const { return m_empty; }

private:
    bool m_empty = true;
};

} // namespace corvanta::ui
