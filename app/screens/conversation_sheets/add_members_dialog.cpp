/*
 * Lists the candidates with a check box each and closes the modal with the ticked ones as a map
 * from uid to label. The boxes and the candidates are parallel vectors filled in the same order,
 * and selection() relies on that to get from a box back to its member. Add is enabled while at
 * least one box is ticked.
 */
#include "app/screens/conversation_sheets/add_members_dialog.h"

#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

AddMembersDialog::AddMembersDialog(std::vector<WorkspaceMember> candidates, QWidget *parent)
    : QWidget(parent), _candidates(std::move(candidates))
{
    setObjectName(QStringLiteral("AddMembersDialog"));
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(insets::none);
    rows->setSpacing(space::xs);
    // Walks the member _candidates, because the parameter was moved from above and no longer holds
    // the list.
    for (const WorkspaceMember &member : _candidates) {
        auto *row = new QHBoxLayout;
        row->setSpacing(space::m);
        auto *box = new QCheckBox(list);
        // The uid makes the box findable even when two people share a display name.
        box->setObjectName(QStringLiteral("candidate:") + member.uid);
        box->setAccessibleName(labelOf(member));
        row->addWidget(box, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(space::none);
        auto *name = new TextLabel(TextRole::bodyLarge, labelOf(member), list);
        name->setElideMode(Qt::ElideRight);
        texts->addWidget(name);
        // The second line is left out when there is no e-mail or an empty one, so no blank label
        // takes up space.
        if (member.email && !member.email->isEmpty()) {
            auto *email = new TextLabel(TextRole::bodyMedium, *member.email, list);
            email->setElideMode(Qt::ElideRight);
            email->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
            texts->addWidget(email);
        }
        row->addLayout(texts, 1);
        rows->addLayout(row);
        // Exactly one box is added per candidate, none skipped, which keeps _boxes[i] matched to
        // _candidates[i].
        _boxes.push_back(box);
        // The handler uses _addButton, which is assigned only after this loop. Ticking a box in
        // advance must therefore wait until the button exists.
        connect(box, &QCheckBox::toggled, this, [this] { _addButton->setEnabled(!selection().empty()); });
    }
    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Add people")), list, this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _addButton = content->addAction(QStringLiteral("Add"), ButtonVariant::filled);
    _addButton->setObjectName(QStringLiteral("addPeople"));
    // No box is ticked at the start, and toggled fires only on a change, so the initial state has
    // to be set by hand.
    _addButton->setEnabled(false);
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    // The selection is taken at the click and passed as the map itself; the code awaiting the
    // modal has to cast to that same type.
    connect(_addButton, &QPushButton::clicked, this, [this] { closeModal(this, selection()); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

// "  Ana " gives "Ana"; a display name of spaces alone is treated as missing and falls back to the
// e-mail.
QString AddMembersDialog::labelOf(const WorkspaceMember &member)
{
    const QString name = member.displayName.value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    if (member.email)
        return *member.email;
    return member.uid;
}

// Worked out anew from the boxes on each call, so there is no stored selection to keep in step.
// With u1, u2 and u3 listed and the first and last ticked, it holds u1 and then u3.
records::OrderedMap<QString, QString> AddMembersDialog::selection() const
{
    records::OrderedMap<QString, QString> chosen;
    for (std::size_t i = 0; i < _boxes.size(); ++i)
        if (_boxes[i]->isChecked())
            chosen.set(_candidates[i].uid, labelOf(_candidates[i]));
    return chosen;
}

} // namespace veltrana
