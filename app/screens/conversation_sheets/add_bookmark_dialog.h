#pragma once

// The add bookmark dialog's content: "Title" and "URL", both required; an address without
// http:// or https:// gets https:// in front.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#endif

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace veltrana {

class TextLabel;

// The address a typed bookmark is stored with.
QString bookmarkAddress(const QString &typed);

class AddBookmarkDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit AddBookmarkDialog(QWidget *parent = nullptr);
    QLineEdit *titleField() const { return _title; }
    QLineEdit *urlField() const { return _url; }
    TextLabel *titleError() const { return _titleError; }
    TextLabel *urlError() const { return _urlError; }
    QPushButton *addButton() const { return _add; }
    // Validates; the bookmark to add, or none (an error shows).
    std::optional<ChannelBookmark> validated();

private:
    QLineEdit *_title;
    TextLabel *_titleError;
    QLineEdit *_url;
    TextLabel *_urlError;
    QPushButton *_add;
};

} // namespace veltrana
