#pragma once

// The edit channel dialog's content: "Name" (required), "Topic", "Description"; saving ends
// in a snackbar on the opening screen.
//
// After an await nothing happens once the sheet or the opening screen is gone. Main thread
// only.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace veltrana {

class Loader;
class MessagesStore;
class TextLabel;

// The edit channel dialog's content: "Name" (required), "Topic", "Description".
class EditChannelDialog final : public QWidget
{
    Q_OBJECT

public:
    EditChannelDialog(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return _name; }
    QLineEdit *topicField() const { return _topic; }
    QPlainTextEdit *descriptionField() const { return _description; }
    TextLabel *nameError() const { return _nameError; }
    QPushButton *saveButton() const { return _save; }
    QPushButton *cancelButton() const { return _cancel; }
    QCoro::Task<> save();

private:
    void _setSaving(bool saving);

    QPointer<QWidget> _context;
    std::shared_ptr<MessagesStore> _store;
    bool _saving = false;
    QLineEdit *_name;
    TextLabel *_nameError;
    QLineEdit *_topic;
    QPlainTextEdit *_description;
    QPushButton *_cancel;
    QPushButton *_save;
    Loader *_loader;
};

} // namespace veltrana
