/*
 * Keeps a download's two byte counts and turns them into the fraction and label of a progress bar.
 */
#include "app/ui/media/pdf_view_store.h"

#include "lib/rx/action.h"

#include <cmath>

namespace veltrana {

void PdfViewStore::setPdfDownloadProgress(qint64 received, qint64 total)
{
    rx::runInAction("_PdfViewStore.setPdfDownloadProgress", [&] {
        pdfDownloadReceivedBytes.set(received);
        pdfDownloadTotalBytes.set(total);
    });
}

std::string PdfViewStore::toString() const
{
    return "pdfDownloadReceivedBytes: " + std::to_string(pdfDownloadReceivedBytes.peek()) +
           ",\npdfDownloadTotalBytes: " + std::to_string(pdfDownloadTotalBytes.peek()) + "\n    ";
}

std::optional<double> PdfViewStore::fraction(qint64 received, qint64 total)
{
    // Equal counts give none, which covers 0 of 0 before the first chunk and a response without a
    // length, whose total follows the received bytes.
    if (total > received)
        return double(received) / double(total);
    return std::nullopt;
}

QString PdfViewStore::progressText(const QString &loadingPdf, std::optional<double> fraction)
{
    if (!fraction)
        return loadingPdf;
    // 1 of 8 bytes gives 0.125, then 12.5, shown as 13%.
    return loadingPdf + QLatin1Char(' ') + QString::number(std::lround(*fraction * 100)) + QLatin1Char('%');
}

} // namespace veltrana
