// A message's attachments as the media viewer shows them.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/ui/media/message_file_media.h"
#endif

#include <QTest>

namespace veltrana {

namespace {

// Turns the media's type into a word that the data rows can hold. Whatever is none of the three
// known types counts as unknown.
QString kindOf(const VeltranaMedia &media)
{
    if (media.is<VeltranaImage>())
        return QStringLiteral("image");
    if (media.is<VeltranaVideo>())
        return QStringLiteral("video");
    if (media.is<VeltranaPdf>())
        return QStringLiteral("pdf");
    return QStringLiteral("unknown");
}

} // namespace

// The data-driven test checks which kind an attachment becomes; the second test checks the details
// each kind carries along.
class MessageFileMediaTest : public QObject
{
    Q_OBJECT

private slots:
    void attachmentsBecomeViewerMedia_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("contentType"); // "-": none
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("kind");
        // The content type is matched without regard to case, and it is enough by itself: neither
        // the .bin name nor the unset flag stands in its way.
        QTest::newRow("image by type") << "a.bin" << "IMAGE/PNG" << false << "https://f/a" << "image";
        QTest::newRow("image by flag") << "a" << "-" << true << "https://f/a" << "image";
        // The SVG type outweighs the image flag, so the attachment cannot be previewed.
        QTest::newRow("svg by type is no image") << "logo" << "image/svg+xml" << true << "https://f/logo" << "unknown";
        // Here the name decides against both an image type and the flag, again in any case.
        QTest::newRow("svg by name is no image") << "logo.SVG" << "image/png" << true << "https://f/l" << "unknown";
        QTest::newRow("video by type") << "clip" << "video/mp4" << false << "https://f/c" << "video";
        QTest::newRow("video by name") << "clip.MKV" << "-" << false << "https://f/c" << "video";
        QTest::newRow("pdf by type") << "doc" << "application/pdf" << false << "https://f/d" << "pdf";
        QTest::newRow("pdf by name") << "Report.PDF" << "-" << false << "https://f/d" << "pdf";
        // The name has no extension, so the address has to tell. Its path ends in files%2Fa.pdf;
        // the query after it must not hide the extension.
        QTest::newRow("pdf by the address's path") << "download" << "-" << false
                                                  << "https://f/o/files%2Fa.pdf?alt=media&token=x" << "pdf";
        QTest::newRow("anything else") << "notes.txt" << "text/plain" << false << "https://f/n" << "unknown";
    }

    void attachmentsBecomeViewerMedia()
    {
        QFETCH(QString, name);
        QFETCH(QString, contentType);
        QFETCH(bool, isImage);
        QFETCH(QString, url);
        QFETCH(QString, kind);
        MessageFile file;
        file.name = name;
        file.url = url;
        file.isImage = isImage;
        // A dash leaves the content type as a new MessageFile has it, which is not the same as
        // setting an empty text.
        if (contentType != QLatin1String("-"))
            file.contentType = contentType;
        const VeltranaMedia media = mediaFromMessageFile(file);
        QCOMPARE(kindOf(media), kind);
        QCOMPARE(media.resourceUrl(), url);
        // The preview check must agree with the conversion: exactly the rows that end as unknown
        // are refused.
        QCOMPARE(canPreviewInViewer(file), kind != QLatin1String("unknown"));
    }

    // Follows one photo, one clip and one document through the conversion, then all three as a
    // list.
    void viewerMediaCarrySizesThumbnailsAndTitles()
    {
        MessageFile photo;
        photo.url = QStringLiteral("https://f/p");
        photo.isImage = true;
        photo.width = 1600;
        photo.height = 900;
        const VeltranaMedia photoMedia = mediaFromMessageFile(photo);
        // The result is a pointer, null for another kind of media, so the media is kept in a named
        // variable while it is used.
        const auto *image = photoMedia.as<VeltranaImage>();
        QVERIFY(image);
        QCOMPARE(image->sourceCanonicalId, photo.url);
        QCOMPARE(image->aspectRatio, std::optional(1600.0 / 900.0));
        // A height of 0 gives no ratio at all, where 1600 / 0 would be infinite. The attachment
        // still becomes an image.
        photo.height = 0;
        const VeltranaMedia flat = mediaFromMessageFile(photo);
        QCOMPARE(flat.as<VeltranaImage>()->aspectRatio, std::nullopt);

        MessageFile clip;
        clip.url = QStringLiteral("https://f/c");
        clip.contentType = QStringLiteral("video/mp4");
        clip.thumbnailUrl = QStringLiteral("https://f/t");
        const VeltranaMedia clipMedia = mediaFromMessageFile(clip);
        const auto *video = clipMedia.as<VeltranaVideo>();
        QVERIFY(video && video->thumbnail);
        QCOMPARE(video->thumbnail->resourceUrl, QStringLiteral("https://f/t"));

        // No content type is set, so the name both makes this a PDF and becomes its title.
        MessageFile pdf;
        pdf.url = QStringLiteral("https://f/d");
        pdf.name = QStringLiteral("Contract.pdf");
        const VeltranaMedia pdfMedia = mediaFromMessageFile(pdf);
        QCOMPARE(pdfMedia.as<VeltranaPdf>()->title, QStringLiteral("Contract.pdf"));
        // Three files in, three media out; the photo with no height is not dropped.
        QCOMPARE(mediasFromMessageFiles({photo, clip, pdf}).size(), std::size_t(3));
    }
};

VELTRANA_WIDGET_TEST(MessageFileMediaTest);

} // namespace veltrana

#include "message_file_media_test.moc"
