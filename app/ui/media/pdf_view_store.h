#pragma once

// The download progress of one PDF view: bytes received and expected, changed together by
// one action so that observers see one change. Screen-local; main thread only.

#include "lib/rx/observable.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>

namespace veltrana {

class PdfViewStore
{
public:
    rx::Observable<qint64> pdfDownloadReceivedBytes{"_PdfViewStore.pdfDownloadReceivedBytes", 0};
    rx::Observable<qint64> pdfDownloadTotalBytes{"_PdfViewStore.pdfDownloadTotalBytes", 0};

    void setPdfDownloadProgress(qint64 received, qint64 total);

    // "pdfDownloadReceivedBytes: R,\npdfDownloadTotalBytes: T\n    "
    std::string toString() const;

    // The fraction the bar shows: received / total while total exceeds received, else none.
    static std::optional<double> fraction(qint64 received, qint64 total);
    // "Loading PDF" without a fraction, else "Loading PDF 42%" (rounded half away from zero).
    static QString progressText(const QString &loadingPdf, std::optional<double> fraction);
};

} // namespace veltrana
