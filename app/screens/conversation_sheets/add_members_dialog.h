#pragma once

// The add members dialog's content: one check box per candidate; closes with the ticked
// members (uid to label).
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/records/ordered_map.h"
#include "app/data/models/workspace.h"
#endif

#include <QString>
#include <QWidget>

#include <vector>

class QCheckBox;
class QPushButton;

namespace veltrana {

class AddMembersDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit AddMembersDialog(std::vector<WorkspaceMember> candidates, QWidget *parent = nullptr);

    const std::vector<QCheckBox *> &boxes() const { return _boxes; }
    QPushButton *addButton() const { return _addButton; }
    // Each ticked uid, in list order, with its label.
    records::OrderedMap<QString, QString> selection() const;

    // The candidate's label: the trimmed display name, else the e-mail, else the uid.
    static QString labelOf(const WorkspaceMember &member);

private:
    std::vector<WorkspaceMember> _candidates;
    std::vector<QCheckBox *> _boxes;
    QPushButton *_addButton;
};

} // namespace veltrana
