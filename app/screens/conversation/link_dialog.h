#pragma once

// The composer's "Insert link" dialog: a link text (optional, prefilled with the selected
// text) and an address, then "Cancel" or "Insert".
//
// The address is checked when "Insert" is pressed (or Enter in the address field): blank
// gives "Enter a URL"; one that, normalised (normalizeLinkAddress: "https://" put in front
// unless it starts with http:// or https:// in any letter case), does not parse as an address
// with an authority gives "Enter a valid URL"; the dialog then stays open with the error
// under the field. A valid address closes it with the trimmed link text and the normalised
// address. A click beside the dialog, Escape and "Cancel" give nothing.
//
// The composer writes the result with linkMarkup, which keeps ")" and white space of the
// address from ending the link. Main thread only.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace veltrana {

class TextLabel;

struct LinkDialogResult
{
    QString label;
    QString url;

    bool operator==(const LinkDialogResult &) const = default;
};

// The error text of an address as typed, or none when it is valid.
std::optional<QString> linkAddressError(const QString &typed);

class LinkDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit LinkDialog(const QString &initialLabel, QWidget *parent = nullptr);

    QLineEdit *labelField() const { return _label; }
    QLineEdit *urlField() const { return _url; }
    TextLabel *urlError() const { return _error; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *insertButton() const { return _insert; }

    // Checks the address; when valid, the result (else none, and the error shows).
    std::optional<LinkDialogResult> submit();

signals:
    void submitted(const veltrana::LinkDialogResult &result);
    void cancelled();

private:
    QLineEdit *_label;
    QLineEdit *_url;
    TextLabel *_error;
    QPushButton *_cancel;
    QPushButton *_insert;
};

QCoro::Task<std::optional<LinkDialogResult>> showLinkDialog(QWidget *context, QString initialLabel);

} // namespace veltrana
