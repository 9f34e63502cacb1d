#pragma once

// The one section header of the screens: the title in capitals (its accessible name as
// given), label small spread by sectionHeaderLetterSpacing, in on-surface-variant (primary
// while highlighted), eliding at the right; an optional trailing widget at its end.

#include <QWidget>

class QHBoxLayout;

namespace veltrana {

class TextLabel;

class SectionHeader final : public QWidget
{
    Q_OBJECT

public:
    explicit SectionHeader(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    // The title as shown (in capitals).
    QString title() const;
    TextLabel *label() const { return _title; }
    void setHighlighted(bool highlighted);
    bool highlighted() const { return _highlighted; }
    // Replaces the trailing widget (nullptr: none).
    void setTrailing(QWidget *trailing);
    QWidget *trailing() const { return _trailing; }

private:
    QHBoxLayout *_row;
    TextLabel *_title;
    QWidget *_trailing = nullptr;
    bool _highlighted = false;
};

} // namespace veltrana
