#pragma once

// The application's search key (Control or Meta with K), bound once for the whole application
// by VeltranaApp: the shown page that is a SearchKeyTarget (the main frame) opens its own
// search; elsewhere the key pushes the search page ("messagingSearch"). Main thread only.

namespace veltrana {

class SearchKeyTarget
{
public:
    virtual ~SearchKeyTarget() = default;
    virtual void openSearch() = 0;
};

} // namespace veltrana
