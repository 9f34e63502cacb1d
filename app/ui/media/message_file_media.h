#pragma once

// A message's attachments as the media viewer shows them.
//
// Pure functions; any thread.

#include "app/core/models/media.h"
#include "app/data/models/message_file.h"

#include <vector>

namespace veltrana {

// The stored medium a viewer shows for an attachment: an image (never an SVG), a video
// (with its thumbnail), a PDF, else an unknown medium.
VeltranaMedia mediaFromMessageFile(const MessageFile &file);
std::vector<VeltranaMedia> mediasFromMessageFiles(const std::vector<MessageFile> &files);
// True unless the attachment would be an unknown medium.
bool canPreviewInViewer(const MessageFile &file);

} // namespace veltrana
