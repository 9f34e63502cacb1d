#pragma once

#include "app/core/records/record_log.h"
#include "tests/support/log_capture.h"

namespace veltrana::test {

// Captures what the record converters log while it is alive.
struct RecordLogCapture : LogCapture
{
    RecordLogCapture() { records::setRecordLogger(logger); }
    ~RecordLogCapture() { records::setRecordLogger(nullptr); }
    RecordLogCapture(const RecordLogCapture &) = delete;
    RecordLogCapture &operator=(const RecordLogCapture &) = delete;
};

} // namespace veltrana::test
