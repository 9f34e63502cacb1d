#pragma once

// The two sheets of a project's identity: creating a project and renaming and editing one.
//
// Both show the title and subtitle, "Project name" (required: "Project name is required",
// trimmed), "Description (optional)" (one to three lines; blank saves none), the six colours
// of kProjectPalette and the submit button, which is disabled and shows a loader while the
// projects store is busy, so that a second press cannot start a second save.
//
// Create ("Create a project", "Create project"): starts empty with the first colour; saving
// makes the project with the default columns "To do", "In progress" and "Done" and goes
// straight to its board ("/project/<id>", the project as the route's extra). Without a
// signed-in user or an active workspace the button says so ("Could not create project: no
// workspace selected"); a failure shows "Could not create project" and the sheet stays with
// its inputs. Enter in the name field does not save.
//
// Edit ("Edit project", "Save"): starts from the project as it was when the sheet opened (a
// colour outside the palette shows no chosen swatch and is kept unless one is chosen); Enter
// in the name field saves. The sheet closes with true after a save and false after a failed
// one or a dismissal; then "Project updated" or "Could not update project" shows (nothing
// after a dismissal).
//
// The sheet takes the opening widget's ScreenContext when it opens and reaches the stores
// through it, whatever becomes of that widget meanwhile (a change of layout); nothing happens
// after an await once the sheet is gone. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/shell/root/screen_context.h"
#include "app/ui/kit/multi_line_field.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace veltrana {

class ColorSwatchRow;
class Loader;
class ModalOverlay;
class TextLabel;

inline constexpr std::array<std::int64_t, 6> kProjectPalette{0xFFC58D4B, 0xFF29537B, 0xFF008552,
                                                             0xFF8B74E6, 0xFFC74621, 0xFF4E9BDE};

class ProjectSheet final : public QWidget
{
    Q_OBJECT

public:
    // Creates a project without a project, edits it with one.
    ProjectSheet(QWidget *context, std::optional<Project> editing, QWidget *parent = nullptr);

    bool isEditing() const { return _editing.has_value(); }
    TextLabel *title() const { return _title; }
    QLineEdit *nameField() const { return _name; }
    TextLabel *nameError() const { return _nameError; }
    QPlainTextEdit *descriptionField() const { return _description; }
    ColorSwatchRow *swatches() const { return _swatches; }
    QPushButton *submitButton() const { return _submit; }
    std::optional<std::int64_t> chosenColor() const;

    QCoro::Task<> submit();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _validate();
    void _fitDescription();

    ScreenContext _screen;
    std::optional<Project> _editing;
    TextLabel *_title;
    QLineEdit *_name;
    TextLabel *_nameError;
    MultiLineField *_description;
    ColorSwatchRow *_swatches;
    QPushButton *_submit;
    Loader *_loader;
    bool _bound = false;
};

ModalOverlay *showCreateProjectSheet(QWidget *context);
// True after a successful save; false after a failed one or when dismissed.
QCoro::Task<bool> showEditProjectSheet(QWidget *context, Project project);

} // namespace veltrana
