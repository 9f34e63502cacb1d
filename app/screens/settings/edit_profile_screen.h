#pragma once

// The page of "/profile/edit": the signed-in user's photo (the avatar with the camera badge:
// change or remove it), "First name" and "Last name" (required), "Nickname (optional)" and
// "Bio (optional)", and "Save changes". Only the account's profile card is written; the name
// and the photo are then copied into the user's entry in every workspace (without waiting).
// A photo is uploaded under users/<uid>/profilePictures; the previous stored picture is
// deleted once the new one is saved (best effort). The fields are filled once, from the
// session at start. Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/media.h"
#include <QCoro/QCoroTask>
#endif

#include "app/ui/kit/multi_line_field.h"

#include <QWidget>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace veltrana {

class Loader;
class MemberAvatar;
class PhotoEditor;
class TextLabel;

class EditProfileScreen : public QWidget
{
    Q_OBJECT

public:
    explicit EditProfileScreen(QWidget *parent = nullptr);
    ~EditProfileScreen() override;

    QLineEdit *firstNameField() const { return _firstName; }
    QLineEdit *lastNameField() const { return _lastName; }
    QLineEdit *nicknameField() const { return _nickname; }
    QPlainTextEdit *bioField() const { return _bio; }
    TextLabel *firstNameError() const { return _firstNameError; }
    TextLabel *lastNameError() const { return _lastNameError; }
    QPushButton *saveButton() const { return _save; }
    PhotoEditor *photoEditor() const { return _photo; }
    MemberAvatar *avatar() const { return _avatar; }
    bool isPhotoBusy() const { return _photoBusy; }

    QCoro::Task<> save();
    QCoro::Task<> onPhotoBadgeTap();
    QCoro::Task<> changePhoto();
    QCoro::Task<> removePhoto();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool _validate();
    void _renderPhoto();
    void _renderBusy();
    void _clearPhotoBusy();
    QCoro::Task<> _persistPhoto(std::optional<VeltranaImage> photo, QString message);

    PhotoEditor *_photo;
    MemberAvatar *_avatar;
    QLineEdit *_firstName;
    TextLabel *_firstNameError;
    QLineEdit *_lastName;
    TextLabel *_lastNameError;
    QLineEdit *_nickname;
    MultiLineField *_bio;
    QPushButton *_save;
    Loader *_loader;
    bool _saving = false;
    bool _photoBusy = false;
    bool _bound = false;
};

} // namespace veltrana
