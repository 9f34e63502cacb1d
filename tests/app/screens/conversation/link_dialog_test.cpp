// The composer's link dialog in Bea's signed-in App over an in-process backend: the address
// checks, the markup written in place of the selection with the caret after it, an address
// whose ")" and blanks must survive the markup, and cancelling.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/link_dialog.h"
#include "app/ui/kit/text_label.h"

#include "lib/async/spawn.h"
#endif

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Bea's App on a channel of Ann's workspace.
struct LinkComposerFixture
{
    LinkComposerFixture()
    {
        const Workspace workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        channel = frame.ann.createChannel(frame.clock, workspace, QStringLiteral("general"), {frame.bea.uid()});
    }

    ConversationComposer *composer()
    {
        if (!frame.app && !frame.start(QSize(1000, 700)))
            return nullptr;
        frame.router().go(QStringLiteral("/conversation/") + channel.id);
        ConversationScreen *screen = nullptr;
        test::waitUntil([&] {
            frame.settle(50ms);
            for (ConversationScreen *candidate : frame.app->findChildren<ConversationScreen *>())
                if (candidate->isVisible() && candidate->composer())
                    screen = candidate;
            return screen != nullptr;
        });
        return screen ? screen->composer() : nullptr;
    }

    // Sets the text with the selection [start, end), then opens the dialog.
    LinkDialog *askFor(ConversationComposer *composer, const QString &text, int start, int end)
    {
        composer->setText(text);
        QTextCursor cursor = composer->field()->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        composer->field()->setTextCursor(cursor);
        async::spawn(composer->insertLink(), "test.insertLink");
        frame.settle();
        ModalOverlay *overlay = frame.overlay();
        return overlay ? qobject_cast<LinkDialog *>(overlay->content()) : nullptr;
    }

    test::SignedInFrame frame;
    Conversation channel;
};

} // namespace

class LinkDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void addressChecks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error"); // empty: valid
        QTest::newRow("empty") << "" << "Enter a URL";
        QTest::newRow("blanks") << "   " << "Enter a URL";
        QTest::newRow("a port that is no number") << "example.com:abc" << "Enter a valid URL";
        QTest::newRow("a scheme alone") << "https://" << "Enter a valid URL";
        QTest::newRow("a host") << "example.com" << "";
        QTest::newRow("http kept") << "http://example.com/a" << "";
        QTest::newRow("scheme in capitals") << "HTTPS://example.com" << "";
        QTest::newRow("a port") << " example.com:8080/x " << "";
    }
    void addressChecks()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QCOMPARE(linkAddressError(typed).value_or(QString()), error);
    }

    void aLinkReplacesTheSelection()
    {
        LinkComposerFixture f;
        ConversationComposer *composer = f.composer();
        QVERIFY(composer);
        LinkDialog *dialog = f.askFor(composer, QStringLiteral("read the docs today"), 9, 13);
        QVERIFY(dialog);
        QCOMPARE(dialog->labelField()->text(), QStringLiteral("docs"));
        QCOMPARE(QApplication::focusWidget(), dialog->urlField());

        // Refused addresses keep the dialog open with the reason under the field.
        QTest::mouseClick(dialog->insertButton(), Qt::LeftButton);
        QVERIFY(dialog->urlError()->isVisible());
        QCOMPARE(dialog->urlError()->text(), QStringLiteral("Enter a URL"));
        QTest::keyClicks(dialog->urlField(), QStringLiteral("example.com:abc"));
        QTest::keyClick(dialog->urlField(), Qt::Key_Return);
        QCOMPARE(dialog->urlError()->text(), QStringLiteral("Enter a valid URL"));
        QVERIFY(f.frame.overlay());

        dialog->urlField()->setText(QStringLiteral("example.com"));
        QTest::keyClick(dialog->urlField(), Qt::Key_Return);
        f.frame.settle();
        QVERIFY(!f.frame.overlay());
        QCOMPARE(composer->text(), QStringLiteral("read the [docs](https://example.com) today"));
        QCOMPARE(composer->field()->textCursor().position(), int(QStringLiteral("read the [docs](https://example.com)").size()));
        QVERIFY(!composer->field()->textCursor().hasSelection());

        // The text is sent (or changed) while the dialog is open: the link goes into the field
        // as it is now, and the sent text does not come back.
        dialog = f.askFor(composer, QStringLiteral("see the plan"), 4, 12);
        QVERIFY(dialog);
        composer->setText(QString()); // sent meanwhile
        dialog->urlField()->setText(QStringLiteral("example.com"));
        QTest::mouseClick(dialog->insertButton(), Qt::LeftButton);
        f.frame.settle();
        QCOMPARE(composer->text(), QStringLiteral("[the plan](https://example.com)"));
    }

    void anEmptyLabelInsertsTheAddressAlone_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("written");
        QTest::newRow("no label") << "" << "example.com" << "see https://example.com now";
        QTest::newRow("blank label") << "   " << "http://example.com" << "see http://example.com now";
        // The scheme is recognised in any letter case (and written in lower case).
        QTest::newRow("scheme in capitals") << "" << "HTTPS://example.com/A" << "see https://example.com/A now";
        // A ")" and a blank of the address are encoded, so the link ends where it should.
        QTest::newRow("parenthesis and blank") << "docs" << "example.com/a b)" << "see [docs](https://example.com/a%20b%29) now";
        QTest::newRow("balanced parentheses") << "wiki" << "example.com/Foo_(bar)" << "see [wiki](https://example.com/Foo_(bar)) now";
    }
    void anEmptyLabelInsertsTheAddressAlone()
    {
        QFETCH(QString, label);
        QFETCH(QString, address);
        QFETCH(QString, written);
        LinkComposerFixture f;
        ConversationComposer *composer = f.composer();
        QVERIFY(composer);
        LinkDialog *dialog = f.askFor(composer, QStringLiteral("see  now"), 4, 4);
        QVERIFY(dialog);
        QCOMPARE(dialog->labelField()->text(), QString()); // nothing selected
        dialog->labelField()->setText(label);
        dialog->urlField()->setText(address);
        QTest::mouseClick(dialog->insertButton(), Qt::LeftButton);
        f.frame.settle();
        QCOMPARE(composer->text(), written);
    }

    void cancellingChangesNothing()
    {
        LinkComposerFixture f;
        ConversationComposer *composer = f.composer();
        QVERIFY(composer);
        LinkDialog *dialog = f.askFor(composer, QStringLiteral("hello"), 0, 5);
        QVERIFY(dialog);
        dialog->urlField()->setText(QStringLiteral("example.com"));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(!f.frame.overlay());
        QCOMPARE(composer->text(), QStringLiteral("hello"));

        // Escape dismisses as well.
        dialog = f.askFor(composer, QStringLiteral("hello"), 5, 5);
        QVERIFY(dialog);
        QTest::keyClick(dialog->urlField(), Qt::Key_Escape);
        f.frame.settle();
        QVERIFY(!f.frame.overlay());
        QCOMPARE(composer->text(), QStringLiteral("hello"));
    }
};

VELTRANA_WIDGET_TEST(LinkDialogTest);

} // namespace veltrana

#include "link_dialog_test.moc"
